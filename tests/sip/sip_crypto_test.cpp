// Media keys in session descriptions: which a=crypto lines the line takes, and the keys it
// agrees on for an offer or an answer in each encryption mode.
#include "foundation/tapi/providers/sip/sip_crypto.h"

#include <gtest/gtest.h>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi::sip;

// 30 bytes 0x00..0x1d in base64, and another key.
constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
// A second 40-character base64 key, as long as kKey, so it passes the same length check while
// carrying different bytes.
constexpr char kOtherKey[] = "ZmVkY2JhYF9eXVxbWllYV1ZVVFNSUVBPTk1MS0pJ";

// Each value is the text after "a=crypto:": a tag, a suite name matched case for case, then
// inline: with a base64 key, an optional |lifetime and optional session parameters; only the forms
// marked usable may parse.
TEST(SrtpCrypto, AttributesTheLineCanUseAndThoseItCannot) {
    const std::string key = kKey;
    // usable says whether parseCryptoAttribute yields a line. The key cases turn away 39
    // characters (not a whole base64 group), 44 characters (33 bytes), padding before the end and
    // a character outside the alphabet. A lifetime may be written plainly (1048576) or as a power
    // of two (2^31); 2^49, 2^0, 0, a bare 2^, a word or two lifetimes are refused.
    const struct {
        std::string value;
        bool usable;
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key, true},
        {"7 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^31", true},
        {"2 AES_CM_128_HMAC_SHA1_80  inline:" + key + "|1048576 WSH=128 KDR=0", true},
        {"3 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTCP", true},
        // suites the line does not have
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + key, false},
        {"1 F8_128_HMAC_SHA1_80 inline:" + key, false},
        {"1 aes_cm_128_hmac_sha1_80 inline:" + key, false},
        // keys that are not 30 bytes of base64
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 39), false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "AAAA", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 38) + "=A", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 39) + "*", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:", false},
        {"1 AES_CM_128_HMAC_SHA1_80 " + key, false},
        // a key identifier in every packet, or several keys
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|1:4", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:" + std::string(kOtherKey), false},
        // lifetimes beyond the suite's limit or no number at all
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^49", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^0", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|0", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|forever", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|2^31", false},
        // session parameters that weaken or change the protection
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTP", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNAUTHENTICATED_SRTP", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " KDR=24", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " FEC_ORDER=FEC_SRTP", false},
        // a broken tag or line
        {"x AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"1234567890 AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"AES_CM_128_HMAC_SHA1_80 inline:" + key, false},
        {"", false},
    };
    // The value is streamed on failure, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(parseCryptoAttribute(c.value).has_value(), c.usable) << c.value;

    // cases[1] has tag 7, the 32-bit tag suite and a 2^31 lifetime; the lifetime after the key
    // must not disturb the tag, suite or key read before it.
    const auto line = parseCryptoAttribute(cases[1].value);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->tag, 7u);
    EXPECT_EQ(line->key.suite, SrtpSuite::AesCm128Sha1_32);
    // Each decoded byte must equal its index, as kKey was built; a decoder that drops or shifts a
    // byte fails here.
    for (std::size_t i = 0; i < line->key.material.size(); ++i) EXPECT_EQ(line->key.material[i], i);
    // What the line writes reads back as the same key.
    const auto fresh = newSrtpKey(SrtpSuite::AesCm128Sha1_80);
    ASSERT_TRUE(fresh);
    // Formats a CryptoLine of tag 12 with the fresh key and parses it again, so writing and
    // reading must agree on tag, suite and key material.
    const auto back = parseCryptoAttribute(formatCryptoAttribute({12, *fresh}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag, 12u);
    EXPECT_TRUE(back->key == *fresh);
    // Two calls must give different material; a source that repeated itself would give every call
    // the same key.
    EXPECT_FALSE(*newSrtpKey(SrtpSuite::AesCm128Sha1_80) == *fresh) << "each key is new";
}

