// The demo line on the real event loop: it dials, rings, answers and reports a digit, with
// every message arriving on the thread that initialised the service.
#include "tapi_fixture.h"
#include "real_time.h"

#include <thread>

namespace rvx::tapi::test {
namespace {

TEST(RealLoop, DemoLineDialsRingsAnswersAndReportsDigits) {
    // This test runs on the real clock. Real time, the wave devices and the service are reset
    // before any telephony call, so nothing is left over from other tests.
    rvx::test::useRealTime();
    wave::resetDevices();
    resetService();
    ::setenv("RVX_TELEPHONY_CONFIG", "/nonexistent/rovanix-telephony.ini", 1);  // no file: the demo line

    std::vector<Event> events;
    const auto owner = std::this_thread::get_id();
    bool otherThread = false;
    HLINEAPP app = 0;
    DWORD n = 0, version = TAPI_CURRENT_VERSION;
    LINEINITIALIZEEXPARAMS p;
    p.dwTotalSize = sizeof p;
    p.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    ASSERT_EQ(0, lineInitializeExW(
                     &app, nullptr,
                     [&](DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
                         // Records whether any message at all arrives on a thread other than the
                         // one that called lineInitializeExW.
                         otherThread = otherThread || std::this_thread::get_id() != owner;
                         // Each message is stored together with the scheduler's time when it
                         // arrived.
                         events.push_back({dev, msg, inst, p1, p2, p3, core::Scheduler::instance().now()});
                     },
                     nullptr, &n, &version, &p));
    ::unsetenv("RVX_TELEPHONY_CONFIG");
    // With no file, the demo line is the single device.
    ASSERT_EQ(1u, n);
    HLINE line = 0;
    ASSERT_EQ(0, lineOpen(app, 0, &line, TAPI_CURRENT_VERSION, 0, 1, LINECALLPRIVILEGE_OWNER,
                          LINEMEDIAMODE_AUTOMATEDVOICE, nullptr));
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(line, &call, "09120000001", 0, nullptr), 0);  // last digit 1: answers, presses 1

    auto seen = [&](DWORD msg, DWORD p1) {
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.msg == msg && e.p1 == p1; });
    };
    // runRealUntil turns the real event loop until the condition holds or 30 seconds pass, and
    // returns false on timeout.
    ASSERT_TRUE(core::Scheduler::instance().runRealUntil([&] { return seen(LINE_CALLSTATE, LINECALLSTATE_CONNECTED); },
                                                         core::seconds(30)));
    EXPECT_TRUE(seen(LINE_CALLSTATE, LINECALLSTATE_RINGBACK));
    ASSERT_NE(0u, call);
    // Digit monitoring starts only after the call is connected and its handle has been filled in.
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(core::Scheduler::instance().runRealUntil([&] { return seen(LINE_MONITORDIGITS, '1'); },
                                                         core::seconds(30)));
    // Every message so far came on the owning thread.
    EXPECT_FALSE(otherThread);
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(core::Scheduler::instance().runRealUntil([&] { return seen(LINE_CALLSTATE, LINECALLSTATE_IDLE); },
                                                         core::seconds(10)));
    // The call is deallocated only after it has gone idle.
    EXPECT_EQ(0, lineDeallocateCall(call));
    EXPECT_EQ(0, lineShutdown(app));
    // The service is reset again so that later tests do not see this test's state.
    resetService();
}

}  // namespace
}  // namespace rvx::tapi::test
