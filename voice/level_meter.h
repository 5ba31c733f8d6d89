// The level meter and silence detection of the DOReroz capture engine. Every recorded
// block is measured in steps of 0.15 s, each level the peak of a 0.7 s window around its
// step; the first level is delivered at once and the others every 150 ms (window timer 3).
// Blocks without a level above SilenceDetection.Level are counted as quiet.
#pragma once

#include "foundation/wave/wave.h"
#include "voice/engine_support.h"

#include <cstdint>
#include <vector>

namespace rvx {
class DOReroz;
}

namespace rvx::voice {

class LevelMeter {
public:
    explicit LevelMeter(DOReroz& owner) : owner_(owner) {}

    // The level step of a format; 0 would make the measuring loop endless.
    static int StepFor(std::int64_t avgBytesPerSec) { return evenUp(roundEven(avgBytesPerSec * 0.15)); }

    // At every device open: the step and window of the device's format; no quiet blocks.
    void Start(const wave::WAVEFORMATEX& format);
    void ResetSilence() { silenceCount_ = 0; }

    // OnVUMeter assigned and EnableVUMeter set.
    bool MeterWanted() const;
    // SilenceDetection enabled with a positive time and OnSilenceDetected assigned.
    bool SilenceWanted() const;

    // Measure a block: deliver its first level, start the level timer for the others,
    // and count the block as quiet or loud.
    void Measure(const char* data, int n);
    // OnSilenceDetected once enough quiet blocks came in a row; the count starts again.
    void ReportSilenceWhenDue();

    void StopTimer();
    void TimerTick();

private:
    int PeakLevel(const char* data, int n, int p) const;

    DOReroz& owner_;
    int bits_ = 16;
    int levelStep_ = 0, levelWindow_ = 0;
    std::vector<int> levels_;
    int nextLevel_ = 0, lastLevel_ = -1;
    int silenceCount_ = 0;  // consecutive blocks without a loud level
};

}  // namespace rvx::voice
