#include "multi_line_run.h"

#include "app/campaign/component_settings.h"
#include "app/campaign/run_start.h"
#include "app/contacts/phone_number.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "foundation/core/wall_clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace rvx::app {

namespace lines = statuslog::lines;

const char* lineActivityText(LineActivity activity) {
    switch (activity) {
        case LineActivity::Idle: return texts::kLineIdle;
        case LineActivity::Dialling: return texts::kLineDialling;
        case LineActivity::Ringing: return texts::kLineRinging;
        case LineActivity::StartMessage: return texts::kLineStartMessage;
        case LineActivity::MainMessage: return texts::kLineMainMessage;
        case LineActivity::Decision: return texts::kLineDecision;
        case LineActivity::Out: return texts::kLineOut;
    }
    return "";
}

// One line of the run: its components, its one-line engine and the window that engine
// writes to. The window keeps the engine's log lines as the block of the current call and
// passes everything else on to the run's window.
struct MultiLineRun::Line final : RunWindow {
    Line(MultiLineRun& run, int device) : owner(run), deviceId(device) {}

    void log(const std::string& line) override { block.push_back(line); }
    void showMessage(const std::string& text) override { owner.window_.showMessage(text); }
    RunFields fields() const override { return owner.window_.fields(); }
    void setFilterDate(const QString&, const QString&) override {}
    RunSettings settings() const override { return owner.window_.settings(); }
    RunClock clock() const override { return owner.window_.clock(); }
    void setProgress(const RunProgress&) override {}
    void setLocked(bool) override {}
    void setIndicator(bool) override {}
    void enableMessageButtons() override {}
    void closeWindow() override { owner.window_.closeWindow(); }

    // A retry of the current member is due (the one-line engine's rule).
    bool retryDue() const { return state.AdvanceToNext == 0 && state.RetryAllowed == 1 && state.ContactReply == 1; }

    MultiLineRun& owner;
    const int deviceId;
    QString name;
    KDPhone phone;
    DOReroz voice;
    RunState state;
    CallingRun engine{*this, phone, voice, owner.db_, state};

    std::vector<std::string> block;  // the current call's log lines
    std::optional<Member> member;    // the member this line is calling or may retry
    bool awaitingCall = false;       // dialled; the line has not yet reported the call
    bool inCall = false;             // dialled; its decision has not yet been taken
    bool out = false;                // taken out of the run
    bool ringing = false;
    bool reached = false;            // the far end rang, answered or was busy
    bool incoming = false;           // a call that came in is on the line
    RunState heldState;              // the member's decision state while it is
    int failedDials = 0;             // refused dials in a row
    LineActivity activity = LineActivity::Idle;
    core::TimePoint since{0};
};

MultiLineRun::MultiLineRun(RunWindow& window, contacts::ContactsData& db, RunState& run)
    : window_(window), db_(db), run_(run) {
    wake_.OnTimer = [this] {
        wake_.SetEnabled(false);
        wakeAll();
    };
}

MultiLineRun::~MultiLineRun() {
    for (auto& l : lines_) {
        l->phone.OnCallState = nullptr;
        l->phone.OnDigitDetected = nullptr;
        l->phone.OnBeforeDisconnect = nullptr;
        l->phone.OnLineState = nullptr;
        l->voice.OnSoundState = nullptr;
    }
}

std::vector<int> MultiLineRun::activate(const std::vector<int>& deviceIds) {
    std::vector<int> failed;
    lines_.clear();
    for (const int id : deviceIds) {
        auto line = std::make_unique<Line>(*this, id);
        applyComponentSettings(line->phone, line->voice);
        if (line->phone.LineActive(id, true) != 0) {
            failed.push_back(id);
            continue;
        }
        std::wstring name;
        line->phone.GetLineName(id, name);
        line->name = QString::fromStdWString(name);
        bindLine(*line);
        lines_.push_back(std::move(line));
    }
    return failed;
}

void MultiLineRun::setShutdownCommand(const std::vector<std::string>& command) {
    for (auto& l : lines_) l->engine.shutdownCommand = command;
}

