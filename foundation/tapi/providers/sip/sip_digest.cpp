/*
 * Lets an MD5-only SIP stack answer SHA-256 digest challenges by rewriting datagrams in both
 * directions. rewriteChallenges splits a 401/407 response into start line, headers and body, keeps
 * one challenge per header kind and realm, relabels a kept SHA-256 challenge as MD5 and records
 * its nonce in a Sha256Nonces. rewriteCredentials later finds outgoing credentials for a recorded
 * nonce and recomputes their response with SHA-256 from the password. The same Sha256Nonces must
 * be passed to both, and a challenge must pass through rewriteChallenges before the request
 * answering it reaches rewriteCredentials. DigestParams parses and rebuilds the header values;
 * SHA-256 is computed here, MD5 by the re library.
 */
#include "foundation/tapi/providers/sip/sip_digest.h"

#include <re.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>

namespace rvx::tapi::sip {

namespace {

// Writes two lower-case digits per byte, high nibble first, so the result is 2*n characters long;
// the byte 0x3f becomes "3f".
std::string hex(const std::uint8_t* d, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    return out;
}

// Compares ASCII text ignoring case. Strings of different length are never equal, and the cast to
// unsigned char keeps tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs. CR and LF stay, so a folded value keeps its inner line breaks.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The header lines of a datagram (continuation lines joined to theirs) and its body.
struct Message {
    std::string startLine;
    std::vector<std::string> headers;
    std::string body;
    bool ok = false;

    // Finds the first blank line; without one `ok` stays false and callers leave the datagram
    // alone. Every line up to it is then taken in turn: the first is the start line, a line
    // opening with a space or tab is appended to the header before it together with its CRLF, and
    // anything else starts a new header.
    explicit Message(const std::string& datagram) {
        const auto end = datagram.find("\r\n\r\n");
        if (end == std::string::npos) return;
        body = datagram.substr(end + 4);
        std::size_t pos = 0;
        bool first = true;
        while (pos <= end) {
            auto eol = datagram.find("\r\n", pos);
            // The last header line ends where the blank line starts, so the loop stops there.
            if (eol == std::string::npos || eol > end) eol = end;
            std::string line = datagram.substr(pos, eol - pos);
            pos = eol + 2;
            if (first) {
                startLine = std::move(line);
                first = false;
            } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
                headers.back() += "\r\n" + line;
            } else {
                headers.push_back(std::move(line));
            }
            if (eol == end) break;
        }
        // Set once the start line was taken, which the first pass always does once the blank line
        // exists.
        ok = !first;
    }
    // Rebuilds the datagram with CRLF after each line, then the blank line and the body. For a
    // message whose lines all end in CRLF, an unmodified Message gives back the same bytes, folded
    // headers included.
    std::string text() const {
        std::string out = startLine + "\r\n";
        for (const auto& h : headers) out += h + "\r\n";
        return out + "\r\n" + body;
    }
};

// "Name: value" -> Name and value, or false.
bool splitHeader(const std::string& line, std::string_view* name, std::string_view* value) {
    // Splits at the first colon, so a colon inside the value stays in the value; both parts are
    // trimmed of blanks.
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    *name = trimmed(std::string_view(line).substr(0, colon));
    *value = trimmed(std::string_view(line).substr(colon + 1));
    return true;
}

// ---- SHA-256 (FIPS 180-4) ----

constexpr std::array<std::uint32_t, 64> kK = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass shift counts between 2 and 25, so neither shift reaches 32.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses one 64-byte block into the running state `h`. The block is read as sixteen big-endian
// words, extended to 64 schedule words and run through 64 rounds, and the result is added back
// into the state.
void sha256Block(std::array<std::uint32_t, 8>& h, const std::uint8_t* p) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 | std::uint32_t{p[4 * i + 2]} << 8 |
               p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // `k` is the eighth working variable, because `h` already names the state.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

// Pads the input as the standard requires and hashes it block by block: one 0x80 byte, zero bytes
// until the length is 56 modulo 64, then the bit length as eight big-endian bytes. For "abc" that
// is 3 + 1 + 52 + 8 = 64 bytes, one block, with 24 (0x18) as the last byte; a 56-byte input needs
// 128 bytes, two blocks.
std::string sha256Hex(std::string_view data) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string padded(data);
    const std::uint64_t bits = std::uint64_t{data.size()} * 8;
    padded += '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    for (int i = 7; i >= 0; --i) padded += static_cast<char>(bits >> (8 * i));
    for (std::size_t off = 0; off < padded.size(); off += 64)
        sha256Block(h, reinterpret_cast<const std::uint8_t*>(padded.data() + off));
    std::uint8_t out[32];
    // Writes each state word high byte first, giving the 32-byte digest.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return hex(out, sizeof out);
}

