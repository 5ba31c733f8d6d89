// The run engine: starting a run, choosing the next dial after every call, ending the run.
#include "calling_run.h"

#include "app/campaign/run_start.h"
#include "app/contacts/persian_calendar.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "app/contacts/do_not_call.h"
#include "app/contacts/phone_number.h"
#include "foundation/core/ui_services.h"
#include "foundation/core/wall_clock.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace rvx::app {

namespace lines = statuslog::lines;

namespace {

constexpr std::uint32_t kDecisionDelayMs = 3000;
constexpr std::uint32_t kIncomingDropMs = 3000;
constexpr std::uint32_t kShutdownDelayMs = 3000;
constexpr std::uint32_t kDigitsAfterMs = 3000;
constexpr std::uint32_t kReplyPauseMs = 2000;

QString number(int n) { return QString::number(n); }

}  // namespace

CallingRun::CallingRun(RunWindow& window, KDPhone& phone, DOReroz& voice, contacts::ContactsData& db,
                       RunState& run)
    : window_(window), phone_(phone), voice_(voice), db_(db), run_(run) {
    Timer12.SetInterval(kDecisionDelayMs);
    Timer12.OnTimer = [this] { Timer12Timer(); };
    Timer13.SetInterval(kIncomingDropMs);
    Timer13.OnTimer = [this] { Timer13Timer(); };
    Timer14.SetInterval(kShutdownDelayMs);
    Timer14.OnTimer = [this] { Timer14Timer(); };
    Timer15.SetInterval(kDigitsAfterMs);
    Timer15.OnTimer = [this] { Timer15Timer(); };
    TimerWaitForResponse.SetInterval(kReplyPauseMs);
    TimerWaitForResponse.OnTimer = [this] { TimerWaitForResponseTimer(); };
    TimerWait.OnTimer = [this] {
        TimerWait.SetEnabled(false);
        window_.setProgress(progress_);  // the wait is over: the labels of the run again
        Timer12Timer();
    };
}

CallingRun::~CallingRun() { core::Scheduler::instance().cancel(decideSoon_); }

void CallingRun::bindEvents() {
    phone_.OnCallState = [this](TComponent*, TCallState s, int, int, int) { KDPhone1CallState(s); };
    phone_.OnDigitDetected = [this](TComponent*, char d, int) { KDPhone1DigitDetected(d); };
    phone_.OnBeforeDisconnect = [this](TComponent*, int) { KDPhone1BeforeDisconnect(); };
    phone_.OnLineState = [this](TComponent*, TLineState s, int byProgram) { KDPhone1LineState(s, byProgram); };
    voice_.OnSoundState = [this](TComponent*, TSoundState s, int, int e) { DOReroz1SoundState(s, e); };
}

void CallingRun::resetMessages() {
    voice_.RecStop();
    voice_.PlayStop();
    window_.enableMessageButtons();
}

// ---- shared steps ----

void CallingRun::startIndicator() { window_.setIndicator(true); }

void CallingRun::lockWindow() {
    // A Timer12 still pending from the stop of the previous run would act on this run's
    // state; the new run supersedes it.
    Timer12.SetEnabled(false);
    TimerWait.SetEnabled(false);
    later_.clear();
    locked_ = true;
    window_.setLocked(true);
}

void CallingRun::setProgress(const QString& b1, const QString& b2, const QString& b3, int gaugeMax,
                             int gaugePos) {
    progress_ = RunProgress{.b1 = b1, .b2 = b2, .b3 = b3, .gaugeMax = gaugeMax, .gaugePos = gaugePos};
    window_.setProgress(progress_);
}

void CallingRun::logSeparated(const std::string& line) {
    log(lines::kSeparator);
    log(line);
}

void CallingRun::setAdvanceRetryReply() {
    run_.AdvanceToNext = 1;
    run_.RetryAllowed = 1;
    run_.ContactReply = 1;
}

bool CallingRun::lineHoldsAnotherCall() const {
    for (int i = 0; i < phone_.NumberOfActiveCalls(); ++i) {
        TCallState state = csDisconnected;
        if (phone_.GetCallState(i, state) == 0 && state != csDisconnected) return true;
    }
    return false;
}

