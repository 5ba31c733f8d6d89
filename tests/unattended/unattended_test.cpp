// rovanix-run end to end: the real executable on a simulated line in real time, against a
// database in a temporary folder. Runs that are independent of each other run side by
// side, each in its own folder, to keep the real-time calls short.
#include "run_fixture.h"

#include "app/folderlock/folder_lock.h"
#include "app/contacts/do_not_call.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "app/statuslog/status_log_file.h"

#include <QFile>

#include <csignal>
#include <regex>
#include <set>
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
    int attempts = 1;  // 2 and more: retried
};

Strings groupRun(const std::string& name, const std::vector<Call>& calls) {
    Strings all = {lines::kSeparator, lines::oneGroupRun(name)};
    for (const auto& c : calls) {
        for (int attempt = 1; attempt <= c.attempts; ++attempt) {
            if (attempt >= 2) all.insert(all.end(), {lines::kSeparator, lines::kRetry});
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

// Calling hours from two to three hours from now (local time), which never hold now.
QString outsideHours() {
    const QTime now = QTime::currentTime();
    return now.addSecs(2 * 3600).toString("HH:mm") + "-" + now.addSecs(3 * 3600).toString("HH:mm");
}

// What a running rovanix-run wrote to standard output until `line` came (bounded).
std::string readUntil(QProcess& p, const char* line) {
    std::string seen;
    while (seen.find(line) == std::string::npos && p.waitForReadyRead(20000)) {
        seen += p.readAllStandardOutput().toStdString();
    }
    return seen;
}

// The lines read while the run went on, then the rest of its output.
Strings wholeLog(const std::string& seen, const RunResult& r) {
    Strings all;
    std::istringstream in(seen);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    all.insert(all.end(), r.out.begin(), r.out.end());
    return all;
}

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
        {"B", {{"1001", ""}}, groupRun("B", {{"1001", kHeardMainCall}}), {"1001,B,1,heard-main,1,Test line"}},
        {"C", {{"1004", ""}}, groupRun("C", {{"1004", kRefusedCall}}), {"1004,C,1,refused,2,Test line"}},
        {"D", {{"1009", ""}}, groupRun("D", {{"1009", kHungUpCall}}), {"1009,D,1,far-end-hung-up,,Test line"}},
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
            EXPECT_EQ("number,group,attempt,dialled,answered,ended,outcome,digits,line", rows[0]);
            const std::string g = ",\"بدون پاسخ, \"\"A\"\"\",1,";
            EXPECT_TRUE(rows[1].starts_with("1006" + g) && rows[1].ends_with(",busy,,Test line")) << rows[1];
            EXPECT_TRUE(rows[2].starts_with("1007" + g) && rows[2].ends_with(",no-answer,,Test line")) << rows[2];
            EXPECT_TRUE(rows[3].starts_with("*#" + g) && rows[3].ends_with(",unreachable,,Test line")) << rows[3];
        } else {
            Strings expected = {withoutTimes("number,group,attempt,dialled,answered,ended,outcome,digits,line")};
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
    const std::string header = withoutTimes("number,group,attempt,dialled,answered,ended,outcome,digits,line");

    const RunResult r1 = ProgramDir::finish(*withRetry);
    EXPECT_EQ(0, r1.exitCode) << r1.err;
    EXPECT_EQ(groupRun("G", {{"1006", kBusyCall, 2}, {"*#", kUnansweredCall}}), afterHeader(r1));
    EXPECT_EQ((Strings{header, "1006,G,1,busy,,Test line", "1006,G,2,busy,,Test line", "*#,G,1,unreachable,,Test line"}), reportRows(on));

    const RunResult r2 = ProgramDir::finish(*withoutRetry);
    EXPECT_EQ(0, r2.exitCode) << r2.err;
    EXPECT_EQ(groupRun("G", {{"1006", kBusyCall}, {"*#", kUnansweredCall}}), afterHeader(r2));
    EXPECT_EQ((Strings{header, "1006,G,1,busy,,Test line", "*#,G,1,unreachable,,Test line"}), reportRows(off));
}

// SIGTERM while the number rings: the call is hung up before the program ends, and both
// files hold what happened.
TEST_F(UnattendedTest, SigtermStopsTheRunAndWritesBothFiles) {
    ProgramDir d;
    auto p = d.start(QStringList{"--number", "1007"} + kOutputs);
    const std::string seen = readUntil(*p, lines::kDialling);
    ASSERT_NE(std::string::npos, seen.find(lines::kDialling)) << seen;
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    RunResult r = ProgramDir::finish(*p);
    EXPECT_TRUE(r.exitedNormally);
    EXPECT_EQ(3, r.exitCode) << r.err;
    const Strings all = wholeLog(seen, r);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ((Strings{lines::kSeparator, lines::kOneNumberRun, lines::kSeparator, lines::numberLine("1007"),
                       lines::kDialling, lines::kDisconnected}),
              Strings(all.begin() + 1, all.end()));
    EXPECT_EQ(statuslog::encodeLog(all).bytes, readFile(d.file("run.txt")));
    const Strings rows = reportRows(d);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("1007,,1,stopped,,Test line", rows[1]);
}

// A start message that cannot be replayed to a party who never presses a key: the call is
// given up there and the run goes on to its end.
TEST_F(UnattendedTest, StartMessageThatCannotBeReplayedEndsTheCall) {
    ProgramDir d;
    auto p = d.start(QStringList{"--number", "1008"} + kOutputs);
    const std::string seen = readUntil(*p, lines::kAwaitingAnswer);
    ASSERT_NE(std::string::npos, seen.find(lines::kAwaitingAnswer)) << seen;
    ASSERT_TRUE(QFile::remove(d.path() + "First.wav"));  // its first play goes on
    const RunResult r = ProgramDir::finish(*p);
    EXPECT_EQ(0, r.exitCode) << r.err;
    const Strings all = wholeLog(seen, r);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ((Strings{lines::kSeparator, lines::kOneNumberRun, lines::kSeparator, lines::numberLine("1008"),
                       lines::kDialling, lines::kAwaitingAnswer, lines::kStartMessageFailed, lines::kDisconnected,
                       lines::kSeparator, lines::kRunFinished}),
              Strings(all.begin() + 1, all.end()));
    const Strings rows = reportRows(d);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("1008,,1,play-failed,,Test line", rows[1]);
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
    EXPECT_EQ("letters,,1,dial-failed,,Test line", rows[1]);
}

TEST_F(UnattendedTest, SecondRunIsRefusedByTheLock) {
    ProgramDir d;
    folderlock::FolderLock first;
    ASSERT_TRUE(first.claim(d.path(), folderlock::Program::WindowRun).ok());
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
        // Valid in their first two characters; the window's boxes hold no more.
        {{"--group", "G", "--filter", "birthday:123/0"}, texts::kBadFilterDate},
        {{"--group", "G", "--filter", "birthday:1/234"}, texts::kBadFilterDate},
        {{"--group", "G", "--filter", "birthday:12/30x"}, texts::kBadFilterDate},
        {{"--group", "Empty"}, texts::kEmptyGroup},
        {{"--number", "1006", "--start", "missing.wav"}, "cannot read the message file missing.wav"},
        {{"--number", "1006", "--line", "5"}, texts::kModemActivationFailed},
        {{"--number", "1006", "--report", "no/such/folder/calls.csv"}, "cannot write into the folder"},
        // Hours that begin two hours from now: outside them, a run set to stop is refused.
        {{"--number", "1006", "--hours", outsideHours(), "--at-hours-end", "stop"}, texts::kOutsideHoursRefused},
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

// Retries and the do-not-call list reach the run: a busy member tried three times, a listed
// one never dialled, and the setting in the log header.
TEST_F(UnattendedTest, RetryCountsAndTheDoNotCallListReachTheRun) {
    ProgramDir d;
    d.addGroup(1, "G", {{"1006", ""}, {"1007", ""}});
    {
        contacts::TADOConnection c(d.path() + "Rvx.dll");
        c.Open();
        ASSERT_EQ(contacts::DoNotCallList(c).Add("1007", contacts::DoNotCallReason::ByHand, QDateTime::currentDateTimeUtc()),
                  contacts::DoNotCallAdd::Added);
    }
    const RunResult r = d.run(QStringList{"--group", "G", "--retries-busy", "2"} + kOutputs);
    EXPECT_EQ(0, r.exitCode) << r.err;
    Strings expected = {"تعداد تلاش مجدد براي شماره اشغال : 2"};
    const Strings run = groupRun("G", {{"1006", kBusyCall, 3}, {"1007", {lines::kDoNotCallSkipped}}});
    expected.insert(expected.end(), run.begin(), run.end());
    EXPECT_EQ(expected, afterHeader(r));
    EXPECT_EQ((Strings{withoutTimes("number,group,attempt,dialled,answered,ended,outcome,digits,line"),
                       "1006,G,1,busy,,Test line", "1006,G,2,busy,,Test line", "1006,G,3,busy,,Test line",
                       "1007,G,1,do-not-call,,Test line"}),
              reportRows(d));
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
        {"--all", "--retries-busy", "6"},
        {"--all", "--retries-no-answer", "-1"},
        {"--all", "--retry-after", "0"},
        {"--all", "--hours", "9-18"},
        {"--all", "--hours", "09:00-09:00"},
        {"--all", "--days", "weekdays"},
        {"--all", "--at-hours-end", "later"},
        {"--all", "--opt-out-key", "1"},
        {"--all", "--opt-out-key", "92"},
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

TEST_F(UnattendedTest, MessagesAreInPersianInAPersianLocaleAndEnglishOtherwise) {
    ProgramDir d;
    struct Case {
        const char* language;
        QStringList args;
        int exitCode;
        std::string message;  // standard error's first line
        std::string usage;    // a part of the usage after it; empty: none
    };
    const Case cases[] = {
        {"C.UTF-8", {"--all", "--hours", "9-18"}, 2, "rovanix-run: --hours needs two different times of day, HH:MM-HH:MM",
         "usage: rovanix-run"},
        {"fa_IR.UTF-8", {"--all", "--hours", "9-18"}, 2,
         "rovanix-run: --hours به دو ساعت متفاوت از روز، به شکل HH:MM-HH:MM نیاز دارد", "روش استفاده: rovanix-run"},
        {"fa_IR.UTF-8", {"--all", "--bogus"}, 2, "rovanix-run: آرگومان ناشناخته: --bogus", "نمایش همین متن"},
        // "@" with no file name: the program's own words, not Qt's warning about an empty name.
        {"C.UTF-8", {"--all", "--start-text", "@"}, 1, "rovanix-run: the start message text: no file name given", ""},
        {"fa_IR.UTF-8", {"--all", "--start-text", "@"}, 1, "rovanix-run: متن پیام شروع: نام فایلی داده نشده است", ""},
        {"fa_IR.UTF-8", {"--all", "--main-text", ""}, 1, "rovanix-run: متن پیام اصلی: متن خالی است", ""},
        {"fa_IR.UTF-8", {"--group", "nope"}, 1, "rovanix-run: گروهی به نام «nope» وجود ندارد", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.args.join(' ').toStdString());
        d.language = QString::fromLatin1(c.language);
        const RunResult r = d.run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << r.err;
        if (c.usage.empty()) EXPECT_EQ(r.err, c.message + "\n");
        else EXPECT_NE(std::string::npos, r.err.find(c.usage)) << r.err;
    }

    // --help in each language, every option in both.
    d.language = QStringLiteral("fa_IR.UTF-8");
    const RunResult persian = d.run({"--help"});
    d.language = QStringLiteral("C.UTF-8");
    const RunResult english = d.run({"--help"});
    EXPECT_EQ(0, persian.exitCode);
    EXPECT_EQ(persian.out.front(), "روش استفاده: rovanix-run (--number NUMBER | --group NAME | --all) [options]");
    EXPECT_EQ(english.out.front(), "usage: rovanix-run (--number NUMBER | --group NAME | --all) [options]");
    auto options = [](const Strings& lines) {
        std::set<std::string> found;
        const std::regex option("--[a-z][a-z-]*");
        for (const auto& line : lines) {
            for (auto m = std::sregex_iterator(line.begin(), line.end(), option); m != std::sregex_iterator(); ++m)
                found.insert(m->str());
        }
        return found;
    };
    EXPECT_EQ(options(persian.out), options(english.out));
    EXPECT_GE(options(english.out).size(), 27u);
}

}  // namespace
}  // namespace rvx::run::test
