// XLSX workbooks: the package's relationships lead to the workbook, its sheets, the shared
// strings and the cell styles; the chosen sheet is then read row by row as it is
// decompressed.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/zip_archive.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <vector>

namespace rvx::import {

namespace {

struct Relationship {
    QString type;
    QString target;  // the part's name in the archive
};

// The folder of a part ("xl/workbook.xml" -> "xl/").
QString folderOf(const QString& part) { return part.left(part.lastIndexOf(u'/') + 1); }

// A relationship target as a part name: absolute ("/xl/x.xml") or relative to `folder`.
QString resolve(const QString& folder, const QString& target) {
    QStringList parts = (target.startsWith(u'/') ? target.mid(1) : folder + target).split(u'/');
    QStringList out;
    for (const QString& p : parts) {
        if (p == u"..") {
            if (!out.isEmpty()) out.removeLast();
        } else if (!p.isEmpty() && p != u".") {
            out << p;
        }
    }
    return out.join(u'/');
}

// The relationships part of `part` ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
QString relsOf(const QString& part) {
    const QString folder = folderOf(part);
    return folder + QStringLiteral("_rels/") + part.mid(folder.size()) + QStringLiteral(".rels");
}

// An attribute by local name, whatever its namespace prefix.
QStringView attribute(const QXmlStreamReader& x, QLatin1StringView name) {
    for (const QXmlStreamAttribute& a : x.attributes())
        if (a.name() == name) return a.value();
    return {};
}

bool readRels(const ZipArchive& zip, const QString& part, QHash<QString, Relationship>& rels) {
    const QString name = relsOf(part);
    if (!zip.contains(name)) return true;
    bool ok = false;
    const QByteArray bytes = zip.readAll(name, ok);
    if (!ok) return false;
    QXmlStreamReader x(bytes);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"Relationship") {
            rels.insert(attribute(x, QLatin1StringView("Id")).toString(),
                        Relationship{attribute(x, QLatin1StringView("Type")).toString(),
                                     resolve(folderOf(part), attribute(x, QLatin1StringView("Target")).toString())});
        }
    }
    return !x.hasError();
}

// The first relationship whose type ends with `/kind`.
QString targetOfType(const QHash<QString, Relationship>& rels, QStringView kind) {
    for (const Relationship& r : rels)
        if (r.type.endsWith(u'/' + kind.toString())) return r.target;
    return {};
}

// Built-in number formats that show a date.
bool isBuiltInDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A format code shows a date when it has a day, month or year outside quotes and brackets.
bool isDateFormatCode(QStringView code) {
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'\\') { ++i; continue; }
        if (c == u'"') { quoted = !quoted; continue; }
        if (quoted) continue;
        if (c == u'[') { ++bracket; continue; }
        if (c == u']') { --bracket; continue; }
        if (bracket > 0) continue;
        const QChar l = c.toLower();
        if (l == u'd' || l == u'm' || l == u'y') return true;
    }
    return false;
}

