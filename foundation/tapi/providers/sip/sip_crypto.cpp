/*
 * Reads and writes the SDP crypto attributes that carry SRTP master keys, and decides the keys of
 * each direction in an offer/answer exchange. parseCryptoAttribute takes one key per line with at
 * most a lifetime, and only the session parameters listed in acceptableSessionParameter; other
 * lines are treated as unusable. answerCryptoOffer serves the side that answers an offer and
 * takeCryptoAnswer the side that made one, each giving the key to send with, the key to receive
 * with and our own line. Fresh keys come from OpenSSL's RAND_bytes.
 */
#include "foundation/tapi/providers/sip/sip_crypto.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace rvx::tapi::sip {

namespace {

// The standard base64 alphabet; '=' is not in it, so padded text fails decoding.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    for (int i = 0; i < 64; ++i)
        if (kBase64[i] == c) return i;
    return -1;
}

// Exactly 30 bytes: 40 base64 characters without padding (30 is a multiple of 3).
bool decodeKey(std::string_view text, std::array<std::uint8_t, 30>* out) {
    // Ten groups of four characters, three bytes each. For example, "AAAB" gives bits 1 and so the
    // bytes 0, 0, 1.
    if (text.size() != 40) return false;
    for (std::size_t group = 0; group < 10; ++group) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int v = base64Value(text[group * 4 + i]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        (*out)[group * 3] = static_cast<std::uint8_t>(bits >> 16);
        (*out)[group * 3 + 1] = static_cast<std::uint8_t>(bits >> 8);
        (*out)[group * 3 + 2] = static_cast<std::uint8_t>(bits);
    }
    return true;
}

std::string encodeKey(const std::array<std::uint8_t, 30>& key) {
    std::string out;
    for (std::size_t group = 0; group < 10; ++group) {
        const std::uint32_t bits = (std::uint32_t{key[group * 3]} << 16) | (std::uint32_t{key[group * 3 + 1]} << 8) |
                                   key[group * 3 + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(bits >> shift) & 63];
    }
    return out;
}

bool allDigits(std::string_view s, std::size_t maxLen) {
    if (s.empty() || s.size() > maxLen) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A key lifetime: "2^n" or a decimal count of packets, at most 2^48 (the suites' limit).
bool validLifetime(std::string_view s) {
    // "2^20" passes, while "2^0" and "2^49" fail. A decimal count may have at most 15 digits,
    // which keeps strtoull in range before the comparison with 2^48.
    if (s.substr(0, 2) == "2^") {
        const auto n = s.substr(2);
        return allDigits(n, 2) && std::atoi(std::string(n).c_str()) >= 1 && std::atoi(std::string(n).c_str()) <= 48;
    }
    if (!allDigits(s, 15)) return false;
    const unsigned long long v = std::strtoull(std::string(s).c_str(), nullptr, 10);
    return v >= 1 && v <= (1ULL << 48);
}

bool acceptableSessionParameter(std::string_view p) {
    // Any other session parameter makes the whole line unusable.
    if (p.substr(0, 4) == "WSH=") return allDigits(p.substr(4), 9);
    return p == "KDR=0" || p == "UNENCRYPTED_SRTCP";
}

// Keeps empty fields and always returns at least one: "a||b" gives "a", "", "b", and "" gives
// {""}.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == by) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Drops the empty fields, so runs of blanks between words do no harm.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (auto w : split(s, ' '))
        if (!w.empty()) out.push_back(w);
    return out;
}

std::vector<CryptoLine> usableLines(const std::vector<std::string>& lines) {
    std::vector<CryptoLine> out;
    for (const auto& l : lines)
        if (auto c = parseCryptoAttribute(l)) out.push_back(*c);
    return out;
}

}  // namespace

const char* suiteName(SrtpSuite suite) {
    return suite == SrtpSuite::AesCm128Sha1_32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80";
}

