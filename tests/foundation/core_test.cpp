/*
 * Tests for the core event machinery, all driven by one process-wide scheduler whose clock moves
 * only when a test runs it: timed and posted events, message sinks with their timers and
 * synchronous sends, form timers built on them, and the stop deadline. Each test queues work
 * through a sink, timer or post, then pumps with processPending, runFor or runUntilIdle and checks
 * the order and virtual time of what ran. Times are read as now().count() / 1000, so the clock
 * counts microseconds and the expected times assume it reads zero when a test begins.
 */
#include "foundation/core/form_timer.h"
#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/stop_deadline.h"
#include "recording_ui.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

using namespace rvx::core;

namespace {
// Every test reaches the same singleton, so its queue and clock are shared by everything queued in
// this process.
Scheduler& sched() { return Scheduler::instance(); }
}

// A program asked to stop whose main thread waits for a thread that never ends (and whose
// clock's sleeps return at once) still ends by the deadline, saying so.
TEST(StopDeadlineDeathTest, EndsAProgramWhoseThreadNeverLetsItStop) {
    // The threadsafe style runs the death test in a freshly started child, so the stuck thread and
    // the armed deadline never touch the parent test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is expected to exit with the first arming's code 3 and print its text; code 4 and
    // the second text would mean the later arming replaced the earlier one.
    EXPECT_EXIT(
        {
            armStopDeadline(std::chrono::seconds(1), "stop took too long\n", 3);
            armStopDeadline(std::chrono::seconds(60), "a second arming keeps the first\n", 4);
            std::thread stuck([] {
                // pause() sleeps until a signal arrives, so this thread never ends on its own and
                // join() can return only if the deadline ends the process.
                for (;;) ::pause();
            });
            stuck.join();
        },
        ::testing::ExitedWithCode(3), "stop took too long");
}

// Events due at the same time run in the order they were scheduled, and a cancelled event never
// runs.
TEST(Scheduler, RunsEventsInTimeThenSchedulingOrderAndJumpsTheClock) {
    std::vector<std::string> seen;
    sched().after(ms(30), [&] { seen.push_back("c@" + std::to_string(sched().now().count() / 1000)); });
    sched().after(ms(10), [&] { seen.push_back("a"); });
    sched().after(ms(10), [&] { seen.push_back("b"); });
    auto cancelled = sched().after(ms(20), [&] { seen.push_back("never"); });
    sched().cancel(cancelled);
    EXPECT_EQ(sched().now().count(), 0);
    // runFor leaves the clock at exactly 25 ms even though no event is due then; runUntilIdle then
    // jumps straight to 30 ms, the time of the last event, and returns true once nothing is left.
    sched().runFor(ms(25));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sched().now(), ms(25));
    EXPECT_TRUE(sched().runUntilIdle());
    EXPECT_EQ(seen.back(), "c@30");
}

// processPending runs only work that is due now: the event 1 ms away stays queued and the clock
// stays at zero.
TEST(Scheduler, ProcessPendingRunsOnlyWhatIsDueAndNests) {
    std::vector<int> seen;
    sched().post([&] {
        seen.push_back(1);
        sched().post([&] { seen.push_back(3); });
        // The nested pump first runs post 2, queued earlier, then post 3, so the outer handler
        // appends 4 only after both.
        sched().processPending();  // nested pump runs the new post before returning
        seen.push_back(4);
    });
    sched().post([&] { seen.push_back(2); });
    sched().after(ms(1), [&] { seen.push_back(99); });
    sched().processPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(sched().now().count(), 0);
}

// A worker thread posts 100 events and ends before the owner pumps; they must all run on the owner
// thread, in the order they were posted.
TEST(Scheduler, PostsFromOtherThreadsArriveInOrderOnTheOwner) {
    std::vector<int> seen;
    const auto owner = std::this_thread::get_id();
    bool allOnOwner = true;
    std::thread t([&] {
        for (int i = 0; i < 100; ++i)
            sched().post([&, i] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                seen.push_back(i);
            });
    });
    t.join();
    sched().processPending();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnOwner);
}

// Timer 2 ticks once at 100 ms and kills itself; timer 1 ticks every 150 ms, at 150, 300 and 450.
TEST(MessageSink, TimersTickByIdAndStopWhenKilled) {
    std::vector<std::pair<std::uint64_t, std::uintptr_t>> ticks;
    MessageSink* self = nullptr;
    MessageSink sink([&](Message& m) {
        if (m.msg != WM_TIMER) return;
        ticks.emplace_back(sched().now().count() / 1000, m.wParam);
        if (m.wParam == 2) self->killTimer(2);  // a one-shot made from a window timer
    });
    self = &sink;
    sink.setTimer(1, 150);
    sink.setTimer(2, 100);
    sched().runFor(ms(450));
    using P = std::pair<std::uint64_t, std::uintptr_t>;
    EXPECT_EQ(ticks, (std::vector<P>{{100, 2}, {150, 1}, {300, 1}, {450, 1}}));
    // Restarted at 450 ms with a 50 ms interval, timer 1 next ticks at 500 and then 550 instead of
    // at 600.
    sink.setTimer(1, 50);  // restarting replaces the old interval
    sched().runFor(ms(100));
    EXPECT_EQ(ticks.back(), (P{550, 1}));
    // killTimer reports whether a timer was running, so a second kill of the same id returns
    // false.
    EXPECT_TRUE(sink.killTimer(1));
    EXPECT_FALSE(sink.killTimer(1));
    EXPECT_TRUE(sched().runUntilIdle());
}

