// Cell values as spreadsheets store them (internal to the import layer).
#pragma once

#include "app/import/table_source.h"

#include <QDate>
#include <QString>
#include <QStringView>

#include <vector>

namespace rvx::import {

// A stored number as canonical text: whole numbers in plain digits (no exponent, no
// ".0"), others with up to 15 significant digits. Empty when `stored` is not a number.
QString numberText(QStringView stored);

// The day of a spreadsheet serial number (whole days since 1899-12-30, or since
// 1904-01-01 in a workbook that counts from 1904); invalid when out of range.
QDate serialDate(double serial, bool from1904 = false);

// The 0-based column of a cell reference ("A1" 0, "AB7" 27); -1 when it has no letters.
int columnOfReference(QStringView reference);

// Whether a text starting with `c` is what a spreadsheet opening a CSV file takes for a
// formula: = + - @, or a tab or carriage return before one.
bool startsLikeFormula(QChar c);

// The value of a merged range, given to every row it covers as the sheet shows it: the
// range's first cell holds the value, the rows below it get the same in that column.
class MergedColumns {
public:
    // The value of `column` covers the rows after the current one up to `lastRow`.
    void start(int column, qint64 lastRow, const Cell& value);
    // Gives `row` the value of every range still covering it, where its cell is empty;
    // ranges that ended above it are dropped.
    void fill(Row& row);
    void clear() { spans_.clear(); }

private:
    struct Span {
        int column;
        qint64 lastRow;
        Cell value;
    };
    std::vector<Span> spans_;  // at most one per column
};

}  // namespace rvx::import
