// The calling run: the engine that dials one number, one group or every group, one call at
// a time, and the call-progress handlers that carry each call through (start message,
// digit 1 for the main message, digit 2 to refuse, busy, no answer, incoming calls).
//
// It includes no widget header: it sees its window through RunWindow, so the main window,
// an unattended runner and the tests drive the same engine. It owns the run's timers; the
// run-level variables live in RunState (shared with the window's message preview), the
// call-level ones here. What happens to each call attempt is reported through OnCallEvent.
//
// The run's policy (RunSettings::policy) is applied where a dial is made: the do-not-call
// list is read just before every dial, a dial outside the calling hours waits for their
// next start (or ends the run), a failed member is retried as often as its failure allows,
// at once or later in the run, and the opt-out key lists the party's number. With the
// default policy the run is the one it always was.
//
// Everything runs on the GUI thread, one handler at a time; handlers may nest inside the
// modal end-of-run box, where timers and component events still arrive.
#pragma once

#include "app/campaign/call_attempt.h"
#include "app/campaign/run_policy.h"
#include "app/campaign/run_state.h"
#include "app/campaign/run_window.h"
#include "app/contacts/database.h"
#include "foundation/core/form_timer.h"
#include "phone/kdphone.h"
#include "voice/doreroz.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rvx::app {

// Who asked BitBtn7Click to end the run: the operator's stop button, or the engine itself
// (after the last call, or from Timer12 when nothing is left to do).
enum class StopSender { BitBtn7, BitBtn6, Timer12 };

// What became of a dial the engine was asked to make.
enum class DialStart {
    Started,         // the line was asked to dial (or the dial waits for the line to be free)
    Refused,         // the line refused the dial request at once
    Listed,          // on the do-not-call list, or already answered in the run: not dialled, the
                     // decision follows at once
    ListUnreadable,  // the do-not-call list could not be read: not dialled, the run must stop
};

// The phases of one call (CallPhase).
enum CallPhaseValue : std::uint8_t {
    kPhaseIdle = 0,         // no message handling in progress
    kPhaseStartMessage = 1, // the start message was started on the line
    kPhaseWaiting = 2,      // the start message ended; 2 s for a digit
    kPhaseChangeOver = 3,   // digit 1 accepted: an end of playback now is ignored
    kPhaseMainMessage = 4,  // the main message plays; its end hangs up
    kPhaseConfirmation = 5, // the opt-out confirmation plays; its end hangs up
};

class CallingRun {
public:
    CallingRun(RunWindow& window, KDPhone& phone, DOReroz& voice, contacts::ContactsData& db, RunState& run);
    ~CallingRun();
    CallingRun(const CallingRun&) = delete;
    CallingRun& operator=(const CallingRun&) = delete;

    // Connects the components' events straight to the handlers below (for owners that do
    // not forward them themselves).
    void bindEvents();

    // ---- the run ----
    void BitBtn6Click();
    void BitBtn7Click(StopSender sender);
    void CallSingleNumber();
    void CallNextMember(std::uint8_t& modeFlag);
    void CallNextGroup();
    void NoteFailedAttempt(FailureKind kind);
    void Timer12Timer();
    void Timer14Timer();
    // A run is active (the window is locked).
    bool active() const { return locked_; }
    // For a run that hands out the members itself (one engine per line): dials `number` of
    // `group` as every member is dialled, as its `attempt` (after the retry line from 2 on).
    DialStart DialMember(const QString& number, const QString& group, int attempt);
    // The attempt the last dial of the current member was (1 for its first call).
    int attemptNumber() const { return attemptNo_; }
    // This run was ended because the do-not-call list could not be read.
    bool listUnreadable() const { return listUnreadable_; }
    // The line's reply refused the dial just made (no call exists): logged as a refused
    // dial, and the attempt ends.
    void DialRefusedByLine();
    // The line closed itself (its modem went away): a call on it went with it and no
    // disconnection will come. Logged as the line's loss, never as the party's hang-up; the
    // run then waits as after a dial the line refused.
    void LineLost();
    // A call other than a dialled one that has ended is still on the line (the call of a
    // stopped run going down, an incoming call).
    bool lineHoldsAnotherCall() const;

