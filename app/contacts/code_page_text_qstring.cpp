#include "app/contacts/code_page_text.h"

#include <QString>

namespace rvx::contacts {

QString toCodePageText(const QString& text) {
    // Most texts hold nothing to map: they are returned as they are, without a copy.
    qsizetype i = 0;
    auto same = [](char16_t c) { return c < 0x0600 || toCodePageChar(c) == c; };
    while (i < text.size() && same(text[i].unicode())) ++i;
    if (i == text.size()) return text;
    QString out = text;
    // Every character mapped is in the Basic Multilingual Plane, and so is its form.
    for (QChar* c = out.data() + i; c != out.data() + out.size(); ++c) *c = QChar(char16_t(toCodePageChar(c->unicode())));
    return out;
}

QString toLatinDigits(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char32_t mapped = toCodePageChar(c.unicode());
        if (mapped >= U'0' && mapped <= U'9') c = QChar(char16_t(mapped));
    }
    return out;
}

}  // namespace rvx::contacts
