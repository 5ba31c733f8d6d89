/*
 * Tests for the numbered error texts and for the functions that turn wave, mmio, file and Linux
 * error codes into those numbers. A table of cases per translation is checked entry by entry,
 * including codes with no mapping, which fall back to -1 or to a generic result. Component tests
 * check that the error text method of the component agrees with the free ErrorText function, that
 * the version string is fixed, and that an exception thrown in a message handler is shown once
 * through the recording UI while later messages, timers included, are still delivered.
 */
#include "foundation/common/kdcommon.h"
#include "foundation/core/scheduler.h"
#include "foundation/wave/wave.h"
#include "recording_ui.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace rvx {
namespace {

using namespace wave;

// Numbers with a text must match it exactly, and the cases with an empty text check that numbers
// between or outside the used ranges return an empty string.
TEST(ErrorText, TableHasExactTextsAndNothingBetween) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {13, ""},
        {91, ""},
        {104, ""},
        {-3, ""},
        {8, "Sound device is not enabled."},
        {9, "Sound device was abruptly closed."},
        {16, "There is no sound device installed."},
        {36, "DOReroz control cannot open simultaneously two different recording devices. Wait until the current "
             "recording is finished or use another DOReroz control."},
        {51, "Operation failed because the wave files involved have different formats."},
        {99, "Could not initialize the application under the TAPI."},
        {113, "Telephony Device Time out: telephony device response to the application request was not received in "
              "the expected time."},
        {158, "The requested action can not be done while the call is in progress. Wait until it is disconnected."},
        {170, "Operation failed because there is no consultation call."},
        {-1, "Operation failed to complete successfully."},
        {-93, "Read/write operations on the file failed."},
        {-100, "The file is protected and cannot be opened."},
    };
    // The component method must give the same text as the free function for every case.
    TTEL_ComponentVCL component;
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText(c.number), c.text) << c.number;
        EXPECT_EQ(component.GetErrorText(c.number), c.text) << c.number;
    }
    // Every number of every range either has a text or none; count them.
    int withText = 0;
    // Scanning every number from -200 to 200 and counting 61 with a text catches any entry added
    // to or dropped from the table, beyond the listed cases.
    for (int n = -200; n <= 200; ++n) withText += ErrorText(n).empty() ? 0 : 1;
    EXPECT_EQ(withText, 61);
}

// SetVersion is accepted but has no effect: Version always reports the fixed string.
TEST(ComponentBase, VersionIgnoresWrites) {
    TTEL_ComponentVCL component;
    component.SetVersion("9.9");
    EXPECT_EQ(component.Version(), "3.5 (Build 61)");
}

// A component whose handler fails on the first message, the way a user event handler might.
class Throwing : public TTEL_ComponentVCL {
public:
    // The base handler runs first so the component keeps its own handling; the catch hands any
    // exception to HandleMessageException, which reports it instead of letting it escape the
    // message loop.
    void MessageWindowProc(core::Message& msg) override {
        TTEL_ComponentVCL::MessageWindowProc(msg);
        try {
            handled.push_back(msg.msg);
            if (msg.msg == core::WM_USER) throw std::runtime_error("handler failed");
        } catch (...) {
            HandleMessageException();
        }
    }
    std::vector<std::uint32_t> handled;
};

// Running the scheduler for 100 ms delivers both posts and then the timer's first tick, showing
// that the exception on the first post stopped nothing after it.
TEST(ComponentBase, ExceptionInAHandlerIsShownAndMessagesGoOn) {
    Throwing component;
    component.MessageWindowRef().post(core::WM_USER);
    component.MessageWindowRef().post(core::WM_USER + 1);
    component.MessageWindow().setTimer(1, 100);
    core::Scheduler::instance().runFor(core::ms(100));
    EXPECT_EQ(component.handled, (std::vector<std::uint32_t>{core::WM_USER, core::WM_USER + 1, core::WM_TIMER}));
    ASSERT_EQ(test::recordedUi().exceptions.size(), 1u);
    EXPECT_NE(test::recordedUi().exceptions[0].find("handler failed"), std::string::npos);
}

