// The channels of one SIP line share its pace: new calls go out `calls_per_second` apart on
// the program's clock, here the virtual one, so nothing goes out until the test moves it.
// The far end is a scripted proxy that never answers; a scripted caller calls in.
#include "peers.h"
#include "sip_service_test.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

#include <sys/stat.h>

namespace rvx::test::sip {
namespace {

using namespace tapi;

class TrunkPaceTest : public SipServiceTest {
protected:

    // One SIP line of `channels` channels calling through the scripted proxy; every
    // channel opened by this application.
    void openChannels(int channels, int callsPerSecond, const std::string& name = "Trunk",
                      const std::string& extra = {}) {
        linePort = freePort();
        const auto file = (dir.path() / "telephony.ini").string();
        std::ofstream(file) << "[line1]\ntype = sip\nname = " << name << "\nuri = sip:rovanix@127.0.0.1\n"
                            << "proxy = 127.0.0.1:" << proxy.port() << "\nlocal = 127.0.0.1:" << linePort << "\n"
                            << "rtp_ports = 30000-39998\nchannels = " << channels
                            << "\ncalls_per_second = " << callsPerSecond << "\n" << extra;
        ::chmod(file.c_str(), 0600);
        ASSERT_EQ(loadConfiguration(file), DWORD(channels));
        ASSERT_NO_FATAL_FAILURE(open(0));
        lines.push_back(line);
        for (int i = 1; i < channels; ++i) {
            HLINE h = 0;
            ASSERT_EQ(0, lineOpen(app, DWORD(i), &h, TAPI_CURRENT_VERSION, 0, 1,
                                  LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_AUTOMATEDVOICE,
                                  nullptr));
            lines.push_back(h);
        }
    }

    // Lets the SIP thread's events in for `realMs` while the clock stands still, noting
    // each new call the proxy received (by its Call-ID) and every answer `caller` got.
    void pump(int realMs, ScriptedPeer* caller = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end) {
            core::Scheduler::instance().waitForPost(std::chrono::milliseconds(10));
            core::Scheduler::instance().processPending();
            while (auto d = proxy.receive(0))
                if (firstLine(*d).rfind("INVITE ", 0) == 0 && invites.insert(headerValue(*d, "Call-ID")).second)
                    inviteTexts.push_back(*d);
            if (caller)
                while (auto d = caller->receive(0)) answers.push_back(firstLine(*d));
        }
    }
    // Pumps until the proxy has received `count` calls (at most 10 s).
    bool pumpUntilInvites(std::size_t count) {
        for (int i = 0; i < 100 && invites.size() < count; ++i) pump(100);
        return invites.size() == count;
    }

    TempDir dir;
    ScriptedPeer proxy;
    std::uint16_t linePort = 0;
    std::vector<HLINE> lines;
    std::set<std::string> invites;
    std::vector<std::string> inviteTexts;  // each new call's INVITE as the proxy received it
    std::vector<std::string> answers;
};

// The requests of the waiting calls are answered at once, however long the wait: the
// phone component gives a request 10 s, and 30 channels at 2 a second wait up to 15 s.
TEST_F(TrunkPaceTest, NewCallsOfTheChannelsGoOutAtTheLinesPace) {
    ASSERT_NO_FATAL_FAILURE(openChannels(3, 2));
    std::vector<LONG> requests;
    std::vector<HCALL> calls(lines.size(), 0);  // written when the replies come
    for (std::size_t i = 0; i < lines.size(); ++i) {
        requests.push_back(lineMakeCall(lines[i], &calls[i], "100", 0, nullptr));
        ASSERT_GT(requests.back(), 0);
    }
    ASSERT_TRUE(pumpUntilInvites(1));
    pump(500);
    EXPECT_EQ(invites.size(), 1u) << "the others wait for their turn";
    for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(replied(requests[i])) << "call " << i;
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Event& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_DIALTONE; }),
              2);
    core::Scheduler::instance().runFor(core::ms(499));
    pump(500);
    EXPECT_EQ(invites.size(), 1u) << "half a second apart, not sooner";
    core::Scheduler::instance().runFor(core::ms(1));
    EXPECT_TRUE(pumpUntilInvites(2));
    core::Scheduler::instance().runFor(core::ms(500));
    EXPECT_TRUE(pumpUntilInvites(3));
}

