// A SIP user agent under test: started on loopback, its events collected on the owner
// thread, and waits for them with deadlines.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/wave/device.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvx::test::sip {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;
using core::Scheduler;

inline const char* phaseName(CallPhase p) {
    switch (p) {
    case CallPhase::Dialing: return "dialing";
    case CallPhase::Proceeding: return "proceeding";
    case CallPhase::RingBack: return "ring-back";
    case CallPhase::Connected: return "connected";
    case CallPhase::Disconnected: return "disconnected";
    case CallPhase::Idle: return "idle";
    case CallPhase::Offering: return "offering";
    }
    return "?";
}

class SipCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        useRealTime();
        wave::resetDevices();
    }
    void TearDown() override {
        if (agent) agent->stop();
        Scheduler::instance().processPending();
    }

    void startLine(SipLineConfig cfg) {
        config = cfg;
        audio = std::make_shared<LineAudio>(cfg.name);
        agent = std::make_unique<SipAgent>(cfg, audio, [this](AgentEvent ev) {
            Scheduler::instance().post([this, ev] { events.push_back(ev); });
        });
        std::string error;
        ASSERT_TRUE(agent->start(&error)) << error;
    }

    // Runs until an event (not a log note) matching `pred` arrives; the events passed on
    // the way are kept in `seen`. Every wait has a deadline.
    std::optional<AgentEvent> until(const std::function<bool(const AgentEvent&)>& pred,
                                    core::Duration timeout = core::seconds(20)) {
        std::optional<AgentEvent> found;
        Scheduler::instance().runRealUntil(
            [&] {
                while (next < events.size() && !found) {
                    const AgentEvent& ev = events[next++];
                    if (ev.kind == AgentEvent::Kind::Note) continue;
                    seen.push_back(ev);
                    if (pred(ev)) found = ev;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }
    std::optional<AgentEvent> untilPhase(CallPhase p, core::Duration timeout = core::seconds(20)) {
        return until([p](const AgentEvent& e) { return e.kind == AgentEvent::Kind::State && e.phase == p; },
                     timeout);
    }
    // Every log note the agent wrote so far, one a line.
    std::string notes() {
        Scheduler::instance().processPending();
        std::string out;
        for (const auto& e : events)
            if (e.kind == AgentEvent::Kind::Note) out += e.text + "\n";
        return out;
    }
    std::uint16_t linePort() const {
        return static_cast<std::uint16_t>(std::stoi(config.local.substr(config.local.rfind(':') + 1)));
    }
    std::vector<CallPhase> phasesSeen() const {
        std::vector<CallPhase> out;
        for (const auto& e : seen)
            if (e.kind == AgentEvent::Kind::State) out.push_back(e.phase);
        return out;
    }
    std::string describeSeen() const {
        std::string s;
        for (const auto& e : seen) {
            if (e.kind == AgentEvent::Kind::State) s += std::string(phaseName(e.phase)) + " ";
            if (e.kind == AgentEvent::Kind::Digit) s += std::string("digit ") + e.digit + " ";
            if (e.kind == AgentEvent::Kind::Result) s += "result(" + std::to_string(e.error) + ") ";
        }
        return s;
    }
    // Drops the call and expects the drop confirmed and the call idle.
    void dropAndExpectIdle(std::uint32_t call) {
        agent->drop(call);
        auto idle = untilPhase(CallPhase::Idle);
        ASSERT_TRUE(idle) << describeSeen();
        bool confirmed = false;
        for (const auto& e : seen)
            if (e.kind == AgentEvent::Kind::Result && e.op == AgentEvent::Op::Drop && e.error == 0) confirmed = true;
        EXPECT_TRUE(confirmed);
    }

    SipLineConfig config;
    std::shared_ptr<LineAudio> audio;
    std::unique_ptr<SipAgent> agent;
    std::vector<AgentEvent> events;
    std::size_t next = 0;
    std::vector<AgentEvent> seen;
};

#define REQUIRE_PROGRAM(name, package)                                                                  \
    if (findProgram(name).empty()) GTEST_SKIP() << name " is not installed (Debian package " package    \
                                                   "; scripts/setup installs it)"


}  // namespace rvx::test::sip