// The opening flag changes only some results: MMSYSERR_NOMEM gives -50 normally but 8 while
// opening, WAVERR_BADFORMAT gives 14 either way, and unknown results such as 12345 give -1.
TEST(Translation, WaveResults) {
    struct Case {
        MMRESULT result;
        bool opening;
        int number;
    };
    const Case cases[] = {
        {MMSYSERR_BADDEVICEID, false, 11}, {MMSYSERR_NOTENABLED, false, 8}, {MMSYSERR_ALLOCATED, false, 10},
        {MMSYSERR_INVALHANDLE, false, 9},  {MMSYSERR_NODRIVER, false, 12},  {MMSYSERR_NOMEM, false, -50},
        {MMSYSERR_NOMEM, true, 8},         {WAVERR_BADFORMAT, false, 14},   {WAVERR_BADFORMAT, true, 14},
        {WAVERR_SYNC, false, 15},          {WAVERR_UNPREPARED, false, -1},  {WAVERR_STILLPLAYING, false, -1},
        {MMSYSERR_ERROR, false, -1},       {MMSYSERR_INVALPARAM, true, -1}, {12345, false, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(WaveErrorToNumber(c.result, c.opening), c.number) << c.result;
}

// A real file is created so code 257 can be checked both ways: with an existing file it gives -90,
// with a missing file or an empty name -97; unlisted codes give -1.
TEST(Translation, MmioCodes) {
    const std::string dir = ::testing::TempDir() + "rvx_mmio_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string present = dir + "/present.wav";
    std::ofstream(present) << "x";
    struct Case {
        std::uint32_t code;
        std::string file;
        int number;
    };
    const Case cases[] = {
        {257, present, -90}, {257, dir + "/absent.wav", -97}, {257, "", -97},  {259, "", -89}, {267, "", -97},
        {268, "", -100},     {269, "", -96},                  {270, "", -98},  {271, "", -95}, {272, "", -94},
        {258, "", -1},       {0, "", -1},                     {999, "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MmioErrorToNumber(c.code, c.file), c.number) << c.code << " " << c.file;
    std::filesystem::remove_all(dir);
}

// Each row lists every code that maps to one number; the last row holds codes with no mapping,
// which fall back to -1.
TEST(Translation, FileErrorCodes) {
    const std::pair<int, std::vector<std::uint32_t>> rows[] = {
        {-97, {2, 3, 53, 67}},
        {-100, {5}},
        {-95, {4}},
        {-50, {8, 14}},
        {-89, {15, 21, 26, 27, 30, 34}},
        {-92, {19, 29, 82}},
        {-96, {32, 33, 36}},
        {-98, {51, 54, 55, 57, 58, 59, 64, 65, 66, 69, 70, 71, 86, 88}},
        {-51, {62, 112}},
        {-10, {87}},
        {-94, {123, 161, 206}},
        {-1, {0, 1, 6, 80, 183, 999}},
    };
    for (const auto& [number, codes] : rows)
        for (std::uint32_t code : codes) EXPECT_EQ(FileErrorToNumber(code), number) << code;
}

// Each errno is checked three ways at once, as an error number, as a wave result and as an mmio
// code, so the three translations stay consistent.
TEST(Translation, LinuxErrors) {
    struct Case {
        int err;
        int number;
        MMRESULT wave;
        std::uint32_t mmio;
    };
    const Case cases[] = {
        {ENOENT, -97, MMSYSERR_NODRIVER, 257},
        {ENOTDIR, -97, MMSYSERR_ERROR, 267},
        {EACCES, -100, MMSYSERR_NODRIVER, 268},
        {EPERM, -100, MMSYSERR_NODRIVER, 268},
        {EROFS, -92, MMSYSERR_ERROR, 268},
        {EMFILE, -95, MMSYSERR_ERROR, 271},
        {ENOMEM, -50, MMSYSERR_NOMEM, 258},
        {ENOSPC, -51, MMSYSERR_ERROR, 259},
        {EWOULDBLOCK, -96, MMSYSERR_ALLOCATED, 269},
        {EBUSY, -96, MMSYSERR_ALLOCATED, 269},
        {ENAMETOOLONG, -94, MMSYSERR_ERROR, 272},
        {EINVAL, -10, MMSYSERR_ERROR, 259},
        {EIO, -93, MMSYSERR_ERROR, 259},
        {ENODEV, -89, MMSYSERR_NODRIVER, 259},
        {EISDIR, -89, MMSYSERR_ERROR, 259},
        {EHOSTUNREACH, -98, MMSYSERR_ERROR, 270},
        {EBADFD, -1, MMSYSERR_INVALHANDLE, 259},
        {ENOSYS, -1, MMSYSERR_NOTSUPPORTED, 259},
        {-EBUSY, -96, MMSYSERR_ALLOCATED, 269},  // ALSA returns negative errno values
        {-ENODEV, -89, MMSYSERR_NODRIVER, 259},
        {500000, -1, MMSYSERR_ERROR, 259},  // ALSA's own codes
    };
    // Negated errno values must give the same results as positive ones, and an unknown code such
    // as 500000 gives -1, MMSYSERR_ERROR and 259.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoToNumber(c.err), c.number) << c.err;
        EXPECT_EQ(ErrnoToWaveResult(c.err), c.wave) << c.err;
        EXPECT_EQ(ErrnoToMmioError(c.err), c.mmio) << c.err;
    }
    // Zero is no error, so it becomes MMSYSERR_NOERROR rather than MMSYSERR_ERROR.
    EXPECT_EQ(ErrnoToWaveResult(0), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace rvx