std::optional<CryptoLine> parseCryptoAttribute(std::string_view value) {
    const auto w = words(value);
    // A tag has at most nine digits, so it fits in an unsigned.
    if (w.size() < 3 || !allDigits(w[0], 9)) return std::nullopt;
    CryptoLine line;
    line.tag = static_cast<unsigned>(std::strtoul(std::string(w[0]).c_str(), nullptr, 10));
    if (w[1] == suiteName(SrtpSuite::AesCm128Sha1_80)) line.key.suite = SrtpSuite::AesCm128Sha1_80;
    else if (w[1] == suiteName(SrtpSuite::AesCm128Sha1_32)) line.key.suite = SrtpSuite::AesCm128Sha1_32;
    else return std::nullopt;
    // One key only: several (';'-separated) would need switching keys by MKI.
    const std::string_view keyParams = w[2];
    if (keyParams.find(';') != std::string_view::npos || keyParams.substr(0, 7) != "inline:") return std::nullopt;
    // parts[0] always exists, since split returns at least one field.
    const auto parts = split(keyParams.substr(7), '|');
    if (!decodeKey(parts[0], &line.key.material)) return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].find(':') != std::string_view::npos) return std::nullopt;  // a master key identifier
        // Only one field may follow the key, and it must be a lifetime: "key|2^20" is accepted,
        // while "key|2^20|1:4" and "key|1:4" are refused.
        if (i > 1 || !validLifetime(parts[i])) return std::nullopt;
    }
    for (std::size_t i = 3; i < w.size(); ++i)
        if (!acceptableSessionParameter(w[i])) return std::nullopt;
    return line;
}

std::string formatCryptoAttribute(const CryptoLine& line) {
    // Writes only the tag, the suite and the key, with no lifetime, MKI or session parameters.
    return std::to_string(line.tag) + " " + suiteName(line.key.suite) + " inline:" + encodeKey(line.key.material);
}

std::optional<SrtpKey> newSrtpKey(SrtpSuite suite) {
    SrtpKey key;
    key.suite = suite;
    if (RAND_bytes(key.material.data(), static_cast<int>(key.material.size())) != 1) return std::nullopt;
    return key;
}

CryptoChoice answerCryptoOffer(MediaEncryption mode, bool savp, const std::vector<std::string>& lines,
                               const std::optional<SrtpKey>& current, std::optional<SrtpKey> (*fresh)(SrtpSuite)) {
    CryptoChoice choice;
    // With encryption off, any crypto lines are ignored.
    const auto usable = mode == MediaEncryption::None ? std::vector<CryptoLine>{} : usableLines(lines);
    if (usable.empty()) {
        // With no usable line, plain RTP is accepted only when the offer was not RTP/SAVP and
        // encryption is not mandatory.
        choice.acceptable = !savp && mode != MediaEncryption::Mandatory;
        return choice;
    }
    const CryptoLine& theirs = usable.front();
    // Takes the first usable line in the offer's order. The current key is kept when its suite
    // matches, so a re-offer does not change our key; otherwise a fresh one is made, and a failure
    // to make it refuses the offer.
    std::optional<SrtpKey> ours = current && current->suite == theirs.key.suite ? current : fresh(theirs.key.suite);
    if (!ours) return choice;
    choice.acceptable = true;
    choice.send = ours;
    choice.receive = theirs.key;
    // Our line repeats the offered tag with our own key.
    choice.ownLine = CryptoLine{theirs.tag, *ours};
    return choice;
}

CryptoChoice takeCryptoAnswer(MediaEncryption mode, const std::vector<CryptoLine>& offered,
                              const std::vector<std::string>& lines) {
    CryptoChoice choice;
    if (lines.empty()) {
        // An answer without crypto lines means plain RTP, which is accepted unless encryption is
        // mandatory.
        choice.acceptable = mode != MediaEncryption::Mandatory;
        return choice;
    }
    // An answer holds one line: the offered tag it took, with the far end's key.
    if (lines.size() != 1 || offered.empty()) return choice;
    const auto theirs = parseCryptoAttribute(lines.front());
    if (!theirs) return choice;
    for (const auto& o : offered)
        if (o.tag == theirs->tag && o.key.suite == theirs->key.suite) {
            choice.acceptable = true;
            choice.send = o.key;
            choice.receive = theirs->key;
            choice.ownLine = o;
            return choice;
        }
    return choice;
}

}  // namespace rvx::tapi::sip
