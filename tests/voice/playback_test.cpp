/*
 * Exercises the DOReroz component's file and memory wave handling, its playback and its background
 * mixing against a test output device that the VoiceTest fixture supplies as out and outId. The
 * fixture's scheduler clock moves only when a test runs it, so timings and byte counts are exact:
 * an 8000 Hz 16-bit mono file plays 16000 bytes a second. OnSoundState reports reach events as
 * "state position" strings, and takeEvents hands them over. Later tests cover handlers that call
 * back into the component from inside those reports.
 */
#include "voice_fixture.h"

#include <algorithm>
#include <utility>

using namespace rvx;
using namespace rvx::test;
using Strings = std::vector<std::string>;

// ------------------------------------------------------------------ files and memory

TEST(FmtByteToTime, FormatsMinutesSecondsAndFractions) {
    // Each case turns a byte position into minutes:seconds, plus precision digits of fraction. At
    // 8000 Hz 16-bit mono, 24000 bytes is 1.5 s, giving "00:01:5", and 24160 is 1.51 s, giving
    // "00:01:51". 44100 Hz 16-bit stereo is 176400 bytes a second, so 61.1 s gives "01:01:1". A
    // negative position and a zero rate both give zero time.
    struct Case {
        int rate, bits, channels, position, precision;
        const char* text;
    } cases[] = {
        {8000, 16, 1, 16000, 0, "00:01"},     {8000, 16, 1, 24000, 1, "00:01:5"},
        {8000, 16, 1, 24160, 2, "00:01:51"},  {8000, 16, 1, 9600000, 0, "10:00"},
        {8000, 16, 1, -5, 2, "00:00:00"},     {0, 16, 1, 1000, 0, "00:00"},
        {8000, 16, 1, 16161, 2, "00:01:01"},  // odd 16-bit position lowered to 16160
        {8000, 8, 1, 8001, 2, "00:01:00"},    {44100, 16, 2, 176400 * 61 + 17640, 1, "01:01:1"},
    };
    // Streaming the position names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(DOReroz::FmtByteToTime(c.rate, c.bits, c.channels, c.position, c.precision), c.text)
            << c.position;
}

class WaveFilesTest : public VoiceTest {};

// For a good file, size is the data byte count (300), not the file size.
TEST_F(WaveFilesTest, ValidateFileAndMemoryGetInfo) {
    const Bytes good = pcmWave(11025, 8, 2, counting(300));
    int size = 1, rate = 1, bits = 1, channels = 1;
    EXPECT_EQ(voice->ValidateFile(dir.write("good.wav", good), size, rate, bits, channels), 0);
    EXPECT_EQ((std::vector<int>{size, rate, bits, channels}), (std::vector<int>{300, 11025, 8, 2}));
    EXPECT_EQ(voice->MemoryGetInfo(good.data(), static_cast<int>(good.size()), size, rate, bits, channels), 0);
    EXPECT_EQ(size, 300);

    // ValidateFile fails each of these with the expected code.
    struct Case {
        std::string file;
        int expected;
    } cases[] = {
        {dir.file("missing.wav"), -97},
        {"", -10},
        {dir.write("empty.wav", riffWave({chunk("fmt ", fmtPayload(8000, 16, 1)), chunk("data", {})})), -88},
        {dir.write("float.wav", riffWave({chunk("fmt ", fmtPayload(8000, 32, 1, 16, 3)), chunk("data", Bytes(8))})),
         37},
    };
    for (const auto& c : cases) {
        // The outputs are preset to 7, so the check below proves that every failure clears all
        // four.
        size = rate = bits = channels = 7;
        EXPECT_EQ(voice->ValidateFile(c.file, size, rate, bits, channels), c.expected) << c.file;
        EXPECT_EQ((std::vector<int>{size, rate, bits, channels}), (std::vector<int>{0, 0, 0, 0}));
    }
    size = 7;
    // Only the first 12 bytes of the image are passed, and the call fails with size cleared.
    EXPECT_EQ(voice->MemoryGetInfo(good.data(), 12, size, rate, bits, channels), 37);
    EXPECT_EQ(size, 0);
}