// Destroying the sink drops its queued post and its running timer, and a reference kept past that
// reports the sink dead and refuses new posts.
TEST(MessageSink, NothingIsDeliveredAfterTheSinkIsGone) {
    int delivered = 0;
    SinkRef ref;
    {
        MessageSink sink([&](Message&) { ++delivered; });
        sink.post(WM_USER + 1);
        sink.setTimer(1, 10);
        ref = sink.ref();
        EXPECT_TRUE(ref.alive());
    }
    EXPECT_FALSE(ref.alive());
    EXPECT_FALSE(ref.post(WM_USER + 2));
    sched().runFor(ms(100));
    EXPECT_EQ(delivered, 0);
}

// send calls the handler at once and returns the result it stored: 40 + 2 = 42.
TEST(MessageSink, SendIsSynchronousAndReturnsTheResult) {
    MessageSink sink([](Message& m) { m.result = static_cast<std::intptr_t>(m.wParam + m.lParam); });
    EXPECT_EQ(sink.send(WM_USER, 40, 2), 42);
}

// The first message's exception is recorded once through the recording UI, and the second message
// is still delivered.
TEST(MessageSink, AnEscapingExceptionIsShownAndProcessingGoesOn) {
    std::vector<std::uint32_t> handled;
    MessageSink sink([&](Message& m) {
        handled.push_back(m.msg);
        if (m.msg == WM_USER + 1) throw std::runtime_error("handler failed");
    });
    sink.post(WM_USER + 1);
    sink.post(WM_USER + 2);
    sched().processPending();
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    ASSERT_EQ(rvx::test::recordedUi().exceptions.size(), 1u);
    EXPECT_EQ(rvx::test::recordedUi().exceptions[0], "handler failed");
}

// The handler deletes its sink on the first message; the second queued post must then be dropped
// rather than delivered to freed memory, so calls stays at 1.
TEST(MessageSink, AHandlerMayDestroyItsOwnSink) {
    int calls = 0;
    MessageSink* sink = nullptr;
    sink = new MessageSink([&](Message&) {
        ++calls;
        delete sink;
        sink = nullptr;
    });
    sink->post(WM_USER);
    sink->post(WM_USER);
    sched().processPending();
    EXPECT_EQ(calls, 1);
}

// Interval 1000 ticks at 1000 and 2000 ms before being disabled at 2500; the 3000 ms delay ticks
// once and disables itself.
TEST(FormTimer, TicksWhileEnabledAndAHandlerThatDisablesItMakesAOneShot) {
    FormTimer periodic, delay;
    std::vector<std::string> seen;
    periodic.SetInterval(1000);
    periodic.OnTimer = [&] { seen.push_back("p@" + std::to_string(sched().now().count() / 1000)); };
    delay.SetInterval(3000);
    delay.OnTimer = [&] {
        delay.SetEnabled(false);  // the program's one-shot delays
        seen.push_back("d@" + std::to_string(sched().now().count() / 1000));
    };
    periodic.SetEnabled(true);
    delay.SetEnabled(true);
    sched().runFor(ms(2500));
    periodic.SetEnabled(false);
    sched().runFor(ms(10000));
    EXPECT_EQ(seen, (std::vector<std::string>{"p@1000", "p@2000", "d@3000"}));
    EXPECT_FALSE(delay.Enabled());

    // Re-enabling starts a full interval from now; a zero interval never ticks.
    delay.SetEnabled(true);
    // Re-enabled at 12500 ms, the delay must not tick at 15499 and must tick at exactly 15500.
    sched().runFor(ms(2999));
    EXPECT_EQ(seen.size(), 3u);
    sched().runFor(ms(1));
    EXPECT_EQ(seen.back(), "d@15500");
    periodic.SetInterval(0);
    periodic.SetEnabled(true);
    // runUntilIdle returning true shows that a timer with a zero interval put nothing on the
    // queue.
    EXPECT_TRUE(sched().runUntilIdle());
}

// The timer goes out of scope while enabled, so its pending tick must be dropped.
TEST(FormTimer, ADestroyedTimerNeverTicks) {
    int ticks = 0;
    {
        FormTimer t;
        t.SetInterval(10);
        t.OnTimer = [&] { ++ticks; };
        t.SetEnabled(true);
    }
    EXPECT_TRUE(sched().runUntilIdle());
    EXPECT_EQ(ticks, 0);
}
