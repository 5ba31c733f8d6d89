/*
 * Turns values as spreadsheets store them into the forms rows carry: number text in canonical
 * form, serial days as dates, reference letters as column indexes. MergedColumns spreads a merged
 * range's value down the rows it covers, dropping each range once a row lies below it.
 */
#include "app/import/spreadsheet_values.h"

#include <algorithm>
#include <cmath>

namespace rvx::import {

QString numberText(QStringView stored) {
    // The common case, a whole number already written the canonical way (a telephone
    // number stored as a number), stands as it is.
    const QStringView t = stored.trimmed();
    if (!t.isEmpty() && t.size() <= 15 && (t.size() == 1 || t[0] != u'0') &&
        std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return t.toString();
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return {};
    // Whole values below 1e15 pass through qint64 so no exponent appears: 1e10 gives
    // "10000000000".
    if (d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

QDate serialDate(double serial, bool from1904) {
    // Dates run from day 1 to 9999-12-31.
    if (!std::isfinite(serial) || serial < 1 || serial > 2958465) return {};
    const QDate base = from1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // The fraction is dropped: 45000.75 gives the base plus 45000 days.
    return base.addDays(qint64(std::floor(serial)));
}

int columnOfReference(QStringView reference) {
    int column = 0;
    int letters = 0;
    for (QChar c : reference) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') column = column * 26 + (u - u'A' + 1);
        else if (u >= u'a' && u <= u'z') column = column * 26 + (u - u'a' + 1);
        else break;
        // Example: "AB7" gives A 1, then 1*26+2 = 28, then the digit stops the loop, so the result
        // is 27. A fifth letter gives -1.
        if (++letters > 4) return -1;
    }
    return letters == 0 ? -1 : column - 1;
}

bool startsLikeFormula(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

void MergedColumns::start(int column, qint64 lastRow, const Cell& value) {
    if (value.kind == CellKind::Empty) return;
    for (Span& s : spans_) {
        if (s.column == column) {
            // A new range in a column replaces the one it had, keeping at most one span per
            // column.
            s = Span{.column = column, .lastRow = lastRow, .value = value};
            return;
        }
    }
    spans_.push_back(Span{.column = column, .lastRow = lastRow, .value = value});
}

void MergedColumns::fill(Row& row) {
    // Dropping ranges that ended above this row first leaves only those that still cover it.
    std::erase_if(spans_, [&](const Span& s) { return s.lastRow < row.number; });
    for (const Span& s : spans_) {
        if (row.cells.size() <= s.column) row.cells.resize(s.column + 1);
        Cell& cell = row.cells[s.column];
        // A cell the sheet itself filled keeps its own value.
        if (cell.kind == CellKind::Empty) cell = s.value;
    }
}

}  // namespace rvx::import
