#include "form_timer.h"

#include "message_sink.h"

namespace rvx::core {

FormTimer::~FormTimer() { Scheduler::instance().cancel(next_); }

void FormTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    restart();
}

void FormTimer::SetInterval(std::uint32_t ms) {
    interval_ = ms;
    restart();
}

void FormTimer::restart() {
    auto& s = Scheduler::instance();
    s.cancel(next_);
    next_ = 0;
    if (enabled_ && interval_ > 0) next_ = s.after(core::ms(interval_), [this] { tick(); });
}

void FormTimer::tick() {
    next_ = 0;
    restart();  // the next tick first, so the handler may disable or reset the timer
    if (OnTimer) {
        auto handler = OnTimer;
        guarded(handler);
    }
}

}  // namespace rvx::core
