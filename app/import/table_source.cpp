/*
 * Picks a reader for a file and wraps each refusal in a message naming the path; chooseSheet and
 * the name functions serve the readers and their callers. openTable first turns away a database
 * file that is open, opens the path once as an InputFile, and lets its first four bytes decide: a
 * zip archive is sorted into ODS or XLSX by its parts, anything else goes to the delimited-text
 * reader. One ReadGuard built from options.stop is shared by the kind check and the reader.
 */
#include "app/import/table_source.h"

#include "app/contacts/database_files.h"
#include "app/texts/import_texts.h"
#include "app/import/readers.h"
#include "app/import/zip_archive.h"


namespace rvx::import {

namespace {

QString refusal(const QString& path, const QString& reason) {
    return QString::fromUtf8(app::texts::kReadFailed) + u' ' + path + u'\n' + reason;
}

// Which workbook a zip archive holds, from its parts: ODS names its kind in "mimetype"
// (only its first bytes are read), XLSX lists its parts in "[Content_Types].xml".
FileKind workbookKind(const ZipArchive& zip, ReadGuard& guard) {
    const QString mimetype = QStringLiteral("mimetype");
    if (zip.contains(mimetype)) {
        // A part larger than the limit is read only up to it: it then names no kind.
        if (std::unique_ptr<ZipEntry> entry = zip.stream(mimetype, qint64(1) << 62, guard)) {
            const QByteArray kind = entry->read(kMaxKindBytes);
            // trimmed drops whitespace around the kind, so one followed by a newline still
            // matches.
            if (kind.trimmed() == "application/vnd.oasis.opendocument.spreadsheet") return FileKind::Ods;
        }
    }
    // Both parts are needed; an archive with only one of them falls through to Text.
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
    auto file = std::make_shared<InputFile>();
    QString error = file->open(path);
    if (!error.isEmpty()) {
        r.error = refusal(path, error);
        return r;
    }
    char head[4] = {};
    const qint64 got = file->read(0, head, 4);
    // got < 0 means the read failed, 0 an empty file; both are refused before any reader is built.
    if (got <= 0) {
        r.error = refusal(path, QString::fromUtf8(got < 0 ? app::texts::kFileMissing : app::texts::kFileEmpty));
        return r;
    }
    auto guard = std::make_shared<ReadGuard>(options.stop);
    // Only the got bytes are tested, so a file shorter than four bytes is judged on what it has.
    if (looksLikeZip(QByteArray(head, got))) {
        auto zip = std::make_unique<ZipArchive>();
        if (!zip->open(file)) {
            error = QString::fromUtf8(app::texts::kDamagedArchive);
        } else {
            switch (workbookKind(*zip, *guard)) {
            case FileKind::Ods: r.source = openOds(std::move(zip), options, guard, error); break;
            case FileKind::Xlsx: r.source = openXlsx(std::move(zip), options, guard, error); break;
            // An archive that is neither kind leaves source null with the reason set here.
            case FileKind::Text: error = QString::fromUtf8(app::texts::kNotATable); break;
            }
        }
    } else {
        r.source = openDelimitedText(std::move(file), options, guard, error);
    }
    // The branches above and the readers put only the reason in error; refusal adds the
    // read-failed text and the path before it.
    if (!r.source) {
        // The guard is the one workbookKind and the reader used, so a stop during either counts.
        r.stopped = guard->stopped();
        r.error = refusal(path, error);
    }
    return r;
}

int chooseSheet(const QStringList& names, const QVector<bool>& hidden, int active, const ReadOptions& options) {
    if (!options.sheetName.isEmpty()) {
        const qsizetype named = names.indexOf(options.sheetName);
        if (named >= 0) return int(named);
        bool number = false;
        const int n = options.sheetName.toInt(&number);
        // Example: names {"Data", "Sheet2"} with sheetName "2" match no name and give index 1; "3"
        // or "0" give -1.
        return number && n >= 1 && n <= names.size() ? n - 1 : -1;
    }
    // A position ignores the hidden flags: a hidden sheet asked for by index is read.
    if (options.sheetIndex >= 0) return options.sheetIndex < names.size() ? options.sheetIndex : -1;
    // hidden may be shorter than names; a sheet with no flag counts as visible.
    auto visible = [&](int i) { return i >= 0 && i < names.size() && !(i < hidden.size() && hidden[i]); };
    if (visible(active)) return active;
    for (int i = 0; i < names.size(); ++i)
        if (visible(i)) return i;
    return names.isEmpty() ? -1 : 0;  // every sheet hidden: the first
}

QString encodingName(Encoding e) {
    switch (e) {
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Utf16: return QStringLiteral("UTF-16");
    case Encoding::Windows1256: return QStringLiteral("Windows-1256");
    case Encoding::Detect: break;
    }
    // Detect has no name and gives the empty string.
    return {};
}

QString separatorName(Separator s) {
    switch (s) {
    case Separator::Comma: return QStringLiteral(",");
    case Separator::Semicolon: return QStringLiteral(";");
    case Separator::Tab: return QStringLiteral("Tab");
    case Separator::Detect: break;
    }
    // Detect has no name and gives the empty string.
    return {};
}

}  // namespace rvx::import
