// `channels = N` in the telephone lines file: one section gives N line devices in channel
// order, between the devices of the sections around it; bad counts refuse the section; a
// line type of one device per section does not take the key.
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace rvx::tapi {
namespace {

// Each test writes its lines file into a fresh temporary folder and loads it into a service
// emptied of wave devices and line devices, so device ids count from 0.
class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        wave::resetDevices();
        resetService();
    }
    void TearDown() override { resetService(); }
    // Every call truncates the same telephony.ini and returns its path, so the next load reads
    // only this text.
    std::string write(const std::string& text) {
        const std::string path = (dir.path() + "/telephony.ini").toStdString();
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }
    static std::string name(DWORD id) { return lineDevice(id)->caps().name; }
    // Joins the configuration messages, one per line, for failure output and for finding a
    // "path:line: [section] key:" message.
    std::string messages() {
        std::string all;
        for (const auto& m : configurationMessages()) all += m + "\n";
        return all;
    }

    QTemporaryDir dir;
};

TEST_F(Channels, ASectionGivesItsChannelsInOrderBetweenTheOtherLines) {
    const auto path = write("[line1]\ntype = sim\nname = First\n"
                            "[line2]\ntype = sim\nname = Trunk\nchannels = 3\nno_answer_seconds = 5\n"
                            "[line3]\ntype = sim\nname = Last\nchannels = 1\n");
    // Five devices: First, Trunk's three channels, then Last.
    ASSERT_EQ(5u, loadConfiguration(path)) << messages();
    EXPECT_EQ(name(0), "First");
    EXPECT_EQ(name(1), "Trunk / 1");
    EXPECT_EQ(name(2), "Trunk / 2");
    EXPECT_EQ(name(3), "Trunk / 3");
    EXPECT_EQ(name(4), "Last") << "one channel keeps the plain name";
    // Independent lines: each has its own wave devices and the section's other keys.
    auto* a = dynamic_cast<sim::Line*>(lineDevice(1));
    auto* b = dynamic_cast<sim::Line*>(lineDevice(3));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->waveOutDevice(), b->waveOutDevice());
    EXPECT_NE(*a->caps().waveOut, *b->caps().waveOut);
    EXPECT_EQ(b->options().noAnswerTime, core::seconds(5));
}

TEST_F(Channels, BadCountsRefuseTheSectionNamingTheKey) {
    // Zero, 201, a negative count, a word and an empty value are each refused; 200 is accepted
    // below.
    for (const char* bad : {"0", "201", "-2", "three", ""}) {
        SCOPED_TRACE(bad);
        resetService();
        const auto path = write(std::string("[line1]\ntype = sim\nname = Trunk\nchannels = ") + bad +
                                "\n[line2]\ntype = sim\nname = Other\n");
        // Only [line2] loads, so Other becomes device 0.
        EXPECT_EQ(1u, loadConfiguration(path));
        EXPECT_EQ(name(0), "Other");
        EXPECT_NE(messages().find(path + ":4: [line1] channels: "), std::string::npos) << messages();
    }
    resetService();
    EXPECT_EQ(200u, loadConfiguration(write("[line1]\ntype = sim\nname = Big\nchannels = 200\n")));
    EXPECT_EQ(name(199), "Big / 200");
}

TEST_F(Channels, ATypeOfOneDevicePerSectionRefusesTheKey) {
    // This factory builds one sim::Line per section, so the type takes no channels key; the whole
    // section is refused and no device loads.
    registerProviderType("single", [](LineConfig& cfg) -> std::unique_ptr<LineDevice> {
        sim::LineOptions o;
        o.name = cfg.name();
        return std::make_unique<sim::Line>(o);
    });
    const auto path = write("[line1]\ntype = single\nname = One\nchannels = 2\n");
    EXPECT_EQ(0u, loadConfiguration(path));
    EXPECT_NE(messages().find(path + ":4: [line1] channels: unknown key"), std::string::npos) << messages();
}

}  // namespace
}  // namespace rvx::tapi
