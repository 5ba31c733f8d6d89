// Media pieces of the SIP line that need no peer: G.711, RFC 4733 payloads, the status
// mapping, and the line's wave devices.
#include "foundation/tapi/providers/line_audio/g711.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/tapi/providers/sip/sip_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

namespace rvx::test::sip {
namespace {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;

// Checks fixed codes at zero and at both extremes, then round-trips every seventh 16-bit value
// through each codec, then round-trips each of the 256 code bytes. A change to either codec's
// tables or sign handling shows up in one of these loops.
TEST(G711, KnownCodesAndBoundedRoundTripError) {
    EXPECT_EQ(ulawEncode(0), 0xFF);
    EXPECT_EQ(alawEncode(0), 0xD5);
    EXPECT_EQ(ulawEncode(32767), 0x80);
    EXPECT_EQ(ulawEncode(-32768), 0x00);
    EXPECT_EQ(alawEncode(32767), 0xAA);
    EXPECT_EQ(alawEncode(-32768), 0x2A);
    for (Codec codec : {Codec::Pcmu, Codec::Pcma}) {
        // A step of 7 covers the full range in about 9,363 samples per codec ((32767 + 32768) /
        // 7), which keeps the test quick.
        for (int v = -32768; v <= 32767; v += 7) {
            const auto s = static_cast<std::int16_t>(v);
            std::uint8_t code;
            std::int16_t back;
            encode(codec, &s, 1, &code);
            decode(codec, &code, 1, &back);
            // Logarithmic coding: the error grows with the level, about 1/16 of it.
            EXPECT_LE(std::abs(back - v), std::max(std::abs(v) / 16, 70)) << codecName(codec) << " " << v;
            // For v ≥ 0 the right side is false, so a non-negative input must never decode to a
            // negative value. For negative v every result passes this line, so negative inputs are
            // held only by the error bound above.
            EXPECT_EQ((back < 0), (v < 0 && back != 0)) << v;
        }
        // Every code decodes to a value that encodes back to the same code.
        for (int c = 0; c < 256; ++c) {
            const auto code = static_cast<std::uint8_t>(c);
            std::int16_t pcm;
            std::uint8_t again;
            // Each code is decoded and the result encoded again. For PCMU the skip comes only
            // after both calls, so code 0x7F still goes through the codec.
            decode(codec, &code, 1, &pcm);
            encode(codec, &pcm, 1, &again);
            if (codec == Codec::Pcmu && c == 0x7F) continue;  // "negative zero" decodes to 0
            EXPECT_EQ(again, code) << codecName(codec) << " " << c;
        }
    }
}

// Each payload has four bytes: an event code, a byte whose top bit is the end flag (0x8a against
// 0x0a), and a 16-bit duration. Per the table, events 1, 10, 11 and 12 give '1', '*', '#' and 'A'.
// A three-byte payload is refused.
TEST(TelephoneEvent, KeypadEventsParseAndOthersAreIgnored) {
    struct Case {
        std::vector<std::uint8_t> payload;
        bool ok;
        char digit;
        bool end;
    };
    const Case cases[] = {
        {{0x01, 0x0a, 0x00, 0x00}, true, '1', false},
        {{0x01, 0x8a, 0x08, 0xc0}, true, '1', true},
        {{0x0a, 0x0a, 0x00, 0xa0}, true, '*', false},
        {{0x0b, 0x8a, 0x00, 0xa0}, true, '#', true},
        {{0x0c, 0x0a, 0x00, 0xa0}, true, 'A', false},
        {{0x20, 0x0a, 0x00, 0xa0}, false, 0, false},  // a tone, not a key
        {{0x01, 0x0a, 0x00}, false, 0, false},        // too short
    };
    for (const auto& c : cases) {
        char digit = 0;
        bool end = false;
        // digit and end are compared only when parsing succeeds; after a refusal their contents
        // are not checked.
        EXPECT_EQ(RtpMedia::parseTelephoneEvent(c.payload.data(), c.payload.size(), &digit, &end), c.ok);
        if (c.ok) {
            EXPECT_EQ(digit, c.digit);
            EXPECT_EQ(end, c.end);
        }
    }
}

// Two-tone keypad signal at telephone level, with `gapMs` of silence after it.
std::vector<std::int16_t> keyTone(char key, int toneMs, int gapMs) {
    // The keys are laid out row by row on the 4×4 keypad, so pos / 4 picks the low (row) frequency
    // and pos % 4 the high (column) one. For example, '*' sits at 12, which gives 941 Hz and 1209
    // Hz.
    static const char* keys = "123A456B789C*0#D";
    static const double low[] = {697, 770, 852, 941}, high[] = {1209, 1336, 1477, 1633};
    const auto pos = std::string(keys).find(key);
    // At 8 kHz there are 8 samples per millisecond; samples after the tone stay zero and form the
    // gap. For example, 120 + 80 ms gives 1600 samples.
    std::vector<std::int16_t> s(static_cast<std::size_t>((toneMs + gapMs) * 8));
    for (std::size_t i = 0; i < static_cast<std::size_t>(toneMs * 8); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // Each sine has amplitude 4000, so the sum stays within ±8000, far inside the int16 range.
        s[i] = static_cast<std::int16_t>(4000 * (std::sin(2 * M_PI * low[pos / 4] * t) + std::sin(2 * M_PI * high[pos % 4] * t)));
    }
    return s;
}

TEST(InbandDigits, EachKeyToneThroughG711IsOneDigit) {
    std::string heard;
    InbandDetector detector([&](char d) { heard += d; });
    for (char key : std::string("159*0#")) {
        // 120 ms of tone plus 80 ms of gap is 1600 samples, exactly ten 160-sample packets, so the
        // packet loop never reads past the end.
        auto tone = keyTone(key, 120, 80);
        // The far end's audio arrives G.711-coded, in 20 ms packets.
        for (std::size_t at = 0; at < tone.size(); at += 160) {
            std::uint8_t coded[160];
            std::int16_t pcm[160];
            // Encoding and then decoding gives the detector the quantised audio a real far end
            // would deliver, not the clean sine.
            encode(Codec::Pcma, tone.data() + at, 160, coded);
            decode(Codec::Pcma, coded, 160, pcm);
            detector.feed(pcm, 160);
        }
    }
    EXPECT_EQ(heard, "159*0#");
    // Speech-like sweep: no digits.
    std::vector<std::int16_t> sweepTone(8000);
    for (std::size_t i = 0; i < sweepTone.size(); ++i)
        sweepTone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * (300 + 0.2 * i) * i / 8000.0));
    heard.clear();
    // The sweep is fed as a single 8000-sample block (one second) rather than in packets, and must
    // give no digit.
    detector.feed(sweepTone.data(), static_cast<int>(sweepTone.size()));
    EXPECT_EQ(heard, "");
}