// The loaded block holds the whole file, header included, and stays valid until MemoryRelease.
TEST_F(WaveFilesTest, MemoryLoadFileKeepsBlocksUntilReleased) {
    const Bytes image = pcmWave(8000, 16, 1, counting(200));
    void* block = nullptr;
    int size = 0;
    ASSERT_EQ(voice->MemoryLoadFile(dir.write("a.wav", image), block, size), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + size), image);
    voice->MemoryRelease(block);

    // An empty file still succeeds, giving a null block and size 0.
    EXPECT_EQ(voice->MemoryLoadFile(dir.write("empty.bin", {}), block, size), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(voice->MemoryLoadFile(dir.file("missing.wav"), block, size), -97);
    // A block still loaded is freed with the component (the leak checker watches).
    ASSERT_EQ(voice->MemoryLoadFile(dir.file("a.wav"), block, size), 0);
}

// ------------------------------------------------------------------ playback

class PlaybackTest : public VoiceTest {
protected:
    // Builds a 16-bit mono file of counting bytes, by default at 8000 Hz, i.e. 16000 bytes a
    // second.
    std::string file16(const std::string& name, std::size_t bytes, unsigned rate = 8000) {
        return dir.write(name, pcmWave(rate, 16, 1, counting(bytes)));
    }
};

TEST_F(PlaybackTest, PlaysTheWholeFileAndReportsTheLastByte) {
    const Bytes data = counting(16000);
    const std::string f = dir.write("a.wav", pcmWave(8000, 16, 1, data));
    // An end position past the data plays up to the last byte.
    ASSERT_EQ(voice->Play(outId, f, 0, 10000000), 0);
    // ssPlayBegin is delivered inside Play, before it returns.
    EXPECT_EQ(takeEvents(), Strings{"ssPlayBegin 0"});  // before Play returned
    EXPECT_EQ(voice->PlayingState(), psPlaying);
    EXPECT_EQ(voice->FmtPlaySamplesPerSec(), 8000);
    runUntilIdlePlay();
    // 16000 bytes end at position 15999.
    EXPECT_EQ(takeEvents(), Strings{"ssPlayDone 15999"});
    EXPECT_EQ(asBytes(out->lastLog().heard), data);
    EXPECT_FALSE(out->isOpen());
    // Half-second buffers: 8000 bytes at a time.
    EXPECT_EQ(sched().now(), core::ms(1000));
    EXPECT_EQ(voice->FmtPlayBitsPerSample(), 16);  // kept after the end
}

TEST_F(PlaybackTest, StartAndEndPositionsAreAdjusted) {
    // Case 1: 16-bit start 3 is lowered to byte 2 and end 6 is raised to byte 7, so 6 bytes play,
    // yet the reports keep the given start. Case 2: 8-bit, with start 10 past end 5, plays only
    // byte 5. Case 3: a negative start plays from 0, and end -1 plays to the last byte, 99.
    struct Case {
        unsigned bits;
        int start, end;
        std::size_t firstByte, count;
        Strings events;
    } cases[] = {
        {16, 3, 6, 2, 6, {"ssPlayBegin 3", "ssPlayDone 7"}},
        {8, 10, 5, 5, 1, {"ssPlayBegin 10", "ssPlayDone 5"}},
        {16, -7, -1, 0, 100, {"ssPlayBegin -7", "ssPlayDone 99"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string f = dir.write("p.wav", pcmWave(8000, c.bits, 1, counting(100)));
        ASSERT_EQ(voice->Play(outId, f, c.start, c.end), 0);
        runUntilIdlePlay();
        EXPECT_EQ(takeEvents(), c.events);
        const Bytes all = counting(100);
        EXPECT_EQ(asBytes(out->lastLog().heard),
                  Bytes(all.begin() + static_cast<long>(c.firstByte), all.begin() + static_cast<long>(c.firstByte + c.count)));
    }
    // Of the negative end positions, only -1 means "to the end"; -2 is refused with -10.
    EXPECT_EQ(voice->Play(outId, dir.file("p.wav"), 0, -2), -10);
}

TEST_F(PlaybackTest, PauseResumeAndStopReportTheDevicePosition) {
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 32000), 100, -1), 0);
    run(300);
    EXPECT_EQ(voice->PlayPause(), 0);
    EXPECT_EQ(voice->PlayingState(), psPaused);
    run(5000);  // nothing plays while paused
    EXPECT_EQ(voice->PlayContinue(), 0);
    EXPECT_EQ(voice->PlayContinue(), 0);  // not paused: nothing
    run(200);
    voice->PlayStop();
    voice->PlayStop();  // idle: nothing
    // Pausing while idle returns 0 and reports nothing.
    EXPECT_EQ(voice->PlayPause(), 0);
    // 300 ms = 4800 bytes, then 200 ms more; positions count from the start position.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 100", "ssPlayPaused 4900", "ssPlayResumed 4900", "ssPlayDone 8100"}));
    // 4800 + 3200 bytes were heard; the first 100 bytes before the start position are never
    // played.
    EXPECT_EQ(out->lastLog().heard.size(), 8000u);
    EXPECT_FALSE(out->isOpen());
}