// Takes MD5 itself from the re library; only the hex formatting is shared with SHA-256.
std::string md5Hex(std::string_view data) {
    std::uint8_t out[MD5_SIZE];
    ::md5(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out);
    return hex(out, sizeof out);
}

// Returns the first parameter with this name in any case; later duplicates are never seen.
const std::string* DigestParams::find(std::string_view name) const {
    for (const auto& p : params)
        if (iequals(p.name, name)) return &p.value;
    return nullptr;
}

// Replaces the first match in place, keeping its position and the spelling of its name, so a
// rebuilt header keeps its parameter order. An absent name is appended at the end.
void DigestParams::set(std::string_view name, std::string value, bool quoted) {
    for (auto& p : params)
        if (iequals(p.name, name)) {
            p.value = std::move(value);
            p.quoted = quoted;
            return;
        }
    params.push_back({std::string(name), std::move(value), quoted});
}

// Gives quoted values a backslash before each quote and backslash and wraps them in quotes.
// Unquoted values are written as they are, and parameters are joined by ", ".
std::string DigestParams::text() const {
    std::string out = "Digest ";
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        std::string value = p.value;
        if (p.quoted) {
            value.clear();
            for (char c : p.value) {
                if (c == '"' || c == '\\') value += '\\';
                value += c;
            }
            value = "\"" + value + "\"";
        }
        out += (i ? ", " : "") + p.name + "=" + value;
    }
    return out;
}

// Accepts "Digest" in any case followed by a space or tab, then name=value pairs separated by
// commas; spaces, tabs, CR and LF between tokens are skipped, so folded headers parse. Returns
// false on a missing '=', an empty name, an unclosed quote or anything but a comma after a value,
// and writes `out` only on success. Digest realm="a\"b", nonce=x yields realm a"b (quoted) and
// nonce x (unquoted).
bool parseDigest(std::string_view value, DigestParams* out) {
    value = trimmed(value);
    if (value.size() < 7 || !iequals(value.substr(0, 6), "digest") || (value[6] != ' ' && value[6] != '\t'))
        return false;
    DigestParams d;
    std::size_t i = 7;
    const auto skip = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n'))
            ++i;
    };
    while (true) {
        skip();
        if (i >= value.size()) break;
        const std::size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ',' && value[i] != ' ' && value[i] != '\t') ++i;
        std::string name(value.substr(nameStart, i - nameStart));
        skip();
        // An empty name comes from a comma where a name was expected, as in "a=b,,c=d", and is
        // refused.
        if (name.empty() || i >= value.size() || value[i] != '=') return false;
        ++i;
        skip();
        DigestParams::Param p{std::move(name), {}, false};
        if (i < value.size() && value[i] == '"') {
            p.quoted = true;
            ++i;
            while (i < value.size() && value[i] != '"') {
                // A backslash makes the next character literal and is itself dropped.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                p.value += value[i++];
            }
            if (i >= value.size()) return false;  // no closing quote
            ++i;
        } else {
            const std::size_t start = i;
            while (i < value.size() && value[i] != ',' && value[i] != ' ' && value[i] != '\t') ++i;
            p.value = std::string(value.substr(start, i - start));
        }
        d.params.push_back(std::move(p));
        skip();
        // A trailing comma is accepted: the next pass finds only blanks and stops.
        if (i < value.size()) {
            if (value[i] != ',') return false;
            ++i;
        }
    }
    *out = std::move(d);
    return true;
}