void MultiLineRun::bindLine(Line& l) {
    l.engine.OnCallEvent = [this, &l](CallEvent e) {
        e.line = l.name;
        if (e.kind == CallEvent::Kind::Ended &&
            (e.outcome == CallOutcome::HeardMain || e.outcome == CallOutcome::Refused))
            answered_.insert(contacts::comparableNumber(e.number));
        report_.record(e);
        if (onCallEvent) onCallEvent(e);
    };
    l.engine.alreadyAnswered = [this](const QString& number) {
        return !window_.settings().policy.callDuplicates && answered_.contains(contacts::comparableNumber(number));
    };
    l.phone.OnCallState = [this, &l](TComponent*, TCallState s, int, int, int) {
        if (s == csRing && !l.incoming) {
            // A call comes in on a line free between two dials: the line's engine answers
            // and drops it as a one-line run does. What the line decides for its member
            // stays as the member's own call left it.
            l.incoming = true;
            l.heldState = l.state;
        }
        if (l.incoming) {
            l.engine.KDPhone1CallState(s);
            if (s == csDisconnected) endIncoming(l);
            refreshActivity(l);
            return;
        }
        l.awaitingCall = false;
        if (s == csRingBack) l.ringing = true;
        if (s == csRingBack || s == csConnected || s == csBusy) {
            // The far end was reached: the line's refusals in a row are over.
            l.reached = true;
            l.failedDials = 0;
        } else if (s == csDisconnected && !l.reached && l.inCall && active_) {
            // Down before the far end rang, answered or was busy: the line or the trunk
            // refused the call (403, 503, no dial tone, no route). A failed attempt, and one
            // more refusal for the line.
            l.engine.NoteFailedAttempt(FailureKind::Busy);
            ++l.failedDials;
        }
        l.engine.KDPhone1CallState(s);
        refreshActivity(l);
    };
    l.phone.OnDigitDetected = [this, &l](TComponent*, char d, int) {
        l.engine.KDPhone1DigitDetected(d);
        refreshActivity(l);
    };
    l.phone.OnBeforeDisconnect = [&l](TComponent*, int) { l.engine.KDPhone1BeforeDisconnect(); };
    l.phone.OnLineState = [this, &l](TComponent*, TLineState s, int byProgram) {
        // The line closed itself (its modem went away), its call with it: the line's loss
        // is logged, and the line is handled as after a refused dial.
        if (s == lsDeactivated && byProgram == 0 && active_ && l.inCall && !l.incoming) {
            l.engine.LineLost();
            dialFailed(l);
            return;
        }
        // The line's reply refused the dial request (no free channel, credentials the proxy
        // refused, no answer from the line): no call exists, so no disconnection will come
        // to end it.
        if (s == lsError && l.awaitingCall) {
            l.engine.DialRefusedByLine();
            dialFailed(l);
        }
    };
    l.voice.OnSoundState = [this, &l](TComponent*, TSoundState s, int, int e) {
        l.engine.DOReroz1SoundState(s, e);
        refreshActivity(l);
    };
    l.engine.Timer12.OnTimer = [this, &l] { decide(l); };
}

bool MultiLineRun::quiet() const {
    return std::none_of(lines_.begin(), lines_.end(), [](const auto& l) { return l->inCall; });
}

// ---- start and stop ----

void MultiLineRun::BitBtn6Click() {
    for (auto& l : lines_) l->engine.resetMessages();
    const std::optional<RunFields> checked = prepareRunStart(window_, db_, run_);
    if (!checked || lines_.empty()) return;
    report_.clear();
    returned_.clear();
    waiting_.clear();
    answered_.clear();
    later_.clear();
    listUnreadable_ = false;
    wake_.SetEnabled(false);
    for (auto& l : lines_) {
        l->block.clear();
        l->member.reset();
        l->out = false;
        l->failedDials = 0;
        l->engine.Timer12.SetEnabled(false);
    }
    if (!startCursor(*checked)) return;
    active_ = true;
    stopping_ = false;
    // Every line takes its first member at once, in row order.
    for (auto& l : lines_) {
        if (!active_) break;
        if (!l->inCall) decide(*l);
    }
}

