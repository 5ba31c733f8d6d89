// The phone component on a modem line: its modem speaker settings reach the modem, the
// data-modem handle of a connected call is the line's port, and a fax tone is reported.
#include "phone/kdphone.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/modem/modem_provider.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"
#include "modem_sim.h"
#include "real_time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace rvx::test::modem {
namespace {

namespace fs = std::filesystem;

// Each test starts on real time with fresh wave devices, a fresh TAPI service and the modem
// provider registered, and one simulator per fixture.
class KDPhoneOnModem : public ::testing::Test {
protected:
    void SetUp() override {
        useRealTime();
        wave::resetDevices();
        tapi::resetService();
        tapi::modem::registerModemProvider();
    }
    void TearDown() override {
        tapi::resetService();
        // Pending scheduler work runs after the service is reset, so nothing queued reaches the
        // next test.
        core::Scheduler::instance().processPending();
    }
    // One modem line on the simulator, with `extra` keys.
    void load(const std::string& extra = {}) {
        // The process id in the name keeps parallel test runs apart; the file is removed once it
        // has been read.
        const fs::path file = fs::temp_directory_path() / ("rvx-kdphone-modem-" + std::to_string(::getpid()) + ".ini");
        std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << sim.device()
                            << "\ncommand_timeout_ms = 1000\n" << extra;
        // Exactly one line must load; ASSERT_NO_FATAL_FAILURE at the callers stops the test
        // otherwise.
        ASSERT_EQ(tapi::loadConfiguration(file.string()), 1u);
        fs::remove(file);
    }

    ModemSim sim;
};

TEST_F(KDPhoneOnModem, SpeakerSettingsReachTheModemAndTheCommHandleIsThePort) {
    sim.setParty("100", party("VCON", "r", 40));
    ASSERT_NO_FATAL_FAILURE(load("volume = high\nspeaker = on\n"));
    {
        KDPhone phone;
        std::vector<TCallState> states;
        phone.OnCallState = [&](TComponent*, TCallState s, int, int, int) { states.push_back(s); };
        // Set on the component before the line is activated, so they are in place when the number
        // is dialled.
        phone.ModemSpeaker().SetVolume(svLow);
        phone.ModemSpeaker().SetMode(smDial);
        ASSERT_EQ(0, phone.LineActive(0, true));
        std::intptr_t handle = 0;
        EXPECT_EQ(161, phone.GetCommHandle(handle));  // no connected call yet
        ASSERT_EQ(0, phone.DialNumber("100", 0));
        // Waits on real time, at most 10 s, for csConnected among the recorded states.
        ASSERT_TRUE(core::Scheduler::instance().runRealUntil(
            [&] { return std::find(states.begin(), states.end(), csConnected) != states.end(); }, core::seconds(10)));
        // The component's settings win over the file's "high" and "on".
        EXPECT_TRUE(sim.received("ATL1M1"));
        ASSERT_EQ(0, phone.GetCommHandle(handle));
        // The handle is the open port's file descriptor, a terminal.
        EXPECT_TRUE(::isatty(static_cast<int>(handle)));
        EXPECT_EQ(0, phone.Hangup());
        ASSERT_TRUE(core::Scheduler::instance().runRealUntil(
            [&] { return std::find(states.begin(), states.end(), csDisconnected) != states.end(); },
            core::seconds(10)));
        EXPECT_TRUE(sim.onHook());
        // Deactivated inside the block so the phone is destroyed before TearDown resets the
        // service.
        phone.LineActive(0, false);
    }
}

TEST_F(KDPhoneOnModem, FaxToneInTheCallIsReported) {
    sim.setParty("100", party("VCON", "r", 40, {{300, 'c'}}));
    ASSERT_NO_FATAL_FAILURE(load());
    {
        KDPhone phone;
        int faxTones = 0;
        phone.OnFaxToneDetected = [&](TComponent*, int) { ++faxTones; };
        ASSERT_EQ(0, phone.LineActive(0, true));
        ASSERT_EQ(0, phone.DialNumber("100", 0));
        EXPECT_TRUE(core::Scheduler::instance().runRealUntil([&] { return faxTones > 0; }, core::seconds(10)));
        // The tone is reported exactly once.
        EXPECT_EQ(faxTones, 1);
        phone.Hangup();
        // The wait for the modem to be back on hook is not checked; the call is only cleaned up
        // here.
        core::Scheduler::instance().runRealUntil([&] { return sim.onHook(); }, core::seconds(5));
        phone.LineActive(0, false);
    }
}

}  // namespace
}  // namespace rvx::test::modem