DialStart CallingRun::dialAndLog(const QString& number, const QString& group, int attempt) {
    // Checked against the list, dialled, logged and retried in one form.
    const QString dialled = contacts::dialledForm(number);
    if (lineHoldsAnotherCall()) {
        // A run started while the stopped run's call is still going down (or while a call
        // comes in): dialling now would fail, and that call's disconnection would then move
        // this run past the member. The dial waits for the disconnection and its Timer12.
        pendingDial_ = PendingDial{.number = dialled, .group = group, .attempt = attempt};
        return DialStart::Started;
    }
    ReplayCount = 0;
    attemptNo_ = attempt;
    lastGroup_ = group;
    // The list is read just before the dial, so a number listed during the run (by hand,
    // or by a key on another line) is not dialled from then on. Without an open database
    // there is no list, as there are no groups.
    bool listed = false;
    if (db_.ADOConnection1.Connected()) {
        try {
            listed = contacts::DoNotCallList(db_.ADOConnection1).Contains(dialled);
        } catch (const contacts::DatabaseError& e) {
            // A list that cannot be read (a table of another shape, a damaged file) could
            // hide any number: nothing is dialled and the run stops, saying why.
            listUnreadable_ = true;
            num = dialled;
            logSeparated(lines::numberLine(num.toStdString()));
            log(lines::kDoNotCallUnreadable);
            window_.showMessage(std::string(texts::kDoNotCallUnreadable) + "\n" + e.what());
            return DialStart::ListUnreadable;
        }
    }
    const bool answered = !listed && alreadyAnswered && alreadyAnswered(dialled);
    if (listed || answered) {
        num = dialled;
        attempt_.skipped(dialled, group, attempt, listed ? CallOutcome::DoNotCall : CallOutcome::Duplicate);
        logSeparated(lines::numberLine(num.toStdString()));
        log(listed ? lines::kDoNotCallSkipped : lines::kAnsweredSkipped);
        setAdvanceRetryReply();  // never retried: on to the next member
        decideSoon();
        return DialStart::Listed;
    }
    attempt_.dialled(dialled, group, attempt);
    phone_.SetCallingPartyID(window_.settings().policy.callerId.text());
    const int result = phone_.DialNumber(dialled.toStdString(), 0);
    num = dialled;
    logSeparated(lines::numberLine(num.toStdString()));
    if (result != 0) {
        log(lines::kDialFailed);
        attempt_.dialRefused();
        return DialStart::Refused;
    }
    return DialStart::Started;
}

DialStart CallingRun::DialMember(const QString& number, const QString& group, int attempt) {
    group_ = group;
    if (attempt > 1) logSeparated(lines::kRetry);
    return dialAndLog(number, group, attempt);
}

void CallingRun::dialInRun(const QString& number, const QString& group, int attempt) {
    const CallingHours hours = window_.settings().policy.hours;
    const QDateTime now = core::wallClockNow();
    if (!hours.allows(now)) {
        const QDateTime next = hours.nextStart(now);
        if (hours.atEnd == CallingHours::AtEnd::Stop || !next.isValid()) {
            logSeparated(lines::kHoursEndedStop);
            BitBtn7Click(StopSender::BitBtn6);
            return;
        }
        pendingDial_ = PendingDial{.number = number, .group = group, .attempt = attempt};
        waitUntil(next, lines::kOutsideHoursWaitPrefix);
        return;
    }
    if (dialAndLog(number, group, attempt) == DialStart::ListUnreadable) BitBtn7Click(StopSender::BitBtn6);
}

void CallingRun::waitUntil(const QDateTime& when, const char* linePrefix) {
    const std::string moment = persianMoment(when);
    logSeparated(linePrefix + moment);
    RunProgress shown = progress_;
    shown.b1 = QString::fromUtf8(texts::kWaitingUntil) + QString::fromStdString(moment);
    window_.setProgress(shown);
    const qint64 ms = std::clamp<qint64>(core::wallClockNow().msecsTo(when), 1, INT_MAX);
    TimerWait.SetInterval(std::uint32_t(ms));
    TimerWait.SetEnabled(true);
}

void CallingRun::decideSoon() {
    core::Scheduler& s = core::Scheduler::instance();
    s.cancel(decideSoon_);
    decideSoon_ = s.after(core::Duration(0), [this] {
        decideSoon_ = 0;
        if (Timer12.OnTimer) Timer12.OnTimer();
    });
}