void MultiLineRun::unlock() {
    if (onRowsChanged) onRowsChanged();
    window_.setIndicator(false);
    window_.setLocked(false);
    window_.setProgress(RunProgress{.b1 = {}, .b2 = {}, .b3 = {}, .gaugeMax = run_.MemberCount, .gaugePos = 0});
    run_.OneNumberActive = 0;
    run_.GroupRunActive = 0;
    run_.AllGroupsActive = 0;
    run_.GroupHasMore = 0;
}

void MultiLineRun::BitBtn7Click() {
    if (!active_) return;
    active_ = false;
    wake_.SetEnabled(false);
    unlock();
    stopping_ = !quiet();
    // Each line's engine stops its call as the one-line stop does.
    for (auto& l : lines_) l->engine.BitBtn7Click(StopSender::BitBtn7);
}

void MultiLineRun::finish() {
    active_ = false;
    wake_.SetEnabled(false);
    later_.clear();
    unlock();
    for (auto& l : lines_) l->phone.Hangup();
    window_.log(lines::kSeparator);
    window_.log(lines::kRunFinished);
    window_.showMessage(texts::kRunFinished);
    if (window_.settings().shutDownAfterRun && !lines_.empty()) lines_.front()->engine.Timer14.SetEnabled(true);
}

void MultiLineRun::maybeFinish() {
    if (!quiet()) return;
    // Idle lines waiting for the hours or a later retry: the run is not over.
    if (active_ && wake_.Enabled()) return;
    if (active_) {
        // No line is calling and none took a member: the cursor is empty (or every line is out).
        finish();
    } else if (stopping_) {
        // The calls that were up when the operator stopped are down: as after a one-line
        // stop, the run ends the finished way.
        stopping_ = false;
        finish();
    }
}

// ---- the lines ----

void MultiLineRun::dial(Line& l, const Member& member) {
    l.member = member;
    l.inCall = true;
    l.awaitingCall = true;
    l.ringing = false;
    l.reached = false;
    const DialStart result = l.engine.DialMember(member.number, member.group, member.attempt);
    refreshActivity(l);
    if (result == DialStart::Refused) {
        dialFailed(l);
    } else if (result == DialStart::ListUnreadable) {
        l.inCall = false;
        l.awaitingCall = false;
        l.member.reset();
        flush(l);
        stopForList();
    }
    // Listed: the engine's decision follows at once, through Timer12's handler.
}

void MultiLineRun::stopForList() {
    listUnreadable_ = true;
    BitBtn7Click();
    // Ends the finished way once every call is down, at once when none is up.
    stopping_ = true;
    maybeFinish();
}

MultiLineRun::HoursGate MultiLineRun::hoursGate() {
    const CallingHours hours = window_.settings().policy.hours;
    const QDateTime now = core::wallClockNow();
    if (hours.allows(now)) return HoursGate::Open;
    const QDateTime next = hours.nextStart(now);
    if (hours.atEnd == CallingHours::AtEnd::Wait && next.isValid()) {
        wakeAt(next, lines::kOutsideHoursWaitPrefix);
        return HoursGate::Wait;
    }
    // No new dial; the calls that are up finish, then the run ends the finished way.
    window_.log(lines::kSeparator);
    window_.log(lines::kHoursEndedStop);
    active_ = false;
    stopping_ = true;
    wake_.SetEnabled(false);
    return HoursGate::Ended;
}

void MultiLineRun::wakeAt(const QDateTime& when, const char* linePrefix) {
    // One wake for every idle line: the earliest moment asked for, logged once.
    if (wake_.Enabled() && wakeAt_ <= when) return;
    wakeAt_ = when;
    const std::string moment = persianMoment(when);
    window_.log(lines::kSeparator);
    window_.log(linePrefix + moment);
    window_.setProgress(RunProgress{.b1 = QString::fromUtf8(texts::kWaitingUntil) + QString::fromStdString(moment),
                                    .b2 = QString::number(run_.MemberIndex),
                                    .b3 = QString::number(run_.MemberCount),
                                    .gaugeMax = run_.MemberCount,
                                    .gaugePos = run_.MemberIndex});
    wake_.SetInterval(std::uint32_t(std::clamp<qint64>(core::wallClockNow().msecsTo(when), 1, INT_MAX)));
    wake_.SetEnabled(true);
}

