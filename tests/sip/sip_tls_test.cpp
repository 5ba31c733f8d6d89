// SIP over TLS against Kamailio on loopback, with certificates made for each test: the
// line registers with digest authentication over the connection and dials through the
// proxy with the server's certificate checked, also when the proxy is given by name; a
// certificate from another authority, an expired one and one for another host are refused,
// naming the reason, for the registration and every dial. A server that wants a client
// certificate (openssl s_server) is told apart, and takes the line's own. Through the same
// proxy, an encrypted call (SRTP) to baresip carries the whole message and the far end's
// keys, the far end's hang-up reaches the line, and an answer without usable keys ends the
// call as incompatible.
#include "agent_fixture.h"
#include "certificates.h"
#include "kamailio.h"

#include "wave_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>

namespace rvx::test::sip {
namespace {

constexpr char kPassword[] = "s3cret-Pa55";

// A certificate time `hours` from now, as openssl takes it.
std::string utcIn(int hours) {
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(hours) * 3600;
    std::tm g{};
    gmtime_r(&t, &g);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &g);
    return text;
}

class SipTlsTest : public SipCallTest {
protected:
    void SetUp() override {
        SipCallTest::SetUp();
        if (Kamailio::program().empty() || !Kamailio::hasTls())
            GTEST_SKIP() << "Kamailio with its TLS module is not installed (Debian kamailio, kamailio-tls-modules)";
        if (findProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(certs.makeAuthority()) << certs.lastLog;
    }
    // Kamailio speaking TLS with the certificate `name`.
    bool startServer(Kamailio& server, const std::string& name) {
        Kamailio::Options o;
        o.password = kPassword;
        o.children = 1;
        o.tlsCertificate = certs.certificate(name);
        o.tlsKey = certs.key(name);
        if (!server.start(o)) return false;
        port = server.port();
        return true;
    }
    SipLineConfig tlsLine() {
        auto c = loopbackLine(port);
        c.transport = Transport::Tls;
        c.caFile = certs.authority().string();
        c.registrar = c.serverUri("127.0.0.1:" + std::to_string(port));
        c.password = kPassword;
        c.realm = "127.0.0.1";
        return c;
    }
    // baresip answering calls over TLS (on its port + 1) with the media encryption of its
    // account, playing `playFile` when given.
    void startPhone(Baresip& phone, const std::string& mediaEncryption, const std::string& playFile = {}) {
        if (!std::filesystem::exists(certs.certificate("phone"))) {
            ASSERT_TRUE(certs.makeServer("phone", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
            std::ofstream pem(certs.dir.path() / "phone.pem");
            pem << std::ifstream(certs.certificate("phone")).rdbuf() << std::ifstream(certs.key("phone")).rdbuf();
        }
        phone.tlsCertificate = certs.dir.path() / "phone.pem";
        phone.mediaEncryption = mediaEncryption;
        ASSERT_TRUE(phone.start(25, playFile)) << phone.process.logTail();
    }
    // Kamailio with the certificate "pbx" sending numbers that start with 1 to `phone`.
    void startRelay(Kamailio& server, const Baresip& phone, const std::string& answerRewrite = {}) {
        if (!std::filesystem::exists(certs.certificate("pbx"))) {
            ASSERT_TRUE(certs.makeServer("pbx", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
        }
        Kamailio::Options o;
        o.password = kPassword;
        o.children = 1;
        o.tlsCertificate = certs.certificate("pbx");
        o.tlsKey = certs.key("pbx");
        o.relayTo['1'] = static_cast<std::uint16_t>(phone.port + 1);  // its TLS port
        o.answerRewrite = answerRewrite;
        ASSERT_TRUE(server.start(o)) << server.error();
        port = server.port();
    }
    // Notes holding `text` so far.
    int notesWith(const std::string& text) {
        int n = 0;
        for (const auto& e : events) n += e.kind == AgentEvent::Kind::Note && e.text.find(text) != std::string::npos;
        return n;
    }
    // The Result of the call request `call`.
    std::optional<AgentEvent> dialResult(std::uint32_t call) {
        return until([&](const AgentEvent& e) {
            return e.kind == AgentEvent::Kind::Result && e.op == AgentEvent::Op::MakeCall && e.call == call;
        });
    }
    // Waits for a log note holding `text`; all notes so far on failure.
    bool noteSeen(const std::string& text) {
        return Scheduler::instance().runRealUntil(
            [&] {
                for (const auto& e : events)
                    if (e.kind == AgentEvent::Kind::Note && e.text.find(text) != std::string::npos) return true;
                return false;
            },
            core::seconds(20));
    }

    TestCertificates certs;
    Kamailio kamailio;
    std::uint16_t port = 0;  // the server the line uses
};

TEST_F(SipTlsTest, RegistersAndDialsThroughTheProxyWithItsCertificateChecked) {
    ASSERT_TRUE(certs.makeServer("pbx", "IP:127.0.0.1,DNS:localhost", utcIn(-1), utcIn(24))) << certs.lastLog;
    ASSERT_TRUE(startServer(kamailio, "pbx")) << kamailio.error();
    startLine(tlsLine());
    EXPECT_TRUE(noteSeen("registered at sip:127.0.0.1:")) << notes() << kamailio.logTail();
    EXPECT_EQ(notes().find(kPassword), std::string::npos) << "the password must never be shown";
    // Nobody is registered as 555: the proxy answers 404 over the same connection.
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "555"));
    auto ended = untilPhase(CallPhase::Disconnected);
    ASSERT_TRUE(ended) << describeSeen() << notes();
    EXPECT_EQ(ended->reason, EndReason::BadAddress) << notes();
    dropAndExpectIdle(call);
}

TEST_F(SipTlsTest, RefusedCertificatesFailRegistrationAndDialsNamingTheReason) {
    const struct {
        const char* name;
        std::string san, from, until;
        bool selfSigned;
        const char* reason;  // as the TLS library words it
    } cases[] = {
        {"stranger", "IP:127.0.0.1", utcIn(-1), utcIn(24), true, "self-signed certificate"},
        {"expired", "IP:127.0.0.1", utcIn(-72), utcIn(-48), false, "certificate has expired"},
        {"elsewhere", "DNS:pbx.example,IP:192.0.2.7", utcIn(-1), utcIn(24), false, "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(certs.makeServer(c.name, c.san, c.from, c.until, c.selfSigned)) << certs.lastLog;
        Kamailio server;
        ASSERT_TRUE(startServer(server, c.name)) << server.error();
        events.clear();
        next = 0;
        seen.clear();
        startLine(tlsLine());
        // The first dial goes at once, over the registration's connection; the second once
        // the registration has failed, over a connection of its own. Both fail as requests,
        // each naming the certificate's fault.
        for (int dial = 0; dial < 2; ++dial) {
            const auto call = agent->newCallId();
            agent->makeCall(call, dialUri(config, "555"));
            auto refused = dialResult(call);
            ASSERT_TRUE(refused) << notes();
            EXPECT_NE(refused->error, 0) << "dial " << dial << " fails\n" << notes();
            if (dial == 0) {
                EXPECT_TRUE(noteSeen(std::string("registration failed: the registrar's certificate was refused: ") +
                                     c.reason))
                    << notes();
            }
        }
        EXPECT_EQ(notesWith(std::string("call failed: the server's certificate was refused: ") + c.reason), 2)
            << notes();
        EXPECT_EQ(describeSeen().find("disconnected"), std::string::npos) << "no call existed\n" << describeSeen();
        EXPECT_EQ(notes().find(kPassword), std::string::npos);
        agent->stop();
    }
    // Only an explicit tls_verify = no takes the expired certificate, with a warning.
    Kamailio server;
    ASSERT_TRUE(startServer(server, "expired")) << server.error();
    events.clear();
    next = 0;
    auto unchecked = tlsLine();
    unchecked.tlsVerify = false;
    startLine(unchecked);
    EXPECT_TRUE(noteSeen("warning: tls_verify = no")) << notes();
    EXPECT_TRUE(noteSeen("registered at sip:127.0.0.1:")) << notes();
}

// Names resolve through the system's resolver, and the certificate is checked by the name.
TEST_F(SipTlsTest, AProxyGivenByNameIsReachedAndItsCertificateCheckedByTheName) {
    ASSERT_TRUE(certs.makeServer("named", "DNS:localhost", utcIn(-1), utcIn(24))) << certs.lastLog;
    ASSERT_TRUE(certs.makeServer("numbered", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
    for (const char* name : {"named", "numbered"}) {
        SCOPED_TRACE(name);
        Kamailio server;
        ASSERT_TRUE(startServer(server, name)) << server.error();
        events.clear();
        next = 0;
        auto line = tlsLine();
        line.proxy = "localhost:" + std::to_string(port);
        line.registrar = line.serverUri(line.proxy);
        startLine(line);
        if (std::string(name) == "named") {
            EXPECT_TRUE(noteSeen("registered at sip:localhost:")) << notes() << server.logTail();
            const auto call = agent->newCallId();
            agent->makeCall(call, dialUri(config, "555"));
            auto ended = untilPhase(CallPhase::Disconnected);
            ASSERT_TRUE(ended) << describeSeen() << notes();
            EXPECT_EQ(ended->reason, EndReason::BadAddress) << "the proxy answered 404\n" << notes();
            dropAndExpectIdle(call);
        } else {
            // A certificate for the address does not name the host the line asked for.
            EXPECT_TRUE(noteSeen("registration failed: the registrar's certificate was refused: hostname mismatch"))
                << notes();
        }
        agent->stop();
    }
}

// A server that asks for a client certificate: without one the dial fails saying so (not
// at its time-out); with cert_file and key_file the server takes the line's certificate.
TEST_F(SipTlsTest, AServerThatWantsAClientCertificateGetsTheLines) {
    ASSERT_TRUE(certs.makeServer("pbx", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
    ASSERT_TRUE(certs.makeServer("line", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
    ::chmod(certs.key("line").c_str(), 0600);
    for (const bool withCertificate : {false, true}) {
        SCOPED_TRACE(withCertificate ? "with cert_file" : "without");
        port = freePort();
        PeerProcess server;
        ASSERT_TRUE(server.start({findProgram("openssl"), "s_server", "-accept", std::to_string(port), "-cert",
                                  certs.certificate("pbx").string(), "-key", certs.key("pbx").string(), "-CAfile",
                                  certs.authority().string(), "-Verify", "1", "-rev"},
                                 certs.dir.path()));
        ASSERT_TRUE(waitUntilBound(server, port, SOCK_STREAM)) << server.logTail();
        events.clear();
        next = 0;
        auto line = tlsLine();
        line.registrar.clear();
        if (withCertificate) {
            line.certFile = certs.certificate("line").string();
            line.keyFile = certs.key("line").string();
        }
        startLine(line);
        const auto call = agent->newCallId();
        agent->makeCall(call, dialUri(config, "555"));
        if (!withCertificate) {
            auto refused = dialResult(call);
            ASSERT_TRUE(refused) << notes();
            EXPECT_NE(refused->error, 0) << notes();
            EXPECT_EQ(notesWith("call failed: the server asks for a client certificate and the line has none to give "
                                "(set cert_file and key_file)"),
                      1)
                << notes() << server.logTail();
        } else {
            EXPECT_TRUE(Scheduler::instance().runRealUntil(
                [&] { return server.logTail().find("Peer certificate: CN = line") != std::string::npos; },
                core::seconds(20)))
                << server.logTail() << notes();
            EXPECT_EQ(notesWith("client certificate"), 0) << notes();
        }
        agent->stop();
    }
}

TEST_F(SipTlsTest, EncryptedCallsCarryTheWholeMessageAndBothKindsOfDigits) {
    REQUIRE_PROGRAM("baresip", "baresip-core");
    // What baresip plays: silence with the key 1 as an in-band tone pair at 1 s.
    writeWave(certs.dir.path() / "key1.wav", keyOneInBand(1.0, 12));
    // Encryption the line insists on (encrypted profile), and encryption it offers on the
    // plain profile, which the far end takes up.
    const struct {
        MediaEncryption line;
        const char* phone;
    } cases[] = {{MediaEncryption::Mandatory, "srtp-mand"}, {MediaEncryption::Srtp, "srtp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        Baresip phone;
        ASSERT_NO_FATAL_FAILURE(startPhone(phone, c.phone, (certs.dir.path() / "key1.wav").string()));
        Kamailio server;
        ASSERT_NO_FATAL_FAILURE(startRelay(server, phone));

        events.clear();
        next = 0;
        seen.clear();
        auto line = tlsLine();
        line.mediaEncryption = c.line;
        line.dtmf = DtmfRfc4733 | DtmfInband;
        startLine(line);
        ASSERT_TRUE(noteSeen("registered at sip:127.0.0.1:")) << notes() << server.logTail();
        const auto call = agent->newCallId();
        agent->makeCall(call, dialUri(config, "100"));
        ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen() << notes() << phone.process.logTail();

        const auto message = sweep(16000);
        playWhole(message);
        // The in-band key baresip plays and a key it sends as a telephone event, both
        // through the encrypted stream.
        auto inBand = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Digit; }, core::seconds(10));
        ASSERT_TRUE(inBand) << describeSeen();
        EXPECT_EQ(inBand->digit, '1');
        ASSERT_TRUE(phone.command("sndcode", "5")) << phone.process.logTail();
        auto event = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Digit; }, core::seconds(5));
        ASSERT_TRUE(event) << describeSeen() << phone.process.logTail();
        EXPECT_EQ(event->digit, '5');
        dropAndExpectIdle(call);
        agent->stop();
        ASSERT_TRUE(phone.process.wait(std::chrono::seconds(40)).has_value()) << phone.process.logTail();
        const std::string log = phone.process.logTail();
        EXPECT_NE(log.find("SRTP is Enabled"), std::string::npos) << log;
        expectHeardWhole(message, readWave(phone.recording()));
    }
}

// The far end hangs up: its BYE comes back through the proxy to the line, which learns of
// it from the BYE (the media time-out is off, so nothing else could end the call).
TEST_F(SipTlsTest, TheFarEndsHangUpReachesTheLine) {
    REQUIRE_PROGRAM("baresip", "baresip-core");
    Baresip phone;
    ASSERT_NO_FATAL_FAILURE(startPhone(phone, "srtp-mand"));
    Kamailio server;
    ASSERT_NO_FATAL_FAILURE(startRelay(server, phone));
    auto line = tlsLine();
    line.mediaEncryption = MediaEncryption::Mandatory;
    line.rtpTimeoutSec = 0;
    startLine(line);
    ASSERT_TRUE(noteSeen("registered at sip:127.0.0.1:")) << notes() << server.logTail();
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    ASSERT_TRUE(untilPhase(CallPhase::Connected)) << describeSeen() << notes() << phone.process.logTail();
    ASSERT_TRUE(phone.command("hangup", "")) << phone.process.logTail();
    auto ended = untilPhase(CallPhase::Disconnected);
    ASSERT_TRUE(ended) << describeSeen() << notes() << server.logTail() << phone.process.logTail();
    EXPECT_EQ(ended->reason, EndReason::Normal) << notes();
    dropAndExpectIdle(call);
}

// The far end's answer loses its keys on the way: the line, which insists on encryption,
// ends the call before any audio as incompatible, saying why.
TEST_F(SipTlsTest, AnAnswerWithoutUsableKeysEndsTheCallAsIncompatible) {
    REQUIRE_PROGRAM("baresip", "baresip-core");
    Baresip phone;
    ASSERT_NO_FATAL_FAILURE(startPhone(phone, "srtp-mand"));
    Kamailio server;
    ASSERT_NO_FATAL_FAILURE(startRelay(server, phone, "/a=crypto:[^\\r]*\\r\\n//g"));
    auto line = tlsLine();
    line.mediaEncryption = MediaEncryption::Mandatory;
    startLine(line);
    ASSERT_TRUE(noteSeen("registered at sip:127.0.0.1:")) << notes() << server.logTail();
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    auto ended = untilPhase(CallPhase::Disconnected);
    ASSERT_TRUE(ended) << describeSeen() << notes() << server.logTail();
    EXPECT_EQ(ended->reason, EndReason::Incompatible) << notes();
    EXPECT_EQ(notesWith("call failed: the far end answered without media the line can use"), 1) << notes();
    for (const auto phase : phasesSeen()) EXPECT_NE(phase, CallPhase::Connected) << describeSeen();
    dropAndExpectIdle(call);
}

}  // namespace
}  // namespace rvx::test::sip
