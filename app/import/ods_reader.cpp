// ODS spreadsheets: the sheets are the tables of content.xml, read row by row as it is
// decompressed. Rows and cells may be declared repeated; empty ones only move the count.
// A sheet is hidden by its table style; settings.xml names the one that was showing.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/xml_part.h"
#include "app/import/zip_archive.h"

#include <QSet>

#include <algorithm>

namespace rvx::import {

namespace {

const QString kContent = QStringLiteral("content.xml");
const QString kSettings = QStringLiteral("settings.xml");
// Spaces one <text:s> stands for at most (the cell's own limit then applies).
constexpr qint64 kMaxSpaces = 1000;

QStringView attribute(const QXmlStreamReader& x, QLatin1StringView name) { return attributeOf(x, name); }

// A repeat count: at least 1, at most `most`.
qint64 repeats(const QXmlStreamReader& x, QLatin1StringView name, qint64 most) {
    bool ok = false;
    const qint64 n = attribute(x, name).toLongLong(&ok);
    return ok && n > 1 ? std::min(n, most) : 1;
}

class OdsSheet final : public TableSource {
public:
    OdsSheet(std::unique_ptr<ZipArchive> zip, std::shared_ptr<ReadGuard> guard)
        : zip_(std::move(zip)), guard_(std::move(guard)) {
        kind_ = FileKind::Ods;
    }

    bool open(const ReadOptions& options, QString& error) {
        if (!listSheets(error)) return false;
        QString active;
        if (zip_->contains(kSettings) && !readActiveSheet(active, error)) return false;
        sheet_ = chooseSheet(sheets_, hidden_, int(sheets_.indexOf(active)), options);
        if (sheet_ < 0) {
            error = QString::fromUtf8(app::texts::kNoSuchSheet);
            return false;
        }
        size_ = zip_->entrySize(kContent);
        if (rewind()) return true;
        error = error_;
        return false;
    }

    bool rewind() override {
        rowNumber_ = 0;
        copiesLeft_ = 0;
        done_ = false;
        error_.clear();
        merged_.clear();
        xml_ = std::make_unique<XmlPart>();
        if (xml_->open(*zip_, kContent, kMaxTableBytes, *guard_)) {
            // Up to the chosen table's start.
            int table = -1;
            while (xml_->next()) {
                if (!xml_->atStart(QLatin1StringView("table"))) continue;
                if (++table == sheet_) return true;
                if (!xml_->skipElement()) break;
            }
        }
        error_ = xml_->error().isEmpty() ? QString::fromUtf8(app::texts::kDamagedContent) : xml_->error();
        return false;
    }

    bool next(Row& row) override {
        if (copiesLeft_ > 0) return copy(row);
        XmlPart& x = *xml_;
        while (error_.isEmpty() && !done_ && x.next()) {
            if (x.atEnd(QLatin1StringView("table"))) {
                done_ = true;
                break;
            }
            if (!x.xml().isStartElement()) continue;
            if (x.xml().name() == u"table") {
                if (!x.skipElement()) break;  // a table inside a cell
                continue;
            }
            if (x.xml().name() != u"table-row") continue;
            // Empty rows only move the count, however many a sheet declares.
            const qint64 times = repeats(x.xml(), QLatin1StringView("number-rows-repeated"), qint64(1) << 40);
            last_.cells.clear();
            spans_.clear();
            if (!readRow(last_)) break;
            if (last_.cells.isEmpty()) {
                rowNumber_ += times;
                continue;
            }
            copiesLeft_ = std::min(times, kMaxRows + 1);
            const bool first = copy(row);
            for (const auto& [column, rows] : spans_)
                merged_.start(column, row.number + rows - 1, last_.cells.value(column));
            return first;
        }
        if (error_.isEmpty()) error_ = x.error();
        return false;
    }

    bool stopped() const override { return guard_->stopped(); }
    qint64 position() const override { return xml_ ? xml_->position() : 0; }
    qint64 size() const override { return size_; }

private:
    // The next copy of the last row read.
    bool copy(Row& row) {
        --copiesLeft_;
        if (++rowNumber_ > kMaxRows) {
            error_ = QString::fromUtf8(app::texts::kLimitRows).arg(kMaxRows);
            copiesLeft_ = 0;
            return false;
        }
        row = last_;
        row.number = rowNumber_;
        merged_.fill(row);
        return true;
    }

    // The sheets' names, and which are hidden: a table whose style does not display it.
    bool listSheets(QString& error) {
        XmlPart x;
        QSet<QString> hiddenStyles;
        QString style;  // the table style being read
        if (x.open(*zip_, kContent, kMaxTableBytes, *guard_)) {
            while (x.next()) {
                if (!x.xml().isStartElement()) continue;
                const QStringView name = x.xml().name();
                if (name == u"style") {
                    style = attribute(x.xml(), QLatin1StringView("family")) == u"table"
                                ? attribute(x.xml(), QLatin1StringView("name")).toString()
                                : QString();
                } else if (name == u"table-properties" && !style.isEmpty() &&
                           attribute(x.xml(), QLatin1StringView("display")) == u"false") {
                    hiddenStyles.insert(style);
                } else if (name == u"table") {
                    sheets_ << attribute(x.xml(), QLatin1StringView("name")).toString();
                    hidden_ << hiddenStyles.contains(attribute(x.xml(), QLatin1StringView("style-name")).toString());
                    if (!x.skipElement()) break;
                }
            }
        }
        error = x.error();
        if (error.isEmpty() && sheets_.isEmpty()) error = QString::fromUtf8(app::texts::kDamagedContent);
        return error.isEmpty();
    }

