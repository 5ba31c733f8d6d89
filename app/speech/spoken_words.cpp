// Numbers, dates, times and telephone numbers of a typed text written out as the Persian
// words a speaker says for them, so that the engine reads words only and no separator
// ("/", ":", "-") is ever spelled out by a voice.
#include "speech.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace rvx::speech {

namespace {

constexpr std::array<const char16_t*, 10> kOnes = {u"صفر", u"یک", u"دو", u"سه", u"چهار",
                                                   u"پنج", u"شش", u"هفت", u"هشت", u"نه"};
constexpr std::array<const char16_t*, 10> kTeens = {u"ده",    u"یازده", u"دوازده", u"سیزده", u"چهارده",
                                                    u"پانزده", u"شانزده", u"هفده",  u"هجده", u"نوزده"};
constexpr std::array<const char16_t*, 10> kTens = {u"",     u"",     u"بیست", u"سی",   u"چهل",
                                                   u"پنجاه", u"شصت", u"هفتاد", u"هشتاد", u"نود"};
constexpr std::array<const char16_t*, 10> kHundreds = {u"",     u"صد",   u"دویست", u"سیصد", u"چهارصد",
                                                       u"پانصد", u"ششصد", u"هفتصد", u"هشتصد", u"نهصد"};
// Thousand, million, billion, trillion: enough for the longest number read as a number.
constexpr std::array<const char16_t*, 5> kScales = {u"", u"هزار", u"میلیون", u"میلیارد", u"تریلیون"};
constexpr std::array<const char16_t*, 12> kMonths = {u"فروردین", u"اردیبهشت", u"خرداد", u"تیر",
                                                     u"مرداد",   u"شهریور",   u"مهر",   u"آبان",
                                                     u"آذر",     u"دی",       u"بهمن",  u"اسفند"};
// Longer digit strings are read digit by digit (an account or a code, not an amount).
constexpr int kMaxNumberDigits = 15;

QString str(const char16_t* s) { return QString::fromUtf16(s); }
const QString kAnd = QStringLiteral(" و ");

// 1..999
QString belowThousand(int n) {
    QStringList parts;
    if (n >= 100) parts << str(kHundreds[n / 100]);
    n %= 100;
    if (n >= 20) {
        parts << str(kTens[n / 10]);
        if (n % 10) parts << str(kOnes[n % 10]);
    } else if (n >= 10) {
        parts << str(kTeens[n - 10]);
    } else if (n > 0) {
        parts << str(kOnes[n]);
    }
    return parts.join(kAnd);
}

// Each leading zero as "صفر", then the digits as one number.
QString digitsWithZeros(const QString& digits) {
    QStringList words;
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits[i] == u'0') {
        words << str(kOnes[0]);
        ++i;
    }
    words << numberWords(digits.mid(i));
    return words.join(u' ');
}

QString digitByDigit(const QString& digits) {
    QStringList words;
    for (const QChar d : digits) words << str(kOnes[d.digitValue()]);
    return words.join(u' ');
}

// "دوازده" -> "دوازدهم", "سه" -> "سوم", "سی" -> "سی‌ام"
QString ordinal(int n) {
    QString w = numberWords(QString::number(n));
    if (n % 10 == 3 && n % 100 != 13) return w.left(w.size() - 2) + QStringLiteral("سوم");
    if (w.endsWith(QStringLiteral("سی"))) return w + QStringLiteral("\u200cام");
    return w + u'م';
}

// 0 and a telephone number's groups: 0912 345 67 89 for a mobile, 021 88 77 66 55 for a
// number with its area code.
QString telephoneWords(const QString& prefix, const QString& national) {
    QStringList groups;
    if (prefix == u"+98") groups << QStringLiteral("به علاوه‌ی ") + numberWords(QStringLiteral("98"));
    else if (prefix == u"0098") groups << str(kOnes[0]) + u' ' + str(kOnes[0]) + u' ' + numberWords(QStringLiteral("98"));
    else groups << str(kOnes[0]);
    const bool mobile = national.startsWith(u'9');
    qsizetype at = mobile ? 3 : 2;
    groups << digitsWithZeros(national.left(at));
    const qsizetype rest = national.size() - at;
    if (rest % 2 == 1) {
        groups << digitsWithZeros(national.mid(at, 3));
        at += 3;
    }
    for (; at < national.size(); at += 2) groups << digitsWithZeros(national.mid(at, 2));
    return groups.join(QStringLiteral("، "));
}

QString dateWords(int year, int month, int day) {
    return ordinal(day) + u' ' + str(kMonths[month - 1]) + u' ' + numberWords(QString::number(year));
}

QString timeWords(int hour, int minute, int second) {
    QString w = numberWords(QString::number(hour));
    if (minute > 0 || second > 0) w += kAnd + numberWords(QString::number(minute)) + QStringLiteral(" دقیقه");
    if (second > 0) w += kAnd + numberWords(QString::number(second)) + QStringLiteral(" ثانیه");
    return w;
}

