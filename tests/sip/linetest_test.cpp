// linetest, the operator's tool, dialling a SIP line against sipp and baresip: the call's
// progress, the far end's key press, busy and hang-up, and the message heard at the far end.
#include "peers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace rvx::test::sip {
namespace {

class LinetestSip : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef RVX_LINETEST
        GTEST_SKIP() << "linetest is not part of this build";
#else
        // A linetest built without the sip line type lists no line for this file.
        if (run(5060, {"--list"}) != 0 || !printed("Loopback SIP"))
            GTEST_SKIP() << "this linetest does not know SIP lines:\n" << linetest.logTail();
#endif
    }
    // Runs linetest on a one-line SIP configuration calling `peerPort`; returns its exit code.
    std::optional<int> run(std::uint16_t peerPort, std::vector<std::string> args) {
        const auto ini = dir.path() / "telephony.ini";
        std::ofstream(ini) << "[line1]\ntype = sip\nname = Loopback SIP\nuri = sip:rovanix@127.0.0.1\n"
                           << "proxy = 127.0.0.1:" << peerPort << "\nlocal = 127.0.0.1:" << freePort() << "\n"
                           << "rtp_ports = 30000-39998\n";
#ifdef RVX_LINETEST
        args.insert(args.begin(), RVX_LINETEST);
#endif
        // Leak suppressions for the SIP stack come with the inherited LSAN_OPTIONS.
        const std::map<std::string, std::string> env{{"RVX_TELEPHONY_CONFIG", ini.string()}};
        if (!linetest.start(args, dir.path(), env)) return std::nullopt;
        return linetest.wait(std::chrono::seconds(60));
    }
    bool printed(const std::string& text) const { return linetest.logTail().find(text) != std::string::npos; }

    TempDir dir;
    PeerProcess linetest;
};

TEST_F(LinetestSip, DialsPlaysAndHangsUpOnTheFarEndsKey) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer("uas_answer_dtmf", {"-key", "dtmf_pcap", dtmfCapture('1')}));
    const auto message = dir.path() / "message.wav";
    writeWave(message, sweep(16000));
    EXPECT_EQ(run(sipp.port, {"--line", "0", "--dial", "100", "--play", message.string(), "--hangup-on-digit",
                              "--timeout", "20"}),
              0)
        << linetest.logTail();
    EXPECT_TRUE(printed("csConnected")) << linetest.logTail();
    EXPECT_TRUE(printed("digit 1")) << linetest.logTail();
    EXPECT_TRUE(printed("call ended normally")) << linetest.logTail();
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

TEST_F(LinetestSip, ReportsBusyAndAFarEndHangUp) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    const std::pair<const char*, const char*> cases[] = {{"uas_busy", "csBusy"},
                                                        {"uas_answer_hangup", "csRemotePartyDisconnected"}};
    for (const auto& [scenario, state] : cases) {
        Sipp sipp;
        ASSERT_TRUE(sipp.startServer(scenario));
        EXPECT_EQ(run(sipp.port, {"--line", "0", "--dial", "100", "--timeout", "20"}), 0) << linetest.logTail();
        EXPECT_TRUE(printed(state)) << scenario << "\n" << linetest.logTail();
        EXPECT_TRUE(printed("csDisconnected")) << linetest.logTail();
        EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
    }
}

TEST_F(LinetestSip, AFailedAuthenticationIsAnErrorNotANormalEnd) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer("uas_auth_required"));
    // The line has no password: the proxy's challenge cannot be met.
    EXPECT_EQ(run(sipp.port, {"--line", "0", "--dial", "100", "--timeout", "20"}), 4) << linetest.logTail();
    EXPECT_TRUE(printed("lsError 108")) << linetest.logTail();
    EXPECT_TRUE(printed("authentication with the proxy failed")) << linetest.logTail();
    EXPECT_FALSE(printed("call ended normally")) << linetest.logTail();
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

TEST_F(LinetestSip, BaresipHearsTheMessageLinetestPlays) {
    if (Baresip::program().empty()) GTEST_SKIP() << "baresip is not installed (Debian package baresip-core)";
    Baresip peer;
    ASSERT_TRUE(peer.start(15));
    const auto message = sweep(16000);
    const auto file = dir.path() / "message.wav";
    writeWave(file, message);
    // The message lasts two seconds; linetest hangs up a while after it.
    EXPECT_EQ(run(peer.port, {"--line", "0", "--dial", "100", "--play", file.string(), "--timeout", "5"}), 0)
        << linetest.logTail();
    ASSERT_TRUE(peer.process.wait(std::chrono::seconds(30)).has_value());
    const auto heard = readWave(peer.recording());
    ASSERT_FALSE(heard.empty()) << peer.process.logTail();
    EXPECT_GT(bestCorrelation(message, heard), 0.9);
    const auto played = static_cast<long>(audibleLength(message, 500));
    const auto got = static_cast<long>(audibleLength(heard, 500));
    EXPECT_LE(std::abs(played - got), 160) << "played " << played << " samples, heard " << got;
}

}  // namespace
}  // namespace rvx::test::sip