// Relay bodies take the key after "Signal=": the name is matched in any case, a leading space is
// skipped, and a letter comes back in upper case. A missing or empty Signal gives 0. Plain bodies
// are the key itself, and an empty body gives 0.
TEST(InfoDigit, RelayAndPlainBodiesGiveTheKey) {
    struct Case {
        bool relay;
        const char* body;
        char digit;
    };
    const Case cases[] = {
        {true, "Signal=1\r\nDuration=160\r\n", '1'},
        {true, "Signal= #\r\nDuration=100", '#'},
        {true, "signal=d", 'D'},
        {true, "Duration=160\r\n", 0},
        {true, "Signal=\r\n", 0},
        {false, "5", '5'},
        {false, "*", '*'},
        {false, "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(infoDigit(c.relay, c.body), c.digit) << c.body;
}

// Several statuses share one reason: 486, 600 and 603 all mean Busy, and 408 and 487 both mean
// NoAnswer. 499 is listed to check that a status without its own reason falls to Unknown.
TEST(SipStatus, FinalFailuresMapToTheMatchingEnd) {
    const std::pair<int, EndReason> cases[] = {
        {486, EndReason::Busy},         {600, EndReason::Busy},        {603, EndReason::Busy},
        {408, EndReason::NoAnswer},     {487, EndReason::NoAnswer},    {480, EndReason::Unavailable},
        {404, EndReason::BadAddress},   {484, EndReason::BadAddress},  {403, EndReason::Rejected},
        {488, EndReason::Incompatible}, {503, EndReason::Congestion},  {500, EndReason::TempFailure},
        {410, EndReason::NumberChanged}, {499, EndReason::Unknown},
    };
    for (const auto& [status, reason] : cases) EXPECT_EQ(endReasonForStatus(status), reason) << status;
}

// ---- the line's wave devices ----

struct OutReports : wave::OutputListener {
    // played and failed take this lock while they change the lists.
    std::mutex m;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    int failures = 0;
    void played(std::uint64_t f, std::uint64_t t) override {
        std::lock_guard l(m);
        reports.emplace_back(f, t);
    }
    void failed(std::uint64_t) override {
        std::lock_guard l(m);
        ++failures;
    }
};

struct InReports : wave::InputListener {
    std::vector<std::int16_t> samples;
    int failures = 0;
    void captured(std::uint64_t, const char* data, std::size_t len) override {
        // len counts bytes, so len / 2 samples are appended; an odd trailing byte would be
        // dropped.
        const auto* s = reinterpret_cast<const std::int16_t*>(data);
        samples.insert(samples.end(), s, s + len / 2);
    }
    void failed(std::uint64_t) override { ++failures; }
};

// Opening is refused before callStarted. After it, only the 8 kHz 16-bit mono format is taken, and
// only one stream at a time. The default-constructed pcm8k is accepted, so the struct's defaults
// describe that format.
TEST(LineAudio, DevicesOpenOnlyDuringACallAndTakeOnly8kHz16BitMono) {
    auto line = std::make_shared<LineAudio>("Office");
    auto out = line->outputDevice();
    wave::WAVEFORMATEX pcm8k;
    std::unique_ptr<wave::OutputStream> stream;
    EXPECT_STREQ(out->caps().szPname, "Office wave/out");
    EXPECT_EQ(out->open(pcm8k, std::make_shared<OutReports>(), &stream), wave::MMSYSERR_NOTENABLED);
    line->callStarted();
    wave::WAVEFORMATEX stereo = pcm8k;
    stereo.nChannels = 2;
    // nBlockAlign (2 channels × 2 bytes) and nAvgBytesPerSec (8000 × 4) are kept consistent, so
    // the channel count is the only fault.
    stereo.nBlockAlign = 4;
    stereo.nAvgBytesPerSec = 32000;
    EXPECT_FALSE(out->supports(stereo));
    EXPECT_EQ(out->open(stereo, std::make_shared<OutReports>(), &stream), wave::WAVERR_BADFORMAT);
    ASSERT_EQ(out->open(pcm8k, std::make_shared<OutReports>(), &stream), wave::MMSYSERR_NOERROR);
    std::unique_ptr<wave::OutputStream> second;
    EXPECT_EQ(out->open(pcm8k, std::make_shared<OutReports>(), &second), wave::MMSYSERR_ALLOCATED);
    // Destroying the open stream frees the device for the next open.
    stream.reset();
    EXPECT_EQ(out->open(pcm8k, std::make_shared<OutReports>(), &second), wave::MMSYSERR_NOERROR);
}

TEST(LineAudio, PlayedReportsComeWhenAWriteHasBeenSentAndDropStaleOnes) {
    auto line = std::make_shared<LineAudio>("L");
    line->callStarted();
    auto reports = std::make_shared<OutReports>();
    std::unique_ptr<wave::OutputStream> stream;
    ASSERT_EQ(line->outputDevice()->open(wave::WAVEFORMATEX{}, reports, &stream), wave::MMSYSERR_NOERROR);
    std::vector<std::int16_t> data(400);
    // Samples hold i + 1, so a frame's first value shows which sample it started at; frame[0] == 1
    // means the first pull began at the start of the first write.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int16_t>(i + 1);
    // Two writes (two buffers of the player): 600 bytes, then 200.
    stream->write(reinterpret_cast<const char*>(data.data()), 600);
    stream->write(reinterpret_cast<const char*>(data.data() + 300), 200);

    std::int16_t frame[LineAudio::kFrameSamples];
    // A full pull is 320 bytes. Nothing is reported until sent() hands the pulled frame back.
    auto first = line->pull(frame, LineAudio::kFrameSamples);
    EXPECT_EQ(first.bytes, 320u);
    EXPECT_EQ(frame[0], 1);
    EXPECT_TRUE(reports->reports.empty()) << "nothing counts as played before it was sent";
    line->sent(first);
    // Sent, read through the position; no report wakes the owner in the middle of a write.
    EXPECT_EQ(stream->position(), 320u);
    EXPECT_TRUE(reports->reports.empty());
    auto second = line->pull(frame, LineAudio::kFrameSamples);
    line->sent(second);
    auto last = line->pull(frame, LineAudio::kFrameSamples);
    // After 640 bytes have gone out, 800 − 640 = 160 bytes remain.
    EXPECT_EQ(last.bytes, 160u);  // 80 samples left; the rest of the frame is silence
    EXPECT_EQ(frame[79], 400);
    EXPECT_EQ(frame[80], 0);
    line->sent(last);
    EXPECT_EQ(stream->position(), 800u);
    // One report per write, once its last byte has left.
    using Report = std::pair<std::uint64_t, std::uint64_t>;
    // The first write ends at byte 600, inside the second frame, so its report comes when that
    // frame is sent and carries 640. The second write's report carries 800.
    EXPECT_EQ(reports->reports, (std::vector<Report>{{0, 640}, {0, 800}}));
    EXPECT_EQ(line->pull(frame, LineAudio::kFrameSamples).bytes, 0u);
    EXPECT_EQ(reports->reports.size(), 2u) << "silence reports nothing";

    // A frame pulled before a flush is not reported after it.
    stream->write(reinterpret_cast<const char*>(data.data()), 320);
    auto stale = line->pull(frame, LineAudio::kFrameSamples);
    stream->flush();
    // The stale frame's sent() after the flush changes nothing, and the flush resets the position
    // to 0.
    line->sent(stale);
    EXPECT_EQ(reports->reports.size(), 2u);
    EXPECT_EQ(stream->position(), 0u);

    // Paused: silence goes out and nothing is consumed.
    stream->write(reinterpret_cast<const char*>(data.data()), 320);
    stream->pause();
    auto paused = line->pull(frame, LineAudio::kFrameSamples);
    EXPECT_EQ(paused.bytes, 0u);
    EXPECT_EQ(frame[0], 0);
    stream->resume();
    // The 320 bytes written before the pause come out only after resume.
    EXPECT_EQ(line->pull(frame, LineAudio::kFrameSamples).bytes, 320u);
}

TEST(LineAudio, EndOfCallFailsBothStreamsOnceAndWaveInGetsFarEndAudio) {
    auto line = std::make_shared<LineAudio>("L");
    line->callStarted();
    auto outReports = std::make_shared<OutReports>();
    auto inReports = std::make_shared<InReports>();
    std::unique_ptr<wave::OutputStream> out;
    std::unique_ptr<wave::InputStream> in;
    ASSERT_EQ(line->outputDevice()->open(wave::WAVEFORMATEX{}, outReports, &out), wave::MMSYSERR_NOERROR);
    ASSERT_EQ(line->inputDevice()->open(wave::WAVEFORMATEX{}, inReports, &in), wave::MMSYSERR_NOERROR);
    const std::int16_t far[3] = {5, -5, 7};
    // Audio delivered before start() is dropped, not buffered.
    line->deliver(far, 3);
    EXPECT_TRUE(inReports->samples.empty()) << "not started yet";
    in->start();
    line->deliver(far, 3);
    EXPECT_EQ(inReports->samples, (std::vector<std::int16_t>{5, -5, 7}));
    // Half a write sent when the call ends: the position it reached is reported before
    // the failure, so the player knows how far the far end heard.
    const std::vector<std::int16_t> message(320, 100);
    out->write(reinterpret_cast<const char*>(message.data()), message.size() * 2);
    std::int16_t sentFrame[LineAudio::kFrameSamples];
    // One frame, 320 of the message's 640 bytes, is sent before the call ends.
    line->sent(line->pull(sentFrame, LineAudio::kFrameSamples));
    EXPECT_TRUE(outReports->reports.empty());
    line->callEnded();
    ASSERT_EQ(outReports->reports.size(), 1u);
    EXPECT_EQ(outReports->reports.front().second, 320u);
    // A second callEnded must not fail the streams again; the counts below stay at one each.
    line->callEnded();
    EXPECT_EQ(outReports->failures, 1);
    EXPECT_EQ(inReports->failures, 1);
    out->write(reinterpret_cast<const char*>(far), sizeof far);  // ignored after the failure
    std::int16_t frame[LineAudio::kFrameSamples];
    // After the failure, the earlier write gives no audio, so the pull returns silence.
    EXPECT_EQ(line->pull(frame, LineAudio::kFrameSamples).bytes, 0u);
}

}  // namespace
}  // namespace rvx::test::sip