// One number as typed: digits with thousands separators, a decimal part.
QString oneNumber(const QString& typed) {
    const QStringList whole = QString(typed).remove(u',').split(u'.');
    QString w = whole[0].size() > kMaxNumberDigits ? digitByDigit(whole[0]) : digitsWithZeros(whole[0]);
    if (whole.size() == 2) w += QStringLiteral(" ممیز ") + digitsWithZeros(whole[1]);
    return w;
}

const QRegularExpression& pattern() {
    // Tried in this order at each place: a telephone number (0 and ten digits, or +98 or
    // 0098 and ten, single blanks or dashes between groups), a date of the Persian calendar
    // (year/month/day), a time of day, and numbers joined by separators.
    static const QRegularExpression re(QStringLiteral(
        R"((?<![\d+.,])(?<tprefix>\+98|0098|0)(?<tdigits>(?:[- ]?\d){10})(?!\d))"
        R"(|(?<![\d/.,-])(?<year>1[2-5]\d\d)(?<sep>[/-])(?<month>\d{1,2})\k<sep>(?<day>\d{1,2})(?![\d/-]))"
        R"(|(?<![\d:.,])(?<hour>[01]?\d|2[0-3]):(?<minute>[0-5]\d)(?::(?<second>[0-5]\d))?(?![\d:]))"
        R"(|(?<sign>(?<![\w-])[-\x{2212}])?(?<numbers>\d+(?:,\d{3})*(?:\.\d+)?(?:[/:-]\d+(?:,\d{3})*(?:\.\d+)?)*))"));
    return re;
}

}  // namespace

QString numberWords(const QString& digits) {
    bool ok = false;
    qulonglong n = digits.toULongLong(&ok);
    if (!ok || digits.size() > kMaxNumberDigits) return digitByDigit(digits);
    if (n == 0) return str(kOnes[0]);
    QStringList parts;
    for (qsizetype scale = 0; n > 0; ++scale, n /= 1000) {
        const int group = int(n % 1000);
        if (group == 0) continue;
        // "هزار", not "یک هزار".
        QString w = scale == 1 && group == 1 ? QString() : belowThousand(group);
        if (scale > 0) w = w.isEmpty() ? str(kScales[scale]) : w + u' ' + str(kScales[scale]);
        parts.prepend(w);
    }
    return parts.join(kAnd);
}

QString spokenForm(const QString& text) {
    // Digits of every script (Devanagari, Bengali, the mathematical ones beyond the first
    // plane, ...) are read as the numbers they are, like Latin and Persian ones.
    QString latin;
    for (const char32_t u : latinDigits(text).toUcs4()) {
        const int value = QChar::isDigit(u) ? QChar::digitValue(u) : -1;
        if (value >= 0 && value <= 9) latin += QChar(u'0' + value);
        else latin += QString::fromUcs4(&u, 1);
    }
    QString out;
    qsizetype done = 0;
    auto it = pattern().globalMatch(latin);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString words;
        if (m.hasCaptured(u"tdigits")) {
            words = telephoneWords(m.captured(u"tprefix"), m.captured(u"tdigits").remove(u'-').remove(u' '));
        } else if (m.hasCaptured(u"year") && m.captured(u"month").toInt() >= 1 && m.captured(u"month").toInt() <= 12 &&
                   m.captured(u"day").toInt() >= 1 && m.captured(u"day").toInt() <= 31) {
            words = dateWords(m.captured(u"year").toInt(), m.captured(u"month").toInt(), m.captured(u"day").toInt());
        } else if (m.hasCaptured(u"hour")) {
            words = timeWords(m.captured(u"hour").toInt(), m.captured(u"minute").toInt(), m.captured(u"second").toInt());
        } else {
            // Numbers one after the other, their separators left out (a date that is no date
            // of the calendar is read as its numbers); a minus sign before a number, not
            // after a word or another number, is said.
            QStringList numbers;
            static const QRegularExpression separators(QStringLiteral("[/:-]"));
            const QString typed = m.hasCaptured(u"numbers") ? m.captured(u"numbers") : m.captured();
            for (const QString& n : typed.split(separators)) numbers << oneNumber(n);
            words = numbers.join(u' ');
            if (m.hasCaptured(u"sign")) words.prepend(QStringLiteral("منفی "));
        }
        // Words written out for digits that touch a word are set apart from it ("room12b").
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        out += QStringView(latin).mid(done, start - done);
        if (start > 0 && latin[start - 1].isLetter()) out += u' ';
        out += words;
        if (end < latin.size() && latin[end].isLetter()) out += u' ';
        done = end;
    }
    out += QStringView(latin).mid(done);
    return out;
}

}  // namespace rvx::speech
