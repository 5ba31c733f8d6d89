// Whether the called party is there, judged from what the modem hears after dialling.
//
// An analogue line gives no answer signal. Some modems judge it themselves and say VCON once
// the ring-back has stopped; many say VCON or OK at once after dialling, or never, and leave
// the judging to the computer. The watch takes what the modem reports (ring-back, busy and
// dial tone, silence, quiet after speech, keys, fax tones) and the level of the line's audio,
// and says when the party answered, or that nobody will.
//
// No I/O and no clock of its own: the session hands it the time with every report.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rvx::tapi::modem {

class AnswerWatch {
public:
    using Clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;
    enum class Verdict { Waiting, Answered, Busy, NoAnswer };

    // Ring-back comes every 3 to 6 s: a ring-back that has not come for this long stopped
    // because someone lifted the handset.
    static constexpr ms kRingBackGone{7000};
    // Without any ring-back for this long after dialling, the call counts as answered (as a
    // modem's own "ring-back never came" timer does).
    static constexpr ms kNoRingBack{12000};
    // Sound within this time after a ring-back report belongs to that ring-back burst.
    static constexpr ms kRingBurst{2000};
    // Sound that no ring-back report follows within this time is a voice.
    static constexpr ms kVoiceConfirm{1500};
    // The level (mean absolute sample) from which a 20 ms frame counts as sound.
    static constexpr int kSoundLevel = 800;
    // How many such frames make a voice rather than a click on the line.
    static constexpr int kVoiceFrames = 10;

    explicit AnswerWatch(Clock::time_point start) : start_(start) {}

    // A <DLE> code other than a key.
    Verdict event(char code, Clock::time_point now);
    // A key the party pressed; it is kept to be reported once the call is connected.
    Verdict key(char digit, Clock::time_point now);
    // Received audio, 8 kHz 16-bit.
    Verdict audio(const std::int16_t* pcm, std::size_t count, Clock::time_point now);
    // What the passing of time decides.
    Verdict tick(Clock::time_point now);

    bool ringBackHeard() const { return lastRingBack_.has_value(); }
    const std::string& keys() const { return keys_; }
    bool faxTone() const { return fax_; }

private:
    Clock::time_point start_;
    std::optional<Clock::time_point> lastRingBack_;
    std::optional<Clock::time_point> soundSince_;
    int soundFrames_ = 0;
    std::string keys_;
    bool fax_ = false;
};

}  // namespace rvx::tapi::modem
