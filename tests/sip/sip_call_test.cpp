// The SIP user agent against real peers on loopback: sipp scenarios as the called party
// and as a caller, baresip recording what the line plays, and malformed input.
#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/wave/device.h"
#include "foundation/wave/wave.h"
#include "agent_fixture.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi::sip;
using core::Scheduler;

// ---- outgoing calls against sipp ----

struct OutgoingCase {
    const char* scenario;
    std::vector<CallPhase> phases;  // up to and including the disconnection
    EndReason reason;
    int rtpTimeout;
    int answerTimeout;
};

void PrintTo(const OutgoingCase& c, std::ostream* os) { *os << c.scenario; }

class OutgoingCall : public SipCallTest, public ::testing::WithParamInterface<OutgoingCase> {};

TEST_P(OutgoingCall, ReportsProgressAndEndThenGoesIdleOnDrop) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    const auto& tc = GetParam();
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer(tc.scenario));
    auto cfg = loopbackLine(sipp.port);
    cfg.rtpTimeoutSec = tc.rtpTimeout;
    cfg.answerTimeoutSec = tc.answerTimeout;
    startLine(cfg);
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));

    auto end = untilPhase(CallPhase::Disconnected);
    ASSERT_TRUE(end) << describeSeen() << sipp.process.logTail();
    EXPECT_EQ(phasesSeen(), tc.phases) << describeSeen();
    EXPECT_EQ(end->reason, tc.reason);
    ASSERT_EQ(seen.front().kind, AgentEvent::Kind::Result);  // the request is answered first
    EXPECT_EQ(seen.front().error, 0);
    dropAndExpectIdle(call);
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

INSTANTIATE_TEST_SUITE_P(
    Sipp, OutgoingCall,
    ::testing::Values(
        OutgoingCase{"uas_busy", {CallPhase::Dialing, CallPhase::Proceeding, CallPhase::Disconnected},
                     EndReason::Busy, 30, 60},
        OutgoingCase{"uas_answer_hangup",
                     {CallPhase::Dialing, CallPhase::RingBack, CallPhase::Connected, CallPhase::Disconnected},
                     EndReason::Normal, 30, 60},
        // Rings until our own ring time-out; the line cancels the INVITE.
        OutgoingCase{"uas_noanswer", {CallPhase::Dialing, CallPhase::RingBack, CallPhase::Disconnected},
                     EndReason::NoAnswer, 30, 2},
        // Answers, then neither media nor BYE: the RTP time-out ends the call.
        OutgoingCase{"uas_vanish", {CallPhase::Dialing, CallPhase::Connected, CallPhase::Disconnected},
                     EndReason::Unreachable, 2, 60}),
    [](const auto& info) { return std::string(info.param.scenario); });

// The caller ID of the line's settings in the INVITE a trunk sees: From always, the
// asserted identity only for a trunk that is trusted with it; a 403 names the caller ID.
struct CallerIdCase {
    const char* scenario;
    bool asserted;
    EndReason reason;
    bool fromTheRun;  // the caller ID comes with the call, not from the line's settings
};
void PrintTo(const CallerIdCase& c, std::ostream* os) { *os << c.scenario; }
class CallerIdCall : public SipCallTest, public ::testing::WithParamInterface<CallerIdCase> {};

TEST_P(CallerIdCall, TheInviteCarriesTheCallerIdAndARefusalNamesIt) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    const auto& tc = GetParam();
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer(tc.scenario));
    auto cfg = loopbackLine(sipp.port);
    CallerIdOverride run;
    (tc.fromTheRun ? run.name : cfg.callerName) = "Rovanix Office";
    (tc.fromTheRun ? run.user : cfg.callerUser) = "02155512345";
    if (tc.fromTheRun) cfg.callerName = "Line's own";  // the run's goes first
    cfg.trustAssertedIdentity = tc.asserted;
    startLine(cfg);
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"), 0, run);
    auto end = untilPhase(CallPhase::Disconnected);
    ASSERT_TRUE(end) << describeSeen() << sipp.process.logTail();
    EXPECT_EQ(end->reason, tc.reason);
    dropAndExpectIdle(call);
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << "the trunk's checks of the INVITE\n"
                                                              << sipp.process.logTail();
    const std::string refusal = "the trunk may not accept the caller ID \"Rovanix Office\" "
                                "<sip:02155512345@127.0.0.1> (also sent as P-Asserted-Identity)";
    EXPECT_EQ(notes().find(refusal) != std::string::npos, tc.asserted) << notes();
}