// Hashes with MD5 for any algorithm name other than SHA-256 (in any case). HA1 =
// H(user:realm:password) and HA2 = H(method:uri); with `qop` the response is
// H(HA1:nonce:nc:cnonce:qop:HA2), without it H(HA1:nonce:HA2).
std::string digestResponse(std::string_view algorithm, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce,
                           std::string_view qop) {
    const bool sha = iequals(algorithm, "SHA-256");
    const auto h = [sha](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };
    const std::string ha1 = h(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    const std::string ha2 = h(std::string(method) + ":" + std::string(uri));
    if (qop.empty()) return h(ha1 + ":" + std::string(nonce) + ":" + ha2);
    return h(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" + std::string(cnonce) + ":" +
             std::string(qop) + ":" + ha2);
}

// Does not add a nonce already held, so a repeated challenge does not push out the others; past
// eight entries the oldest are dropped first.
void Sha256Nonces::add(std::string nonce) {
    if (contains(nonce)) return;
    nonces_.push_back(std::move(nonce));
    while (nonces_.size() > 8) nonces_.pop_front();
}

bool Sha256Nonces::contains(std::string_view nonce) const {
    return std::find(nonces_.begin(), nonces_.end(), nonce) != nonces_.end();
}

// The first pass ranks every (Proxy-|WWW-)Authenticate header, picks the ones to keep and collects
// the indices to remove. The second pass relabels kept SHA-256 challenges, erases the removed
// headers and lists the realms that remain. The datagram is written back only when some challenge
// is kept and a header was relabelled or removed.
ChallengeSummary rewriteChallenges(std::string& datagram, Sha256Nonces& sha256) {
    ChallengeSummary summary;
    Message m(datagram);
    if (!m.ok) return summary;
    // Rank of each challenge: 2 SHA-256, 1 MD5, 0 unusable; per header kind and realm the
    // best one stays.
    struct Candidate {
        std::size_t index;
        int rank;
        DigestParams digest;
    };
    // Uses the lower-cased header name plus a newline and the realm as the key, so a WWW and a
    // Proxy challenge for the same realm are each kept.
    std::map<std::string, Candidate> best;  // key: header name (lower) + realm
    std::vector<std::size_t> drop;
    for (std::size_t i = 0; i < m.headers.size(); ++i) {
        std::string_view name, value;
        if (!splitHeader(m.headers[i], &name, &value)) continue;
        if (!iequals(name, "WWW-Authenticate") && !iequals(name, "Proxy-Authenticate")) continue;
        DigestParams d;
        int rank = 0;
        // A challenge counts only when it parses as Digest with a realm and a nonce. No algorithm
        // means MD5, and any other algorithm, "MD5-sess" for one, ranks 0 like a Basic challenge.
        if (parseDigest(value, &d) && d.find("realm") && d.find("nonce")) {
            const std::string* alg = d.find("algorithm");
            if (!alg || iequals(*alg, "MD5")) rank = 1;
            else if (iequals(*alg, "SHA-256")) rank = 2;
        }
        // Unusable challenges are always flagged and marked for removal, even when nothing usable
        // remains and the datagram is then left as it came.
        if (rank == 0) {
            summary.unsupported = true;
            drop.push_back(i);
            continue;
        }
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        key += '\n' + *d.find("realm");
        auto it = best.find(key);
        // On equal rank the first header stays, and a better one later replaces it: MD5 then
        // SHA-256 for one realm drops the MD5 header and keeps the SHA-256 one.
        if (it == best.end()) {
            best.emplace(key, Candidate{i, rank, std::move(d)});
        } else if (rank > it->second.rank) {
            drop.push_back(it->second.index);
            it->second = Candidate{i, rank, std::move(d)};
        } else {
            drop.push_back(i);
        }
    }
    // Nothing the line can answer: the stack sees the challenge as it came and fails it.
    if (best.empty()) return summary;
    const bool anySha = std::any_of(best.begin(), best.end(), [](const auto& b) { return b.second.rank == 2; });
    // With only MD5 challenges and nothing to remove, the datagram is left untouched and only the
    // realms are reported.
    if (!anySha && drop.empty()) {
        for (const auto& [key, c] : best) summary.realms.push_back(*c.digest.find("realm"));
        return summary;
    }
    // Overwrites the algorithm parameter in place with MD5 and rebuilds the header under its
    // original name through DigestParams::text, so its spacing and quoting are normalised. The
    // nonce is recorded first so that credentials for it can be recognised on the way out.
    for (auto& [key, c] : best) {
        if (c.rank == 2) {
            sha256.add(*c.digest.find("nonce"));
            c.digest.set("algorithm", "MD5", false);
            std::string_view name, value;
            splitHeader(m.headers[c.index], &name, &value);
            m.headers[c.index] = std::string(name) + ": " + c.digest.text();
        }
    }
    // Sorts the indices and erases from the back, so the indices still to be erased keep pointing
    // at the same headers.
    std::sort(drop.begin(), drop.end());
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) m.headers.erase(m.headers.begin() + static_cast<long>(*it));
    // Reads the realms again from the headers that survived, giving them in header order; every
    // surviving challenge has a realm, since only ranked ones were kept.
    for (const auto& h : m.headers) {
        std::string_view name, value;
        DigestParams d;
        if (splitHeader(h, &name, &value) &&
            (iequals(name, "WWW-Authenticate") || iequals(name, "Proxy-Authenticate")) && parseDigest(value, &d))
            summary.realms.push_back(*d.find("realm"));
    }
    datagram = m.text();
    return summary;
}

