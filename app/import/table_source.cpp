#include "app/import/table_source.h"

#include "app/contacts/database_files.h"
#include "app/texts/import_texts.h"
#include "app/import/readers.h"
#include "app/import/zip_archive.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace rvx::import {

namespace {

QString refusal(const QString& path, const QString& reason) {
    return QString::fromUtf8(app::texts::kReadFailed) + u' ' + path + u'\n' + reason;
}

// Which workbook a zip archive holds, from its parts: ODS names its kind in "mimetype",
// XLSX lists its parts in "[Content_Types].xml".
std::optional<FileKind> workbookKind(const QString& path) {
    ZipArchive zip;
    if (!zip.open(path)) return std::nullopt;
    if (zip.contains(QStringLiteral("mimetype"))) {
        bool ok = false;
        const QByteArray mime = zip.readAll(QStringLiteral("mimetype"), ok);
        if (ok && mime.trimmed() == "application/vnd.oasis.opendocument.spreadsheet") return FileKind::Ods;
    }
    if (zip.contains(QStringLiteral("[Content_Types].xml")) && zip.contains(QStringLiteral("_rels/.rels")))
        return FileKind::Xlsx;
    return FileKind::Text;  // a zip archive, but no workbook
}

}  // namespace

OpenResult openTable(const QString& path, const ReadOptions& options) {
    OpenResult r;
    // Opening and closing it here would drop the engine's locks on it.
    if (contacts::isOpenDatabaseFile(path)) {
        r.error = refusal(path, QString::fromUtf8(app::texts::kDatabaseFileChosen));
        return r;
    }
    QFile f(path);
    const QFileInfo info(path);
    if (info.isDir() || !f.open(QIODevice::ReadOnly)) {
        r.error = refusal(path, QString::fromUtf8(app::texts::kFileMissing));
        return r;
    }
    const QByteArray head = f.read(4);
    f.close();
    if (head.isEmpty()) {
        r.error = refusal(path, QString::fromUtf8(app::texts::kFileEmpty));
        return r;
    }
    QString error;
    if (looksLikeZip(head)) {
        const std::optional<FileKind> kind = workbookKind(path);
        if (!kind) error = QString::fromUtf8(app::texts::kDamagedArchive);
        else if (*kind == FileKind::Ods) r.source = openOds(path, options, error);
        else if (*kind == FileKind::Xlsx) r.source = openXlsx(path, options, error);
        else error = QString::fromUtf8(app::texts::kNotATable);
    } else {
        r.source = openDelimitedText(path, options, error);
    }
    if (!r.source) r.error = refusal(path, error);
    return r;
}

QString encodingName(Encoding e) {
    switch (e) {
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Utf16: return QStringLiteral("UTF-16");
    case Encoding::Windows1256: return QStringLiteral("Windows-1256");
    case Encoding::Detect: break;
    }
    return {};
}

QString separatorName(Separator s) {
    switch (s) {
    case Separator::Comma: return QStringLiteral(",");
    case Separator::Semicolon: return QStringLiteral(";");
    case Separator::Tab: return QStringLiteral("Tab");
    case Separator::Detect: break;
    }
    return {};
}

}  // namespace rvx::import