INSTANTIATE_TEST_SUITE_P(Sipp, CallerIdCall,
                         ::testing::Values(CallerIdCase{"uas_caller_id_forbidden", true, EndReason::Rejected, false},
                                           CallerIdCase{"uas_caller_id_plain", false, EndReason::Busy, false},
                                           CallerIdCase{"uas_caller_id_forbidden", true, EndReason::Rejected, true}),
                         [](const auto& info) {
                             return std::string(info.param.scenario) + (info.param.fromTheRun ? "_fromTheRun" : "");
                         });

// A sender whose sleep returns at once (as under a library that shifts the clock) would spin
// at a real-time priority and starve the machine: it sends nothing without its period, and
// the stream and the call end, saying why. The far end answers and then sends nothing, so
// only the sender's own check can end the call before its 30 s media time-out.
TEST_F(SipCallTest, ASenderWhoseSleepDoesNotSleepEndsTheCallInsteadOfSpinning) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer("uas_vanish"));
    std::atomic<long> sent{0};
    RtpMedia::setSendRecorder([&](std::int64_t) { ++sent; });
    RtpMedia::setSleepUntil([](const timespec&) { return 0; });
    struct Restore {
        ~Restore() {
            RtpMedia::setSleepUntil(nullptr);
            RtpMedia::setSendRecorder(nullptr);
        }
    } restore;
    startLine(loopbackLine(sipp.port));
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    auto end = untilPhase(CallPhase::Disconnected, core::seconds(15));
    ASSERT_TRUE(end) << describeSeen() << sipp.process.logTail();
    EXPECT_EQ(end->reason, EndReason::Unreachable);
    EXPECT_LE(sent.load(), 1) << "no packet goes out before its period";
    EXPECT_NE(notes().find("the call's audio stopped: the clock's sleep keeps returning before its time"),
              std::string::npos)
        << notes();
    dropAndExpectIdle(call);
}

TEST_F(SipCallTest, KeypadDigitFromRfc4733EventsIsReportedOncePerPress) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    if (::access(dtmfCapture('1').c_str(), R_OK) != 0) GTEST_SKIP() << dtmfCapture('1') << " is missing";
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer("uas_answer_dtmf", {"-key", "dtmf_pcap", dtmfCapture('1')}));
    startLine(loopbackLine(sipp.port));
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen() << sipp.process.logTail();
    auto digit = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Digit; });
    ASSERT_TRUE(digit) << describeSeen();
    EXPECT_EQ(digit->digit, '1');
    // The capture repeats the end packet three times; a second report would show here,
    // before the drop's idle state.
    dropAndExpectIdle(call);
    int digits = 0;
    for (const auto& e : seen) digits += e.kind == AgentEvent::Kind::Digit;
    EXPECT_EQ(digits, 1) << describeSeen();
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

// A proxy and registrar given by a name that resolves to nothing: nothing can be sent, so
// the dial fails as a request (never a call that was answered and ended) and both say why,
// over every transport.
TEST_F(SipCallTest, AServerWhoseNameDoesNotResolveFailsTheDialAndTheRegistrationSayingSo) {
    for (const Transport transport : {Transport::Udp, Transport::Tls}) {
        SCOPED_TRACE(transport == Transport::Tls ? "tls" : "udp");
        events.clear();
        next = 0;
        seen.clear();
        auto cfg = loopbackLine(5060);
        cfg.transport = transport;
        cfg.proxy = "rvx-no-such-pbx.invalid:5071";
        cfg.registrar = cfg.serverUri(cfg.proxy);
        startLine(cfg);
        const auto call = agent->newCallId();
        agent->makeCall(call, dialUri(config, "555"));
        auto result = until([&](const AgentEvent& e) {
            return e.kind == AgentEvent::Kind::Result && e.op == AgentEvent::Op::MakeCall && e.call == call;
        });
        ASSERT_TRUE(result) << describeSeen() << notes();
        EXPECT_EQ(result->error, EHOSTUNREACH) << notes();
        const auto said = [&](const std::string& text) {
            return Scheduler::instance().runRealUntil([&] { return notes().find(text) != std::string::npos; },
                                                      core::seconds(10));
        };
        EXPECT_TRUE(said("call failed: the proxy rvx-no-such-pbx.invalid does not resolve to an IPv4 address"))
            << notes();
        EXPECT_TRUE(said("registration failed: the registrar rvx-no-such-pbx.invalid does not resolve to an IPv4 "
                         "address"))
            << notes();
        for (const auto& e : events)
            EXPECT_FALSE(e.kind == AgentEvent::Kind::State && e.phase == CallPhase::Disconnected) << "no call existed";
        agent->stop();
    }
}