    // Stops recording and playback and enables the message buttons; runs, page changes
    // and the message buttons share it.
    void resetMessages();

    // ---- call progress ----
    void KDPhone1CallState(TCallState state);
    void DOReroz1SoundState(TSoundState state, int errorNumber);
    void KDPhone1DigitDetected(char digit);
    void KDPhone1BeforeDisconnect();
    // A line that closes itself during this engine's run is lost (LineLost).
    void KDPhone1LineState(TLineState state, int byProgram);
    void TimerWaitForResponseTimer();
    void Timer13Timer();
    void Timer15Timer();

    // Every call attempt's dial, answer, keys and end (see call_attempt.h).
    CallEventHandler OnCallEvent;
    // Set by a run that hands out the members itself: whether `number` already answered in
    // the run, so that it is not dialled again (logged and reported as a duplicate).
    std::function<bool(const QString& number)> alreadyAnswered;

    // The command started by Timer14 (program first); from the program settings.
    std::vector<std::string> shutdownCommand;

    // The number being dialled (copied from shomare, or from the member record).
    QString num;

    std::uint8_t CallPhase = kPhaseIdle;
    int ReplayCount = 0;
    std::uint8_t DigitsEnabled = 0;

    core::FormTimer Timer12;               // 3 s: the decision after a disconnection
    core::FormTimer Timer13;               // 3 s: drop an answered incoming call
    core::FormTimer Timer14;               // 3 s: shutdown after a finished run
    core::FormTimer Timer15;               // 3 s: accept digits after connection
    core::FormTimer TimerWaitForResponse;  // 2 s: pause after each start message
    core::FormTimer TimerWait;             // until the hours open, or a later retry is due

private:
    void startIndicator();
    void lockWindow();
    void showProgress();
    void setProgress(const QString& b1, const QString& b2, const QString& b3, int gaugeMax, int gaugePos);
    void setAdvanceRetryReply();
    // Checks `number` against the do-not-call list, then dials it as `attempt` of a member
    // of `group` and logs it.
    DialStart dialAndLog(const QString& number, const QString& group, int attempt);
    // A dial of the one-line run: held until the calling hours allow it (or the run stops
    // at their end), and the run stopped when the do-not-call list cannot be read.
    void dialInRun(const QString& number, const QString& group, int attempt);
    // Before the decision after a call: a failed member whose retry is set for later goes
    // to the later retries; a later retry that is due is dialled (true).
    bool dialLaterRetry();
    // Holds the run until `when`, with a log line and the moment shown in the progress.
    void waitUntil(const QDateTime& when, const char* linePrefix);
    // The decision right after this handler (a skipped member), without the 3 s pause.
    void decideSoon();
    // The one-line rule: a retry of the current member is due.
    bool retryDue() const { return run_.AdvanceToNext == 0 && run_.RetryAllowed == 1 && run_.ContactReply == 1; }
    // A message cannot be played on the line: the call is given up.
    void giveUpCall(const char* line);
    int playOnLine(const QString& file);
    // The party pressed the opt-out key: listed, confirmed when a confirmation is set, hung up.
    void optOutOfCalls(const OptOutKey& optOut);
    void log(const std::string& line) { window_.log(line); }
    void logSeparated(const std::string& line);

    RunWindow& window_;
    KDPhone& phone_;
    DOReroz& voice_;
    contacts::ContactsData& db_;
    RunState& run_;
    RunProgress progress_;
    bool locked_ = false;
    QString group_;  // the group being called; empty in a one-number run
    CallAttempt attempt_{OnCallEvent};
    // A dial that waits for the line to be free (see dialAndLog) or for the calling hours.
    struct PendingDial {
        QString number;
        QString group;
        int attempt = 1;
    };
    std::optional<PendingDial> pendingDial_;
    bool listUnreadable_ = false;
    int attemptNo_ = 1;       // the attempt of the last dial of the current member
    QString lastGroup_;       // the group of the last dial (a later retry's may differ from group_)
    LaterRetries later_;
    core::EventId decideSoon_ = 0;
};

}  // namespace rvx::app
