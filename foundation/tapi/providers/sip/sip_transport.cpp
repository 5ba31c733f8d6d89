/*
 * Every datagram on the line's UDP SIP socket passes through here by way of a libre UDP helper.
 * attach registers onReceive and onSend, which forward to receive and send. Incoming datagrams
 * first pass a per-host rate limiter, then a cheap first-byte test, then a trial decode; dropped
 * ones are reported through throttled notes. 401/407 responses from the configured servers have
 * their challenges rewritten using the Sha256Nonces state that send later reads when it rewrites
 * the credentials of outgoing requests. challengeFromServer_ is set while a challenge is received
 * and stays until the next one arrives.
 */
#include "foundation/tapi/providers/sip/sip_transport.h"

#include "foundation/tapi/providers/sip/rtp_media.h"

#include <re.h>

#include <algorithm>

#include <netinet/in.h>

namespace rvx::tapi::sip {

namespace {
// One host may send 50 datagrams a second, in bursts of 100: far above what a PBX or a
// caller needs, far below a flood.
constexpr double kRate = 50;
constexpr double kBurst = 100;
constexpr std::size_t kMaxSources = 1024;
// Dropped datagrams are reported at most 5 times a minute.
constexpr int kReportsPerWindow = 5;
// Sixty seconds in nanoseconds, the unit monotonicNs returns.
constexpr std::int64_t kReportWindowNs = 60'000'000'000;

// 64 bytes holds any textual IPv4 or IPv6 address.
std::string hostOf(const struct sa& a) {
    char buf[64] = "";
    sa_ntop(&a, buf, sizeof buf);
    return buf;
}
}  // namespace

// Writes from the read position, overwriting and growing as needed, then cuts the end just after
// the text and rewinds, so the reader sees exactly `text`; e.g. pos 10, end 500, 520 bytes of text
// gives end 530, pos 10.
void replaceMbuf(struct mbuf* mb, const std::string& text) {
    const std::size_t pos = mb->pos;
    mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    mb->end = mb->pos;
    mb->pos = pos;
}

TransportFilter::TransportFilter(std::vector<std::uint32_t> servers, std::string password, NoteSink note)
    : servers_(std::move(servers)),
      password_(std::move(password)),
      note_(std::move(note)),
      limiter_(kRate, kBurst, kMaxSources),
      reports_(kReportsPerWindow, kReportWindowNs),
      rateReports_(kReportsPerWindow, kReportWindowNs) {}

TransportFilter::~TransportFilter() { mem_deref(helper_); }

int TransportFilter::attach(struct udp_sock* socket) {
    // A second call reports success without registering again; a null socket before any attach
    // gives EINVAL.
    if (helper_ || !socket) return helper_ ? 0 : EINVAL;
    return udp_register_helper(&helper_, socket, 0, &TransportFilter::onSend, &TransportFilter::onReceive, this);
}

// Only IPv4 addresses can match; sa_in yields host byte order, the same order as servers_.
bool TransportFilter::isServer(const struct sa& address) const {
    if (sa_af(&address) != AF_INET) return false;
    const std::uint32_t a = sa_in(&address);
    return std::find(servers_.begin(), servers_.end(), a) != servers_.end();
}

void TransportFilter::reportDropped(const std::string& what) {
    if (auto line = reports_.report(what, monotonicNs())) note_(*line);
}

bool TransportFilter::onReceive(struct sa* src, struct mbuf* mb, void* arg) {
    // The helper's true means the datagram is consumed, while receive's true means the stack reads
    // it, hence the negation.
    return !static_cast<TransportFilter*>(arg)->receive(*src, mb);
}

bool TransportFilter::onSend(int*, struct sa* dst, struct mbuf* mb, void* arg) {
    static_cast<TransportFilter*>(arg)->send(*dst, mb);
    return false;  // the datagram goes on as it now is
}

// True: the stack reads the datagram.
bool TransportFilter::receive(const struct sa& src, struct mbuf* mb) {
    const std::int64_t now = monotonicNs();
    // The limit is applied before any parsing, so a flooding host's datagrams are never decoded.
    if (!limiter_.allow(hostOf(src), now)) {
        if (auto line = rateReports_.report("datagrams from " + hostOf(src) + " over the rate limit are dropped", now))
            note_(*line);
        return false;
    }
    // Keep-alives (blank lines) and STUN: the line uses neither.
    if (mbuf_get_left(mb) <= 4 || (mbuf_buf(mb)[0] & 0xc0) == 0) return false;
    const std::size_t pos = mb->pos;
    struct sip_msg* msg = nullptr;
    const int err = sip_msg_decode(&msg, mb);
    // The trial decode advanced the position; restoring it lets the stack decode the whole
    // datagram itself.
    mb->pos = pos;
    if (err) {
        if (auto line = reports_.report("a malformed SIP datagram from " + hostOf(src) + " was dropped", now))
            note_(*line);
        return false;
    }
    const bool challenge = !msg->req && (msg->scode == 401 || msg->scode == 407);
    mem_deref(msg);
    if (challenge) {
        // Only a challenge updates the flag, so it describes the most recent 401/407.
        challengeFromServer_ = isServer(src);
        if (challengeFromServer_) {
            std::string text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
            const std::string before = text;
            const ChallengeSummary summary = rewriteChallenges(text, sha256_);
            if (summary.unsupported && summary.realms.empty())
                note_("the server asked for a digest algorithm the line does not support");
            // The buffer is touched only when the rewrite changed something.
            if (text != before) replaceMbuf(mb, text);
        }
    }
    return true;
}

void TransportFilter::send(const struct sa& dst, struct mbuf* mb) {
    const std::uint8_t* p = mbuf_buf(mb);
    const std::size_t n = mbuf_get_left(mb);
    // Datagrams shorter than 4 bytes are also left as they are.
    if (n < 4 || std::equal(p, p + 4, "SIP/")) return;  // responses carry no credentials
    std::string text(reinterpret_cast<const char*>(p), n);
    // Whether the destination is one of the line's servers decides, inside rewriteCredentials,
    // what the request may carry.
    if (rewriteCredentials(text, isServer(dst), sha256_, password_)) replaceMbuf(mb, text);
}

}  // namespace rvx::tapi::sip
