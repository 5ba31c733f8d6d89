// Digest authentication as the line's transport sees it: challenges that arrive and the
// credentials that leave, rewritten on the wire.
//
// The SIP stack computes MD5 digests only. A SHA-256 challenge (RFC 8760) is therefore
// handed to the stack as an MD5 one, and the credentials it writes for that nonce are
// computed again with SHA-256 before they leave. Credentials never leave for a host other
// than the line's own proxy or registrar.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rvx::tapi::sip {

// Lower-case hexadecimal SHA-256 and MD5 of `data`.
std::string sha256Hex(std::string_view data);
std::string md5Hex(std::string_view data);

// One "Digest a=b, c="d"" header value, parameters in their order.
struct DigestParams {
    struct Param {
        std::string name;   // as written
        std::string value;  // without quotes
        bool quoted = false;
    };
    std::vector<Param> params;
    const std::string* find(std::string_view name) const;  // case-insensitive
    void set(std::string_view name, std::string value, bool quoted);
    std::string text() const;  // "Digest ..." again
};
// False when the value is not a Digest header.
bool parseDigest(std::string_view value, DigestParams* out);

// The digest response of RFC 7616 for one algorithm ("MD5" or "SHA-256"). `qop` empty:
// the RFC 2069 form without nonce count and client nonce.
std::string digestResponse(std::string_view algorithm, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce,
                           std::string_view qop);

// Nonces the line was challenged with under SHA-256 (a short history: one per realm and
// a few stale ones).
class Sha256Nonces {
public:
    void add(std::string nonce);
    bool contains(std::string_view nonce) const;

private:
    std::deque<std::string> nonces_;
};

// What a 401/407 response offered, after `rewriteChallenges`.
struct ChallengeSummary {
    std::vector<std::string> realms;  // the realms left in the response, in order
    bool unsupported = false;         // some challenge was dropped: an algorithm the line has not
};

// Rewrites the (Proxy-|WWW-)Authenticate headers of one response datagram so that the
// stack answers them: per realm the strongest challenge the line supports is kept
// (SHA-256 before MD5, written as MD5 with its nonce noted), the others are removed. The
// body and all other headers are kept as they were.
ChallengeSummary rewriteChallenges(std::string& datagram, Sha256Nonces& sha256);

// Credentials of one request datagram before it leaves. `toServer` false: every
// Authorization and Proxy-Authorization header is removed. True: a header for a nonce of
// `sha256` is computed again with SHA-256 (and says so). Calling it again on its own
// output changes nothing. True when the datagram changed.
bool rewriteCredentials(std::string& datagram, bool toServer, const Sha256Nonces& sha256,
                        std::string_view password);

}  // namespace rvx::tapi::sip
