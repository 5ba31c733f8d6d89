#include "import_files.h"

#include "recording_ui.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iconv.h>

namespace rvx::test {

QByteArray encoded(const QString& text, Bytes bytes, bool bom) {
    switch (bytes) {
    case Bytes::Utf8: return (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    case Bytes::Utf16LE:
    case Bytes::Utf16BE: {
        QStringEncoder enc(bytes == Bytes::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return enc.encode(text);
    }
    case Bytes::Windows1256: {
        const QByteArray in = text.toUtf8();
        QByteArray out(in.size() * 2 + 16, '\0');
        iconv_t cd = iconv_open("WINDOWS-1256", "UTF-8");
        char* inp = const_cast<char*>(in.data());
        char* outp = out.data();
        std::size_t inLeft = std::size_t(in.size()), outLeft = std::size_t(out.size());
        const std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        iconv_close(cd);
        EXPECT_NE(r, std::size_t(-1)) << "text the code page cannot hold";
        out.resize(out.size() - qsizetype(outLeft));
        return out;
    }
    }
    return {};
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString workbookFolder() {
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QString::fromStdString(sourceDir()) + QStringLiteral("/tests/import/make_workbooks.py"), dir.path()});
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        EXPECT_TRUE(ok) << "make_workbooks.py: " << p.readAllStandardError().toStdString();
    }
    return dir.path();
}

ReadRows readRows(const QString& path, const import::ReadOptions& options) {
    ReadRows r;
    import::OpenResult opened = import::openTable(path, options);
    if (!opened.source) {
        r.error = opened.error;
        return r;
    }
    import::Row row;
    while (opened.source->next(row)) {
        QStringList texts;
        std::vector<import::CellKind> kinds;
        for (const import::Cell& c : row.cells) {
            texts << c.text;
            kinds.push_back(c.kind);
        }
        r.rows.emplace_back(row.number, texts);
        r.kinds.push_back(kinds);
    }
    r.error = opened.source->error();
    return r;
}

}  // namespace rvx::test
