// DOReroz on real ALSA devices, in real time, through ALSA's own plugins: playback goes
// to a file plugin (on a null slave) and recording reads a prepared raw file, so no sound
// card is needed. This is how a plain command-line program uses the component: a
// QCoreApplication and the real-time scheduler.
#include "foundation/core/scheduler.h"
#include "foundation/wave/alsa.h"
#include "foundation/wave/device.h"
#include "voice/doreroz.h"
#include "wave_images.h"
#include "real_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace rvx;
using namespace rvx::test;
namespace fs = std::filesystem;

namespace {

fs::path workDir() { return fs::path(::testing::TempDir()) / ("rvx_voice_alsa_" + std::to_string(::getpid())); }

int findDevice(bool output, const std::string& name) {
    const wave::UINT count = output ? wave::waveOutGetNumDevs() : wave::waveInGetNumDevs();
    for (wave::UINT i = 0; i < count; ++i) {
        wave::WAVEOUTCAPS oc;
        wave::WAVEINCAPS ic;
        const bool ok = output ? wave::waveOutGetDevCaps(i, &oc) == 0 : wave::waveInGetDevCaps(i, &ic) == 0;
        if (ok && name == (output ? oc.szPname : ic.szPname)) return static_cast<int>(i);
    }
    return -2;
}

class VoiceOnAlsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        input = counting(16000);  // one second at 8 kHz, 16 bits, mono
        rvx::test::useAlsaTestPcms(workDir(), "Voice test output", "Voice test input", input.data(), input.size());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(workDir(), ec);
    }

    void SetUp() override {
        rvx::test::useRealTime();
        wave::resetDevices();
        ASSERT_GT(wave::addAlsaDevices(), 0);
        out = findDevice(true, "Voice test output");
        in = findDevice(false, "Voice test input");
        ASSERT_GE(out, 0);
        ASSERT_GE(in, 0);
        voice = std::make_unique<DOReroz>();
        voice->OnSoundState = [this](TComponent*, TSoundState s, int pos, int err) {
            events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos) +
                             (err ? " err " + std::to_string(err) : ""));
        };
    }
    void TearDown() override {
        voice.reset();
        wave::resetDevices();
    }
    bool waitFor(const std::string& event) {
        return core::Scheduler::instance().runRealUntil(
            [&] { return !events.empty() && events.back() == event; }, core::seconds(20));
    }

    static inline Bytes input;
    int out = -2, in = -2;
    std::unique_ptr<DOReroz> voice;
    std::vector<std::string> events;
};

TEST_F(VoiceOnAlsa, PlaysAFileIntoTheOutputPlugin) {
    const Bytes data = counting(12000);  // 0.75 s: two buffers
    const std::string file = (workDir() / "play.wav").string();
    const Bytes image = pcmWave(8000, 16, 1, data);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    ASSERT_EQ(voice->Play(out, file, 0, -1), 0);
    ASSERT_TRUE(waitFor("ssPlayDone 11999"));
    EXPECT_EQ(events.front(), "ssPlayBegin 0");
    voice.reset();  // closes the PCM, which flushes the file
    const Bytes written = readFileBytes((workDir() / "out.raw").string());
    ASSERT_GE(written.size(), data.size());
    EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<long>(data.size())), data);
}

TEST_F(VoiceOnAlsa, RecordsTheInputPluginIntoAWaveFile) {
    const std::string file = (workDir() / "rec.wav").string();
    ASSERT_EQ(voice->Rec(in, file), 0);
    core::Scheduler::instance().runRealUntil([] { return false; }, core::ms(1000));
    voice->RecStop();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "ssRecBegin 0");
    int size = 0, rate = 0, bits = 0, channels = 0;
    ASSERT_EQ(voice->ValidateFile(file, size, rate, bits, channels), 0);
    EXPECT_EQ(events[1], "ssRecDone " + std::to_string(size - 1));
    EXPECT_EQ(size % 7200, 0);  // whole blocks only
    ASSERT_GE(size, 7200);
    const Bytes bytes = readFileBytes(file);
    EXPECT_EQ(Bytes(bytes.begin() + 46, bytes.begin() + 46 + 7200), Bytes(input.begin(), input.begin() + 7200));
}

}  // namespace
