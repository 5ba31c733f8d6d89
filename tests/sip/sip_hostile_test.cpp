// The SIP line against scripted peers on loopback that do what a PBX never would: spoofed
// and endless INVITEs, floods, requests the line does not take, re-INVITEs of every kind,
// audio from strangers, and challenges from the wrong host.
#include "agent_fixture.h"
#include "foundation/tapi/providers/sip/sip_crypto.h"
#include "foundation/tapi/providers/sip/sip_digest.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <fstream>

#include <re.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

namespace rvx::test::sip {
namespace {

// Builds an audio-only session description whose connection and origin address are both `ip`,
// offering PCMU (payload 0) and telephone-event (payload 101) on port `media`. `version` goes into
// the o= line, so each re-offer in a dialog can pass a higher number than the last. `extra` is
// appended after the rtpmap lines, which is how a=sendonly is added for hold.
std::string sdp(const std::string& media, const std::string& ip = "127.0.0.1", int version = 1,
                const std::string& extra = "") {
    return "v=0\r\no=peer 1 " + std::to_string(version) + " IN IP4 " + ip + "\r\ns=-\r\nc=IN IP4 " + ip +
           "\r\nt=0 0\r\nm=audio " + media + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
           "a=rtpmap:101 telephone-event/8000\r\n" + extra;
}

// A request from the scripted peer; `toTag` makes it part of a dialog.
std::string request(const std::string& method, const std::string& user, const std::string& callId, int cseq,
                    const std::string& toTag = {}, const std::string& body = {},
                    const std::string& extra = {}, const std::string& contentType = "application/sdp") {
    // The counter is shared by every request built in the process, so each Via branch differs even
    // when a test reuses a Call-ID. For example, the third request with Call-ID "s3" carries
    // branch z9hG4bK3xs3.
    static int branch = 0;
    // The $IP and $PORT text in Via, From and Contact is passed to the peer's send as is. The
    // Content-Type line appears only when there is a body, and Content-Length is always the byte
    // size of `body`, so the tests that want a wrong length edit the finished text.
    return method + " sip:" + user + "@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP $IP:$PORT;branch=z9hG4bK" + std::to_string(++branch) + "x" + callId + "\r\n"
           "From: <sip:5551234@$IP>;tag=caller\r\nTo: <sip:" + user + "@127.0.0.1>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
           " " + method + "\r\nContact: <sip:5551234@$IP:$PORT>\r\nMax-Forwards: 70\r\n" + extra +
           (body.empty() ? "" : "Content-Type: " + contentType + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns the value of the tag parameter in a To or From header, or an empty string when there is
// none.
std::string tagOf(const std::string& toHeader) {
    const auto p = toHeader.find("tag=");
    // The value ends at the first ';', '>' or space after "tag=". For "<sip:a@h>;tag=abc;x" it
    // yields "abc". When no terminator follows, find_first_of gives npos and substr takes the rest
    // of the header.
    return p == std::string::npos ? std::string() : toHeader.substr(p + 4, toHeader.find_first_of(";> ", p + 4) - p - 4);
}

// The three fields of the fixed RTP header the tests compare: sequence number, timestamp and
// synchronization source.
struct Rtp {
    std::uint16_t seq;
    std::uint32_t ts, ssrc;
};
// Reads one datagram from `media` and decodes the big-endian fields of the 12-byte RTP header. It
// returns nullopt on timeout or when the datagram is shorter than that header.
std::optional<Rtp> nextRtp(ScriptedPeer& media, int timeoutMs) {
    auto d = media.receive(timeoutMs);
    if (!d || d->size() < 12) return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(d->data());
    // Bytes 2–3 hold the sequence number, 4–7 the timestamp and 8–11 the SSRC, each most
    // significant byte first.
    return Rtp{static_cast<std::uint16_t>(b[2] << 8 | b[3]),
               std::uint32_t{b[4]} << 24 | std::uint32_t{b[5]} << 16 | std::uint32_t{b[6]} << 8 | b[7],
               std::uint32_t{b[8]} << 24 | std::uint32_t{b[9]} << 16 | std::uint32_t{b[10]} << 8 | b[11]};
}
// Discards every datagram already queued on `media`, so the next nextRtp sees fresh packets rather
// than ones sent before a change.
void drain(ScriptedPeer& media) {
    while (media.receive(0)) {
    }
}

// Fixture for the line under test. Outgoing calls and registrations go to the `proxy` peer.
// Incoming requests come from test-local ScriptedPeers sent to linePort().
class HostilePeerTest : public SipCallTest {
protected:
    // `adjust` edits the loopback configuration before the line starts. It is applied once, so
    // each test must call start before anything is sent to the line.
    void start(const std::function<void(SipLineConfig&)>& adjust = {}) {
        auto cfg = loopbackLine(proxy.port());
        if (adjust) adjust(cfg);
        startLine(cfg);
    }

    // An answered incoming call from `peer`, its media at `media`.
    struct Dialog {
        // toTag is the line's tag taken from its 200 OK. Without it in-dialog requests do not
        // match the dialog, which is how the 481 case is produced.
        std::string callId, toTag;
        // Starts at the CSeq of the INVITE. inDialog pre-increments it, so the first in-dialog
        // request uses 2, and ACKs reuse the value of the INVITE they acknowledge.
        int cseq = 1;
        // Stays 0 when no offer reached the agent. Tests assert it is non-zero before relying on
        // the dialog.
        std::uint32_t call = 0;
        std::string answer;  // the line's 200 OK
    };
    // Drives an incoming call through INVITE, 180, Offering, answer, 200, ACK and Connected. By
    // default the offer points the audio at `media`. On failure it returns the dialog filled only
    // so far, and callers check call or toTag.
    Dialog connect(ScriptedPeer& peer, ScriptedPeer& media, const std::string& callId = "dialog-1",
                   const std::string& body = {}) {
        Dialog d;
        d.callId = callId;
        peer.send(linePort(),
                  request("INVITE", "rovanix", callId, 1, {}, body.empty() ? sdp(std::to_string(media.port())) : body));
        // A 180 must come before the agent is asked to answer. The offer is then awaited as a
        // phase event rather than taken from the wire.
        EXPECT_TRUE(peer.expect("SIP/2.0 180", 3000));
        auto offer = untilPhase(CallPhase::Offering, core::seconds(3));
        EXPECT_TRUE(offer);
        if (!offer) return d;
        d.call = offer->call;
        agent->answer(d.call);
        auto ok = peer.expect("SIP/2.0 200", 3000);
        EXPECT_TRUE(ok);
        if (!ok) return d;
        d.answer = *ok;
        // The line's tag is read from the To header of its 200. The ACK and every later request
        // carry it.
        d.toTag = tagOf(headerValue(*ok, "To"));
        // The ACK uses CSeq 1, the number of the INVITE it acknowledges; d.cseq is not advanced
        // here.
        peer.send(linePort(), request("ACK", "rovanix", callId, 1, d.toTag));
        EXPECT_TRUE(untilPhase(CallPhase::Connected, core::seconds(3)));
        return d;
    }
    // Sends one request inside the dialog with the next CSeq. It returns the first message
    // starting with "SIP/2.0" within 3 s, so a provisional answer would be taken as the result.
    std::optional<std::string> inDialog(ScriptedPeer& peer, Dialog& d, const std::string& method,
                                        const std::string& body = {}, const std::string& extra = {}) {
        peer.send(linePort(), request(method, "rovanix", d.callId, ++d.cseq, d.toTag, body, extra));
        return peer.expect("SIP/2.0", 3000);
    }

    // Stands in for the proxy on loopback. start() points the line's configuration at its port.
    ScriptedPeer proxy{"127.0.0.1"};
};

// With a ring timeout of 1 s, an unanswered offer is refused with 480 within 4 s and the line goes
// back to Idle. Its next outgoing call must then succeed.
TEST_F(HostilePeerTest, AnOfferNobodyAnswersIsTurnedAwayAndTheLineDialsAgain) {
    start([](SipLineConfig& c) { c.ringTimeoutSec = 1; });
    ScriptedPeer caller;
    caller.send(linePort(), request("INVITE", "rovanix", "never-cancelled", 1, {}, sdp("7000")));
    ASSERT_TRUE(untilPhase(CallPhase::Offering, core::seconds(3)));
    // Nobody calls agent->answer and no CANCEL is ever sent, so only the ring timeout can end the
    // offer.
    auto refused = caller.expect("SIP/2.0 480", 4000);
    ASSERT_TRUE(refused) << describeSeen();
    ASSERT_TRUE(untilPhase(CallPhase::Idle, core::seconds(2))) << describeSeen();
    EXPECT_NE(notes().find("not answered within 1 s"), std::string::npos) << notes();
    // The line is free: a call goes out.
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    // A Result event with error 0 shows makeCall was accepted. Reaching the proxy as INVITE
    // sip:100@ shows the line was no longer busy.
    auto result = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Result; }, core::seconds(3));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->error, 0) << describeSeen() << notes();
    EXPECT_TRUE(proxy.expect("INVITE sip:100@", 3000));
    dropAndExpectIdle(call);
}

// Each case is a request the line must refuse, or answer without a call. It is paired with the
// status prefix expected and, where given, a header that must be present and non-empty.
TEST_F(HostilePeerTest, StrangersAndOtherUsersAreNeverOfferedACall) {
    start([](SipLineConfig& c) { c.allow = {"127.0.0.1/32"}; });
    ScriptedPeer stranger("127.0.0.2"), local;
    const struct {
        ScriptedPeer* from;
        std::string text;
        std::string status;
        std::string header;  // a header the answer must carry
    } cases[] = {
        {&stranger, request("INVITE", "rovanix", "s1", 1, {}, sdp("7000")), "SIP/2.0 403", ""},
        {&local, request("INVITE", "200", "s2", 1, {}, sdp("7000")), "SIP/2.0 404", ""},
        {&local, request("INVITE", "rovanix", "s3", 1, {}, sdp("7000"), "Require: 100rel\r\n"), "SIP/2.0 420",
         "Unsupported"},
        {&local, request("INVITE", "rovanix", "s4", 1, {}, "hello", {}, "text/plain"), "SIP/2.0 415", "Accept"},
        {&local, request("INVITE", "rovanix", "s5", 1, {}, "v=0\r\no=- 1 1 IN IP6 ::1\r\ns=-\r\nc=IN IP6 ::1\r\n"
                                                           "t=0 0\r\nm=audio 7000 RTP/AVP 0\r\n"),
         "SIP/2.0 488", ""},
        {&local, request("CANCEL", "rovanix", "s6", 1), "SIP/2.0 481", ""},
        {&local, request("OPTIONS", "rovanix", "s7", 1), "SIP/2.0 200", "Allow"},
        {&local, request("MESSAGE", "rovanix", "s8", 1, {}, "hi", {}, "text/plain"), "SIP/2.0 405", "Allow"},
        {&local, request("FROBNICATE", "rovanix", "s9", 1), "SIP/2.0 501", "Allow"},
    };
    // The cases run in order on the same fixture. A case that gets no answer at all stops the test
    // with the offending request printed.
    for (const auto& c : cases) {
        c.from->send(linePort(), c.text);
        auto answer = c.from->expect("SIP/2.0", 3000);
        ASSERT_TRUE(answer) << c.text;
        // Only the start of the status line is compared, so the reason phrase may be anything. For
        // example, "SIP/2.0 404 Not Found" matches "SIP/2.0 404".
        EXPECT_EQ(firstLine(*answer).substr(0, c.status.size()), c.status) << c.text;
        if (!c.header.empty()) {
            EXPECT_FALSE(headerValue(*answer, c.header).empty()) << *answer;
        }
    }
    // A separate OPTIONS pins the exact Allow list. The lambda dereferences the answer without a
    // check, so it relies on the line having answered OPTIONS in the loop above.
    EXPECT_EQ(headerValue(*[&] { local.send(linePort(), request("OPTIONS", "rovanix", "s10", 1)); return local.expect("SIP/2.0", 3000); }(), "Allow"),
              "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO");
    // Pending scheduler work is run first, so that any State event the refused requests caused
    // would be in `events` before it is checked.
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_NE(e.kind, AgentEvent::Kind::State) << "no call may come of it";
}

// Four requests break the message framing: no CSeq, a Content-Length larger than the body, a
// negative Content-Length, and no From. Each must draw exactly "400 Bad Request".
TEST_F(HostilePeerTest, BrokenRequestsGet400AndNeverA200) {
    start();
    ScriptedPeer peer;
    std::string noCseq = request("OPTIONS", "rovanix", "b1", 1);
    // "CSeq: 1 OPTIONS\r\n" is 17 characters, so the whole header line including its CRLF is
    // removed.
    noCseq.erase(noCseq.find("CSeq: 1 OPTIONS\r\n"), 17);
    std::string longer = request("OPTIONS", "rovanix", "b2", 1, {}, "abcd", {}, "text/plain");
    // "Content-Length: 4" is 17 characters. It is replaced so the header claims 400 bytes while
    // only the 4-byte body "abcd" follows.
    longer.replace(longer.find("Content-Length: 4"), 17, "Content-Length: 400");
    std::string negative = request("OPTIONS", "rovanix", "b3", 1);
    // The bodiless request carries "Content-Length: 0", which is rewritten to a negative length.
    negative.replace(negative.find("Content-Length: 0"), 17, "Content-Length: -5");
    std::string noFrom = request("OPTIONS", "rovanix", "b4", 1);
    // Erases from "From: " through the CRLF that ends that line, leaving the other headers intact.
    noFrom.erase(noFrom.find("From: "), noFrom.find("\r\n", noFrom.find("From: ")) + 2 - noFrom.find("From: "));
    for (const auto& text : {noCseq, longer, negative, noFrom}) {
        peer.send(linePort(), text);
        // receive rather than expect is used, so whatever datagram comes first is compared in
        // full, including the reason phrase.
        auto answer = peer.receive(2000);
        ASSERT_TRUE(answer) << text;
        EXPECT_EQ(firstLine(*answer), "SIP/2.0 400 Bad Request") << text;
    }
}

TEST_F(HostilePeerTest, AFloodIsCutToTheRateLimitAndGarbageIsReportedAFewTimesOnly) {
    start();
    ScriptedPeer flood("127.0.0.2"), friendly, caller, media;
    // All of it happens during a call, whose audio must go on untouched.
    Dialog d = connect(caller, media);
    ASSERT_NE(d.call, 0u);
    drain(media);
    // 2 000 requests as fast as the socket takes them, half INVITEs, half OPTIONS.
    const auto floodStart = std::chrono::steady_clock::now();
    // Even i send an INVITE to the unknown user "nobody" and odd i send OPTIONS, each with its own
    // Call-ID.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = "flood-" + std::to_string(i);
        flood.send(linePort(), i % 2 ? request("OPTIONS", "rovanix", id, 1)
                                     : request("INVITE", "nobody", id, 1, {}, sdp("7000")));
    }
    // Answers are counted until the flood peer has heard nothing for 300 ms.
    int answers = 0;
    while (flood.receive(300)) ++answers;
    // A burst of 100 plus 50 a second for the time the flood took.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    EXPECT_GE(answers, 100);
    // The bound is 110 plus 50 per second of flood, leaving 10 answers of slack over the burst of
    // 100. For example, a flood lasting 2 s allows at most 210 answers.
    EXPECT_LE(answers, 110 + static_cast<int>(50 * seconds)) << seconds << " s";
    // 300 datagrams of 24 bytes that are not SIP, sent from the host that has already spent its
    // budget.
    for (int i = 0; i < 300; ++i) flood.sendBytes(linePort(), "\x01\x02garbage that is no SIP", 24);
    // Another host is still served. Like any SIP client on UDP it sends again after 500 ms
    // when no answer came: the flood may have filled the socket's queue for a moment.
    const auto servedWhileFlooded = [&](const std::string& id) {
        // Up to 6 tries of 500 ms each, so a host is given about 3 s before the lambda reports "no
        // answer".
        for (int attempt = 0; attempt < 6; ++attempt) {
            friendly.send(linePort(), request("OPTIONS", "rovanix", id, 1));
            if (auto answer = friendly.expect("SIP/2.0", 500)) return firstLine(*answer);
        }
        return std::string("no answer");
    };
    EXPECT_EQ(servedWhileFlooded("friendly"), "SIP/2.0 200 OK") << notes();
    // Garbage from a host with budget left: the SIP library would print each datagram on
    // standard error; here it reaches the line's own reports only.
    TempDir dir;
    const auto errFile = dir.path() / "stderr.txt";
    // Buffered output is flushed before fd 2 is redirected and again before it is restored, so
    // only what was written while the garbage arrived lands in the file.
    std::fflush(stderr);
    // The original standard error is duplicated so it can be put back with dup2 once the garbage
    // has been sent.
    const int savedErr = ::dup(2);
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, 2);
    // A third address, so its budget is untouched by the flood from 127.0.0.2.
    ScriptedPeer garbage("127.0.0.3");
    for (int i = 0; i < 50; ++i) garbage.sendBytes(linePort(), "NOT SIP AT ALL\r\n\r\n", 18);
    // Responses to nothing the line asked: also dropped without a word on standard error.
    for (int i = 0; i < 5; ++i)
        garbage.send(linePort(), "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bKstray" +
                                     std::to_string(i) + "\r\nFrom: <sip:a@$IP>;tag=1\r\nTo: <sip:b@$IP>;tag=2\r\n"
                                     "Call-ID: stray\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    // The second friendly request is sent while fd 2 still points at the file, so anything printed
    // while it is being handled is caught as well.
    const std::string served = servedWhileFlooded("friendly-2");
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(errFd);
    EXPECT_EQ(served, "SIP/2.0 200 OK") << notes();
    std::ifstream errText(errFile);
    const std::string printed((std::istreambuf_iterator<char>(errText)), std::istreambuf_iterator<char>());
    // The captured text must contain neither of these words. The strings are matched exactly as
    // written.
    EXPECT_EQ(printed.find("decode"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("unhandeled"), std::string::npos) << printed;
    // Not one packet of the call's audio was lost or late enough to be dropped.
    std::vector<std::uint16_t> seqs;
    while (auto p = nextRtp(media, 0)) seqs.push_back(p->seq);
    // More than 10 packets must have arrived during the flood, so that the continuity check below
    // has something to check.
    ASSERT_GT(seqs.size(), 10u);
    // The difference is taken modulo 2^16, so a wrap counts as a step of one. For example, 65535
    // followed by 0 gives 1.
    for (std::size_t i = 1; i < seqs.size(); ++i)
        EXPECT_EQ(static_cast<std::uint16_t>(seqs[i] - seqs[i - 1]), 1) << "packet " << i;
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_FALSE(e.kind == AgentEvent::Kind::State && e.phase == CallPhase::Disconnected);
    dropAndExpectIdle(d.call);
    const std::string log = notes();
    std::size_t reports = 0;
    // Counts each occurrence of "malformed" in the notes, restarting one character past the
    // previous hit.
    for (std::size_t p = log.find("malformed"); p != std::string::npos; p = log.find("malformed", p + 1)) ++reports;
    EXPECT_GE(reports, 1u) << log;
    // 350 undecodable datagrams arrived, yet at least one and at most five reports are allowed.
    EXPECT_LE(reports, 5u) << log;
}

// Within an answered call: methods the line does not take get 405 or 501 with Allow; an unknown
// dialog gets 481. Re-INVITEs that repeat, move, hold, resume, ask for an offer, or cannot be
// served are each handled while the one RTP stream keeps its SSRC, sequence and timestamp.
TEST_F(HostilePeerTest, InDialogRequestsGetStandardAnswersAndReInvitesKeepTheStream) {
    start();
    ScriptedPeer peer, media;
    Dialog d = connect(peer, media);
    ASSERT_FALSE(d.toTag.empty());

    // Methods the line does not take: 405 with Allow, unknown ones 501, never 481.
    for (const auto& [method, status] : std::vector<std::pair<std::string, std::string>>{
             {"UPDATE", "405"}, {"PRACK", "405"}, {"MESSAGE", "405"}, {"NOTIFY", "405"}, {"FROBNICATE", "501"}}) {
        auto answer = inDialog(peer, d, method);
        ASSERT_TRUE(answer) << method;
        // Characters 8–10 of "SIP/2.0 405 Method Not Allowed" are the status code.
        EXPECT_EQ(firstLine(*answer).substr(8, 3), status) << method << ": " << firstLine(*answer);
        EXPECT_FALSE(headerValue(*answer, "Allow").empty()) << method;
    }
    // A copy with a foreign tag. Its CSeq advances on the copy only, so d.cseq is unchanged for
    // the requests that follow.
    Dialog stranger = d;
    stranger.toTag = "not-ours";
    auto unknown = inDialog(peer, stranger, "UPDATE");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(firstLine(*unknown).substr(0, 11), "SIP/2.0 481");

    // The stream before anything changes.
    drain(media);
    // The reference packet for the SSRC and for the sequence and timestamp continuity checks after
    // the move.
    auto before = nextRtp(media, 1000);
    ASSERT_TRUE(before);

    // A re-INVITE that changes nothing: the stream goes on without a break.
    auto same = inDialog(peer, d, "INVITE", sdp(std::to_string(media.port()), "127.0.0.1", 2));
    // Same port and address as before, but with origin version 2.
    ASSERT_TRUE(same);
    EXPECT_EQ(firstLine(*same), "SIP/2.0 200 OK");
    // Each ACK reuses d.cseq, which inDialog has just set to the re-INVITE's number.
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    // Only the media address changes: the next packets go there, sequence and timestamp go on.
    ScriptedPeer moved;
    // Only the port changes, now pointing at `moved`, with origin version 3.
    auto moveAnswer = inDialog(peer, d, "INVITE", sdp(std::to_string(moved.port()), "127.0.0.1", 3));
    ASSERT_TRUE(moveAnswer);
    EXPECT_EQ(firstLine(*moveAnswer), "SIP/2.0 200 OK");
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    // Packets sent to the old port before the change are cleared. At most one more is read from
    // there and is not compared.
    drain(media);
    auto last = nextRtp(media, 100);  // a packet still on its way to the old address, if any
    // The first packet at the new address must keep the SSRC of `before`.
    auto first = nextRtp(moved, 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ssrc, before->ssrc);
    auto second = nextRtp(moved, 1000);
    ASSERT_TRUE(second);
    // Consecutive packets are one sequence step and 160 timestamp units apart, the 20 ms of 8000
    // Hz audio each packet carries.
    EXPECT_EQ(static_cast<std::uint16_t>(second->seq - first->seq), 1);
    EXPECT_EQ(second->ts - first->ts, 160u);
    const std::uint16_t sinceBefore = static_cast<std::uint16_t>(first->seq - before->seq);
    const std::uint32_t tsSinceBefore = first->ts - before->ts;
    // The timestamp advances 160 per sequence step across the move. For example, 25 packets after
    // `before` it must be 4000 higher.
    EXPECT_EQ(tsSinceBefore, 160u * sinceBefore) << "no jump in the timestamp";

    // Hold: sendonly from the far end stops our audio until it is taken back.
    auto hold = inDialog(peer, d, "INVITE", sdp(std::to_string(moved.port()), "127.0.0.1", 4, "a=sendonly\r\n"));
    ASSERT_TRUE(hold);
    EXPECT_EQ(firstLine(*hold), "SIP/2.0 200 OK");
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    // Audio is let run 100 ms so packets already under way before the hold arrive and are drained.
    // Any packet in the next 300 ms then shows the hold was ignored.
    Scheduler::instance().runRealUntil([] { return false; }, core::ms(100));
    drain(moved);
    EXPECT_FALSE(nextRtp(moved, 300)) << "no audio while on hold";
    auto resume = inDialog(peer, d, "INVITE", sdp(std::to_string(moved.port()), "127.0.0.1", 5));
    ASSERT_TRUE(resume);
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    auto back = nextRtp(moved, 1000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ssrc, before->ssrc);
    // The old zero-address hold is accepted too.
    auto zeroHold = inDialog(peer, d, "INVITE", sdp(std::to_string(moved.port()), "0.0.0.0", 6));
    ASSERT_TRUE(zeroHold);
    EXPECT_EQ(firstLine(*zeroHold), "SIP/2.0 200 OK");
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));

    // A re-INVITE without an offer gets ours in the 200; the answer comes with the ACK.
    auto noOffer = inDialog(peer, d, "INVITE");
    ASSERT_TRUE(noOffer);
    EXPECT_EQ(firstLine(*noOffer), "SIP/2.0 200 OK");
    EXPECT_NE(noOffer->find("m=audio"), std::string::npos) << *noOffer;
    // The answer travels in the ACK (version 7) and points the audio back at `media`, which must
    // then receive packets.
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag, sdp(std::to_string(media.port()), "127.0.0.1", 7)));
    drain(media);
    EXPECT_TRUE(nextRtp(media, 1000)) << "the answer in the ACK moved the audio back";
    // Offers the line cannot serve are refused, and the call goes on.
    auto v6 = inDialog(peer, d, "INVITE",
                       "v=0\r\no=peer 1 8 IN IP6 ::1\r\ns=-\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n");
    ASSERT_TRUE(v6);
    EXPECT_EQ(firstLine(*v6).substr(0, 11), "SIP/2.0 488");
    // The Require header names an extension the line must refuse with 420, listing it in
    // Unsupported.
    auto required = inDialog(peer, d, "INVITE", sdp(std::to_string(media.port())), "Require: timer\r\n");
    ASSERT_TRUE(required);
    EXPECT_EQ(firstLine(*required).substr(0, 11), "SIP/2.0 420");
    EXPECT_EQ(headerValue(*required, "Unsupported"), "timer");
    // Neither refused re-offer may end the call. Pending work is run so that a Disconnected event
    // would be seen.
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_FALSE(e.kind == AgentEvent::Kind::State && e.phase == CallPhase::Disconnected);
    (void)last;
    dropAndExpectIdle(d.call);
}

