/*
 * Helpers for the import tests. They encode text into the byte forms the readers accept, write and
 * read files, and build xlsx and ods archives around given XML fragments. They also make a folder
 * of workbooks by running a Python script once per process, and read a whole table into plain
 * lists for comparison. writeXlsx and writeOds start from fixed parts and let `more` add or
 * replace parts by name before writeZip packs them. Failures are reported through gtest
 * assertions, and a fatal ASSERT only returns from the helper that hit it.
 */
#include "import_files.h"

#include "recording_ui.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

#include <iconv.h>
#include <zip.h>

namespace rvx::test {

// UTF-8 gets its three-byte mark prepended by hand, while the UTF-16 encoder writes its own when
// WriteBom is set. The bom flag has no effect for Windows-1256.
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
        // Windows-1256 uses one byte per character, so twice the UTF-8 length plus slack always
        // fits. The unused tail is cut off after conversion.
        QByteArray out(in.size() * 2 + 16, '\0');
        iconv_t cd = iconv_open("WINDOWS-1256", "UTF-8");
        char* inp = const_cast<char*>(in.data());
        char* outp = out.data();
        std::size_t inLeft = std::size_t(in.size()), outLeft = std::size_t(out.size());
        // A character the code page lacks makes iconv stop and return -1. The test is marked
        // failed, but the bytes converted up to that point are still returned.
        const std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        iconv_close(cd);
        EXPECT_NE(r, std::size_t(-1)) << "text the code page cannot hold";
        out.resize(out.size() - qsizetype(outLeft));
        return out;
    }
    }
    // Reached only for a Bytes value outside the listed cases.
    return {};
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // On failure ASSERT returns from this helper only, so the caller carries on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives empty bytes, the same result as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString workbookFolder() {
    // Both statics mean the script runs only on the first call. Every later call gets the same
    // path, even after a failed run, and the folder is removed when the process exits.
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QString::fromStdString(sourceDir()) + QStringLiteral("/tests/import/make_workbooks.py"), dir.path()});
        // The wait lasts up to two minutes. A timeout, crash or nonzero exit fails the test and
        // reports the script's stderr.
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        EXPECT_TRUE(ok) << "make_workbooks.py: " << p.readAllStandardError().toStdString();
    }
    return dir.path();
}

void writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts) {
    int error = 0;
    // ZIP_TRUNCATE empties any archive already at the path.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr) << error;
    for (const auto& [name, content] : parts) {
        zip_source_t* s = zip_source_buffer(z, content.constData(), zip_uint64_t(content.size()), 0);
        // ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry instead of failing the
        // add.
        const zip_int64_t i = zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        // Every part is deflated at level 9, including mimetype.
        ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_DEFLATE, 9), 0);
    }
    ASSERT_EQ(zip_close(z), 0);  // the buffers are read here
}

namespace {

// `base` with the parts of `more` added or put in place of the same names.
std::vector<std::pair<QString, QByteArray>> withParts(std::vector<std::pair<QString, QByteArray>> base,
                                                      const std::vector<std::pair<QString, QByteArray>>& more) {
    // Names compare exactly. A replaced part keeps its position in base, and a new part goes at
    // the end.
    for (const auto& part : more) {
        auto same = std::find_if(base.begin(), base.end(), [&](const auto& p) { return p.first == part.first; });
        if (same != base.end()) same->second = part.second;
        else base.push_back(part);
    }
    return base;
}

}  // namespace

// The workbook relationships name sheet2.xml, which no base part provides, and styles.xml is an
// empty stylesheet; `more` can supply or replace either. The rows go inside sheetData, afterRows
// follows it, and strings go inside sst.
void writeXlsx(const QString& path, const QByteArray& sheet, const QByteArray& strings, const QByteArray& afterRows,
               const std::vector<std::pair<QString, QByteArray>>& more) {
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray rels = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
    writeZip(path, withParts({
        {QStringLiteral("[Content_Types].xml"), "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {QStringLiteral("_rels/.rels"), "<?xml version=\"1.0\"?><Relationships " + rels + "><Relationship Id=\"rId1\" Type=\"" + rel +
                                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"), "<?xml version=\"1.0\"?><workbook " + ns + " xmlns:r=\"" + rel +
                                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<?xml version=\"1.0\"?><Relationships " + rels + "><Relationship Id=\"rId1\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel +
             "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {QStringLiteral("xl/sharedStrings.xml"), "<?xml version=\"1.0\"?><sst " + ns + ">" + strings + "</sst>"},
        {QStringLiteral("xl/styles.xml"), "<?xml version=\"1.0\"?><styleSheet " + ns + "/>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData>" + sheet + "</sheetData>" + afterRows + "</worksheet>"},
    }, more));
}

void writeOds(const QString& path, const QByteArray& tables, const QByteArray& styles,
              const std::vector<std::pair<QString, QByteArray>>& more) {
    // Only mimetype and content.xml are written, with no manifest. The content declares the office
    // namespace a second time under the office2 prefix.
    writeZip(path, withParts({
        {QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet"},
        {QStringLiteral("content.xml"),
         "<?xml version=\"1.0\"?><office:document-content"
         " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
         " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
         " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
         " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
         " xmlns:office2=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
         "<office:automatic-styles>" + styles + "</office:automatic-styles>"
         "<office:body><office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>"},
    }, more));
}

// If the open fails, the result has no rows and the open error. Otherwise each row's number, texts
// and kinds are kept, followed by the source's error after the last row, so a read that fails
// midway returns the earlier rows along with the error.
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
