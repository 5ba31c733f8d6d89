/*
 * Exercises the file-list parser, the preferred wave-device lookup, device-name queries, the audio
 * settings path and the file stream, all against real files in a scratch folder for this process.
 * Each fixture builds its files with freshDir and makeFile in SetUp. The global ScratchCleaner
 * removes the whole scratch tree once the environment tears down. The device tests reset the
 * virtual device registry around each case and point RVX_AUDIO_CONFIG at a folder of their own, so
 * a case writes its settings file there before asking for a device.
 */
#include "foundation/common/kdfiles.h"
#include "foundation/wave/device.h"
#include "foundation/wave/virtual_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx {
namespace {

namespace fs = std::filesystem;

// The folder name carries the process id, so separate test processes that share one TempDir get
// separate trees; every helper below builds its paths under this one.
fs::path scratch() { return fs::path(::testing::TempDir()) / ("rvx_files_" + std::to_string(::getpid())); }

// Every test case runs in its own process; the scratch folder goes when the case ends.
class ScratchCleaner : public ::testing::Environment {
    void TearDown() override { fs::remove_all(scratch()); }
};
// Registering during static initialization, before the tests run, is what puts TearDown after the
// last case; gtest owns the environment, and the pointer is kept only to force the call.
const auto* const cleaner = ::testing::AddGlobalTestEnvironment(new ScratchCleaner);

std::string freshDir(const std::string& name) {
    const fs::path dir = scratch() / name;
    // Removing first makes each fixture start empty, even if an earlier case in this process left
    // files under the same name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Writes size copies of 'w', so a size of 0 still creates an empty file; the temporary stream
// closes at the end of the statement, before anything reads the file.
void makeFile(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'w'); }

// ---------------------------------------------------------------- ParseFileList

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = freshDir("list");
        makeFile(dir + "/a.wav", 10);
        makeFile(dir + "/b.wav", 20);
        makeFile(dir + "/c.txt", 5);
        makeFile(dir + "/noext", 3);
        makeFile(dir + "/empty.wav", 0);
        // A folder whose name matches *.wav, so the cases can show that a pattern lists only
        // files.
        fs::create_directory(dir + "/d.wav");  // a folder never counts
        fs::create_directory(dir + "/sub");
        makeFile(dir + "/sub/x.wav", 7);
    }
    // The names of the list, relative to the test folder.
    std::vector<std::string> names(const TDynamicFileList& list) const {
        std::vector<std::string> out;
        for (const auto& e : list) {
            // rfind at position 0 is a prefix test: only names under the test folder are
            // shortened, and names kept relative, such as sub/x.wav, pass through as they are.
            const bool inside = e.FileName.rfind(dir + "/", 0) == 0;
            out.push_back(inside ? e.FileName.substr(dir.size() + 1) : e.FileName);
        }
        return out;
    }
    std::string dir;
};

