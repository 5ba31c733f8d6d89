/*
 * Follows the call attempt on one line from its dial to its end and turns it into CallEvents for
 * the handler. dialled opens a record with an id from a counter shared by all lines. callState,
 * digit, mainMessageStarted, playbackError and stopped set its flags. decide settles the outcome
 * once. close then fills in an outcome from the flags if nothing settled it, reports Ended and
 * drops the record. With no attempt open, the calls other than dialled and skipped do nothing.
 */
#include "call_attempt.h"

namespace rvx::app {

namespace {

// Attempts of every engine in the program (a run over several lines has one per line) are
// numbered from one counter, on the GUI thread.
std::uint64_t nextCall = 0;

}  // namespace

const char* outcomeName(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::Undecided: return "";
        case CallOutcome::Busy: return "busy";
        case CallOutcome::NoAnswer: return "no-answer";
        case CallOutcome::Refused: return "refused";
        case CallOutcome::HeardMain: return "heard-main";
        case CallOutcome::FarEndHungUp: return "far-end-hung-up";
        case CallOutcome::Unreachable: return "unreachable";
        case CallOutcome::DialFailed: return "dial-failed";
        case CallOutcome::LineLost: return "line-lost";
        case CallOutcome::PlayFailed: return "play-failed";
        case CallOutcome::Stopped: return "stopped";
        case CallOutcome::DoNotCall: return "do-not-call";
        case CallOutcome::OptedOut: return "opted-out";
        case CallOutcome::NetworkRefused: return "network-refused";
        case CallOutcome::Duplicate: return "duplicate";
    }
    return "";
}

void CallAttempt::report(CallEvent::Kind kind, char key) {
    if (!handler_) return;
    // The copy carries the id's call, number, group, attempt and line; only kind, digit and
    // outcome are set per event.
    CallEvent e = call_->id;
    e.kind = kind;
    e.digit = key;
    // An outcome decided earlier is not shown on Answered or Digit events; it goes out only with
    // Ended.
    e.outcome = kind == CallEvent::Kind::Ended ? call_->outcome : CallOutcome::Undecided;
    handler_(e);
}

void CallAttempt::dialled(const QString& number, const QString& group, int attempt) {
    // An attempt still open is reported as Ended before the new one takes its id, so its events
    // never follow the new Dialled.
    close();  // never two at once on one line
    // Pre-increment makes the first id 1, so 0 stays the default of CallEvent::call.
    call_ = Open{.id = CallEvent{.kind = CallEvent::Kind::Dialled,
                                 .call = ++nextCall,
                                 .number = number,
                                 .group = group,
                                 .attempt = attempt,
                                 .digit = 0,
                                 .outcome = CallOutcome::Undecided,
                                 .line = {}}};
    report(CallEvent::Kind::Dialled);
}

void CallAttempt::dialRefused() {
    decide(CallOutcome::DialFailed);
    close();
}

void CallAttempt::lineLost() {
    decide(CallOutcome::LineLost);
    close();
}

void CallAttempt::skipped(const QString& number, const QString& group, int attempt, CallOutcome outcome) {
    // The handler sees a Dialled and then an Ended with `outcome`, though nothing was dialled.
    dialled(number, group, attempt);
    decide(outcome);
    close();
}

void CallAttempt::callState(TCallState state, bool refusedByNetwork) {
    if (!call_) return;
    switch (state) {
        case csRingBack: call_->ringing = true; break;
        case csConnected:
            // A repeated csConnected reports Answered only once.
            if (!call_->answered) {
                call_->answered = true;
                report(CallEvent::Kind::Answered);
            }
            break;
        case csBusy: decide(CallOutcome::Busy); break;
        case csRemotePartyDisconnected:
            // Checked in this order: an answer outranks the network flag. A disconnection flagged
            // as refused while ringing gives NetworkRefused, not NoAnswer.
            decide(call_->answered   ? CallOutcome::FarEndHungUp
                   : refusedByNetwork ? CallOutcome::NetworkRefused
                   : call_->ringing   ? CallOutcome::NoAnswer
                                      : CallOutcome::Unreachable);
            break;
        // Only the final disconnection closes; the remote hang-up above only decides.
        case csDisconnected: close(); break;
        default: break;
    }
}

void CallAttempt::digit(char key) {
    if (call_) report(CallEvent::Kind::Digit, key);
}

void CallAttempt::decide(CallOutcome outcome) {
    // The first outcome holds: after Refused, a later FarEndHungUp from the hang-up is ignored.
    if (call_ && call_->outcome == CallOutcome::Undecided) call_->outcome = outcome;
}

void CallAttempt::mainMessageStarted() {
    if (call_) call_->mainStarted = true;
}

void CallAttempt::mainMessageEnded() { decide(CallOutcome::HeardMain); }

void CallAttempt::playbackError() {
    if (!call_ || !call_->mainStarted) return;
    // HeardMain is replaced here, but another settled outcome such as OptedOut is kept.
    if (call_->outcome == CallOutcome::Undecided || call_->outcome == CallOutcome::HeardMain) {
        call_->outcome = CallOutcome::PlayFailed;
    }
}

void CallAttempt::stopped() {
    if (call_) call_->stopping = true;
}

void CallAttempt::close() {
    if (!call_) return;
    // Used only when nothing settled the attempt, since decide keeps an earlier outcome. Example:
    // stopped while ringing and undecided gives Stopped.
    if (call_->stopping) decide(CallOutcome::Stopped);
    else if (call_->answered) decide(CallOutcome::FarEndHungUp);
    else if (call_->ringing) decide(CallOutcome::NoAnswer);
    else decide(CallOutcome::Unreachable);
    report(CallEvent::Kind::Ended);
    // Reset comes after report, which reads the record.
    call_.reset();
}

}  // namespace rvx::app
