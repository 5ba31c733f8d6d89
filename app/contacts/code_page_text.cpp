#include "app/contacts/code_page_text.h"

namespace rvx::contacts {

namespace {

// The UTF-8 bytes of a code point below U+10000.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

char32_t toCodePageChar(char32_t c) {
    if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);  // Persian digits
    if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);  // Arabic-Indic digits
    switch (c) {
    case 0x06CC: return 0x064A;  // Persian yeh: the Arabic yeh
    case 0x06C0: return 0x0647;  // heh with yeh above: heh
    case 0x066A: return U'%';
    case 0x066B: return U'.';
    case 0x066C: return U',';
    default: return c;
    }
}

std::string toCodePageText(std::string_view utf8) {
    // Every character mapped above is two bytes long in UTF-8 (U+0600 to U+07FF), and so are
    // the Arabic yeh and heh it maps to; the digits and signs become one byte. Anything else
    // is copied byte for byte.
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if ((lead == 0xD9 || lead == 0xDB) && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            const char32_t c = char32_t((lead & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            appendUtf8(out, toCodePageChar(c));
            i += 2;
        } else {
            out += utf8[i++];
        }
    }
    return out;
}

}  // namespace rvx::contacts
