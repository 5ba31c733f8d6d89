// Retries, calling hours and the do-not-call list in calling runs on one line and over three
// channels of one simulated line, on the virtual clock with a chosen wall-clock start. The
// called parties follow the simulated line's demo rule by the last digit of the number
// (0-3 press 1, 6 busy, 8 answers without a key).
#include "app/campaign/calling_run.h"
#include "app/campaign/component_settings.h"
#include "app/campaign/fixed_run_window.h"
#include "app/campaign/multi_line_run.h"
#include "app/campaign/run_policy.h"
#include "app/contacts/database.h"
#include "app/contacts/do_not_call.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/wall_clock.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/wave/device.h"
#include "group_data.h"
#include "wave_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>

namespace rvx::app {
namespace {

namespace lines = statuslog::lines;
using Strings = std::vector<std::string>;

// A Wednesday, 2026-01-07, at `h:m`.
QDateTime wednesday(int h, int m, int s = 0) { return QDateTime(QDate(2026, 1, 7), QTime(h, m, s)); }

// One call a line made.
struct Dial {
    // The dialled number as the simulated line saw it.
    std::string number;
    QDateTime started;
    // Left invalid when the simulated call has no end yet.
    QDateTime ended;
};

// A run of the engine on one line, or of the run over several lines, with its report.
struct Runner {
    // With one channel, this builds a CallingRun on the Runner's own phone and voice components,
    // binds its events and records each call event into report. With more channels, it builds a
    // MultiLineRun over channel ids 0 to channels-1, whose activate is expected to return an empty
    // list.
    Runner(FixedRunWindow& w, contacts::ContactsData& db, RunState& state, int channels) {
        if (channels == 1) {
            applyComponentSettings(phone, voice);
            EXPECT_EQ(0, phone.LineActive(0, true));
            one = std::make_unique<CallingRun>(w, phone, voice, db, state);
            one->bindEvents();
            // The lambda holds this, so the Runner has to stay where it was built for the whole
            // run.
            one->OnCallEvent = [this](const CallEvent& e) { report.record(e); };
        } else {
            multi = std::make_unique<MultiLineRun>(w, db, state);
            std::vector<int> ids;
            for (int i = 0; i < channels; ++i) ids.push_back(i);
            EXPECT_TRUE(multi->activate(ids).empty());
        }
    }
    // BitBtn6Click starts whichever of the two runs was built.
    void start() { one ? one->BitBtn6Click() : multi->BitBtn6Click(); }
    // One channel reads the rows the report has finished; several channels read the multi-line
    // run's own report.
    std::vector<CallRecord> rows() const { return one ? report.finishedRows() : multi->reportRows(); }

    KDPhone phone;
    DOReroz voice;
    // Rows are stamped from the wall clock, which the fixture sets to a virtual start.
    CallReport report{&core::wallClockNow};
    std::unique_ptr<CallingRun> one;
    std::unique_ptr<MultiLineRun> multi;
};

class RunPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh database and two waves of 4000 and 8000 samples, half a second
        // and one second at the 8000 per second that the opt-out test's 16000 samples for 2 s
        // imply.
        ASSERT_TRUE(dir.isValid());
        base = dir.path() + "/";
        contacts::createDeliveredDatabase(base + "Rvx.dll");
        test::writeWave((base + "First.wav").toStdString(), std::vector<std::int16_t>(4000, 1111));
        test::writeWave((base + "Orginal.wav").toStdString(), std::vector<std::int16_t>(8000, -2222));
        window.runFields.startMessage = base + "First.wav";
        window.runFields.mainMessage = base + "Orginal.wav";
        window.runFields.mode = RunMode::OneGroup;
        window.runFields.groupName = "Demo";
        // Dial times are measured from this wall-clock start on the Wednesday at 10:00, unless a
        // test sets its own.
        core::setVirtualWallClockStart(wednesday(10, 0));
    }

    // Writes the groups, opens the database and loads one simulated line of `channels`.
    void open(const std::vector<test::MemberData>& demo, const std::vector<test::MemberData>& other = {}) {
        // Group 1 is the run's Demo group; group 2 exists only when other members are given, for
        // all-groups runs.
        test::addGroup(base + "Rvx.dll", 1, "Demo", demo);
        if (!other.empty()) test::addGroup(base + "Rvx.dll", 2, "Other", other);
        db.ADOConnection1.setDatabasePath(base + "Rvx.dll");
        // The connection opens before the query that reads through it.
        db.ADOConnection1.Open();
        db.ADOQuery1.Open();
    }
    void loadLines(int channels) {
        this->channels = channels;
        // Devices and the telephony service are reset so no line from an earlier test survives.
        // The ini declares one sim line with the given number of channels, and loadConfiguration
        // must report one device per channel.
        wave::resetDevices();
        tapi::resetService();
        const std::string ini = (base + "telephony.ini").toStdString();
        std::ofstream(ini) << "[line1]\ntype = sim\nname = Demo\nchannels = " << channels << "\n";
        ASSERT_EQ(tapi::loadConfiguration(ini), tapi::DWORD(channels));
    }
    // Device id must be a channel of the sim line loaded above for the cast to yield a line.
    tapi::sim::Line& simLine(int id) { return *dynamic_cast<tapi::sim::Line*>(tapi::lineDevice(id)); }

    // Runs the virtual scheduler until the window reports the run finished; returns false if the
    // limit, eight virtual days by default, passes first.
    bool runToEnd(core::Duration limit = std::chrono::hours(24 * 8)) {
        return core::Scheduler::instance().runUntil([&] { return window.finished; }, limit);
    }

