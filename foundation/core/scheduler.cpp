/*
 * A process-wide event queue run on one owner thread, ordered by due time and then by a sequence
 * number, so events due at the same time run in the order they were scheduled. Tasks posted from
 * other threads wait in a locked inbox and enter the queue, due at the moment of draining, on the
 * owner thread. In real mode time is steady-clock time since the epoch, and a single-shot Qt timer
 * is rearmed for the earliest event. In virtual mode time moves only when an event runs or when
 * runUntil or stall advance it. Each task runs through guarded, so a throwing task does not stop
 * the queue.
 */
#include "scheduler.h"

#include "message_sink.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rvx::core {

namespace {
using SteadyClock = std::chrono::steady_clock;
}

struct Scheduler::Impl {
    struct Key {
        TimePoint due;
        std::uint64_t seq;
        // Example: two events due at 5 ms with seq 3 and 4 run seq 3 first.
        bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
    };
    struct Entry {
        EventId id;
        Task task;
    };

    Mode mode = Mode::Real;
    std::thread::id owner = std::this_thread::get_id();
    TimePoint virtualNow{0};
    SteadyClock::time_point epoch = SteadyClock::now();
    std::uint64_t nextSeq = 1;
    EventId nextId = 1;
    std::map<Key, Entry> queue;
    // Maps each id to its queue key so that cancel and isPending work without scanning; queue and
    // index change together.
    std::unordered_map<EventId, Key> index;

    // Tasks posted from other threads, moved into the queue on the owner thread.
    std::mutex inboxMutex;
    std::condition_variable inboxCv;
    std::vector<Task> inbox;

    // Real mode: a single-shot Qt timer armed for the earliest due event.
    QObject* driver = nullptr;
    QTimer* timer = nullptr;

    TimePoint now() const {
        if (mode == Mode::Virtual) return virtualNow;
        return std::chrono::duration_cast<TimePoint>(SteadyClock::now() - epoch);
    }

    bool onOwner() const { return std::this_thread::get_id() == owner; }

    EventId schedule(TimePoint due, Task task) {
        Key key{due, nextSeq++};
        EventId id = nextId++;
        queue.emplace(key, Entry{id, std::move(task)});
        index.emplace(id, key);
        // Rearming after every insertion lets a new earlier event shorten the Qt timer's wait.
        rearm();
        return id;
    }

    void drainInbox() {
        std::vector<Task> tasks;
        {
            std::lock_guard lock(inboxMutex);
            // Swapping under the lock keeps the critical section short; the tasks are queued
            // outside it.
            tasks.swap(inbox);
        }
        const TimePoint t = now();
        for (auto& task : tasks) {
            // Drained tasks get the current time and a higher sequence, so they run after
            // everything already due.
            Key key{t, nextSeq++};
            EventId id = nextId++;
            queue.emplace(key, Entry{id, std::move(task)});
            index.emplace(id, key);
        }
    }

    // Pop and run the earliest event if it is due by `limit`. Returns false when none is.
    bool runOne(TimePoint limit) {
        drainInbox();
        if (queue.empty()) return false;
        auto it = queue.begin();
        if (it->first.due > limit) return false;
        // Running an event moves virtual time forward to its due time, never back, so a task
        // reading now sees its own due time.
        if (mode == Mode::Virtual && it->first.due > virtualNow) virtualNow = it->first.due;
        // The entry leaves both maps before the task runs, so the task may schedule, cancel or run
        // events without invalidating this iterator.
        Task task = std::move(it->second.task);
        index.erase(it->second.id);
        queue.erase(it);
        guarded(task);
        return true;
    }

    void runDue() {
        // Each pass takes a fresh now(), so events that fall due while earlier ones run are
        // handled in the same call.
        while (runOne(now())) {
        }
        rearm();
    }

    void rearm() {
        if (mode != Mode::Real || !timer) return;
        if (queue.empty()) {
            timer->stop();
            return;
        }
        auto wait = queue.begin()->first.due - now();
        // The wait is rounded up to whole milliseconds so the timer never fires early: 2.3 ms left
        // waits 3 ms, while an overdue event gives 0.
        auto msWait = std::chrono::duration_cast<std::chrono::milliseconds>(wait + std::chrono::microseconds(999));
        timer->start(static_cast<int>(std::max<std::int64_t>(0, msWait.count())));
    }

    void clear() {
        queue.clear();
        index.clear();
        // Only the inbox is shared with other threads, so only its clearing needs the lock.
        std::lock_guard lock(inboxMutex);
        inbox.clear();
    }

    void teardownDriver() {
        delete driver;  // owns the timer
        driver = nullptr;
        timer = nullptr;
    }

    void setupDriver() {
        teardownDriver();
        driver = new QObject();
        timer = new QTimer(driver);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The driver is the connection's context, so deleting it in teardownDriver also
        // disconnects this lambda.
        QObject::connect(timer, &QTimer::timeout, driver, [this] { runDue(); });
    }
};

Scheduler::Scheduler() : d(std::make_unique<Impl>()) {}
Scheduler::~Scheduler() { d->teardownDriver(); }

Scheduler& Scheduler::instance() {
    // Initialised once; the Qt driver is made only if a QCoreApplication already exists, otherwise
    // resetReal must create it later.
    static Scheduler* s = [] {
        auto* sched = new Scheduler();  // lives for the whole process
        if (QCoreApplication::instance()) sched->d->setupDriver();
        return sched;
    }();
    return *s;
}

void Scheduler::resetVirtual() {
    auto& s = instance();
    s.d->clear();
    // Without a driver, rearm returns early, so no Qt timer fires in virtual mode.
    s.d->teardownDriver();
    s.d->mode = Mode::Virtual;
    s.d->owner = std::this_thread::get_id();
    s.d->virtualNow = TimePoint{0};
}

