// A component's hidden message window: a per-component queue on the GUI thread.
//
// Device threads post messages; the GUI thread may also send them synchronously. Every
// message, and every tick of the sink's timers, is handed to the handler one at a time on
// the owner thread. Messages still queued when the sink is destroyed are dropped, and its
// timers die with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rvx::core {

// Message numbers used by the event core itself.
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_USER = 0x0400;

struct Message {
    std::uint32_t msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::intptr_t result = 0;
};

class MessageSink;

// A weak reference to a sink that any thread may keep and post through; posting after
// the sink is gone does nothing.
class SinkRef {
public:
    SinkRef() = default;
    bool post(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
    bool alive() const;

    struct State;  // opaque

private:
    friend class MessageSink;
    explicit SinkRef(std::weak_ptr<State> s) : state_(std::move(s)) {}
    std::weak_ptr<State> state_;
};

class MessageSink {
public:
    using Handler = std::function<void(Message&)>;

    explicit MessageSink(Handler handler);
    ~MessageSink();
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    // Queue a message; safe from any thread.
    void post(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    // Deliver a message now, on the owner thread, and return its result.
    std::intptr_t send(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // Window timers by the component's own ids. Setting an id that is already running
    // restarts it with the new interval. A tick arrives as WM_TIMER with wParam = id.
    bool setTimer(std::uint32_t id, std::uint32_t intervalMs);
    bool killTimer(std::uint32_t id);
    bool timerActive(std::uint32_t id) const;

    SinkRef ref() const;

private:
    std::shared_ptr<SinkRef::State> state_;
};

// Run a handler, catching whatever it throws and handing it to the exception reporter, so
// that message processing goes on.
void guarded(const std::function<void()>& fn);

}  // namespace rvx::core
