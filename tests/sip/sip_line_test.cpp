// The "sip" line type as the telephony service sees it: its configuration section, the
// numbers it dials, and calls through the TAPI functions against sipp.
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sip/sip_config.h"
#include "foundation/tapi/providers/sip/sip_provider.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"
#include "foundation/wave/wave.h"
#include "certificates.h"
#include "sip_service_test.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;
namespace fs = std::filesystem;

LineConfig section(const std::string& file, const std::map<std::string, std::string>& keys) {
    std::vector<LineConfig::Entry> entries;
    int line = 2;
    for (const auto& [k, v] : keys) entries.push_back({k, v, line++, false});
    LineConfig c(file, "line1", 1, entries);
    c.setName("Office");
    return c;
}

// The base line for every SipConfig case. Most cases copy it and change or add a few keys, so an
// error can be tied to the key that changed. It names no transport, which the later cases treat as
// UDP.
const std::map<std::string, std::string> kMinimal{
    {"uri", "sip:200@192.0.2.1"}, {"proxy", "192.0.2.10:5060"}, {"local", "0.0.0.0:5062"}};

// Parses the minimal line to check the defaults, then adds every optional key and checks each
// value is read and each entry is marked used.
TEST(SipConfig, ReadsEveryKeyWithSensibleDefaults) {
    auto keys = kMinimal;
    auto minimal = section("", keys);
    auto c = parseSipLineConfig(minimal);
    // The guard is needed because front() on an empty error list is undefined.
    ASSERT_TRUE(c) << (minimal.errors().empty() ? "" : minimal.errors().front());
    EXPECT_EQ(c->name, "Office");
    EXPECT_EQ(c->authUser, "200");
    EXPECT_EQ(c->codecs, (std::vector<Codec>{Codec::Pcmu, Codec::Pcma}));
    EXPECT_EQ(c->dtmf, unsigned(DtmfRfc4733 | DtmfInfo));
    EXPECT_TRUE(c->registrar.empty());
    EXPECT_EQ(c->ringTimeoutSec, 60);
    EXPECT_TRUE(c->allow.empty()) << "the proxy, the registrar and loopback";
    EXPECT_TRUE(c->realm.empty()) << "learnt from the servers";
    EXPECT_EQ(c->fromName(), "Office") << "outgoing calls show the line's name";
    EXPECT_EQ(c->fromUri(), c->uri);
    // Neither caller_user nor trust_asserted_identity is set, so no P-Asserted-Identity header is
    // produced.
    EXPECT_EQ(c->assertedIdentityHeader(), "");

    // std::map::insert never overwrites, so the "proxy" pair here is dropped because kMinimal
    // already holds proxy; the next line sets it explicitly.
    keys.insert({{"proxy", "sip:pbx.example.com:5070"}, {"registrar", "pbx.example.com"}, {"auth_user", "u200"},
                 {"codecs", "PCMA, pcmu"}, {"dtmf", "info, inband"}, {"rtp_timeout", "5"},
                 {"answer_timeout", "40"}, {"rtp_ports", "20000-20100"}, {"ring_timeout", "20"},
                 {"allow", "192.0.2.0/24, pbx-b.example, 198.51.100.7"}, {"realm", "pbx.example"},
                 {"caller_name", "دفتر مرکزي"}, {"caller_user", "+982155512345"}, {"trust_asserted_identity", "yes"}});
    keys["proxy"] = "sip:pbx.example.com:5070";
    auto full = section("", keys);
    c = parseSipLineConfig(full);
    ASSERT_TRUE(c);
    // The sip: scheme is stripped from the proxy, leaving host:port.
    EXPECT_EQ(c->proxy, "pbx.example.com:5070");
    // A bare registrar host gains the sip: scheme.
    EXPECT_EQ(c->registrar, "sip:pbx.example.com");
    EXPECT_EQ(c->authUser, "u200");
    // Codec names are matched without regard to case and keep their written order, so "PCMA, pcmu"
    // puts Pcma first.
    EXPECT_EQ(c->codecs, (std::vector<Codec>{Codec::Pcma, Codec::Pcmu}));
    EXPECT_EQ(c->dtmf, unsigned(DtmfInfo | DtmfInband));
    EXPECT_EQ(c->rtpTimeoutSec, 5);
    EXPECT_EQ(c->answerTimeoutSec, 40);
    EXPECT_EQ(c->rtpPortMin, 20000);
    EXPECT_EQ(c->rtpPortMax, 20100);
    EXPECT_EQ(c->ringTimeoutSec, 20);
    EXPECT_EQ(c->allow, (std::vector<std::string>{"192.0.2.0/24", "pbx-b.example", "198.51.100.7"}));
    EXPECT_EQ(c->realm, "pbx.example");
    EXPECT_EQ(c->fromName(), "دفتر مرکزي");
    EXPECT_EQ(c->fromUri(), "sip:+982155512345@" + kMinimal.at("uri").substr(kMinimal.at("uri").find('@') + 1));
    // The header quotes caller_name, brackets fromUri and ends in CR LF, ready to add to a
    // request's headers.
    EXPECT_EQ(c->assertedIdentityHeader(), "P-Asserted-Identity: \"دفتر مرکزي\" <" + c->fromUri() + ">\r\n");
    // Every entry must be marked used, so any key the parser skipped would fail here.
    for (const auto& e : full.entries()) EXPECT_TRUE(e.used) << e.key;
}

