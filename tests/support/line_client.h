// A telephony application for tests of lines that run in real time (SIP, modems): opens a
// line, records every message the service sends it, and waits for messages with a bound.
// Header-only: tests that use it link the telephony service themselves.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/tapi/tapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace rvx::test {

class LineClient {
public:
    struct Event {
        tapi::DWORD device, msg;
        tapi::DWORD_PTR p1, p2;
    };
    using States = std::vector<std::pair<tapi::DWORD_PTR, tapi::DWORD_PTR>>;

    ~LineClient() {
        if (app) tapi::lineShutdown(app);
    }

    // Initialises the application and opens `device` as owner and monitor, with ring
    // notifications. Check with ASSERT_NO_FATAL_FAILURE.
    void open(tapi::DWORD device = 0) {
        using namespace tapi;
        DWORD n = 0, version = TAPI_CURRENT_VERSION;
        LINEINITIALIZEEXPARAMS p;
        p.dwTotalSize = sizeof p;
        p.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
        ASSERT_EQ(0, lineInitializeExW(&app, nullptr,
                                       [this](DWORD dev, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
                                           events.push_back({dev, msg, p1, p2});
                                       },
                                       nullptr, &n, &version, &p));
        ASSERT_EQ(0, lineOpen(app, device, &line, TAPI_CURRENT_VERSION, 0, 1,
                              LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_AUTOMATEDVOICE,
                              nullptr));
        ASSERT_EQ(0, lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0));
    }

    bool seen(tapi::DWORD msg, tapi::DWORD_PTR p1) const {
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.msg == msg && e.p1 == p1; });
    }
    bool seen(tapi::DWORD msg) const {
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.msg == msg; });
    }
    bool waitFor(tapi::DWORD msg, tapi::DWORD_PTR p1, core::Duration limit = core::seconds(10)) {
        return core::Scheduler::instance().runRealUntil([&] { return seen(msg, p1); }, limit);
    }
    // LINE_CALLSTATE state and detail, in order.
    States states() const {
        States out;
        for (const auto& e : events)
            if (e.msg == tapi::LINE_CALLSTATE) out.emplace_back(e.p1, e.p2);
        return out;
    }
    // The reply to request `id` arrived with `result`.
    bool replied(tapi::LONG id, tapi::LONG result = 0) const {
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.msg == tapi::LINE_REPLY && e.p1 == tapi::DWORD_PTR(id) && e.p2 == tapi::DWORD_PTR(result);
        });
    }
    // lineDrop, its reply 0 and the call idle, then the handle deallocated.
    void dropAndExpectIdle(tapi::HCALL call) {
        const tapi::LONG id = tapi::lineDrop(call, nullptr, 0);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitFor(tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_IDLE));
        EXPECT_TRUE(replied(id));
        EXPECT_EQ(0, tapi::lineDeallocateCall(call));
    }

    tapi::HLINEAPP app = 0;
    tapi::HLINE line = 0;
    std::vector<Event> events;
};

}  // namespace rvx::test