void MultiLineRun::wakeAll() {
    for (auto& l : lines_) {
        if (!active_) return;
        if (!l->out && !l->inCall) decide(*l);
    }
}

void MultiLineRun::dialFailed(Line& l) {
    l.awaitingCall = false;
    l.engine.NoteFailedAttempt(FailureKind::Busy);
    ++l.failedDials;
    // The decision comes 3 s later, as after a disconnection.
    l.engine.Timer12.SetEnabled(true);
    refreshActivity(l);
}

void MultiLineRun::endIncoming(Line& l) {
    if (!l.incoming) return;
    l.incoming = false;
    l.state.AdvanceToNext = l.heldState.AdvanceToNext;
    l.state.RetryAllowed = l.heldState.RetryAllowed;
    l.state.ContactReply = l.heldState.ContactReply;
}

void MultiLineRun::decide(Line& l) {
    l.engine.Timer12.SetEnabled(false);
    flush(l);
    if (active_ && !l.out && l.engine.lineHoldsAnotherCall()) {
        // A call is still on the line (an incoming one being dropped): the line decides
        // again 3 s later, once it is free.
        l.inCall = true;
        l.engine.Timer12.SetEnabled(true);
        return;
    }
    // The line is free: a call that came in is over even if its end was not reported.
    endIncoming(l);
    l.inCall = false;
    l.awaitingCall = false;
    const bool dials = active_ && !l.out && l.failedDials < kMaxFailedDials;
    const int laterMinutes = window_.settings().policy.retries.afterMinutes;
    if (dials && l.member && l.retryDue() && laterMinutes > 0) {
        // The retry is set for later; the line goes on with the next member.
        const Member m = retryOf(l);
        later_.add(LaterRetry{.number = m.number,
                              .group = m.group,
                              .attempt = m.attempt,
                              .due = core::wallClockNow().addSecs(qint64(laterMinutes) * 60)});
        l.member.reset();
    }
    // The hours are asked only when there is a dial to make, so a run whose last calls end
    // after its hours finishes instead of waiting for the next day.
    if (dials && hasDialFor(l) && hoursGate() == HoursGate::Wait) {
        // Idle until the hours open; a retry the line owes stays with it.
        refreshActivity(l);
        return;
    }
    if (active_ && !l.out) {
        if (l.failedDials >= kMaxFailedDials) {
            takeOut(l);
        } else if (l.member && l.retryDue()) {
            l.state.RetryAllowed = 0;  // until this attempt fails too and the count allows another
            dial(l, retryOf(l));
            return;
        } else if (auto m = takeFree(l)) {
            // The retry a line taken out still owed is dialled as that line would have.
            l.state.AdvanceToNext = m->owedRetry ? 0 : 1;
            l.state.RetryAllowed = m->owedRetry ? 0 : 1;
            l.state.ContactReply = 1;
            dial(l, *m);
            return;
        } else if (!later_.empty()) {
            // Every member had its turn: the line waits for the retries set for later.
            l.member.reset();
            wakeAt(later_.earliest(), lines::kRetryWaitPrefix);
            refreshActivity(l);
            return;
        }
    }
    l.member.reset();
    refreshActivity(l);
    maybeFinish();
}

bool MultiLineRun::numberTaken(const QString& number, const Line* except) const {
    const QString wanted = contacts::comparableNumber(number);
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& o) {
        // A line deciding after a call, or idle for the hours with a retry it owes, still
        // holds the number: its retry would follow.
        return o.get() != except && o->member && (o->inCall || o->retryDue()) &&
               contacts::comparableNumber(o->member->number) == wanted;
    });
}

std::optional<MultiLineRun::Member> MultiLineRun::takeFree(const Line& l) {
    const auto free = [&](const Member& m) { return !numberTaken(m.number, &l); };
    while (const auto due = later_.takeDue(core::wallClockNow())) {
        const Member m{.number = due->number, .group = due->group, .attempt = due->attempt, .owedRetry = false};
        if (free(m)) return m;
        waiting_.push_back(m);
    }
    for (std::deque<Member>* source : {&returned_, &waiting_}) {
        const auto it = std::find_if(source->begin(), source->end(), free);
        if (it == source->end()) continue;
        const Member m = *it;
        source->erase(it);
        return m;
    }
    while (auto m = nextMember()) {
        if (free(*m)) return m;
        waiting_.push_back(*m);
    }
    return std::nullopt;
}