// Each text has the form "name <user>" or a bare user. nullopt marks the texts that must be
// refused: a quote inside the name, two or unclosed angle brackets, a blank in the user, and a CR
// LF that could open a new header.
TEST(SipConfig, ARunsCallingPartyIdIsReadStrictly) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    const Case cases[] = {
        {"Our office <02155512345>", std::make_pair("Our office", "02155512345")},
        {"<+982155512345>", std::make_pair("", "+982155512345")},
        {"Our office <>", std::make_pair("Our office", "")},
        {"02155512345", std::make_pair("", "02155512345")},
        {"Our \"office\" <1>", std::nullopt},
        {"a <b> <c>", std::nullopt},
        {"a <b", std::nullopt},
        {"<021 555>", std::nullopt},
        {"x\r\nVia: evil <1>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parseCallingPartyId(c.text);
        // ASSERT rather than EXPECT, so *c.parsed is never read when only got has a value.
        ASSERT_EQ(got.has_value(), c.parsed.has_value()) << c.text;
        if (got) EXPECT_EQ(std::make_pair(got->name, got->user), *c.parsed) << c.text;
    }
}

// Puts one bad value into one key of the minimal line. The parse must fail and the first error
// must name that key.
TEST(SipConfig, BadValuesAreRefusedNamingTheKey) {
    const std::pair<std::string, std::string> cases[] = {
        {"uri", "200@192.0.2.1"},      {"uri", "sip:@192.0.2.1"},   {"proxy", ""},
        {"proxy", "pbx;transport=tcp"}, {"local", "pbx.example:5062"}, {"local", "0.0.0.0"},
        {"codecs", "G729"},            {"dtmf", "morse"},           {"rtp_ports", "5000-4000"},
        {"rtp_timeout", "-1"},         {"registrar", "sip:a b"},
        {"ring_timeout", "0"},         {"allow", "192.0.2.0/33"},   {"allow", "pbx.example:5060"},
        {"allow", "a b"},              {"transport", "sctp"},       {"tls_verify", "no"},
        {"ca_file", "/etc/hostname"},  {"media_encryption", "aes"},
        {"cert_file", "/etc/hostname"}, {"key_file", "/etc/hostname"},
        // Media keys travel in the signalling: never over UDP (the minimal line's transport).
        {"media_encryption", "srtp"},  {"media_encryption", "srtp-mandatory"},
        // Quotes would end the display name, and a user part holds no blanks or addresses.
        {"caller_name", "Our \"office\""}, {"caller_name", "a\\b"}, {"caller_user", "021 555"},
        {"caller_user", "a@b"},        {"caller_user", "<sip:x>"},  {"trust_asserted_identity", "maybe"},
    };
    for (const auto& [key, value] : cases) {
        auto keys = kMinimal;
        keys[key] = value;
        auto cfg = section("", keys);
        EXPECT_FALSE(parseSipLineConfig(cfg)) << key << " = " << value;
        // Asserted before front() is read, since front() on an empty list is undefined.
        ASSERT_FALSE(cfg.errors().empty()) << key;
        EXPECT_NE(cfg.errors().front().find(key), std::string::npos) << cfg.errors().front();
    }
    // A password typed into any key is refused without being shown.
    for (const char* key : {"uri", "proxy", "local", "registrar", "codecs", "dtmf", "rtp_timeout", "answer_timeout",
                            "rtp_ports", "ring_timeout", "allow", "transport", "tls_verify", "ca_file",
                            "media_encryption", "caller_user"}) {
        // The same value is put into each listed key in turn. Every key must refuse it, and no
        // error message may contain "Zq7", so no message repeats the value.
        auto keys = kMinimal;
        keys[key] = "Zq7 tone/41";
        auto cfg = section("", keys);
        EXPECT_FALSE(parseSipLineConfig(cfg)) << key;
        ASSERT_FALSE(cfg.errors().empty()) << key;
        for (const auto& e : cfg.errors()) EXPECT_EQ(e.find("Zq7"), std::string::npos) << e;
    }
}

