/*
 * Tests the Persian calendar and the status strip's date texts. Known Gregorian dates are checked
 * against expected Persian labels, and a walk over every day from 1900 to 2100 checks that the
 * conversion moves one day at a time, with the right month lengths and New Year days. It also
 * checks the Gregorian date and time texts under the C and Persian locales, reading the date back
 * from the labels, the eight-digit date check and the two-digit padding.
 */
#include "app/contacts/persian_calendar.h"
#include "tests/contacts/qt_print.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace rvx::contacts;

namespace {

// The C locale gives English weekday and month names, which the label expectations below rely on;
// the time defaults to 12:00.
StatusStripTexts stripAt(int y, int m, int d, int hh = 12, int mm = 0) {
    return PersianToday(QDateTime(QDate(y, m, d), QTime(hh, mm)), QLocale::c());
}

// Divisible by 4 but not by 100, or divisible by 400: 1900 is not a leap year, 2000 is.
bool gregorianLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

TEST(PersianCalendar, KnownDatesGiveTheLabels) {
    struct Case {
        int y, m, d;
        const char *e3, *e2, *e1;
    };
    // The cases sit on year edges: 2012 is a leap year, so 1390 ends on 2012-03-19 (12/29) and
    // 1391 begins on 2012-03-20.
    const Case cases[] = {
        {2010, 1, 1, "1388", "10", "11"},  {2010, 3, 20, "1388", "12", "29"},
        {2010, 3, 21, "1389", "01", "01"}, {2011, 9, 22, "1390", "06", "31"},
        {2011, 9, 23, "1390", "07", "01"}, {2011, 12, 22, "1390", "10", "01"},
        {2012, 2, 29, "1390", "12", "10"}, {2012, 3, 1, "1390", "12", "11"},
        {2012, 3, 19, "1390", "12", "29"}, {2012, 3, 20, "1391", "01", "01"},
        {2013, 1, 1, "1391", "10", "12"},  {2013, 3, 20, "1391", "12", "30"},
        {2013, 3, 21, "1392", "01", "01"}, {2029, 3, 20, "1407", "12", "30"},
    };
    for (const Case& c : cases) {
        const StatusStripTexts s = stripAt(c.y, c.m, c.d);
        const QString at = QDate(c.y, c.m, c.d).toString(Qt::ISODate);
        EXPECT_EQ(s.e3, c.e3) << at.toStdString();
        EXPECT_EQ(s.e2, c.e2) << at.toStdString();
        EXPECT_EQ(s.e1, c.e1) << at.toStdString();
    }
}

// Every day from 1900 to 2100: the Persian dates run on one day at a time, months 1 to 6
// have 31 days, 7 to 11 have 30, month 12 has 30 exactly when the Gregorian year before its
// end year is a leap year, and the year begins on 21 March (20 March in a leap year).
TEST(PersianCalendar, EveryDayFrom1900To2100RunsOnWithoutGaps) {
    // Starts from the day before the range so that the first day has a predecessor to compare
    // with.
    PersianDate prev = persianFromGregorian(1899, 12, 31);
    for (QDate d(1900, 1, 1); d <= QDate(2100, 12, 31); d = d.addDays(1)) {
        const PersianDate p = persianFromGregorian(d);
        // Month 12 of 1390 ends in 2012; 2011 is not a leap year, so it has 29 days. Month 12 of
        // 1391 uses 2012, a leap year, so it has 30 days, matching 2013-03-20 = 1391/12/30.
        const int endYear = p.year + 622;  // the Gregorian year in which the Persian year ends
        const int monthLength = p.month <= 6 ? 31 : p.month <= 11 ? 30 : gregorianLeap(endYear - 1) ? 30 : 29;
        ASSERT_TRUE(p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= monthLength)
            << d.toString(Qt::ISODate).toStdString() << " -> " << p.text().toStdString();

        const int prevEndYear = prev.year + 622;
        const int prevLength = prev.month <= 6 ? 31 : prev.month <= 11 ? 30 : gregorianLeap(prevEndYear - 1) ? 30 : 29;
        PersianDate expected = prev;
        // The expected successor is the next day, else the first of the next month, else 1/1 of
        // the next year.
        if (prev.day < prevLength) {
            ++expected.day;
        } else if (prev.month < 12) {
            expected = {prev.year, prev.month + 1, 1};
        } else {
            expected = {prev.year + 1, 1, 1};
        }
        ASSERT_EQ(p, expected) << d.toString(Qt::ISODate).toStdString() << " after "
                               << prev.text().toStdString() << " gave " << p.text().toStdString();
        if (p.month == 1 && p.day == 1) {
            ASSERT_EQ(d.month(), 3);
            ASSERT_EQ(d.day(), gregorianLeap(d.year()) ? 20 : 21) << d.year();
            // For example, 2010-03-21 is 1389/01/01, and 2010 - 621 = 1389.
            ASSERT_EQ(p.year, d.year() - 621);
        }
        prev = p;
    }
}

TEST(PersianCalendar, StripTextsAndDateForms) {
    const StatusStripTexts s = stripAt(2010, 3, 21, 9, 5);
    EXPECT_EQ(s.labol, "Sunday 21, Mar. 2010");
    EXPECT_EQ(s.saat, "09:05");
    EXPECT_EQ(stripAt(2011, 12, 22, 23, 59).saat, "23:59");
    EXPECT_EQ(stripAt(2010, 1, 1).labol, "Friday 01, Jan. 2010");

    // Under a Persian locale the weekday and month names are Persian; the day and year stay
    // in Latin digits.
    const QLocale fa(QLocale::Persian, QLocale::Iran);
    const QDate d(2010, 3, 21);
    const QString expected = fa.dayName(d.dayOfWeek(), QLocale::LongFormat) + " 21, " +
                             fa.monthName(3, QLocale::ShortFormat) + ". 2010";
    EXPECT_EQ(gregorianDateText(d, fa), expected);
    // "01" and "2010" make six Latin digits, so no digit was localised.
    EXPECT_EQ(gregorianDateText(QDate(2010, 1, 1), fa).count(QRegularExpression("[0-9]")), 6);

    // Other parts read today's date back from the labels.
    const PersianDate p = stripAt(2011, 3, 6).persian();
    EXPECT_EQ(p, (PersianDate{1389, 12, 15}));
    // The number packs the date as year*10000 + month*100 + day.
    EXPECT_EQ(p.number(), 13891215);
    EXPECT_EQ(p.text(), "1389/12/15");
    EXPECT_EQ((PersianDate{1390, 1, 1}).text(), "1390/01/01");
}

TEST(PersianCalendar, CheckPersianDate) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The check enforces month lengths (31, then 30, with month 12 capped at 30) but not leap
    // years, and it accepts any four-digit year, including 0000.
    const Case cases[] = {
        {"13000631", true},  {"13000731", false}, {"13001230", true},  {"13001301", false},
        {"13000100", false}, {"13000001", false}, {"13000131", true},  {"13000132", false},
        {"13001231", false}, {"13000730", true},  {"99990101", true},  {"00000101", true},
        // Not a date of eight digits: refused rather than misread.
        {"1300061", false},  {"", false},         {"1300a101", false}, {"13000 31", false},
        {"1300-101", false}, {"1300+1+1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckPersianDate(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(PersianCalendar, PadToTwoDigits) {
    EXPECT_EQ(padToTwoDigits("1"), "01");
    EXPECT_EQ(padToTwoDigits("12"), "12");
    EXPECT_EQ(padToTwoDigits(""), "");
    EXPECT_EQ(CheckPersianDate("1300" + padToTwoDigits("7") + padToTwoDigits("9")), true);
}