// Takes the method from the start line, then walks every Authorization and Proxy-Authorization
// header. With `toServer` false each one is erased; otherwise a header without an algorithm
// parameter whose nonce was recorded gets a SHA-256 response and algorithm=SHA-256.
bool rewriteCredentials(std::string& datagram, bool toServer, const Sha256Nonces& sha256,
                        std::string_view password) {
    Message m(datagram);
    if (!m.ok) return false;
    const auto sp = m.startLine.find(' ');
    // Leaves alone a start line without a space, or a status line starting with SIP/.
    if (sp == std::string::npos || m.startLine.rfind("SIP/", 0) == 0) return false;  // responses carry none
    const std::string method = m.startLine.substr(0, sp);
    bool changed = false;
    // Advances the index only past a kept header, because erasing shifts the next one into
    // position i.
    for (std::size_t i = 0; i < m.headers.size();) {
        std::string_view name, value;
        if (!splitHeader(m.headers[i], &name, &value) ||
            (!iequals(name, "Authorization") && !iequals(name, "Proxy-Authorization"))) {
            ++i;
            continue;
        }
        if (!toServer) {
            m.headers.erase(m.headers.begin() + static_cast<long>(i));
            changed = true;
            continue;
        }
        DigestParams d;
        // Skips a header that already names an algorithm, which keeps a second run from touching
        // the SHA-256 header again. Absent parameters enter the hash as empty strings.
        if (parseDigest(value, &d) && !d.find("algorithm") && d.find("nonce") && sha256.contains(*d.find("nonce"))) {
            const auto get = [&d](const char* k) { return d.find(k) ? *d.find(k) : std::string(); };
            // The response replaces the old value in place and stays quoted; algorithm is absent
            // here, so it is appended last, unquoted.
            d.set("response",
                  digestResponse("SHA-256", get("username"), get("realm"), password, method, get("uri"), get("nonce"),
                                 get("nc"), get("cnonce"), get("qop")),
                  true);
            d.set("algorithm", "SHA-256", false);
            m.headers[i] = std::string(name) + ": " + d.text();
            changed = true;
        }
        ++i;
    }
    // Does not rebuild an untouched datagram, so its bytes stay exactly as they came.
    if (changed) datagram = m.text();
    return changed;
}

}  // namespace rvx::tapi::sip
