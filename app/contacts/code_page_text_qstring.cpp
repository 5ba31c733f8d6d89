#include "app/contacts/code_page_text.h"

#include <QString>

namespace rvx::contacts {

QString toCodePageText(const QString& text) {
    QString out = text;
    // Every character mapped is in the Basic Multilingual Plane, and so is its form.
    for (QChar& c : out) c = QChar(char16_t(toCodePageChar(c.unicode())));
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
