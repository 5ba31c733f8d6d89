// The line's SIP socket as the stack shares it with us: every datagram passes here before
// the stack reads it and after the stack wrote it (SIP thread only).
//
// In: datagrams over a source's rate are dropped, undecodable ones are dropped and
// reported at a limited rate (the stack would print each on standard error), and the
// digest challenges of the line's own servers are put in a form the stack answers.
// Out: credentials leave only for the line's proxy or registrar, with SHA-256 digests
// computed where the server asked for them.
#pragma once

#include "foundation/tapi/providers/sip/sip_digest.h"
#include "foundation/tapi/providers/sip/sip_guard.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct udp_sock;
struct udp_helper;
struct sa;
struct mbuf;

namespace rvx::tapi::sip {

class TransportFilter {
public:
    using NoteSink = std::function<void(std::string)>;

    // `servers`: the IPv4 addresses of the proxy and registrar (host byte order).
    TransportFilter(std::vector<std::uint32_t> servers, std::string password, NoteSink note);
    ~TransportFilter();
    TransportFilter(const TransportFilter&) = delete;
    TransportFilter& operator=(const TransportFilter&) = delete;

    // Hooks into the stack's UDP socket; once.
    int attach(struct udp_sock* socket);
    bool attached() const { return helper_ != nullptr; }

    bool isServer(const struct sa& address) const;

    // The 401/407 response the stack is reading right now: whether a server of the line
    // sent it, and the realms it offers.
    bool challengeFromServer() const { return challengeFromServer_; }

    // Reports a datagram the line dropped after the stack read it (a response to no request
    // of the line), at the same limited rate as undecodable ones.
    void reportDropped(const std::string& what);

    std::uint64_t malformed() const { return reports_.total(); }
    std::uint64_t overRate() const { return limiter_.dropped(); }

private:
    static bool onReceive(struct sa* src, struct mbuf* mb, void* arg);
    static bool onSend(int* err, struct sa* dst, struct mbuf* mb, void* arg);
    bool receive(const struct sa& src, struct mbuf* mb);
    void send(const struct sa& dst, struct mbuf* mb);

    std::vector<std::uint32_t> servers_;
    std::string password_;
    NoteSink note_;
    struct udp_helper* helper_ = nullptr;
    SourceLimiter limiter_;
    ReportThrottle reports_;
    ReportThrottle rateReports_;
    Sha256Nonces sha256_;
    bool challengeFromServer_ = false;
};

// Replaces the unread part of `mb` with `text`.
void replaceMbuf(struct mbuf* mb, const std::string& text);

}  // namespace rvx::tapi::sip
