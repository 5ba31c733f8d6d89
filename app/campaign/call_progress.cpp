// Call progress: what happens on the line during one call, from the dial to the
// disconnection that hands over to the engine (Timer12).
#include "calling_run.h"

#include "app/contacts/do_not_call.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/wall_clock.h"

namespace rvx::app {

namespace lines = statuslog::lines;

namespace {
// How the line names a call the server or the network refused (a 5xx, a rejection it kept),
// as opposed to a number it could not reach.
bool refusedByNetwork(std::uint32_t disconnectMode) {
    return disconnectMode == tapi::LINEDISCONNECTMODE_CONGESTION ||
           disconnectMode == tapi::LINEDISCONNECTMODE_TEMPFAILURE || disconnectMode == tapi::LINEDISCONNECTMODE_REJECT;
}
}  // namespace

int CallingRun::playOnLine(const QString& file) {
    return voice_.Play(phone_.WavePlayID(), file.toStdString(), 0, -1);
}

void CallingRun::giveUpCall(const char* line) {
    attempt_.decide(CallOutcome::PlayFailed);
    phone_.Hangup();
    log(line);
}

void CallingRun::KDPhone1CallState(TCallState state) {
    // The attempt learns the line's states first; the disconnection ends it before the
    // engine decides what comes next.
    const std::uint32_t mode = state == csRemotePartyDisconnected ? phone_.LastDisconnectMode() : 0;
    attempt_.callState(state, refusedByNetwork(mode));
    switch (state) {
        case csDisconnected:
            log(lines::kDisconnected);
            Timer12.SetEnabled(true);
            break;
        case csConnected:
            DigitsEnabled = 0;
            Timer15.SetEnabled(true);
            log(lines::kAwaitingAnswer);
            run_.LogPlayback = 0;
            if (playOnLine(window_.fields().startMessage) != 0) {
                giveUpCall(lines::kStartMessageFailed);
            } else {
                CallPhase = kPhaseStartMessage;
            }
            break;
        case csDialing:
            log(lines::kDialling);
            break;
        case csRemotePartyDisconnected:
            log(lines::kPartyHungUp);
            // A ring-out is no failed attempt by default; it is one once the operator set
            // how often an unanswered number is tried again.
            if (mode == tapi::LINEDISCONNECTMODE_NOANSWER && window_.settings().policy.retries.noAnswer)
                NoteFailedAttempt(FailureKind::NoAnswer);
            break;
        case csBusy:
            NoteFailedAttempt(FailureKind::Busy);
            log(lines::kBusy);
            break;
        case csRing:
            log(lines::kIncomingRing);
            phone_.Answer(0);
            Timer13.SetEnabled(true);
            break;
        case csError:
            log(lines::kUnknownError);
            break;
        default:  // csProceeding, csOffering and every later state: nothing
            break;
    }
}

void CallingRun::DOReroz1SoundState(TSoundState state, int errorNumber) {
    switch (state) {
        case ssPlayBegin:
            if (run_.LogPlayback == 1) log(lines::kPlaybackBegan);
            break;
        case ssPlayDone:
            if (run_.LogPlayback == 1) log(lines::kPlaybackEnded);
            if (CallPhase == kPhaseStartMessage) {
                TimerWaitForResponse.SetEnabled(true);
                CallPhase = kPhaseWaiting;
            } else if (CallPhase == kPhaseConfirmation) {
                CallPhase = kPhaseIdle;
                phone_.Hangup();
            } else if (CallPhase == kPhaseMainMessage) {
                // Played to its end (a stop or a hang-up sets the phase to idle first).
                attempt_.mainMessageEnded();
                phone_.Hangup();
            }
            break;
        case ssRecBegin:
            log(lines::kRecordingBegan);
            break;
        case ssRecDone:
            log(lines::kRecordingEnded);
            break;
        case ssError:
            attempt_.playbackError();
            window_.showMessage(texts::kSoundErrorPrefix + voice_.GetErrorText(errorNumber));
            break;
        default:  // pauses, resumes and listening: nothing
            break;
    }
}

void CallingRun::TimerWaitForResponseTimer() {
    TimerWaitForResponse.SetEnabled(false);
    ++ReplayCount;
    if (ReplayCount == window_.settings().startMessagePlays) {
        attempt_.decide(CallOutcome::NoAnswer);
        log(lines::kNoReply);
        NoteFailedAttempt(FailureKind::NoAnswer);
        phone_.Hangup();
        return;
    }
    run_.LogPlayback = 0;
    if (playOnLine(window_.fields().startMessage) != 0) {
        // Nothing can be played to the party any more, and no pause timer would run: waiting
        // for a key would hold a silent party's call up for as long as they stay on the line.
        giveUpCall(lines::kStartMessageFailed);
        return;
    }
    CallPhase = kPhaseStartMessage;
}

void CallingRun::optOutOfCalls(const OptOutKey& optOut) {
    // As for digit 1: the phase changes before playback stops, so the stopped message's
    // end is not taken for its normal end.
    TimerWaitForResponse.SetEnabled(false);
    CallPhase = kPhaseChangeOver;
    voice_.PlayStop();
    run_.ContactReply = 2;  // never retried
    attempt_.decide(CallOutcome::OptedOut);
    bool listed = false;
    try {
        listed = contacts::DoNotCallList(db_.ADOConnection1)
                     .Add(num, contacts::DoNotCallReason::ByKey, core::wallClockNow().toUTC()) !=
                 contacts::DoNotCallAdd::NotANumber;
    } catch (const contacts::DatabaseError&) {
        // Logged below; the party is hung up on all the same, as they asked.
    }
    log(listed ? lines::kOptedOut : lines::kOptOutNotSaved);
    run_.LogPlayback = 0;
    if (!optOut.confirmation.isEmpty() && playOnLine(optOut.confirmation) == 0) {
        CallPhase = kPhaseConfirmation;  // its end hangs up
        return;
    }
    CallPhase = kPhaseIdle;
    phone_.Hangup();
}

void CallingRun::KDPhone1DigitDetected(char digit) {
    attempt_.digit(digit);
    const OptOutKey optOut = window_.settings().policy.optOut;
    if (optOut.key != 0 && digit == optOut.key && DigitsEnabled == 1 &&
        (CallPhase == kPhaseStartMessage || CallPhase == kPhaseWaiting || CallPhase == kPhaseMainMessage)) {
        optOutOfCalls(optOut);
        return;
    }
    run_.ContactReply = 1;
    if (digit == '1' && (CallPhase == kPhaseStartMessage || CallPhase == kPhaseWaiting) && DigitsEnabled == 1) {
        // The phase changes before playback stops, so the stopped start message's end is
        // not taken for its normal end.
        TimerWaitForResponse.SetEnabled(false);
        CallPhase = kPhaseChangeOver;
        voice_.PlayStop();
        log(lines::kMessageRequested);
        run_.LogPlayback = 1;
        attempt_.mainMessageStarted();
        if (playOnLine(window_.fields().mainMessage) != 0) {
            giveUpCall(lines::kPlaybackFailed);
            return;
        }
        CallPhase = kPhaseMainMessage;
    } else if (digit == '2' && DigitsEnabled == 1) {
        run_.ContactReply = 2;
        attempt_.decide(CallOutcome::Refused);
        log(lines::kMessageRefused);
        phone_.Hangup();
    }
}

void CallingRun::KDPhone1BeforeDisconnect() {
    TimerWaitForResponse.SetEnabled(false);
    CallPhase = kPhaseIdle;
    voice_.PlayStop();
}

void CallingRun::Timer15Timer() {
    Timer15.SetEnabled(false);
    DigitsEnabled = 1;
}

void CallingRun::Timer13Timer() {
    Timer13.SetEnabled(false);
    phone_.Hangup();
    log(lines::kIncomingDropped);
}

}  // namespace rvx::app