TEST_F(PlaybackTest, PauseRightAfterACompletionKeepsBothBuffersGoing) {
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 48000), 0, -1), 0);
    // The first buffer's completion is queued but not handled yet when the pause comes.
    sched().runUntil([&] { return out->lastLog().heard.size() >= 8000; }, core::seconds(5));
    // Pausing and continuing at once must not lose the completion queued before the pause.
    EXPECT_EQ(voice->PlayPause(), 0);
    EXPECT_EQ(voice->PlayContinue(), 0);
    // 48000 bytes at 16000 a second is 3 s, so the clock check below finding exactly 3000 ms means
    // no buffer was dropped or delayed.
    runUntilIdlePlay();
    EXPECT_EQ(out->lastLog().heard.size(), 48000u);
    EXPECT_EQ(sched().now(), core::ms(3000));  // no gaps
    EXPECT_EQ(takeEvents().back(), "ssPlayDone 47999");
}

TEST_F(PlaybackTest, ANewPlayEndsTheOldOneFirst) {
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 16000), 0, -1), 0);
    run(250);
    ASSERT_EQ(voice->Play(outId, file16("b.wav", 1000), 0, -1), 0);
    runUntilIdlePlay();
    // The old playback reports where it got to, 250 ms = 4000 bytes, rather than its last byte.
    // The device is then opened a second time.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 4000", "ssPlayBegin 0", "ssPlayDone 999"}));
    EXPECT_EQ(out->openCount(), 2u);
}

TEST_F(PlaybackTest, RefillFailuresStopWithTheirEvents) {
    // Data chunks that claim more bytes than the file holds: the read after the real
    // bytes returns nothing.
    auto shortFile = [&](const std::string& name, std::size_t held, std::uint32_t claimed) {
        Bytes image = riffWave({chunk("fmt ", fmtPayload(8000, 16, 1)), chunk("data", counting(held))});
        // The claimed length goes into the four bytes at offset 40, low byte first.
        for (int i = 0; i < 4; ++i) image[40 + i] = static_cast<unsigned char>(claimed >> (8 * i));
        return dir.write(name, image);
    };
    // First refill fails: no ssPlayBegin.
    EXPECT_EQ(voice->Play(outId, shortFile("a.wav", 0, 100), 0, -1), -93);
    // Play returns -93, and only the done report at 0 is given.
    EXPECT_EQ(takeEvents(), Strings{"ssPlayDone 0"});
    // Second refill fails inside Play.
    EXPECT_EQ(voice->Play(outId, shortFile("b.wav", 8000, 20000), 0, -1), -93);
    // 8000 bytes fill one buffer, so the read for the second buffer fails while Play is still
    // running.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 0"}));
    // A refill after a completion fails: ssPlayDone, then ssError.
    EXPECT_EQ(voice->Play(outId, shortFile("c.wav", 16000, 30000), 0, -1), 0);
    runUntilIdlePlay();
    // Play returned 0 here, since 16000 bytes fill both starting buffers. The third read comes
    // from a completion, so done at 8000 is followed by an error report carrying -93.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 8000", "ssError 0 err -93"}));
    EXPECT_FALSE(out->isOpen());
    // The device failing under the playback: its close notice ends the playback.
    ASSERT_EQ(voice->Play(outId, file16("d.wav", 32000), 0, -1), 0);
    run(700);
    // 700 ms is 11200 bytes, the most the device can have confirmed.
    out->failNow();
    runUntilIdlePlay();
    const Strings e = takeEvents();
    ASSERT_EQ(e.size(), 2u) << ::testing::PrintToString(e);
    EXPECT_EQ(e[1].rfind("ssPlayDone ", 0), 0u);  // at the last position the device confirmed
    EXPECT_LE(std::stoi(e[1].substr(11)), 11200);
    EXPECT_FALSE(out->isOpen());
}

