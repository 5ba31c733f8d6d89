// Shared set-up of the phone-line component tests: a fresh telephony service with simulated
// lines on the virtual clock, a KDPhone whose events are all recorded, and small helpers.
#pragma once

#include "phone/kdphone.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/wave/device.h"
#include "recording_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rvx::phone_test {

using namespace rvx::tapi;
using V = std::vector<std::string>;

// One recorded phone event. p1, p2 and call hold the handler's parameters, and at holds the
// virtual-clock time of recording.
struct Ev {
    std::string name;  // "csDialing", "lsActivated", "before", "digit 1", "callerID", ...
    int p1 = 0, p2 = 0, call = 0;
    std::wstring number{}, name2{};
    core::TimePoint at{};
};

class PhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with no wave devices and an empty telephony service, so it adds its own
        // simulated lines.
        wave::resetDevices();
        resetService();
    }
    void TearDown() override {
        // The phone is released before the service reset, while the service it was built on still
        // exists.
        phone_.reset();
        resetService();
    }

    core::Scheduler& clock() { return core::Scheduler::instance(); }
    // Advances the virtual clock by d, running whatever falls due on the way.
    void run(core::Duration d) { clock().runFor(d); }

    sim::Line& addLine(sim::LineOptions o = {}) { return sim::addLine(std::move(o)); }
    sim::Line& dataLine() {
        sim::LineOptions o;
        o.voice = false;
        o.name = "Data line";
        return addLine(o);
    }

    KDPhone& phone() {
        // The phone is made on first use, and every event handler is hooked at that moment, so no
        // event is missed.
        if (!phone_) {
            phone_ = std::make_unique<KDPhone>();
            Record(*phone_);
        }
        return *phone_;
    }

    void Record(KDPhone& p) {
        p.OnLineState = [this](TComponent*, TLineState s, int p1) { add({LineStateName(s), p1}); };
        p.OnCallState = [this](TComponent*, TCallState s, int p1, int p2, int call) {
            add({CallStateName(s), p1, p2, call});
        };
        p.OnConsultCallState = [this](TComponent*, TConsultCallState s, int p1, int consult, int primary) {
            // Consult events keep the primary call in p2 and the consult call in call, the reverse
            // of the handler's parameter order.
            add({ConsultCallStateName(s), p1, primary, consult});
        };
        p.OnBeforeDisconnect = [this](TComponent*, int call) { add({"before", 0, 0, call}); };
        // A digit becomes part of the name, for example "digit 1", so names() and seen() can match
        // it directly.
        p.OnDigitDetected = [this](TComponent*, char d, int call) { add({std::string("digit ") + d, 0, 0, call}); };
    }

    void add(Ev e) {
        e.at = clock().now();
        log.push_back(std::move(e));
    }

    // Event names, line states with their parameter ("lsActivated -1").
    V names() const {
        V out;
        for (const auto& e : log)
            out.push_back(e.name.rfind("ls", 0) == 0 ? e.name + " " + std::to_string(e.p1) : e.name);
        return out;
    }
    bool seen(const std::string& name) const {
        return std::any_of(log.begin(), log.end(), [&](const Ev& e) { return e.name == name; });
    }
    const Ev* first(const std::string& name) const {
        // The returned pointer points into log and becomes invalid once log grows or is cleared.
        for (const auto& e : log)
            if (e.name == name) return &e;
        return nullptr;
    }
    bool runUntilEvent(const std::string& name, core::Duration limit = core::seconds(120)) {
        // Matches the whole name exactly; the result of runUntil is returned, which dialUntil
        // treats as having reached the event.
        return clock().runUntil([&] { return seen(name); }, limit);
    }

    // Activate line `id` and forget the activation event.
    void activate(int id = 0) {
        ASSERT_EQ(0, phone().LineActive(id, true));
        // If the activation assertion fails, the function returns before this line and the log is
        // kept for the failure message.
        log.clear();
    }

    // Dial and run until the call reaches `state`.
    void dialUntil(const std::string& number, const std::string& state, int userData = 0) {
        ASSERT_EQ(0, phone().DialNumber(number, userData));
        ASSERT_TRUE(runUntilEvent(state)) << "never reached " << state;
    }

    std::vector<Ev> log;
    std::unique_ptr<KDPhone> phone_;
};

}  // namespace rvx::phone_test