class XlsxSheet final : public TableSource {
public:
    bool open(const QString& path, const ReadOptions& options, QString& error) {
        kind_ = FileKind::Xlsx;
        auto damaged = [&] {
            error = QString::fromUtf8(app::texts::kDamagedContent);
            return false;
        };
        if (!zip_.open(path)) {
            error = QString::fromUtf8(app::texts::kDamagedArchive);
            return false;
        }
        QHash<QString, Relationship> packageRels;
        if (!readRels(zip_, QString(), packageRels)) return damaged();
        QString workbook = targetOfType(packageRels, u"officeDocument");
        if (workbook.isEmpty()) workbook = QStringLiteral("xl/workbook.xml");
        QHash<QString, Relationship> rels;
        if (!zip_.contains(workbook) || !readRels(zip_, workbook, rels)) return damaged();

        // The sheets in order, with their parts.
        bool ok = false;
        const QByteArray wb = zip_.readAll(workbook, ok);
        if (!ok) return damaged();
        QStringList parts;
        QXmlStreamReader x(wb);
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement()) continue;
            if (x.name() == u"sheet") {
                sheets_ << attribute(x, QLatin1StringView("name")).toString();
                parts << rels.value(attribute(x, QLatin1StringView("id")).toString()).target;
            } else if (x.name() == u"workbookPr") {
                const QStringView d = attribute(x, QLatin1StringView("date1904"));
                from1904_ = d == u"1" || d == u"true";
            }
        }
        if (x.hasError() || sheets_.isEmpty()) return damaged();
        sheet_ = options.sheetName.isEmpty() ? options.sheetIndex : int(sheets_.indexOf(options.sheetName));
        if (sheet_ < 0 || sheet_ >= sheets_.size()) {
            error = QString::fromUtf8(app::texts::kNoSuchSheet);
            return false;
        }
        sheetPart_ = parts[sheet_];
        if (sheetPart_.isEmpty() || !zip_.contains(sheetPart_)) return damaged();

        const QString strings = targetOfType(rels, u"sharedStrings");
        if (!strings.isEmpty() && zip_.contains(strings) && !readSharedStrings(strings)) return damaged();
        const QString styles = targetOfType(rels, u"styles");
        if (!styles.isEmpty() && zip_.contains(styles) && !readStyles(styles)) return damaged();

        sheetSize_ = zip_.entrySize(sheetPart_);
        if (!rewind()) return damaged();
        return true;
    }

    bool rewind() override {
        std::unique_ptr<QIODevice> device = zip_.stream(sheetPart_);
        if (!device) {
            error_ = QString::fromUtf8(app::texts::kDamagedContent);
            return false;
        }
        xml_.setDevice(device.get());
        device_ = std::move(device);
        rowNumber_ = 0;
        error_.clear();
        return true;
    }

    bool next(Row& row) override {
        while (!error_.isEmpty() ? false : !xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement() && xml_.name() == u"row") {
                const QStringView r = attribute(xml_, QLatin1StringView("r"));
                bool ok = false;
                const qint64 n = r.toLongLong(&ok);
                rowNumber_ = ok && n > rowNumber_ ? n : rowNumber_ + 1;
                if (!readRow(row)) break;
                bool any = false;
                for (const Cell& c : row.cells) any = any || c.kind != CellKind::Empty;
                if (any) return true;
            }
        }
        if (error_.isEmpty() && (xml_.hasError() || entryFailed(*device_)))
            error_ = QString::fromUtf8(app::texts::kDamagedContent);
        return false;
    }

    qint64 position() const override { return device_ ? device_->pos() : 0; }
    qint64 size() const override { return sheetSize_; }

