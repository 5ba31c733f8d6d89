#include "app/import/group_export.h"

#include "app/texts/import_texts.h"
#include "app/import/member_mapping.h"
#include "foundation/safefile/safe_file.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <functional>

#include <cstring>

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

QByteArray csvBytes(contacts::ContactsData& db, const QString& table, qint64& members) {
    QString text;
    eachRow(db, table, [&](const QStringList& values, bool captions) {
        QStringList fields;
        for (const QString& v : values) fields << csvField(v);
        text += fields.join(u',') + QStringLiteral("\r\n");
        if (!captions) ++members;
    });
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QString columnName(int c) {
    QString name;
    for (++c; c > 0; c = (c - 1) / 26) name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

QByteArray sheetXml(contacts::ContactsData& db, const QString& table, qint64& members) {
    QByteArray xml;
    QXmlStreamWriter w(&xml);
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
    return xml;
}

// A zip archive of `parts` (name, content) made in memory.
QByteArray zipBytes(const std::vector<std::pair<const char*, QByteArray>>& parts, QString& error) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &ze) : nullptr;
    if (!za) {
        error = QString::fromUtf8(zip_error_strerror(&ze));
        if (buffer) zip_source_free(buffer);
        zip_error_fini(&ze);
        return {};
    }
    zip_source_keep(buffer);
    bool ok = true;
    for (const auto& [name, content] : parts) {
        // The archive copies nothing until it is closed; `parts` outlives it.
        zip_source_t* s = zip_source_buffer(za, content.constData(), zip_uint64_t(content.size()), 0);
        if (!s || zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8) < 0) {
            if (s) zip_source_free(s);
            ok = false;
            break;
        }
    }
    if (!ok || zip_close(za) != 0) {
        error = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        zip_source_free(buffer);
        return {};
    }
    QByteArray bytes;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        bytes.resize(qsizetype(st.size));
        const zip_int64_t n = zip_source_read(buffer, bytes.data(), st.size);
        if (n != zip_int64_t(st.size)) bytes.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (bytes.isEmpty()) error = QStringLiteral("zip");
    return bytes;
}

QByteArray xlsxBytes(contacts::ContactsData& db, const QString& table, const QString& sheetName, qint64& members,
                     QString& error) {
    const QByteArray sheet = sheetXml(db, table, members);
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
    return zipBytes({{"[Content_Types].xml", types},
                     {"_rels/.rels", rels},
                     {"xl/workbook.xml", workbook},
                     {"xl/_rels/workbook.xml.rels", workbookRels},
                     {"xl/worksheets/sheet1.xml", sheet}},
                    error);
}

QString writeFailure(const QString& path, const QString& reason) {
    return QString::fromUtf8(app::texts::kWriteFailed) + u' ' + path + u'\n' + reason;
}

}  // namespace

ExportFormat exportFormatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive) ? ExportFormat::Xlsx : ExportFormat::Csv;
}

QString csvField(const QString& value) {
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

namespace {

ExportResult writeBytes(const QString& path, const QByteArray& bytes) {
    ExportResult r;
    if (const int e = safefile::replaceFileWith(QFile::encodeName(path).toStdString(),
                                                std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                                "export");
        e != 0) {
        r.error = writeFailure(path, QString::fromLocal8Bit(std::strerror(e)));
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

ExportResult saveProblemList(const std::vector<RowProblem>& problems, const QString& path) {
    QString text = QString::fromUtf8(app::texts::kProblemListCaptions) + QStringLiteral("\r\n");
    for (const RowProblem& p : problems)
        text += QString::number(p.row) + u',' + csvField(p.value) + u',' + csvField(refusalText(p)) + QStringLiteral("\r\n");
    ExportResult r = writeBytes(path, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    r.members = qint64(problems.size());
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
        QString error;
        const QByteArray bytes = format == ExportFormat::Csv ? csvBytes(db, table, r.members)
                                                             : xlsxBytes(db, table, groupName, r.members, error);
        if (bytes.isEmpty()) {
            r.error = writeFailure(path, error);
            return r;
        }
        const qint64 members = r.members;
        r = writeBytes(path, bytes);
        r.members = members;
    } catch (const contacts::DatabaseError& e) {
        r.error = writeFailure(path, QString::fromUtf8(e.what()));
    }
    return r;
}

}  // namespace rvx::import