bool CallingRun::dialLaterRetry() {
    const RetryPolicy retries = window_.settings().policy.retries;
    if (retries.afterMinutes <= 0) return false;
    const QDateTime now = core::wallClockNow();
    if (retryDue()) {
        later_.add(LaterRetry{.number = num,
                              .group = lastGroup_,
                              .attempt = attemptNo_ + 1,
                              .due = now.addSecs(qint64(retries.afterMinutes) * 60)});
        setAdvanceRetryReply();
    }
    const std::optional<LaterRetry> due = later_.takeDue(now);
    if (!due) return false;
    setAdvanceRetryReply();
    logSeparated(lines::kRetry);
    dialInRun(due->number, due->group, due->attempt);
    return true;
}

void CallingRun::DialRefusedByLine() {
    log(lines::kDialFailed);
    attempt_.dialRefused();
}

void CallingRun::KDPhone1LineState(TLineState state, int byProgram) {
    // Deactivated by the telephony service, not by the program: the line closed itself.
    if (state == lsDeactivated && byProgram == 0 && locked_) LineLost();
}

void CallingRun::LineLost() {
    TimerWaitForResponse.SetEnabled(false);
    Timer15.SetEnabled(false);
    CallPhase = kPhaseIdle;
    voice_.PlayStop();
    log(lines::kLineLost);
    attempt_.lineLost();
}

// ---- start ----

void CallingRun::BitBtn6Click() {
    resetMessages();
    pendingDial_.reset();
    listUnreadable_ = false;
    const std::optional<RunFields> checked = prepareRunStart(window_, db_, run_);
    if (!checked) return;
    const RunFields& f = *checked;

    switch (f.mode) {
        case RunMode::OneNumber: {
            if (f.number.isEmpty()) {
                window_.showMessage(texts::kNoNumber);
                return;
            }
            startIndicator();
            logRunHeader(window_);
            lockWindow();
            logSeparated(lines::kOneNumberRun);
            setProgress(texts::kOneNumberRunLabel, "1", "1", 100, 100);
            run_.OneNumberActive = 1;
            group_.clear();
            // The number in the box, whatever the last run dialled: num follows the box only
            // when it changes, and a group run leaves its last member there.
            num = f.number;
            CallSingleNumber();
            return;
        }
        case RunMode::OneGroup: {
            if (f.groupName.isEmpty()) {
                window_.showMessage(texts::kNoGroupChosen);
                return;
            }
            startIndicator();
            logRunHeader(window_);
            openCurrentGroupTable(db_);
            run_.MemberCount = db_.ADOTable1.RecordCount();
            if (run_.MemberCount == 0) {
                window_.showMessage(texts::kEmptyGroup);
                return;
            }
            run_.MemberIndex = 0;
            setProgress(f.groupName, "0", number(run_.MemberCount), run_.MemberCount, 0);
            lockWindow();
            run_.GroupRunActive = 1;
            group_ = f.groupName;
            logSeparated(lines::oneGroupRun(f.groupName.toStdString()));
            CallNextMember(run_.GroupRunActive);
            return;
        }
        case RunMode::AllGroups: {
            startIndicator();
            logRunHeader(window_);
            if (!openFirstGroup(window_, db_, run_)) return;
            const QString name = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
            group_ = name;
            setProgress(name, "0", number(run_.MemberCount), run_.MemberCount, 0);
            logSeparated(lines::allGroupsGroup(name.toStdString()));
            lockWindow();
            CallNextGroup();
            return;
        }
    }
}

// ---- dialling ----

void CallingRun::CallSingleNumber() {
    if (!locked_) return;
    const bool retry = run_.AdvanceToNext == 0;
    if (retry) {
        run_.RetryAllowed = 0;  // until this attempt fails too and the count allows another
        logSeparated(lines::kRetry);
    }
    setProgress(texts::kOneNumberCallLabel, "1", "1", 100, 100);
    dialInRun(num, group_, retry ? attemptNo_ + 1 : 1);
}

void CallingRun::CallNextMember(std::uint8_t& modeFlag) {
    if (!locked_) return;
    if (run_.AdvanceToNext == 0 && run_.RetryAllowed == 0) {
        // The retry is used up or not wanted: move on to the next member.
        setAdvanceRetryReply();
    }
    const bool retry = run_.AdvanceToNext == 0;
    if (retry) {
        logSeparated(lines::kRetry);
        run_.RetryAllowed = 0;  // until this attempt fails too and the count allows another
    } else if (run_.MemberIndex < run_.MemberCount) {
        if (run_.MemberIndex > 0) db_.ADOTable1.Next();
        ++run_.MemberIndex;
        if (run_.MemberIndex == run_.MemberCount) modeFlag = 0;
        setProgress(progress_.b1, number(run_.MemberIndex), number(run_.MemberCount), run_.MemberCount,
                    run_.MemberIndex);
        setAdvanceRetryReply();
    }
    if (run_.ContactReply == 1) {
        dialInRun(db_.ADOTable1.FieldByName(QStringLiteral("num")).AsString(), group_, retry ? attemptNo_ + 1 : 1);
    }
}

