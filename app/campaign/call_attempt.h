// One call attempt of a calling run as the engine follows it, and the events it reports
// about it: the dial, the answer, each key the party pressed and how the attempt ended.
//
// The engine reports each fact at the moment it learns it (a refused dial, a busy line, the
// end of the main message, the operator's stop), so whatever shows attempts (the per-call
// report, a window, a run over several lines) writes them from these events instead of
// reading them back out of the status log.
#pragma once

#include "phone/kdphone.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace rvx::app {

// How one call attempt ended.
enum class CallOutcome {
    Undecided,      // still in progress
    Busy,           // the line was busy
    NoAnswer,       // rang out, or answered without a key while the start message played
    Refused,        // the party pressed 2
    HeardMain,      // the party pressed 1 and the main message played to its end
    FarEndHungUp,   // the party hung up after answering
    Unreachable,    // the line could not reach the number (no reply, a wrong or unknown number)
    NetworkRefused, // the server or the network refused the call (a 5xx, or a 401/403/407 it kept)
    DialFailed,     // the dial request was refused
    LineLost,       // the line itself went away (its modem was unplugged) during the attempt
    PlayFailed,     // a message could not be played on the line, or its playback failed
    Stopped,        // the run was stopped while the call was up
    DoNotCall,      // the number is on the do-not-call list: it was not dialled
    OptedOut,       // the party pressed the opt-out key during a message
    Duplicate,      // the number already answered earlier in the run (heard the main message or
                    // refused it): it was not dialled again
};

// The outcome's name in reports ("busy", "heard-main", ...); empty for Undecided.
const char* outcomeName(CallOutcome outcome);

struct CallEvent {
    enum class Kind : std::uint8_t {
        Dialled,   // the attempt began: the engine asked the line to dial `number`, or
                   // skipped it (ended at once as DoNotCall or Duplicate)
        Answered,  // the called party answered
        Digit,     // the party pressed `digit`
        Ended,     // the attempt is over; `outcome` says how
    };
    Kind kind = Kind::Dialled;
    std::uint64_t call = 0;  // the attempt: unique in the program, the same in all its events
    QString number;
    QString group;     // empty for a one-number run
    int attempt = 1;   // 2 for the retry of a member or of the one number
    char digit = 0;    // Digit only
    CallOutcome outcome = CallOutcome::Undecided;  // Ended only
    QString line;      // the line the attempt is on: set by the owner of the engine
};

using CallEventHandler = std::function<void(const CallEvent&)>;

// The attempt in progress on one line: opened by the dial, closed by the disconnection
// (or at once by a refused dial), reporting to `handler` as it goes.
class CallAttempt {
public:
    explicit CallAttempt(const CallEventHandler& handler) : handler_(handler) {}

    bool open() const { return call_.has_value(); }

    // The engine asks the line to dial `number`.
    void dialled(const QString& number, const QString& group, int attempt);
    // The line refused the dial request: no call exists, so the attempt ends now.
    void dialRefused();
    // The line went away, and the call with it: no disconnection follows, the attempt ends now.
    void lineLost();
    // `number` was not dialled (on the do-not-call list, or already answered in the run): an
    // attempt that began and ended at once with `outcome`.
    void skipped(const QString& number, const QString& group, int attempt, CallOutcome outcome);
    // A call state of the line (incoming calls, having no attempt, are not followed).
    // `refusedByNetwork`: a disconnection the line reported as the server's or the network's
    // refusal (congestion, a temporary failure, a rejection) before any answer.
    void callState(TCallState state, bool refusedByNetwork = false);
    // A key the party pressed, before the engine acts on it.
    void digit(char key);
    // The engine knows how the attempt ends; the first thing that settles it holds (a
    // hang-up after a refusal does not change it).
    void decide(CallOutcome outcome);
    // The main message started playing, and played to its end.
    void mainMessageStarted();
    void mainMessageEnded();
    // The voice component reported an error. The failed read of a broken main message is
    // reported after its end of playback and before the disconnection that end causes,
    // so the attempt is still open and its tentative heard-main becomes play-failed.
    void playbackError();
    // The operator stopped the run: an attempt still undecided ends as stopped.
    void stopped();

private:
    struct Open {
        CallEvent id;            // call, number, group, attempt
        bool ringing = false;
        bool answered = false;
        bool mainStarted = false;
        bool stopping = false;
        CallOutcome outcome = CallOutcome::Undecided;
    };
    void report(CallEvent::Kind kind, char key = 0);
    // Ends the attempt: what settled it, or else what the line showed of it.
    void close();

    const CallEventHandler& handler_;
    std::optional<Open> call_;
};

}  // namespace rvx::app