TEST_F(FileListTest, Cases) {
    struct Case {
        std::string text;  // "@" stands for the test folder
        bool strict, repeat;
        int error;
        std::vector<std::string> files;
    };
    // Each row gives the text, the strict and repeat flags, the expected result and the expected
    // names in order. The rows show the rules: a bare name takes the folder of the first item
    // (x.wav after @/sub/x.wav|@/a.wav gives sub/x.wav); a leading separator or empty text gives
    // -10; strict turns an empty file or an empty item into a failure, where non-strict skips it;
    // and >3 appends a name three times while >0 appends none.
    const Case cases[] = {
        // patterns
        {"@/*.wav", false, false, 0, {"a.wav", "b.wav"}},
        {"@/?.wav", false, false, 0, {"a.wav", "b.wav"}},
        {"@/*.*", false, false, 0, {"a.wav", "b.wav", "c.txt", "noext"}},
        {"@/[a].wav", false, false, -97, {}},  // only * and ? are wildcards
        {"@/*.wav", true, false, -88, {}},     // strict: an empty file
        {"@/a.wav", true, true, 0, {"a.wav"}},
        // separators and the folder rule
        {"@/a.wav|b.wav", true, true, 0, {"a.wav", "b.wav"}},
        {"@/a*.wav\nc.txt", true, true, 0, {"a.wav", "c.txt"}},
        {"@/a.wav\r\nb.wav\r\n", true, true, 0, {"a.wav", "b.wav"}},
        {"@/a.wav\rb.wav|", true, true, 0, {"a.wav", "b.wav"}},
        {"@/sub/x.wav|@/a.wav|x.wav", true, true, 0, {"sub/x.wav", "a.wav", "sub/x.wav"}},
        {"@/a.wav|q:b.wav", false, true, 0, {"a.wav"}},  // a name with its own folder part keeps it
        {"|@/a.wav", false, true, -10, {}},
        {"\r\n@/a.wav", false, true, -10, {}},
        {"", false, true, -10, {}},
        // items that find nothing
        {"@/a.wav|missing.wav", true, true, -97, {}},
        {"@/a.wav|missing.wav", false, true, 0, {"a.wav"}},
        {"@/a.wav||b.wav", false, true, 0, {"a.wav", "b.wav"}},
        {"@/a.wav||b.wav", true, true, -97, {}},
        {"@/d.wav", false, true, -97, {}},
        {"@/missing.wav", false, true, -97, {}},
        // repeat counts
        {"@/a.wav>3|b.wav>0|b.wav", true, true, 0, {"a.wav", "a.wav", "a.wav", "b.wav"}},
        {"@/a.wav>3", false, false, -97, {}},  // without repeat counts ">" is part of the name
        {"@/a.wav>", true, true, -10, {}},
        {"@/a.wav>x", true, true, -10, {}},
        {"@/a.wav>-1", true, true, -10, {}},
        {"@/a.wav|b.wav>1x", true, true, -10, {"a.wav"}},  // keeps what was appended
        {"@/a.wav>99999999999999999999", true, true, -50, {}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        for (auto p = text.find('@'); p != std::string::npos; p = text.find('@')) text.replace(p, 1, dir);
        // The list starts with a stale entry, and no expected list contains it, so every call
        // clears the list first, whether it succeeds or fails.
        TDynamicFileList list{{"stale", 1}};
        EXPECT_EQ(ParseFileList(text, list, c.strict, c.repeat), c.error) << c.text;
        EXPECT_EQ(names(list), c.files) << c.text;
    }
}

TEST_F(FileListTest, EntriesCarryFolderAndSize) {
    TDynamicFileList list;
    // This gives three entries: b.wav, then a.wav twice. The a.wav entries take the folder of the
    // first item, and Size is the file's byte count, 20 and 10 as made in SetUp.
    ASSERT_EQ(ParseFileList(dir + "/b.wav|a.wav>2", list, true, true), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].FileName, dir + "/b.wav");
    EXPECT_EQ(list[0].Size, 20);
    EXPECT_EQ(list[2].FileName, dir + "/a.wav");
    EXPECT_EQ(list[2].Size, 10);

    // A bare first name is looked up in the current folder and gives its folder (none) on.
    const auto cwd = fs::current_path();
    // The working folder is put back straight after the call; EXPECT_EQ never returns early, so
    // the restore always runs.
    fs::current_path(dir);
    // The first name has no folder part, so later bare names get none either: b.wav stays as
    // written, and sub/x.wav keeps its own folder part.
    EXPECT_EQ(ParseFileList("a.wav|sub/x.wav|b.wav", list, true, true), 0);
    fs::current_path(cwd);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].FileName, "sub/x.wav");
    EXPECT_EQ(list[2].FileName, "b.wav");
}

// ---------------------------------------------------------------- devices

class DeviceNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        wave::resetDevices();
        // The registry is shared by the whole process, so it is reset on both sides of each test;
        // no audio.ini exists in the fresh folder until a test writes one.
        config = freshDir("audio") + "/audio.ini";
        ::setenv("RVX_AUDIO_CONFIG", config.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("RVX_AUDIO_CONFIG");
        wave::resetDevices();
    }
    // Device ids follow the order of the names given here, and the expected ids below depend on
    // that order.
    void outputs(std::initializer_list<const char*> names) {
        for (const char* n : names) wave::addOutputDevice(std::make_shared<wave::VirtualOutputDevice>(n));
    }
    int preferredOut() {
        // 99 is never a valid id here, so an id the call left unchanged would show up in the
        // result.
        int id = 99;
        EXPECT_EQ(FindPreferredWaveDevice(WaveDirection::Playback, static_cast<int>(wave::waveOutGetNumDevs()), id), 0);
        return id;
    }
    void settings(const std::string& text) { std::ofstream(config) << text; }
    std::string config;
};

TEST_F(DeviceNameTest, PreferredDeviceWithoutSettingsAvoidsModems) {
    // Modem is matched whatever its case (MoDeM), so id 0 is skipped and Speakers at 1 is chosen;
    // when every device is a modem, the result is 0.
    outputs({"USB voice MoDeM", "Speakers", "Headset"});
    EXPECT_EQ(preferredOut(), 1);
    wave::resetDevices();
    outputs({"Modem 1", "modem 2"});
    EXPECT_EQ(preferredOut(), 0);
}