private:
    // The text of the element at the reader, joining its runs (phonetic hints left out).
    QString elementText(QXmlStreamReader& x) {
        QString text;
        int phonetic = 0;
        const QString endName = x.name().toString();
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"rPh") ++phonetic;
            else if (x.isEndElement() && x.name() == u"rPh") --phonetic;
            else if (x.isCharacters() && phonetic == 0) text += x.text();
            else if (x.isEndElement() && x.name() == endName) break;
        }
        return text;
    }

    bool readSharedStrings(const QString& part) {
        auto dev = zip_.stream(part);
        if (!dev) return false;
        QXmlStreamReader x(dev.get());
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") shared_.push_back(elementText(x));
        }
        return !x.hasError() && !entryFailed(*dev);
    }

    bool readStyles(const QString& part) {
        bool ok = false;
        const QByteArray bytes = zip_.readAll(part, ok);
        if (!ok) return false;
        QSet<int> dateFormats;
        bool inCellXfs = false;
        QXmlStreamReader x(bytes);
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"numFmt") {
                if (isDateFormatCode(attribute(x, QLatin1StringView("formatCode"))))
                    dateFormats.insert(attribute(x, QLatin1StringView("numFmtId")).toInt());
            } else if (x.isStartElement() && x.name() == u"cellXfs") {
                inCellXfs = true;
            } else if (x.isEndElement() && x.name() == u"cellXfs") {
                inCellXfs = false;
            } else if (inCellXfs && x.isStartElement() && x.name() == u"xf") {
                const int id = attribute(x, QLatin1StringView("numFmtId")).toInt();
                dateStyles_.push_back(isBuiltInDateFormat(id) || dateFormats.contains(id));
            }
        }
        return !x.hasError();
    }

    // The cells of the row at the reader, up to its end element.
    bool readRow(Row& row) {
        row.number = rowNumber_;
        row.cells.clear();
        int nextColumn = 0;
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement() && xml_.name() == u"row") return true;
            if (!xml_.isStartElement() || xml_.name() != u"c") continue;
            // One pass over the cell's attributes: its reference, type and style.
            QStringView ref, type;
            int style = 0;
            const QXmlStreamAttributes attributes = xml_.attributes();
            for (const QXmlStreamAttribute& a : attributes) {
                if (a.name() == u"r") ref = a.value();
                else if (a.name() == u"t") type = a.value();
                else if (a.name() == u"s") style = a.value().toInt();
            }
            const int column = ref.isEmpty() ? nextColumn : columnOfReference(ref);
            if (column < 0) {
                error_ = QString::fromUtf8(app::texts::kDamagedContent);
                return false;
            }
            nextColumn = column + 1;
            const Cell cell = readCell(valueKind(type), style);
            if (xml_.hasError()) return false;
            if (column >= kMaxColumns || cell.kind == CellKind::Empty) continue;
            if (row.cells.size() <= column) row.cells.resize(column + 1);
            row.cells[column] = cell;
        }
        return false;
    }

    // What the type attribute of a cell says its value is.
    enum class ValueKind { Number, Shared, Inline, Date, Text };
    static ValueKind valueKind(QStringView type) {
        if (type == u"s") return ValueKind::Shared;
        if (type == u"inlineStr") return ValueKind::Inline;
        if (type == u"d") return ValueKind::Date;
        if (type == u"str" || type == u"e" || type == u"b") return ValueKind::Text;
        return ValueKind::Number;
    }

    // The value of the cell at the reader, up to its end element.
    Cell readCell(ValueKind kind, int style) {
        QString value;
        QString inline_;
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement() && xml_.name() == u"c") break;
            if (!xml_.isStartElement()) continue;
            if (xml_.name() == u"v") value = xml_.readElementText();
            else if (xml_.name() == u"is") inline_ = elementText(xml_);
        }
        if (kind == ValueKind::Inline) return text(inline_);
        if (value.isEmpty()) return {};
        if (kind == ValueKind::Shared) {
            bool ok = false;
            const qsizetype i = value.toLongLong(&ok);
            if (!ok || i < 0 || i >= qsizetype(shared_.size())) {
                error_ = QString::fromUtf8(app::texts::kDamagedContent);
                return {};
            }
            return text(shared_[std::size_t(i)]);
        }
        if (kind == ValueKind::Date) return Cell{.kind = CellKind::Date, .text = value.left(10)};
        if (kind == ValueKind::Text) return text(value);
        const QString number = numberText(value);
        if (number.isEmpty()) return text(value);
        if (style >= 0 && std::size_t(style) < dateStyles_.size() && dateStyles_[std::size_t(style)]) {
            const QDate d = serialDate(value.toDouble(), from1904_);
            if (d.isValid()) return Cell{.kind = CellKind::Date, .text = d.toString(Qt::ISODate)};
        }
        return Cell{.kind = CellKind::Number, .text = number};
    }

    static Cell text(const QString& t) { return Cell{.kind = t.isEmpty() ? CellKind::Empty : CellKind::Text, .text = t}; }

    ZipArchive zip_;
    QString sheetPart_;
    std::vector<QString> shared_;
    std::vector<bool> dateStyles_;
    bool from1904_ = false;
    std::unique_ptr<QIODevice> device_;
    QXmlStreamReader xml_;
    qint64 sheetSize_ = 0;
    qint64 rowNumber_ = 0;
};

}  // namespace

std::unique_ptr<TableSource> openXlsx(const QString& path, const ReadOptions& options, QString& error) {
    auto sheet = std::make_unique<XlsxSheet>();
    if (!sheet->open(path, options, error)) return nullptr;
    return sheet;
}

}  // namespace rvx::import