// The password is accepted only while the file's mode bars reading by group and others. The file
// holds only the section header; the keys themselves come through section().
TEST(SipConfig, PasswordIsTakenOnlyFromAFileOthersCannotRead) {
    TempDir dir;
    const auto file = (dir.path() / "telephony.ini").string();
    std::ofstream(file) << "[line1]\n";
    auto keys = kMinimal;
    keys["password"] = "s3cret-Pa55";

    ::chmod(file.c_str(), 0644);
    auto open = section(file, keys);
    EXPECT_FALSE(parseSipLineConfig(open));
    // Exactly one error is expected. It gives the chmod 600 advice and never the password.
    ASSERT_EQ(open.errors().size(), 1u);
    EXPECT_NE(open.errors().front().find("chmod 600"), std::string::npos) << open.errors().front();
    EXPECT_EQ(open.errors().front().find("s3cret"), std::string::npos) << "the password must never be shown";

    ::chmod(file.c_str(), 0600);
    // The same keys are accepted once the mode is 0600, and the password is kept as written.
    auto closed = section(file, keys);
    auto c = parseSipLineConfig(closed);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "s3cret-Pa55");
}

TEST(SipConfig, TransportsGiveTheirUrisAndTlsTakesItsOwnKeys) {
    // Building the test authority needs the openssl program, so the test is skipped without it.
    if (findProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    TestCertificates certs;
    ASSERT_TRUE(certs.makeAuthority()) << certs.lastLog;
    TempDir dir;
    const auto file = (dir.path() / "telephony.ini").string();
    std::ofstream(file) << "[line1]\n";
    ::chmod(file.c_str(), 0600);
    auto keys = kMinimal;
    // A sips: registrar with transport tls becomes "sip:pbx.example:5061;transport=tls": the
    // scheme is rewritten and the transport is carried as a URI parameter.
    keys.insert({{"registrar", "sips:pbx.example:5061"}, {"transport", "tls"}, {"ca_file", certs.authority()}});
    auto tls = section(file, keys);
    auto c = parseSipLineConfig(tls);
    ASSERT_TRUE(c) << tls.errors().front();
    EXPECT_EQ(c->transport, Transport::Tls);
    EXPECT_TRUE(c->tlsVerify) << "checked unless the file says otherwise";
    EXPECT_EQ(c->mediaEncryption, MediaEncryption::None);
    EXPECT_EQ(c->registrar, "sip:pbx.example:5061;transport=tls");
    // dialUri adds the same transport parameter to the request URI at the proxy address.
    EXPECT_EQ(dialUri(*c, "100"), "sip:100@192.0.2.10:5060;transport=tls");
    keys["tls_verify"] = "no";
    auto unchecked = section(file, keys);
    ASSERT_TRUE((c = parseSipLineConfig(unchecked)));
    EXPECT_FALSE(c->tlsVerify);
    // Over TLS both media encryption modes are accepted. The UDP case in the previous test shows
    // the same values refused.
    for (const auto& [value, mode] : {std::pair{"srtp", MediaEncryption::Srtp}, {"srtp-mandatory", MediaEncryption::Mandatory}}) {
        keys["media_encryption"] = value;
        auto encrypted = section(file, keys);
        ASSERT_TRUE((c = parseSipLineConfig(encrypted))) << value;
        EXPECT_EQ(c->mediaEncryption, mode);
    }
    // Removed so the TCP part below carries no media setting.
    keys.erase("media_encryption");

    // Switches to TCP and drops ca_file and tls_verify, so this line carries none of the TLS keys.
    keys["transport"] = "tcp";
    keys["registrar"] = "sip:pbx.example:5061";
    keys.erase("ca_file");
    keys.erase("tls_verify");
    auto tcp = section(file, keys);
    ASSERT_TRUE((c = parseSipLineConfig(tcp)));
    EXPECT_EQ(c->registrar, "sip:pbx.example:5061;transport=tcp");
    EXPECT_EQ(dialUri(*c, "100"), "sip:100@192.0.2.10:5060;transport=tcp");

    // A password over a connection is answered for one named realm only.
    keys["password"] = "s3cret-Pa55";
    auto noRealm = section(file, keys);
    // A password on a TCP line without a realm gives exactly one error, and that error names
    // realm.
    EXPECT_FALSE(parseSipLineConfig(noRealm));
    ASSERT_EQ(noRealm.errors().size(), 1u);
    EXPECT_NE(noRealm.errors().front().find("realm"), std::string::npos) << noRealm.errors().front();
    keys["realm"] = "pbx.example";
    auto withRealm = section(file, keys);
    EXPECT_TRUE(parseSipLineConfig(withRealm));
}

// Each case puts a sips: address into one key, one of them with an upper-case scheme, and expects
// TLS to be implied. Naming udp or tcp explicitly must then fail, and the error names the sips:
// key.
TEST(SipConfig, ASipsAddressMeansTls) {
    if (findProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    TestCertificates certs;
    ASSERT_TRUE(certs.makeAuthority()) << certs.lastLog;
    const std::pair<std::string, std::string> cases[] = {
        {"uri", "sips:200@192.0.2.1"}, {"proxy", "sips:192.0.2.10:5061"}, {"registrar", "SIPS:192.0.2.10:5061"}};
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        auto keys = kMinimal;
        keys[key] = value;
        keys["ca_file"] = certs.authority();
        auto implied = section("", keys);
        auto c = parseSipLineConfig(implied);
        ASSERT_TRUE(c) << implied.errors().front();
        EXPECT_EQ(c->transport, Transport::Tls);
        EXPECT_NE(dialUri(*c, "100").find(";transport=tls"), std::string::npos) << dialUri(*c, "100");
        // Another transport named for a sips: address would send its signalling in clear.
        for (const char* other : {"udp", "tcp"}) {
            // keys is rebuilt from kMinimal on each outer pass, so the "tcp" left from the last
            // inner pass never carries over.
            keys["transport"] = other;
            auto clear = section("", keys);
            EXPECT_FALSE(parseSipLineConfig(clear)) << other;
            ASSERT_FALSE(clear.errors().empty());
            // The "]" is the end of the "[line1]" section tag that comes before the key in every
            // error.
            EXPECT_NE(clear.errors().front().find("] transport: must be tls: " + key + " is a sips: address"),
                      std::string::npos)
                << clear.errors().front();
        }
    }
}

// Every file a TLS line names is checked when the line is read, and a fault is told on the
// line of its own key: a FIFO or a device would stop the start, and a file of another kind
// would fail only later.
TEST(SipConfig, TlsFilesAreCheckedOnTheirOwnLines) {
    if (findProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    TestCertificates certs;
    ASSERT_TRUE(certs.makeAuthority()) << certs.lastLog;
    // Two server certificates with their own keys, so a key that does not belong to "line" can be
    // taken from "other".
    ASSERT_TRUE(certs.makeServer("line", "IP:127.0.0.1", "20200101000000Z", "20991231000000Z")) << certs.lastLog;
    ASSERT_TRUE(certs.makeServer("other", "IP:127.0.0.1", "20200101000000Z", "20991231000000Z")) << certs.lastLog;
    const auto d = certs.dir.path();
    // The keys and the certificate are closed to others first, so no case trips the mode check
    // instead of the fault it tests.
    for (const char* name : {"line.key", "other.key", "line.crt"}) ::chmod((d / name).c_str(), 0600);
    const std::string fifo = d / "fifo", folder = d / "folder", text = d / "text", big = d / "big.pem";
    // Kept at mode 0600. The open-fifo below gets 0644, to show that a pipe readable by others
    // still gets "not a regular file" rather than chmod advice.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string openFifo = d / "open-fifo";
    ASSERT_EQ(::mkfifo(openFifo.c_str(), 0600), 0);
    ::chmod(openFifo.c_str(), 0644);
    fs::create_directory(folder);
    std::ofstream(text) << "[line1]\nnot a certificate\n";
    // 2 << 20 = 2,097,152 bytes of 'A', which must be refused with "larger than".
    std::ofstream(big) << std::string(2 << 20, 'A');
    const std::string cert = certs.certificate("line"), key = certs.key("line");
    struct Case {
        std::map<std::string, std::string> keys;
        std::string key;      // the key the error names
        std::string reason;   // part of its message
    };
    const Case cases[] = {
        {{{"ca_file", d / "missing.pem"}}, "ca_file", "cannot be read"},
        {{{"ca_file", fifo}}, "ca_file", "not a regular file"},
        {{{"ca_file", folder}}, "ca_file", "not a regular file"},
        {{{"ca_file", "/dev/zero"}}, "ca_file", "not a regular file"},
        {{{"ca_file", text}}, "ca_file", "no PEM certificate"},
        {{{"ca_file", big}}, "ca_file", "larger than"},
        {{{"ca_file", key}}, "ca_file", "no PEM certificate"},
        {{{"cert_file", cert}}, "cert_file", "cert_file and key_file together"},
        {{{"key_file", key}}, "key_file", "cert_file and key_file together"},
        {{{"cert_file", key}, {"key_file", key}}, "cert_file", "no PEM certificate"},
        {{{"cert_file", cert}, {"key_file", cert}}, "key_file", "no PEM private key"},
        {{{"cert_file", cert}, {"key_file", certs.key("other")}}, "key_file", "does not belong to the certificate"},
        {{{"cert_file", cert}, {"key_file", fifo}}, "key_file", "not a regular file"},
        // Not a file at all: no advice to chmod a device or a pipe others use.
        {{{"cert_file", cert}, {"key_file", "/dev/null"}}, "key_file", "not a regular file"},
        {{{"cert_file", cert}, {"key_file", openFifo}}, "key_file", "not a regular file"},
    };
    // Each case adds its keys to a TLS line. The first error must start on the line of the key it
    // names and contain the reason.
    for (const auto& c : cases) {
        auto keys = kMinimal;
        keys["transport"] = "tls";
        keys.insert(c.keys.begin(), c.keys.end());
        auto cfg = section("", keys);
        SCOPED_TRACE(c.key + ": " + c.reason);
        EXPECT_FALSE(parseSipLineConfig(cfg));
        ASSERT_FALSE(cfg.errors().empty());
        // Finds the line number section() gave that key. With the file name empty the error starts
        // with ":". Example: for the first case the keys sort as ca_file, local, proxy, transport,
        // uri, so the error must begin ":2: [line1] ca_file: ".
        int line = 0;
        for (const auto& e : cfg.entries())
            if (e.key == c.key) line = e.line;
        // Comparing find with 0 requires the prefix at the very start of the message.
        EXPECT_EQ(cfg.errors().front().find(":" + std::to_string(line) + ": [line1] " + c.key + ": "), 0u)
            << cfg.errors().front();
        EXPECT_NE(cfg.errors().front().find(c.reason), std::string::npos) << cfg.errors().front();
        // None of these faults may give chmod advice, not even the pipe opened to others.
        EXPECT_EQ(cfg.errors().front().find("chmod"), std::string::npos) << cfg.errors().front();
    }
    // A private key others can read is refused like a password would be.
    auto keys = kMinimal;
    // A matching certificate and key, so the only fault is the key's mode.
    keys.insert({{"transport", "tls"}, {"cert_file", cert}, {"key_file", key}});
    ::chmod(key.c_str(), 0644);
    auto open = section("", keys);
    EXPECT_FALSE(parseSipLineConfig(open));
    ASSERT_FALSE(open.errors().empty());
    EXPECT_NE(open.errors().front().find("key_file: other users can read this private key"), std::string::npos)
        << open.errors().front();
    ::chmod(key.c_str(), 0600);
    // At 0600 the same pair is accepted and both paths are kept as written.
    auto own = section("", keys);
    auto c = parseSipLineConfig(own);
    ASSERT_TRUE(c) << own.errors().front();
    EXPECT_EQ(c->certFile, cert);
    EXPECT_EQ(c->keyFile, key);
}

// Shows how a dial string becomes "sip:<digits>@proxy". Blanks, dashes, parentheses and a leading
// W are dropped, + is kept and # is written as %23. An '@', a letter or an empty string gives "",
// which means the string is refused.
TEST(SipConfig, DialStringsBecomeRequestUrisAtTheProxy) {
    // Only the proxy is set; every other field keeps its default.
    SipLineConfig c;
    c.proxy = "192.0.2.10:5060";
    const std::pair<const char*, const char*> cases[] = {
        {"09123456789", "sip:09123456789@192.0.2.10:5060"},
        {"0912 345-67 (8)", "sip:0912345678@192.0.2.10:5060"},
        {"W100", "sip:100@192.0.2.10:5060"},  // waiting for dial tone means nothing here
        {"+98211234", "sip:+98211234@192.0.2.10:5060"},
        {"*21#", "sip:*21%23@192.0.2.10:5060"},
        {"100@evil.example", ""},
        {"12a", ""},
        {"", ""},
    };
    for (const auto& [dial, uri] : cases) EXPECT_EQ(dialUri(c, dial), uri) << dial;
}

// ---- through the telephony service ----

// The fixture is the recording telephony application of the test support, on a line made
// from a one-line configuration file.
class SipLineTest : public SipServiceTest {
protected:
    // Real time is chosen before the base SetUp runs, because these calls wait on loopback sockets
    // and a separate sipp process.
    void SetUp() override {
        useRealTime();
        SipServiceTest::SetUp();
    }

    // Writes a one-line configuration file and opens that line.
    void openLine(std::uint16_t peerPort, const std::string& extra = {}) {
        // A fresh local port for each line. The incoming-call test sends sipp to this port.
        linePort = freePort();
        const auto file = (dir.path() / "telephony.ini").string();
        // The proxy is the peer's port. extra is written last, so a caller can add keys after the
        // fixed ones.
        std::ofstream(file) << "[line1]\ntype = sip\nname = Loopback SIP\nuri = sip:rovanix@127.0.0.1\n"
                            << "proxy = 127.0.0.1:" << peerPort << "\nlocal = 127.0.0.1:" << linePort << "\n"
                            << "rtp_ports = 30000-39998\n" << extra;
        ::chmod(file.c_str(), 0600);
        // Exactly one line must be loaded. On failure the last configuration message is shown.
        ASSERT_EQ(loadConfiguration(file), 1u) << (configurationMessages().empty() ? "" : configurationMessages().back());
        ASSERT_NO_FATAL_FAILURE(open(0));
    }
    // Calls over loopback get a longer bound than the support's default.
    bool waitFor(DWORD msg, DWORD_PTR p1, core::Duration limit = core::seconds(20)) {
        // Forwards to the support's wait with a 20-second default bound.
        return LineClient::waitFor(msg, p1, limit);
    }

    TempDir dir;
    // Stays 0 until openLine picks a port.
    std::uint16_t linePort = 0;
};

// lineGetID answers "wave/out" with a VARSTRING. The buffer's size must be in dwTotalSize before
// the call, and the device id comes back at dwStringOffset.
TEST_F(SipLineTest, LineNamesItsOwnWaveDevices) {
    openLine(5060);
    std::vector<char> buf(256);
    auto* v = reinterpret_cast<VARSTRING*>(buf.data());
    v->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "wave/out"));
    wave::UINT out = 0;
    // Copies the 4 bytes at that offset into out rather than casting the pointer.
    std::memcpy(&out, buf.data() + v->dwStringOffset, 4);
    wave::WAVEOUTCAPS caps;
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutGetDevCaps(out, &caps));
    // The device name is the line's name followed by " wave/out".
    EXPECT_STREQ(caps.szPname, "Loopback SIP wave/out");
    // No call: nothing to play into.
    wave::HWAVEOUT h = nullptr;
    wave::WAVEFORMATEX fmt;
    // With no call in progress, opening the output device is refused.
    EXPECT_EQ(wave::MMSYSERR_NOTENABLED, wave::waveOutOpen(&h, out, &fmt, {}, 0, wave::CALLBACK_NULL));
}

