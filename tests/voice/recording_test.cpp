#include "voice_fixture.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>

using namespace rvx;
using namespace rvx::test;
using Strings = std::vector<std::string>;

namespace {

class RecordingTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        in->setDeliveryPeriod(core::ms(10));  // blocks of 0.45 s arrive on time
        script = counting(100000);
        in->setScript(std::vector<char>(script.begin(), script.end()), wave::VirtualInputDevice::After::Silence);
    }

    // The file a recording of the given data bytes leaves (8 kHz, 16 bits, mono).
    static Bytes recorded(const Bytes& data) {
        Bytes expected = rvx::riff::waveHeader(rvx::riff::PcmFormat{}, static_cast<std::uint32_t>(38 + data.size() + data.size() % 2),
                                               static_cast<std::uint32_t>(data.size()));
        expected.insert(expected.end(), data.begin(), data.end());
        if (data.size() % 2) expected.push_back(0);
        return expected;
    }
    Bytes scriptPart(std::size_t from, std::size_t count) const {
        return Bytes(script.begin() + static_cast<long>(from), script.begin() + static_cast<long>(from + count));
    }
    // Levels reported by OnVUMeter, with their times in ms.
    void watchLevels() {
        voice->EnableVUMeter = true;
        voice->OnVUMeter = [this](TComponent*, int level) {
            levels.push_back({sched().now().count() / 1000, level});
        };
    }

    Bytes script;
    std::vector<std::pair<std::int64_t, int>> levels;
};

}  // namespace

namespace {

// Files of this process may not grow past `bytes` while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small{bytes, saved_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    void (*oldHandler_)(int);
    rlimit saved_{};
    bool ok_ = false;
};

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(RecordingTest, RecordsWholeBlocksIntoANewFile) {
    const std::string f = dir.write("rec.wav", Bytes{1, 2, 3});  // emptied by the recording
    ASSERT_EQ(voice->Rec(-1, f), 0);
    EXPECT_EQ(takeEvents(), Strings{"ssRecBegin 0"});
    EXPECT_EQ(voice->RecordingState(), rsRecording);
    EXPECT_EQ(voice->Rec(-1, f), -2);
    EXPECT_EQ(voice->Rec(inId + 2, f), 36);
    run(1000);  // blocks at 450 and 900 ms
    voice->RecStop();
    EXPECT_EQ(takeEvents(), Strings{"ssRecDone 14399"});
    EXPECT_EQ(voice->RecordingState(), rsIdle);
    EXPECT_FALSE(in->isOpen());
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(0, 14400)));
    voice->RecStop();  // not recording: nothing
    EXPECT_TRUE(events.empty());
}

TEST_F(RecordingTest, StopBeforeTheFirstBlockLeavesAnEmptyWaveFile) {
    const std::string f = dir.file("empty.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    voice->RecStop();
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecDone -1"}));
    EXPECT_EQ(readFileBytes(f), recorded({}));
    EXPECT_EQ(readFileBytes(f).size(), 46u);
}

TEST_F(RecordingTest, RecordingAndListeningShareOneDevice) {
    const std::string f = dir.file("shared.wav");
    ASSERT_EQ(voice->ListenStart(-1), 0);
    EXPECT_EQ(voice->ListenStart(-1), -2);
    EXPECT_EQ(voice->ListenStart(inId + 1), 36);
    run(500);
    ASSERT_EQ(voice->Rec(inId, f), 0);  // uses the listening device
    run(900);                           // blocks at 900 and 1350 ms
    voice->RecStop();
    EXPECT_TRUE(in->isOpen());
    EXPECT_EQ(voice->ListeningState(), lasListening);
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(7200, 14400)));
    voice->ListenStop();
    EXPECT_FALSE(in->isOpen());
    EXPECT_EQ(in->openCount(), 1u);
    EXPECT_EQ(takeEvents(), (Strings{"ssListenBegin 0", "ssRecBegin 0", "ssRecDone 14399", "ssListenDone 0"}));

    // Listening started during a recording stops without ending it.
    ASSERT_EQ(voice->Rec(-1, f), 0);
    ASSERT_EQ(voice->ListenStart(-1), 0);
    voice->ListenStop();
    EXPECT_TRUE(in->isOpen());
    EXPECT_EQ(voice->RecordingState(), rsRecording);
    run(500);
    voice->RecStop();
    EXPECT_FALSE(in->isOpen());
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssListenBegin 0", "ssListenDone 0", "ssRecDone 7199"}));
}