TEST_F(DeviceNameTest, PreferredDeviceFromSettings) {
    outputs({"Modem", "Speakers", "Headset"});
    struct Case {
        const char* settings;
        int expected;
    };
    // Spaces, quotes, comments and section lines around a Playback name are ignored. A Playback
    // name that matches no device gives 0. A missing or empty Playback name falls back to the
    // first non-modem device, 1.
    const Case cases[] = {
        {"Playback=Headset\n", 2},
        {"# comment\n[Devices]\n  Playback =  Headset  \nRecord=Speakers\n", 2},
        {"Playback=\"Headset\"\n", 2},
        {"Playback=headset\n", 0},  // names compare exactly
        {"Playback=Nowhere\n", 0},
        {"Record=Headset\n", 1},    // no playback name: the first non-modem device
        {"Playback=\n", 1},
    };
    for (const Case& c : cases) {
        // The stream truncates the file, so each case sees only its own settings.
        settings(c.settings);
        EXPECT_EQ(preferredOut(), c.expected) << c.settings;
    }
}

// A settings file that is no regular file names no device, and is never waited for.
TEST_F(DeviceNameTest, AFifoAtTheSettingsFileNamesNoDeviceAndDoesNotWait) {
    outputs({"Modem", "Speakers", "Headset"});
    // A FIFO with no writer would block a plain open, so the call returning at all is part of the
    // check. The result is the same as with no settings file: the first non-modem device, 1.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    EXPECT_EQ(preferredOut(), 1);
}

TEST_F(DeviceNameTest, NamesAndTheirErrors) {
    outputs({"Modem", "A sound card with a name longer than shown"});
    // Ids do not shift after the removal: id 1 still names the long card, and id 0 now returns 12
    // with the driver message.
    wave::removeOutputDevice(0);
    auto mic = std::make_shared<wave::VirtualInputDevice>("Mic");
    wave::addInputDevice(mic);

    std::string name = "old";
    // The name comes back cut to 31 characters, ending at "longer".
    EXPECT_EQ(GetWaveOutDevName(1, 2, name), 0);
    EXPECT_EQ(name, "A sound card with a name longer");
    EXPECT_EQ(GetWaveOutDevName(5, 2, name), 11);
    EXPECT_EQ(name, "ERROR: Invalid sound device ID was passed as an argument.");
    EXPECT_EQ(GetWaveOutDevName(0, 2, name), 12);
    EXPECT_EQ(name, "ERROR: Device driver is not present or not accessible.");
    name = "old";
    EXPECT_EQ(GetWaveOutDevName(-2, 2, name), 11);
    EXPECT_EQ(name, "");  // the output variant empties the name first
    // The removed device's error text has no "MODEM", so -1 may choose it.
    EXPECT_EQ(GetWaveOutDevName(-1, 2, name), 12);

    name = "old";
    EXPECT_EQ(GetWaveInDevName(-2, 1, name), 11);
    EXPECT_EQ(name, "old");  // the input variant leaves it alone
    // With 0 as its second argument, the input call returns 16 and leaves the name as it was;
    // FindPreferredWaveDevice with a count of 0 returns the same 16 below.
    EXPECT_EQ(GetWaveInDevName(-1, 0, name), 16);
    EXPECT_EQ(name, "old");
    EXPECT_EQ(GetWaveInDevName(-1, 1, name), 0);
    EXPECT_EQ(name, "Mic");
    int id = 5;
    EXPECT_EQ(FindPreferredWaveDevice(WaveDirection::Record, 0, id), 16);
}

