// The ALSA devices for real, through ALSA's own file and null plugins: playback writes a
// file, recording reads one, so no sound card is needed.
#include "foundation/core/scheduler.h"
#include "foundation/wave/alsa.h"
#include "foundation/wave/device.h"
#include "foundation/wave/wave.h"
#include "wave_test_support.h"
#include "real_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <unistd.h>

namespace rvx::wave {
namespace {

namespace fs = std::filesystem;
using core::Scheduler;
using test::Buffer;
using test::NoticeSink;
using test::pattern;
using test::pcm;

// This is the limit for every real-time wait. These tests use the real clock because ALSA plays at
// its own pace.
constexpr auto kPatience = core::seconds(20);

// The process id keeps this folder apart from other runs that share the same temp directory.
fs::path workDir() { return fs::path(::testing::TempDir()) / ("rvx_alsa_" + std::to_string(::getpid())); }

std::vector<char> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Alsa : public ::testing::Test {
protected:
    // The PCMs are set up once per suite. The input device reads the 8000 bytes in recorded, and
    // the recording test compares against them.
    static void SetUpTestSuite() {
        recorded = pattern(8000, 5);
        rvx::test::useAlsaTestPcms(workDir(), "Rovanix test output", "Rovanix test input", recorded.data(), recorded.size());
    }

    static void TearDownTestSuite() { fs::remove_all(workDir()); }

    // If a named device isn't found, out or in stays WAVE_MAPPER, and each test asserts on that
    // before using the device.
    void SetUp() override {
        rvx::test::useRealTime();
        resetDevices();
        ASSERT_GT(addAlsaDevices(), 0);
        out = findDevice<WAVEOUTCAPS>(waveOutGetNumDevs(), &waveOutGetDevCaps, "Rovanix test output");
        in = findDevice<WAVEINCAPS>(waveInGetNumDevs(), &waveInGetDevCaps, "Rovanix test input");
    }
    void TearDown() override { resetDevices(); }

    template <typename Caps>
    static UINT findDevice(UINT count, MMRESULT (*caps)(UINT, Caps*, UINT), const std::string& name) {
        for (UINT i = 0; i < count; ++i) {
            Caps c;
            if (caps(i, &c, sizeof c) == MMSYSERR_NOERROR && name == c.szPname) return i;
        }
        return WAVE_MAPPER;
    }
    std::size_t count(UINT msg) const {
        std::size_t n = 0;
        for (const auto& x : sink.notices) n += x.msg == msg;
        return n;
    }
    // Runs the real clock until at least n notices of msg have arrived. Returns false if that
    // takes longer than kPatience.
    bool waitFor(UINT msg, std::size_t n) {
        return Scheduler::instance().runRealUntil([&] { return count(msg) >= n; }, kPatience);
    }
    // Buffers are kept in a std::list, so the returned reference and its header address stay fixed
    // while more buffers are added.
    Buffer& buffer(std::vector<char> bytes) {
        buffers.emplace_back(std::move(bytes));
        return buffers.back();
    }

    static inline std::vector<char> recorded;
    UINT out = WAVE_MAPPER, in = WAVE_MAPPER;
    NoticeSink sink;
    std::list<Buffer> buffers;
};

TEST_F(Alsa, HintsGiveTheDevicesByTheirDescriptions) {
    ASSERT_NE(out, WAVE_MAPPER);
    ASSERT_NE(in, WAVE_MAPPER);
    // The null plugin must never be offered as a device.
    for (const auto& h : alsaPcmHints()) EXPECT_NE(h.pcm, "null");
    // A hint without IOID is both a playback and a recording device.
    EXPECT_NE(findDevice<WAVEINCAPS>(waveInGetNumDevs(), &waveInGetDevCaps, "Rovanix test output"), WAVE_MAPPER);
}

TEST_F(Alsa, PlaybackWritesEveryBufferInOrder) {
    ASSERT_NE(out, WAVE_MAPPER);
    const fs::path file = workDir() / "out.raw";
    fs::remove(file);
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX f = pcm(8000, 1, 16);
    // At 8000 Hz, mono, 16-bit, the rate is 16000 bytes a second: a's 3200 bytes last 0.2 s and
    // b's 1600 bytes last 0.1 s.
    ASSERT_EQ(waveOutOpen(&h, out, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer& a = buffer(pattern(3200, 1));
    Buffer& b = buffer(pattern(1600, 2));
    for (Buffer* x : {&a, &b}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &x->hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &x->hdr), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(waitFor(MM_WOM_DONE, 2));
    std::vector<const WAVEHDR*> done;
    for (const auto& n : sink.notices)
        if (n.msg == MM_WOM_DONE) done.push_back(n.hdr);
    EXPECT_EQ(done, (std::vector<const WAVEHDR*>{&a.hdr, &b.hdr}));
    EXPECT_EQ(sink.notices.front().msg, MM_WOM_OPEN);
    MMTIME t;
    ASSERT_EQ(waveOutGetPosition(h, &t), MMSYSERR_NOERROR);
    // 3200 + 1600 = 4800 bytes played.
    EXPECT_EQ(t.u.cb, 4800u);

    // Paused, a buffer stays queued however long the pause; restarted, it plays out.
    Buffer& p = buffer(pattern(8000, 4));  // half a second
    ASSERT_EQ(waveOutPrepareHeader(h, &p.hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &p.hdr), MMSYSERR_NOERROR);
    // The predicate never holds, so this waits the full 700 ms. That is longer than the half
    // second the paused buffer would need.
    Scheduler::instance().runRealUntil([] { return false; }, core::ms(700));
    EXPECT_EQ(count(MM_WOM_DONE), 2u);
    EXPECT_TRUE(p.hdr.dwFlags & WHDR_INQUEUE);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitFor(MM_WOM_DONE, 3));
    ASSERT_EQ(waveOutGetPosition(h, &t), MMSYSERR_NOERROR);
    // 4800 + 8000 = 12800. The time spent paused adds nothing to the position.
    EXPECT_EQ(t.u.cb, 12800u);

    // A reset in the middle of a long buffer hands it back at once.
    Buffer& c = buffer(pattern(80000, 3));  // five seconds
    ASSERT_EQ(waveOutPrepareHeader(h, &c.hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &c.hdr), MMSYSERR_NOERROR);
    // The reset is issued only once the position has passed 12800, which means c has begun
    // playing.
    ASSERT_TRUE(Scheduler::instance().runRealUntil(
        [&] { return waveOutGetPosition(h, &t) == MMSYSERR_NOERROR && t.u.cb > 12800; }, kPatience));
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitFor(MM_WOM_DONE, 4));
    EXPECT_EQ(sink.notices.back().hdr, &c.hdr);
    ASSERT_EQ(waveOutGetPosition(h, &t), MMSYSERR_NOERROR);
    EXPECT_LT(t.u.cb, 80000u);

    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitFor(MM_WOM_CLOSE, 1));
    // The file is read only after the close notice. Only the first 4800 bytes are compared,
    // because the rest depends on where the reset cut c.
    const std::vector<char> written = readFile(file);
    ASSERT_GE(written.size(), 4800u);
    std::vector<char> expected = a.data;
    expected.insert(expected.end(), b.data.begin(), b.data.end());
    EXPECT_EQ(std::vector<char>(written.begin(), written.begin() + 4800), expected);
}

TEST_F(Alsa, RecordingDeliversTheFileInOrder) {
    ASSERT_NE(in, WAVE_MAPPER);
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = pcm(8000, 1, 16);
    ASSERT_EQ(waveInOpen(&h, in, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // At 16000 bytes a second, each 1600-byte buffer holds a tenth of a second of the input file.
    Buffer& a = buffer(std::vector<char>(1600));
    Buffer& b = buffer(std::vector<char>(1600));
    for (Buffer* x : {&a, &b}) {
        ASSERT_EQ(waveInPrepareHeader(h, &x->hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, &x->hdr), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitFor(MM_WIM_DATA, 2));
    // Both buffers have already come back, so the reset adds no third data notice; the size check
    // below relies on that.
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    std::vector<const test::Notice*> data;
    for (const auto& n : sink.notices)
        if (n.msg == MM_WIM_DATA) data.push_back(&n);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]->hdr, &a.hdr);
    EXPECT_EQ(data[1]->hdr, &b.hdr);
    EXPECT_EQ(data[0]->bytesRecorded, 1600u);
    EXPECT_EQ(a.data, std::vector<char>(recorded.begin(), recorded.begin() + 1600));
    EXPECT_EQ(b.data, std::vector<char>(recorded.begin() + 1600, recorded.begin() + 3200));
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitFor(MM_WIM_CLOSE, 1));
}

TEST_F(Alsa, MissingPcmAnswersNoDriver) {
    // A PCM name that ALSA doesn't know still registers, but opening it gives MMSYSERR_NODRIVER,
    // for output and for input alike.
    const UINT id = addOutputDevice(makeAlsaOutputDevice("rvx_no_such_pcm", "Nothing"));
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX f = pcm(8000, 1, 16);
    EXPECT_EQ(waveOutOpen(&h, id, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
    const UINT inId = addInputDevice(makeAlsaInputDevice("rvx_no_such_pcm", "Nothing"));
    HWAVEIN hi = nullptr;
    EXPECT_EQ(waveInOpen(&hi, inId, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
}

}  // namespace
}  // namespace rvx::wave