TEST_F(PlaybackTest, DeviceAndFormatErrors) {
    const std::string f = file16("a.wav", 1000);
    // Device ids -2 and outId + 5 are both refused with 11.
    EXPECT_EQ(voice->Play(-2, f, 0, -1), 11);
    EXPECT_EQ(voice->Play(outId + 5, f, 0, -1), 11);
    EXPECT_EQ(voice->Play(outId, dir.file("missing.wav"), 0, -1), -97);
    EXPECT_EQ(voice->Play(outId, "", 0, -1), -10);
    EXPECT_EQ(voice->MemoryPlay(nullptr, 10, outId, 0, -1), -88);
    // The device now accepts only 8000 Hz, 8-bit mono, so the 16-bit file is refused with 14.
    out->options().formats = {wave::WAVEFORMATEX{1, 1, 8000, 8000, 1, 8, 0}};
    EXPECT_EQ(voice->Play(outId, f, 0, -1), 14);
    out->options().formats.clear();
    // A header asking for 4 GB a second is refused before any buffer is made.
    Bytes greedy = pcmWave(8000, 16, 1, counting(100));
    for (int i = 0; i < 4; ++i) greedy[28 + i] = 0xFF;
    EXPECT_EQ(voice->Play(outId, dir.write("greedy.wav", greedy), 0, -1), 14);
    // The open error chosen for the device decides the code Play returns.
    out->options().openError = wave::MMSYSERR_NOMEM;
    EXPECT_EQ(voice->Play(outId, f, 0, -1), 8);
    out->options().openError = wave::MMSYSERR_ALLOCATED;
    EXPECT_EQ(voice->Play(-1, f, 0, -1), 10);
    // No error path above gave a report or left the component out of idle.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(voice->PlayingState(), psIdle);

    wave::resetDevices();
    // With no devices left, device -1 fails with 16. PlayGetDevName on id 0 fails with 11 and puts
    // the error text in name.
    EXPECT_EQ(voice->Play(-1, f, 0, -1), 16);
    std::string name;
    EXPECT_EQ(voice->PlayGetDevName(0, name), 11);
    EXPECT_EQ(name, "ERROR: Invalid sound device ID was passed as an argument.");
}

