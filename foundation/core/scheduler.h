// The one clock and scheduler of the program.
//
// Every timer, every device completion and every simulated call event is scheduled here.
// Two modes:
//   real    - driven by the Qt event loop, time from the monotonic clock;
//   virtual - for tests: time stands still until the test runs the scheduler, then jumps
//             straight to the next due event. A forty-second call takes microseconds and
//             always unfolds the same way.
//
// All scheduling happens on the owner thread (the GUI thread). Other threads (ALSA, RTP,
// the SIP stack) may only call post(); their tasks run on the owner thread in the order
// they were posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace rvx::core {

using Duration = std::chrono::microseconds;
// Time since the scheduler was (re)started.
using TimePoint = std::chrono::microseconds;
using Task = std::function<void()>;
using EventId = std::uint64_t;

constexpr Duration ms(std::int64_t v) { return std::chrono::milliseconds(v); }
constexpr Duration seconds(std::int64_t v) { return std::chrono::seconds(v); }

class Scheduler {
public:
    enum class Mode { Real, Virtual };

    // The process-wide scheduler. Created in real mode on first use.
    static Scheduler& instance();

    // Restart the scheduler in the given mode: every pending event is dropped, the clock
    // starts again at 0 and the calling thread becomes the owner thread. Tests call
    // resetVirtual() before each test; the programs call resetReal() after creating the
    // QCoreApplication.
    static void resetVirtual();
    static void resetReal();

    Mode mode() const;
    TimePoint now() const;

    // Run task at (or after) the given time / after the given delay. Owner thread only.
    // Events due at the same time run in the order they were scheduled.
    EventId at(TimePoint when, Task task);
    EventId after(Duration delay, Task task);
    // Cancel a pending event. Unknown or already-run ids are ignored.
    void cancel(EventId id);
    bool isPending(EventId id) const;

    // Run task on the owner thread as soon as possible, after what is already due.
    // Safe from any thread.
    void post(Task task);

    // "Process pending messages": run everything that is due now (virtual mode: without
    // moving time; real mode: also lets Qt process its own events). Nested calls behave
    // like nested message loops.
    void processPending();

    // ---- virtual mode only ----
    // Run events in time order up to and including `until`, then leave the clock at `until`.
    void runUntil(TimePoint until);
    void runFor(Duration d) { runUntil(now() + d); }
    // Moves the clock by `by` without running what falls due meanwhile, as a blocked event
    // loop leaves it: the late events run at the next processPending or run, all at once.
    void stall(Duration by);
    // Run events until `done` holds (checked after every event) or `limit` of virtual time
    // has passed. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, Duration limit);
    // Run until nothing is scheduled or `limit` has passed; true when the queue drained.
    bool runUntilIdle(Duration limit = std::chrono::hours(24));
    // Block the calling (owner) thread until another thread posts something or the real
    // timeout passes; for tests that involve real device threads. Returns whether a
    // post arrived.
    bool waitForPost(std::chrono::milliseconds realTimeout);
    // Number of scheduled (not yet run) events, posted tasks included.
    std::size_t pendingCount() const;

    // ---- real mode only ----
    // Run the Qt event loop until `done` holds or `timeout` (monotonic) passes. `done` is
    // checked after every event and every `poll` besides (for a condition that another
    // thread changes without posting); with a zero `poll` an idle loop sleeps until an
    // event or the deadline, which a long real run (a program's whole call) wants.
    bool runRealUntil(const std::function<bool()>& done, Duration timeout,
                      Duration poll = std::chrono::milliseconds(10));

    ~Scheduler();

    struct Impl;

private:
    Scheduler();
    std::unique_ptr<Impl> d;
};

}  // namespace rvx::core
