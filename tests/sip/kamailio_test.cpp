// A SIP line behind the test SIP server: it registers with its password, its calls pass the
// server's challenge and reach the peer the number names, and a call the server refuses ends
// rejected. A wrong password gets no call through.
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sip/sip_provider.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"
#include "kamailio.h"
#include "sip_service_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi;

// A fixture that skips when kamailio or sipp is missing. Both run as real processes, so the test
// runs on real time.
class KamailioLineTest : public SipServiceTest {
protected:
    void SetUp() override {
        if (Kamailio::program().empty()) GTEST_SKIP() << "kamailio is not installed (Debian package kamailio)";
        if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        // Real time is chosen before the base fixture's SetUp runs.
        useRealTime();
        SipServiceTest::SetUp();
    }

    // Writes a telephony.ini with a single line whose proxy and registrar are the server and whose
    // local port is fresh. The file holds the password, so only its owner may read it. Exactly one
    // line must load before the line is opened.
    void openLine(const std::string& password) {
        const auto file = (dir.path() / "telephony.ini").string();
        std::ofstream(file) << "[line1]\ntype = sip\nname = Behind the server\nuri = sip:rovanix@127.0.0.1\n"
                            << "proxy = " << server.address() << "\nregistrar = sip:" << server.address() << "\n"
                            << "local = 127.0.0.1:" << freePort() << "\npassword = " << password << "\n"
                            << "rtp_ports = 30000-39998\n";
        ::chmod(file.c_str(), 0600);
        ASSERT_EQ(loadConfiguration(file), 1u) << (configurationMessages().empty() ? "" : configurationMessages().back());
        ASSERT_NO_FATAL_FAILURE(open(0));
    }
    bool waitFor(DWORD msg, DWORD_PTR p1) { return LineClient::waitFor(msg, p1, core::seconds(20)); }
    // The reply of request `id`, whatever its result.
    std::optional<DWORD_PTR> replyOf(LONG id) {
        core::Scheduler::instance().runRealUntil(
            [&] {
                return std::any_of(events.begin(), events.end(),
                                   [&](const Event& e) { return e.msg == LINE_REPLY && e.p1 == DWORD_PTR(id); });
            },
            core::seconds(20));
        for (const auto& e : events)
            if (e.msg == LINE_REPLY && e.p1 == DWORD_PTR(id)) return e.p2;
        return std::nullopt;
    }

    TempDir dir;
    Kamailio server;
};

// "3001" starts with 3, so the server relays it to the busy sipp scenario. "9001" starts with 9
// and is refused with 403.
TEST_F(KamailioLineTest, CallsPassTheChallengeAndReachThePeerTheNumberNames) {
    Sipp busy;
    ASSERT_TRUE(busy.startServer("uas_busy"));
    Kamailio::Options o;
    o.relayTo = {{'3', busy.port}};
    o.refuseWith = {{'9', 403}};
    ASSERT_TRUE(server.start(o)) << server.error();
    openLine(o.password);

    HCALL call = 0;
    const LONG id = lineMakeCall(line, &call, "3001", 0, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED)) << server.logTail() << busy.process.logTail();
    // A result of 0 means the request itself succeeded; the busy answer shows up in the disconnect
    // mode instead.
    EXPECT_EQ(replyOf(id), DWORD_PTR(0));
    EXPECT_EQ(states().back(), (std::pair<DWORD_PTR, DWORD_PTR>{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY}));
    dropAndExpectIdle(call);
    // Exit status 0 from sipp means its scenario ran to the end.
    EXPECT_EQ(busy.process.wait(std::chrono::seconds(30)), 0) << busy.process.logTail();

    // Refused by the server itself (403): the call ends rejected before anything rang.
    events.clear();
    HCALL refused = 0;
    const LONG id2 = lineMakeCall(line, &refused, "9001", 0, nullptr);
    ASSERT_GT(id2, 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED)) << server.logTail();
    EXPECT_EQ(states().back(), (std::pair<DWORD_PTR, DWORD_PTR>{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT}));
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_RINGBACK));
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    dropAndExpectIdle(refused);
    // True means the server ended on the signal within the wait.
    EXPECT_TRUE(server.stop());
}

// The call is refused at the challenge, so the request's reply is non-zero and the busy peer is
// never reached.
TEST_F(KamailioLineTest, AWrongPasswordGetsNoCallThrough) {
    Sipp busy;
    ASSERT_TRUE(busy.startServer("uas_busy"));
    Kamailio::Options o;
    o.relayTo = {{'3', busy.port}};
    ASSERT_TRUE(server.start(o)) << server.error();
    openLine("not-the-password");
    HCALL call = 0;
    const LONG id = lineMakeCall(line, &call, "3001", 0, nullptr);
    ASSERT_GT(id, 0);
    const auto result = replyOf(id);
    ASSERT_TRUE(result.has_value()) << server.logTail();
    EXPECT_NE(*result, DWORD_PTR(0));
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_PROCEEDING)) << "the peer was never reached";
}

}  // namespace
}  // namespace rvx::test::sip
