// rovanix-run over the four channels of a SIP line registered with a real SIP server
// (Kamailio on loopback, digest authentication), which passes each call on by its first
// digit: 1 to a sipp that answers and presses 1, 2 to a sipp that rings out, 3 to a sipp
// that is busy; 9 it refuses itself (403), which the run takes as a refused dial and retries.
// Twelve members, in real time.
#include "kamailio.h"
#include "run_fixture.h"

#include "app/statuslog/log_lines.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace rvx::run::test {
namespace {

namespace lines = statuslog::lines;
using rvx::test::sip::Kamailio;
using rvx::test::sip::Sipp;

// number,group,attempt,dialled,answered,ended,outcome,digits,line
std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    if (row.ends_with(',')) f.emplace_back();
    return f;
}

class KamailioRunTest : public UnattendedTest {};

TEST_F(KamailioRunTest, TwelveMembersOverFourChannelsThroughTheServer) {
    if (Kamailio::program().empty()) GTEST_SKIP() << "kamailio is not installed (Debian package kamailio)";
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    Sipp answering, ringing, busy;
    answering.calls = 6;
    ringing.calls = 2;
    busy.calls = 4;
    for (Sipp* s : {&answering, &ringing, &busy}) s->seconds = 150;
    ASSERT_TRUE(answering.startServer("uas_answer_late_key", {"-key", "dtmf_pcap", rvx::test::sip::dtmfCapture('1')}));
    ASSERT_TRUE(ringing.startServer("uas_noanswer"));
    ASSERT_TRUE(busy.startServer("uas_busy"));
    Kamailio server;
    Kamailio::Options o;
    o.relayTo = {{'1', answering.port}, {'2', ringing.port}, {'3', busy.port}};
    o.refuseWith = {{'9', 403}};
    ASSERT_TRUE(server.start(o)) << server.error();

    ProgramDir d;
    {
        std::ofstream ini(d.file("telephony.ini"), std::ios::trunc);
        ini << "[line1]\ntype = sip\nname = Trunk\nuri = sip:" << o.user << "@127.0.0.1\n"
            << "proxy = " << server.address() << "\nregistrar = sip:" << server.address() << "\n"
            << "local = 127.0.0.1:" << rvx::test::sip::freePort() << "\npassword = " << o.password << "\n"
            << "rtp_ports = 30000-39998\nanswer_timeout = 4\nchannels = 4\n";
    }
    ::chmod(d.file("telephony.ini").c_str(), 0600);
    const std::vector<std::string> numbers = {"1001", "3001", "9001", "1002", "2001", "1003",
                                              "9002", "1004", "3002", "1005", "2002", "1006"};
    std::vector<rvx::test::MemberData> members;
    for (const auto& n : numbers) members.push_back({n, ""});
    d.addGroup(1, "Trunk", members);

    const RunResult r = d.run({"--group", "Trunk", "--lines", "all", "--log", "run.txt", "--report", "calls.csv"});
    ASSERT_EQ(0, r.exitCode) << r.err << server.logTail();
    SCOPED_TRACE(readFile(d.file("calls.csv")));

    // The report: every attempt, each on the line that made it; a retry on its member's line.
    const Strings rows = csvRows(readFile(d.file("calls.csv")));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "number,group,attempt,dialled,answered,ended,outcome,digits,line");
    std::map<std::string, std::vector<std::vector<std::string>>> byNumber;
    std::set<std::string> linesUsed;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto f = fields(rows[i]);
        ASSERT_EQ(f.size(), 9u) << rows[i];
        byNumber[f[0]].push_back(f);
        linesUsed.insert(f[8]);
    }
    EXPECT_EQ(linesUsed, (std::set<std::string>{"Trunk / 1", "Trunk / 2", "Trunk / 3", "Trunk / 4"}));
    const std::map<char, std::pair<std::size_t, std::string>> expected = {
        {'1', {1, "heard-main"}}, {'2', {1, "no-answer"}}, {'3', {2, "busy"}}, {'9', {2, "network-refused"}}};
    for (const auto& n : numbers) {
        const auto& [count, outcome] = expected.at(n.front());
        const auto& attempts = byNumber[n];
        ASSERT_EQ(attempts.size(), count) << n;
        for (std::size_t a = 0; a < attempts.size(); ++a) {
            EXPECT_EQ(attempts[a][2], std::to_string(a + 1)) << n;
            EXPECT_EQ(attempts[a][6], outcome) << n;
            EXPECT_EQ(attempts[a][8], attempts[0][8]) << n << ": the retry is made on the same line";
        }
        if (n.front() == '1') {
            EXPECT_EQ(attempts[0][7], "1") << n;
        }
    }

    // The log: one block per attempt, each after a line naming its line.
    const auto named = std::count_if(r.out.begin(), r.out.end(),
                                     [](const std::string& l) { return l.rfind(lines::kLinePrefix, 0) == 0; });
    EXPECT_EQ(std::size_t(named), rows.size() - 1);
    EXPECT_EQ(r.out.back(), lines::kRunFinished);

    EXPECT_EQ(answering.process.wait(std::chrono::seconds(20)), 0) << answering.process.logTail();
    EXPECT_EQ(busy.process.wait(std::chrono::seconds(20)), 0) << busy.process.logTail();
    EXPECT_EQ(ringing.process.wait(std::chrono::seconds(20)), 0) << ringing.process.logTail();
    EXPECT_TRUE(server.stop());
}