    // The sheet that was showing: settings.xml's item "ActiveTable".
    bool readActiveSheet(QString& active, QString& error) {
        XmlPart x;
        if (x.open(*zip_, kSettings, kMaxSmallPartBytes, *guard_)) {
            while (x.next()) {
                if (x.atStart(QLatin1StringView("config-item")) &&
                    attribute(x.xml(), QLatin1StringView("name")) == u"ActiveTable") {
                    if (x.elementText(active)) break;
                }
            }
        }
        error = x.error();
        return error.isEmpty();
    }

    // The cells of the row at the reader; trailing empty cells are not kept. A cell
    // spanning rows below is noted in spans_.
    bool readRow(Row& row) {
        XmlPart& x = *xml_;
        qint64 emptyRun = 0;  // empty cells seen since the last value
        qint64 column = 0;    // of the next cell
        while (x.next()) {
            if (x.atEnd(QLatin1StringView("table-row"))) return true;
            if (!x.xml().isStartElement()) continue;
            const QStringView name = x.xml().name();
            if (name != u"table-cell" && name != u"covered-table-cell") continue;
            const qint64 times = repeats(x.xml(), QLatin1StringView("number-columns-repeated"), kMaxColumns);
            const qint64 spanned = repeats(x.xml(), QLatin1StringView("number-rows-spanned"), kMaxRows);
            Cell cell;
            if (!readCell(cell)) return false;
            if (spanned > 1 && column < kMaxColumns && cell.kind != CellKind::Empty)
                spans_.emplace_back(int(column), spanned);
            column += times;
            if (cell.kind == CellKind::Empty) {
                emptyRun += times;
                continue;
            }
            const qint64 room = kMaxColumns - row.cells.size();
            row.cells.resize(row.cells.size() + int(std::min(emptyRun, room)));
            emptyRun = 0;
            for (qint64 i = 0; i < times && row.cells.size() < kMaxColumns; ++i) row.cells.push_back(cell);
        }
        if (error_.isEmpty()) error_ = x.error();
        return false;
    }

    // The value of the cell at the reader, up to its end element.
    bool readCell(Cell& cell) {
        const QString type = attribute(xml_->xml(), QLatin1StringView("value-type")).toString();
        const QString value = attribute(xml_->xml(), QLatin1StringView("value")).toString();
        const QString date = attribute(xml_->xml(), QLatin1StringView("date-value")).toString();
        QString text;
        if (!paragraphs(text)) return false;
        if (type == u"date" && date.size() >= 10) {
            cell = Cell{.kind = CellKind::Date, .text = date.left(10)};
            return true;
        }
        if (type == u"float" || type == u"percentage" || type == u"currency") {
            const QString number = numberText(value);
            if (!number.isEmpty()) {
                cell = Cell{.kind = CellKind::Number, .text = number};
                return true;
            }
        }
        cell = Cell{.kind = text.isEmpty() ? CellKind::Empty : CellKind::Text, .text = text};
        return true;
    }

    // The text of the cell's paragraphs, one line each; spaces, tabs and line breaks kept;
    // at most kMaxCellChars characters.
    bool paragraphs(QString& text) {
        XmlPart& x = *xml_;
        int paragraphs = 0;
        int depth = 0;
        auto add = [&](QStringView more) {
            if (text.size() + more.size() > kMaxCellChars) {
                x.fail(QString::fromUtf8(app::texts::kLimitCell).arg(kMaxCellChars));
                return false;
            }
            text += more;
            return true;
        };
        while (x.next()) {
            if (x.xml().isEndElement()) {
                if (depth-- == 0) return true;  // the cell's end
                continue;
            }
            if (x.xml().isCharacters() && depth > 0 && !add(x.xml().text())) return false;
            if (!x.xml().isStartElement()) continue;
            ++depth;
            const QStringView name = x.xml().name();
            bool ok = true;
            if (name == u"p" && depth == 1 && paragraphs++ > 0) ok = add(u"\n");
            else if (name == u"s") ok = add(QString(int(repeats(x.xml(), QLatin1StringView("c"), kMaxSpaces)), u' '));
            else if (name == u"tab") ok = add(u"\t");
            else if (name == u"line-break") ok = add(u"\n");
            else if (name == u"annotation") {
                if (!x.skipElement()) return false;  // a comment is not the cell's value
                --depth;
            }
            if (!ok) return false;
        }
        return false;
    }

    std::unique_ptr<ZipArchive> zip_;
    std::shared_ptr<ReadGuard> guard_;
    std::unique_ptr<XmlPart> xml_;
    qint64 size_ = 0;
    qint64 rowNumber_ = 0;
    Row last_;
    std::vector<std::pair<int, qint64>> spans_;  // of the last row: column, rows spanned
    MergedColumns merged_;
    qint64 copiesLeft_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<TableSource> openOds(std::unique_ptr<ZipArchive> zip, const ReadOptions& options,
                                     std::shared_ptr<ReadGuard> guard, QString& error) {
    auto sheet = std::make_unique<OdsSheet>(std::move(zip), std::move(guard));
    if (!sheet->open(options, error)) return nullptr;
    return sheet;
}

}  // namespace rvx::import
