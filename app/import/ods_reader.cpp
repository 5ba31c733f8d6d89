// ODS spreadsheets: the sheets are the tables of content.xml, read row by row as it is
// decompressed. Rows and cells may be declared repeated; empty ones only move the count.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/zip_archive.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace rvx::import {

namespace {

const QString kContent = QStringLiteral("content.xml");
// Rows a sheet can have: a row declared repeated more often counts this many.
constexpr qint64 kMaxRows = 1 << 20;

QStringView attribute(const QXmlStreamReader& x, QLatin1StringView name) {
    for (const QXmlStreamAttribute& a : x.attributes())
        if (a.name() == name) return a.value();
    return {};
}

qint64 repeats(const QXmlStreamReader& x, QLatin1StringView name) {
    bool ok = false;
    const qint64 n = attribute(x, name).toLongLong(&ok);
    return ok && n > 1 ? std::min(n, kMaxRows) : 1;
}

class OdsSheet final : public TableSource {
public:
    bool open(const QString& path, const ReadOptions& options, QString& error) {
        kind_ = FileKind::Ods;
        if (!zip_.open(path)) {
            error = QString::fromUtf8(app::texts::kDamagedArchive);
            return false;
        }
        if (!listSheets()) {
            error = QString::fromUtf8(app::texts::kDamagedContent);
            return false;
        }
        sheet_ = options.sheetName.isEmpty() ? options.sheetIndex : int(sheets_.indexOf(options.sheetName));
        if (sheet_ < 0 || sheet_ >= sheets_.size()) {
            error = QString::fromUtf8(app::texts::kNoSuchSheet);
            return false;
        }
        size_ = zip_.entrySize(kContent);
        if (rewind()) return true;
        error = error_;
        return false;
    }

    bool rewind() override {
        rowNumber_ = 0;
        copiesLeft_ = 0;
        done_ = false;
        error_.clear();
        std::unique_ptr<QIODevice> device = zip_.stream(kContent);
        if (device) {
            xml_.setDevice(device.get());
            device_ = std::move(device);
            // Up to the chosen table's start.
            int table = -1;
            while (!xml_.atEnd()) {
                xml_.readNext();
                if (xml_.isStartElement() && xml_.name() == u"table" && ++table == sheet_) return true;
                if (xml_.isStartElement() && xml_.name() == u"table") xml_.skipCurrentElement();
            }
        }
        error_ = QString::fromUtf8(app::texts::kDamagedContent);
        return false;
    }

    bool next(Row& row) override {
        if (copiesLeft_ > 0) {
            --copiesLeft_;
            row = last_;
            row.number = ++rowNumber_;
            return true;
        }
        while (error_.isEmpty() && !done_ && !xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement() && xml_.name() == u"table") {
                done_ = true;
                break;
            }
            if (!xml_.isStartElement()) continue;
            if (xml_.name() == u"table") {
                xml_.skipCurrentElement();  // a table inside a cell
                continue;
            }
            if (xml_.name() != u"table-row") continue;
            const qint64 times = repeats(xml_, QLatin1StringView("number-rows-repeated"));
            last_.cells.clear();
            if (!readRow(last_)) break;
            if (last_.cells.isEmpty()) {
                rowNumber_ += times;
                continue;
            }
            copiesLeft_ = times - 1;
            row = last_;
            row.number = ++rowNumber_;
            return true;
        }
        if (error_.isEmpty() && (xml_.hasError() || entryFailed(*device_)))
            error_ = QString::fromUtf8(app::texts::kDamagedContent);
        return false;
    }

    qint64 position() const override { return device_ ? device_->pos() : 0; }
    qint64 size() const override { return size_; }

private:
    bool listSheets() {
        auto dev = zip_.stream(kContent);
        if (!dev) return false;
        QXmlStreamReader x(dev.get());
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"table") {
                sheets_ << attribute(x, QLatin1StringView("name")).toString();
                x.skipCurrentElement();
            }
        }
        return !x.hasError() && !entryFailed(*dev) && !sheets_.isEmpty();
    }

    // The cells of the row at the reader; trailing empty cells are not kept.
    bool readRow(Row& row) {
        qint64 emptyRun = 0;  // empty cells seen since the last value
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement() && xml_.name() == u"table-row") return true;
            if (!xml_.isStartElement()) continue;
            if (xml_.name() != u"table-cell" && xml_.name() != u"covered-table-cell") continue;
            const qint64 times = repeats(xml_, QLatin1StringView("number-columns-repeated"));
            const Cell cell = readCell();
            if (xml_.hasError()) return false;
            if (cell.kind == CellKind::Empty) {
                emptyRun += times;
                continue;
            }
            const qint64 room = kMaxColumns - row.cells.size();
            row.cells.resize(row.cells.size() + int(std::min(emptyRun, room)));
            emptyRun = 0;
            for (qint64 i = 0; i < times && row.cells.size() < kMaxColumns; ++i) row.cells.push_back(cell);
        }
        return false;
    }

    // The value of the cell at the reader, up to its end element.
    Cell readCell() {
        const QString type = attribute(xml_, QLatin1StringView("value-type")).toString();
        const QString value = attribute(xml_, QLatin1StringView("value")).toString();
        const QString date = attribute(xml_, QLatin1StringView("date-value")).toString();
        const QString text = paragraphs();
        if (type == u"date" && date.size() >= 10) return Cell{.kind = CellKind::Date, .text = date.left(10)};
        if (type == u"float" || type == u"percentage" || type == u"currency") {
            const QString number = numberText(value);
            if (!number.isEmpty()) return Cell{.kind = CellKind::Number, .text = number};
        }
        return Cell{.kind = text.isEmpty() ? CellKind::Empty : CellKind::Text, .text = text};
    }

    // The text of the cell's paragraphs, one line each; spaces, tabs and line breaks kept.
    QString paragraphs() {
        QString text;
        int paragraphs = 0;
        int depth = 0;
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement()) {
                if (depth-- == 0) break;  // the cell's end
                continue;
            }
            if (xml_.isCharacters() && depth > 0) text += xml_.text();
            if (!xml_.isStartElement()) continue;
            ++depth;
            const QStringView name = xml_.name();
            if (name == u"p" && depth == 1 && paragraphs++ > 0) text += u'\n';
            else if (name == u"s") text += QString(int(std::min<qint64>(repeats(xml_, QLatin1StringView("c")), 1000)), u' ');
            else if (name == u"tab") text += u'\t';
            else if (name == u"line-break") text += u'\n';
            else if (name == u"annotation") {
                xml_.skipCurrentElement();  // a comment is not the cell's value
                --depth;
            }
        }
        return text;
    }

    ZipArchive zip_;
    std::unique_ptr<QIODevice> device_;
    QXmlStreamReader xml_;
    qint64 size_ = 0;
    qint64 rowNumber_ = 0;
    Row last_;
    qint64 copiesLeft_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<TableSource> openOds(const QString& path, const ReadOptions& options, QString& error) {
    auto sheet = std::make_unique<OdsSheet>();
    if (!sheet->open(path, options, error)) return nullptr;
    return sheet;
}

}  // namespace rvx::import
