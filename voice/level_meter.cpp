/*
 * Measures each block's levels, delivers them on the level timer and counts quiet blocks for
 * silence detection.
 */
#include "voice/level_meter.h"

#include "voice/doreroz.h"

#include <algorithm>
#include <cstdlib>

namespace rvx::voice {

void LevelMeter::Start(const wave::WAVEFORMATEX& format) {
    bits_ = format.wBitsPerSample;
    silenceCount_ = 0;
    levelStep_ = StepFor(format.nAvgBytesPerSec);
    // The window is 0.7 s of bytes rounded to even; e.g. 16000 bytes/s gives step 2400 and window
    // 11200.
    levelWindow_ = evenUp(roundEven(format.nAvgBytesPerSec * 0.7));
}

bool LevelMeter::MeterWanted() const { return owner_.OnVUMeter && owner_.EnableVUMeter; }

bool LevelMeter::SilenceWanted() const {
    const TTimerSilence& silence = owner_.SilenceDetection();
    return silence.Seconds() > 0 && silence.Enabled() && owner_.OnSilenceDetected;
}

int LevelMeter::PeakLevel(const char* data, int n, int p) const {
    const int lo = std::max(0, p - levelWindow_);
    int hi = p + levelWindow_;
    // The top is capped at n - 2 so each 16-bit pair read stays inside the block.
    if (hi >= n) hi = n - 2;
    int peak = 0;
    if (bits_ == 16) {
        for (int i = lo; i <= hi && i + 1 < n; i += 2) {
            int v = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8));
            peak = std::max(peak, std::abs(v));
        }
    } else {
        int distance = 0;
        for (int i = lo; i <= hi; ++i) distance = std::max(distance, std::abs(int(std::uint8_t(data[i])) - 128));
        // The 8-bit distance from 128 is scaled to the 16-bit range; e.g. 64 becomes 16384.
        peak = static_cast<int>(roundEven(distance / 128.0 * 32768));
    }
    return peak;
}

void LevelMeter::Measure(const char* data, int n) {
    bool loud = false;
    levels_.clear();
    for (int p = 0; p < n; p += levelStep_) {
        const int level = PeakLevel(data, n, p);
        if (level > owner_.SilenceDetection().Level()) loud = true;
        levels_.push_back(level);
    }
    lastLevel_ = static_cast<int>(levels_.size()) - 1;
    nextLevel_ = 1;
    // Any level above SilenceDetection.Level resets the quiet count; otherwise it grows by one.
    silenceCount_ = loud ? 0 : silenceCount_ + 1;
    if (MeterWanted() && !levels_.empty()) {
        owner_.Raise(owner_.OnVUMeter, levels_[0]);
        // The timer starts only after the first level went out, to deliver the rest.
        owner_.MessageWindow().setTimer(kLevelTimerId, kLevelTimerMs);
    }
}

void LevelMeter::ReportSilenceWhenDue() {
    // With 0.45 s blocks, e.g. 3 seconds gives 6.44, so the seventh quiet block in a row reports
    // silence.
    if (silenceCount_ > owner_.SilenceDetection().Seconds() / 0.45 - 0.225) {
        silenceCount_ = 0;
        owner_.Raise(owner_.OnSilenceDetected);
    }
}

void LevelMeter::StopTimer() { owner_.MessageWindow().killTimer(kLevelTimerId); }

void LevelMeter::TimerTick() {
    if (owner_.OnVUMeter && nextLevel_ <= lastLevel_ && owner_.EnableVUMeter)
        owner_.Raise(owner_.OnVUMeter, levels_[static_cast<std::size_t>(nextLevel_)]);
    // The index advances even when no level is delivered; the timer stops once it passes the last
    // level.
    ++nextLevel_;
    if (nextLevel_ > lastLevel_) StopTimer();
}

}  // namespace rvx::voice
