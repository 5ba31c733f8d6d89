// SIP over TLS against Kamailio on loopback, with certificates made for each test: the
// line registers with digest authentication over the connection and dials through the
// proxy with the server's certificate checked; a certificate from another authority, an
// expired one and one for another host are refused, naming the reason. Through the same
// proxy, an encrypted call (SRTP) to baresip carries the whole message and the far end's
// keys.
#include "agent_fixture.h"
#include "certificates.h"
#include "kamailio.h"

#include "wave_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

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
        startLine(tlsLine());
        EXPECT_TRUE(noteSeen(std::string("registration failed: the registrar's certificate was refused: ") + c.reason))
            << notes();
        const auto call = agent->newCallId();
        agent->makeCall(call, dialUri(config, "555"));
        auto refused = until([&](const AgentEvent& e) {
            return e.kind == AgentEvent::Kind::Result && e.op == AgentEvent::Op::MakeCall && e.call == call;
        });
        ASSERT_TRUE(refused) << notes();
        EXPECT_NE(refused->error, 0) << "the dial fails";
        EXPECT_TRUE(noteSeen(std::string("call failed: the server's certificate was refused: ") + c.reason)) << notes();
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

TEST_F(SipTlsTest, EncryptedCallsCarryTheWholeMessageAndBothKindsOfDigits) {
    REQUIRE_PROGRAM("baresip", "baresip-core");
    ASSERT_TRUE(certs.makeServer("pbx", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
    ASSERT_TRUE(certs.makeServer("phone", "IP:127.0.0.1", utcIn(-1), utcIn(24))) << certs.lastLog;
    const auto phonePem = certs.dir.path() / "phone.pem";
    {
        std::ofstream pem(phonePem);
        pem << std::ifstream(certs.certificate("phone")).rdbuf() << std::ifstream(certs.key("phone")).rdbuf();
    }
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
        phone.tlsCertificate = phonePem;
        phone.mediaEncryption = c.phone;
        ASSERT_TRUE(phone.start(25, (certs.dir.path() / "key1.wav").string())) << phone.process.logTail();
        Kamailio server;
        Kamailio::Options o;
        o.password = kPassword;
        o.children = 1;
        o.tlsCertificate = certs.certificate("pbx");
        o.tlsKey = certs.key("pbx");
        o.relayTo['1'] = static_cast<std::uint16_t>(phone.port + 1);  // its TLS port
        ASSERT_TRUE(server.start(o)) << server.error();
        port = server.port();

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

}  // namespace
}  // namespace rvx::test::sip