TEST_F(SipCallTest, IncomingCallOffersRingsAnswersAndIsHungUpByTheLine) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    auto cfg = loopbackLine(5060);
    startLine(cfg);
    Sipp sipp;
    ASSERT_TRUE(sipp.startClient("uac_call", cfg.local, {"-s", "rovanix"}));
    auto offer = untilPhase(CallPhase::Offering);
    ASSERT_TRUE(offer) << sipp.process.logTail();
    EXPECT_NE(offer->text.find("5551234"), std::string::npos) << offer->text;
    ASSERT_TRUE(until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Ring; }));
    agent->answer(offer->call);
    ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen();
    dropAndExpectIdle(offer->call);
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

TEST_F(SipCallTest, RegistersWithDigestAuthenticationAndTheRightPasswordOnly) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    for (const std::string password : {"s3cret-Pa55", "wrong-one"}) {
        Sipp sipp;
        ASSERT_TRUE(sipp.startServer("uas_registrar", {"-key", "password", "s3cret-Pa55"}));
        auto cfg = loopbackLine(sipp.port);
        cfg.registrar = "sip:127.0.0.1:" + std::to_string(sipp.port);
        cfg.password = password;
        events.clear();
        next = 0;
        startLine(cfg);
        const bool right = password == "s3cret-Pa55";
        const std::string expected = right ? "registered at" : "registration failed: 403";
        std::string notes;
        const bool seen = Scheduler::instance().runRealUntil(
            [&] {
                notes.clear();
                for (const auto& e : events)
                    if (e.kind == AgentEvent::Kind::Note) notes += e.text + "\n";
                return notes.find(expected) != std::string::npos;
            },
            core::seconds(20));
        EXPECT_TRUE(seen) << notes << sipp.process.logTail();
        EXPECT_EQ(notes.find(password), std::string::npos) << "the password must never be shown";
        agent->stop();
        EXPECT_EQ(sipp.process.wait(std::chrono::seconds(20)), 0) << sipp.process.logTail();
    }
}

// ---- what the far end hears ----

// The answer to an encrypted offer decides how the audio leaves: with the far end's key
// (the line's packets carry a 10-byte authentication tag), plainly when encryption is only
// offered, or not at all: a line that insists on it ends the call and sends nothing.
TEST_F(SipCallTest, TheAnswerToAnEncryptedOfferDecidesHowTheAudioLeaves) {
    REQUIRE_PROGRAM("sipp", "sip-tester");
    const std::string keyed = "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    const struct {
        const char* what;
        MediaEncryption mode;
        std::string answer;      // the answer's extra media attribute (its profile is RTP/AVP)
        std::size_t packetSize;  // 0: the call ends and nothing is sent
    } cases[] = {
        {"optional, keyed answer", MediaEncryption::Srtp, keyed, 12 + 160 + 10},
        {"optional, plain answer", MediaEncryption::Srtp, "ptime:20", 12 + 160},
        {"mandatory, plain answer", MediaEncryption::Mandatory, "ptime:20", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer sink;
        Sipp sipp;
        ASSERT_TRUE(sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port()), "-key",
                                                   "media_attribute", c.answer}));
        auto cfg = loopbackLine(sipp.port);
        cfg.mediaEncryption = c.mode;
        events.clear();
        next = 0;
        seen.clear();
        startLine(cfg);
        const auto call = agent->newCallId();
        agent->makeCall(call, dialUri(config, "100"));
        if (c.packetSize == 0) {
            auto ended = untilPhase(CallPhase::Disconnected);
            ASSERT_TRUE(ended) << describeSeen() << notes();
            EXPECT_EQ(ended->reason, EndReason::Incompatible);
            EXPECT_FALSE(sink.receive(500)) << "not one packet may leave";
            agent->drop(call);
        } else {
            ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen() << notes();
            for (int i = 0; i < 5; ++i) {
                auto packet = sink.receive(1000);
                ASSERT_TRUE(packet);
                EXPECT_EQ(packet->size(), c.packetSize);
            }
            dropAndExpectIdle(call);
        }
        agent->stop();
        EXPECT_EQ(sipp.process.wait(std::chrono::seconds(20)), 0) << sipp.process.logTail();
    }
}

