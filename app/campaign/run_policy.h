// What an operator sets for a run besides its messages and members: how often a busy or an
// unanswered number is tried again and when, and the hours in which the run may dial.
// Default values keep the run as it always was: retries follow the window's "retry once"
// box, at once after the 3 s pause, at any hour of any day.
//
// Plain values and their rules, no widgets and no clock of their own: the engines ask with
// the time of day they got from core::wallClockNow().
#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvx::app {

// Why an attempt failed, for its retry count.
enum class FailureKind {
    Busy,      // busy, or the dial was refused by the line or the trunk
    NoAnswer,  // answered, but no key while the start message was played
};

struct RetryPolicy {
    static constexpr int kMaxRetries = 5;

    // Retries of one member after a busy line / after no answer, 0..kMaxRetries. Unset:
    // the "retry once" box of the run's settings decides.
    std::optional<int> busy;
    std::optional<int> noAnswer;
    // 0: the retry follows the 3 s pause after the call. Otherwise the run goes on with
    // the next members and tries the number again this many minutes after the failed call.
    int afterMinutes = 0;

    // Whether any value differs from the default.
    bool isDefault() const { return !busy && !noAnswer && afterMinutes == 0; }
    // The retries allowed for `kind`; unset when the "retry once" box decides.
    std::optional<int> limitFor(FailureKind kind) const { return kind == FailureKind::Busy ? busy : noAnswer; }
};

// Days of the week in the Persian order, Saturday first: bit 0 Saturday ... bit 6 Friday.
using WeekDays = std::uint8_t;
inline constexpr WeekDays kEveryDay = 0x7f;
// The Persian week index of `date` (Saturday 0 ... Friday 6).
int persianWeekDay(const QDate& date);

struct CallingHours {
    enum class AtEnd { Wait, Stop };

    // Both unset: any time of day. An end before the start crosses midnight, and the night
    // belongs to the day it began on.
    std::optional<QTime> start;
    std::optional<QTime> end;
    WeekDays days = kEveryDay;
    // What the run does when its hours end (or when it is started outside them): wait for
    // the next start, or stop (refuse to start).
    AtEnd atEnd = AtEnd::Wait;

    bool isDefault() const { return !start && days == kEveryDay && atEnd == AtEnd::Wait; }
    // Whether a dial may start at `now`.
    bool allows(const QDateTime& now) const;
    // The first moment after `now` at which the hours open again; invalid when they never do
    // (no day chosen).
    QDateTime nextStart(const QDateTime& now) const;
};

// A key the called party may press during either message to be called no more: the
// number goes on the do-not-call list, a short confirmation plays when one is chosen, and
// the call ends. 1 and 2 answer the start message and are never this key.
struct OptOutKey {
    char key = 0;          // 0: off
    QString confirmation;  // wave file; empty: the call ends at once
    bool isDefault() const { return key == 0 && confirmation.isEmpty(); }
};

// The caller ID this run asks its lines for, over each line's own (SIP lines: the display
// name and the user of From). Empty parts keep the line's.
struct CallerId {
    QString name;
    QString user;
    bool isDefault() const { return name.isEmpty() && user.isEmpty(); }
    // As the call parameters carry it: "name <user>".
    std::string text() const;
};

struct RunPolicy {
    RetryPolicy retries;
    CallingHours hours;
    OptOutKey optOut;
    CallerId callerId;
    // A run over several lines calls a number that already answered in it (a group holding
    // it twice) again. Off: the member is skipped.
    bool callDuplicates = false;
    bool isDefault() const {
        return retries.isDefault() && hours.isDefault() && optOut.isDefault() && callerId.isDefault() &&
               !callDuplicates;
    }
};

// Members whose retry is due later in the run (RetryPolicy::afterMinutes), in the order
// they fall due.
struct LaterRetry {
    QString number;
    QString group;
    int attempt = 2;  // the attempt the retry will be
    QDateTime due;
};

class LaterRetries {
public:
    void add(LaterRetry retry) { retries_.push_back(std::move(retry)); }
    // The retry due first when it is due at `now` (taken off the list), else nothing.
    std::optional<LaterRetry> takeDue(const QDateTime& now);
    // When the first retry falls due; invalid when none is left.
    QDateTime earliest() const;
    bool empty() const { return retries_.empty(); }
    void clear() { retries_.clear(); }

private:
    std::vector<LaterRetry>::iterator first();
    std::vector<LaterRetry> retries_;  // in the order they were added
};

// ---- texts: the command line, the settings file and the run's log header ----
// Every parser takes Persian and Arabic-Indic digits as the Latin ones ("۳", "۰۹:۰۰-۱۸:۰۰").

// "09:00-18:00" (hh:mm, 24 hours); nothing for a malformed text or equal times.
std::optional<std::pair<QTime, QTime>> parseHours(const QString& text);
// "sat-wed", "sat,mon,thu", "fri" (English three-letter names, ranges in the Persian week,
// wrapping after Friday); nothing for a malformed text.
std::optional<WeekDays> parseDays(const QString& text);
// A retry count 0..5, minutes 1..1440; nothing otherwise.
std::optional<int> parseRetryCount(const QString& text);
std::optional<int> parseRetryMinutes(const QString& text);
// One key of 0, 3-9, * and #; nothing otherwise (also for 1 and 2, see isAnswerKey).
std::optional<char> parseOptOutKey(const QString& text);
// 1 and 2: the keys that answer the start message.
bool isAnswerKey(const QString& text);
// A caller ID's display name (no quotes, backslashes, angle brackets or control characters,
// at most 64 bytes) and user (letters, digits, + - . _, at most 32); nothing otherwise.
std::optional<QString> parseCallerName(const QString& text);
std::optional<QString> parseCallerUser(const QString& text);

// The log header lines that say how the run was set: one per value that differs from the
// default, so a run with default settings logs exactly what it always logged.
std::vector<std::string> policyHeaderLines(const RunPolicy& policy);

// "YYYY/MM/DD hh:mm" in the Persian calendar, as the log shows a moment.
std::string persianMoment(const QDateTime& when);

}  // namespace rvx::app