// A key source that always yields a key of the asked suite with every byte 0x42, so the key an
// answer sends with can be predicted and compared.
std::optional<SrtpKey> fixedKey(SrtpSuite suite) {
    SrtpKey k;
    k.suite = suite;
    k.material.fill(0x42);
    return k;
}

// answerCryptoOffer is the line answering a far end's offer. Its arguments are the mode, whether
// the offer used the encrypted profile, the offered a=crypto values, the key already in use and a
// key source.
TEST(SrtpCrypto, OffersAreAnsweredByModeAndProfile) {
    const std::string k80 = std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey;
    const std::string k32 = std::string("2 AES_CM_128_HMAC_SHA1_32 inline:") + kOtherKey;
    const std::string bad = std::string("1 AES_256_CM_HMAC_SHA1_80 inline:") + kKey;
    using M = MediaEncryption;
    // savp marks an offer on the encrypted profile: a plain line must then refuse, and an
    // encrypting line needs a usable key. Without it an encrypting line still takes offered keys,
    // and the first usable line wins, as k80 does before k32. An unusable line is skipped rather
    // than ending the search.
    const struct {
        const char* what;
        M mode;
        bool savp;
        std::vector<std::string> lines;
        bool acceptable;
        const std::string* taken;  // the line whose key the line decrypts with; none: plain
    } cases[] = {
        {"plain offer, plain line", M::None, false, {}, true, nullptr},
        {"keys offered to a plain line are ignored", M::None, false, {k80}, true, nullptr},
        {"encrypted profile on a plain line", M::None, true, {k80}, false, nullptr},
        {"plain offer, optional", M::Srtp, false, {}, true, nullptr},
        {"keys on plain profile, optional", M::Srtp, false, {k80, k32}, true, &k80},
        {"unusable line skipped", M::Srtp, true, {bad, k32}, true, &k32},
        {"encrypted profile without usable keys", M::Srtp, true, {bad}, false, nullptr},
        {"plain offer, mandatory", M::Mandatory, false, {}, false, nullptr},
        {"unusable keys only, mandatory", M::Mandatory, false, {bad}, false, nullptr},
        {"keys on plain profile, mandatory", M::Mandatory, false, {k32}, true, &k32},
        {"encrypted profile, mandatory", M::Mandatory, true, {k80}, true, &k80},
    };
    for (const auto& c : cases) {
        // No current key is passed, so any sending key must come from fixedKey.
        const auto choice = answerCryptoOffer(c.mode, c.savp, c.lines, std::nullopt, &fixedKey);
        EXPECT_EQ(choice.acceptable, c.acceptable) << c.what;
        // The sending key, the receiving key and our own a=crypto line come together or not at
        // all.
        const bool encrypted = c.taken != nullptr;
        EXPECT_EQ(choice.send.has_value(), encrypted) << c.what;
        EXPECT_EQ(choice.receive.has_value(), encrypted) << c.what;
        EXPECT_EQ(choice.ownLine.has_value(), encrypted) << c.what;
        // Only encrypted cases go on to compare keys.
        if (!encrypted || !choice.ownLine || !choice.receive) continue;
        // Our answer takes their tag and suite with our own key; we decrypt with theirs.
        const auto theirs = parseCryptoAttribute(*c.taken);
        // For k32, for example, the answer carries tag 2 and the 32-bit suite with 0x42 bytes, and
        // decrypts with kOtherKey's bytes.
        EXPECT_EQ(choice.ownLine->tag, theirs->tag) << c.what;
        EXPECT_TRUE(choice.receive == theirs->key) << c.what;
        EXPECT_TRUE(choice.send == fixedKey(theirs->key.suite)) << c.what;
        EXPECT_TRUE(choice.ownLine->key == *choice.send) << c.what;
    }
    // A re-offer keeps our key while the suite stays, so the stream goes on unbroken; a
    // new suite gets a new key.
    SrtpKey current = *newSrtpKey(SrtpSuite::AesCm128Sha1_80);
    // current has the same suite as k80, so it is sent again instead of a new key from fixedKey.
    EXPECT_TRUE(answerCryptoOffer(M::Srtp, true, {k80}, current, &fixedKey).send == current);
    // k32 names the 32-bit suite, so current is set aside and the source's key for that suite is
    // used.
    EXPECT_TRUE(answerCryptoOffer(M::Srtp, true, {k32}, current, &fixedKey).send == fixedKey(SrtpSuite::AesCm128Sha1_32));
    // Without random bytes there is no key, and no call.
    EXPECT_FALSE(answerCryptoOffer(M::Srtp, true, {k80}, std::nullopt, [](SrtpSuite) {
                     // A key source that gives nothing makes even a keyed offer unacceptable,
                     // rather than falling back to a plain call.
                     return std::optional<SrtpKey>();
                 }).acceptable);
}