TEST_F(RecordingTest, PauseKeepsMeasuringButWritesNothing) {
    const std::string f = dir.file("paused.wav");
    ASSERT_EQ(voice->Rec(-1, f), 0);
    EXPECT_EQ(voice->RecContinue(), 0);  // not paused: nothing
    run(500);
    EXPECT_EQ(voice->RecPause(), 0);
    EXPECT_EQ(voice->RecPause(), 0);
    EXPECT_EQ(voice->RecordingState(), rsPaused);
    run(900);  // two blocks measured only
    EXPECT_EQ(voice->RecContinue(), 0);
    run(450);
    voice->RecStop();
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecPaused 7199", "ssRecPaused 7199", "ssRecResumed 7199",
                                     "ssRecDone 14399"}));
    Bytes expected = scriptPart(0, 7200);
    const Bytes fourth = scriptPart(21600, 7200);
    expected.insert(expected.end(), fourth.begin(), fourth.end());
    EXPECT_EQ(readFileBytes(f), recorded(expected));
    EXPECT_EQ(voice->RecPause(), 0);  // not recording
    EXPECT_TRUE(events.empty());
}

TEST_F(RecordingTest, AFailedStartLeavesNothingOpenAndTheOldFileAlone) {
    EXPECT_EQ(voice->Rec(inId, dir.file("no/folder/x.wav")), -97);
    EXPECT_EQ(voice->Rec(inId, ""), -10);
    const std::string old = dir.write("old.wav", Bytes{9, 9});
    in->options().openError = wave::MMSYSERR_ALLOCATED;
    EXPECT_EQ(voice->Rec(inId, old), 10);
    EXPECT_EQ(readFileBytes(old), (Bytes{9, 9}));
    EXPECT_EQ(voice->ListenStart(inId), 10);
    in->options().openError = wave::MMSYSERR_NOERROR;
    EXPECT_EQ(voice->Rec(-2, old), 11);
    EXPECT_EQ(voice->RecordingState(), rsIdle);
    EXPECT_EQ(voice->ListeningState(), lasIdle);
    EXPECT_EQ(in->openCount(), 0u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    wave::resetDevices();
    EXPECT_EQ(voice->Rec(-1, old), 16);
    std::string name = "kept";
    EXPECT_EQ(voice->RecGetDevName(-1, name), 16);
    EXPECT_EQ(name, "kept");
}

TEST_F(RecordingTest, PropertiesRefuseBadValuesAndKeepTheOld) {
    struct Case {
        std::function<void()> set;
        std::function<int()> get;
        int kept;
        const char* message;
    } cases[] = {
        {[&] { voice->SetFmtRecBitsPerSample(12); }, [&] { return voice->FmtRecBitsPerSample(); }, 16,
         "The valid values for the FmtRecBitsPerSample are 8 or 16."},
        {[&] { voice->SetFmtRecChannels(0); }, [&] { return voice->FmtRecChannels(); }, 1,
         "Invalid value for FmtRecChannels property specified."},
        {[&] { voice->SetFmtRecSamplesPerSec(-1); }, [&] { return voice->FmtRecSamplesPerSec(); }, 8000,
         "Invalid value for FmtRecSamplesPerSec property specified."},
        {[&] { voice->SilenceDetection().SetSeconds(61); }, [&] { return voice->SilenceDetection().Seconds(); }, 3,
         "Interval must be between 0 and 60 seconds"},
        {[&] { voice->SilenceDetection().SetLevel(32001); }, [&] { return voice->SilenceDetection().Level(); }, 6500,
         "Level must be between 0 and 32000"},
        {[&] { voice->TimerRec().SetMilliseconds(-1); }, [&] { return voice->TimerRec().Milliseconds(); }, 1000,
         "Interval cannot be negative."},
    };
    for (const auto& c : cases) {
        recordedUi().clear();
        c.set();
        EXPECT_EQ(recordedUi().messages, Strings{c.message});
        EXPECT_EQ(c.get(), c.kept);
    }
    recordedUi().clear();
    voice->SetFmtRecSamplesPerSec(0);
    voice->SilenceDetection().SetSeconds(60);
    voice->SilenceDetection().SetLevel(0);
    EXPECT_TRUE(recordedUi().messages.empty());
    EXPECT_EQ(voice->FmtRecSamplesPerSec(), 0);
    // A format that makes zero-byte blocks is refused before anything opens.
    const std::string f = dir.file("zero.wav");
    EXPECT_EQ(voice->Rec(inId, f), 14);
    EXPECT_EQ(voice->ListenStart(inId), 14);
    EXPECT_EQ(in->openCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(f));
    voice->SetFmtRecSamplesPerSec(1);  // 2 bytes a second: a 1-byte block but a 0-byte level step
    EXPECT_EQ(voice->ListenStart(inId), 14);
}

TEST_F(RecordingTest, LevelsAreBlockPeaksDeliveredEvery150ms) {
    struct Case {
        int bits;
        Bytes pcm;
        int level;
    } cases[] = {
        {8, Bytes(4000, 128), 0},
        {8, Bytes(4000, 0), 32768},
        {8, Bytes(4000, 255), 32512},
        {16, samples16(std::vector<int>(2000, -32768)), 32768},
        {16, samples16(std::vector<int>(2000, 1234)), 1234},
    };
    watchLevels();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        levels.clear();
        voice->SetFmtRecBitsPerSample(c.bits);
        in->setScript(std::vector<char>(c.pcm.begin(), c.pcm.end()), wave::VirtualInputDevice::After::Repeat);
        const auto t0 = sched().now().count() / 1000;
        ASSERT_EQ(voice->ListenStart(inId), 0);
        run(1300);
        voice->ListenStop();
        // Two blocks, three levels each, at 0, 150 and 300 ms after the block.
        ASSERT_EQ(levels.size(), 6u);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].second, c.level);
            EXPECT_EQ(levels[i].first - t0, static_cast<std::int64_t>(450 * (1 + i / 3) + 150 * (i % 3)));
        }
    }
}

