/*
 * Keeps a window timer in step with two flags: SetEnabled and SetRunning each store their flag,
 * start the timer only when both are set and kill it when either clears. The derived settings
 * check their ranges, show a message on a bad value and keep the old one.
 */
#include "voice/timer_settings.h"

#include "foundation/core/ui_services.h"
#include "voice/engine_support.h"

#include <algorithm>

namespace rvx {

TTimerPai::TTimerPai(core::MessageSink* window, std::uint32_t timerId, int intervalMs)
    : interval_(intervalMs), window_(window), timerId_(timerId) {}

void TTimerPai::SetRunning(bool v) {
    if (v == running_) return;
    running_ = v;
    if (!v)
        Kill();
    else if (enabled_)
        Start();
}

void TTimerPai::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    if (!v)
        Kill();
    else if (running_)
        Start();
}

void TTimerPai::Kill() {
    if (window_) window_->killTimer(timerId_);
}

void TTimerPai::Start() {
    // Any earlier timer is killed first; an interval of 0 or no window starts nothing, and the
    // period is 10 ms short, so 100 gives 90.
    Kill();
    if (enabled_ && interval_ > 0 && window_)
        window_->setTimer(timerId_, static_cast<std::uint32_t>(std::max(0, interval_ - 10)));
}

void TTimerMilliseconds::SetMilliseconds(int v) {
    if (v < 0) {
        core::ui().showMessage("Interval cannot be negative.");
        return;
    }
    interval_ = v;
}

// Stored in milliseconds: 3000 gives 3, and SetSeconds(7) stores 7000.
int TTimerSilence::Seconds() const { return static_cast<int>(voice::roundEven(interval_ / 1000.0)); }

void TTimerSilence::SetSeconds(int v) {
    if (v < 0 || v > 60) {
        core::ui().showMessage("Interval must be between 0 and 60 seconds");
        return;
    }
    interval_ = v * 1000;
}

void TTimerSilence::SetLevel(int v) {
    if (v < 0 || v > 32000) {
        core::ui().showMessage("Level must be between 0 and 32000");
        return;
    }
    level_ = v;
}

}  // namespace rvx