void Scheduler::resetReal() {
    auto& s = instance();
    s.d->clear();
    s.d->mode = Mode::Real;
    s.d->owner = std::this_thread::get_id();
    s.d->epoch = SteadyClock::now();
    // Real mode needs a Qt event loop to fire its timer; without one this throws logic_error.
    if (!QCoreApplication::instance())
        throw std::logic_error("real-time scheduler needs a QCoreApplication");
    s.d->setupDriver();
}

Scheduler::Mode Scheduler::mode() const { return d->mode; }
TimePoint Scheduler::now() const { return d->now(); }

EventId Scheduler::at(TimePoint when, Task task) { return d->schedule(when, std::move(task)); }

EventId Scheduler::after(Duration delay, Task task) {
    // Negative delays are clamped so after never schedules in the past; at accepts past times,
    // which simply run on the next pass.
    if (delay < Duration::zero()) delay = Duration::zero();
    return d->schedule(d->now() + delay, std::move(task));
}

void Scheduler::cancel(EventId id) {
    auto it = d->index.find(id);
    // Unknown ids and ids of events that already ran are ignored, since runOne removes each run
    // event from index.
    if (it == d->index.end()) return;
    d->queue.erase(it->second);
    d->index.erase(it);
    d->rearm();
}

bool Scheduler::isPending(EventId id) const { return d->index.count(id) != 0; }

void Scheduler::post(Task task) {
    if (d->onOwner()) {
        d->schedule(d->now(), std::move(task));
        return;
    }
    {
        std::lock_guard lock(d->inboxMutex);
        d->inbox.push_back(std::move(task));
    }
    d->inboxCv.notify_all();
    // From another thread the Qt timer cannot be rearmed, so a queued call makes the owner's event
    // loop run runDue; the condition variable wakes waitForPost.
    if (d->mode == Mode::Real && d->driver) {
        Impl* impl = d.get();
        QMetaObject::invokeMethod(d->driver, [impl] { impl->runDue(); }, Qt::QueuedConnection);
    }
}

void Scheduler::processPending() {
    if (d->mode == Mode::Real) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        d->runDue();
        return;
    }
    // Virtual mode runs only what is due at the current virtual time; the clock itself does not
    // move here.
    while (d->runOne(d->virtualNow)) {
    }
}

void Scheduler::runUntil(TimePoint until) {
    if (d->mode != Mode::Virtual) throw std::logic_error("runUntil needs virtual time");
    while (d->runOne(until)) {
    }
    // Afterwards the clock stands at until even if no event was due then, but it never goes back.
    if (until > d->virtualNow) d->virtualNow = until;
}

void Scheduler::stall(Duration by) {
    if (d->mode != Mode::Virtual) throw std::logic_error("stall needs virtual time");
    // Nothing runs here; events overtaken by the jump run on the next runOne, still in due order.
    d->virtualNow += by;
}

bool Scheduler::runUntil(const std::function<bool()>& done, Duration limit) {
    if (d->mode != Mode::Virtual) throw std::logic_error("runUntil needs virtual time");
    const TimePoint end = d->virtualNow + limit;
    // done is checked before any event and after each one, so the clock stops at the event that
    // satisfied it.
    if (done()) return true;
    while (d->runOne(end)) {
        if (done()) return true;
    }
    if (end > d->virtualNow) d->virtualNow = end;
    return done();
}

bool Scheduler::runUntilIdle(Duration limit) {
    if (d->mode != Mode::Virtual) throw std::logic_error("runUntilIdle needs virtual time");
    const TimePoint end = d->virtualNow + limit;
    while (d->runOne(end)) {
    }
    // A second drain counts tasks that other threads posted during the run, so false means
    // something is still pending.
    d->drainInbox();
    return d->queue.empty();
}

bool Scheduler::waitForPost(std::chrono::milliseconds realTimeout) {
    std::unique_lock lock(d->inboxMutex);
    // The predicate guards against spurious wakeups; true means the inbox holds at least one task.
    return d->inboxCv.wait_for(lock, realTimeout, [this] { return !d->inbox.empty(); });
}

std::size_t Scheduler::pendingCount() const {
    std::lock_guard lock(d->inboxMutex);
    return d->queue.size() + d->inbox.size();
}

bool Scheduler::runRealUntil(const std::function<bool()>& done, Duration timeout, Duration poll) {
    if (d->mode != Mode::Real) throw std::logic_error("runRealUntil needs real time");
    const auto end = SteadyClock::now() + timeout;
    // The loop sleeps between events instead of spinning: a timer at the deadline wakes it
    // to notice that, and a polling tick, when asked for, to check `done` again.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // The deadline timer only wakes processEvents: a 50 ms timeout arms 51 ms, capped at INT32_MAX
    // for QTimer's int.
    deadline.start(static_cast<int>(std::min<std::int64_t>(duration_cast<milliseconds>(timeout).count() + 1, INT32_MAX)));
    QTimer wake;
    // A zero poll means no wake timer; a positive poll under 1 ms is raised to 1 ms.
    if (poll > Duration::zero()) wake.start(static_cast<int>(std::max<std::int64_t>(1, duration_cast<milliseconds>(poll).count())));
    while (!done()) {
        // The real deadline is checked on the steady clock, not by the Qt timers.
        if (SteadyClock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Runs any scheduler events already due after Qt's events, even if the scheduler's own
        // timer has not fired yet.
        d->runDue();
    }
    return true;
}

}  // namespace rvx::core