MultiLineRun::Member MultiLineRun::retryOf(const Line& l) const {
    return Member{
        .number = l.member->number, .group = l.member->group, .attempt = l.engine.attemptNumber() + 1, .owedRetry = false};
}

bool MultiLineRun::hasDialFor(const Line& l) const {
    if ((l.member && l.retryDue()) || !returned_.empty()) return true;
    if (std::any_of(waiting_.begin(), waiting_.end(), [&](const Member& m) { return !numberTaken(m.number, &l); }))
        return true;
    if (!later_.empty() && later_.earliest() <= core::wallClockNow()) return true;
    if (mode_ == RunMode::OneNumber) return !oneNumberTaken_;
    if (run_.MemberIndex < run_.MemberCount) return true;
    return mode_ == RunMode::AllGroups && run_.GroupIndex < db_.ADOQuery1.RecordCount();
}

void MultiLineRun::takeOut(Line& l) {
    l.out = true;
    if (l.member && l.retryDue()) {
        Member owed = retryOf(l);
        owed.owedRetry = true;
        returned_.push_back(owed);
    }
    l.member.reset();
    window_.log(lines::kSeparator);
    window_.log(lines::lineTakenOut(l.name.toStdString()));
    refreshActivity(l);
    wakeIdleLines();
}

void MultiLineRun::wakeIdleLines() {
    for (auto& other : lines_) {
        if (returned_.empty() || !active_) return;
        if (!other->out && !other->inCall) decide(*other);
    }
}

void MultiLineRun::flush(Line& l) {
    if (l.block.empty()) return;
    window_.log(lines::lineLine(l.name.toStdString()));
    for (const auto& line : l.block) window_.log(line);
    l.block.clear();
}

void MultiLineRun::refreshActivity(Line& l) {
    LineActivity a = LineActivity::Idle;
    if (l.out) a = LineActivity::Out;
    else if (!l.inCall) a = LineActivity::Idle;
    else if (l.engine.Timer12.Enabled()) a = LineActivity::Decision;
    else if (l.engine.CallPhase == kPhaseMainMessage || l.engine.CallPhase == kPhaseChangeOver ||
             l.engine.CallPhase == kPhaseConfirmation) a = LineActivity::MainMessage;
    else if (l.engine.CallPhase == kPhaseStartMessage || l.engine.CallPhase == kPhaseWaiting) a = LineActivity::StartMessage;
    else if (l.ringing) a = LineActivity::Ringing;
    else a = LineActivity::Dialling;
    if (a == l.activity) return;
    l.activity = a;
    l.since = core::Scheduler::instance().now();
    if (onRowsChanged) onRowsChanged();
}

std::vector<LineRow> MultiLineRun::rows() const {
    std::vector<LineRow> out;
    for (const auto& l : lines_) {
        const bool showNumber = l->inCall && l->member;
        out.push_back(LineRow{.line = l->name,
                              .number = showNumber ? l->member->number : QString(),
                              .activity = l->activity,
                              .since = l->since});
    }
    return out;
}

void MultiLineRun::logLines() {
    // A channel of a section of several is named after it: "NAME / N".
    struct Section {
        QString name;
        int channels = 0;
        int pace = 0;
    };
    std::vector<Section> sections;
    static const QRegularExpression channelSuffix(QStringLiteral(" / \\d+$"));
    for (const auto& l : lines_) {
        QString name = l->name;
        name.remove(channelSuffix);
        if (sections.empty() || sections.back().name != name) {
            int pace = 0;
            l->phone.GetCallsPerSecond(pace);
            sections.push_back(Section{.name = name, .channels = 0, .pace = pace});
        }
        ++sections.back().channels;
    }
    for (const Section& s : sections) window_.log(lines::runLine(s.name.toStdString(), s.channels, s.pace));
}

// ---- the member cursor ----

void MultiLineRun::setProgress(const QString& b1, int done, int count) {
    window_.setProgress(RunProgress{.b1 = b1,
                                    .b2 = QString::number(done),
                                    .b3 = QString::number(count),
                                    .gaugeMax = count,
                                    .gaugePos = done});
}