    // Every call of every channel, in the order they were started, with wall-clock times.
    std::vector<Dial> dials() {
        // Finds the wall-clock moment of scheduler time zero as now minus the scheduler's elapsed
        // time. For example, a wall clock at 10:05 with 300 s elapsed gives 10:00, and a call
        // started at 120 s maps to 10:02.
        const QDateTime zero = core::wallClockNow().addMSecs(
            -std::chrono::duration_cast<std::chrono::milliseconds>(core::Scheduler::instance().now()).count());
        const auto at = [&](core::TimePoint t) {
            return zero.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
        };
        std::vector<Dial> out;
        for (int id = 0; id < channels; ++id) {
            for (const auto& c : simLine(id).calls()) {
                // Calls that are still up have no end and get an invalid QDateTime.
                out.push_back(Dial{c.number, at(c.started), c.ended ? at(*c.ended) : QDateTime()});
            }
        }
        // Calls are gathered channel by channel; the stable sort keeps that channel order for
        // equal start times.
        std::stable_sort(out.begin(), out.end(), [](const Dial& a, const Dial& b) { return a.started < b.started; });
        return out;
    }
    int callsTo(const std::string& number) {
        const auto d = dials();
        return int(std::count_if(d.begin(), d.end(), [&](const Dial& x) { return x.number == number; }));
    }
    // The log line right after the number line of `number` (each occurrence).
    Strings linesAfterNumber(const std::string& number) {
        const Strings log = window.lines();
        Strings out;
        // A number line that ends the log has no line after it and is skipped.
        for (std::size_t i = 0; i + 1 < log.size(); ++i) {
            if (log[i] == lines::numberLine(number)) out.push_back(log[i + 1]);
        }
        return out;
    }

    // The hours text must parse. Start, end, days and the action at the end of the hours go into
    // the window's run policy.
    void setHours(const char* hours, const char* days, CallingHours::AtEnd atEnd) {
        const auto h = parseHours(hours);
        ASSERT_TRUE(h);
        window.runSettings.policy.hours.start = h->first;
        window.runSettings.policy.hours.end = h->second;
        window.runSettings.policy.hours.days = *parseDays(days);
        window.runSettings.policy.hours.atEnd = atEnd;
    }

    QTemporaryDir dir;
    QString base;
    contacts::ContactsData db;
    RunState state;
    FixedRunWindow window;
    int channels = 1;
};

// ---- the do-not-call list ----

struct ListCase {
    RunMode mode;
    int channels;
};
class DoNotCallRunTest : public RunPolicyTest, public ::testing::WithParamInterface<ListCase> {};
// Names the cases by mode and line count, for example OneGroupOn3.
INSTANTIATE_TEST_SUITE_P(EveryModeAndLines, DoNotCallRunTest,
                         ::testing::Values(ListCase{RunMode::OneNumber, 1}, ListCase{RunMode::OneNumber, 3},
                                           ListCase{RunMode::OneGroup, 1}, ListCase{RunMode::OneGroup, 3},
                                           ListCase{RunMode::AllGroups, 1}, ListCase{RunMode::AllGroups, 3}),
                         [](const auto& info) {
                             const char* mode = info.param.mode == RunMode::OneNumber  ? "OneNumber"
                                                : info.param.mode == RunMode::OneGroup ? "OneGroup"
                                                                                       : "AllGroups";
                             return std::string(mode) + "On" + std::to_string(info.param.channels);
                         });

TEST_P(DoNotCallRunTest, AListedMemberIsNeverDialledAndIsReportedAsDoNotCall) {
    const auto [mode, lineCount] = GetParam();
    // Group Demo holds 5550 to 5552 and group Other holds 5560 and 5561. By the demo rule, all of
    // them would press 1 and hear the main message unless listed.
    open({{"5550", ""}, {"5551", ""}, {"5552", ""}}, {{"5560", ""}, {"5561", ""}});
    // Listed as typed with Persian digits and a dash: the same numbers as the members'.
    contacts::DoNotCallList list(db.ADOConnection1);
    ASSERT_EQ(list.Add(QString::fromUtf8("۵۵۵-۱"), contacts::DoNotCallReason::ByHand, wednesday(9, 0)),
              contacts::DoNotCallAdd::Added);
    // 5561 is only in group Other, so it matters only in all-groups runs.
    ASSERT_EQ(list.Add("5561", contacts::DoNotCallReason::ByKey, wednesday(9, 0)), contacts::DoNotCallAdd::Added);
    window.runFields.mode = mode;
    // One-number mode dials 5551, which is listed, so that run dials nobody.
    window.runFields.number = "5551";
    loadLines(lineCount);
    Runner run(window, db, state, lineCount);
    run.start();
    ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());

    // The expected split depends on the mode: all groups skips 5551 and 5561 and calls 5550, 5552
    // and 5560.
    const std::vector<std::string> listed =
        mode == RunMode::AllGroups ? std::vector<std::string>{"5551", "5561"} : std::vector<std::string>{"5551"};
    const std::vector<std::string> called = mode == RunMode::OneNumber  ? std::vector<std::string>{}
                                            : mode == RunMode::OneGroup ? std::vector<std::string>{"5550", "5552"}
                                                                        : std::vector<std::string>{"5550", "5552", "5560"};
    for (const auto& n : listed) {
        EXPECT_EQ(callsTo(n), 0) << n;
        EXPECT_EQ(linesAfterNumber(n), Strings{lines::kDoNotCallSkipped}) << n;
    }
    for (const auto& n : called) EXPECT_EQ(callsTo(n), 1) << n;
    // There are no dials beyond the expected ones; skipped numbers never reach the line.
    EXPECT_EQ(dials().size(), called.size());

    // Every row must be a first attempt, so listed numbers are reported once and never retried.
    std::map<std::string, std::string> outcomes;
    for (const auto& r : run.rows()) {
        EXPECT_EQ(r.attempt, 1);
        outcomes[r.number.toStdString()] = outcomeName(r.outcome);
    }
    for (const auto& n : listed) EXPECT_EQ(outcomes[n], "do-not-call") << n;
    for (const auto& n : called) EXPECT_EQ(outcomes[n], "heard-main") << n;
    // One row per number, listed or called: one in one-number mode, three in one-group mode and
    // five in all groups.
    EXPECT_EQ(outcomes.size(), listed.size() + called.size());
    EXPECT_EQ(window.lines().back(), lines::kRunFinished);
    // The window is unlocked again once the run ends.
    EXPECT_FALSE(window.locked);
}