TEST_F(PlaybackTest, ListsPlayTheirItemsInTurnWithRepeatCounts) {
    const Bytes a = counting(3000), b = samples16({5, 6, 7, 8});
    const std::string fa = dir.write("a.wav", pcmWave(8000, 16, 1, a));
    dir.write("b.wav", pcmWave(8000, 16, 1, b));
    int total = -1;
    // Items are joined with "|", and ">2" repeats b twice. b has 4 samples = 8 bytes, so total =
    // 3000 + 2 × 8 = 3016.
    ASSERT_EQ(voice->PlayMultipleFiles(outId, fa + "|" + dir.file("b.wav") + ">2", total), 0);
    EXPECT_EQ(total, 3016);
    runUntilIdlePlay();
    // A whole list gives one begin and one done report, and done names total - 1.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 3015"}));
    Bytes expected = a;
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(asBytes(out->lastLog().heard), expected);

    // Mixed formats and bad items play nothing.
    dir.write("c.wav", pcmWave(11025, 16, 1, b));
    // A list that mixes rates fails with 51, and one with an absent file fails with -97. An empty
    // list fails with -10 and leaves total as it was.
    EXPECT_EQ(voice->PlayMultipleFiles(outId, fa + "|" + dir.file("c.wav"), total), 51);
    EXPECT_EQ(voice->PlayMultipleFiles(outId, fa + "|" + dir.file("none.wav"), total), -97);
    total = 77;
    EXPECT_EQ(voice->PlayMultipleFiles(outId, "", total), -10);
    EXPECT_EQ(total, 77);
    // None of the failed lists opened the device or sent a report.
    EXPECT_EQ(out->openCount(), 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(PlaybackTest, MemoryListPlaysMemorySounds) {
    const Bytes a = pcmWave(8000, 8, 1, counting(500)), b = pcmWave(8000, 8, 1, Bytes(300, 9));
    int total = 0;
    EXPECT_EQ(voice->MemoryListPlay(outId, total), -10);  // empty list
    // An image of size 0 is not added, so the list is still empty.
    voice->MemoryListAdd(a.data(), 0);                      // ignored
    EXPECT_EQ(voice->MemoryListPlay(outId, total), -10);
    voice->MemoryListAdd(a.data(), static_cast<int>(a.size()));
    voice->MemoryListAdd(b.data(), static_cast<int>(b.size()));
    ASSERT_EQ(voice->MemoryListPlay(outId, total), 0);
    // Sizes count data bytes only: 500 + 300 = 800.
    EXPECT_EQ(total, 800);
    runUntilIdlePlay();
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 799"}));
    Bytes expected = counting(500);
    expected.insert(expected.end(), 300, 9);
    EXPECT_EQ(asBytes(out->lastLog().heard), expected);

    const Bytes c = pcmWave(8000, 16, 1, Bytes(300, 9));
    voice->MemoryListAdd(c.data(), static_cast<int>(c.size()));
    // Adding a 16-bit image to the 8-bit list makes it mixed, and MemoryListPlay refuses it with
    // 51.
    EXPECT_EQ(voice->MemoryListPlay(outId, total), 51);
    voice->MemoryListClear();
    ASSERT_EQ(voice->MemoryPlay(b.data(), static_cast<int>(b.size()), outId, 0, -1), 0);
    runUntilIdlePlay();
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 299"}));
}

// Each pass plays 10000 bytes = 625 ms, so 3100 ms makes about five passes. Every tick position
// stays in [2000, 12000), because positions restart from the start position rather than from 0.
TEST_F(PlaybackTest, AutoRepeatRebasesPositionsAndNeverEndsByItself) {
    std::vector<int> ticks;
    voice->OnTimerPlay = [&](TComponent*, int pos) { ticks.push_back(pos); };
    voice->TimerPlay().SetEnabled(true);
    voice->TimerPlay().SetMilliseconds(210);  // ticks every 200 ms
    voice->AutoRepeat = true;
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 12000), 2000, -1), 0);  // 10000 bytes a pass
    run(3100);
    voice->PlayStop();
    Strings e = takeEvents();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "ssPlayBegin 2000");
    ASSERT_GE(ticks.size(), 10u);
    EXPECT_EQ(ticks[0], 2000);
    int restarts = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], 2000) << i;
        EXPECT_LT(ticks[i], 12000) << i;
        if (ticks[i] < ticks[i - 1]) ++restarts;
    }
    EXPECT_GE(restarts, 3);
    // On stop, the done report gives the same position as the last tick.
    EXPECT_EQ(e[1], "ssPlayDone " + std::to_string(ticks.back()));
    // 3100 ms × 16 bytes per ms shows the sound never paused between passes.
    EXPECT_EQ(out->lastLog().heard.size(), 3100u * 16);
}

TEST_F(PlaybackTest, AutoRepeatOfAListStartsOverAtItsFirstItem) {
    const std::string fa = dir.write("a.wav", pcmWave(8000, 8, 1, Bytes(100, 1)));
    const std::string fb = dir.write("b.wav", pcmWave(8000, 8, 1, Bytes(50, 2)));
    voice->AutoRepeat = true;
    int total = 0;
    ASSERT_EQ(voice->PlayMultipleFiles(outId, fa + "|" + fb, total), 0);
    run(100);  // 800 bytes
    voice->PlayStop();
    const Bytes heard = asBytes(out->lastLog().heard);
    ASSERT_EQ(heard.size(), 800u);
    // Repeating the list makes a 150-byte pattern: 100 bytes of a, then 50 of b.
    for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], i % 150 < 100 ? 1 : 2) << i;
}

