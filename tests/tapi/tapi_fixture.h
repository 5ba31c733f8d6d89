// Shared set-up of the telephony tests: a fresh service and wave registry, an application
// that records every message with the time it arrived, and small helpers.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rvx::tapi::test {

// One recorded line-callback message: the six values the callback received, in its argument order,
// plus the scheduler time at which it was delivered.
struct Event {
    DWORD device;
    DWORD msg;
    DWORD_PTR instance, p1, p2, p3;
    core::TimePoint at;
};

// offset and size are byte counts into base, so size / 2 UTF-16 units are read and an odd last
// byte is dropped; trailing NULs are stripped, so 10 bytes holding "ab" and three NULs give "ab".
inline std::u16string utf16(const void* base, DWORD offset, DWORD size) {
    const auto* p = reinterpret_cast<const char16_t*>(static_cast<const char*>(base) + offset);
    std::u16string s(p, size / 2);
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

class TapiTest : public ::testing::Test {
protected:
    // Wave devices are reset before the service, so each test starts with an empty registry; gtest
    // builds a new fixture per test, which also gives each test an empty events.
    void SetUp() override {
        wave::resetDevices();
        resetService();
    }
    void TearDown() override { resetService(); }

    core::Scheduler& clock() { return core::Scheduler::instance(); }
    void run(core::Duration d) { clock().runFor(d); }

    // Initializes with the hidden-window option and the recorder as callback; version is passed in
    // and out as the current version, and a nonzero result fails the test without stopping it.
    HLINEAPP init(DWORD* numDevs = nullptr) {
        HLINEAPP app = 0;
        DWORD n = 0, version = TAPI_CURRENT_VERSION;
        LINEINITIALIZEEXPARAMS p;
        p.dwTotalSize = sizeof p;
        p.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
        EXPECT_EQ(0, lineInitializeExW(&app, nullptr, recorder(), nullptr, &n, &version, &p));
        if (numDevs) *numDevs = n;
        return app;
    }
    LINECALLBACK recorder() {
        // The lambda captures this, so every message is appended to events stamped with
        // clock().now() at delivery.
        return [this](DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
            events.push_back({dev, msg, inst, p1, p2, p3, clock().now()});
        };
    }
    HLINE open(HLINEAPP app, DWORD device = 0, DWORD media = LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN) {
        HLINE line = 0;
        // Opens as owner and monitor; 77 is passed in the callback-instance position, so it is the
        // instance value the recorded line messages carry.
        EXPECT_EQ(0, lineOpen(app, device, &line, TAPI_CURRENT_VERSION, 0, 77,
                              LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, media, nullptr));
        // Asks for ringing line-device-state messages only, and for no address-state messages.
        EXPECT_EQ(0, lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0));
        return line;
    }

    // The events of one message number, in order.
    std::vector<Event> only(DWORD msg) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.msg == msg) out.push_back(e);
        return out;
    }
    std::vector<DWORD> states() const {
        std::vector<DWORD> out;
        // For LINE_CALLSTATE, p1 carries the new call state, so this is the sequence of states in
        // arrival order.
        for (const auto& e : only(LINE_CALLSTATE)) out.push_back(static_cast<DWORD>(e.p1));
        return out;
    }
    // Run until the call reaches a state (or a limit passes).
    bool runUntilState(DWORD state, core::Duration limit = core::seconds(120)) {
        return clock().runUntil(
            [&] {
                // Each check rescans every recorded event, so a state reached before the call
                // returns at the first check.
                for (const auto& e : events)
                    if (e.msg == LINE_CALLSTATE && e.p1 == state) return true;
                return false;
            },
            limit);
    }

    std::vector<Event> events;
};

}  // namespace rvx::tapi::test
