// XLSX workbooks: the package's relationships lead to the workbook, its sheets, the shared
// strings and the cell styles; the chosen sheet is looked through once for its merged
// ranges (listed after its rows) and then read row by row as it is decompressed.
#include "app/import/readers.h"

#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/xml_part.h"
#include "app/import/zip_archive.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace rvx::import {

namespace {

// One entry of a .rels part. It is stored under its Id in the maps that readRels fills.
struct Relationship {
    QString type;
    QString target;  // the part's name in the archive
};

// The folder of a part ("xl/workbook.xml" -> "xl/").
QString folderOf(const QString& part) { return part.left(part.lastIndexOf(u'/') + 1); }

// A relationship target as a part name: absolute ("/xl/x.xml") or relative to `folder`.
QString resolve(const QString& folder, const QString& target) {
    // Example: folder "xl/" and target "../media/a.xml" split into xl, .., media and a.xml, and
    // ".." drops "xl", giving "media/a.xml". Empty and "." segments vanish and ".." above the root
    // is ignored, so the result never starts with a slash.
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
    // The package itself is the empty part: folder "" gives "_rels/.rels", which is how open()
    // reads the package's relationships.
    return folder + QStringLiteral("_rels/") + part.mid(folder.size()) + QStringLiteral(".rels");
}

QStringView attribute(const QXmlStreamReader& x, QLatin1StringView name) { return attributeOf(x, name); }

// The relationships of `part`; false with `error` set when they cannot be read.
bool readRels(const ZipArchive& zip, const QString& part, ReadGuard& guard, QHash<QString, Relationship>& rels,
              QString& error) {
    const QString name = relsOf(part);
    // A part without a relationships part is not an error; `rels` is left as it was.
    if (!zip.contains(name)) return true;
    XmlPart x;
    // If open fails, x.error() is already set, so the failure reaches `error` below. A repeated Id
    // replaces the earlier entry.
    if (x.open(zip, name, kMaxSmallPartBytes, guard)) {
        while (x.next()) {
            if (x.atStart(QLatin1StringView("Relationship"))) {
                rels.insert(attribute(x.xml(), QLatin1StringView("Id")).toString(),
                            Relationship{attribute(x.xml(), QLatin1StringView("Type")).toString(),
                                         resolve(folderOf(part), attribute(x.xml(), QLatin1StringView("Target")).toString())});
            }
        }
    }
    error = x.error();
    return error.isEmpty();
}

// A range reference "B2:C5" (columns 0-based, rows as the sheet numbers them); false for a
// single cell or anything else.
struct Range {
    qint64 firstRow, lastRow;
    int column;
};
// Example: "B2:C5" gives c0=1, r0=2, c1=2, r1=5, so the range covers rows 2 to 5 in column 1.
bool rangeOf(QByteArrayView ref, Range& range) {
    const qsizetype colon = ref.indexOf(':');
    if (colon < 0) return false;
    auto cell = [](QByteArrayView r, int& column, qint64& row) {
        const QString text = QString::fromLatin1(r);
        column = columnOfReference(text);
        qsizetype digits = 0;
        while (digits < text.size() && !text[digits].isDigit()) ++digits;
        bool ok = false;
        row = QStringView(text).mid(digits).toLongLong(&ok);
        return column >= 0 && ok && row >= 1;
    };
    int c0 = 0, c1 = 0;
    qint64 r0 = 0, r1 = 0;
    // r1 <= r0 refuses a range on one row, such as "B2:D2", and a reversed one. Only the leftmost
    // column is kept.
    if (!cell(ref.first(colon), c0, r0) || !cell(ref.sliced(colon + 1), c1, r1) || r1 <= r0) return false;
    range = Range{.firstRow = r0, .lastRow = r1, .column = std::min(c0, c1)};
    return true;
}

// The first relationship whose type ends with `/kind`.
QString targetOfType(const QHash<QString, Relationship>& rels, QStringView kind) {
    // "First" follows QHash iteration order, which Qt leaves unspecified when several
    // relationships share a type.
    for (const Relationship& r : rels)
        if (r.type.endsWith(u'/' + kind.toString())) return r.target;
    return {};
}

// Built-in number formats that show a date.
bool isBuiltInDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A format code shows a date when it has a day, month or year outside quotes and brackets.
bool isDateFormatCode(QStringView code) {
    // Example: "dd/mm/yyyy" is true, while "0.00" and "#,##0 \"d\"" are false. A backslash hides
    // the next character, and text in quotes or brackets is skipped.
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

// A TableSource over one sheet. open() loads everything but the rows, next() then pulls rows from
// the sheet's XML stream, and rewind() restarts that stream and the carrying of merged values.
class XlsxSheet final : public TableSource {
public:
    XlsxSheet(std::unique_ptr<ZipArchive> zip, std::shared_ptr<ReadGuard> guard)
        : zip_(std::move(zip)), guard_(std::move(guard)) {
        kind_ = FileKind::Xlsx;
    }

    bool open(const ReadOptions& options, QString& error) {
        // An empty reason becomes the damaged-content text, so every failure leaves `error`
        // non-empty.
        auto failed = [&](const QString& why) {
            error = why.isEmpty() ? QString::fromUtf8(app::texts::kDamagedContent) : why;
            return false;
        };
        QHash<QString, Relationship> packageRels;
        if (!readRels(*zip_, QString(), *guard_, packageRels, error)) return failed(error);
        QString workbook = targetOfType(packageRels, u"officeDocument");
        // Without an officeDocument relationship the usual workbook path is tried.
        if (workbook.isEmpty()) workbook = QStringLiteral("xl/workbook.xml");
        QHash<QString, Relationship> rels;
        if (!zip_->contains(workbook)) return failed({});
        if (!readRels(*zip_, workbook, *guard_, rels, error)) return failed(error);

        // The sheets in order, with their parts, which are hidden and which is active.
        QStringList parts;
        // -1 until the first workbookView is seen; only that one counts. A missing or unreadable
        // activeTab counts as 0.
        int active = -1;
        XmlPart x;
        if (!x.open(*zip_, workbook, kMaxSmallPartBytes, *guard_)) return failed(x.error());
        while (x.next()) {
            if (!x.xml().isStartElement()) continue;
            const QStringView name = x.xml().name();
            // sheets_, hidden_ and parts grow together, one entry per sheet element. An id absent
            // from `rels` gives an empty part, which is refused below only if that sheet is
            // chosen.
            if (name == u"sheet") {
                sheets_ << attribute(x.xml(), QLatin1StringView("name")).toString();
                const QStringView state = attribute(x.xml(), QLatin1StringView("state"));
                hidden_ << (state == u"hidden" || state == u"veryHidden");
                parts << rels.value(attribute(x.xml(), QLatin1StringView("id")).toString()).target;
            } else if (name == u"workbookPr") {
                const QStringView d = attribute(x.xml(), QLatin1StringView("date1904"));
                from1904_ = d == u"1" || d == u"true";
            } else if (name == u"workbookView" && active < 0) {
                bool ok = false;
                const int tab = attribute(x.xml(), QLatin1StringView("activeTab")).toInt(&ok);
                active = ok ? tab : 0;
            }
        }
        if (!x.error().isEmpty()) return failed(x.error());
        if (sheets_.isEmpty()) return failed({});
        // A negative index means no sheet fits the options.
        sheet_ = chooseSheet(sheets_, hidden_, active, options);
        if (sheet_ < 0) return failed(QString::fromUtf8(app::texts::kNoSuchSheet));
        sheetPart_ = parts[sheet_];
        if (sheetPart_.isEmpty() || !zip_->contains(sheetPart_)) return failed({});

        const QString strings = targetOfType(rels, u"sharedStrings");
        // Shared strings and styles are optional: a missing part leaves strings_ or dateStyles_
        // empty.
        if (!strings.isEmpty() && zip_->contains(strings) && !readSharedStrings(strings, error)) return failed(error);
        const QString styles = targetOfType(rels, u"styles");
        if (!styles.isEmpty() && zip_->contains(styles) && !readStyles(styles, error)) return failed(error);
        // The merged ranges are listed after the rows, so they must be gathered before next()
        // reads any row.
        if (!readMerges(error)) return failed(error);

        sheetSize_ = zip_->entrySize(sheetPart_);
        // rewind() opens the stream that next() reads rows from; its error text is passed on.
        if (!rewind()) return failed(error_);
        return true;
    }

    bool rewind() override {
        error_.clear();
        // A fresh XmlPart replaces any earlier one. Row numbering and merge carrying restart with
        // it, so a rewound read returns the same rows.
        sheetXml_ = std::make_unique<XmlPart>();
        if (!sheetXml_->open(*zip_, sheetPart_, kMaxTableBytes, *guard_)) {
            error_ = sheetXml_->error();
            return false;
        }
        rowNumber_ = 0;
        nextMerge_ = 0;
        merged_.clear();
        return true;
    }

    bool next(Row& row) override {
        XmlPart& x = *sheetXml_;
        while (error_.isEmpty() && x.next()) {
            if (!x.atStart(QLatin1StringView("row"))) continue;
            const QStringView r = attribute(x.xml(), QLatin1StringView("r"));
            bool ok = false;
            const qint64 n = r.toLongLong(&ok);
            // Example: rows with r="3", no r, then r="2" are numbered 3, 4, 5. An r that does not
            // increase is replaced by the next number.
            rowNumber_ = ok && n > rowNumber_ ? n : rowNumber_ + 1;
            if (rowNumber_ > kMaxRows) {
                error_ = QString::fromUtf8(app::texts::kLimitRows).arg(kMaxRows);
                return false;
            }
            // A false readRow has set error_ or left an error in the reader; the break lets the
            // line after the loop pick up x.error().
            if (!readRow(row)) break;
            bool any = false;
            for (const Cell& c : row.cells) any = any || c.kind != CellKind::Empty;
            // Rows with no non-empty cell are not returned and do not advance nextMerge_. A range
            // whose first row is such a row is later passed over without starting, because ranges
            // start only when firstRow equals the returned row.
            if (!any) continue;
            // fill is called before this row's ranges are started, so a range begun here is first
            // given to fill on a later returned row.
            merged_.fill(row);
            // Ranges starting on this row carry its value down.
            for (; nextMerge_ < merges_.size() && merges_[nextMerge_].firstRow <= rowNumber_; ++nextMerge_) {
                const Range& m = merges_[nextMerge_];
                // A range whose left column lies past the row's last non-empty cell starts
                // nothing.
                if (m.firstRow == rowNumber_ && m.column < row.cells.size())
                    merged_.start(m.column, m.lastRow, row.cells[m.column]);
            }
            return true;
        }
        if (error_.isEmpty()) error_ = x.error();
        return false;
    }

    bool stopped() const override { return guard_->stopped(); }
    qint64 position() const override { return sheetXml_ ? sheetXml_->position() : 0; }
    qint64 size() const override { return sheetSize_; }

private:
    // Example: strings "ab", "" and "xyz" give strings_ "abxyz" and stringEnds_ 2, 2, 5.
    bool readSharedStrings(const QString& part, QString& error) {
        XmlPart x;
        if (x.open(*zip_, part, kMaxSharedStringsBytes, *guard_)) {
            QString text;
            while (x.next()) {
                if (x.atStart(QLatin1StringView("si")) && x.elementText(text)) {
                    strings_ += text;
                    stringEnds_.push_back(quint32(strings_.size()));
                }
            }
        }
        error = x.error();
        return error.isEmpty();
    }

    // One flag per xf inside cellXfs, in order, so a cell's s attribute indexes dateStyles_. A
    // custom numFmt counts only if it comes before the xf that uses it.
    bool readStyles(const QString& part, QString& error) {
        QSet<int> dateFormats;
        bool inCellXfs = false;
        XmlPart x;
        if (x.open(*zip_, part, kMaxSmallPartBytes, *guard_)) {
            while (x.next()) {
                if (x.atStart(QLatin1StringView("numFmt"))) {
                    if (isDateFormatCode(attribute(x.xml(), QLatin1StringView("formatCode"))))
                        dateFormats.insert(attribute(x.xml(), QLatin1StringView("numFmtId")).toInt());
                } else if (x.atStart(QLatin1StringView("cellXfs"))) {
                    inCellXfs = true;
                } else if (x.atEnd(QLatin1StringView("cellXfs"))) {
                    inCellXfs = false;
                } else if (inCellXfs && x.atStart(QLatin1StringView("xf"))) {
                    const int id = attribute(x.xml(), QLatin1StringView("numFmtId")).toInt();
                    dateStyles_.push_back(isBuiltInDateFormat(id) || dateFormats.contains(id));
                }
            }
        }
        error = x.error();
        return error.isEmpty();
    }

    // The merged ranges, listed after the sheet's rows: the sheet's bytes are looked
    // through for them without reading its XML (an item "mergeCell" after the end of
    // "sheetData"; the same words inside a cell's text come before that end).
    bool readMerges(QString& error) {
        bool tooLarge = false;
        // The sheet is streamed separately here; the XML stream for rows is opened later by
        // rewind().
        std::unique_ptr<ZipEntry> entry = zip_->stream(sheetPart_, kMaxTableBytes, *guard_, &tooLarge);
        if (!entry) {
            error = tooLarge ? partTooLargeText(sheetPart_, kMaxTableBytes) : QString();
            return false;
        }
        constexpr QByteArrayView kRowsEnd("sheetData>");
        constexpr QByteArrayView kMerge("mergeCell");
        // A mergeCell item is short: one this long from its start has ended.
        constexpr qsizetype kItem = 512;
        QByteArray bytes;
        QByteArray chunk(kPollBytes, Qt::Uninitialized);
        bool atEnd = false;
        while (!atEnd) {
            const qint64 n = entry->read(chunk.data(), chunk.size());
            atEnd = n <= 0;
            if (n > 0) bytes.append(chunk.constData(), n);
            // Matches before `done` have at least kItem bytes after them, so their whole item is
            // in the buffer. Later matches wait for the next chunk, except at the end, where
            // everything counts.
            const qsizetype done = atEnd ? bytes.size() : std::max<qsizetype>(0, bytes.size() - kItem);
            // Positions are found afresh each round, because the scanned bytes are removed below.
            qsizetype end = bytes.indexOf(kRowsEnd), merge = bytes.indexOf(kMerge);
            for (;;) {
                const qsizetype hit = end < 0 ? merge : merge < 0 ? end : std::min(end, merge);
                if (hit < 0 || hit >= done) break;
                // "sheetData>" also matches the start tag. Each match clears what was found before
                // it, so only mergeCell items after the last one are kept, and words in cell text
                // do not count.
                if (hit == end) {
                    merges_.clear();
                    end = bytes.indexOf(kRowsEnd, hit + 1);
                    continue;
                }
                merge = bytes.indexOf(kMerge, hit + 1);
                const QByteArrayView tag = QByteArrayView(bytes).sliced(hit, std::min(kItem, bytes.size() - hit));
                const qsizetype close = tag.indexOf('>');
                const qsizetype ref = tag.indexOf("ref=");
                // The character after "mergeCell" must be whitespace, which refuses "mergeCells".
                // The ref attribute must lie inside the tag, before its '>'.
                if (close < 0 || ref < 0 || ref > close || tag.size() <= ref + 5 ||
                    (tag[kMerge.size()] != ' ' && tag[kMerge.size()] != '\t' && tag[kMerge.size()] != '\n' &&
                     tag[kMerge.size()] != '\r'))
                    continue;
                // The quote is whichever character follows "ref=", and the value ends at the next
                // such character.
                const char quote = tag[ref + 4];
                const qsizetype valueEnd = tag.indexOf(quote, ref + 5);
                Range range;
                if (valueEnd < 0 || valueEnd > close || !rangeOf(tag.sliced(ref + 5, valueEnd - ref - 5), range) ||
                    range.column >= kMaxColumns)
                    continue;
                // The limit is checked only when a valid range is about to be added.
                if (merges_.size() >= std::size_t(kMaxMerges)) {
                    error = QString::fromUtf8(app::texts::kLimitMerges).arg(kMaxMerges);
                    return false;
                }
                merges_.push_back(range);
            }
            // Removing `done` bytes keeps the unscanned tail, at most kItem bytes plus the new
            // chunk.
            bytes.remove(0, done);
        }
        if (entry->failure() != ZipEntry::Failure::None) {
            error = entryFailureText(*entry, sheetPart_);
            return false;
        }
        // A stable sort keeps file order among ranges that start on the same row.
        std::stable_sort(merges_.begin(), merges_.end(),
                         [](const Range& a, const Range& b) { return a.firstRow < b.firstRow; });
        return true;
    }

    // The cells of the row at the reader, up to its end element.
    bool readRow(Row& row) {
        XmlPart& x = *sheetXml_;
        row.number = rowNumber_;
        row.cells.clear();
        // A cell without an r attribute takes the column after the previous cell.
        int nextColumn = 0;
        while (x.next()) {
            if (x.atEnd(QLatin1StringView("row"))) return true;
            if (!x.atStart(QLatin1StringView("c"))) continue;
            // One pass over the cell's attributes: its reference, type and style.
            QStringView ref, type;
            int style = 0;
            const QXmlStreamAttributes attributes = x.xml().attributes();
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
            Cell cell;
            // The cell is read before the column checks, so its elements are consumed even when it
            // is dropped.
            if (!readCell(valueKind(type), style, cell)) return false;
            if (column >= kMaxColumns || cell.kind == CellKind::Empty) continue;
            // The row grows to its highest kept column. Gaps stay default-constructed Cells.
            if (row.cells.size() <= column) row.cells.resize(column + 1);
            row.cells[column] = std::move(cell);
        }
        // The stream ended or failed before the row's end element.
        return false;
    }

    // What the type attribute of a cell says its value is.
    enum class ValueKind { Number, Shared, Inline, Date, Text };
    static ValueKind valueKind(QStringView type) {
        if (type == u"s") return ValueKind::Shared;
        if (type == u"inlineStr") return ValueKind::Inline;
        if (type == u"d") return ValueKind::Date;
        // Types "e" and "b" keep their raw value as text. Any other type, or none, is read as a
        // number.
        if (type == u"str" || type == u"e" || type == u"b") return ValueKind::Text;
        return ValueKind::Number;
    }

    // The value of the cell at the reader, up to its end element.
    bool readCell(ValueKind kind, int style, Cell& cell) {
        XmlPart& x = *sheetXml_;
        QString value;
        QString inline_;
        while (x.next()) {
            if (x.atEnd(QLatin1StringView("c"))) break;
            if (!x.xml().isStartElement()) continue;
            const QStringView name = x.xml().name();
            if (name == u"v" && !x.elementText(value)) return false;
            if (name == u"is" && !x.elementText(inline_)) return false;
        }
        // A reader error is not copied here; next() picks it up from x.error() after readRow
        // fails.
        if (!x.error().isEmpty()) return false;
        cell = valueOf(kind, style, value, inline_);
        return error_.isEmpty();
    }

    Cell valueOf(ValueKind kind, int style, const QString& value, const QString& inline_) {
        // An inline string uses the text of "is", whatever "v" holds.
        if (kind == ValueKind::Inline) return text(inline_);
        if (value.isEmpty()) return {};
        if (kind == ValueKind::Shared) {
            bool ok = false;
            const qsizetype i = value.toLongLong(&ok);
            // An index outside the shared strings sets error_, which readCell then reports as a
            // failure.
            if (!ok || i < 0 || i >= qsizetype(stringEnds_.size())) {
                error_ = QString::fromUtf8(app::texts::kDamagedContent);
                return {};
            }
            // Example with ends 2, 2, 5: index 2 runs from 2 to 5, giving "xyz"; index 1 runs from
            // 2 to 2, giving an empty cell.
            const qsizetype from = i == 0 ? 0 : stringEnds_[std::size_t(i - 1)];
            return text(QString(strings_.constData() + from, stringEnds_[std::size_t(i)] - from));
        }
        // Only the first 10 characters are kept, the yyyy-mm-dd part of an ISO value.
        if (kind == ValueKind::Date) return Cell{.kind = CellKind::Date, .text = value.left(10)};
        if (kind == ValueKind::Text) return text(value);
        const QString number = numberText(value);
        // A value that numberText rejects is kept as text.
        if (number.isEmpty()) return text(value);
        // Without a styles part, or with a style out of range, a number is never read as a date.
        // An invalid serial date stays a number.
        if (style >= 0 && std::size_t(style) < dateStyles_.size() && dateStyles_[std::size_t(style)]) {
            const QDate d = serialDate(value.toDouble(), from1904_);
            if (d.isValid()) return Cell{.kind = CellKind::Date, .text = d.toString(Qt::ISODate)};
        }
        return Cell{.kind = CellKind::Number, .text = number};
    }

    // Empty text yields an Empty cell, which readRow then drops.
    static Cell text(const QString& t) { return Cell{.kind = t.isEmpty() ? CellKind::Empty : CellKind::Text, .text = t}; }

    std::unique_ptr<ZipArchive> zip_;
    std::shared_ptr<ReadGuard> guard_;
    QString sheetPart_;
    // The shared strings one after another, and where each ends: a few bytes a string
    // beside its characters (the part's limit keeps both within 2^32).
    QString strings_;
    std::vector<quint32> stringEnds_;
    std::vector<bool> dateStyles_;
    // Sorted by first row; next() walks them in order.
    std::vector<Range> merges_;  // by first row
    // Index of the first range whose first row has not yet been reached.
    std::size_t nextMerge_ = 0;
    MergedColumns merged_;
    bool from1904_ = false;
    std::unique_ptr<XmlPart> sheetXml_;
    qint64 sheetSize_ = 0;
    // Number of the last row found, 0 before the first.
    qint64 rowNumber_ = 0;
};

}  // namespace

// On failure, `error` is set and null is returned. On success, the sheet owns the archive and
// shares the guard.
std::unique_ptr<TableSource> openXlsx(std::unique_ptr<ZipArchive> zip, const ReadOptions& options,
                                      std::shared_ptr<ReadGuard> guard, QString& error) {
    auto sheet = std::make_unique<XlsxSheet>(std::move(zip), std::move(guard));
    if (!sheet->open(options, error)) return nullptr;
    return sheet;
}

}  // namespace rvx::import
