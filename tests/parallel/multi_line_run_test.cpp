// A calling run over the three channels of one simulated line, on the virtual clock. The
// called parties follow the simulated line's demo rule by the last digit of the number
// (0-3 press 1, 4-5 press 2, 6 busy, 7 never answers, 8 answers without a key, 9 hangs up),
// so one group holds every kind of call.
#include "app/campaign/calling_run.h"
#include "app/campaign/component_settings.h"
#include "app/campaign/fixed_run_window.h"
#include "app/campaign/multi_line_run.h"
#include "app/contacts/database.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/wave/device.h"
#include "group_data.h"
#include "wave_files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <map>

namespace rvx::app {
namespace {

namespace lines = statuslog::lines;
using Strings = std::vector<std::string>;
using tapi::sim::Line;

// Numbers of every kind; the busy one and the unanswered one also stand last, where a
// one-line run never retries.
const std::vector<test::MemberData> kMembers = {
    {"5550", ""}, {"5551", ""}, {"5554", ""}, {"5556", ""}, {"5557", ""}, {"5558", ""},
    {"5559", ""}, {"5562", ""}, {"5565", ""}, {"5566", ""}, {"5567", ""}, {"5576", ""}};

// The calls that count as failed attempts: busy (6), and answered without a key while the
// start message played (8). A number that rings out (7) is not retried.
bool failsByDemoRule(const std::string& number) { return number.back() == '6' || number.back() == '8'; }

class MultiLineRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        base = dir.path() + "/";
        contacts::createDeliveredDatabase(base + "Rvx.dll");
        test::addGroup(base + "Rvx.dll", 1, "Demo", kMembers);
        test::writeWave((base + "First.wav").toStdString(), std::vector<std::int16_t>(4000, 1111));
        test::writeWave((base + "Orginal.wav").toStdString(), std::vector<std::int16_t>(8000, -2222));
        prepare(window);
        db.ADOConnection1.setDatabasePath(base + "Rvx.dll");
        db.ADOConnection1.Open();
        db.ADOQuery1.Open();
    }

    void prepare(FixedRunWindow& w) {
        w.runFields.startMessage = base + "First.wav";
        w.runFields.mainMessage = base + "Orginal.wav";
        w.runFields.mode = RunMode::OneGroup;
        w.runFields.groupName = "Demo";
    }

    // Loads a configuration of one simulated line with `channels` channels.
    void loadLines(int channels, const std::string& extra = {}) {
        wave::resetDevices();
        tapi::resetService();
        const std::string ini = (base + "telephony.ini").toStdString();
        std::ofstream(ini) << "[line1]\ntype = sim\nname = Demo\nchannels = " << channels << "\n" << extra;
        ASSERT_EQ(tapi::loadConfiguration(ini), tapi::DWORD(channels));
    }
    Line& simLine(int id) { return *dynamic_cast<Line*>(tapi::lineDevice(id)); }

    bool runToEnd(core::Duration limit = core::seconds(1200)) { return runToEnd(window, limit); }
    static bool runToEnd(FixedRunWindow& w, core::Duration limit = core::seconds(1200)) {
        return core::Scheduler::instance().runUntil([&] { return w.finished; }, limit);
    }

    // The calls the lines made: number -> the ids of the lines of each attempt, in order.
    std::map<std::string, std::vector<int>> dialsByNumber(int channels) {
        std::map<std::string, std::vector<int>> out;
        std::vector<std::pair<core::TimePoint, std::pair<std::string, int>>> all;
        for (int id = 0; id < channels; ++id)
            for (const auto& c : simLine(id).calls()) all.push_back({c.started, {c.number, id}});
        std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (const auto& [t, call] : all) out[call.first].push_back(call.second);
        return out;
    }

    QTemporaryDir dir;
    QString base;
    contacts::ContactsData db;
    RunState state;
    FixedRunWindow window;
};