TEST_F(SipCallTest, FarEndRecordsExactlyWhatTheLinePlayed) {
    REQUIRE_PROGRAM("baresip", "baresip-core");
    Baresip peer;
    ASSERT_TRUE(peer.start(12));  // baresip quits by itself after that
    startLine(loopbackLine(peer.port));
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen() << peer.process.logTail();

    const auto message = sweep(16000);
    playWhole(message);
    // Hang up at once, as a calling run does when its message ends: the far end still
    // hears the whole message.
    dropAndExpectIdle(call);
    ASSERT_TRUE(peer.process.wait(std::chrono::seconds(30)).has_value()) << peer.process.logTail();
    expectHeardWhole(message, readWave(peer.recording()));
}

// ---- malformed input ----

// Sends one datagram to the line and returns the first line of its answer, if any.
std::string exchange(std::uint16_t linePort, const std::string& datagram, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(linePort);
    sockaddr_in me = to;
    me.sin_port = htons(freePort());
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    std::string text = datagram;
    const std::string port = std::to_string(ntohs(me.sin_port));
    for (std::size_t p; (p = text.find("$PORT")) != std::string::npos;) text.replace(p, 5, port);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    std::string reply;
    if (::poll(&pfd, 1, waitMs) == 1) {
        char buf[4096];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

std::string request(const std::string& method, const std::string& contentType, const std::string& body) {
    return method + " sip:rovanix@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:$PORT;branch=z9hG4bK" + std::to_string(std::rand()) + "\r\n"
           "From: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:rovanix@127.0.0.1>\r\n"
           "Call-ID: " + std::to_string(std::rand()) + "@probe\r\nCSeq: 1 " + method + "\r\n"
           "Contact: <sip:probe@127.0.0.1:$PORT>\r\nMax-Forwards: 70\r\n" +
           (contentType.empty() ? std::string() : "Content-Type: " + contentType + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(SipCallTest, MalformedRequestsAreAnsweredOrIgnoredAndTheLineCarriesOn) {
    auto cfg = loopbackLine(5060);
    startLine(cfg);
    const auto port = static_cast<std::uint16_t>(std::stoi(cfg.local.substr(cfg.local.rfind(':') + 1)));
    // Not SIP at all: ignored.
    EXPECT_EQ(exchange(port, std::string("\x00\xff garbage\r\n\r\n", 14), 300), "");
    EXPECT_EQ(exchange(port, "INVITE sip:x SIP/2.0\r\nVia: broken\r\n\r\n", 300), "");
    // An offer that is no SDP, and one without any codec we speak.
    EXPECT_EQ(exchange(port, request("INVITE", "application/sdp", "this is not SDP"), 3000),
              "SIP/2.0 400 Bad Request");
    EXPECT_EQ(exchange(port, request("INVITE", "application/sdp",
                                     "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                     "m=audio 7000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n"),
                       3000),
              "SIP/2.0 488 Not Acceptable Here");
    // In-dialog request for a dialog that does not exist, an unknown method, OPTIONS.
    auto bye = request("BYE", "", "");
    bye.replace(bye.find("To: <sip:rovanix@127.0.0.1>"), 27, "To: <sip:rovanix@127.0.0.1>;tag=nope");
    EXPECT_EQ(exchange(port, bye, 3000).substr(0, 11), "SIP/2.0 481");
    EXPECT_EQ(exchange(port, request("PUBLISH", "", ""), 3000), "SIP/2.0 405 Method Not Allowed");
    EXPECT_EQ(exchange(port, request("OPTIONS", "", ""), 3000), "SIP/2.0 200 OK");
    for (const auto& e : events) EXPECT_NE(e.kind, AgentEvent::Kind::State) << "no call may come of it";
}

}  // namespace
}  // namespace rvx::test::sip