// After the event loop was blocked the calls that piled up do not leave together: each
// turn is timed from when the previous call actually went out.
TEST_F(TrunkPaceTest, AfterAStallTheWaitingCallsStillGoOutOneIntervalApart) {
    ASSERT_NO_FATAL_FAILURE(openChannels(3, 2));
    std::vector<HCALL> calls(lines.size(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_GT(lineMakeCall(lines[i], &calls[i], "100", 0, nullptr), 0);
    ASSERT_TRUE(pumpUntilInvites(1));
    core::Scheduler::instance().stall(core::seconds(3));
    ASSERT_TRUE(pumpUntilInvites(2));
    pump(500);
    EXPECT_EQ(invites.size(), 2u) << "one call after the stall, the next one interval later";
    core::Scheduler::instance().runFor(core::ms(499));
    pump(300);
    EXPECT_EQ(invites.size(), 2u);
    core::Scheduler::instance().runFor(core::ms(1));
    EXPECT_TRUE(pumpUntilInvites(3));
}

// A line's name may hold what a quoted display name must escape: it goes into From and
// P-Asserted-Identity as quoted pairs, so the header stays one well-formed name.
TEST_F(TrunkPaceTest, TheLinesNameIsQuotedInTheCallersHeaders) {
    ASSERT_NO_FATAL_FAILURE(openChannels(1, 2, R"(H3 "Q" Trunk\)", "trust_asserted_identity = yes\n"));
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(lines[0], &call, "100", 0, nullptr), 0);
    ASSERT_TRUE(pumpUntilInvites(1));
    const std::string& invite = inviteTexts.front();
    EXPECT_EQ(headerValue(invite, "From").rfind(R"("H3 \"Q\" Trunk\\" <sip:rovanix@127.0.0.1>;tag=)", 0), 0u) << invite;
    EXPECT_EQ(headerValue(invite, "P-Asserted-Identity"), R"("H3 \"Q\" Trunk\\" <sip:rovanix@127.0.0.1>)") << invite;
}

// A caller who reaches the channel whose dial waits for its turn is turned away; the dial
// still goes out when its turn comes.
TEST_F(TrunkPaceTest, ACallInMeetingAWaitingDialIsTurnedAwayAndTheDialGoesOut) {
    ASSERT_NO_FATAL_FAILURE(openChannels(2, 1));
    HCALL first = 0, second = 0;
    ASSERT_GT(lineMakeCall(lines[0], &first, "100", 0, nullptr), 0);
    ASSERT_TRUE(pumpUntilInvites(1));
    ASSERT_GT(lineMakeCall(lines[1], &second, "101", 0, nullptr), 0);

    ScriptedPeer caller;
    const std::string sdp = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    caller.send(linePort, "INVITE sip:rovanix@127.0.0.1 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP $IP:$PORT;branch=z9hG4bKcallin1\r\n"
                          "From: <sip:5551234@$IP>;tag=caller\r\nTo: <sip:rovanix@127.0.0.1>\r\n"
                          "Call-ID: callin1\r\nCSeq: 1 INVITE\r\nContact: <sip:5551234@$IP:$PORT>\r\n"
                          "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
                              std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    for (int i = 0; i < 100 && answers.end() == std::find_if(answers.begin(), answers.end(), [](auto& a) {
                                  return a.rfind("SIP/2.0 4", 0) == 0;
                              });
         ++i)
        pump(100, &caller);
    const auto final = std::find_if(answers.begin(), answers.end(), [](auto& a) { return a.rfind("SIP/2.0 4", 0) == 0; });
    ASSERT_NE(final, answers.end()) << ::testing::PrintToString(answers);
    EXPECT_EQ(*final, "SIP/2.0 480 Temporarily Unavailable");
    EXPECT_FALSE(seen(LINE_APPNEWCALL)) << "nobody was offered the call";
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_OFFERING));

    core::Scheduler::instance().runFor(core::seconds(1));
    EXPECT_TRUE(pumpUntilInvites(2)) << "the waiting dial went out";
}

}  // namespace
}  // namespace rvx::test::sip
