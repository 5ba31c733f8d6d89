// The pieces of the "modem" line type that need no modem: the <DLE> stream, keypad codes,
// the voice coding a modem offers, the judging of the party's answer, the dial strings, the
// line's section and its configuration block.
#include "foundation/tapi/providers/modem/answer_watch.h"
#include "foundation/tapi/providers/modem/dev_config.h"
#include "foundation/tapi/providers/modem/dle.h"
#include "foundation/tapi/providers/modem/modem_config.h"
#include "foundation/tapi/providers/modem/voice_format.h"

#include <gtest/gtest.h>

#include <map>

namespace rvx::test::modem {
namespace {

using namespace rvx::tapi;
using namespace rvx::tapi::modem;

// Items written as text: L:line  E:code  A:bytes  X (end of data).
std::vector<std::string> describe(const std::vector<ModemItem>& items) {
    // Each item becomes one short string, so a whole feed can be compared with a single EXPECT_EQ
    // against the expected list, and a mismatch prints every item.
    std::vector<std::string> out;
    for (const auto& i : items) {
        switch (i.kind) {
        case ModemItem::Kind::Line: out.push_back("L:" + i.text); break;
        case ModemItem::Kind::Event: out.push_back(std::string("E:") + i.code); break;
        case ModemItem::Kind::Audio: out.push_back("A:" + i.text); break;
        case ModemItem::Kind::EndOfData: out.push_back("X"); break;
        }
    }
    return out;
}

TEST(DleReader, SplitsLinesEventsAndVoiceData) {
    // D and E are one-byte strings, so the cases below can splice <DLE> and <ETX> into ordinary
    // text with +.
    const std::string D(1, kDle), E(1, kEtx);
    struct Case {
        const char* what;
        bool receive;  // the text starts with the answer to AT+VRX
        std::string bytes;
        std::vector<std::string> items;
    } cases[] = {
        {"result codes", false, "\r\nOK\r\n\r\nRING\r\n", {"L:OK", "L:RING"}},
        {"event between lines", false, "\r\nVCON\r\n" + D + "5" + D + "b", {"L:VCON", "E:5", "E:b"}},
        {"CONNECT without AT+VRX stays text", false, "CONNECT\r\nab", {"L:CONNECT"}},
        {"voice data", true, "\r\nCONNECT\r\nab" + D + D + "c" + D + "1d" + D + E + "\r\nOK\r\n",
         {"L:CONNECT", "A:ab" + D + "c", "E:1", "A:d", "X", "L:OK"}},
        {"CR and LF inside voice data are samples", true, "CONNECT\r\n\r\n" + D + E,
         {"L:CONNECT", "A:\r\n", "X"}},
        {"shielded DLE in text is dropped", false, "O" + D + D + "K\r", {"L:OK"}},
    };
    // Every case runs twice on a fresh reader, so a reader must give the same items whether the
    // bytes arrive in one piece or split at any point.
    for (const auto& c : cases) {
        // Whole, and one byte at a time (a <DLE> at the end of a piece waits for the next).
        for (bool bytewise : {false, true}) {
            DleReader r;
            // Only cases marked receive arm the reader; without it a CONNECT line stays text and
            // the bytes after it are not audio, as the third case checks.
            if (c.receive) r.expectDataAfterConnect();
            std::vector<ModemItem> items;
            if (bytewise)
                for (char ch : c.bytes) r.feed(&ch, 1, items);
            else
                r.feed(c.bytes.data(), c.bytes.size(), items);
            auto got = describe(items);
            if (bytewise) {
                // Byte by byte, samples come one item each: join neighbours to compare.
                std::vector<std::string> joined;
                // Only neighbouring audio items are merged; lines, events and X are never joined,
                // so an event between samples still splits them into two audio items.
                for (auto& g : got)
                    if (!joined.empty() && g.rfind("A:", 0) == 0 && joined.back().rfind("A:", 0) == 0)
                        joined.back() += g.substr(2);
                    else
                        joined.push_back(g);
                got = joined;
            }
            EXPECT_EQ(got, c.items) << c.what << (bytewise ? " (byte by byte)" : "");
        }
    }
}

// Checks that text with no line end is not buffered without limit.
TEST(DleReader, LongLineIsCutNotKept) {
    DleReader r;
    std::vector<ModemItem> items;
    const std::string junk(3 * DleReader::kMaxLine, 'x');
    r.feed(junk.data(), junk.size(), items);
    // 3 × kMaxLine bytes with no CR or LF give exactly three items, so the reader hands over a
    // line each time kMaxLine bytes pile up.
    EXPECT_EQ(items.size(), 3u);
}

TEST(DleShield, DoublesEveryDleAndNothingElse) {
    // Three of the six bytes are <DLE> (0x10), among them the last byte; the <ETX> and 0xFF pass
    // through as they are.
    const std::uint8_t in[] = {0x00, 0x10, 0x10, 0x03, 0xFF, 0x10};
    std::string out;
    shieldInto(in, sizeof in, out);
    // 6 input bytes plus one extra byte per <DLE> gives 9: each 0x10 becomes 0x10 0x10.
    EXPECT_EQ(out, std::string("\x00\x10\x10\x10\x10\x03\xFF\x10\x10", 9));
}

// Cases fed one code at a time: "/55555~" is one long press and yields one 5, "/5~/5~" is two
// presses and yields 55, and codes that are not keys ("bsqdr") or an empty press "/~" yield
// nothing.
TEST(DigitFilter, OneKeyPressOneDigit) {
    const std::pair<std::string, std::string> cases[] = {
        {"1", "1"},        {"12#*", "12#*"},  {"/55555~", "5"},  {"/5~/5~", "55"},
        {"/1~2", "12"},    {"bsqdr", ""},     {"A", "A"},        {"/~", ""},
    };
    for (const auto& [codes, digits] : cases) {
        DigitFilter f;
        std::string got;
        for (char c : codes)
            if (char d = f.filter(c)) got += d;
        EXPECT_EQ(got, digits) << codes;
    }
}

TEST(VoiceFormat, ChoosesTheBestCodingAtEightKilohertz) {
    using Lines = std::vector<std::string>;
    // Each case lists a modem's AT+VSM=? answer and the coding expected. Where µ-law is offered it
    // wins over signed PCM and A-law; A-law wins over 8-bit linear.
    const std::pair<Lines, std::optional<Coding>> cases[] = {
        {{R"(0,"SIGNED PCM",8,0,(8000),(0),(0))", R"(4,"G711U",8,0,(8000),(0),(0))",
          R"(5,"G711A",8,0,(8000),(0),(0))"},
         Coding::Ulaw},
        {{R"(128,"8-BIT LINEAR",8,0,(7200,8000,11025),(0),(0))", R"(131,"G711A",8,0,(8000),(0),(0))"},
         Coding::Alaw},
        {{R"(128,"8-BIT LINEAR",8,0,(7200-11025),(0),(0))"}, Coding::UnsignedLinear8},
        {{R"(0,"SIGNED PCM",8,0,(8000),(0),(0))"}, Coding::SignedLinear8},
        // "+VSM: " before each line, and rates given bare instead of in parentheses
        {{R"(+VSM: 0,"SIGNED PCM",8,0,(8000),(0),(0))", R"(+VSM: 130,"ULAW",8,0,(8000),(0),(0))"}, Coding::Ulaw},
        {{R"(1,"UNSIGNED PCM",8,0,8000,0,0)", R"(2,"SIGNED PCM",16,0,8000,0,0)"}, Coding::UnsignedLinear8},
        {{R"(+VSM:131,"G711A",8,0,7200-11025,0,0)"}, Coding::Alaw},
        // 16-bit samples, other rates only, ADPCM and answers that are no format lines
        {{R"(2,"SIGNED PCM",16,0,(8000),(0),(0))", R"(4,"G711U",8,0,(7200),(0),(0))",
          R"(140,"2-BIT ADPCM",2,0,(8000),(0),(0))", "OK", R"(x,"G711U",8,0,(8000))", "",
          R"(+VSM: 4,"G711U",8,0,7200,0,0)", R"(+VSM: 4,G711U,8,0,8000,0,0)", R"(4,"G711U",8,0)"},
         std::nullopt},
    };
    for (const auto& [lines, coding] : cases) {
        const auto f = chooseFormat(lines);
        // ASSERT stops the loop before *coding is read when a coding was expected but none was
        // chosen.
        ASSERT_EQ(f.has_value(), coding.has_value()) << lines.front();
        if (f) {
            EXPECT_EQ(f->coding, *coding) << lines.front();
        }
    }
    // The chosen format keeps the modem's own id (131 here), not a fixed number per coding.
    EXPECT_EQ(chooseFormat({R"(131,"G711A",8,0,(8000),(0),(0))"})->id, 131);
}

TEST(VoiceFormat, VoiceClassInTheClassList) {
    // The answer offers voice when class 8 appears alone or inside a range: "0-10" counts, but
    // "80" and "2.0" do not match 8, and an empty answer offers nothing.
    const std::pair<const char*, bool> cases[] = {
        {"0,1,2,8", true}, {"(0-2,8)", true},  {"0,1,1.0,2,8", true}, {"0,1,2", false},
        {"0-10", true},    {"0,1,2,80", false}, {"", false},           {"(0,1,2.0)", false},
    };
    for (const auto& [answer, voice] : cases) EXPECT_EQ(offersVoiceClass(answer), voice) << answer;
}

TEST(VoiceFormat, LinearCodingsRoundTheLineSamples) {
    const std::int16_t pcm[] = {-32768, -256, 0, 255, 256, 32767};
    std::uint8_t coded[6];
    std::int16_t back[6];
    encodeSamples(Coding::UnsignedLinear8, pcm, 6, coded);
    // The unsigned coding keeps the high byte and adds 128: −256 gives −1 + 128 = 127, while 255
    // gives 0 + 128 = 128, the same as 0.
    EXPECT_EQ(std::vector<std::uint8_t>(coded, coded + 6), (std::vector<std::uint8_t>{0, 127, 128, 128, 129, 255}));
    decodeSamples(Coding::UnsignedLinear8, coded, 6, back);
    EXPECT_EQ(back[0], -32768);
    // Decoding moves the byte back into the high half: (255 − 128) × 256 = 32512, so the low byte
    // of 32767 is lost.
    EXPECT_EQ(back[5], 32512);
    // Signed coding keeps only the high byte as two's complement: −32768 gives 0x80 and 32767
    // gives 0x7F.
    encodeSamples(Coding::SignedLinear8, pcm, 6, coded);
    EXPECT_EQ(coded[0], 0x80);
    EXPECT_EQ(coded[5], 0x7F);
}

// What the modem reports after dialling, written as steps at milliseconds from the dial:
// "r" "b" "s" ... a <DLE> code, "k1" a key, "tone"/"voice" a second of loud audio and
// "click" 60 ms of it, "tick" the time passing. The verdict of the last step is checked.
TEST(AnswerWatch, JudgesThePartyFromTheModemsReports) {
    using V = AnswerWatch::Verdict;
    struct Step {
        int ms;
        std::string what;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        V verdict;
    } cases[] = {
        {"a key", {{300, "r"}, {2000, "k1"}}, V::Answered},
        {"quiet after speech", {{800, "q"}}, V::Answered},
        {"silence after ring-back", {{300, "r"}, {6000, "s"}}, V::Answered},
        {"silence and no ring-back yet", {{300, "s"}}, V::Waiting},
        {"busy tone", {{300, "r"}, {900, "b"}}, V::Busy},
        {"dial tone", {{900, "d"}}, V::NoAnswer},
        {"fax answer tone", {{900, "e"}}, V::Answered},
        {"ring-back tone is no voice", {{0, "tone"}, {300, "r"}, {5000, "tone"}, {5300, "r"}, {12299, "tick"}},
         V::Waiting},
        {"the ring-back stopped", {{0, "tone"}, {300, "r"}, {5000, "tone"}, {5300, "r"}, {12300, "tick"}},
         V::Answered},
        {"a voice between the rings", {{300, "r"}, {3000, "voice"}, {4500, "tick"}}, V::Answered},
        {"a click is no voice", {{300, "r"}, {3000, "click"}, {4600, "tick"}}, V::Waiting},
        {"sound on a modem that reports no ring-back", {{0, "voice"}, {5000, "voice"}, {11999, "tick"}},
         V::Waiting},
        {"no ring-back ever", {{12000, "tick"}}, V::Answered},
    };
    // One frame of 160 samples at 8 kHz lasts 20 ms, matching the 20 ms step between frames below.
    const std::vector<std::int16_t> loud(160, 6000);
    for (const auto& c : cases) {
        const auto start = AnswerWatch::Clock::time_point{} + std::chrono::hours(1);
        AnswerWatch w(start);
        V v = V::Waiting;
        // The verdict is kept from the last call of any kind, so each case is judged by its final
        // step.
        for (const auto& [ms, what] : c.steps) {
            const auto at = [&](int t) { return start + std::chrono::milliseconds(t); };
            if (what == "tick") {
                v = w.tick(at(ms));
            } else if (what[0] == 'k') {
                v = w.key(what[1], at(ms));
            } else if (what == "tone" || what == "voice" || what == "click") {
                // 50 frames make one second of loud audio; 3 frames make the 60 ms click.
                const int frames = what == "click" ? 3 : 50;
                // Each frame gets its own time, 20 ms after the one before, so the watch sees the
                // sound last as long as it would on the line.
                for (int f = 0; f < frames; ++f) v = w.audio(loud.data(), loud.size(), at(ms + 20 * f));
            } else {
                v = w.event(what[0], at(ms));
            }
        }
        EXPECT_EQ(v, c.verdict) << c.name;
        // The key check runs only in the case that ends on a key.
        if (c.steps.back().what[0] == 'k') {
            EXPECT_EQ(w.keys(), "1") << c.name;
        }
        // The fax tone must be flagged only after event 'e', and never after any other step.
        EXPECT_EQ(w.faxTone(), c.steps.back().what == "e") << c.name;
    }
}

// Spaces, dashes and parentheses are dropped and a lower-case w is sent upper-case. A ';', a CR, a
// '+', a string with no digits, or an empty string gives no command at all.
TEST(ModemDialString, OnlyWhatAModemDialsReachesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"0912 345-67 (8)", "ATD0912345678"},
        {"w100", "ATDW100"},
        {"T*21#", "ATDT*21#"},
        {"9,,021", "ATD9,,021"},
        {"P0123", "ATDP0123"},
        {"100;ATZ", ""},  // ';' would return the modem to command state: never sent
        {"100\r", ""},
        {"+98211234", ""},
        {",,W", ""},
        {"", ""},
    };
    for (const auto& [dial, atd] : cases) EXPECT_EQ(dialCommand(dial), atd) << dial;
}

