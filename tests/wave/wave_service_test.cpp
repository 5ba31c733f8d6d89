/*
 * Checks the wave API against virtual devices driven by the scheduler's virtual clock, so every
 * time and byte count can be exact. The WaveOut and WaveIn fixtures each clear the registry, add
 * one device and open handles whose notices go to a NoticeSink, which records each message with
 * its time and header. Buffers live in a std::list so that header addresses stay valid while
 * queued. Tests queue buffers, advance the clock with runFor or runUntilIdle, and then compare
 * notice order and times, positions, and the device's playback log. Separate tests cover the
 * result codes for bad ids, formats, flags, headers and handles, and how the registry numbers
 * devices and cuts their names.
 */
#include "foundation/wave/device.h"
#include "foundation/wave/virtual_devices.h"
#include "foundation/wave/wave.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <list>

namespace rvx::wave {
namespace {

using core::ms;
using core::Scheduler;
using test::Buffer;
using test::NoticeSink;
using test::pattern;
using test::pcm;

Scheduler& sched() { return Scheduler::instance(); }

class WaveOut : public ::testing::Test {
protected:
    void SetUp() override {
        resetDevices();
        dev = std::make_shared<VirtualOutputDevice>("Speaker");
        id = addOutputDevice(dev);
    }
    void TearDown() override { resetDevices(); }

    // The default format is 8000 Hz, mono, 16-bit, which is 16000 bytes a second. A failed open is
    // reported by EXPECT_EQ and returns a null handle.
    HWAVEOUT open(const WAVEFORMATEX& f = pcm(8000, 1, 16)) {
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, id, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        return h;
    }
    // Prepares and writes a buffer of `n` bytes.
    Buffer& write(HWAVEOUT h, std::size_t n, int seed = 0) {
        // The list keeps each Buffer at a fixed address, because the device holds a pointer to its
        // header.
        buffers.emplace_back(pattern(n, seed));
        EXPECT_EQ(waveOutPrepareHeader(h, &buffers.back().hdr), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(h, &buffers.back().hdr), MMSYSERR_NOERROR);
        return buffers.back();
    }
    std::vector<const WAVEHDR*> doneHeaders() const {
        std::vector<const WAVEHDR*> out;
        for (const auto& n : sink.notices)
            if (n.msg == MM_WOM_DONE) out.push_back(n.hdr);
        return out;
    }
    // ms, sample and cb are DWORD members of one union in MMTIME. Reading cb therefore returns the
    // value in whatever unit wType asked for.
    DWORD position(HWAVEOUT h, UINT type = TIME_BYTES) {
        MMTIME t;
        t.wType = type;
        EXPECT_EQ(waveOutGetPosition(h, &t), MMSYSERR_NOERROR);
        return t.u.cb;
    }