// takeCryptoAnswer is the line as offerer reading the far end's answer against its own offered
// lines. The answer may name only one line, and that line must use an offered tag with that tag's
// suite.
TEST(SrtpCrypto, AnswersMustTakeAnOfferedTagWithItsSuite) {
    // Our offer: tag 1 with the 80-bit tag suite and tag 2 with the 32-bit one, both keyed by
    // fixedKey.
    const std::vector<CryptoLine> offered{{1, *fixedKey(SrtpSuite::AesCm128Sha1_80)},
                                          {2, *fixedKey(SrtpSuite::AesCm128Sha1_32)}};
    const std::string key = kKey;
    using M = MediaEncryption;
    // encrypted says whether a sending key results, and suite is read only then. An empty answer
    // is plain, which optional mode accepts and mandatory mode refuses.
    const struct {
        const char* what;
        M mode;
        std::vector<std::string> lines;
        bool acceptable, encrypted;
        SrtpSuite suite;
    } cases[] = {
        {"first tag", M::Srtp, {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key}, true, true, SrtpSuite::AesCm128Sha1_80},
        {"second tag", M::Mandatory, {"2 AES_CM_128_HMAC_SHA1_32 inline:" + key}, true, true,
         SrtpSuite::AesCm128Sha1_32},
        {"tag with another suite", M::Srtp, {"1 AES_CM_128_HMAC_SHA1_32 inline:" + key}, false, false, {}},
        {"tag never offered", M::Srtp, {"3 AES_CM_128_HMAC_SHA1_80 inline:" + key}, false, false, {}},
        {"broken key", M::Srtp, {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(1)}, false, false, {}},
        {"two lines", M::Srtp,
         {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key, "2 AES_CM_128_HMAC_SHA1_32 inline:" + key}, false, false, {}},
        {"plain answer, optional", M::Srtp, {}, true, false, {}},
        {"plain answer, mandatory", M::Mandatory, {}, false, false, {}},
    };
    for (const auto& c : cases) {
        const auto choice = takeCryptoAnswer(c.mode, offered, c.lines);
        EXPECT_EQ(choice.acceptable, c.acceptable) << c.what;
        EXPECT_EQ(choice.send.has_value(), c.encrypted) << c.what;
        // Cases without a key skip the key checks.
        if (!c.encrypted || !choice.send) continue;
        EXPECT_EQ(choice.send->suite, c.suite) << c.what;
        // We decrypt with the key from the far end's answer line.
        EXPECT_TRUE(choice.receive == parseCryptoAttribute(c.lines.front())->key) << c.what;
        // ownLine is our offered line the answer picked, so its tag follows the suite: 1 for the
        // 80-bit suite, 2 for the 32-bit one.
        EXPECT_EQ(choice.ownLine->tag, c.suite == SrtpSuite::AesCm128Sha1_80 ? 1u : 2u) << c.what;
    }
    // Keys in an answer to an offer that had none are refused.
    EXPECT_FALSE(takeCryptoAnswer(M::None, {}, {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key}).acceptable);
}

}  // namespace
}  // namespace rvx::test::sip