// A trunk that refuses every call (503): each channel counts its refusals, retries by the
// normal rule on the same channel, and after five in a row is taken out with a log line;
// with every channel out the run ends, the members left undialled.
TEST_F(KamailioRunTest, ATrunkRefusingEveryCallTakesEachChannelOutAfterFive) {
    if (Kamailio::program().empty()) GTEST_SKIP() << "kamailio is not installed (Debian package kamailio)";
    Kamailio server;
    Kamailio::Options o;
    o.refuseWith = {{'9', 503}};
    ASSERT_TRUE(server.start(o)) << server.error();

    ProgramDir d;
    {
        std::ofstream ini(d.file("telephony.ini"), std::ios::trunc);
        ini << "[line1]\ntype = sip\nname = Trunk\nuri = sip:" << o.user << "@127.0.0.1\n"
            << "proxy = " << server.address() << "\nlocal = 127.0.0.1:" << rvx::test::sip::freePort()
            << "\npassword = " << o.password << "\nrtp_ports = 30000-39998\nchannels = 2\n";
    }
    ::chmod(d.file("telephony.ini").c_str(), 0600);
    std::vector<rvx::test::MemberData> members;
    for (int i = 1; i <= 8; ++i) members.push_back({"900" + std::to_string(i), ""});
    d.addGroup(1, "Trunk", members);

    const RunResult r = d.run({"--group", "Trunk", "--lines", "all", "--report", "calls.csv"});
    ASSERT_EQ(0, r.exitCode) << r.err << server.logTail();
    const Strings rows = csvRows(readFile(d.file("calls.csv")));
    SCOPED_TRACE(readFile(d.file("calls.csv")));
    std::map<std::string, int> perLine;
    std::map<std::string, std::vector<std::string>> linesOf;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto f = fields(rows[i]);
        ASSERT_EQ(f.size(), 9u) << rows[i];
        EXPECT_EQ(f[6], "network-refused") << rows[i] << ": the server refused it; the number may be right";
        ++perLine[f[8]];
        linesOf[f[0]].push_back(f[8]);
    }
    EXPECT_EQ(perLine, (std::map<std::string, int>{{"Trunk / 1", 5}, {"Trunk / 2", 5}}));
    for (const auto& [number, onLines] : linesOf) {
        EXPECT_LE(onLines.size(), 2u) << number;
        EXPECT_EQ(onLines.front(), onLines.back()) << number << ": retried on its line";
    }
    EXPECT_FALSE(linesOf.count("9007") || linesOf.count("9008")) << "nothing dialled once every channel was out";
    for (const char* line : {"Trunk / 1", "Trunk / 2"})
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), lines::lineTakenOut(line)), 1) << line;
    EXPECT_EQ(r.out.back(), lines::kRunFinished);
    EXPECT_TRUE(server.stop());
}

}  // namespace
}  // namespace rvx::run::test
