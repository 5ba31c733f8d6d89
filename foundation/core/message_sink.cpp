/*
 * Each MessageSink owns a shared State holding the handler, an alive flag and the timers, while
 * SinkRef and every queued task hold it only weakly. post goes through the scheduler and delivers
 * only if the State still exists when the task runs; send delivers at once. Timers are scheduler
 * events that rearm themselves on each tick. A generation number stamped by setTimer lets a stale
 * tick recognise it was superseded.
 */
#include "message_sink.h"

#include "scheduler.h"
#include "ui_services.h"

#include <algorithm>
#include <map>

namespace rvx::core {

struct SinkRef::State {
    MessageSink::Handler handler;
    bool alive = true;
    struct Timer {
        EventId event = 0;
        std::uint32_t interval = 0;
        std::uint64_t generation = 0;
    };
    std::map<std::uint32_t, Timer> timers;
    std::uint64_t nextGeneration = 1;

    void deliver(Message& m) {
        if (!alive) return;
        auto keep = handler;  // the handler may destroy the sink while it runs
        guarded([&] { keep(m); });
    }
};

namespace {

void postTo(const std::weak_ptr<SinkRef::State>& weak, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    Scheduler::instance().post([weak, msg, w, l] {
        // The weak pointer is locked when the task runs, not when it is posted, which is what
        // drops messages for a sink destroyed in between.
        if (auto s = weak.lock()) {
            Message m{msg, w, l, 0};
            s->deliver(m);
        }
    });
}

// The Windows minimum for window timers; a zero interval would spin.
constexpr std::uint32_t kMinTimerMs = 10;

void armTimer(const std::shared_ptr<SinkRef::State>& state, std::uint32_t id) {
    auto& t = state->timers[id];
    std::weak_ptr<SinkRef::State> weak = state;
    const std::uint64_t gen = t.generation;
    // Intervals under 10 ms, including 0, run at 10 ms.
    t.event = Scheduler::instance().after(ms(std::max(t.interval, kMinTimerMs)), [weak, id, gen] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        auto it = s->timers.find(id);
        // The tick is dropped when its id was killed or set again after it was armed.
        if (it == s->timers.end() || it->second.generation != gen) return;
        armTimer(s, id);  // next tick first, so the handler may kill or reset it
        Message m{WM_TIMER, id, 0, 0};
        s->deliver(m);
    });
}

}  // namespace

bool SinkRef::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) const {
    if (state_.expired()) return false;
    postTo(state_, msg, wParam, lParam);
    return true;
}

bool SinkRef::alive() const { return !state_.expired(); }

MessageSink::MessageSink(Handler handler) : state_(std::make_shared<SinkRef::State>()) {
    state_->handler = std::move(handler);
}

MessageSink::~MessageSink() {
    // The State can outlive the sink through pointers locked by running tasks, so alive is cleared
    // first and deliver checks it.
    state_->alive = false;
    for (auto& [id, t] : state_->timers) Scheduler::instance().cancel(t.event);
    state_->timers.clear();
}

void MessageSink::post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    postTo(state_, msg, wParam, lParam);
}

std::intptr_t MessageSink::send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    Message m{msg, wParam, lParam, 0};
    // A strong reference keeps the State valid through delivery even if the handler destroys this
    // sink.
    auto keep = state_;
    keep->deliver(m);
    return m.result;
}

bool MessageSink::setTimer(std::uint32_t id, std::uint32_t intervalMs) {
    // A new id gets its entry here. Each call takes a fresh generation: setting id 5 twice gives
    // generations 1 and then 2, so a queued tick carrying 1 is ignored.
    auto& t = state_->timers[id];
    if (t.event) Scheduler::instance().cancel(t.event);
    t.interval = intervalMs;
    t.generation = state_->nextGeneration++;
    armTimer(state_, id);
    return true;
}

bool MessageSink::killTimer(std::uint32_t id) {
    auto it = state_->timers.find(id);
    if (it == state_->timers.end()) return false;
    Scheduler::instance().cancel(it->second.event);
    state_->timers.erase(it);
    return true;
}

// An id stays active from setTimer until killTimer or the sink's destruction.
bool MessageSink::timerActive(std::uint32_t id) const { return state_->timers.count(id) != 0; }

SinkRef MessageSink::ref() const { return SinkRef(state_); }

void guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        reportException(std::current_exception());
    }
}

}  // namespace rvx::core