// Offers whose audio has no IPv4 connection address are refused with 488. This holds both for new
// calls, which then never ring, and as re-offers in an established call, whose audio and SSRC must
// go on unchanged; a valid re-offer afterwards still moves the audio.
TEST_F(HostilePeerTest, OffersThatNameNoIpv4MediaAddressGet488AndTheCallKeepsItsMedia) {
    start();
    ScriptedPeer peer, media;
    // Descriptions the library would read as the zero address, that is as hold.
    auto noAddress = [&](int version) {
        // No c= line at session level, so only the cases' own additions decide the audio's
        // address.
        const std::string head = "v=0\r\no=peer 1 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
        const std::string audio = "m=audio " + std::to_string(media.port()) + " RTP/AVP 0\r\n";
        return std::vector<std::pair<std::string, std::string>>{
            {"no c= line", head + audio},
            {"a host name", head + audio + "c=IN IP4 localhost\r\n"},
            {"c= on another stream only", head + audio + "m=video 9000 RTP/AVP 31\r\nc=IN IP4 127.0.0.1\r\n"},
        };
    };
    for (const auto& [what, body] : noAddress(1)) {
        // The bodies differ in length, so using their sizes in the Call-ID gives each new call its
        // own dialog.
        peer.send(linePort(), request("INVITE", "rovanix", "new-" + std::to_string(body.size()), 1, {}, body));
        auto answer = peer.expect("SIP/2.0", 3000);
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(firstLine(*answer).substr(0, 11), "SIP/2.0 488") << what;
    }
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_NE(e.kind, AgentEvent::Kind::State) << "no call may ring";

    Dialog d = connect(peer, media);
    ASSERT_FALSE(d.toTag.empty());
    drain(media);
    auto before = nextRtp(media, 1000);
    ASSERT_TRUE(before);
    // The list is built once with a throwaway version, only to learn how many cases there are.
    const std::size_t cases = noAddress(0).size();
    for (std::size_t i = 0; i < cases; ++i) {
        // Rebuilding with version 2 + i gives each re-offer a higher origin version than the last:
        // 2, 3 and 4.
        const auto [what, body] = noAddress(static_cast<int>(2 + i))[i];
        auto answer = inDialog(peer, d, "INVITE", body);
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(firstLine(*answer).substr(0, 11), "SIP/2.0 488") << what;
        // The ACK is sent after each refusal as well.
        peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
        // 60 ms of scheduler time lets any media change from the refused offer take effect before
        // the stream is checked.
        Scheduler::instance().runRealUntil([] { return false; }, core::ms(60));
        drain(media);
        auto after = nextRtp(media, 1000);
        ASSERT_TRUE(after) << "the audio goes on after " << what;
        EXPECT_EQ(after->ssrc, before->ssrc) << what;
    }
    // A good offer is still taken: the audio moves where it says.
    ScriptedPeer moved;
    // Version 9 stays above every earlier offer in the dialog.
    auto good = inDialog(peer, d, "INVITE", sdp(std::to_string(moved.port()), "127.0.0.1", 9));
    ASSERT_TRUE(good);
    EXPECT_EQ(firstLine(*good), "SIP/2.0 200 OK");
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    auto there = nextRtp(moved, 1000);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->ssrc, before->ssrc);
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_FALSE(e.kind == AgentEvent::Kind::State && e.phase == CallPhase::Disconnected);
    dropAndExpectIdle(d.call);
}

