// What the line lets in and sends out, without a network: digests, credentials on the
// wire, allowed hosts, rate limits, the shape of requests and the media an offer names.
#include "foundation/tapi/providers/sip/sip_digest.h"
#include "foundation/tapi/providers/sip/sip_guard.h"
#include "foundation/tapi/providers/sip/sip_parse.h"

#include <gtest/gtest.h>

#include <re.h>

#include <arpa/inet.h>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;

// Turns dotted IPv4 text into a number in host byte order, the form AllowList::contains is given
// below.
std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// sha256Hex and md5Hex return lowercase hex digests; the empty input checks padding when there are
// no message bytes at all.
TEST(Digest, HashesAndResponsesMatchPublishedValues) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks of padding.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The worked example of RFC 7616, section 3.9.1.
    const auto response = [](const char* algorithm) {
        // The arguments run algorithm, user, realm, password, method, uri, nonce, nonce count,
        // client nonce and qop. The same inputs give a 32-digit answer for MD5 and a 64-digit one
        // for SHA-256.
        return digestResponse(algorithm, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                              "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth");
    };
    EXPECT_EQ(response("MD5"), "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(response("SHA-256"), "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(Digest, HeaderParametersParseAndPrintBack) {
    DigestParams d;
    // The realm holds a comma inside quotes and the nonce holds an escaped quote, so splitting the
    // parameters must respect quoting.
    ASSERT_TRUE(parseDigest(R"(Digest realm="pbx, main", nonce="n\"1", algorithm=SHA-256, qop="auth")", &d));
    // Lookup ignores the case of the name: REALM finds realm.
    ASSERT_NE(d.find("REALM"), nullptr);
    EXPECT_EQ(*d.find("realm"), "pbx, main");
    // The stored value has its escape removed.
    EXPECT_EQ(*d.find("nonce"), "n\"1");
    EXPECT_EQ(*d.find("algorithm"), "SHA-256");
    // text() prints the parameters back with quoting restored, so the result parses to the same
    // values.
    DigestParams again;
    ASSERT_TRUE(parseDigest(d.text(), &again));
    // After this check, four headers fail to parse: a scheme other than Digest, an unclosed quote,
    // a parameter with no name, and two parameters with no comma between them.
    EXPECT_EQ(*again.find("realm"), "pbx, main");
    for (const char* bad : {"Basic realm=\"x\"", "Digest realm=\"open", "Digest =x", "Digest realm=\"a\" nonce=b"})
        EXPECT_FALSE(parseDigest(bad, &d)) << bad;
}

// A proxy challenge offering two algorithms for realm pbx, one realm offering only SHA-512-256,
// and a 4-byte body that must survive the rewrite.
const std::string kChallenge =
    "SIP/2.0 407 Proxy Authentication Required\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK1\r\n"
    "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"md5nonce\", algorithm=MD5, qop=\"auth\"\r\n"
    "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"shanonce\", algorithm=SHA-256, qop=\"auth\"\r\n"
    "Proxy-Authenticate: Digest realm=\"other\", nonce=\"x\", algorithm=SHA-512-256\r\n"
    "Content-Length: 4\r\n\r\nbody";

TEST(Digest, ChallengesKeepTheStrongestPerRealmInAFormTheStackAnswers) {
    std::string text = kChallenge;
    Sha256Nonces sha;
    // rewriteChallenges edits the message in place and records in sha the SHA-256 nonces it keeps.
    // It returns the realms left and whether any challenge had to be dropped.
    const auto summary = rewriteChallenges(text, sha);
    // Realm other offered nothing usable, so it leaves the list and sets unsupported instead.
    EXPECT_EQ(summary.realms, std::vector<std::string>{"pbx"});
    EXPECT_TRUE(summary.unsupported);
    EXPECT_TRUE(sha.contains("shanonce"));
    EXPECT_FALSE(sha.contains("md5nonce"));
    // The weaker MD5 challenge for pbx and the unusable challenge are both removed from the text.
    EXPECT_EQ(text.find("md5nonce"), std::string::npos) << text;
    EXPECT_EQ(text.find("SHA-512"), std::string::npos) << text;
    // The SHA-256 challenge stays but is labelled MD5, the form the stack answers. Its nonce in
    // sha is how rewriteCredentials later knows to recompute that answer.
    EXPECT_NE(text.find("Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"shanonce\", algorithm=MD5"),
              std::string::npos) << text;
    // The blank line and the body stay at the end after the headers change.
    EXPECT_EQ(text.substr(text.size() - 8), "\r\n\r\nbody");

    // An MD5-only challenge passes untouched.
    std::string md5Only = "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    const std::string before = md5Only;
    // With only MD5 on offer nothing is rewritten, yet the realm is still reported.
    EXPECT_EQ(rewriteChallenges(md5Only, sha).realms, std::vector<std::string>{"r"});
    EXPECT_EQ(md5Only, before);
}

TEST(Digest, CredentialsAreRecomputedForSha256AndNeverLeaveForOtherHosts) {
    Sha256Nonces sha;
    // Marks shanonce as a nonce whose challenge was relabelled, so an answer to it must be
    // recomputed.
    sha.add("shanonce");
    const std::string request =
        "BYE sip:100@192.0.2.7 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK2\r\n"
        "Proxy-Authorization: Digest username=\"230\", realm=\"pbx\", nonce=\"shanonce\", uri=\"sip:100@192.0.2.7\", "
        "response=\"00000000000000000000000000000000\", cnonce=\"c1\", qop=auth, nc=00000001\r\n"
        "authorization: Digest username=\"230\", realm=\"pbx\", nonce=\"md5nonce\", uri=\"sip:100@192.0.2.7\", "
        "response=\"11111111111111111111111111111111\"\r\n"
        "Content-Length: 0\r\n\r\n";

    std::string toServer = request;
    // The second argument says the request goes to the server; the result says whether the text
    // changed.
    ASSERT_TRUE(rewriteCredentials(toServer, true, sha, "Zq7-tone-41"));
    // The expected answer combines the header's user, realm, uri, nonce, nc, cnonce and qop with
    // the request line's method and the line's password.
    const std::string expected = digestResponse("SHA-256", "230", "pbx", "Zq7-tone-41", "BYE", "sip:100@192.0.2.7",
                                                "shanonce", "00000001", "c1", "auth");
    EXPECT_NE(toServer.find("response=\"" + expected + "\""), std::string::npos) << toServer;
    // The algorithm is set back to SHA-256 to match the recomputed response.
    EXPECT_NE(toServer.find("algorithm=SHA-256"), std::string::npos);
    EXPECT_NE(toServer.find("response=\"11111111111111111111111111111111\""), std::string::npos)
        << "an MD5 answer stays as the stack wrote it";
    std::string again = toServer;
    // Run again on its own output, it changes nothing and returns false.
    EXPECT_FALSE(rewriteCredentials(again, true, sha, "Zq7-tone-41")) << "a retransmission is left alone";
    EXPECT_EQ(again, toServer);

    std::string toOther = request;
    // Toward any other host the credentials are removed instead, and the call returns true because
    // the text changed.
    ASSERT_TRUE(rewriteCredentials(toOther, false, sha, "Zq7-tone-41"));
    // Searching for uthorization catches Authorization, authorization and Proxy-Authorization
    // alike.
    EXPECT_EQ(toOther.find("uthorization"), std::string::npos) << toOther;
    // Whole header lines go, so Via is followed directly by Content-Length.
    EXPECT_NE(toOther.find("Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK2\r\nContent-Length: 0\r\n\r\n"),
              std::string::npos) << toOther;
    std::string response = "SIP/2.0 200 OK\r\nAuthorization: x\r\n\r\n";
    EXPECT_FALSE(rewriteCredentials(response, false, sha, "p")) << "responses are not requests";
}

// add takes IPv4 addresses and CIDR networks; it refuses names, prefixes above 32, empty prefixes,
// IPv6 and trailing text.
TEST(Guard, AllowListTakesAddressesAndNetworksOnly) {
    AllowList allow;
    EXPECT_TRUE(allow.add("192.0.2.0/24"));
    EXPECT_TRUE(allow.add("198.51.100.7"));
    for (const char* bad : {"pbx.example", "192.0.2.0/33", "192.0.2.0/", "::1", "10.0.0.0/8x"})
        EXPECT_FALSE(allow.add(bad)) << bad;
    const std::pair<const char*, bool> cases[] = {{"192.0.2.1", true},    {"192.0.2.255", true},
                                                  {"192.0.3.1", false},   {"198.51.100.7", true},
                                                  {"198.51.100.8", false}, {"127.0.0.1", false}};
    for (const auto& [address, in] : cases) EXPECT_EQ(allow.contains(ip(address)), in) << address;
    AllowList everyone;
    // A /0 network matches every address.
    everyone.add("0.0.0.0/0");
    EXPECT_TRUE(everyone.contains(ip("203.0.113.9")));
}

TEST(Guard, SourceLimiterLetsBurstsThroughThenTheRateAndForgetsOldSources) {
    // With these arguments a source gets 20 at once and 10 per second after that, and the table
    // holds at most 3 sources.
    SourceLimiter limiter(10, 20, 3);
    int passed = 0;
    // Times are in nanoseconds. All 100 requests arrive at time 0, so only the burst of 20 passes
    // and the other 80 are counted as dropped.
    for (int i = 0; i < 100; ++i) passed += limiter.allow("192.0.2.1", 0);
    EXPECT_EQ(passed, 20);
    EXPECT_EQ(limiter.dropped(), 80u);
    EXPECT_TRUE(limiter.allow("192.0.2.2", 0)) << "another source has its own budget";
    // One second later: ten more.
    passed = 0;
    // One second later only 10 are refilled, not the whole burst.
    for (int i = 0; i < 100; ++i) passed += limiter.allow("192.0.2.1", 1'000'000'000);
    EXPECT_EQ(passed, 10);
    // 250 distinct sources arrive at once; older entries give way, so the table stays at 3.
    for (int i = 0; i < 1000; ++i) limiter.allow("198.51.100." + std::to_string(i % 250), 2'000'000'000);
    EXPECT_EQ(limiter.tracked(), 3u) << "a flood from many addresses does not grow the table";
}

TEST(Guard, ReportsAreLimitedPerWindowAndCountWhatWasNotReported) {
    // At most 2 reports pass per 1000-unit window; report returns the text to show, or nothing.
    ReportThrottle throttle(2, 1000);
    EXPECT_EQ(throttle.report("bad", 0), "bad");
    EXPECT_EQ(throttle.report("bad", 10), "bad");
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(throttle.report("bad", 20 + i));
    // The first report in a new window carries the count of those held back.
    EXPECT_EQ(throttle.report("bad", 1000), "bad (50 more not reported before this one)");
    EXPECT_EQ(throttle.report("bad", 1001), "bad");
    // total counts every call, shown or not: 2 + 50 + 1 + 1 = 54.
    EXPECT_EQ(throttle.total(), 54u);
}

// A request decoded the way the stack decodes it.
struct Decoded {
    // Copies the text into a buffer and rewinds it, since sip_msg_decode reads from the buffer's
    // position; ok records whether decoding succeeded.
    explicit Decoded(const std::string& text) {
        mb = mbuf_alloc(text.size() + 1);
        mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        mb->pos = 0;
        ok = sip_msg_decode(&msg, mb) == 0;
    }
    // Releases the message and its buffer together; both live exactly as long as this object.
    ~Decoded() {
        mem_deref(msg);
        mem_deref(mb);
    }
    struct mbuf* mb = nullptr;
    struct sip_msg* msg = nullptr;
    bool ok = false;
};

// Builds an OPTIONS request with Via, From, To, Call-ID and CSeq, leaving out the header whose
// text starts with drop. Extra headers come before the blank line and body after it. No
// Content-Length is written unless extra supplies one.
std::string options(const std::string& drop, const std::string& extra = {}, const std::string& body = {}) {
    std::string headers[] = {"Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK7", "From: <sip:a@127.0.0.1>;tag=1",
                             "To: <sip:rovanix@127.0.0.1>", "Call-ID: c1@probe", "CSeq: 1 OPTIONS"};
    std::string out = "OPTIONS sip:rovanix@127.0.0.1 SIP/2.0\r\n";
    for (const auto& h : headers)
        if (drop.empty() || h.rfind(drop, 0) != 0) out += h + "\r\n";
    return out + extra + "\r\n" + body;
}

TEST(RequestShape, BrokenRequestsAreTurnedAwayOrDropped) {
    // problem is what requestShapeProblem must return: 0 when the request is fine and 400 for a
    // refusal. The case without a Via expects -1 instead of an answer code.
    const struct {
        std::string text;
        int problem;
    } cases[] = {
        {options(""), 0},
        {options("", "Content-Length: 4\r\n", "abcd"), 0},
        {options("From"), 400},
        {options("To"), 400},
        {options("Call-ID"), 400},
        {options("CSeq"), 400},
        {options("", "Content-Length: -5\r\n", "abcd"), 400},
        {options("", "Content-Length: 4000000000000\r\n", "abcd"), 400},
        {options("", "Content-Length: 10\r\n", "abcd"), 400},  // body shorter than it says
        {"OPTIONS sip:x SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:x@b>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n", -1},
    };
    for (const auto& c : cases) {
        std::string cseqMismatch = c.text;
        Decoded d(c.text);
        // When the stack cannot decode the text, the case must not be one that expects acceptance.
        if (!d.ok) {
            EXPECT_NE(c.problem, 0) << c.text;  // the stack itself refuses it: never a 200
            continue;
        }
        EXPECT_EQ(requestShapeProblem(d.msg), c.problem) << c.text;
    }
    // A CSeq method unlike the request line's is refused as well.
    std::string mismatch = options("");
    mismatch.replace(mismatch.find("CSeq: 1 OPTIONS"), 15, "CSeq: 1 INVITE");
    Decoded d(mismatch);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(requestShapeProblem(d.msg), 400);
}

TEST(RequestShape, RequiredOptionsAndBodyTypeAreRead) {
    // The values of every Require header are joined with ", " in the order they came.
    Decoded required(options("", "Require: 100rel\r\nRequire: timer, precondition\r\n"));
    ASSERT_TRUE(required.ok);
    EXPECT_EQ(requiredOptions(required.msg), "100rel, timer, precondition");
    Decoded none(options(""));
    EXPECT_EQ(requiredOptions(none.msg), "");
    // A request with no body counts as acceptable, and the media type match ignores case, as
    // Application/SDP shows.
    EXPECT_TRUE(bodyIsSdpOrEmpty(none.msg));
    Decoded text(options("", "Content-Type: text/plain\r\nContent-Length: 2\r\n", "hi"));
    EXPECT_FALSE(bodyIsSdpOrEmpty(text.msg));
    Decoded sdp(options("", "Content-Type: Application/SDP\r\nContent-Length: 2\r\n", "v="));
    EXPECT_TRUE(bodyIsSdpOrEmpty(sdp.msg));
}

// chooseMedia on an offer decoded into a session like the line's own.
struct Offer {
    // Builds the line's side: audio on port 30000 with PCMU 0, PCMA 8 and telephone events 101 for
    // events 0-15. The text is then decoded into it as the far end's offer; its session lines
    // carry no c=, so each case supplies its own.
    explicit Offer(const std::string& media) {
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        sdp_session_alloc(&sdp, &local);
        sdp_media_add(&m, sdp, sdp_media_audio, 30000, sdp_proto_rtpavp);
        sdp_format_add(nullptr, m, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, m, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, m, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr, false, "0-15");
        const std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + media;
        struct mbuf* mb = mbuf_alloc(text.size());
        mbuf_write_str(mb, text.c_str());
        mb->pos = 0;
        // The true argument decodes the text as an offer; decoded records whether that succeeded.
        decoded = sdp_decode(sdp, mb, true) == 0;
        mem_deref(mb);
    }
    ~Offer() { mem_deref(sdp); }
    struct sdp_session* sdp = nullptr;
    struct sdp_media* m = nullptr;
    bool decoded = false;
};

TEST(MediaChoice, OffersTheLineCannotServeAreRefusedAndHoldIsRecognised) {
    // Refused cases leave hold and codec unread.
    const struct {
        const char* name;
        std::string media;
        bool accepted;
        bool hold;
        Codec codec;
    } cases[] = {
        {"plain", "c=IN IP4 127.0.0.1\r\nm=audio 7000 RTP/AVP 8 0\r\n", true, false, Codec::Pcma},
        {"ipv6", "c=IN IP6 ::1\r\nm=audio 7000 RTP/AVP 0\r\n", false, false, Codec::Pcmu},
        {"zero address", "c=IN IP4 0.0.0.0\r\nm=audio 7000 RTP/AVP 0\r\n", true, true, Codec::Pcmu},
        {"sendonly", "c=IN IP4 127.0.0.1\r\nm=audio 7000 RTP/AVP 0\r\na=sendonly\r\n", true, true, Codec::Pcmu},
        {"inactive", "c=IN IP4 127.0.0.1\r\nm=audio 7000 RTP/AVP 0\r\na=inactive\r\n", true, true, Codec::Pcmu},
        {"recvonly", "c=IN IP4 127.0.0.1\r\nm=audio 7000 RTP/AVP 0\r\na=recvonly\r\n", true, false, Codec::Pcmu},
        {"wideband pcmu", "c=IN IP4 127.0.0.1\r\nm=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/16000\r\n", false, false,
         Codec::Pcmu},
        {"port zero", "c=IN IP4 127.0.0.1\r\nm=audio 0 RTP/AVP 0\r\n", false, false, Codec::Pcmu},
    };
    for (const auto& c : cases) {
        Offer offer(c.media);
        ASSERT_TRUE(offer.decoded) << c.name;
        MediaChoice choice;
        ASSERT_EQ(chooseMedia(offer.m, {Codec::Pcmu, Codec::Pcma}, &choice), c.accepted) << c.name;
        if (!c.accepted) continue;
        EXPECT_EQ(choice.hold, c.hold) << c.name;
        EXPECT_EQ(choice.codec, c.codec) << c.name;
    }
}

}  // namespace
}  // namespace rvx::test::sip
