// Which columns of a table fill which member columns, and the cleaning of each row into a
// member as the member tables store it: numbers with Latin digits and no punctuation,
// dates as month/day text and the last instalment as a year-month-day number.
#pragma once

#include "app/contacts/phone_number.h"
#include "app/import/number_set.h"
#include "app/import/table_source.h"
#include "app/records/groups.h"

#include <QString>

#include <array>
#include <optional>

namespace rvx::import {

// The member columns a file can fill, in member table order (`id` is always given).
enum class MemberField {
    Name, Family, Shsh, Cod, Phone, Birthday, Wedding, Contract,
    Instalment1, Instalment2, Instalment3, Instalment4, Instalment5, Instalment6,
    Instalment7, Instalment8, Instalment9, Instalment10, Instalment11, Instalment12,
    LastInstalment,
};
inline constexpr int kFieldCount = 21;

// The member table column a field fills ("num"), and the caption the member grids give
// it; the instalments carry their number after the shared caption.
QString fieldColumn(MemberField f);
QString fieldCaption(MemberField f);
// The caption without the instalment number, as the grids and the export show it.
QString gridCaption(MemberField f);

struct Mapping {
    std::array<int, kFieldCount> columns;  // 0-based column of each field; -1: not taken
    bool headerRow = false;                // the first row holds captions, not a member

    Mapping() { columns.fill(-1); }
    int& operator[](MemberField f) { return columns[std::size_t(f)]; }
    int operator[](MemberField f) const { return columns[std::size_t(f)]; }
};

// A first guess from the first rows of a file: fields by their captions in a first row
// of captions (the captions the export writes, the column names, and the usual words for
// a telephone number), else the phone column as the one holding the most numbers.
Mapping guessMapping(const QVector<Row>& firstRows);

struct CleanOptions {
    bool restoreLeadingZero = false;
    bool keepDuplicates = false;
};

// Why a row was not taken.
// Stored by number in a problem list's spill file: new reasons go last.
enum class Refusal { None, NoNumber, Letters, TooLong, BadDate, DuplicateInFile, DuplicateInGroup, BadBytes };

struct RowProblem {
    qint64 row = 0;
    QString value;   // the cell as it stood in the file
    Refusal reason = Refusal::None;
    QString column;  // the caption of the column at fault (too long, bad date, bad bytes)
};
// The reason in words, for the operator.
QString refusalText(const RowProblem& p);
bool isDuplicate(Refusal r);

// A number as the comparison of duplicates sees it (shared with the do-not-call list).
using contacts::comparableNumber;

// Turns rows into members. Keeps the numbers it took, so a later row with the same number
// is a duplicate; `existing` are the comparable numbers already in the group.
class MemberCleaner {
public:
    MemberCleaner(const Mapping& mapping, const CleanOptions& options, FileKind kind, NumberSet existing = {});

    // The member of `row`, or nothing with `problem` saying why. `zeroRestored` tells
    // whether the number was given its leading zero (or would be, with the option off).
    std::optional<records::MemberEntry> clean(const Row& row, RowProblem& problem, bool& zeroCandidate);

private:
    Mapping mapping_;
    CleanOptions options_;
    FileKind kind_;
    NumberSet seen_;
    NumberSet existing_;
};

// A date cell as a Persian date: Persian "1403/07/15" or Gregorian "2024-10-06" (either
// separator, any digits), "14030715", a month/day "07/15" (no year), a spreadsheet date
// or serial number. Nothing for an empty cell (or "/"); `ok` false for a date that does
// not exist or cannot be read.
struct ParsedDate {
    bool empty = true;
    bool ok = true;
    bool hasYear = false;
    int year = 0, month = 0, day = 0;
};
ParsedDate parseDate(const Cell& cell);

}  // namespace rvx::import
