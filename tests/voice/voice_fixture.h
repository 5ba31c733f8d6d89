// A DOReroz on virtual wave devices and the virtual clock, with its events written down.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/riff/riff.h"
#include "foundation/wave/device.h"
#include "foundation/wave/virtual_devices.h"
#include "recording_ui.h"
#include "voice/doreroz.h"
#include "wave_images.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rvx::test {

// Copies a char vector into the unsigned byte type that the wave image helpers build, so that
// bytes a device played or recorded can be compared with a built image.
inline Bytes asBytes(const std::vector<char>& v) { return Bytes(v.begin(), v.end()); }

// Each test gets a fresh registry with one virtual output and one virtual input device, a new
// DOReroz, and a text record of every sound-state notice it raises.
class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is cleared first, so the two devices added below get predictable ids.
        wave::resetDevices();
        out = std::make_shared<wave::VirtualOutputDevice>(std::string("Virtual Out"));
        in = std::make_shared<wave::VirtualInputDevice>(std::string("Virtual In"));
        outId = static_cast<int>(wave::addOutputDevice(out));
        inId = static_cast<int>(wave::addInputDevice(in));
        voice = std::make_unique<DOReroz>();
        // Each notice is stored as the state name and the position, with " err N" added only when
        // the code is nonzero. The sender must be this fixture's own DOReroz.
        voice->OnSoundState = [this](TComponent* sender, TSoundState s, int pos, int err) {
            EXPECT_EQ(sender, voice.get());
            std::string e = std::string(SoundStateName(s)) + " " + std::to_string(pos);
            if (err != 0) e += " err " + std::to_string(err);
            events.push_back(e);
        };
    }
    // The voice is destroyed before the registry is cleared, which is the reverse of the order
    // SetUp builds them in.
    void TearDown() override {
        voice.reset();
        wave::resetDevices();
    }

    core::Scheduler& sched() { return core::Scheduler::instance(); }
    void run(std::int64_t milliseconds) { sched().runFor(core::ms(milliseconds)); }
    // The test fails if the scheduler is still busy after 600 seconds of clock time.
    void runToIdle() { ASSERT_TRUE(sched().runUntilIdle(core::seconds(600))); }
    // Run until the playback or recording has nothing more to do.
    void runUntilIdlePlay() {
        ASSERT_TRUE(sched().runUntil([&] { return voice->PlayingState() == psIdle; }, core::seconds(600)));
        // Once playback is idle, run(0) runs anything already due at this instant without moving
        // the clock.
        run(0);
    }
    // Hands back the events seen so far and empties the list, so the next check sees only newer
    // events.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    // The folder is removed together with the fixture, so files written by a test don't outlive
    // it.
    ScratchDir dir;
    std::shared_ptr<wave::VirtualOutputDevice> out;
    std::shared_ptr<wave::VirtualInputDevice> in;
    int outId = 0, inId = 0;
    std::unique_ptr<DOReroz> voice;
    std::vector<std::string> events;
};

}  // namespace rvx::test