void CallingRun::CallNextGroup() {
    for (;;) {
        if (run_.GroupHasMore == 1) {
            CallNextMember(run_.GroupHasMore);
            return;
        }
        if (run_.GroupIndex == db_.ADOQuery1.RecordCount()) {
            run_.AllGroupsActive = 0;
            BitBtn7Click(StopSender::BitBtn6);
            return;
        }
        ++run_.GroupIndex;
        db_.ADOQuery1.Next();
        run_.GroupHasMore = 1;
        openCurrentGroupTable(db_);
        run_.MemberCount = db_.ADOTable1.RecordCount();
        if (run_.MemberCount != 0) {
            run_.MemberIndex = 0;
            const QString name = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
            group_ = name;
            setProgress(name, "0", number(run_.MemberCount), run_.MemberCount, 0);
            setAdvanceRetryReply();
            logSeparated(lines::allGroupsGroup(name.toStdString()));
            CallNextMember(run_.GroupHasMore);
            return;
        }
        logSeparated(lines::kNoMatchingMembers);
        run_.GroupHasMore = 0;  // and on to the following group, or the end
    }
}

void CallingRun::NoteFailedAttempt(FailureKind kind) {
    // A member is retried while it has had fewer retries than its failure allows; without
    // a count of its own, "retry once" allows one, for both kinds.
    const RunSettings s = window_.settings();
    const int allowed = s.policy.retries.limitFor(kind).value_or(s.retryOnce ? 1 : 0);
    run_.RetryAllowed = attemptNo_ - 1 < allowed ? 1 : 0;
    run_.AdvanceToNext = 0;
}

// ---- between calls and the end ----

void CallingRun::Timer12Timer() {
    Timer12.SetEnabled(false);
    if (pendingDial_ && locked_) {
        // The line is free now, or the hours have opened: the dial that waited.
        const PendingDial dial = *std::exchange(pendingDial_, std::nullopt);
        dialInRun(dial.number, dial.group, dial.attempt);
        return;
    }
    if (locked_ && dialLaterRetry()) return;
    if (run_.OneNumberActive == 1 && run_.AdvanceToNext == 0 && run_.RetryAllowed == 1 &&
        run_.ContactReply == 1) {
        CallSingleNumber();
    } else if (run_.GroupRunActive == 1) {
        CallNextMember(run_.GroupRunActive);
    } else if (run_.AllGroupsActive == 1) {
        CallNextGroup();
    } else if (locked_ && !later_.empty()) {
        // Every member had its turn; the run ends after the retries set for later.
        waitUntil(later_.earliest(), lines::kRetryWaitPrefix);
    } else {
        BitBtn7Click(StopSender::Timer12);
    }
}

void CallingRun::BitBtn7Click(StopSender sender) {
    window_.setIndicator(false);
    locked_ = false;
    window_.setLocked(false);
    setProgress({}, {}, {}, progress_.gaugeMax, 0);
    run_.OneNumberActive = 0;
    run_.GroupRunActive = 0;
    run_.AllGroupsActive = 0;
    run_.GroupHasMore = 0;
    pendingDial_.reset();
    later_.clear();
    TimerWait.SetEnabled(false);
    core::Scheduler::instance().cancel(std::exchange(decideSoon_, 0));
    if (sender == StopSender::BitBtn7) attempt_.stopped();
    phone_.Hangup();
    if (sender == StopSender::BitBtn7) return;
    logSeparated(lines::kRunFinished);
    window_.showMessage(texts::kRunFinished);
    if (window_.settings().shutDownAfterRun) Timer14.SetEnabled(true);
}

void CallingRun::Timer14Timer() {
    Timer14.SetEnabled(false);
    const bool started =
        !shutdownCommand.empty() &&
        core::ui().runCommand(shutdownCommand.front(), {shutdownCommand.begin() + 1, shutdownCommand.end()});
    if (!started) {
        // Tell the operator rather than leave them wondering why the computer stays on.
        std::string text = texts::kShutdownFailed;
        for (const auto& part : shutdownCommand) text += " " + part;
        window_.showMessage(text);
    }
    window_.closeWindow();
}

}  // namespace rvx::app
