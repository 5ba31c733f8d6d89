// rovanix-run end to end: the real executable on a simulated line in real time, against a
// database in a temporary folder. Runs that are independent of each other run side by
// side, each in its own folder, to keep the real-time calls short.
#include "run_fixture.h"

#include "app/campaign/run_lock.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "app/statuslog/status_log_file.h"

#include <QFile>

#include <csignal>
#include <sstream>

namespace rvx::run::test {
namespace {

namespace lines = statuslog::lines;
namespace texts = app::texts;

// What the log shows for one call on the demo line, after the number line.
const Strings kBusyCall = {lines::kDialling, lines::kBusy, lines::kDisconnected};
const Strings kUnansweredCall = {lines::kDialling, lines::kPartyHungUp, lines::kDisconnected};
const Strings kHeardMainCall = {lines::kDialling,       lines::kAwaitingAnswer, lines::kMessageRequested,
                                lines::kPlaybackBegan,  lines::kPlaybackEnded,  lines::kDisconnected};
const Strings kRefusedCall = {lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRefused,
                              lines::kDisconnected};
const Strings kHungUpCall = {lines::kDialling, lines::kAwaitingAnswer, lines::kPartyHungUp, lines::kDisconnected};
const Strings kFinished = {lines::kSeparator, lines::kRunFinished};

struct Call {
    std::string number;
    Strings lines;
    int attempts = 1;  // 2: retried
};

Strings groupRun(const std::string& name, const std::vector<Call>& calls) {
    Strings all = {lines::kSeparator, lines::oneGroupRun(name)};
    for (const auto& c : calls) {
        for (int attempt = 1; attempt <= c.attempts; ++attempt) {
            if (attempt == 2) all.insert(all.end(), {lines::kSeparator, lines::kRetry});
            all.insert(all.end(), {lines::kSeparator, lines::numberLine(c.number)});
            all.insert(all.end(), c.lines.begin(), c.lines.end());
        }
    }
    all.insert(all.end(), kFinished.begin(), kFinished.end());
    return all;
}

// The log without its first line, the run header, which is checked for its shape.
Strings afterHeader(const RunResult& r) {
    if (r.out.empty()) return {};
    EXPECT_TRUE(r.out.front().starts_with(lines::kRunHeaderDate)) << r.out.front();
    EXPECT_NE(std::string::npos, r.out.front().find(lines::kRunHeaderTime)) << r.out.front();
    return Strings(r.out.begin() + 1, r.out.end());
}

Strings reportRows(const ProgramDir& d) {
    Strings rows;
    for (const auto& row : csvRows(readFile(d.file("calls.csv")))) rows.push_back(withoutTimes(row));
    return rows;
}

const QStringList kOutputs = {"--log", "run.txt", "--report", "calls.csv"};

// The demo rule by last digit: 6 busy, 7 rings out, no digit unreachable, 1 presses 1,
// 4 presses 2, 9 hangs up. Four groups in four folders at once.
TEST_F(UnattendedTest, EveryOutcomeInTheLogAndTheReport) {
    struct Case {
        std::string group;
        std::vector<rvx::test::MemberData> members;
        Strings log;
        Strings rows;
    };
    const std::vector<Case> cases = {
        {"بدون پاسخ, \"A\"",
         {{"1006", ""}, {"1007", ""}, {"*#", ""}},
         groupRun("بدون پاسخ, \"A\"", {{"1006", kBusyCall}, {"1007", kUnansweredCall}, {"*#", kUnansweredCall}}),
         {}},
        {"B", {{"1001", ""}}, groupRun("B", {{"1001", kHeardMainCall}}), {"1001,B,1,heard-main,1"}},
        {"C", {{"1004", ""}}, groupRun("C", {{"1004", kRefusedCall}}), {"1004,C,1,refused,2"}},
        {"D", {{"1009", ""}}, groupRun("D", {{"1009", kHungUpCall}}), {"1009,D,1,far-end-hung-up,"}},
    };
    std::vector<std::unique_ptr<ProgramDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto& c : cases) {
        dirs.push_back(std::make_unique<ProgramDir>());
        dirs.back()->addGroup(1, c.group, c.members);
        runs.push_back(dirs.back()->start(QStringList{"--group", QString::fromStdString(c.group), "--no-retry"} +
                                          kOutputs));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].group);
        const RunResult r = ProgramDir::finish(*runs[i]);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(cases[i].log, afterHeader(r));
        // The log file holds the same lines in the log file format.
        EXPECT_EQ(statuslog::encodeLog(r.out).bytes, readFile(dirs[i]->file("run.txt")));
        // The end-of-run message goes where messages go.
        EXPECT_EQ(std::string(texts::kRunFinished) + "\n", r.err);
        if (i == 0) {
            // The group name is quoted as CSV needs it.
            const Strings rows = csvRows(readFile(dirs[i]->file("calls.csv")));
            ASSERT_EQ(4u, rows.size());
            EXPECT_EQ("number,group,attempt,dialled,answered,ended,outcome,digits", rows[0]);
            const std::string g = ",\"بدون پاسخ, \"\"A\"\"\",1,";
            EXPECT_TRUE(rows[1].starts_with("1006" + g) && rows[1].ends_with(",busy,")) << rows[1];
            EXPECT_TRUE(rows[2].starts_with("1007" + g) && rows[2].ends_with(",no-answer,")) << rows[2];
            EXPECT_TRUE(rows[3].starts_with("*#" + g) && rows[3].ends_with(",unreachable,")) << rows[3];
        } else {
            Strings expected = {withoutTimes("number,group,attempt,dialled,answered,ended,outcome,digits")};
            expected.insert(expected.end(), cases[i].rows.begin(), cases[i].rows.end());
            EXPECT_EQ(expected, reportRows(*dirs[i]));
        }
    }
}