// Members stored with Persian digits, blanks or dashes (an older database, another
// program's import): each is checked against the list and dialled in Latin digits.
class StoredFormTest : public RunPolicyTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(OneAndThreeLines, StoredFormTest, ::testing::Values(1, 3));

TEST_P(StoredFormTest, AMemberStoredWithPersianDigitsIsDialledInLatinDigits) {
    open({{"5550", ""}, {"5551", ""}, {"5552", ""}, {"5553", ""}});
    // runOutside writes around the program's connection. Ids 1 to 3 are rewritten in Persian or
    // Arabic-Indic digits with a dash or a leading blank, and id 4 keeps its Latin form.
    ASSERT_TRUE(test::runOutside(base + "Rvx.dll", {QString::fromUtf8("update \"1\" set num = '۵۵۵۰' where id = 1"),
                                                     QString::fromUtf8("update \"1\" set num = '٥٥٥-١' where id = 2"),
                                                     QString::fromUtf8("update \"1\" set num = ' ۵۵۵۲' where id = 3")}));
    // The entry is listed in Latin digits and must still match the member stored in another form.
    ASSERT_EQ(contacts::DoNotCallList(db.ADOConnection1).Add("5552", contacts::DoNotCallReason::ByHand, wednesday(9, 0)),
              contacts::DoNotCallAdd::Added);
    loadLines(GetParam());
    Runner run(window, db, state, GetParam());
    run.start();
    ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());
    for (const char* n : {"5550", "5551", "5553"}) EXPECT_EQ(callsTo(n), 1) << n;
    // Three dials, one for every member but the listed one; kDialFailed must not appear in the
    // log.
    EXPECT_EQ(dials().size(), 3u);
    const Strings log = window.lines();
    EXPECT_EQ(std::find(log.begin(), log.end(), lines::kDialFailed), log.end());
    EXPECT_EQ(linesAfterNumber("5552"), Strings{lines::kDoNotCallSkipped});
    std::map<std::string, std::string> outcomes;
    for (const auto& r : run.rows()) outcomes[r.number.toStdString()] = outcomeName(r.outcome);
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                            {"5550", "heard-main"}, {"5551", "heard-main"}, {"5552", "do-not-call"}, {"5553", "heard-main"}}));
    EXPECT_EQ(log.back(), lines::kRunFinished);
}

TEST_F(RunPolicyTest, ANumberListedDuringTheRunIsNotRetried) {
    open({{"5556", ""}, {"5550", ""}});
    // Listed from another connection (the list's page) while the busy call is going down.
    contacts::TADOConnection other(base + "Rvx.dll");
    other.Open();
    // The hook runs on each log line and adds the entry when the busy line is written, before the
    // retry is due.
    window.onLog = [&](const std::string& line) {
        if (line == lines::kBusy) contacts::DoNotCallList(other).Add("5556", contacts::DoNotCallReason::ByHand, wednesday(10, 0));
    };
    loadLines(1);
    Runner run(window, db, state, 1);
    run.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(callsTo("5556"), 1);
    EXPECT_EQ(callsTo("5550"), 1);
    const auto rows = run.rows();
    // Three rows, the second being 5556's second attempt, reported as do-not-call although callsTo
    // shows no second dial.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::string(outcomeName(rows[0].outcome)), "busy");
    EXPECT_EQ(rows[1].number, "5556");
    EXPECT_EQ(rows[1].attempt, 2);
    EXPECT_EQ(std::string(outcomeName(rows[1].outcome)), "do-not-call");
}

class UnreadableListTest : public RunPolicyTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};
INSTANTIATE_TEST_SUITE_P(OneAndThreeLines, UnreadableListTest,
                         ::testing::Combine(::testing::Values(1, 3), ::testing::Bool()), [](const auto& info) {
                             // Names the cases, for example ViewOn3 or OtherShapeOn1.
                             return std::string(std::get<1>(info.param) ? "View" : "OtherShape") + "On" +
                                    std::to_string(std::get<0>(info.param));
                         });

