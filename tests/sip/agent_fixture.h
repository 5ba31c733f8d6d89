// A SIP user agent under test: started on loopback, its events collected on the owner
// thread, and waits for them with deadlines.
#pragma once

#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/wave/device.h"
#include "foundation/wave/wave.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvx::test::sip {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;
using core::Scheduler;

// Returns "?" for any value outside the listed phases.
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
        // SIP tests exchange packets with real processes, so they run on the real clock, not the
        // virtual one.
        useRealTime();
        wave::resetDevices();
    }
    void TearDown() override {
        // The agent is stopped first; the pending posted tasks capture this, so they are run here
        // while the fixture still exists.
        if (agent) agent->stop();
        Scheduler::instance().processPending();
    }

    void startLine(SipLineConfig cfg) {
        config = cfg;
        audio = std::make_shared<LineAudio>(cfg.name);
        agent = std::make_unique<SipAgent>(cfg, audio, [this](AgentEvent ev) {
            // The agent's callback only posts, so events is touched solely where the scheduler
            // runs its tasks.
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
                // next persists across calls, so each event is examined once; events after a match
                // wait for the next call. Notes advance next but never enter seen.
                while (next < events.size() && !found) {
                    const AgentEvent& ev = events[next++];
                    if (ev.kind == AgentEvent::Kind::Note) continue;
                    seen.push_back(ev);
                    if (pred(ev)) found = ev;
                }
                return found.has_value();
            },
            timeout);
        // An empty result means the deadline passed with no match.
        return found;
    }
    std::optional<AgentEvent> untilPhase(CallPhase p, core::Duration timeout = core::seconds(20)) {
        return until([p](const AgentEvent& e) { return e.kind == AgentEvent::Kind::State && e.phase == p; },
                     timeout);
    }
    // Every log note the agent wrote so far, one a line.
    std::string notes() {
        // Tasks already posted but not yet run are processed first, so their notes are included.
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

    // Plays `message` on the line's "wave/out" in two buffers, the way a player keeps a
    // line fed, and waits until both are done: every byte has left the line.
    void playWhole(const std::vector<std::int16_t>& message) {
        // The line's output is registered as a wave output device, and the returned id is used to
        // open it.
        const wave::UINT outId = wave::addOutputDevice(audio->outputDevice());
        int done = 0;
        core::MessageSink sink{[&done](core::Message& m) {
            if (m.msg == wave::MM_WOM_DONE) ++done;
        }};
        wave::WAVEFORMATEX fmt;
        wave::HWAVEOUT h = nullptr;
        ASSERT_EQ(wave::waveOutOpen(&h, outId, &fmt, sink.ref(), 0, wave::CALLBACK_WINDOW), wave::MMSYSERR_NOERROR);
        // An odd-length message leaves its extra sample in the second half.
        const std::size_t half = message.size() / 2;
        std::vector<std::int16_t> halves[2] = {{message.begin(), message.begin() + static_cast<long>(half)},
                                               {message.begin() + static_cast<long>(half), message.end()}};
        wave::WAVEHDR hdr[2];
        for (int i = 0; i < 2; ++i) {
            hdr[i].lpData = reinterpret_cast<char*>(halves[i].data());
            // Lengths are in bytes, two per 16-bit sample.
            hdr[i].dwBufferLength = static_cast<wave::DWORD>(halves[i].size() * 2);
            ASSERT_EQ(wave::waveOutPrepareHeader(h, &hdr[i]), wave::MMSYSERR_NOERROR);
            ASSERT_EQ(wave::waveOutWrite(h, &hdr[i]), wave::MMSYSERR_NOERROR);
        }
        ASSERT_TRUE(Scheduler::instance().runRealUntil([&] { return done == 2; }, core::seconds(15)));
        wave::MMTIME pos;
        ASSERT_EQ(wave::waveOutGetPosition(h, &pos), wave::MMSYSERR_NOERROR);
        // The position is in bytes, so it is compared with twice the sample count.
        EXPECT_EQ(pos.u.cb, message.size() * 2);  // done means sent: every byte left the line
        for (auto& hh : hdr) wave::waveOutUnprepareHeader(h, &hh);
        wave::waveOutClose(h);
    }
    // The far end heard the whole of `message`: the same sound, within one packet of its length.
    static void expectHeardWhole(const std::vector<std::int16_t>& message, const std::vector<std::int16_t>& heard) {
        ASSERT_FALSE(heard.empty());
        std::size_t offset = 0;
        const double r = bestCorrelation(message, heard, &offset);
        EXPECT_GT(r, 0.9) << "offset " << offset;
        const auto played = static_cast<long>(audibleLength(message, 500));
        const auto got = static_cast<long>(audibleLength(heard, 500));
        // Audible length uses an amplitude threshold of 500. For example, 12000 samples played and
        // 11900 heard pass, but 11800 heard fails.
        EXPECT_LE(std::abs(played - got), 160) << "played " << played << " samples, heard " << got;
    }

    SipLineConfig config;
    std::shared_ptr<LineAudio> audio;
    std::unique_ptr<SipAgent> agent;
    std::vector<AgentEvent> events;
    // The index of the first event in events that until() has not yet examined.
    std::size_t next = 0;
    std::vector<AgentEvent> seen;
};

// Skips the test when the program cannot be found. name and package must be string literals, since
// they are joined with the message by literal concatenation. The expansion is a bare if, so use it
// as a whole statement.
#define REQUIRE_PROGRAM(name, package)                                                                  \
    if (findProgram(name).empty()) GTEST_SKIP() << name " is not installed (Debian package " package    \
                                                   "; scripts/setup installs it)"


}  // namespace rvx::test::sip