// A busy member is called twice with the retry on, once with it off; both runs at once.
// (The last member of a group gets no retry, so an unreachable number follows.)
TEST_F(UnattendedTest, RetryOnAndOff) {
    ProgramDir on, off;
    for (ProgramDir* d : {&on, &off}) d->addGroup(1, "G", {{"1006", ""}, {"*#", ""}});
    auto withRetry = on.start(QStringList{"--group", "G"} + kOutputs);
    auto withoutRetry = off.start(QStringList{"--group", "G", "--no-retry"} + kOutputs);
    const std::string header = withoutTimes("number,group,attempt,dialled,answered,ended,outcome,digits");

    const RunResult r1 = ProgramDir::finish(*withRetry);
    EXPECT_EQ(0, r1.exitCode) << r1.err;
    EXPECT_EQ(groupRun("G", {{"1006", kBusyCall, 2}, {"*#", kUnansweredCall}}), afterHeader(r1));
    EXPECT_EQ((Strings{header, "1006,G,1,busy,", "1006,G,2,busy,", "*#,G,1,unreachable,"}), reportRows(on));

    const RunResult r2 = ProgramDir::finish(*withoutRetry);
    EXPECT_EQ(0, r2.exitCode) << r2.err;
    EXPECT_EQ(groupRun("G", {{"1006", kBusyCall}, {"*#", kUnansweredCall}}), afterHeader(r2));
    EXPECT_EQ((Strings{header, "1006,G,1,busy,", "*#,G,1,unreachable,"}), reportRows(off));
}

// SIGTERM while the number rings: the call is hung up before the program ends, and both
// files hold what happened.
TEST_F(UnattendedTest, SigtermStopsTheRunAndWritesBothFiles) {
    ProgramDir d;
    auto p = d.start(QStringList{"--number", "1007"} + kOutputs);
    std::string seen;
    while (seen.find(lines::kDialling) == std::string::npos && p->waitForReadyRead(20000)) {
        seen += p->readAllStandardOutput().toStdString();
    }
    ASSERT_NE(std::string::npos, seen.find(lines::kDialling)) << seen;
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    RunResult r = ProgramDir::finish(*p);
    EXPECT_TRUE(r.exitedNormally);
    EXPECT_EQ(3, r.exitCode) << r.err;
    Strings all;
    std::istringstream in(seen);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    all.insert(all.end(), r.out.begin(), r.out.end());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ((Strings{lines::kSeparator, lines::kOneNumberRun, lines::kSeparator, lines::numberLine("1007"),
                       lines::kDialling, lines::kDisconnected}),
              Strings(all.begin() + 1, all.end()));
    EXPECT_EQ(statuslog::encodeLog(all).bytes, readFile(d.file("run.txt")));
    const Strings rows = reportRows(d);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("1007,,1,stopped,", rows[1]);
}