// A table of another shape, or a view (from a restored set) that would show no number.
TEST_P(UnreadableListTest, AListThatIsNotOursStopsTheRunBeforeAnyDial) {
    const auto [lineCount, view] = GetParam();
    if (view) {
        // The view has the expected columns, but its where 0 keeps it empty.
        ASSERT_TRUE(test::runOutside(base + "Rvx.dll", {"drop table if exists do_not_call",
                                                         "create view do_not_call as select '1' as number, "
                                                         "0 as added, 0 as reason where 0"}));
    } else {
        ASSERT_TRUE(test::replaceDoNotCallTable(base + "Rvx.dll"));
    }
    open({{"5550", ""}, {"5551", ""}});
    loadLines(lineCount);
    Runner run(window, db, state, lineCount);
    run.start();
    // Sixty virtual seconds are enough, since the run stops before any dial.
    ASSERT_TRUE(runToEnd(core::seconds(60))) << ::testing::PrintToString(window.lines());
    EXPECT_TRUE(dials().empty());
    const Strings log = window.lines();
    EXPECT_NE(std::find(log.begin(), log.end(), lines::kDoNotCallUnreadable), log.end());
    EXPECT_EQ(log.back(), lines::kRunFinished);
    ASSERT_GE(window.messages.size(), 2u);
    // The first message starts with kDoNotCallUnreadable and is more than one character longer, so
    // a reason follows it.
    EXPECT_EQ(window.messages.front().rfind(texts::kDoNotCallUnreadable, 0), 0u) << window.messages.front();
    EXPECT_GT(window.messages.front().size(), std::string(texts::kDoNotCallUnreadable).size() + 1) << "and why";
    EXPECT_FALSE(window.locked);
    // Both kinds of run report the unreadable list through listUnreadable.
    EXPECT_TRUE(run.one ? run.one->listUnreadable() : run.multi->listUnreadable());
    for (const auto& r : run.rows()) EXPECT_NE(std::string(outcomeName(r.outcome)), "heard-main");
}

// ---- retries ----

struct RetryCase {
    int channels;
    // Leaving a count unset lets the retryOnce box decide.
    std::optional<int> busy;
    std::optional<int> noAnswer;
    bool retryOnce;
    // The expected calls to 5556, which is busy, and to 5558, which answers without a key.
    int busyCalls;
    int silentCalls;
};
class RetryCountTest : public RunPolicyTest, public ::testing::WithParamInterface<RetryCase> {};
// Busy 3 gives 1 + 3 = 4 calls to 5556. With the box on and no counts set, 5556 and 5558 are
// called twice each; with the box off, once each.
INSTANTIATE_TEST_SUITE_P(
    Counts, RetryCountTest,
    ::testing::Values(RetryCase{1, std::nullopt, std::nullopt, false, 1, 1},  // the box decides: off
                      RetryCase{1, std::nullopt, std::nullopt, true, 2, 2},   // and on
                      RetryCase{1, 3, 0, true, 4, 1}, RetryCase{1, 5, 2, false, 6, 3}, RetryCase{1, 0, 1, true, 1, 2},
                      RetryCase{3, 3, 0, true, 4, 1}, RetryCase{3, 0, 2, true, 1, 3}),
    [](const auto& info) {
        const RetryCase& c = info.param;
        // Names read, for example, Busy3Silent0BoxOnOn1, with "Box" for an unset count.
        const auto count = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string("Box"); };
        return "Busy" + count(c.busy) + "Silent" + count(c.noAnswer) + (c.retryOnce ? "BoxOn" : "BoxOff") + "On" +
               std::to_string(c.channels);
    });

TEST_P(RetryCountTest, EachKindIsRetriedItsNumberOfTimesEachAttemptARow) {
    const RetryCase c = GetParam();
    // The failing members stand before others: the last member of a one-line run is never
    // retried. 5557 rings out: no failed attempt, unless retries for no answer are set.
    open({{"5556", ""}, {"5558", ""}, {"5557", ""}, {"5550", ""}});
    window.runSettings.retryOnce = c.retryOnce;
    window.runSettings.policy.retries.busy = c.busy;
    window.runSettings.policy.retries.noAnswer = c.noAnswer;
    loadLines(c.channels);
    Runner run(window, db, state, c.channels);
    run.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(callsTo("5556"), c.busyCalls);
    EXPECT_EQ(callsTo("5558"), c.silentCalls);
    // 5557 rings out. It is retried with 5558's count only when the no-answer count is set, and is
    // otherwise called once even with the box on; Busy5Silent2 gives 3 calls to each of them.
    EXPECT_EQ(callsTo("5557"), c.noAnswer ? c.silentCalls : 1);
    EXPECT_EQ(callsTo("5550"), 1);
    std::map<std::string, std::vector<int>> attempts;
    for (const auto& r : run.rows()) {
        attempts[r.number.toStdString()].push_back(r.attempt);
        const std::string n = r.number.toStdString();
        // 5556 ends in 6 and is busy, 5558 ends in 8 and answers without a key, and 5557 rings
        // out; the rows of both 5558 and 5557 are no-answer.
        EXPECT_EQ(outcomeName(r.outcome),
                  std::string(n == "5556" ? "busy" : n == "5558" || n == "5557" ? "no-answer" : "heard-main"));
    }
    for (const auto& [number, list] : attempts) {
        // Each number's rows number their attempts 1, 2, 3 in report order.
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], int(i) + 1) << number;
    }
    EXPECT_EQ(attempts["5556"].size(), std::size_t(c.busyCalls));
}

// A server or network that refuses the call (a 500 or 503 from the proxy) is reported as its
// own outcome, not as a number that could not be reached; its retries stay as they were (a
// refused dial is a failed attempt over several lines, no attempt on one line).
class NetworkRefusalTest : public RunPolicyTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(OneAndThreeLines, NetworkRefusalTest, ::testing::Values(1, 3));

TEST_P(NetworkRefusalTest, ARefusalOfTheNetworkIsReportedAsSuch) {
    const int channels = GetParam();
    open({{"5551", ""}, {"5550", ""}});
    loadLines(channels);
    // Every channel scripts 5551 as refused, so whichever channel dials it gets congestion.
    for (int id = 0; id < channels; ++id) simLine(id).script("5551", tapi::sim::Party::congestion());
    Runner run(window, db, state, channels);
    run.start();
    ASSERT_TRUE(runToEnd());
    // One line dials 5551 once; three lines dial it twice, a first attempt and one retry.
    EXPECT_EQ(callsTo("5551"), channels == 1 ? 1 : 2);
    int refused = 0;
    for (const auto& r : run.rows()) {
        if (r.number != "5551") continue;
        ++refused;
        EXPECT_EQ(outcomeName(r.outcome), std::string("network-refused"));
    }
    // Each dial of 5551 gives exactly one network-refused row.
    EXPECT_EQ(refused, callsTo("5551"));
}

