// A form's timer: fires OnTimer every Interval milliseconds while Enabled, on the
// scheduler's clock. The program's delays are made by handlers that disable their timer
// first, which turns it into a one-shot.
#pragma once

#include "foundation/core/scheduler.h"

#include <cstdint>
#include <functional>

namespace rvx::core {

class FormTimer {
public:
    FormTimer() = default;
    ~FormTimer();
    FormTimer(const FormTimer&) = delete;
    FormTimer& operator=(const FormTimer&) = delete;

    bool Enabled() const { return enabled_; }
    // Enabling (again) starts a full interval from now; disabling cancels the next tick.
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    // A new interval restarts a running timer; 0 stops the ticks until it changes.
    void SetInterval(std::uint32_t ms);

    std::function<void()> OnTimer;

private:
    void restart();
    void tick();

    bool enabled_ = false;
    std::uint32_t interval_ = 1000;
    EventId next_ = 0;
};

}  // namespace rvx::core
