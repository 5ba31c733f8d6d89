// The run engine: starting a run, choosing the next dial after every call, ending the run.
#include "calling_run.h"

#include "app/contacts/persian_calendar.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/ui_services.h"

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
}

CallingRun::~CallingRun() = default;

void CallingRun::bindEvents() {
    phone_.OnCallState = [this](TComponent*, TCallState s, int, int, int) { KDPhone1CallState(s); };
    phone_.OnDigitDetected = [this](TComponent*, char d, int) { KDPhone1DigitDetected(d); };
    phone_.OnBeforeDisconnect = [this](TComponent*, int) { KDPhone1BeforeDisconnect(); };
    voice_.OnSoundState = [this](TComponent*, TSoundState s, int, int e) { DOReroz1SoundState(s, e); };
}

void CallingRun::resetMessages() {
    voice_.RecStop();
    voice_.PlayStop();
    window_.enableMessageButtons();
}

// ---- shared steps ----

void CallingRun::startIndicator() { window_.setIndicator(true); }

void CallingRun::logRunHeader() {
    const RunClock c = window_.clock();
    const QString date = c.e3 + "/" + c.e2 + "/" + c.e1;
    log(lines::runHeader(date.toStdString(), c.saat.toStdString()));
}

void CallingRun::lockWindow() {
    // A Timer12 still pending from the stop of the previous run would act on this run's
    // state; the new run supersedes it.
    Timer12.SetEnabled(false);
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

void CallingRun::openCurrentGroupTable() {
    db_.ADOTable1.Close();
    db_.ADOTable1.setTableName(db_.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString());
    db_.ADOTable1.Open();
}

void CallingRun::dialAndLog(const QString& dialled) {
    ReplayCount = 0;
    const int result = phone_.DialNumber(dialled.toStdString(), 0);
    num = dialled;
    logSeparated(lines::numberLine(num.toStdString()));
    if (result != 0) log(lines::kDialFailed);
}

// ---- start ----

void CallingRun::BitBtn6Click() {
    resetMessages();
    run_.OneNumberActive = 0;
    run_.GroupRunActive = 0;
    run_.AllGroupsActive = 0;
    run_.GroupHasMore = 0;
    setAdvanceRetryReply();
    db_.ADOTable1.Close();
    db_.ADOTable1.setFiltered(false);

    RunFields f = window_.fields();
    if (f.startMessage.isEmpty()) {
        window_.showMessage(texts::kNoStartMessage);
        return;
    }
    if (f.mainMessage.isEmpty()) {
        window_.showMessage(texts::kNoMainMessage);
        return;
    }
    // The date is checked (and its boxes padded) whether or not the filter is on.
    const bool datePresent = !f.day.isEmpty() && !f.month.isEmpty();
    f.month = contacts::padToTwoDigits(f.month);
    f.day = contacts::padToTwoDigits(f.day);
    window_.setFilterDate(f.month, f.day);
    const bool dateValid = datePresent && contacts::CheckPersianDate("1300" + f.month + f.day);
    if (f.filterOn && !dateValid) {
        window_.showMessage(texts::kBadFilterDate);
        return;
    }
    if (f.filterOn) {
        run_.FilterDate = f.month + "/" + f.day;
        const RunClock c = window_.clock();
        db_.ADOTable1.setFilter(contacts::DateFilter{
            .column = f.filterColumn, .monthDay = run_.FilterDate, .today = (c.e3 + c.e2 + c.e1).toLongLong()});
        db_.ADOTable1.setFiltered(true);
    }

    switch (f.mode) {
        case RunMode::OneNumber: {
            if (f.number.isEmpty()) {
                window_.showMessage(texts::kNoNumber);
                return;
            }
            startIndicator();
            logRunHeader();
            lockWindow();
            logSeparated(lines::kOneNumberRun);
            setProgress(texts::kOneNumberRunLabel, "1", "1", 100, 100);
            run_.OneNumberActive = 1;
            CallSingleNumber();
            return;
        }
        case RunMode::OneGroup: {
            if (f.groupName.isEmpty()) {
                window_.showMessage(texts::kNoGroupChosen);
                return;
            }
            startIndicator();
            logRunHeader();
            openCurrentGroupTable();
            run_.MemberCount = db_.ADOTable1.RecordCount();
            if (run_.MemberCount == 0) {
                window_.showMessage(texts::kEmptyGroup);
                return;
            }
            run_.MemberIndex = 0;
            setProgress(f.groupName, "0", number(run_.MemberCount), run_.MemberCount, 0);
            lockWindow();
            run_.GroupRunActive = 1;
            logSeparated(lines::oneGroupRun(f.groupName.toStdString()));
            CallNextMember(run_.GroupRunActive);
            return;
        }
        case RunMode::AllGroups: {
            startIndicator();
            logRunHeader();
            db_.ADOQuery1.Close();
            db_.ADOQuery1.Open();
            if (db_.ADOQuery1.RecordCount() == 0) {
                window_.showMessage(texts::kNoGroups);
                return;
            }
            run_.GroupIndex = 1;
            db_.ADOQuery1.First();
            run_.AllGroupsActive = 1;
            openCurrentGroupTable();
            run_.MemberCount = db_.ADOTable1.RecordCount();
            run_.GroupHasMore = run_.MemberCount != 0 ? 1 : 0;
            run_.MemberIndex = 0;
            const QString name = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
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
    if (run_.AdvanceToNext == 0) {
        run_.OneNumberActive = 0;
        logSeparated(lines::kRetry);
    }
    setProgress(texts::kOneNumberCallLabel, "1", "1", 100, 100);
    dialAndLog(num);
}

void CallingRun::CallNextMember(std::uint8_t& modeFlag) {
    if (!locked_) return;
    if (run_.AdvanceToNext == 0 && run_.RetryAllowed == 0) {
        // The retry is used up or not wanted: move on to the next member.
        setAdvanceRetryReply();
    }
    if (run_.AdvanceToNext == 0) {
        logSeparated(lines::kRetry);
        run_.RetryAllowed = 0;  // a member is retried at most once
    } else if (run_.MemberIndex < run_.MemberCount) {
        if (run_.MemberIndex > 0) db_.ADOTable1.Next();
        ++run_.MemberIndex;
        if (run_.MemberIndex == run_.MemberCount) modeFlag = 0;
        setProgress(progress_.b1, number(run_.MemberIndex), number(run_.MemberCount), run_.MemberCount,
                    run_.MemberIndex);
        setAdvanceRetryReply();
    }
    if (run_.ContactReply == 1) dialAndLog(db_.ADOTable1.FieldByName(QStringLiteral("num")).AsString());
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
        openCurrentGroupTable();
        run_.MemberCount = db_.ADOTable1.RecordCount();
        if (run_.MemberCount != 0) {
            run_.MemberIndex = 0;
            const QString name = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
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

void CallingRun::NoteFailedAttempt() {
    if (!window_.settings().retryOnce) run_.AdvanceToNext = 0;
    if (run_.AdvanceToNext != 1) run_.RetryAllowed = 0;
    run_.AdvanceToNext = 0;
}

// ---- between calls and the end ----

void CallingRun::Timer12Timer() {
    Timer12.SetEnabled(false);
    if (run_.OneNumberActive == 1 && run_.AdvanceToNext == 0 && run_.RetryAllowed == 1 &&
        run_.ContactReply == 1) {
        CallSingleNumber();
    } else if (run_.GroupRunActive == 1) {
        CallNextMember(run_.GroupRunActive);
    } else if (run_.AllGroupsActive == 1) {
        CallNextGroup();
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
