// The phone component on a modem line: its modem speaker settings reach the modem, and the
// data-modem handle of a connected call is the line's port.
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

TEST(KDPhoneOnModem, SpeakerSettingsReachTheModemAndTheCommHandleIsThePort) {
    useRealTime();
    wave::resetDevices();
    tapi::resetService();
    tapi::modem::registerModemProvider();
    ModemSim sim;
    sim.setParty("100", party("VCON", "r", 40));
    const fs::path file = fs::temp_directory_path() / ("rvx-kdphone-modem-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << sim.device()
                        << "\ncommand_timeout_ms = 1000\nvolume = high\nspeaker = on\n";
    ASSERT_EQ(tapi::loadConfiguration(file.string()), 1u);
    fs::remove(file);
    {
        KDPhone phone;
        std::vector<TCallState> states;
        phone.OnCallState = [&](TComponent*, TCallState s, int, int, int) { states.push_back(s); };
        phone.ModemSpeaker().SetVolume(svLow);
        phone.ModemSpeaker().SetMode(smDial);
        ASSERT_EQ(0, phone.LineActive(0, true));
        std::intptr_t handle = 0;
        EXPECT_EQ(161, phone.GetCommHandle(handle));  // no connected call yet
        ASSERT_EQ(0, phone.DialNumber("100", 0));
        ASSERT_TRUE(core::Scheduler::instance().runRealUntil(
            [&] { return std::find(states.begin(), states.end(), csConnected) != states.end(); }, core::seconds(10)));
        // The component's settings win over the file's "high" and "on".
        EXPECT_TRUE(sim.received("ATL1M1"));
        ASSERT_EQ(0, phone.GetCommHandle(handle));
        EXPECT_TRUE(::isatty(static_cast<int>(handle)));
        EXPECT_EQ(0, phone.Hangup());
        ASSERT_TRUE(core::Scheduler::instance().runRealUntil(
            [&] { return std::find(states.begin(), states.end(), csDisconnected) != states.end(); },
            core::seconds(10)));
        EXPECT_TRUE(sim.onHook());
        phone.LineActive(0, false);
    }
    tapi::resetService();
    core::Scheduler::instance().processPending();
}

}  // namespace
}  // namespace rvx::test::modem