// With volume 50 each output is the average of main and background. In 16-bit, 3 and 0 average to
// 1.5, which becomes 2, while 1 and 0 average to 0.5, which becomes 0.
TEST_F(PlaybackTest, BackgroundIsMixedWithWeightAndRounding) {
    voice->BackgroundEnabled = true;
    voice->BackgroundVolume = 50;
    // 16-bit: halves round to even, sums stay in range.
    const std::string main16 = dir.write("m16.wav", pcmWave(8000, 16, 1, samples16({3, 1, -3, 5, 32767, 100})));
    voice->BackgroundFiles = dir.write("b16.wav", pcmWave(8000, 16, 1, samples16({0, 0, 0, 2, 32767})));
    ASSERT_EQ(voice->Play(outId, main16, 0, -1), 0);
    runUntilIdlePlay();
    // The shorter background starts over (its first sample 0 under the main 100).
    EXPECT_EQ(asBytes(out->lastLog().heard), samples16({2, 0, -2, 4, 32767, 50}));
    // 8-bit unsigned samples.
    const std::string main8 = dir.write("m8.wav", pcmWave(8000, 8, 1, Bytes{129, 130, 255, 0, 10}));
    voice->BackgroundFiles = dir.write("b8.wav", pcmWave(8000, 8, 1, Bytes{128, 129, 0, 128}));
    ASSERT_EQ(voice->Play(outId, main8, 0, -1), 0);
    runUntilIdlePlay();
    // 8-bit samples are mixed around 128. 129 with 128 is 0.5 off, giving 128. 0 with 128 is -64
    // off, giving 64. 10 with the restarted 128 is -59 off, giving 69.
    EXPECT_EQ(asBytes(out->lastLog().heard), (Bytes{128, 130, 128, 64, 69}));
    voice->BackgroundVolume = 25;  // 0.25 x background + 0.75 x main
    ASSERT_EQ(voice->Play(outId, main8, 0, -1), 0);
    runUntilIdlePlay();
    // 255 with 0 gives 0.75 × 127 + 0.25 × (-128) = 63.25, so 191. 10 with 128 gives 0.75 × (-118)
    // = -88.5, which rounds to even as -88, so 40.
    EXPECT_EQ(asBytes(out->lastLog().heard), (Bytes{129, 130, 191, 32, 40}));
    // Three plays, each with a begin and a done report.
    EXPECT_EQ(takeEvents().size(), 6u);
}

TEST_F(PlaybackTest, AShortBackgroundWithoutRepeatIsMixedOnce) {
    voice->BackgroundEnabled = true;
    voice->BackgroundVolume = 100;
    voice->BackgroundAutoRepeat = false;
    const Bytes back(8000, 7);  // one second, 8-bit
    // A null image is not added to the background list.
    voice->MemoryBackListAdd(nullptr, 5);  // ignored
    Bytes backImage = pcmWave(8000, 8, 1, back);
    voice->MemoryBackListAdd(backImage.data(), static_cast<int>(backImage.size()));
    ASSERT_EQ(voice->Play(outId, dir.write("m.wav", pcmWave(8000, 8, 1, Bytes(40000, 200))), 0, -1), 0);
    runUntilIdlePlay();
    const Bytes heard = asBytes(out->lastLog().heard);
    ASSERT_EQ(heard.size(), 40000u);
    // At volume 100 only the background is heard while it lasts. Without repeat, just the first
    // 8000 bytes are 7, and the main 200 follows alone.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 7), 8000);
    EXPECT_TRUE(std::all_of(heard.begin() + 8000, heard.end(), [](unsigned char c) { return c == 200; }));

    // With repeat the background starts over.
    voice->BackgroundAutoRepeat = true;
    ASSERT_EQ(voice->Play(outId, dir.file("m.wav"), 0, -1), 0);
    runUntilIdlePlay();
    const Bytes again = asBytes(out->lastLog().heard);
    EXPECT_EQ(std::count(again.begin(), again.end(), 7), 40000);
}

TEST_F(PlaybackTest, BackgroundErrorsFailEveryPlay) {
    const std::string f = file16("a.wav", 1000);
    voice->BackgroundVolume = 0;
    voice->BackgroundEnabled = true;
    voice->BackgroundFiles = dir.file("missing.wav");
    // An absent background file fails every Play with -97.
    EXPECT_EQ(voice->Play(outId, f, 0, -1), -97);
    voice->BackgroundFiles = dir.write("b.wav", pcmWave(8000, 8, 1, Bytes(10, 1)));
    // An 8-bit background under a 16-bit main fails with 51 before the device opens.
    EXPECT_EQ(voice->Play(outId, f, 0, -1), 51);
    EXPECT_EQ(out->openCount(), 0u);
    // Volume 0: nothing is mixed.
    voice->BackgroundFiles = dir.write("b.wav", pcmWave(8000, 16, 1, Bytes(1000, 1)));
    ASSERT_EQ(voice->Play(outId, f, 0, -1), 0);
    runUntilIdlePlay();
    // At volume 0 the main data passes unchanged, though the background matches its format.
    EXPECT_EQ(asBytes(out->lastLog().heard), counting(1000));
}

