#include "app/contacts/persian_calendar.h"

namespace rvx::contacts {

namespace {

bool isGregorianLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days before each month in a common year.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The value of two decimal digits at `pos`, or -1 when either is not a digit.
int twoDigitValue(const QString& s, int pos) {
    const QChar a = s.at(pos), b = s.at(pos + 1);
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9') return -1;
    return (a.unicode() - u'0') * 10 + (b.unicode() - u'0');
}

}  // namespace

QString PersianDate::text() const {
    return QStringLiteral("%1/%2/%3").arg(year).arg(twoDigits(month), twoDigits(day));
}

PersianDate persianFromGregorian(int y, int m, int d) {
    const bool l0 = isGregorianLeap(y - 1);
    const bool l1 = isGregorianLeap(y);
    // Day of the year counted as in a common year: 29 February and 1 March both give 60.
    const int a = d + kDaysBefore[m - 1];

    if (a == 79) {
        if (l0) return {y - 622, 12, 30};
        if (l1) return {y - 621, 1, 1};
        return {y - 622, 12, 29};
    }
    if (a < 79) {
        int b = a + (l0 ? 11 : 10);
        if (l1 && m >= 3) ++b;
        if (b % 30 == 0) return {y - 622, b / 30 + 9, 30};
        return {y - 622, b / 30 + 10, b % 30};
    }
    const int p = l1 ? a - 78 : a - 79;  // day of the Persian year, 1 on new year's day
    if (p <= 186) {
        if (p % 31 == 0) return {y - 621, p / 31, 31};
        return {y - 621, p / 31 + 1, p % 31};
    }
    const int q = p - 186;
    if (q % 30 == 0) return {y - 621, q / 30 + 6, 30};
    return {y - 621, q / 30 + 7, q % 30};
}

PersianDate StatusStripTexts::persian() const {
    return {e3.toInt(), e2.toInt(), e1.toInt()};
}

StatusStripTexts PersianToday(const QDateTime& now, const QLocale& locale) {
    const QDate today = now.date();
    const PersianDate p = persianFromGregorian(today);
    return {twoDigits(p.day), twoDigits(p.month), QString::number(p.year),
            gregorianDateText(today, locale), clockText(now.time())};
}

QString gregorianDateText(const QDate& date, const QLocale& locale) {
    // Only the names come from the locale; its digits (Persian ones under a Persian locale)
    // would not be the day and year the strip shows.
    return QStringLiteral("%1 %2, %3. %4")
        .arg(locale.dayName(date.dayOfWeek(), QLocale::LongFormat), twoDigits(date.day()),
             locale.monthName(date.month(), QLocale::ShortFormat),
             QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')));
}

QString clockText(const QTime& time) { return time.toString(QStringLiteral("HH:mm")); }

QString padToTwoDigits(const QString& box) {
    return box.size() == 1 ? QStringLiteral("0") + box : box;
}

bool CheckPersianDate(const QString& text) {
    if (text.size() < 8) return false;
    const int month = twoDigitValue(text, 4);
    const int day = twoDigitValue(text, 6);
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    return month < 7 || day <= 30;
}

}  // namespace rvx::contacts
