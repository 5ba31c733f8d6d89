// A calling run over several lines at once. Each line has its own phone and voice
// components and its own one-line engine (CallingRun), which carries every call through
// exactly the steps of a one-line run: start message, digit 1, digit 2, the 3 s decision
// after the disconnection, and the retry of that member on the same line. What this class
// adds is the hand-out: one cursor over the members in group order that every line takes
// from when its decision finds no retry due, so each member is on one line at a time and
// dialled as often as the retry rules allow (twice by default). The run ends when the
// cursor is empty, no retry is left for later and every line is idle.
//
// A group may hold one number several times. A number is never on two lines at once: a
// member whose number another line is calling (or deciding about) waits, and the next line
// that decides once that number is free dials it before new members. A number that already
// answered in the run (heard the main message or refused it) is not dialled again unless
// the run's policy asks for duplicates to be called; the skip is logged and reported.
//
// The calling hours and the retries set for later are the run's, not a line's: outside the
// hours every line idles until one wake at their next start (or the run ends once its calls
// are down), and a retry that falls due goes to the first line that decides.
//
// A run on one line does not come here: the owner runs CallingRun directly, which is the
// one-line run byte for byte.
//
// The log: a line's engine writes into a window of its own that keeps the lines of the
// call; at the line's next decision the call's lines go to the run's window as one block,
// after a line naming the line. The engines' call events pass on with the line's name. Blocks never interleave, and a
// block holds exactly what the one-line run logs for that call.
//
// A dial the line refuses (at once, through its reply, or a call that goes down before the
// far end rang, answered or was busy: the trunk answered 403 or 503, no route, no dial tone)
// is a failed attempt by the normal retry rules; it is also counted for the line, and a line
// whose dials fail kMaxFailedDials times in a row is taken out of the run with a log line.
// A retry that line still owed goes to the next line that is free.
//
// A call that comes in on a line between two of its dials (a SIP line offers it to a
// channel that holds no call) is answered and dropped by that line's engine as in a
// one-line run, its lines in the line's block. It is no attempt, no refusal, and leaves the
// member's retry as it was; the line dials again once it is down.
//
// No widget header: the main window and rovanix-run own it and show its rows.
#pragma once

#include "app/campaign/call_report.h"
#include "app/campaign/calling_run.h"
#include "app/campaign/run_state.h"
#include "app/campaign/run_window.h"
#include "app/contacts/database.h"
#include "foundation/core/form_timer.h"
#include "foundation/core/scheduler.h"

#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvx::app {

// What one line of the run is doing, for the operations page's row.
enum class LineActivity { Idle, Dialling, Ringing, StartMessage, MainMessage, Decision, Out };
const char* lineActivityText(LineActivity activity);

struct LineRow {
    QString line;    // the line's name
    QString number;  // the number it is calling; empty while idle
    LineActivity activity = LineActivity::Idle;
    core::TimePoint since{0};  // when it began doing that (scheduler time)
};

class MultiLineRun {
public:
    static constexpr int kMaxFailedDials = 5;

    MultiLineRun(RunWindow& window, contacts::ContactsData& db, RunState& run);
    ~MultiLineRun();
    MultiLineRun(const MultiLineRun&) = delete;
    MultiLineRun& operator=(const MultiLineRun&) = delete;

    // Activates the line devices `deviceIds` (their order is the rows' order), each with its
    // own components set up as a run's are. Returns the ids that could not be activated;
    // those lines are left out.
    std::vector<int> activate(const std::vector<int>& deviceIds);
    std::size_t lineCount() const { return lines_.size(); }

    // Starts the run as the start button does (same checks, same messages).
    void BitBtn6Click();
    // The operator's stop (BitBtn7): every line hangs up. Once the calls that were up are
    // down, the run ends the finished way, as a one-line run does after a stop.
    void BitBtn7Click();
    bool active() const { return active_; }
    // No line has a call up or a decision pending.
    bool quiet() const;
    // The idle lines wait for the calling hours or a later retry.
    bool waiting() const { return wake_.Enabled(); }
    // The run was ended because the do-not-call list could not be read.
    bool listUnreadable() const { return listUnreadable_; }

    std::vector<LineRow> rows() const;
    // Called whenever a row changes.
    std::function<void()> onRowsChanged;

    // Every call attempt's events, each naming its line (see call_attempt.h).
    CallEventHandler onCallEvent;
    // The report rows of the calls of this run that have ended, in the order they were dialled.
    std::vector<CallRecord> reportRows() const { return report_.finishedRows(); }
    // Ends the report's calls still open as stopped (the run is being left).
    void finishReport() { report_.finish(); }

    // The command started after a finished run when the settings ask for a shutdown.
    void setShutdownCommand(const std::vector<std::string>& command);

    struct Line;

private:
    struct Member {
        QString number;
        QString group;
        int attempt = 1;        // the attempt its next dial is
        bool owedRetry = false; // the retry a line taken out owed
    };

    // Whether the calling hours allow a dial now. When they do not, the run either waits
    // for their next start (Wait: every line idles until then) or ends once its calls are
    // down (Ended).
    enum class HoursGate { Open, Wait, Ended };
    HoursGate hoursGate();
    // Wakes the idle lines at `when`, with a log line and the moment shown in the progress.
    void wakeAt(const QDateTime& when, const char* linePrefix);
    void wakeAll();
    // The do-not-call list could not be read: no line dials again and the run ends once
    // its calls are down.
    void stopForList();

    // The member `line` owes a retry, as that retry.
    Member retryOf(const Line& line) const;
    // Whether `line` would dial now: a retry it or a line taken out owes, a later retry
    // that is due, a member waiting for its number, or one the cursor has not handed out.
    bool hasDialFor(const Line& line) const;
    // Whether a line other than `except` is calling `number` or deciding after a call to it.
    bool numberTaken(const QString& number, const Line* except) const;
    // The next member `line` may dial now (a later retry that is due, a retry a line taken
    // out owed, a member that waited for its number, the cursor's next), taken off its
    // source. Members whose number another line holds go to the waiting ones.
    std::optional<Member> takeFree(const Line& line);
    // The log lines naming the lines of the run: each line section once, with the channels
    // of it the run uses and its pace.
    void logLines();

    void bindLine(Line& line);
    void dial(Line& line, const Member& member);
    void decide(Line& line);
    void dialFailed(Line& line);
    void endIncoming(Line& line);
    void takeOut(Line& line);
    void flush(Line& line);
    void refreshActivity(Line& line);
    void wakeIdleLines();
    void maybeFinish();
    void unlock();
    void finish();

    // The member cursor, over the one-group or all-groups run (or the one number).
    bool startCursor(const RunFields& fields);
    std::optional<Member> nextMember();
    bool openNextGroup();
    void setProgress(const QString& b1, int done, int count);

    RunWindow& window_;
    contacts::ContactsData& db_;
    RunState& run_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::deque<Member> returned_;  // retries owed by lines taken out, for the other lines
    std::deque<Member> waiting_;   // members whose number was on another line when handed out
    QSet<QString> answered_;       // numbers (comparable form) that answered in this run
    LaterRetries later_;            // retries set for later in the run
    core::FormTimer wake_;          // the idle lines' next look: hours open, a later retry due
    QDateTime wakeAt_;
    CallReport report_;
    RunMode mode_ = RunMode::OneGroup;
    QString groupName_;
    QString oneNumber_;
    bool oneNumberTaken_ = false;
    bool active_ = false;
    bool listUnreadable_ = false;
    bool stopping_ = false;  // stopped with calls up: the run ends once they are down
};

}  // namespace rvx::app