TEST_F(PlaybackTest, TimerTicksFollowThePositionAndStopWithPlayback) {
    std::vector<std::pair<std::int64_t, int>> ticks;
    voice->OnTimerPlay = [&](TComponent*, int pos) { ticks.push_back({sched().now().count() / 1000, pos}); };
    voice->TimerPlay().SetEnabled(true);
    // The interval defaults to 1000 ms.
    EXPECT_EQ(voice->TimerPlay().Milliseconds(), 1000);
    voice->TimerPlay().SetMilliseconds(-5);
    EXPECT_EQ(recordedUi().messages, Strings{"Interval cannot be negative."});
    // A negative interval is refused with a message, and the old value is kept.
    EXPECT_EQ(voice->TimerPlay().Milliseconds(), 1000);
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 40000), 0, -1), 0);
    runUntilIdlePlay();
    // 0, every 990 ms, and the end report.
    EXPECT_EQ(ticks, (std::vector<std::pair<std::int64_t, int>>{{0, 0}, {990, 15840}, {1980, 31680}, {2500, 39999}}));
}

TEST_F(PlaybackTest, DestroyingWhilePlayingDeliversNothing) {
    voice->OnTimerPlay = [&](TComponent*, int) { events.push_back("tick"); };
    voice->TimerPlay().SetEnabled(true);
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 16000), 0, -1), 0);
    run(300);
    takeEvents();
    // Destroying the component while playing must close the device and drop any queued reports or
    // ticks.
    voice.reset();
    runToIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(out->isOpen());
}

TEST_F(PlaybackTest, AHandlerMayStartTheNextPlaybackFromTheEndEvent) {
    const std::string f = file16("a.wav", 2000);
    int plays = 0;
    voice->OnSoundState = [&](TComponent*, TSoundState s, int, int) {
        events.push_back(SoundStateName(s));
        if (s == ssPlayDone && ++plays < 3) {
            EXPECT_EQ(voice->Play(outId, f, 0, -1), 0);
        }
    };
    ASSERT_EQ(voice->Play(outId, f, 0, -1), 0);
    runUntilIdlePlay();
    // The handler's second restart comes from the last but one done report; this drains what
    // remains of the last playback.
    runToIdle();
    EXPECT_EQ(events, (Strings{"ssPlayBegin", "ssPlayDone", "ssPlayBegin", "ssPlayDone", "ssPlayBegin", "ssPlayDone"}));
    // Each playback the handler starts opens the device anew.
    EXPECT_EQ(out->openCount(), 3u);
}

TEST_F(PlaybackTest, AThrowingHandlerIsReportedAndPlaybackGoesOn) {
    voice->OnSoundState = [&](TComponent*, TSoundState s, int pos, int) {
        events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos));
        throw std::runtime_error("handler failed");
    };
    ASSERT_EQ(voice->Play(outId, file16("a.wav", 24000), 0, -1), 0);
    runUntilIdlePlay();
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 23999"}));
    EXPECT_EQ(out->lastLog().heard.size(), 24000u);
    // Both reports threw; each exception was handed to the UI, and all 24000 bytes still played.
    EXPECT_EQ(recordedUi().exceptions, (Strings{"handler failed", "handler failed"}));
}

TEST_F(PlaybackTest, AHandlerMayReplaceThePlaybackAsItBegins) {
    const std::string first = file16("a.wav", 16000), second = file16("b.wav", 20000);
    voice->OnSoundState = [&](TComponent*, TSoundState s, int pos, int) {
        events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos));
        if (events.size() == 1) {
            EXPECT_EQ(voice->Play(outId, second, 0, -1), 0);
        }
    };
    ASSERT_EQ(voice->Play(outId, first, 0, -1), 0);
    runUntilIdlePlay();
    // The first playback ends at once with done at 0, and only the replacement's bytes are heard.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 0", "ssPlayBegin 0", "ssPlayDone 19999"}));
    EXPECT_EQ(asBytes(out->lastLog().heard), counting(20000));
}