// Builds a section from key/value pairs; std::map keeps keys sorted, so line numbers follow that
// order.
LineConfig section(const std::map<std::string, std::string>& keys) {
    std::vector<LineConfig::Entry> entries;
    int line = 2;
    // Each entry starts unused (false), so the last check of the next test shows that the parser
    // marks every key it reads.
    for (const auto& [k, v] : keys) entries.push_back({k, v, line++, false});
    LineConfig c("telephony.ini", "line1", 1, entries);
    c.setName("Office modem");
    return c;
}

TEST(ModemSettings, ReadsEveryKeyWithSensibleDefaults) {
    auto minimal = section({{"device", "/dev/ttyACM0"}});
    auto s = parseModemSettings(minimal);
    ASSERT_TRUE(s);
    // 115200 is the speed the parser gives when only device is set.
    EXPECT_EQ(s->speed, 115200u);
    EXPECT_EQ(s->answerAfterRings, 0);
    EXPECT_FALSE(s->volume);
    EXPECT_FALSE(s->speaker);
    EXPECT_TRUE(s->init.empty());

    auto full = section({{"device", "/dev/serial/by-id/usb-modem"},
                         {"speed", "57600"},
                         {"init", "&F"},
                         {"answer_after_rings", "3"},
                         {"volume", "low"},
                         {"speaker", "call-setup"},
                         {"country", "b5"},
                         {"command_timeout_ms", "500"},
                         {"dial_timeout", "40"}});
    s = parseModemSettings(full);
    ASSERT_TRUE(s) << full.errors().front();
    EXPECT_EQ(s->device, "/dev/serial/by-id/usb-modem");
    EXPECT_EQ(s->speed, 57600u);
    // An init string written without AT gets the prefix: "&F" becomes "AT&F".
    EXPECT_EQ(s->init, "AT&F");
    EXPECT_EQ(s->answerAfterRings, 3);
    EXPECT_EQ(s->volume, SpeakerVolume::Low);
    EXPECT_EQ(s->speaker, SpeakerMode::CallSetup);
    EXPECT_EQ(s->country, "b5");
    EXPECT_EQ(s->commandTimeoutMs, 500);
    EXPECT_EQ(s->dialTimeoutSec, 40);
    // Low volume and call-setup speaker give L1 and M3 in one command.
    EXPECT_EQ(speakerCommand(s->volume, s->speaker), "ATL1M3");
    // Every key in the full section must be marked used, so a key the parser skipped would show up
    // here by name.
    for (const auto& e : full.entries()) EXPECT_TRUE(e.used) << e.key;
}

