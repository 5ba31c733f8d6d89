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

}  // namespace rvx::contacts