// The log cut into calls: each piece runs from the separator that opens an attempt (the
// retry line's or the number line's) to the line before the next such piece or the end.
struct Piece {
    std::string line;  // the line named before it (empty in a one-line log)
    Strings lines;
};
std::vector<Piece> pieces(const Strings& log) {
    std::vector<Piece> out;
    std::string named;
    bool open = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string& l = log[i];
        const bool next = i + 1 < log.size();
        if (l.rfind(lines::kLinePrefix, 0) == 0) {
            named = l.substr(std::string(lines::kLinePrefix).size());
            open = false;
            continue;
        }
        const bool opensAttempt =
            l == lines::kSeparator && next &&
            (log[i + 1] == lines::kRetry || log[i + 1].rfind(lines::kNumberPrefix, 0) == 0) &&
            !(out.size() && open && out.back().lines.size() == 2 && out.back().lines[1] == lines::kRetry);
        if (opensAttempt) {
            out.push_back(Piece{named, {}});
            open = true;
        } else if (l == lines::kSeparator) {
            open = false;  // a group line or the end of the run
        }
        if (open) out.back().lines.push_back(l);
    }
    return out;
}
std::string numberOf(const Piece& p) {
    for (const auto& l : p.lines)
        if (l.rfind(lines::kNumberPrefix, 0) == 0) return l.substr(std::string(lines::kNumberPrefix).size());
    return {};
}

class EveryMemberTest : public MultiLineRunTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(RetryOnAndOff, EveryMemberTest, ::testing::Bool());

TEST_P(EveryMemberTest, EveryMemberIsCalledOnceOrTwiceOnOneLineAtATime) {
    {
        const bool retry = GetParam();
        window.runSettings.retryOnce = retry;
        loadLines(3);
        MultiLineRun run(window, db, state);
        ASSERT_TRUE(run.activate({0, 1, 2}).empty());
        run.BitBtn6Click();
        ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());

        const auto dials = dialsByNumber(3);
        ASSERT_EQ(dials.size(), kMembers.size());
        for (const auto& m : kMembers) {
            const auto& onLines = dials.at(m.num);
            EXPECT_EQ(onLines.size(), retry && failsByDemoRule(m.num) ? 2u : 1u) << m.num;
            EXPECT_EQ(std::count(onLines.begin(), onLines.end(), onLines.front()), long(onLines.size()))
                << m.num << ": the retry is made on the member's line";
        }
        // Never two calls to one number at the same time, and every line was used.
        for (int a = 0; a < 3; ++a) {
            EXPECT_FALSE(simLine(a).calls().empty()) << "line " << a;
            for (int b = a + 1; b < 3; ++b)
                for (const auto& x : simLine(a).calls())
                    for (const auto& y : simLine(b).calls()) {
                        if (x.number == y.number) EXPECT_TRUE(*x.ended <= y.started || *y.ended <= x.started) << x.number;
                    }
        }
        EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), std::string(texts::kRunFinished)), 1);
        EXPECT_FALSE(window.locked);
        EXPECT_EQ(window.lines().back(), lines::kRunFinished);
        EXPECT_EQ(window.progress.b2, "") << "the labels are emptied at the end";
    }
}