TEST_F(RecordingTest, SilenceIsReportedAfterSevenQuietBlocksForThreeSeconds) {
    std::vector<std::int64_t> detected;
    voice->OnSilenceDetected = [&](TComponent*) { detected.push_back(sched().now().count() / 1000); };
    voice->SilenceDetection().SetEnabled(true);
    // A peak of exactly the level counts as quiet; one loud block starts the count again.
    Bytes pcm = samples16(std::vector<int>(3600 * 10, 6500));
    const Bytes loud = samples16({-6501});
    std::copy(loud.begin(), loud.end(), pcm.begin() + 7200 * 2 + 100);  // in the third block
    in->setScript(std::vector<char>(pcm.begin(), pcm.end()), wave::VirtualInputDevice::After::Silence);
    ASSERT_EQ(voice->ListenStart(inId), 0);
    run(17 * 450 + 10);
    voice->ListenStop();
    EXPECT_EQ(detected, (std::vector<std::int64_t>{(3 + 7) * 450, (3 + 14) * 450}));
}

TEST_F(RecordingTest, TimerRecFollowsTheRecordingPosition) {
    std::vector<std::pair<std::int64_t, int>> ticks;
    voice->OnTimerRec = [&](TComponent*, int pos) { ticks.push_back({sched().now().count() / 1000, pos}); };
    voice->TimerRec().SetEnabled(true);
    ASSERT_EQ(voice->Rec(inId, dir.file("t.wav")), 0);
    run(2000);
    voice->RecPause();
    voice->RecStop();
    // Synchronised at the second block (7199 written, 14400 captured), then written - 1
    // + captured since (the device delivers every 10 ms: 1880 ms at the 1890 ms tick);
    // the pause and the stop report what was written.
    EXPECT_EQ(ticks, (std::vector<std::pair<std::int64_t, int>>{
                         {450, 0}, {900, 7199}, {1890, 7199 + (1880 - 900) * 16}, {2000, 28799}, {2450, 28799}}));
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecPaused 28799", "ssRecDone 28799"}));
}

TEST_F(RecordingTest, ADeviceFailureEndsTheRecordingWithAValidFile) {
    const std::string f = dir.file("failed.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    run(1000);
    in->failNow();
    run(10);
    EXPECT_EQ(voice->RecordingState(), rsIdle);
    EXPECT_FALSE(in->isOpen());
    const Strings e = takeEvents();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2], "ssError 0 err 9");
    // Both buffers came back; what they held is in the file.
    const Bytes file = readFileBytes(f);
    int size = 0, rate = 0, bits = 0, channels = 0;
    EXPECT_EQ(voice->ValidateFile(f, size, rate, bits, channels), 0);
    EXPECT_EQ(e[1], "ssRecDone " + std::to_string(size - 1));
    EXPECT_EQ(Bytes(file.begin() + 46, file.begin() + 46 + 14400), scriptPart(0, 14400));
}

TEST_F(RecordingTest, AFileThatCannotGrowEndsTheRecordingWithDoneThenError) {
    const std::string f = dir.file("full.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    {
        FileSizeLimit limit(46 + 7200 + 100);  // one block and a bit
        ASSERT_TRUE(limit.ok());
        run(1000);
    }
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecDone 7199", "ssError 0 err -93"}));
    EXPECT_FALSE(in->isOpen());
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(0, 7200)));  // whole blocks only
}

TEST_F(RecordingTest, AThrowingLevelHandlerLosesNoBlock) {
    voice->EnableVUMeter = true;
    voice->OnVUMeter = [](TComponent*, int) { throw std::runtime_error("meter failed"); };
    const std::string f = dir.file("meter.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    run(2000);
    voice->RecStop();
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(0, 4 * 7200)));
    // Three levels a block; the stop cuts the last block's third.
    EXPECT_EQ(recordedUi().exceptions.size(), 11u);
}

