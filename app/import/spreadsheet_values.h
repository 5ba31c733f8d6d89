// Cell values as spreadsheets store them (internal to the import layer).
#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

namespace rvx::import {

// A stored number as canonical text: whole numbers in plain digits (no exponent, no
// ".0"), others with up to 15 significant digits. Empty when `stored` is not a number.
QString numberText(QStringView stored);

// The day of a spreadsheet serial number (whole days since 1899-12-30, or since
// 1904-01-01 in a workbook that counts from 1904); invalid when out of range.
QDate serialDate(double serial, bool from1904 = false);

// The 0-based column of a cell reference ("A1" 0, "AB7" 27); -1 when it has no letters.
int columnOfReference(QStringView reference);

}  // namespace rvx::import