// RFC 4733 event packet: `key` 0-9, pressed (end = false) or released.
std::string telephoneEvent(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t ts, int key, bool end) {
    // Byte 0 is 0x80 (RTP version 2, no padding, extension or CSRC). Byte 1 is payload type 101
    // without the marker bit, the telephone-event type of sdp().
    std::uint8_t p[16] = {0x80, 101};
    p[2] = static_cast<std::uint8_t>(seq >> 8), p[3] = static_cast<std::uint8_t>(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    // The event code sits in the first payload byte. For keys 0–9 it equals the digit itself.
    p[12] = static_cast<std::uint8_t>(key);
    // The top bit is the end flag of the event payload; the low six bits are the volume field, set
    // to 10.
    p[13] = static_cast<std::uint8_t>((end ? 0x80 : 0) | 10);
    // Bytes 14–15 are the duration field, the same in every packet built here.
    p[14] = 0x03, p[15] = 0x20;
    return std::string(reinterpret_cast<char*>(p), sizeof p);
}

// SRTP as the far end does it, with the SIP library's implementation: one context per key.
class SrtpEnd {
public:
    // The SDES key is given to srtp_alloc with the suite picked from its tag length: the 32-bit
    // tag for AesCm128Sha1_32 and the 80-bit tag otherwise. A failure is recorded as a test
    // failure, not thrown.
    explicit SrtpEnd(const SrtpKey& key) {
        const auto suite = key.suite == SrtpSuite::AesCm128Sha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32
                                                                   : SRTP_AES_CM_128_HMAC_SHA1_80;
        EXPECT_EQ(srtp_alloc(&ctx_, suite, key.material.data(), key.material.size(), 0), 0);
    }
    // Releases the context with the library's reference counting.
    ~SrtpEnd() { mem_deref(ctx_); }
    std::string encrypt(const std::string& packet) { return run(packet, true); }
    // Empty when the packet does not authenticate.
    std::string decrypt(const std::string& packet) { return run(packet, false); }

private:
    std::string run(const std::string& packet, bool encrypt) {
        // 32 bytes of extra room leave space for the authentication tag that encryption appends.
        struct mbuf* mb = mbuf_alloc(packet.size() + 32);
        mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
        // Writing leaves pos at the end, and the crypto functions work from pos, so it is set back
        // to the start of the packet.
        mb->pos = 0;
        const int err = encrypt ? srtp_encrypt(ctx_, mb) : srtp_decrypt(ctx_, mb);
        // On any error the result is empty. That is how decrypt reports a packet that does not
        // authenticate. Otherwise the whole buffer up to its end is returned, tag included after
        // encryption.
        std::string out = err ? std::string() : std::string(reinterpret_cast<char*>(mb->buf), mb->end);
        mem_deref(mb);
        return out;
    }
    // The context for this one key and direction.
    struct srtp* ctx_ = nullptr;
};

// The value of the first "a=<name>:" line of a message's body, or empty.
std::string sdpAttribute(const std::string& message, const std::string& name) {
    // Only attributes at the start of a line match, since the CRLF before "a=" is part of the
    // search.
    const auto p = message.find("\r\na=" + name + ":");
    if (p == std::string::npos) return {};
    // Skips CRLF, "a=", the name and the colon. For "crypto" that is 2 + 2 + 6 + 1 = 11
    // characters, so the value starts right after "a=crypto:".
    const auto start = p + 5 + name.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// With encryption mandatory, offers without a usable key are refused and no media is sent. A keyed
// offer gets an answer with the line's own key, and every outgoing packet authenticates under it.
// Keypad events count only when encrypted under the far end's key, and a plain re-offer leaves the
// encryption in place.
TEST_F(HostilePeerTest, MandatoryEncryptionRefusesPlainOffersAndNeverSendsAPlainPacket) {
    start([](SipLineConfig& c) { c.mediaEncryption = MediaEncryption::Mandatory; });
    ScriptedPeer peer, media;
    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
    auto offer = [&](const std::string& profile, const std::string& crypto) {
        return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
               std::to_string(media.port()) + " " + profile + " 0 101\r\na=rtpmap:0 PCMU/8000\r\n" +
               "a=rtpmap:101 telephone-event/8000\r\n" + (crypto.empty() ? "" : "a=crypto:" + crypto + "\r\n");
    };
    // Three offers to refuse: plain RTP with no key, a plain profile carrying a suite the line
    // does not offer, and a supported suite whose key has a lifetime and key identifier appended.
    const std::pair<const char*, std::string> refused[] = {
        {"plain", offer("RTP/AVP", "")},
        {"plain profile, unknown suite", offer("RTP/AVP", "1 AES_256_CM_HMAC_SHA1_80 inline:" + key)},
        {"key identifier", offer("RTP/SAVP", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|1:4")},
    };
    for (const auto& [what, body] : refused) {
        peer.send(linePort(), request("INVITE", "rovanix", std::string("refused-") + what, 1, {}, body));
        auto answer = peer.expect("SIP/2.0", 3000);
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(firstLine(*answer).substr(0, 11), "SIP/2.0 488") << what;
    }
    Scheduler::instance().processPending();
    for (const auto& e : events) EXPECT_NE(e.kind, AgentEvent::Kind::State) << "no call may ring";
    EXPECT_FALSE(media.receive(100)) << "nothing was sent";

    // Keys for the shorter tag: the answer takes the tag and the suite with the line's own key.
    Dialog d = connect(peer, media, "keyed", offer("RTP/SAVP", "5 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^31"));
    // The keyed offer asks for tag 5 and the 32-bit tag suite with a lifetime. The answer must
    // carry RTP/SAVP and echo that tag and suite, with a key of the line's own.
    ASSERT_FALSE(d.toTag.empty());
    EXPECT_NE(d.answer.find(" RTP/SAVP "), std::string::npos) << d.answer;
    const auto ours = parseCryptoAttribute(sdpAttribute(d.answer, "crypto"));
    ASSERT_TRUE(ours) << d.answer;
    EXPECT_EQ(ours->tag, 5u);
    EXPECT_EQ(ours->key.suite, SrtpSuite::AesCm128Sha1_32);
    // Every packet is encrypted under the line's key and authenticated (4 bytes of tag).
    SrtpEnd fromLine(ours->key);
    for (int i = 0; i < 10; ++i) {
        auto packet = media.receive(1000);
        ASSERT_TRUE(packet);
        // 12 bytes of RTP header, 160 bytes of PCMU and the 4-byte authentication tag of the
        // 32-bit suite: 176 in all.
        ASSERT_EQ(packet->size(), 12u + 160u + 4u);
        const auto plain = fromLine.decrypt(*packet);
        ASSERT_EQ(plain.size(), 12u + 160u) << "packet " << i << " does not authenticate";
        // The low seven bits of byte 1 are the payload type, which must be 0.
        EXPECT_EQ(static_cast<std::uint8_t>(plain[1]) & 0x7f, 0) << "PCMU";
    }
    // Keypad events from the far end count only when they come encrypted under its key.
    const auto m = d.answer.find("m=audio ");
    ASSERT_NE(m, std::string::npos);
    // The port is read from the answer's m=audio line: m + 8 skips "m=audio ", and stoi stops at
    // the space after the number.
    const auto rtpPort = static_cast<std::uint16_t>(std::stoi(d.answer.substr(m + 8)));
    // The far end's context uses the key from its own offer, without the lifetime, under the same
    // tag and suite.
    SrtpEnd toLine(parseCryptoAttribute("5 AES_CM_128_HMAC_SHA1_32 inline:" + key)->key);
    // A stranger's packets, each from another source, come first; they must not use up
    // the room the decryption has for sources (it is taken before a packet is checked).
    ScriptedPeer stranger("127.0.0.2");
    // Twenty forged events from SSRCs 1000 to 1019. Each is 16 bytes followed by 4 bytes standing
    // where an authentication tag goes, so none can authenticate.
    for (std::uint32_t ssrc = 1000; ssrc < 1020; ++ssrc) {
        const auto forged = telephoneEvent(ssrc, 1, 8000, 9, false) + "tag!";
        stranger.sendBytes(rtpPort, forged.data(), forged.size());
    }
    std::uint16_t seq = 100;
    // Key 3 sent unencrypted from the far end's own media port, 16 bytes each: press, press,
    // release.
    for (bool end : {false, false, true}) media.sendBytes(rtpPort, telephoneEvent(77, seq++, 8000, 3, end).data(), 16);
    for (bool end : {false, false, true}) {
        // Key 5 encrypted under the far end's key, with sequence numbers continuing from the plain
        // packets.
        const auto packet = toLine.encrypt(telephoneEvent(77, seq++, 16000, 5, end));
        media.sendBytes(rtpPort, packet.data(), packet.size());
    }
    // The first Digit event must be 5, so neither the forged 9 nor the plain 3 was taken.
    auto digit = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Digit; }, core::seconds(3));
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->digit, '5') << "the plain key 3 must not count";
    // A re-offer without keys is refused and the audio stays encrypted under the same key.
    auto plainAgain = inDialog(peer, d, "INVITE", offer("RTP/AVP", ""));
    ASSERT_TRUE(plainAgain);
    EXPECT_EQ(firstLine(*plainAgain).substr(0, 11), "SIP/2.0 488");
    peer.send(linePort(), request("ACK", "rovanix", d.callId, d.cseq, d.toTag));
    // The refused re-offer is given 60 ms to have any effect before the stream is checked again.
    Scheduler::instance().runRealUntil([] { return false; }, core::ms(60));
    drain(media);
    auto later = media.receive(1000);
    ASSERT_TRUE(later);
    // The later packet still decrypts with the key the line gave in its first answer.
    EXPECT_EQ(fromLine.decrypt(*later).size(), 12u + 160u) << "still encrypted under the line's key";
    dropAndExpectIdle(d.call);
}

// Only the first source address and SSRC of the far end's audio are accepted, so a stranger's or a
// second SSRC's keypad events are ignored. A far end at an address the socket refuses to send to
// ends the call as Unreachable.
TEST_F(HostilePeerTest, AudioIsTakenFromTheFirstSourceOnlyAndUnsendableAudioEndsTheCall) {
    start();
    ScriptedPeer peer, media, other;
    Dialog d = connect(peer, media);
    ASSERT_NE(d.call, 0u);
    auto ours = nextRtp(media, 1000);
    ASSERT_TRUE(ours);
    // The port the line's RTP came from is the one the far end sends its own audio to.
    const std::uint16_t rtpPort = media.lastSourcePort();
    // The far end's own port speaks first, then a stranger on the same host sends a key.
    const std::string first = telephoneEvent(1111, 1, 8000, 5, true);
    // The far end's first packet fixes the accepted source: this port and SSRC 1111, with key 5.
    media.sendBytes(rtpPort, first.data(), first.size());
    const std::string spoofed = telephoneEvent(2222, 1, 16000, 9, true);
    // A different peer on the same host, so the address matches but the source port and SSRC do
    // not.
    other.sendBytes(rtpPort, spoofed.data(), spoofed.size());
    const std::string sameSourceOtherSsrc = telephoneEvent(3333, 1, 24000, 7, true);
    // The right source port but another SSRC; its key 7 must not count.
    media.sendBytes(rtpPort, sameSourceOtherSsrc.data(), sameSourceOtherSsrc.size());
    const std::string next = telephoneEvent(1111, 2, 32000, 3, true);
    media.sendBytes(rtpPort, next.data(), next.size());
    std::string digits;
    // Digits are collected from `events` through the fixture's `next` index until two have arrived
    // or 3 s pass.
    Scheduler::instance().runRealUntil(
        [&] {
            for (; this->next < events.size(); ++this->next)
                if (events[this->next].kind == AgentEvent::Kind::Digit) digits += events[this->next].digit;
            return digits.size() >= 2;
        },
        core::seconds(3));
    // 200 ms more, so that a third digit arriving late would still be collected before the
    // comparison.
    Scheduler::instance().runRealUntil([] { return false; }, core::ms(200));
    for (; this->next < events.size(); ++this->next)
        if (events[this->next].kind == AgentEvent::Kind::Digit) digits += events[this->next].digit;
    // Only key 5 and key 3 from SSRC 1111 count, in that order.
    EXPECT_EQ(digits, "53");
    dropAndExpectIdle(d.call);

    // A far end whose address the socket cannot send to (the broadcast address, refused
    // by the kernel without a packet leaving): the call ends as a media fault.
    seen.clear();
    // The offer's connection address is the broadcast address. The call is still offered and
    // answered, so the failure can only come when audio is sent.
    peer.send(linePort(), request("INVITE", "rovanix", "broadcast", 1, {}, sdp("7000", "255.255.255.255")));
    auto offer = untilPhase(CallPhase::Offering, core::seconds(3));
    ASSERT_TRUE(offer);
    agent->answer(offer->call);
    auto ok = peer.expect("SIP/2.0 200", 3000);
    ASSERT_TRUE(ok);
    peer.send(linePort(), request("ACK", "rovanix", "broadcast", 1, tagOf(headerValue(*ok, "To"))));
    auto end = untilPhase(CallPhase::Disconnected, core::seconds(5));
    ASSERT_TRUE(end) << describeSeen();
    // The end reason must be Unreachable, and the notes must say the audio cannot be sent.
    EXPECT_EQ(end->reason, EndReason::Unreachable);
    EXPECT_NE(notes().find("audio cannot be sent"), std::string::npos) << notes();
    dropAndExpectIdle(offer->call);
}

// An outgoing call challenged by the proxy with both MD5 and SHA-256 must be answered with
// SHA-256, without the password appearing in the message. ACK and BYE then go to the far phone's
// Contact without credentials, and that phone's own challenge is never answered.
TEST_F(HostilePeerTest, CredentialsGoToTheProxyOnlyAndSha256IsAnswered) {
    start([](SipLineConfig& c) { c.password = "Zq7-tone-41"; });
    ScriptedPeer farEnd("127.0.0.3");
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    auto invite = proxy.expect("INVITE", 3000);
    ASSERT_TRUE(invite);
    EXPECT_FALSE(headerValue(*invite, "Allow").empty());
    EXPECT_NE(invite->find("Supported:"), std::string::npos);
    // The proxy asks for SHA-256 (and offers MD5 as well).
    const auto reply = [&](const std::string& request, const std::string& status, const std::string& extra,
                           const std::string& body = {}) {
        // Builds a response to `request` by copying its Via, From, Call-ID and CSeq, and its To
        // header with ";tag=far" appended. `extra` lines go before Content-Length, which is always
        // the body size.
        std::string r = "SIP/2.0 " + status + "\r\nVia: " + headerValue(request, "Via") + "\r\nFrom: " +
                        headerValue(request, "From") + "\r\nTo: " + headerValue(request, "To") + ";tag=far\r\n" +
                        "Call-ID: " + headerValue(request, "Call-ID") + "\r\nCSeq: " + headerValue(request, "CSeq") +
                        "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return r;
    };
    // The MD5 challenge comes first, so a line that took the first challenge would answer with
    // MD5.
    proxy.send(linePort(), reply(*invite, "407 Proxy Authentication Required",
                                 "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"n-md5\", algorithm=MD5, qop=\"auth\"\r\n"
                                 "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"n-sha\", algorithm=SHA-256, qop=\"auth\"\r\n"));
    auto again = proxy.expect("INVITE", 3000);
    ASSERT_TRUE(again);
    DigestParams auth;
    // The retried INVITE's Proxy-Authorization must parse and name SHA-256.
    ASSERT_TRUE(parseDigest(headerValue(*again, "Proxy-Authorization"), &auth)) << *again;
    ASSERT_NE(auth.find("algorithm"), nullptr);
    EXPECT_EQ(*auth.find("algorithm"), "SHA-256");
    // The response is recomputed from the user, the realm, the configured password, the method,
    // and the nonce of the SHA-256 challenge. The uri, nc and cnonce are taken from what the line
    // sent.
    EXPECT_EQ(*auth.find("response"),
              digestResponse("SHA-256", "rovanix", "pbx", "Zq7-tone-41", "INVITE", *auth.find("uri"), "n-sha",
                             *auth.find("nc"), *auth.find("cnonce"), "auth"));
    // The password's text must not appear anywhere in the retried INVITE.
    EXPECT_EQ(again->find("Zq7"), std::string::npos);
    // Answered by a phone elsewhere: ACK and BYE go to it directly, without credentials.
    proxy.send(linePort(), reply(*again, "200 OK", "Contact: <sip:100@127.0.0.3:" + std::to_string(farEnd.port()) +
                                                      ">\r\nContent-Type: application/sdp\r\n",
                                 sdp("7000", "127.0.0.3")));
    auto ack = farEnd.expect("ACK", 3000);
    ASSERT_TRUE(ack);
    EXPECT_EQ(headerValue(*ack, "Proxy-Authorization"), "") << *ack;
    ASSERT_TRUE(untilPhase(CallPhase::Connected, core::seconds(3)));
    agent->drop(call);
    // The BYE goes to the same Contact and must carry neither Proxy-Authorization nor
    // Authorization.
    auto bye = farEnd.expect("BYE", 3000);
    ASSERT_TRUE(bye);
    EXPECT_EQ(headerValue(*bye, "Proxy-Authorization"), "") << *bye;
    EXPECT_EQ(headerValue(*bye, "Authorization"), "") << *bye;
    // The phone challenges the BYE with a realm of its choice: no answer with a digest.
    farEnd.send(linePort(), reply(*bye, "401 Unauthorized",
                                  "WWW-Authenticate: Digest realm=\"phone\", nonce=\"guess-me\", qop=\"auth\"\r\n"));
    // Every message farEnd gets within 1 s of each other after the challenge must be free of
    // Authorization and of the phone's nonce.
    while (auto more = farEnd.receive(1000)) {
        EXPECT_EQ(headerValue(*more, "Authorization"), "") << *more;
        EXPECT_EQ(more->find("guess-me"), std::string::npos) << *more;
    }
    EXPECT_NE(notes().find("not answered"), std::string::npos) << notes();
    // The notes mention the unanswered challenge, but never the password.
    EXPECT_EQ(notes().find("Zq7"), std::string::npos);
    ASSERT_TRUE(untilPhase(CallPhase::Idle, core::seconds(3)));
}

// With realm "pbx" configured, a challenge for another realm is not answered. The request fails
// with EACCES before any call phase is reported, and no later request carries Authorization.
TEST_F(HostilePeerTest, OnlyTheConfiguredRealmIsAnsweredAndARefusalFailsTheRequest) {
    start([](SipLineConfig& c) {
        c.password = "Zq7-tone-41";
        c.realm = "pbx";
    });
    const auto call = agent->newCallId();
    agent->makeCall(call, dialUri(config, "100"));
    auto invite = proxy.expect("INVITE", 3000);
    ASSERT_TRUE(invite);
    // A hand-built 401 with the tag ";tag=p" and a challenge for realm "elsewhere".
    proxy.send(linePort(), "SIP/2.0 401 Unauthorized\r\nVia: " + headerValue(*invite, "Via") + "\r\nFrom: " +
                               headerValue(*invite, "From") + "\r\nTo: " + headerValue(*invite, "To") +
                               ";tag=p\r\nCall-ID: " + headerValue(*invite, "Call-ID") + "\r\nCSeq: " +
                               headerValue(*invite, "CSeq") +
                               "\r\nWWW-Authenticate: Digest realm=\"elsewhere\", nonce=\"n\"\r\n"
                               "Content-Length: 0\r\n\r\n");
    auto result = until([](const AgentEvent& e) { return e.kind == AgentEvent::Kind::Result; }, core::seconds(3));
    ASSERT_TRUE(result) << describeSeen();
    // makeCall's Result event carries the failure.
    EXPECT_EQ(result->error, EACCES) << "the request fails; no call was reported";
    // No phase event at all, so the agent never saw a call begin.
    EXPECT_TRUE(phasesSeen().empty()) << describeSeen();
    EXPECT_NE(notes().find("realm \"pbx\" only"), std::string::npos) << notes();
    while (auto more = proxy.receive(300)) EXPECT_EQ(headerValue(*more, "Authorization"), "") << *more;
}

}  // namespace
}  // namespace rvx::test::sip
