// Keys for encrypted media (SRTP) carried in the session description: reading and writing
// a=crypto attributes, and choosing the keys of a call from an offer or an answer.
//
// Each direction has its own key: the line encrypts with the key it wrote in its own
// description and decrypts with the far end's. The keys travel in the signalling, so the
// line uses them only over TLS (the configuration refuses anything else).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rvx::tapi::sip {

enum class MediaEncryption {
    None,       // plain RTP; offers of encrypted media are answered plainly or refused
    Srtp,       // offered and taken when the far end agrees, plain RTP otherwise
    Mandatory,  // encrypted media only: a call without keys is refused, nothing is sent plain
};

enum class SrtpSuite { AesCm128Sha1_80, AesCm128Sha1_32 };

const char* suiteName(SrtpSuite suite);

struct SrtpKey {
    SrtpSuite suite = SrtpSuite::AesCm128Sha1_80;
    std::array<std::uint8_t, 30> material{};  // 16 bytes of master key, 14 of master salt
    bool operator==(const SrtpKey& o) const { return suite == o.suite && material == o.material; }
};

struct CryptoLine {
    unsigned tag = 0;
    SrtpKey key;
};

// One a=crypto value ("1 AES_CM_128_HMAC_SHA1_80 inline:<base64>|2^31"). Nothing for a
// line the line cannot use: an unknown suite, a key that is not exactly 30 bytes of
// base64, more than one key, a master key identifier (every packet would carry one), a
// lifetime that is no number of packets up to 2^48, or session parameters that would
// weaken or change the protection (anything but WSH, KDR=0 and UNENCRYPTED_SRTCP, which
// matters not: the line sends no RTCP).
std::optional<CryptoLine> parseCryptoAttribute(std::string_view value);

// The value of an a=crypto attribute for `line` (no lifetime: the suite's own limit).
std::string formatCryptoAttribute(const CryptoLine& line);

// A fresh random key for `suite`; nothing when the system has no random bytes to give.
std::optional<SrtpKey> newSrtpKey(SrtpSuite suite);

// The keys of a call after a description from the far end, and what the line's own
// description then says.
struct CryptoChoice {
    bool acceptable = false;
    std::optional<SrtpKey> send, receive;  // both or neither
    std::optional<CryptoLine> ownLine;     // our a=crypto line from now on (with `send`)
};

// An offer from the far end: `savp` when its transport is RTP/SAVP, `lines` its a=crypto
// values in order. The first usable line is taken. Our key for it is `current` when that
// has the same suite (the key stays the same over re-offers), else `fresh(suite)`.
// Refused: encrypted transport without a usable key, and any offer without a usable key
// when encryption is mandatory. With encryption off, keys offered on plain RTP are
// ignored and the answer is plain.
CryptoChoice answerCryptoOffer(MediaEncryption mode, bool savp, const std::vector<std::string>& lines,
                               const std::optional<SrtpKey>& current,
                               std::optional<SrtpKey> (*fresh)(SrtpSuite) = &newSrtpKey);

// The far end's answer to our offer of `offered` lines: it must take one of our tags with
// the same suite and give its own key; an answer without keys is plain RTP, which only
// optional encryption accepts. An answer with keys we cannot use is refused.
CryptoChoice takeCryptoAnswer(MediaEncryption mode, const std::vector<CryptoLine>& offered,
                              const std::vector<std::string>& lines);

}  // namespace rvx::tapi::sip