TEST_F(MultiLineRunTest, EachCallIsOneBlockEqualToTheOneLineRunsLinesForIt) {
    // The one-line run of the same group, for the reference lines of every attempt.
    loadLines(1);
    std::map<std::pair<std::string, bool>, Strings> reference;
    {
        KDPhone phone;
        DOReroz voice;
        applyComponentSettings(phone, voice);
        ASSERT_EQ(0, phone.LineActive(0, true));
        FixedRunWindow oneLine;
        prepare(oneLine);
        CallingRun one(oneLine, phone, voice, db, state);
        one.bindEvents();
        one.BitBtn6Click();
        ASSERT_TRUE(runToEnd(oneLine));
        for (const Piece& p : pieces(oneLine.lines())) reference[{numberOf(p), p.lines[1] == lines::kRetry}] = p.lines;
    }
    // The last member is retried only in a run over several lines.
    EXPECT_FALSE(reference.count({"5576", true}));

    loadLines(3);
    MultiLineRun run(window, db, state);
    ASSERT_TRUE(run.activate({0, 1, 2}).empty());
    run.BitBtn6Click();
    ASSERT_TRUE(runToEnd());
    const Strings log = window.lines();
    // The header names the line section, its channels in the run and (a simulated line has
    // none) no pace.
    EXPECT_EQ(Strings(log.begin() + 1, log.begin() + 4),
              (Strings{lines::runLine("Demo", 3, 0), lines::kSeparator, lines::oneGroupRun("Demo")}));
    EXPECT_EQ(lines::runLine("Trunk", 30, 10),
              "خط تلفن عمليات : Trunk ، تعداد کانال : 30 ، حداکثر تماس جديد در ثانيه : 10");

    const auto got = pieces(log);
    std::size_t attempts = 0;
    for (int id = 0; id < 3; ++id) attempts += simLine(id).calls().size();
    ASSERT_EQ(got.size(), attempts) << ::testing::PrintToString(log);
    const auto named = std::count_if(log.begin(), log.end(), [](auto& l) { return l.rfind(lines::kLinePrefix, 0) == 0; });
    EXPECT_EQ(std::size_t(named), attempts) << "one line name before each call's block";
    for (const Piece& p : got) {
        const std::string number = numberOf(p);
        const bool retry = p.lines[1] == lines::kRetry;
        EXPECT_TRUE(p.line == "Demo / 1" || p.line == "Demo / 2" || p.line == "Demo / 3") << p.line;
        if (number == "5576" && retry) {
            Strings expected = {lines::kSeparator, lines::kRetry};
            const Strings& first = reference.at({number, false});
            expected.insert(expected.end(), first.begin(), first.end());
            EXPECT_EQ(p.lines, expected) << "the last member's retry: the busy call again";
            continue;
        }
        ASSERT_TRUE(reference.count({number, retry})) << number << (retry ? " (retry)" : "");
        EXPECT_EQ(p.lines, reference.at({number, retry})) << number << (retry ? " (retry)" : "");
    }
}

TEST_F(MultiLineRunTest, StopHangsUpEveryLineAndTheRunEndsOnceTheCallsAreDown) {
    loadLines(3);
    MultiLineRun run(window, db, state);
    ASSERT_TRUE(run.activate({0, 1, 2}).empty());
    run.BitBtn6Click();
    // Every line in a call (the answering parties are speaking with the start message).
    ASSERT_TRUE(core::Scheduler::instance().runUntil(
        [&] {
            const auto r = run.rows();
            return std::all_of(r.begin(), r.end(), [](auto& x) { return x.activity == LineActivity::StartMessage; });
        },
        core::seconds(60)));
    std::size_t before = 0;
    for (int id = 0; id < 3; ++id) before += simLine(id).calls().size();
    run.BitBtn7Click();
    EXPECT_FALSE(window.locked) << "unlocked at once";
    EXPECT_TRUE(window.messages.empty());
    ASSERT_TRUE(runToEnd(core::seconds(30)));
    std::size_t after = 0;
    for (int id = 0; id < 3; ++id) {
        for (const auto& c : simLine(id).calls()) EXPECT_TRUE(c.ended.has_value()) << c.number;
        after += simLine(id).calls().size();
    }
    EXPECT_EQ(after, before) << "nothing dialled after the stop";
    EXPECT_EQ(window.lines().back(), lines::kRunFinished);
    EXPECT_TRUE(run.quiet());
    core::Scheduler::instance().runFor(core::seconds(30));
    EXPECT_EQ(window.messages.size(), 1u) << "the end is shown once";
    const auto rows = run.reportRows();
    ASSERT_EQ(rows.size(), before);
    for (const auto& r : rows) EXPECT_EQ(std::string(outcomeName(r.outcome)), "stopped") << r.number.toStdString();
}

TEST_F(MultiLineRunTest, ReportRowsNameTheLineOfEachAttemptInDialOrder) {
    loadLines(3);
    MultiLineRun run(window, db, state);
    ASSERT_TRUE(run.activate({0, 1, 2}).empty());
    run.BitBtn6Click();
    ASSERT_TRUE(runToEnd());
    run.finishReport();
    const auto rows = run.reportRows();
    std::map<std::string, std::vector<std::string>> linesByNumber;
    for (const auto& r : rows) linesByNumber[r.number.toStdString()].push_back(r.line.toStdString());
    const auto dials = dialsByNumber(3);
    ASSERT_EQ(linesByNumber.size(), dials.size());
    for (const auto& [number, ids] : dials) {
        std::vector<std::string> expected;
        for (int id : ids) expected.push_back("Demo / " + std::to_string(id + 1));
        EXPECT_EQ(linesByNumber[number], expected) << number;
    }
    const std::map<char, std::string> outcomeByLastDigit = {
        {'0', "heard-main"}, {'1', "heard-main"}, {'2', "heard-main"}, {'4', "refused"}, {'5', "refused"},
        {'6', "busy"}, {'7', "no-answer"}, {'8', "no-answer"}, {'9', "far-end-hung-up"}};
    for (const auto& r : rows) {
        EXPECT_EQ(outcomeName(r.outcome), outcomeByLastDigit.at(r.number.toStdString().back())) << r.number.toStdString();
        EXPECT_EQ(r.group, "Demo");
    }
    const std::string csv = CallReport::csvOf(rows);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "number,group,attempt,dialled,answered,ended,outcome,digits,line");
    EXPECT_NE(csv.find(",Demo / 3\r\n"), std::string::npos);
}