// A dial the line refuses would leave the run waiting for a stop button: it is stopped
// there, with its files written.
TEST_F(UnattendedTest, FailedDialStopsTheRunWithFour) {
    ProgramDir d;
    const RunResult r = d.run(QStringList{"--number", "letters"} + kOutputs);
    EXPECT_EQ(4, r.exitCode) << r.err;
    EXPECT_EQ((Strings{lines::kSeparator, lines::kOneNumberRun, lines::kSeparator, lines::numberLine("letters"),
                       lines::kDialFailed}),
              afterHeader(r));
    EXPECT_EQ(statuslog::encodeLog(r.out).bytes, readFile(d.file("run.txt")));
    const Strings rows = reportRows(d);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("letters,,1,dial-failed,", rows[1]);
}

TEST_F(UnattendedTest, SecondRunIsRefusedByTheLock) {
    ProgramDir d;
    app::RunLock first;
    ASSERT_EQ(0, first.acquire(d.path()));
    const RunResult r = d.run(QStringList{"--number", "1006"} + kOutputs);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("rovanix-run: " + std::string(texts::kRunLocked) + "\n", r.err);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(QFile::exists(d.path() + "calls.csv"));
}

// Refusals: exit status 1, the reason on standard error, nothing dialled, nothing written.
TEST_F(UnattendedTest, RefusedRunsChangeNothing) {
    struct Case {
        QStringList args;
        std::string message;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {{"--group", "nope"}, "no group named \"nope\""},
        {{"--group", "G", "--filter", "birthday:13/40"}, texts::kBadFilterDate},
        {{"--group", "Empty"}, texts::kEmptyGroup},
        {{"--number", "1006", "--start", "missing.wav"}, "cannot read the message file missing.wav"},
        {{"--number", "1006", "--line", "5"}, texts::kModemActivationFailed},
        {{"--number", "1006", "--report", "no/such/folder/calls.csv"}, "cannot write into the folder"},
    };
    ProgramDir d;
    d.addGroup(1, "G", {{"1006", "01/01"}});
    d.addGroup(2, "Empty", {});
    const std::string database = readFile(d.file("Rvx.dll"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = d.run(c.args + QStringList{"--log", "run.txt"});
        EXPECT_EQ(1, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        for (const auto& line : r.out) EXPECT_NE(lines::kDialling, line);
        EXPECT_FALSE(QFile::exists(d.path() + "run.txt"));
    }
    EXPECT_EQ(database, readFile(d.file("Rvx.dll")));

    // No message files beside the program: the window's own refusal.
    QFile::remove(d.path() + "First.wav");
    const RunResult r = d.run({"--number", "1006"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(std::string(texts::kNoStartMessage) + "\n", r.err);

    // No database: refused, and none is made.
    QFile::remove(d.path() + "Rvx.dll");
    const RunResult none = d.run({"--all"});
    EXPECT_EQ(1, none.exitCode);
    EXPECT_NE(std::string::npos, none.err.find("no database")) << none.err;
    EXPECT_FALSE(QFile::exists(d.path() + "Rvx.dll"));
}

TEST_F(UnattendedTest, BadArgumentsExitWithTwo) {
    const std::vector<QStringList> cases = {
        {},
        {"--number"},
        {"--number", "1006", "--all"},
        {"--all", "--replays", "8"},
        {"--all", "--replays", "0"},
        {"--all", "--filter", "birthday:0101"},
        {"--all", "--filter", "payday:01/01"},
        {"--number", "1006", "--filter", "birthday:01/01"},
        {"--all", "--retry=yes"},
        {"--all", "--line", "-1"},
        {"--all", "--frobnicate"},
    };
    ProgramDir d;
    const std::string database = readFile(d.file("Rvx.dll"));
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const RunResult r = d.run(args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(std::string::npos, r.err.find("usage: rovanix-run")) << r.err;
    }
    EXPECT_EQ(database, readFile(d.file("Rvx.dll")));
}

}  // namespace
}  // namespace rvx::run::test