    std::shared_ptr<VirtualOutputDevice> dev;
    UINT id = 0;
    NoticeSink sink;
    std::list<Buffer> buffers;
};

TEST_F(WaveOut, BuffersComeBackInOrderWhenPlayedOnTheClock) {
    HWAVEOUT h = open();  // 16000 bytes a second
    Buffer& a = write(h, 8000, 1);
    Buffer& b = write(h, 4000, 2);
    Buffer& c = write(h, 0);  // an empty buffer is done right after the one before it
    EXPECT_TRUE(a.hdr.dwFlags & WHDR_INQUEUE);

    sched().runFor(ms(250));
    // 250 ms at 16000 bytes a second is 4000 bytes, which is 2000 two-byte samples.
    EXPECT_EQ(position(h), 4000u);
    EXPECT_EQ(position(h, TIME_MS), 250u);
    EXPECT_EQ(position(h, TIME_SAMPLES), 2000u);
    EXPECT_TRUE(doneHeaders().empty());

    sched().runFor(ms(1000));
    ASSERT_EQ(doneHeaders(), (std::vector<const WAVEHDR*>{&a.hdr, &b.hdr, &c.hdr}));
    EXPECT_EQ(sink.notices[0].msg, MM_WOM_OPEN);
    // a's 8000 bytes end at 500 ms and b's 4000 bytes at 750 ms. Empty c is done along with b.
    EXPECT_EQ(sink.notices[1].at, ms(500));
    EXPECT_EQ(sink.notices[2].at, ms(750));
    // Each returned header has WHDR_DONE set and WHDR_INQUEUE cleared.
    for (const auto* hdr : doneHeaders()) EXPECT_EQ(hdr->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(sink.notices[1].flags & WHDR_DONE, WHDR_DONE);  // set before the notice arrives
    EXPECT_EQ(position(h), 12000u);

    // heard holds only bytes actually played. timeOf(8000) is b's first byte, and playingTime ends
    // when b ends.
    const PlaybackLog& log = dev->lastLog();
    std::vector<char> expected = a.data;
    expected.insert(expected.end(), b.data.begin(), b.data.end());
    EXPECT_EQ(log.heard, expected);
    EXPECT_EQ(log.timeOf(8000), ms(500));
    EXPECT_EQ(log.heardBetween(ms(500), ms(750)), b.data);
    EXPECT_EQ(log.playingTime(), ms(750));

    for (auto& buf : buffers) EXPECT_EQ(waveOutUnprepareHeader(h, &buf.hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    sched().runUntilIdle();
    EXPECT_EQ(sink.notices.back().msg, MM_WOM_CLOSE);
    EXPECT_FALSE(dev->isOpen());
    // The clock had run 250 + 1000 ms when the handle was closed.
    EXPECT_EQ(log.closedAt, ms(1250));
}

TEST_F(WaveOut, ResetReturnsEveryQueuedBufferAndStartsPositionAgain) {
    HWAVEOUT h = open();
    Buffer& a = write(h, 8000, 1);
    Buffer& b = write(h, 8000, 2);
    Buffer& c = write(h, 8000, 3);
    // a ends at 500 ms. b then plays for 100 ms, which is 1600 bytes, so 9600 bytes have been
    // heard.
    sched().runFor(ms(600));  // a played, b partly
    ASSERT_EQ(doneHeaders().size(), 1u);
    // Closing, and unpreparing a queued header, are both refused while buffers are still queued.
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b.hdr), WAVERR_STILLPLAYING);

    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(position(h), 0u);
    sched().runFor(ms(5000));
    EXPECT_EQ(doneHeaders(), (std::vector<const WAVEHDR*>{&a.hdr, &b.hdr, &c.hdr}));
    EXPECT_EQ(dev->lastLog().heard.size(), 9600u);  // nothing after the reset
    // given counts all three 8000-byte buffers that were written, while heard stops where the
    // reset came.
    EXPECT_EQ(dev->lastLog().given.size(), 24000u);

    // The handle goes on working from position 0.
    Buffer& d = write(h, 1600, 4);
    // 1600 bytes take exactly 100 ms at this rate.
    sched().runFor(ms(100));
    EXPECT_EQ(doneHeaders().back(), &d.hdr);
    EXPECT_EQ(position(h), 1600u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, PauseHoldsPlaybackAndIsLogged) {
    HWAVEOUT h = open();
    write(h, 8000);
    sched().runFor(ms(250));
    EXPECT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    sched().runFor(ms(1000));
    // The position stays at the 4000 bytes played before the pause.
    EXPECT_EQ(position(h), 4000u);
    EXPECT_TRUE(doneHeaders().empty());
    EXPECT_EQ(dev->lastLog().pausedFor, ms(1000));  // a pause in progress counts up to now
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    sched().runUntilIdle();
    ASSERT_EQ(sink.notices.back().msg, MM_WOM_DONE);
    // 8000 bytes need 500 ms of play: 250 ms before the pause and 250 ms after the restart at 1250
    // ms.
    EXPECT_EQ(sink.notices.back().at, ms(1500));
    const PlaybackLog& log = dev->lastLog();
    EXPECT_EQ(log.pausedFor, ms(1000));
    ASSERT_EQ(log.spans.size(), 2u);
    // The second span starts at the restart, which leaves the paused second with nothing heard.
    EXPECT_EQ(log.spans[1].start, ms(1250));
    EXPECT_EQ(log.heardBetween(ms(250), ms(1250)).size(), 0u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, LogAnswersWhatWasHeardWhenAtAnOddRate) {
    // 11025 bytes a second is not a whole number of bytes per millisecond, so the log's times have
    // to round.
    HWAVEOUT h = open(pcm(11025, 1, 8));
    write(h, 5000, 1);
    sched().runFor(ms(137));
    waveOutPause(h);
    sched().runFor(ms(59));
    waveOutRestart(h);
    write(h, 3000, 2);
    sched().runUntilIdle();
    const PlaybackLog& log = dev->lastLog();
    ASSERT_EQ(log.heard.size(), 8000u);
    ASSERT_EQ(log.spans.size(), 2u);
    // Play times never go backwards, across the pause and across the second write alike.
    for (std::uint64_t i = 1; i < log.heard.size(); ++i) ASSERT_LE(*log.timeOf(i - 1), *log.timeOf(i));
    // Every window holds exactly the bytes whose play time falls inside it.
    for (int from = 0; from < 900; from += 53) {
        for (int len : {1, 7, 91, 400}) {
            // Windows start slightly off the millisecond and have widths from 1 to 400 ms, so
            // edges fall between byte times.
            const core::TimePoint a = ms(from) + core::Duration(from % 7), b = a + ms(len);
            std::vector<char> expected;
            for (std::uint64_t i = 0; i < log.heard.size(); ++i)
                if (*log.timeOf(i) >= a && *log.timeOf(i) < b) expected.push_back(log.heard[i]);
            ASSERT_EQ(log.heardBetween(a, b), expected) << from << "+" << len;
        }
    }
    EXPECT_EQ(log.pausedFor, ms(59));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, DeviceFailingMidPlayReturnsBuffersAndRefusesMore) {
    // After 6000 bytes the device fails. That is all of a plus 2000 bytes of b, which at 16000
    // bytes a second is 375 ms.
    dev->options().failAfterBytes = 6000;
    HWAVEOUT h = open();
    Buffer& a = write(h, 4000);
    Buffer& b = write(h, 4000);
    sched().runUntilIdle();
    EXPECT_EQ(doneHeaders(), (std::vector<const WAVEHDR*>{&a.hdr, &b.hdr}));
    // The close notice comes first, so that a player stops instead of refilling.
    EXPECT_EQ(sink.messages(), (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE, MM_WOM_DONE}));
    EXPECT_EQ(sink.notices[2].at, ms(375));
    EXPECT_TRUE(dev->lastLog().failed);
    EXPECT_EQ(dev->lastLog().heard.size(), 6000u);
    // After the failure, write, pause and restart give MMSYSERR_INVALHANDLE, but reset, unprepare
    // and close still succeed.
    Buffer more(pattern(100, 0));
    waveOutPrepareHeader(h, &more.hdr);
    EXPECT_EQ(waveOutWrite(h, &more.hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(h, &a.hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    sched().runUntilIdle();
    EXPECT_EQ(sink.messages().size(), 4u);  // no second close notice
}

TEST_F(WaveOut, FailNowEndsAnOpenStream) {
    HWAVEOUT h = open();
    Buffer& a = write(h, 16000);
    sched().runFor(ms(100));
    // By now 100 ms, which is 1600 bytes, have played.
    dev->failNow();
    sched().runFor(ms(10));
    // As with failAfterBytes, the close notice comes before the unplayed buffer is handed back.
    EXPECT_EQ(sink.messages(), (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_CLOSE, MM_WOM_DONE}));
    EXPECT_EQ(doneHeaders(), std::vector<const WAVEHDR*>{&a.hdr});
    EXPECT_EQ(dev->lastLog().heard.size(), 1600u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, ResultCodes) {
    auto removed = std::make_shared<VirtualOutputDevice>();
    const UINT removedId = addOutputDevice(removed);
    removeOutputDevice(removedId);
    auto picky = std::make_shared<VirtualOutputDevice>("Line");
    // picky accepts only 8000 Hz, mono, 16-bit, and only one open handle at a time.
    picky->options().formats = {pcm(8000, 1, 16)};
    picky->options().exclusive = true;
    const UINT pickyId = addOutputDevice(picky);
    auto broken = std::make_shared<VirtualOutputDevice>("Broken");
    broken->options().openError = MMSYSERR_NOMEM;
    const UINT brokenId = addOutputDevice(broken);

    const WAVEFORMATEX good = pcm(8000, 1, 16);
    WAVEFORMATEX adpcm = good;
    adpcm.wFormatTag = 2;
    WAVEFORMATEX inconsistent = good;
    // With a nAvgBytesPerSec of 1, the format disagrees with its rate times block align (16000),
    // which makes it a bad format.
    inconsistent.nAvgBytesPerSec = 1;
    const WAVEFORMATEX stereo = pcm(8000, 2, 16);
    struct Case {
        UINT device;
        const WAVEFORMATEX* format;
        DWORD flags;
        MMRESULT expected;
    };
    // WAVE_MAPPER is refused as a bad device id, and a removed id gives NODRIVER rather than
    // BADDEVICEID. A query returns the same verdict on a format that an open would.
    const Case cases[] = {
        {99, &good, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
        {WAVE_MAPPER, &good, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
        {removedId, &good, CALLBACK_WINDOW, MMSYSERR_NODRIVER},
        {id, &adpcm, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {id, &inconsistent, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {pickyId, &stereo, CALLBACK_WINDOW, WAVERR_BADFORMAT},
        {pickyId, &stereo, WAVE_FORMAT_QUERY, WAVERR_BADFORMAT},
        {pickyId, &good, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
        {id, nullptr, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
        {id, &good, 0x30000, MMSYSERR_INVALFLAG},
        {brokenId, &good, CALLBACK_WINDOW, MMSYSERR_NOMEM},
    };
    for (const Case& c : cases) {
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, c.device, c.format, sink.ref(), 0, c.flags), c.expected) << c.device;
        // The handle stays null in every case, including the format query that succeeds.
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_FALSE(picky->isOpen());  // a query opens nothing

    // Exclusive: the second open is refused while the first is open.
    HWAVEOUT first = nullptr, second = nullptr;
    ASSERT_EQ(waveOutOpen(&first, pickyId, &good, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // A second open of an exclusive device gives MMSYSERR_ALLOCATED while the first handle is
    // open.
    EXPECT_EQ(waveOutOpen(&second, pickyId, &good, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);

    // Headers.
    Buffer buf(pattern(100, 0));
    // Writing an unprepared header fails. Preparing needs a non-null header and the full WAVEHDR
    // size. A header that is already queued can't be written again.
    EXPECT_EQ(waveOutWrite(first, &buf.hdr), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(first, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(first, &buf.hdr, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(first, &buf.hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(first, &buf.hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(first, &buf.hdr), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutGetPosition(first, nullptr), MMSYSERR_INVALPARAM);
    sched().runUntilIdle();
    EXPECT_EQ(waveOutClose(first), MMSYSERR_NOERROR);

    // A closed handle, or one that never was, is invalid everywhere.
    MMTIME t;
    // This list is a closed handle, a null one, and a value never returned by any open.
    for (HWAVEOUT bad : {first, static_cast<HWAVEOUT>(nullptr), reinterpret_cast<HWAVEOUT>(std::uintptr_t{0x5})}) {
        EXPECT_EQ(waveOutPrepareHeader(bad, &buf.hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutUnprepareHeader(bad, &buf.hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutWrite(bad, &buf.hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutPause(bad), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutRestart(bad), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutReset(bad), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutGetPosition(bad, &t), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutClose(bad), MMSYSERR_INVALHANDLE);
    }
    // The exclusive device is free again.
    ASSERT_EQ(waveOutOpen(&second, pickyId, &good, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
}

// Ids count up separately for output and input. A removed id is never handed out again, and it
// still counts in waveOutGetNumDevs.
TEST(WaveRegistry, NumbersAreNeverReusedAndNamesAreCut) {
    resetDevices();
    const UINT a = addOutputDevice(std::make_shared<VirtualOutputDevice>("A very long sound card name that goes on and on"));
    const UINT b = addOutputDevice(std::make_shared<VirtualOutputDevice>("Second"));
    const UINT in = addInputDevice(std::make_shared<VirtualInputDevice>("Mic"));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(in, 0u);
    removeOutputDevice(a);
    EXPECT_EQ(addOutputDevice(std::make_shared<VirtualOutputDevice>()), 2u);
    EXPECT_EQ(waveOutGetNumDevs(), 3u);
    EXPECT_EQ(waveInGetNumDevs(), 1u);

    WAVEOUTCAPS caps;
    // The removed id gives NODRIVER. The id one past the end gives BADDEVICEID.
    EXPECT_EQ(waveOutGetDevCaps(a, &caps), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutGetDevCaps(3, &caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCaps(b, nullptr), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutGetDevCaps(b, &caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Second");
    EXPECT_EQ(caps.dwFormats, 0xFFFu);
    WAVEINCAPS inCaps;
    ASSERT_EQ(waveInGetDevCaps(in, &inCaps), MMSYSERR_NOERROR);
    EXPECT_STREQ(inCaps.szPname, "Mic");

    auto longName = std::make_shared<VirtualOutputDevice>("A very long sound card name that goes on and on");
    longName->options().formats = {pcm(11025, 1, 8)};
    ASSERT_EQ(waveOutGetDevCaps(addOutputDevice(longName), &caps), MMSYSERR_NOERROR);
    // The name is cut to 31 characters, leaving room for the terminator in szPname.
    EXPECT_EQ(std::string(caps.szPname), std::string("A very long sound card name tha"));
    // A device with a single allowed format reports only that format's flag.
    EXPECT_EQ(caps.dwFormats, WAVE_FORMAT_1M08);

    resetDevices();
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    // Only resetDevices starts the numbering again from zero.
    EXPECT_EQ(addOutputDevice(std::make_shared<VirtualOutputDevice>()), 0u);
    resetDevices();
}

class WaveIn : public ::testing::Test {
protected:
    void SetUp() override {
        resetDevices();
        dev = std::make_shared<VirtualInputDevice>("Mic");
        id = addInputDevice(dev);
    }
    void TearDown() override { resetDevices(); }

    // The default format is 8000 Hz, mono, 8-bit, which is 8000 bytes a second.
    HWAVEIN open(const WAVEFORMATEX& f = pcm(8000, 1, 8)) {
        HWAVEIN h = nullptr;
        EXPECT_EQ(waveInOpen(&h, id, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        return h;
    }
    Buffer& add(HWAVEIN h, std::size_t n) {
        // Buffers start filled with 'x', so any byte the device leaves untouched shows up.
        buffers.emplace_back(std::vector<char>(n, 'x'));
        EXPECT_EQ(waveInPrepareHeader(h, &buffers.back().hdr), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(h, &buffers.back().hdr), MMSYSERR_NOERROR);
        return buffers.back();
    }
    std::vector<test::Notice> data() const {
        std::vector<test::Notice> out;
        for (const auto& n : sink.notices)
            if (n.msg == MM_WIM_DATA) out.push_back(n);
        return out;
    }

    std::shared_ptr<VirtualInputDevice> dev;
    UINT id = 0;
    NoticeSink sink;
    std::list<Buffer> buffers;
};

TEST_F(WaveIn, FilledBuffersArriveInOrderWithTheScriptedSound) {
    const std::vector<char> script = pattern(6000, 3);
    // The device supplies the 6000 script bytes and then silence.
    dev->setScript(script, VirtualInputDevice::After::Silence);
    HWAVEIN h = open();  // 8000 bytes a second
    Buffer& a = add(h, 3600);
    Buffer& b = add(h, 3600);
    Buffer& c = add(h, 3600);
    sched().runFor(ms(500));
    EXPECT_TRUE(data().empty());  // not started
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // Recording runs from 500 ms to 1500 ms, which is 8000 bytes: 3600 fill a, 3600 fill b and 800
    // go into c.
    sched().runFor(ms(1000));

    ASSERT_EQ(data().size(), 2u);
    EXPECT_EQ(data()[0].hdr, &a.hdr);
    EXPECT_EQ(data()[1].hdr, &b.hdr);
    EXPECT_EQ(data()[0].bytesRecorded, 3600u);
    EXPECT_EQ(data()[0].at, ms(960));  // 0.45 s of sound, delivered every 20 ms
    EXPECT_EQ(std::vector<char>(a.data.begin(), a.data.end()), std::vector<char>(script.begin(), script.begin() + 3600));
    EXPECT_EQ(std::vector<char>(b.data.begin(), b.data.begin() + 2400),
              std::vector<char>(script.begin() + 3600, script.end()));
    EXPECT_EQ(b.data[2400], char(0x80));  // 8-bit silence after the script
    MMTIME t;
    ASSERT_EQ(waveInGetPosition(h, &t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.cb, 8000u);

    // Stop hands back the partly filled buffer with what it holds.
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    sched().runFor(ms(100));
    ASSERT_EQ(data().size(), 3u);
    EXPECT_EQ(data()[2].hdr, &c.hdr);
    // 8000 − 2 × 3600 = 800 bytes in c.
    EXPECT_EQ(data()[2].bytesRecorded, 800u);
    EXPECT_EQ(data()[2].flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    sched().runUntilIdle();
    EXPECT_EQ(sink.messages().front(), MM_WIM_OPEN);
    EXPECT_EQ(sink.messages().back(), MM_WIM_CLOSE);
}

TEST_F(WaveIn, ResetReturnsEveryBufferAndCloseWaitsForIt) {
    // The 100-byte script repeats for as long as recording goes on.
    dev->setScript(pattern(100, 1), VirtualInputDevice::After::Repeat);
    HWAVEIN h = open();
    Buffer& a = add(h, 3600);
    Buffer& b = add(h, 3600);
    waveInStart(h);
    sched().runFor(ms(200));
    // Closing is refused while buffers are still queued.
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    sched().runFor(ms(2000));
    ASSERT_EQ(data().size(), 2u);
    EXPECT_EQ(data()[0].hdr, &a.hdr);
    // 200 ms at 8000 bytes a second is 1600 bytes, all in a, so b comes back empty.
    EXPECT_EQ(data()[0].bytesRecorded, 1600u);
    EXPECT_EQ(data()[1].hdr, &b.hdr);
    EXPECT_EQ(data()[1].bytesRecorded, 0u);
    MMTIME t;
    waveInGetPosition(h, &t);
    // The reset also starts the input position again from zero.
    EXPECT_EQ(t.u.cb, 0u);
    EXPECT_EQ(a.data[100], a.data[0]);  // the script repeats
    EXPECT_EQ(waveInUnprepareHeader(h, &a.hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, ResultCodes) {
    HWAVEIN h = open();
    Buffer buf(std::vector<char>(10));
    // An unprepared buffer is refused. A zero-length buffer is refused even when it points at real
    // memory.
    EXPECT_EQ(waveInAddBuffer(h, &buf.hdr), WAVERR_UNPREPARED);
    Buffer empty(std::vector<char>{});
    empty.hdr.lpData = buf.data.data();
    waveInPrepareHeader(h, &empty.hdr);
    EXPECT_EQ(waveInAddBuffer(h, &empty.hdr), MMSYSERR_INVALPARAM);
    HWAVEIN other = nullptr;
    // The device is made exclusive while h is open, so a second open is refused.
    dev->options().exclusive = true;
    const WAVEFORMATEX f = pcm(8000, 1, 8);
    EXPECT_EQ(waveInOpen(&other, id, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveInOpen(&other, 7, &f, sink.ref(), 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    // Once closed, the handle is invalid for every call, including a second close.
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);

    // A device that fails hands back its buffers and refuses to start again.
    dev->options().failAfterBytes = 500;
    h = open();
    Buffer& a = add(h, 3600);
    waveInStart(h);
    sched().runFor(ms(500));
    ASSERT_EQ(data().size(), 1u);
    EXPECT_EQ(sink.messages().back(), MM_WIM_DATA);
    EXPECT_EQ(sink.messages()[sink.messages().size() - 2], MM_WIM_CLOSE);
    EXPECT_EQ(data()[0].hdr, &a.hdr);
    EXPECT_EQ(data()[0].bytesRecorded, 500u);  // what was recorded before the failure is kept
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace rvx::wave
