/*
 * Prepares telephone numbers for comparison and dialling. comparableNumber turns a number into
 * code-page text and strips the characters isNumberPunctuation lists. isDialableNumber tests that
 * result. dialledForm uses that test to choose between the cleaned text and the text as stored.
 */
#include "app/contacts/phone_number.h"

#include "app/contacts/code_page_text.h"

namespace rvx::contacts {

namespace {

bool isNumberPunctuation(QChar c) {
    switch (c.unicode()) {
    case u' ': case u'\t': case u'\u00A0': case u'-': case u'.': case u'(': case u')':
    case u'\u2010': case u'\u2011': case u'\u2012': case u'\u2013': case u'\u2014': case u'\u2212':
    case u'\u200C': case u'\u200D': case u'\u200E': case u'\u200F': case u'\u202A': case u'\u202B':
    case u'\u202C': case u'\u202D': case u'\u202E': case u'\u2066': case u'\u2067': case u'\u2068':
    case u'\u2069':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString comparableNumber(const QString& number) {
    QString out = toCodePageText(number);
    out.removeIf(isNumberPunctuation);
    return out;
}

bool isDialableNumber(const QString& n) {
    if (n.isEmpty()) return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        // A "+" passes only as the first of two or more characters, so "+" alone or "1+2" is
        // refused.
        if (n[i] == u'+' && i == 0 && n.size() > 1) continue;
        if (n[i] < u'0' || n[i] > u'9') return false;
    }
    return true;
}

QString dialledForm(const QString& number) {
    const QString n = comparableNumber(number);
    return isDialableNumber(n) ? n : number;
}

}  // namespace rvx::contacts