// A call that comes in on a line between two dials is answered and dropped by that line,
// its lines in the line's block. It is no attempt and no dial: on a line whose dials the
// trunk keeps refusing, it neither adds to the refusals in a row nor ends them, so the line
// is still taken out after exactly five.
TEST_F(MultiLineRunTest, ACallComingInBetweenTwoDialsIsNoAttemptAndNoDial) {
    loadLines(3);
    for (const auto& m : kMembers) {
        auto party = Line::demoParty(m.num);
        simLine(1).script(m.num, party.fail(tapi::RequestKind::MakeCall, tapi::LINEERR_CALLUNAVAIL));
    }
    MultiLineRun run(window, db, state);
    ASSERT_TRUE(run.activate({0, 1, 2}).empty());
    bool rang = false;
    run.onRowsChanged = [&] {
        if (rang || run.rows()[1].activity != LineActivity::Decision) return;
        rang = true;
        core::Scheduler::instance().after(core::ms(200), [&] {
            tapi::sim::Incoming call;
            call.number = "7770";
            call.party = tapi::sim::Party::answers().press('5', core::ms(500));
            ASSERT_NE(simLine(1).incoming(call), 0u);
        });
    };
    run.BitBtn6Click();
    ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());
    ASSERT_TRUE(rang);

    const auto& calls = simLine(1).calls();
    const auto in = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.incoming; });
    ASSERT_NE(in, calls.end());
    EXPECT_TRUE(in->connected.has_value()) << "answered";
    ASSERT_TRUE(in->ended.has_value()) << "and dropped";
    // Nothing on that line was dialled while the caller was on it.
    for (const auto& c : calls) {
        if (!c.incoming && c.started > in->started) {
            EXPECT_GE(c.started, *in->ended) << c.number;
        }
    }

    run.finishReport();
    const auto rows = run.reportRows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.number == "7770"; }), 0);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.line == "Demo / 2"; }),
              MultiLineRun::kMaxFailedDials);
    EXPECT_EQ(run.rows()[1].activity, LineActivity::Out);

    // The caller's lines sit in a block of the line that took the call.
    const Strings log = window.lines();
    const auto ring = std::find(log.begin(), log.end(), lines::kIncomingRing);
    ASSERT_NE(ring, log.end());
    const auto named = std::find_if(std::make_reverse_iterator(ring), log.rend(),
                                    [](auto& l) { return l.rfind(lines::kLinePrefix, 0) == 0; });
    ASSERT_NE(named, log.rend());
    EXPECT_EQ(*named, lines::lineLine("Demo / 2"));
    EXPECT_NE(std::find(ring, log.end(), lines::kIncomingDropped), log.end());
    EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), std::string(texts::kRunFinished)), 1);
}