bool MultiLineRun::startCursor(const RunFields& f) {
    mode_ = f.mode;
    const auto begin = [&] {
        window_.setIndicator(true);
        logRunHeader(window_);
        logLines();
    };
    switch (f.mode) {
        case RunMode::OneNumber:
            if (f.number.isEmpty()) {
                window_.showMessage(texts::kNoNumber);
                return false;
            }
            begin();
            window_.setLocked(true);
            window_.log(lines::kSeparator);
            window_.log(lines::kOneNumberRun);
            window_.setProgress(RunProgress{
                .b1 = texts::kOneNumberRunLabel, .b2 = "1", .b3 = "1", .gaugeMax = 100, .gaugePos = 100});
            run_.OneNumberActive = 1;
            oneNumber_ = f.number;
            oneNumberTaken_ = false;
            groupName_.clear();
            return true;
        case RunMode::OneGroup:
            if (f.groupName.isEmpty()) {
                window_.showMessage(texts::kNoGroupChosen);
                return false;
            }
            begin();
            openCurrentGroupTable(db_);
            run_.MemberCount = db_.ADOTable1.RecordCount();
            if (run_.MemberCount == 0) {
                window_.showMessage(texts::kEmptyGroup);
                return false;
            }
            run_.MemberIndex = 0;
            groupName_ = f.groupName;
            setProgress(groupName_, 0, run_.MemberCount);
            window_.setLocked(true);
            run_.GroupRunActive = 1;
            window_.log(lines::kSeparator);
            window_.log(lines::oneGroupRun(groupName_.toStdString()));
            return true;
        case RunMode::AllGroups:
            begin();
            if (!openFirstGroup(window_, db_, run_)) return false;
            groupName_ = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
            setProgress(groupName_, 0, run_.MemberCount);
            window_.log(lines::kSeparator);
            window_.log(lines::allGroupsGroup(groupName_.toStdString()));
            window_.setLocked(true);
            return true;
    }
    return false;
}

bool MultiLineRun::openNextGroup() {
    for (;;) {
        if (run_.GroupIndex >= db_.ADOQuery1.RecordCount()) {
            run_.AllGroupsActive = 0;
            return false;
        }
        ++run_.GroupIndex;
        db_.ADOQuery1.Next();
        openCurrentGroupTable(db_);
        run_.MemberCount = db_.ADOTable1.RecordCount();
        run_.MemberIndex = 0;
        window_.log(lines::kSeparator);
        if (run_.MemberCount != 0) {
            run_.GroupHasMore = 1;
            groupName_ = db_.ADOQuery1.FieldByName(QStringLiteral("gname")).AsString();
            setProgress(groupName_, 0, run_.MemberCount);
            window_.log(lines::allGroupsGroup(groupName_.toStdString()));
            return true;
        }
        window_.log(lines::kNoMatchingMembers);
    }
}

std::optional<MultiLineRun::Member> MultiLineRun::nextMember() {
    if (mode_ == RunMode::OneNumber) {
        if (oneNumberTaken_) return std::nullopt;
        oneNumberTaken_ = true;
        window_.setProgress(
            RunProgress{.b1 = texts::kOneNumberCallLabel, .b2 = "1", .b3 = "1", .gaugeMax = 100, .gaugePos = 100});
        return Member{.number = oneNumber_, .group = {}, .attempt = 1, .owedRetry = false};
    }
    while (run_.MemberIndex >= run_.MemberCount) {
        if (mode_ != RunMode::AllGroups || !openNextGroup()) return std::nullopt;
    }
    if (run_.MemberIndex > 0) db_.ADOTable1.Next();
    ++run_.MemberIndex;
    if (run_.MemberIndex == run_.MemberCount) {
        (mode_ == RunMode::OneGroup ? run_.GroupRunActive : run_.GroupHasMore) = 0;
    }
    setProgress(groupName_, run_.MemberIndex, run_.MemberCount);
    return Member{.number = db_.ADOTable1.FieldByName(QStringLiteral("num")).AsString(), .group = groupName_, .attempt = 1, .owedRetry = false};
}

}  // namespace rvx::app
