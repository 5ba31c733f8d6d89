// Persian solar calendar as the program uses it: today's date for the status strip, the
// last-instalment number form, and the check of a typed month and day.
//
// The conversion is tied to the Gregorian leap years and to nothing else: the Persian year
// begins on 21 March, or on 20 March when the Gregorian year is a leap year; months 1 to 6
// have 31 days, 7 to 11 have 30, and month 12 has 30 days when the Gregorian year before
// its end year was a leap year and 29 otherwise. Everything here is a pure function; the
// main window binds the results to its labels.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

namespace rvx::contacts {

struct PersianDate {
    int year = 0;
    int month = 0;
    int day = 0;

    // year * 10000 + month * 100 + day, the form of the `tare` column (e.g. 13891215).
    qint64 number() const { return qint64(year) * 10000 + month * 100 + day; }
    // "YYYY/MM/DD", the form of the status log's run header and the backup date file.
    QString text() const;

    friend bool operator==(const PersianDate&, const PersianDate&) = default;
};

// The Persian date of a Gregorian day.
PersianDate persianFromGregorian(int year, int month, int day);
inline PersianDate persianFromGregorian(const QDate& d) {
    return persianFromGregorian(d.year(), d.month(), d.day());
}

// The texts of the status strip: `e1` day (two digits), `e2` month (two digits), `e3` year,
// `labol` the Gregorian date "dddd dd, mmm. yyyy", `saat` the clock "hh:mm".
struct StatusStripTexts {
    QString e1;
    QString e2;
    QString e3;
    QString labol;
    QString saat;

    // Today's Persian date read back from the labels, as other parts of the program do.
    PersianDate persian() const;
};

// Fills the status strip texts for the moment `now` (local time). Weekday and month names
// come from `locale`.
StatusStripTexts PersianToday(const QDateTime& now, const QLocale& locale = QLocale());

// "dddd dd, mmm. yyyy": long weekday name, two-digit day, short month name with a full
// stop, four-digit year. The names come from `locale`, the digits are always Latin.
QString gregorianDateText(const QDate& date, const QLocale& locale = QLocale());
// "hh:mm", 24-hour clock.
QString clockText(const QTime& time);

// A one-character month or day box gets a leading "0"; other texts are returned unchanged.
QString padToTwoDigits(const QString& box);

// Checks a date text "YYYYMMDD" (characters 5-6 month, 7-8 day; the year is not read):
// true exactly when the month is 1 to 12, the day 1 to 31, and the day at most 30 when the
// month is 7 or later. A text shorter than eight characters or with a non-digit in the
// month or day is not a valid date and answers false.
bool CheckPersianDate(const QString& text);

}  // namespace rvx::contacts