// A group holding one number several times: the number is never on two lines at once, and
// once it answered it is not called again unless duplicates are to be called.
class DuplicateNumberTest : public MultiLineRunTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(SkipOrCall, DuplicateNumberTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CallDuplicates" : "SkipAnswered"; });

TEST_P(DuplicateNumberTest, ANumberHeldSeveralTimesIsNeverCalledTwiceAtOnce) {
    const bool callDuplicates = GetParam();
    // 5551 listens to the main message; 5556 is busy every time.
    const std::vector<test::MemberData> members = {{"5551", ""}, {"5551", ""}, {"5556", ""}, {"5551", ""},
                                                   {"5556", ""}, {"5551", ""}, {"5550", ""}, {"5554", ""}};
    db.ADOConnection1.Close();
    test::addGroup(base + "Rvx.dll", 2, "Twice", members);
    db.ADOConnection1.Open();
    db.ADOQuery1.Open();
    ASSERT_TRUE(db.ADOQuery1.Locate(QStringLiteral("gname"), QStringLiteral("Twice")));  // the group list's choice
    window.runFields.groupName = "Twice";
    window.runSettings.policy.callDuplicates = callDuplicates;
    loadLines(6);
    MultiLineRun run(window, db, state);
    ASSERT_TRUE(run.activate({0, 1, 2, 3, 4, 5}).empty());
    run.BitBtn6Click();
    ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());

    // Every call of every line, by number as dialled; no two calls of one number overlap.
    std::map<std::string, std::vector<std::pair<core::TimePoint, core::TimePoint>>> calls;
    for (int id = 0; id < 6; ++id)
        for (const auto& c : simLine(id).calls()) {
            ASSERT_TRUE(c.ended.has_value()) << c.number;
            calls[c.number].push_back({c.started, *c.ended});
        }
    for (auto& [number, spans] : calls) {
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i)
            EXPECT_LE(spans[i - 1].second, spans[i].first) << number << " called twice at once";
    }
    EXPECT_EQ(calls["5551"].size(), callDuplicates ? 4u : 1u);
    EXPECT_EQ(calls["5556"].size(), 4u) << "each busy member twice: it never answered";
    EXPECT_EQ(calls["5550"].size(), 1u);

    const auto rows = run.reportRows();
    const auto skipped = std::count_if(rows.begin(), rows.end(), [](const CallRecord& r) {
        return std::string(outcomeName(r.outcome)) == "duplicate";
    });
    EXPECT_EQ(skipped, callDuplicates ? 0 : 3);
    const Strings log = window.lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(lines::kAnsweredSkipped)), skipped);
}

// A line whose every dial is refused (at once, or by its reply as a trunk's 403 is) is
// taken out after five in a row; the retry it owed is made on another line.
class RefusingLineTest : public MultiLineRunTest, public ::testing::WithParamInterface<tapi::sim::Fault::When> {};
INSTANTIATE_TEST_SUITE_P(AtOnceAndByTheReply, RefusingLineTest,
                         ::testing::Values(tapi::sim::Fault::When::AtOnce, tapi::sim::Fault::When::Reply));

TEST_P(RefusingLineTest, ALineThatKeepsRefusingDialsIsTakenOut) {
    {
        const auto when = GetParam();
        loadLines(3);
        for (const auto& m : kMembers) {
            auto party = Line::demoParty(m.num);
            simLine(1).script(m.num, party.fail(tapi::RequestKind::MakeCall, tapi::LINEERR_CALLUNAVAIL, when));
        }
        MultiLineRun run(window, db, state);
        ASSERT_TRUE(run.activate({0, 1, 2}).empty());
        run.BitBtn6Click();
        ASSERT_TRUE(runToEnd()) << ::testing::PrintToString(window.lines());

        const Strings log = window.lines();
        const auto out = std::find(log.begin(), log.end(), lines::lineTakenOut("Demo / 2"));
        ASSERT_NE(out, log.end());
        const auto rows = run.reportRows();
        std::vector<std::string> refusedOnLine2;
        for (const auto& r : rows)
            if (r.line == "Demo / 2") {
                EXPECT_EQ(outcomeName(r.outcome), std::string("dial-failed"));
                refusedOnLine2.push_back(r.number.toStdString());
            }
        EXPECT_EQ(refusedOnLine2.size(), std::size_t(MultiLineRun::kMaxFailedDials));
        EXPECT_EQ(run.rows()[1].activity, LineActivity::Out);
        // Every member still had its calls: the ones the bad line took count as failed
        // attempts, and their retries were made.
        std::map<std::string, int> attempts;
        for (const auto& r : rows) ++attempts[r.number.toStdString()];
        for (const auto& m : kMembers) {
            const bool failedOnLine2 = std::count(refusedOnLine2.begin(), refusedOnLine2.end(), m.num) > 0;
            EXPECT_EQ(attempts[m.num], failedOnLine2 || failsByDemoRule(m.num) ? 2 : 1) << m.num;
        }
    }
}

}  // namespace
}  // namespace rvx::app