// A pause from the begin event or from the first timer tick holds the playback; it does
// not end the start, so the second buffer is queued and the playback ends by itself
// after PlayContinue.
TEST_F(PlaybackTest, APauseAsPlaybackBeginsHoldsItUntilContinued) {
    // Runs the same check twice, once pausing from the begin report and once from the first timer
    // tick.
    for (const bool fromTimer : {false, true}) {
        SCOPED_TRACE(fromTimer ? "first timer tick" : "ssPlayBegin");
        bool pauseNext = true;
        auto pauseOnce = [&] {
            if (std::exchange(pauseNext, false)) {
                EXPECT_EQ(voice->PlayPause(), 0);
            }
        };
        voice->TimerPlay().SetEnabled(fromTimer);
        voice->OnTimerPlay = [&](TComponent*, int) {
            if (fromTimer) pauseOnce();
        };
        voice->OnSoundState = [&](TComponent*, TSoundState s, int pos, int) {
            events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos));
            if (s == ssPlayBegin && !fromTimer) pauseOnce();
        };
        const std::size_t opens = out->openCount();
        ASSERT_EQ(voice->Play(outId, file16("a.wav", 32000), 0, -1), 0);
        // Play has already returned, and the pause from within it stays in force.
        EXPECT_EQ(voice->PlayingState(), psPaused);
        run(2000);  // nothing plays while paused
        EXPECT_TRUE(out->lastLog().heard.empty());
        EXPECT_EQ(voice->PlayContinue(), 0);
        runUntilIdlePlay();
        EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayPaused 0", "ssPlayResumed 0", "ssPlayDone 31999"}));
        EXPECT_EQ(asBytes(out->lastLog().heard), counting(32000));
        // Each round opens the device only once.
        EXPECT_EQ(out->openCount(), opens + 1);
        EXPECT_FALSE(out->isOpen());
    }
}

// A stop from the begin event means the start did not complete; a replacement did.
TEST_F(PlaybackTest, AStopAsPlaybackBeginsFailsThePlayMethod) {
    const std::string f = file16("a.wav", 16000);
    voice->OnSoundState = [&](TComponent*, TSoundState s, int pos, int) {
        events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos));
        if (s == ssPlayBegin) voice->PlayStop();
    };
    // A stop from the begin report makes Play return -93 instead of 0. A list fails the same way.
    EXPECT_EQ(voice->Play(outId, f, 0, -1), -93);
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 0"}));
    int total = 0;
    EXPECT_EQ(voice->PlayMultipleFiles(outId, f + "|" + f, total), -93);
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 0"}));
    EXPECT_EQ(voice->PlayingState(), psIdle);
    EXPECT_FALSE(out->isOpen());
}

// The end report belongs to the playback that runs: a single file started from the begin
// event of a list reports its own last byte, not the list's total.
TEST_F(PlaybackTest, APlaybackStartedAsAListBeginsReportsItsOwnEnd) {
    const std::string a = file16("a.wav", 8000), b = file16("b.wav", 2000);
    voice->OnSoundState = [&](TComponent*, TSoundState s, int pos, int) {
        events.push_back(std::string(SoundStateName(s)) + " " + std::to_string(pos));
        if (events.size() == 1) {
            EXPECT_EQ(voice->Play(outId, b, 0, -1), 0);
        }
    };
    int total = 0;
    ASSERT_EQ(voice->PlayMultipleFiles(outId, a + "|" + a, total), 0);
    // Two 8000-byte items give a total of 16000.
    EXPECT_EQ(total, 16000);
    runUntilIdlePlay();
    // The list ends at 0 when b replaces it, and b's end report gives its own last byte, 1999.
    EXPECT_EQ(takeEvents(), (Strings{"ssPlayBegin 0", "ssPlayDone 0", "ssPlayBegin 0", "ssPlayDone 1999"}));
    EXPECT_EQ(asBytes(out->lastLog().heard), counting(2000));
}

// A handler that answers every end with a new playback cannot hold a play method in its
// stop loop: after a few rounds the method gives up with "already in progress" and the
// handler's last playback goes on.
TEST_F(PlaybackTest, AnEndHandlerThatAlwaysRestartsCannotSpinAPlayMethod) {
    const std::string f = file16("a.wav", 16000), g = file16("g.wav", 4000);
    int restarts = 0;
    voice->OnSoundState = [&](TComponent*, TSoundState s, int, int) {
        if (s == ssPlayDone) {
            ++restarts;
            EXPECT_EQ(voice->Play(outId, f, 0, -1), 0);
        }
    };
    ASSERT_EQ(voice->Play(outId, f, 0, -1), 0);
    // Each stop in this Play triggers a done report, and the handler answers it by starting f
    // again. After several rounds Play(g) gives up with -2, and the handler's f keeps playing.
    EXPECT_EQ(voice->Play(outId, g, 0, -1), -2);
    EXPECT_GE(restarts, 1);
    EXPECT_LE(restarts, 10);
    EXPECT_EQ(voice->PlayingState(), psPlaying);
    run(300);
    EXPECT_FALSE(out->lastLog().heard.empty());
    // The handler is removed first so that this stop ends playback for good.
    voice->OnSoundState = nullptr;
    voice->PlayStop();
    EXPECT_FALSE(out->isOpen());
}