class LaterRetryTest : public RunPolicyTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(OneAndThreeLines, LaterRetryTest, ::testing::Values(1, 3));

TEST_P(LaterRetryTest, RetriesSetForLaterComeAfterTheOtherMembersMinutesApart) {
    open({{"5556", ""}, {"5550", ""}, {"5551", ""}, {"5552", ""}});
    // Two busy retries, each due 30 minutes after the attempt before it.
    window.runSettings.policy.retries.busy = 2;
    window.runSettings.policy.retries.afterMinutes = 30;
    loadLines(GetParam());
    Runner run(window, db, state, GetParam());
    run.start();
    ASSERT_TRUE(runToEnd());
    const auto d = dials();
    std::vector<QDateTime> busy;
    QDateTime lastOther;
    for (const Dial& x : d) {
        if (x.number == "5556") busy.push_back(x.started);
        else lastOther = std::max(lastOther, x.started);
    }
    // Three dials to 5556 plus one each to 5550, 5551 and 5552 make six.
    ASSERT_EQ(busy.size(), 3u);
    ASSERT_EQ(d.size(), 6u);
    // The first retry waits until all the other members have been dialled.
    EXPECT_LT(lastOther, busy[1]) << "the others are called before the retry";
    EXPECT_GE(busy[0].secsTo(busy[1]), 30 * 60);
    EXPECT_GE(busy[1].secsTo(busy[2]), 30 * 60);
    // Two waits of 30 minutes put at least 60, and less than 61, minutes between the first and the
    // last busy dial.
    EXPECT_LT(busy[0].secsTo(busy[2]), 61 * 60) << "no more waiting than the minutes ask";
    const Strings log = window.lines();
    // The wait is shown by a log line starting with kRetryWaitPrefix.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind(lines::kRetryWaitPrefix, 0) == 0; }));
    std::vector<int> attempts;
    for (const auto& r : run.rows()) {
        if (r.number == "5556") attempts.push_back(r.attempt);
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
}

// ---- calling hours ----

std::vector<test::MemberData> answeringMembers(int count) {
    std::vector<test::MemberData> out;
    // The last digit cycles through 0 to 3, so every member presses 1: i = 0 gives 5000, 1 gives
    // 5011, 4 gives 5040 and 11 gives 5113.
    for (int i = 0; i < count; ++i) out.push_back({std::to_string(5000 + 10 * i + i % 4), ""});
    return out;
}

class HoursTest : public RunPolicyTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(OneAndThreeLines, HoursTest, ::testing::Values(1, 3));

TEST_P(HoursTest, AtTheEndOfTheHoursCallsFinishAndTheRunGoesOnAtTheNextAllowedStart) {
    const int lineCount = GetParam();
    open(answeringMembers(12));
    // Saturday to Wednesday, 09:00 to 18:00, waiting at the end of the hours.
    setHours("09:00-18:00", "sat-wed", CallingHours::AtEnd::Wait);
    // Forty seconds before the end of the hours, so only some of the twelve members are dialled
    // before 18:00.
    core::setVirtualWallClockStart(wednesday(17, 59, 20));
    loadLines(lineCount);
    Runner run(window, db, state, lineCount);
    run.start();
    // While it waits, the window says until when.
    const QDateTime saturday(QDate(2026, 1, 10), QTime(9, 0));
    // Runs for at most one virtual hour, until just past 18:01 wall-clock time, to see the waiting
    // window.
    ASSERT_TRUE(core::Scheduler::instance().runUntil([&] { return core::wallClockNow() > wednesday(18, 1); },
                                                     std::chrono::hours(1)));
    EXPECT_EQ(window.progress.b1.toStdString(), texts::kWaitingUntil + persianMoment(saturday));
    EXPECT_TRUE(window.locked);
    ASSERT_TRUE(runToEnd());

    const auto d = dials();
    ASSERT_EQ(d.size(), 12u);
    int before = 0;
    bool finishedAfterTheEnd = false;
    for (const Dial& x : d) {
        const bool early = x.started < wednesday(18, 0);
        EXPECT_TRUE(early || x.started >= saturday) << x.number << " " << x.started.toString().toStdString();
        if (early) {
            ++before;
            // A call dialled before 18:00 may run on past it.
            finishedAfterTheEnd |= x.ended > wednesday(18, 0);
        }
    }
    EXPECT_GT(before, 0);
    EXPECT_LT(before, 12);
    EXPECT_TRUE(finishedAfterTheEnd) << "a call up at 18:00 is not cut";
    const Strings log = window.lines();
    // Exactly one wait line, naming Saturday 09:00.
    EXPECT_EQ(std::count(log.begin(), log.end(), lines::kOutsideHoursWaitPrefix + persianMoment(saturday)), 1);
    for (const auto& r : run.rows()) EXPECT_EQ(std::string(outcomeName(r.outcome)), "heard-main");
}

TEST_P(HoursTest, SetToStopTheRunEndsAtTheEndOfItsHoursOnceItsCallsAreDown) {
    const int lineCount = GetParam();
    open(answeringMembers(12));
    // Every day is allowed, so only the Stop setting ends the run at 18:00.
    setHours("09:00-18:00", "sat-fri", CallingHours::AtEnd::Stop);
    core::setVirtualWallClockStart(wednesday(17, 59, 20));
    loadLines(lineCount);
    Runner run(window, db, state, lineCount);
    run.start();
    ASSERT_TRUE(runToEnd());
    // The run finishes within two minutes after 18:00, once its calls are down.
    EXPECT_LT(core::wallClockNow(), wednesday(18, 2));
    const auto d = dials();
    ASSERT_FALSE(d.empty());
    EXPECT_LT(d.size(), 12u);
    for (const Dial& x : d) {
        EXPECT_LT(x.started, wednesday(18, 0)) << x.number;
        EXPECT_TRUE(x.ended.isValid()) << x.number;
    }
    const Strings log = window.lines();
    const auto ended = std::find(log.begin(), log.end(), lines::kHoursEndedStop);
    ASSERT_NE(ended, log.end());
    EXPECT_EQ(log.back(), lines::kRunFinished);
    for (const auto& r : run.rows()) EXPECT_EQ(std::string(outcomeName(r.outcome)), "heard-main");
}

struct OutsideCase {
    CallingHours::AtEnd atEnd;
    bool starts;
};
class StartedOutsideHoursTest : public RunPolicyTest, public ::testing::WithParamInterface<OutsideCase> {};
INSTANTIATE_TEST_SUITE_P(WaitOrRefuse, StartedOutsideHoursTest,
                         ::testing::Values(OutsideCase{CallingHours::AtEnd::Wait, true},
                                           OutsideCase{CallingHours::AtEnd::Stop, false}),
                         [](const auto& info) { return std::string(info.param.starts ? "Waits" : "Refuses"); });

TEST_P(StartedOutsideHoursTest, SaysSoAndWaitsOrRefuses) {
    const OutsideCase c = GetParam();
    open(answeringMembers(2));
    // The night from 22:00 belongs to the day it starts on: Tuesday's night is allowed, Wednesday's not.
    setHours("22:00-02:00", "tue", c.atEnd);
    // Wednesday 23:00 belongs to Wednesday's night, which is not allowed.
    core::setVirtualWallClockStart(wednesday(23, 0));
    loadLines(1);
    Runner run(window, db, state, 1);
    run.start();
    // Stop refuses at once: a message, no log, no lock, and eight virtual days bring no dial.
    if (!c.starts) {
        EXPECT_EQ(window.messages, Strings{texts::kOutsideHoursRefused});
        EXPECT_TRUE(window.lines().empty());
        EXPECT_FALSE(window.locked);
        core::Scheduler::instance().runFor(std::chrono::hours(24 * 8));
        EXPECT_TRUE(dials().empty());
        return;
    }
    // Wait logs the next Tuesday 22:00 as its last line and dials both members within two minutes
    // of it.
    const QDateTime next(QDate(2026, 1, 13), QTime(22, 0));  // the next Tuesday
    const Strings log = window.lines();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.back(), lines::kOutsideHoursWaitPrefix + persianMoment(next));
    ASSERT_TRUE(runToEnd());
    const auto d = dials();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_GE(d.front().started, next);
    EXPECT_LT(d.back().started, next.addSecs(120));
}

