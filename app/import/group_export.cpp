#include "app/import/group_export.h"

#include "app/contacts/database_files.h"
#include "app/texts/import_texts.h"
#include "app/import/member_mapping.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/unnamed_file.h"
#include "foundation/safefile/safe_file.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamWriter>

#include <functional>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

namespace rvx::import {

namespace {

// The member grids' columns, in their order.
constexpr MemberField kGridOrder[] = {
    MemberField::Name, MemberField::Family, MemberField::Phone, MemberField::Shsh, MemberField::Cod,
    MemberField::Birthday, MemberField::Wedding, MemberField::Contract,
    MemberField::Instalment1, MemberField::Instalment2, MemberField::Instalment3, MemberField::Instalment4,
    MemberField::Instalment5, MemberField::Instalment6, MemberField::Instalment7, MemberField::Instalment8,
    MemberField::Instalment9, MemberField::Instalment10, MemberField::Instalment11, MemberField::Instalment12,
    MemberField::LastInstalment,
};

// Calls `row` with the captions, then with the values of every member of the table.
void eachRow(contacts::ContactsData& db, const QString& table, const std::function<void(const QStringList&, bool)>& row) {
    QStringList captions;
    for (MemberField f : kGridOrder) captions << gridCaption(f);
    row(captions, true);
    contacts::TADOTable t(db.ADOConnection1);
    t.setTableName(table);
    t.Open();
    QVector<int> columns;
    for (MemberField f : kGridOrder) columns << t.FieldIndex(fieldColumn(f));
    for (int i = 0; i < t.RecordCount(); ++i) {
        QStringList values;
        for (int c : columns) values << t.ValueAt(i, c).toString();
        row(values, false);
    }
    t.Close();
}

// One CSV line of `values`, CR LF ended.
QByteArray csvLine(const QStringList& values) {
    QStringList fields;
    for (const QString& v : values) fields << csvField(v);
    return (fields.join(u',') + QStringLiteral("\r\n")).toUtf8();
}

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

void writeCsv(contacts::ContactsData& db, const QString& table, QIODevice& out, qint64& members) {
    out.write(kUtf8Bom);
    eachRow(db, table, [&](const QStringList& values, bool captions) {
        out.write(csvLine(values));
        if (!captions) ++members;
    });
}

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QString columnName(int c) {
    QString name;
    for (++c; c > 0; c = (c - 1) / 26) name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

// The sheet, written to `out` as the members are read. False when `out` refused a write.
bool writeSheetXml(contacts::ContactsData& db, const QString& table, QIODevice& out, qint64& members) {
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeDefaultNamespace(QString::fromLatin1(kMain));
    w.writeStartElement(QStringLiteral("worksheet"));
    w.writeStartElement(QStringLiteral("sheetViews"));
    w.writeEmptyElement(QStringLiteral("sheetView"));
    w.writeAttribute(QStringLiteral("rightToLeft"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("workbookViewId"), QStringLiteral("0"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("sheetData"));
    qint64 r = 0;
    const int last = int(std::size(kGridOrder)) - 1;  // the last instalment, a number
    eachRow(db, table, [&](const QStringList& values, bool captions) {
        ++r;
        w.writeStartElement(QStringLiteral("row"));
        w.writeAttribute(QStringLiteral("r"), QString::number(r));
        for (int c = 0; c < values.size(); ++c) {
            if (values[c].isEmpty()) continue;
            w.writeStartElement(QStringLiteral("c"));
            w.writeAttribute(QStringLiteral("r"), columnName(c) + QString::number(r));
            if (c == last && !captions) {
                w.writeTextElement(QStringLiteral("v"), values[c]);
            } else {
                w.writeAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
                w.writeStartElement(QStringLiteral("is"));
                w.writeTextElement(QStringLiteral("t"), values[c]);
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
        if (!captions) ++members;
    });
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return !w.hasError();
}

// A libzip archive written to a file descriptor: the temporary file beside the export's
// target. The archive starts empty; libzip writes it at zip_close, seeking back to fill in
// each entry's header once the entry's data is written.
struct FdSink {
    int fd;
    zip_error_t error;
};

zip_int64_t fdSinkCommand(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* sink = static_cast<FdSink*>(userdata);
    auto failed = [&](int zipError) {
        zip_error_set(&sink->error, zipError, errno);
        return zip_int64_t(-1);
    };
    switch (command) {
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:  // nothing to read: the archive is new
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_COMMIT_WRITE:  // the replacement puts the file in place
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &sink->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
        if (::ftruncate(sink->fd, 0) != 0 || ::lseek(sink->fd, 0, SEEK_SET) < 0) return failed(ZIP_ER_WRITE);
        return 0;
    case ZIP_SOURCE_WRITE:
        if (const int e = safefile::writeAll(sink->fd, std::string_view(static_cast<const char*>(data), length));
            e != 0) {
            errno = e;
            return failed(ZIP_ER_WRITE);
        }
        return zip_int64_t(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
        if (!args) return -1;
        if (::lseek(sink->fd, off_t(args->offset), args->whence) < 0) return failed(ZIP_ER_SEEK);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
        return at < 0 ? failed(ZIP_ER_TELL) : zip_int64_t(at);
    }
    default: zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// One part of the archive: fixed bytes, or the content of an open file (which the archive
// then owns).
struct Part {
    const char* name;
    QByteArray bytes;
    std::FILE* file = nullptr;
};

// Writes the archive of `parts` to `fd`. Empty, or what went wrong.
QString writeZip(int fd, std::vector<Part>& parts) {
    FdSink sink{fd, {}};
    zip_error_init(&sink.error);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* target = zip_source_function_create(fdSinkCommand, &sink, &ze);
    zip_t* za = target ? zip_open_from_source(target, ZIP_TRUNCATE, &ze) : nullptr;
    auto closeFiles = [&] {
        for (Part& p : parts)
            if (p.file) std::fclose(std::exchange(p.file, nullptr));
    };
    if (!za) {
        const QString error = QString::fromUtf8(zip_error_strerror(&ze));
        if (target) zip_source_free(target);
        zip_error_fini(&ze);
        zip_error_fini(&sink.error);
        closeFiles();
        return error;
    }
    zip_error_fini(&ze);
    bool ok = true;
    for (Part& p : parts) {
        // The archive reads nothing until it is closed; `parts` outlives it.
        zip_source_t* s = p.file ? zip_source_filep(za, p.file, 0, -1)
                                 : zip_source_buffer(za, p.bytes.constData(), zip_uint64_t(p.bytes.size()), 0);
        if (s) p.file = nullptr;  // the source closes it
        if (!s || zip_file_add(za, p.name, s, ZIP_FL_ENC_UTF_8) < 0) {
            if (s) zip_source_free(s);
            ok = false;
            break;
        }
    }
    QString error;
    if (!ok || zip_close(za) != 0) {
        error = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
    }
    zip_error_fini(&sink.error);
    closeFiles();
    return error;
}

// The workbook around the sheet in `sheet` (rewound, owned from here on), written to `fd`.
QString writeXlsx(int fd, std::FILE* sheet, const QString& sheetName) {
    QByteArray workbook;
    {
        QXmlStreamWriter w(&workbook);
        w.writeStartDocument();
        w.writeDefaultNamespace(QString::fromLatin1(kMain));
        w.writeNamespace(QString::fromLatin1(kRel), QStringLiteral("r"));
        w.writeStartElement(QStringLiteral("workbook"));
        w.writeStartElement(QStringLiteral("sheets"));
        w.writeEmptyElement(QStringLiteral("sheet"));
        // A sheet name holds at most 31 characters and none of []:*?/\ .
        QString name = sheetName.left(31);
        for (QChar c : QStringLiteral("[]:*?/\\")) name.replace(c, u'_');
        w.writeAttribute(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("1") : name);
        w.writeAttribute(QStringLiteral("sheetId"), QStringLiteral("1"));
        w.writeAttribute(QString::fromLatin1(kRel), QStringLiteral("id"), QStringLiteral("rId1"));
        w.writeEndDocument();
    }
    const QByteArray types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "</Types>";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    const QByteArray workbookRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    std::vector<Part> parts{{"[Content_Types].xml", types},
                            {"_rels/.rels", rels},
                            {"xl/workbook.xml", workbook},
                            {"xl/_rels/workbook.xml.rels", workbookRels},
                            {"xl/worksheets/sheet1.xml", {}, sheet}};
    return writeZip(fd, parts);
}

// The group as a workbook written to `fd`. The sheet goes to a scratch file first, as the
// members are read; the archive is then written around it. Empty, or what went wrong.
QString exportXlsx(contacts::ContactsData& db, const QString& table, const QString& sheetName, int fd,
                   qint64& members) {
    // The temporary folder is none the operator chose: a failure there says which folder
    // and what to do, with the system's reason (a full folder, no permission) after it.
    const auto scratchFailed = [](int error) {
        return QString::fromUtf8(app::texts::kTemporaryFolderFailed) + u' ' + QDir::tempPath() + u'\n' +
               QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
    };
    const int scratch = openUnnamedFile();
    if (scratch < 0) return scratchFailed(errno);
    QFile sheet;
    if (!sheet.open(scratch, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        ::close(scratch);
        return scratchFailed(errno);
    }
    errno = 0;
    const bool written = writeSheetXml(db, table, sheet, members) && sheet.flush();
    // The device's own text for a failed write may be "Unknown error": the system's reason
    // is the one to give.
    const int writeError = errno;
    sheet.close();
    std::FILE* sheetFile = written && ::lseek(scratch, 0, SEEK_SET) == 0 ? ::fdopen(scratch, "rb") : nullptr;
    if (!sheetFile) {
        ::close(scratch);
        return scratchFailed(writeError);
    }
    return writeXlsx(fd, sheetFile, sheetName);
}

QString writeFailure(const QString& path, const QString& reason) {
    return QString::fromUtf8(app::texts::kWriteFailed) + u' ' + path + u'\n' + reason;
}

}  // namespace

ExportFormat exportFormatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive) ? ExportFormat::Xlsx : ExportFormat::Csv;
}

QString csvField(const QString& value) {
    // Text a spreadsheet would run as a formula gets a leading apostrophe, which shows it
    // as text (and apostrophes already leading it one more, so the reader's dropping of
    // one gives the value back). A telephone number, + and digits only, is left as it is:
    // read as a formula it is the same number.
    qsizetype lead = 0;
    while (lead < value.size() && value[lead] == u'\'') ++lead;
    const bool formula = lead < value.size() && startsLikeFormula(value[lead]) && !contacts::isDialableNumber(value);
    if (!formula && !value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value;
    QString quoted = formula ? u'\'' + value : value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

namespace {

// The file being written: a temporary file beside the target (links the operator chose
// followed), put in the target's place only when it is complete.
class TargetFile {
public:
    explicit TargetFile(const QString& path) : path_(path), replacement_("export") {}

    // Empty, or why the file cannot be written.
    QString open() {
        // A copy renamed over the database (or written into it through a second name) would
        // destroy it under the connections that have it open.
        if (contacts::isOpenDatabaseFile(path_))
            return writeFailure(path_, QString::fromUtf8(app::texts::kDatabaseFileChosen));
        // Only a regular file is put in the place of: a FIFO or a device the name (or a link
        // at it) leads to stays what it is, also for the superuser (a link to /dev/null).
        struct stat st {};
        if (::stat(QFile::encodeName(path_).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return writeFailure(path_, QString::fromUtf8(app::texts::kNotARegularFile));
        if (const int e = replacement_.open(QFile::encodeName(path_).toStdString()); e != 0)
            return writeFailure(path_, QString::fromLocal8Bit(std::strerror(e)));
        if (!device_.open(replacement_.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return writeFailure(path_, device_.errorString());
        return {};
    }
    QIODevice& device() { return device_; }
    int fd() const { return replacement_.fd(); }

    // Puts the file in place. Empty, or why not (the target then stays as it was).
    QString commit() {
        if (!device_.flush() || device_.error() != QFileDevice::NoError) {
            const QString why = device_.errorString();
            replacement_.discard();
            return writeFailure(path_, why);
        }
        device_.close();
        if (const int e = replacement_.commit(); e != 0)
            return writeFailure(path_, QString::fromLocal8Bit(std::strerror(e)));
        return {};
    }

private:
    QString path_;
    safefile::Replacement replacement_;
    QFile device_;
};

}  // namespace

ExportResult saveProblemList(const ProblemList& problems, const QString& path) {
    ExportResult r;
    TargetFile out(path);
    r.error = out.open();
    if (!r.error.isEmpty()) return r;
    out.device().write(kUtf8Bom);
    out.device().write((QString::fromUtf8(app::texts::kProblemListCaptions) + QStringLiteral("\r\n")).toUtf8());
    const bool whole = problems.forEach([&](const RowProblem& p) {
        out.device().write(csvLine({QString::number(p.row), p.value, refusalText(p)}));
        return true;
    });
    if (!whole) {
        // Rows beyond those held could not be kept: a list missing some is not saved.
        r.error = writeFailure(path, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        return r;
    }
    r.error = out.commit();
    r.ok = r.error.isEmpty();
    r.members = problems.size();
    return r;
}

ExportResult exportGroup(contacts::ContactsData& db, const QString& groupName, const QString& path,
                         ExportFormat format) {
    ExportResult r;
    try {
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
        if (!db.ADOQuery1.Locate(QStringLiteral("gname"), groupName)) {
            r.error = QString::fromUtf8(app::texts::kNoSuchGroup) + u' ' + groupName;
            return r;
        }
        const QString table = db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString();
        TargetFile out(path);
        r.error = out.open();
        if (!r.error.isEmpty()) return r;
        if (format == ExportFormat::Csv) {
            writeCsv(db, table, out.device(), r.members);
        } else {
            r.error = exportXlsx(db, table, groupName, out.fd(), r.members);
            if (!r.error.isEmpty()) {
                r.error = writeFailure(path, r.error);
                return r;
            }
        }
        r.error = out.commit();
        r.ok = r.error.isEmpty();
    } catch (const contacts::DatabaseError& e) {
        r.error = writeFailure(path, QString::fromUtf8(e.what()));
    }
    return r;
}

}  // namespace rvx::import
