// Telephone numbers as they are compared: the import's duplicate check and the do-not-call
// list must see "۰۹۱۲ ۳۴۵-۶۷۸۹" and "09123456789" as one number, so both use these.
#pragma once

#include <QString>

namespace rvx::contacts {

// A number as comparisons see it: code-page digits (Persian and Arabic-Indic digits become
// Latin ones), without blanks, dashes, dots, parentheses, or the direction marks and
// joiners a right-to-left editor leaves in pasted numbers. Anything else stays, so a
// number with letters stays one that isDialableNumber refuses.
QString comparableNumber(const QString& number);

// True when a comparable number can be dialled: Latin digits only, after an optional
// leading "+" that is followed by at least one digit.
bool isDialableNumber(const QString& comparable);

// The number a line is given to dial for a stored `number`: its comparable form when that
// is dialable (a member stored with Persian digits or dashes by an older version or another
// program is dialled in Latin digits, the form the do-not-call list was checked in), else
// the text as stored (a dial string with pauses or letters stays the line's to judge).
QString dialledForm(const QString& number);

}  // namespace rvx::contacts