TEST_F(RunPolicyTest, AWindowAcrossMidnightEndsOnTheMorningAfterAnAllowedDay) {
    open(answeringMembers(12));
    setHours("22:00-02:00", "wed", CallingHours::AtEnd::Wait);
    // Thursday 01:59:20 still belongs to Wednesday's night.
    core::setVirtualWallClockStart(QDateTime(QDate(2026, 1, 8), QTime(1, 59, 20)));
    loadLines(1);
    Runner run(window, db, state, 1);
    run.start();
    ASSERT_TRUE(runToEnd());
    // Wednesday's night ends at 02:00 on Thursday; the next allowed start is the following
    // Wednesday at 22:00.
    const QDateTime end(QDate(2026, 1, 8), QTime(2, 0));
    const QDateTime next(QDate(2026, 1, 14), QTime(22, 0));
    const auto d = dials();
    ASSERT_EQ(d.size(), 12u);
    EXPECT_LT(d.front().started, end);
    for (const Dial& x : d) EXPECT_TRUE(x.started < end || x.started >= next) << x.started.toString().toStdString();
    // The twelve calls span both nights, with the first before 02:00 and the last after the next
    // start.
    EXPECT_GE(d.back().started, next);
}

// ---- the opt-out key ----

struct OptOutCase {
    const char* name;
    char key;             // the run's opt-out key; 0: off
    std::string presses;  // what the party presses, from 4 s after the answer, 0.3 s apart
    // Whether Removed.wav is set as the confirmation played after the key.
    bool confirmation;
    int channels;
    // The expected outcome name of 5560's first row.
    const char* outcome;
    // Whether 5560 ends up on the do-not-call list.
    bool listed;
};
class OptOutTest : public RunPolicyTest, public ::testing::WithParamInterface<OptOutCase> {};
// Cases: the key during the start message; 1 then 9 during the main message with confirmation;
// star on three lines; the key turned off; and a key other than the set one. The last two end as
// no-answer and list nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, OptOutTest,
    ::testing::Values(OptOutCase{"DuringTheStartMessage", '9', "9", false, 1, "opted-out", true},
                      OptOutCase{"DuringTheMainMessageConfirmed", '9', "19", true, 1, "opted-out", true},
                      OptOutCase{"StarOnThreeLinesConfirmed", '*', "*", true, 3, "opted-out", true},
                      OptOutCase{"OffTheKeyIsJustAKey", 0, "9", false, 1, "no-answer", false},
                      OptOutCase{"AnotherKeyThanTheSetOne", '9', "8", false, 1, "no-answer", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(OptOutTest, TheKeyListsTheNumberConfirmsAndHangsUp) {
    const OptOutCase c = GetParam();
    open({{"5560", ""}, {"5550", ""}});
    constexpr int kConfirmationSamples = 16000;  // 2 s
    test::writeWave((base + "Removed.wav").toStdString(), std::vector<std::int16_t>(kConfirmationSamples, 3333));
    window.runSettings.policy.optOut.key = c.key;
    if (c.confirmation) window.runSettings.policy.optOut.confirmation = base + "Removed.wav";
    loadLines(c.channels);
    for (int id = 0; id < c.channels; ++id) {
        // 5560 answers and presses the case's keys from 4 s after the answer.
        simLine(id).script("5560", tapi::sim::Party::answers().pressKeys(c.presses, core::seconds(4)));
    }
    Runner run(window, db, state, c.channels);
    run.start();
    ASSERT_TRUE(runToEnd());

    // The key lists 5560 with reason ByKey.
    EXPECT_EQ(contacts::DoNotCallList(db.ADOConnection1).Contains("5560"), c.listed);
    if (c.listed) {
        EXPECT_EQ(contacts::DoNotCallList(db.ADOConnection1).Find("5560")->reason, contacts::DoNotCallReason::ByKey);
    }
    const auto rows = run.rows();
    std::vector<CallRecord> calls;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(calls), [](const CallRecord& r) { return r.number == "5560"; });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(outcomeName(calls.front().outcome), std::string(c.outcome));
    // digits holds every key pressed, for example "19" in the main-message case.
    EXPECT_EQ(calls.front().digits, c.presses);
    EXPECT_EQ(callsTo("5550"), 1) << "the run goes on";
    if (!c.listed) return;
    EXPECT_EQ(calls.size(), 1u) << "never retried";
    // A listed number has one number line in the log.
    EXPECT_EQ(linesAfterNumber("5560").size(), 1u);
    const Strings log = window.lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), lines::kOptedOut), 1);
    // Hung up right after the key, or after the confirmation played to its end.
    tapi::sim::CallRecord sim;
    for (int id = 0; id < c.channels; ++id) {
        for (const auto& x : simLine(id).calls()) {
            // The last sim call to 5560 on any channel is kept.
            if (x.number == "5560") sim = x;
        }
    }
    ASSERT_TRUE(sim.connected && sim.ended);
    // Last key time is the answer + 4 s + 0.3 s for each key after the first, for example 4.3 s
    // after the answer for "19".
    const auto lastKey = *sim.connected + core::seconds(4) + core::ms(300) * (int(c.presses.size()) - 1);
    const auto afterKey = *sim.ended - lastKey;
    // With confirmation, the 2 s wave plays before the hang-up, so the call ends 2 to 3 s after
    // the last key; without it, the call ends within 1 s.
    if (c.confirmation) {
        EXPECT_GE(afterKey, core::seconds(2));
        EXPECT_LT(afterKey, core::seconds(3));
    } else {
        EXPECT_LT(afterKey, core::seconds(1));
    }
}