TEST_F(SipLineTest, BusyCalledPartyEndsWithTheBusyModeAndIdleAfterTheDrop) {
    // sipp plays the called party. The line's proxy is sipp's port, and the uas_busy scenario
    // answers the call as busy.
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    Sipp sipp;
    ASSERT_TRUE(sipp.startServer("uas_busy"));
    openLine(sipp.port);
    HCALL call = 0;
    // lineMakeCall returns a positive request id at once. Its result arrives later as a
    // LINE_REPLY.
    const LONG id = lineMakeCall(line, &call, "100", 0, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED)) << sipp.process.logTail();
    // The first recorded event must be that LINE_REPLY, with p2 0 for success.
    EXPECT_EQ(events.front().msg, LINE_REPLY);
    EXPECT_EQ(events.front().p2, 0u);
    using S = std::pair<DWORD_PTR, DWORD_PTR>;
    EXPECT_EQ(states(), (std::vector<S>{{LINECALLSTATE_DIALING, 0},
                                        {LINECALLSTATE_PROCEEDING, 0},
                                        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY}}));
    // Dropping the disconnected call must bring the line back to idle.
    dropAndExpectIdle(call);
    // sipp exits with 0 only when its scenario ran to the end, so an exchange cut short fails
    // here.
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

TEST_F(SipLineTest, AnsweredCallReportsTheKeyPressedAsOneDigitMessage) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    Sipp sipp;
    // The scenario answers and plays the capture made for key '1', which is passed as its
    // dtmf_pcap key.
    ASSERT_TRUE(sipp.startServer("uas_answer_dtmf", {"-key", "dtmf_pcap", dtmfCapture('1')}));
    openLine(sipp.port);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line, &call, "100", 0, nullptr), 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED)) << sipp.process.logTail();
    // Digit monitoring is started only once the call is connected.
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(waitFor(LINE_MONITORDIGITS, '1'));
    dropAndExpectIdle(call);
    // Counts every LINE_MONITORDIGITS message, so a key reported twice fails.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.msg == LINE_MONITORDIGITS; }),
              1);
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

TEST_F(SipLineTest, IncomingCallIsOfferedRingsAndIsAnsweredAndDropped) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    // The proxy port is not used here. sipp calls the line's local port, and "-s rovanix" matches
    // the user in the line's uri.
    openLine(5060);
    Sipp sipp;
    ASSERT_TRUE(sipp.startClient("uac_call", "127.0.0.1:" + std::to_string(linePort), {"-s", "rovanix"}));
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_OFFERING)) << sipp.process.logTail();
    ASSERT_TRUE(waitFor(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING));
    HCALL call = 0;
    // The call handle is taken from the device field of the OFFERING event.
    for (const auto& e : events)
        if (e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING) call = e.device;
    ASSERT_NE(call, 0u);
    // lineAnswer returns a positive request id. The state change comes later as CONNECTED.
    ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    dropAndExpectIdle(call);
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(30)), 0) << sipp.process.logTail();
}

}  // namespace
}  // namespace rvx::test::sip