TEST(ModemSettings, BadValuesAreRefusedNamingTheKey) {
    const std::pair<std::string, std::string> cases[] = {
        {"device", ""},         {"device", "ttyACM0"},     {"speed", "12345"},    {"speed", "fast"},
        {"init", "ATZ\x01"},    {"answer_after_rings", "-1"}, {"volume", "loud"}, {"speaker", "sometimes"},
        {"country", "Iran"},    {"country", "G1"},         {"command_timeout_ms", "5"},
    };
    for (const auto& [key, value] : cases) {
        // Each case starts from a valid device and overrides one key; for the device cases
        // keys[key] replaces that device.
        std::map<std::string, std::string> keys{{"device", "/dev/ttyACM0"}};
        keys[key] = value;
        auto cfg = section(keys);
        EXPECT_FALSE(parseModemSettings(cfg)) << key << " = " << value;
        ASSERT_FALSE(cfg.errors().empty()) << key;
        // The first error must name the bad key, so a user can find it in the file.
        EXPECT_NE(cfg.errors().front().find(key), std::string::npos) << cfg.errors().front();
    }
}

TEST(ModemDevConfig, SpeakerSettingsRoundTripAndDefaultsStayUnset) {
    auto block = makeDevConfig(115200, {SpeakerVolume::High, SpeakerMode::Off});
    // The block always has the fixed size, whatever speaker settings are given.
    ASSERT_EQ(block.size(), devconfig::kBlockSize);
    auto back = readDevConfig(block.data(), block.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->volume, SpeakerVolume::High);
    EXPECT_EQ(back->mode, SpeakerMode::Off);

    // With no speaker settings given, both must read back as unset rather than as some default
    // value.
    block = makeDevConfig(115200, {});
    back = readDevConfig(block.data(), block.size());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->volume);
    EXPECT_FALSE(back->mode);

    // The speaker-mode offset used as the length cuts the block just before that field, so the
    // read must fail.
    EXPECT_FALSE(readDevConfig(block.data(), devconfig::kSpeakerMode));  // too short
    // Changing only the subtype byte makes a block of the right size that the reader must still
    // refuse.
    block[devconfig::kProviderSubtype] = 1;                               // not a modem's block
    EXPECT_FALSE(readDevConfig(block.data(), block.size()));
}

}  // namespace
}  // namespace rvx::test::modem