// ---- settings: texts and the log header ----

TEST(RunPolicyTextTest, HoursDaysAndCountsAreReadStrictly) {
    // Hours take two zero-padded HH:MM times, with blanks around the dash allowed. One-digit
    // hours, equal ends, 24:00, a third time and seconds are refused.
    EXPECT_EQ(parseHours("09:00-18:00"), std::make_pair(QTime(9, 0), QTime(18, 0)));
    EXPECT_EQ(parseHours("22:30 - 02:00"), std::make_pair(QTime(22, 30), QTime(2, 0)));
    for (const char* bad : {"", "9:00-18:00", "09:00", "09:00-09:00", "24:00-02:00", "09:00-18:00-19:00", "09:60-10:00",
                            "ab:cd-18:00", "09:00:00-18:00"}) {
        EXPECT_FALSE(parseHours(bad)) << bad;
    }
    const auto days = [](const char* t) { return parseDays(t); };
    // Days are bits from Saturday at bit 0 to Friday at bit 6. sat-wed sets bits 0 to 4,
    // 0b0011111, and thu-sun wraps over Thursday, Friday, Saturday and Sunday, 0b1100011.
    EXPECT_EQ(days("sat-wed"), WeekDays(0b0011111));
    EXPECT_EQ(days("SAT,mon,thu"), WeekDays(0b0100101));
    EXPECT_EQ(days("thu-sun"), WeekDays(0b1100011)) << "a range wraps after Friday";
    EXPECT_EQ(days("fri"), WeekDays(0b1000000));
    for (const char* bad : {"", "sat-", "saturday", "sat,,mon", "sat-mon-wed", "شنبه"}) EXPECT_FALSE(days(bad)) << bad;
    // Retry counts run from 0 to 5.
    EXPECT_EQ(parseRetryCount("0"), 0);
    EXPECT_EQ(parseRetryCount("5"), 5);
    for (const char* bad : {"-1", "6", "", "x", "1.5"}) EXPECT_FALSE(parseRetryCount(bad)) << bad;
    // Opt-out keys 0, 3, 9, star and hash are accepted. 1 and 2, which isAnswerKey below accepts,
    // are refused.
    for (const char* key : {"0", "3", "9", "*", "#"}) EXPECT_EQ(parseOptOutKey(key), key[0]) << key;
    for (const char* bad : {"1", "2", "", "99", "a", "-"}) EXPECT_FALSE(parseOptOutKey(bad)) << bad;
    EXPECT_EQ(parseCallerName(QString::fromUtf8("دفتر مرکزي")), QString::fromUtf8("دفتر مرکزي"));
    // Caller names refuse a double quote, angle brackets, a backslash and a line break.
    for (const char* bad : {"a\"b", "a<b", "a>b", "a\\b", "a\nb"}) EXPECT_FALSE(parseCallerName(bad)) << bad;
    EXPECT_EQ(parseCallerUser("+98-21.555_1"), "+98-21.555_1");
    // Caller users refuse blanks, @ and an empty text.
    for (const char* bad : {"", "021 555", "a@b", "۰۲۱ ۵"}) EXPECT_FALSE(parseCallerUser(QString::fromUtf8(bad))) << bad;
    // Persian and Arabic-Indic digits are the Latin ones, in every value that takes digits.
    EXPECT_EQ(parseCallerUser(QString::fromUtf8("۰۲۱٥٥٥")), "021555");
    EXPECT_EQ(parseRetryCount(QString::fromUtf8("۳")), 3);
    EXPECT_EQ(parseRetryMinutes(QString::fromUtf8("۱۴۴۰")), 1440);
    EXPECT_EQ(parseHours(QString::fromUtf8("۰۹:۰۰-۱۸:۰۰")), std::make_pair(QTime(9, 0), QTime(18, 0)));
    EXPECT_EQ(parseOptOutKey(QString::fromUtf8("۹")), '9');
    EXPECT_TRUE(isAnswerKey(QString::fromUtf8("۱")));
    EXPECT_TRUE(isAnswerKey("1") && isAnswerKey("2") && !isAnswerKey("9"));
    // Retry minutes run from 1 to 1440.
    EXPECT_EQ(parseRetryMinutes("1440"), 1440);
    for (const char* bad : {"0", "1441", ""}) EXPECT_FALSE(parseRetryMinutes(bad)) << bad;
}

