// The timer settings of DOReroz: TimerPlay and TimerRec (TTimerMilliseconds) and the
// silence detection settings (TTimerSilence).
#pragma once

#include "foundation/core/message_sink.h"

#include <cstdint>

namespace rvx {

// A timer setting: Enabled (published) and, internally, whether the owner wants it
// running. The window timer ticks only while both hold, every interval - 10 ms.
class TTimerPai {
public:
    // window may be null for a setting that never runs a timer of its own.
    TTimerPai(core::MessageSink* window, std::uint32_t timerId, int intervalMs);
    virtual ~TTimerPai() = default;
    TTimerPai(const TTimerPai&) = delete;
    TTimerPai& operator=(const TTimerPai&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);

    // ---- used by the owning component ----
    bool Running() const { return running_; }
    void SetRunning(bool v);
    int Interval() const { return interval_; }

protected:
    void Start();
    void Kill();
    int interval_;

private:
    core::MessageSink* window_;
    std::uint32_t timerId_;
    bool enabled_ = false;
    bool running_ = false;
};

class TTimerMilliseconds : public TTimerPai {
public:
    using TTimerPai::TTimerPai;
    int Milliseconds() const { return interval_; }
    // Refuses a negative value ("Interval cannot be negative."). Takes effect at the next
    // start of the timer.
    void SetMilliseconds(int v);
};

// Silence detection settings; never runs a timer of its own.
class TTimerSilence : public TTimerPai {
public:
    TTimerSilence() : TTimerPai(nullptr, 0, 3000) {}
    int Seconds() const;
    void SetSeconds(int v);  // 0 to 60
    int Level() const { return level_; }
    void SetLevel(int v);  // 0 to 32000

private:
    int level_ = 6500;
};

}  // namespace rvx