TEST_F(RecordingTest, DestroyingWhileRecordingAndListeningDeliversNothing) {
    const std::string f = dir.file("d.wav");
    watchLevels();
    ASSERT_EQ(voice->Rec(inId, f), 0);
    ASSERT_EQ(voice->ListenStart(inId), 0);
    run(1000);
    takeEvents();
    voice.reset();
    runToIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(in->isOpen());
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(0, 14400)));
}


// With an odd block size (11025 Hz, 8 bits: 4961 bytes) and a disk that holds exactly one
// block, neither the second block nor the pad byte fits. The recording ends with one
// ssError, and the file keeps the first block with sizes that describe what is there.
TEST_F(RecordingTest, AFullDiskKeepsTheSamplesOfAnOddSizedRecording) {
    voice->SetFmtRecSamplesPerSec(11025);
    voice->SetFmtRecBitsPerSample(8);
    const std::string f = dir.file("odd.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    {
        FileSizeLimit limit(46 + 4961);
        ASSERT_TRUE(limit.ok());
        run(1000);
    }
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecDone 4960", "ssError 0 err -93"}));
    rvx::riff::PcmFormat format{1, 1, 11025, 11025, 1, 8};
    Bytes expected = rvx::riff::waveHeader(format, 38 + 4961, 4961);
    const Bytes samples = scriptPart(0, 4961);
    expected.insert(expected.end(), samples.begin(), samples.end());
    EXPECT_EQ(readFileBytes(f), expected);
    int size = 0, rate = 0, bits = 0, channels = 0;
    EXPECT_EQ(voice->ValidateFile(f, size, rate, bits, channels), 0);
    EXPECT_EQ(size, 4961);
    EXPECT_EQ(folderEntries(dir.path()), Strings{"odd.wav"});
}

// A file that cannot be put in place (its name became a folder meanwhile) ends with
// ssRecDone and one ssError, and leaves no temporary file.
TEST_F(RecordingTest, AFinishThatCannotReplaceTheFileReportsOneErrorAndLeavesNoTemporaryFile) {
    const std::string f = dir.file("gone.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    run(500);
    std::filesystem::create_directories(std::filesystem::path(f) / "inside");
    voice->RecStop();
    EXPECT_EQ(takeEvents(), (Strings{"ssRecBegin 0", "ssRecDone 7199", "ssError 0 err -93"}));
    EXPECT_EQ(folderEntries(dir.path()), Strings{"gone.wav"});
    EXPECT_TRUE(std::filesystem::is_directory(f));
}

// Leftovers of a crashed recording go with the next recording into that folder; a file
// another recording is writing is refused and its recording goes on.
TEST_F(RecordingTest, OneRecordingAtATimeIntoAFileAndLeftoversAreCleanedUp) {
    dir.write(".old.wav.~rvx-rec-Ab12Cd", Bytes(100, 1));
    dir.write("keep.wav.rec-toolong", Bytes(3, 1));  // not a name the recorder makes
    const std::string f = dir.file("one.wav");
    ASSERT_EQ(voice->Rec(inId, f), 0);
    const Strings during = folderEntries(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".one.wav.~rvx-rec-", 0), 0u);
    EXPECT_EQ(during[1], "keep.wav.rec-toolong");

    auto second = std::make_unique<DOReroz>();
    const int secondIn = static_cast<int>(wave::addInputDevice(std::make_shared<wave::VirtualInputDevice>(std::string("In 2"))));
    EXPECT_EQ(second->Rec(secondIn, f), -96);
    EXPECT_EQ(second->RecordingState(), rsIdle);
    run(500);
    voice->RecStop();
    EXPECT_EQ(readFileBytes(f), recorded(scriptPart(0, 7200)));
    // Once the first is done the file is free again.
    ASSERT_EQ(second->Rec(secondIn, f), 0);
    second->RecStop();
    EXPECT_EQ(readFileBytes(f).size(), 46u);
    EXPECT_EQ(folderEntries(dir.path()), (Strings{"keep.wav.rec-toolong", "one.wav"}));
}

// A recording through a symbolic link replaces the link's target, with its permission bits.
TEST_F(RecordingTest, ARecordingThroughALinkWritesItsTargetAndKeepsItsMode) {
    namespace fs = std::filesystem;
    const std::string target = dir.write("real.wav", Bytes{1, 2, 3});
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directory(dir.file("sub"));
    const std::string link = dir.file("sub/link.wav");
    fs::create_symlink("../real.wav", link);
    ASSERT_EQ(voice->Rec(inId, link), 0);
    run(500);
    voice->RecStop();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFileBytes(target), recorded(scriptPart(0, 7200)));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folderEntries(dir.path()), (Strings{"real.wav", "sub"}));
}