TEST(RunPolicyTextTest, OnlySettingsThatDifferFromTheDefaultsHaveAHeaderLine) {
    // The default policy gives no header lines.
    EXPECT_TRUE(policyHeaderLines(RunPolicy{}).empty());
    RunPolicy p;
    p.retries.busy = 3;
    p.retries.noAnswer = 0;
    p.retries.afterMinutes = 60;
    p.hours.start = QTime(9, 0);
    p.hours.end = QTime(18, 0);
    p.hours.days = *parseDays("sat-wed");
    p.hours.atEnd = CallingHours::AtEnd::Stop;
    p.optOut.key = '9';
    p.optOut.confirmation = "/srv/Removed.wav";
    p.callerId = {.name = "دفتر مرکزي", .user = "02155512345"};
    // Every field is off its default, so each gives one line, in the order asserted.
    p.callDuplicates = true;
    EXPECT_EQ(policyHeaderLines(p),
              (Strings{"تعداد تلاش مجدد براي شماره اشغال : 3", "تعداد تلاش مجدد براي عدم پاسخ : 0",
                       "فاصله تلاش مجدد : 60 دقيقه", "ساعات مجاز تماس : 09:00 تا 18:00",
                       "روزهاي مجاز تماس : شنبه تا چهارشنبه", "پايان ساعات مجاز تماس : توقف عمليات",
                       "کليد انصراف از تماس هاي بعدي : 9", "پيام تاييد انصراف : /srv/Removed.wav",
                       "شناسه تماس گيرنده : دفتر مرکزي <02155512345>",
                       "شماره هاي تکراري گروه دوباره گرفته مي شوند"}));
    RunPolicy d;
    // Days that form no single range are named one by one, with thu-fri written out as two days.
    d.hours.days = *parseDays("sat,sun,tue,thu-fri");
    EXPECT_EQ(policyHeaderLines(d), Strings{"روزهاي مجاز تماس : شنبه ، يکشنبه ، سه شنبه ، پنجشنبه ، جمعه"});
}

TEST(RunPolicyTextTest, TheHoursAllowByTimeAndDayAcrossMidnight) {
    CallingHours h;
    h.start = QTime(22, 0);
    // A night window for Wednesday only, from 22:00 to 02:00 the next morning.
    h.end = QTime(2, 0);
    h.days = *parseDays("wed");
    const QDate wed(2026, 1, 7), thu(2026, 1, 8), tue(2026, 1, 6);
    struct Case {
        QDate date;
        QTime time;
        bool allowed;
    };
    // Wednesday 01:00 belongs to Tuesday's night and Thursday 22:00 to Thursday's, so both are
    // refused, as is Tuesday 23:00.
    for (const Case& c : {Case{wed, QTime(22, 0), true}, Case{wed, QTime(21, 59, 59), false}, Case{thu, QTime(1, 59), true},
                          Case{thu, QTime(2, 0), false}, Case{thu, QTime(22, 0), false}, Case{wed, QTime(1, 0), false},
                          Case{tue, QTime(23, 0), false}}) {
        EXPECT_EQ(h.allows(QDateTime(c.date, c.time)), c.allowed) << c.date.toString().toStdString() << " "
                                                                  << c.time.toString().toStdString();
    }
    // From Thursday 02:00, the next start is the following Wednesday at 22:00.
    EXPECT_EQ(h.nextStart(QDateTime(thu, QTime(2, 0))), QDateTime(QDate(2026, 1, 14), QTime(22, 0)));
    // Default hours allow any time.
    EXPECT_TRUE(CallingHours{}.allows(QDateTime(thu, QTime(3, 0))));
    CallingHours daysOnly;
    daysOnly.days = *parseDays("sat");
    EXPECT_FALSE(daysOnly.allows(QDateTime(thu, QTime(12, 0))));
    // With days only, the next start is midnight of the next allowed day, Saturday 00:00.
    EXPECT_EQ(daysOnly.nextStart(QDateTime(thu, QTime(12, 0))), QDateTime(QDate(2026, 1, 10), QTime(0, 0)));
}

}  // namespace
}  // namespace rvx::app