TEST(AudioSettings, PathFollowsTheEnvironment) {
    ::unsetenv("RVX_AUDIO_CONFIG");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // With RVX_AUDIO_CONFIG unset, the path comes from XDG_CONFIG_HOME, then from HOME plus
    // .config; when the variable is set, it wins over both.
    EXPECT_EQ(AudioSettingsPath(), "/cfg/Rovanix/audio.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(AudioSettingsPath(), "/home/op/.config/Rovanix/audio.ini");
    ::setenv("RVX_AUDIO_CONFIG", "/etc/x.ini", 1);
    EXPECT_EQ(AudioSettingsPath(), "/etc/x.ini");
    ::unsetenv("RVX_AUDIO_CONFIG");
}

// ---------------------------------------------------------------- file stream

TEST(FileStream, CreateWriteSeekRead) {
    const std::string path = freshDir("stream") + "/data.bin";
    makeFile(path, 100);
    int err = 1;
    {
        // fmCreate empties the 100-byte file made above. The stream is closed when the block ends,
        // before the reader opens the same file; an open create stream would refuse that second
        // open.
        TKDFileStream s(path, fmCreate, err);
        ASSERT_EQ(err, 0);
        EXPECT_TRUE(s.HasFile());
        EXPECT_EQ(s.FileName(), path);
        EXPECT_EQ(s.Size(), 0);  // create empties an existing file
        EXPECT_EQ(s.Write("hello world", 11), 11);
        EXPECT_EQ(s.Seek(6, soFromBeginning), 6);
        char buf[16] = {};
        // Reading 16 bytes from position 6 of an 11-byte file returns only the 5 that remain; buf
        // was zeroed, so it ends as a C string.
        EXPECT_EQ(s.Read(buf, 16), 5);
        EXPECT_STREQ(buf, "world");
        // Seeking -5 from the end of 11 bytes lands at 6, and Seek returns the new position.
        EXPECT_EQ(s.Seek(-5, soFromEnd), 6);
        EXPECT_EQ(s.Position(), 6);
        EXPECT_TRUE(s.SetSize(5));
        EXPECT_EQ(s.Size(), 5);
    }
    // After SetSize(5) only "hello" remains, so an 8-byte read gets 5.
    TKDFileStream r(path, fmOpenRead | fmShareDenyNone, err);
    ASSERT_EQ(err, 0);
    char buf[8] = {};
    EXPECT_EQ(r.Read(buf, 8), 5);
    EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only
}

TEST(FileStream, OpenErrors) {
    const std::string dir = freshDir("streamerr");
    struct Case {
        std::string name;
        std::uint32_t mode;
        int error;
    };
    const Case cases[] = {
        {dir + "/missing.wav", fmOpenRead | fmShareDenyNone, -97},
        {dir + "/nofolder/x.wav", fmCreate, -97},
        {dir, fmOpenRead | fmShareDenyNone, -89},
        {dir + "/" + std::string(300, 'n'), fmOpenRead, -94},
        {dir + "/x.wav", 0x50, -10},  // sharing part above 4
        {dir + "/x.wav", 0x03, -10},
    };
    for (const Case& c : cases) {
        int err = 0;
        TKDFileStream s(c.name, c.mode, err);
        EXPECT_EQ(err, c.error) << c.name.substr(0, 60) << " " << c.mode;
        // A failed open leaves a stream with no file: Read returns 0 and Size returns -1.
        EXPECT_FALSE(s.HasFile());
        char b;
        EXPECT_EQ(s.Read(&b, 1), 0);
        EXPECT_EQ(s.Size(), -1);
    }
    if (::geteuid() != 0) {  // permissions do not stop root
        const std::string locked = dir + "/locked.wav";
        makeFile(locked, 1);
        // With every permission bit cleared, the open fails with -100, a different code from the
        // missing file's -97.
        fs::permissions(locked, fs::perms::none);
        int err = 0;
        TKDFileStream s(locked, fmOpenRead | fmShareDenyNone, err);
        EXPECT_EQ(err, -100);
    }
}

TEST(FileStream, SharingBetweenStreams) {
    const std::string path = freshDir("share") + "/shared.wav";
    makeFile(path, 4);
    struct Case {
        std::uint32_t first, second;
        int error;
    };
    // Streams a and b open the same file in that order and are destroyed at the end of each
    // iteration, so no stream outlives its case. Exclusive refuses any later open, and so does
    // create, in either order. Two deny-none readers can share the file, and so can two deny-write
    // readers.
    const Case cases[] = {
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, -96},
        {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyNone, 0},
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, 0},
        {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive, -96},
        {fmOpenRead | fmShareDenyNone, fmCreate, -96},
        {fmCreate, fmOpenRead | fmShareDenyNone, -96},
    };
    for (const Case& c : cases) {
        int e1 = 0, e2 = 0;
        TKDFileStream a(path, c.first, e1);
        ASSERT_EQ(e1, 0);
        TKDFileStream b(path, c.second, e2);
        EXPECT_EQ(e2, c.error) << std::hex << c.first << " then " << c.second;
    }
    int err = 0;
    TKDFileStream s(path, fmOpenRead, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(s.Size(), 0);  // the refused create emptied nothing; the first create did
}

}  // namespace
}  // namespace rvx
