// Text as the Windows-1256 code page holds it. Operators type on keyboards that produce
// characters the code page does not have but stores under another form: the Persian yeh
// (U+06CC) is the code page's Arabic yeh (U+064A), Persian and Arabic-Indic digits are the
// Latin digits, the Arabic decimal, thousands and percent signs are ". , %", and heh with
// yeh above (U+06C0) is the plain heh. Mapping every input to that form before it is
// stored, compared or written makes a name typed either way the same name, and a log
// saved in the code page reload with the lines it had.
//
// Everything else is returned unchanged, including characters the code page cannot hold
// at all (those are the writer's concern) and the Persian kaf (U+06A9), which the code page
// holds as it is.
#pragma once

#include <string>
#include <string_view>

class QString;

namespace rvx::contacts {

// One character in its code-page form.
char32_t toCodePageChar(char32_t c);

// A whole text in its code-page form; the UTF-8 overload keeps malformed bytes as they are.
QString toCodePageText(const QString& text);
std::string toCodePageText(std::string_view utf8);

// Only the digits of `text` in that form: Persian and Arabic-Indic digits as Latin ones,
// for boxes and answers that take digits (a password, a date, a phone number).
QString toLatinDigits(const QString& text);

}  // namespace rvx::contacts
