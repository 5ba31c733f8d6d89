// The line configuration file: good files, mistakes refused line by line, unknown types,
// a missing file, and where the file is looked for.
#include "tapi_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace rvx::tapi::test {
namespace {

class Config : public TapiTest {
protected:
    // Scratch folder for this test's files; TearDown removes it together with everything written
    // into it.
    std::filesystem::path dir;
    void SetUp() override {
        TapiTest::SetUp();
        // The process id and the test name both go into the folder name, so two test processes, or
        // two tests of this fixture, never write into the same folder.
        dir = std::filesystem::temp_directory_path() /
              ("rvx-tapi-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The folder is removed before the base TearDown runs, so the files are gone before the
        // fixture's own cleanup.
        std::filesystem::remove_all(dir);
        TapiTest::TearDown();
    }
    // Writes the text to telephony.ini in the scratch folder and returns its path. Every call in a
    // test uses the same file name, so a later write replaces the earlier content.
    std::string write(const std::string& text) {
        const auto p = (dir / "telephony.ini").string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the path is returned.
        std::ofstream(p) << text;
        return p;
    }
    // Reads the name of line `dev` through the public capability query. It uses an application
    // handle of its own, which is shut down again before the function returns.
    std::string name(DWORD dev) {
        const HLINEAPP app = init();
        // 1024 bytes are taken to be enough for the fixed part plus the name text of the lines
        // used here. dwTotalSize tells the query how much of the buffer it may fill.
        std::vector<char> buf(1024);
        auto* c = reinterpret_cast<LINEDEVCAPS*>(buf.data());
        c->dwTotalSize = static_cast<DWORD>(buf.size());
        EXPECT_EQ(0, lineGetDevCaps(app, dev, TAPI_CURRENT_VERSION, 0, c));
        lineShutdown(app);
        // The name is stored as UTF-16 at an offset inside the buffer. Narrowing each code unit to
        // a char keeps only ASCII text intact.
        const auto u = utf16(c, c->dwLineNameOffset, c->dwLineNameSize);
        return std::string(u.begin(), u.end());  // the tests use ASCII names
    }
};

// The sections come as [line2] then [line1], yet device 0 is First line. Comments starting with ;
// or #, blank lines, and spaces around the = and around the value are all accepted.
TEST_F(Config, GoodFileGivesItsLinesInSectionOrder) {
    const auto path = write(
        "; two lines\n"
        "[line2]\n"
        "type = sim\n"
        "name = Second\n"
        "phone = none\n"
        "voice = no\n"
        "\n"
        "[line1]\n"
        "# the first one\n"
        "type=sim\n"
        "name =  First line  \n"
        "phone = handset+speaker\n"
        "display = 1x16\n"
        "digits = dtmf+pulse\n"
        "no_answer_seconds = 30\n");
    // The return value is the number of lines built.
    EXPECT_EQ(2u, loadConfiguration(path));
    EXPECT_TRUE(configurationMessages().empty());
    EXPECT_EQ("First line", name(0));
    EXPECT_EQ("Second", name(1));
    // The reference cast throws std::bad_cast if the device is not a sim::Line, which fails the
    // test.
    const auto& first = dynamic_cast<sim::Line&>(*lineDevice(0));
    EXPECT_EQ(sim::PhoneKind::HandsetAndSpeaker, first.options().phone);
    // The value 1x16 gives a display 16 columns wide.
    EXPECT_EQ(16u, first.caps().phone->displayColumns);
    EXPECT_EQ(DWORD(LINEDIGITMODE_DTMF | LINEDIGITMODE_PULSE), first.caps().monitorDigitModes);
    EXPECT_EQ(core::seconds(30), first.options().noAnswerTime);
    const auto& second = dynamic_cast<sim::Line&>(*lineDevice(1));
    // phone = none leaves the line with no phone capability, and voice = no leaves it with no wave
    // output.
    EXPECT_FALSE(second.caps().phone.has_value());
    EXPECT_FALSE(second.caps().waveOut.has_value());
}

// Each wrong key, value or section costs only its own line section: one line of the six is left.
// Messages take the form path:number: [section] key: reason, and the key is left out where the
// fault lies with the whole section.
TEST_F(Config, MistakesRefuseTheirLineOnlyAndNameFileLineAndKey) {
    const auto path = write(
        "[line1]\n"                // 1
        "type = sim\n"             // 2
        "name = Good\n"            // 3
        "[line2]\n"                // 4
        "type = sim\n"             // 5
        "name = Bad value\n"       // 6
        "phone = speakers\n"       // 7
        "[line3]\n"                // 8
        "type = modem\n"           // 9
        "name = Unknown type\n"    // 10
        "[line4]\n"                // 11
        "type = sim\n"             // 12
        "name = Unknown key\n"     // 13
        "colour = red\n"           // 14
        "[line5]\n"                // 15
        "type = sim\n"             // 16
        "[phones]\n"               // 17
        "[line6]\n"                // 18
        "type = sim\n"             // 19
        "name = Twice\n"           // 20
        "name = Again\n"           // 21
        "garbage line\n");         // 22
    // Only line1 is built, because sections 2 to 6 each hold at least one mistake.
    EXPECT_EQ(1u, loadConfiguration(path));
    const auto& m = configurationMessages();
    const std::vector<std::string> want = {
        path + ":7: [line2] phone: the value is not one of none, handset, handset+speaker",
        path + ":9: [line3] type: unknown line type",
        path + ":14: [line4] colour: unknown key",
        path + ":15: [line5]: no name given (name = the line's name)",
        path + ":17: [phones]: unknown section (line sections are [line1], [line2], ...)",
        path + ":21: [line6] name: given twice",
        path + ":22: [line6] a line that is not key = value",
    };
    // The count is checked exactly, then each expected message is looked up by search, so the
    // order of the messages is not part of the check.
    ASSERT_EQ(want.size(), m.size());
    for (const auto& w : want) EXPECT_NE(m.end(), std::find(m.begin(), m.end(), w)) << w;
    // The one good line becomes device 0 even though refused sections follow it.
    EXPECT_EQ("Good", name(0));
}

TEST_F(Config, MistakesNeverShowAPassword) {
    // Typing slips around a password: each is reported by file, line and key, none with the
    // text of its line or its value, whatever words stand around it.
    const auto path = write(
        "password = Zq7-tone-41\n"       // 1: before any section
        "[line1]\n"                      // 2
        "type = sim\n"                   // 3
        "name = One\n"                   // 4
        "password: Zq7-tone-41\n"        // 5: not key = value
        "pass word = Zq7-tone-41\n"      // 6: a key that is no word
        "Password:Zq7-tone-41 = x\n"     // 7
        "pasword: Zq7-tone-41\n"         // 8: misspelt, no "pass" in it
        "[line2 password=Zq7-tone-41\n"  // 9: a broken section header
        "sip_secret Zq7-tone-41\n"       // 10: a line of that broken section
        "[line3]\n"                      // 11
        "type = sim\n"                   // 12
        "name = Three\n"                 // 13
        "password =\n"                   // 14
        "Zq7-tone-41\n"                  // 15: the value on the line after its key
        "[line4]\n"                      // 16
        "type = sim\n"                   // 17
        "name = Four\n"                  // 18
        "phone = Zq7-tone-41\n"          // 19: typed into another key
        "digits = Zq7-tone-41\n"         // 20
        "display = Zq7-tone-41\n"        // 21
        "callerid = Zq7-tone-41\n"       // 22
        "lamps = Zq7-tone-41\n"          // 23
        "[line5]\n"                      // 24
        "type = Zq7-tone-41\n"           // 25
        "name = Five\n"                  // 26
        "[Zq7 tone]\n"                   // 27: a header that is no word
        "[line6\n");                     // 28: broken, with no secret word in it
    // The line count is not checked here; only the messages matter.
    loadConfiguration(path);
    const auto& m = configurationMessages();
    std::string all;
    for (const auto& line : m) all += line + "\n";
    // The whole joined text is searched, so no part of the value may appear in any message,
    // wherever it sat in the file.
    EXPECT_EQ(all.find("Zq7"), std::string::npos) << all;
    // Each slip that is not a key = value line with a known key is still reported, by file and
    // line number alone.
    for (const char* at : {":1: ", ":5: ", ":6: ", ":7: ", ":8: ", ":9: ", ":10: ", ":15: ", ":27: ", ":28: "})
        EXPECT_NE(all.find(path + at), std::string::npos) << at << "\n" << all;
    // Where a known key is given the wrong value, the message names the key but leaves the value
    // out.
    for (const char* key : {":19: [line4] phone: ", ":20: [line4] digits: ", ":21: [line4] display: ",
                            ":22: [line4] callerid: ", ":23: [line4] lamps: ", ":25: [line5] type: "})
        EXPECT_NE(all.find(path + key), std::string::npos) << key << "\n" << all;
}

TEST_F(Config, OtherProviderTypesRegisterThemselves) {
    // A type added from outside this layer is looked up by name and gets its own keys.
    registerProviderType("test", [](LineConfig& cfg) -> std::unique_ptr<LineDevice> {
        // takeInt reads the key with a default of 5060 and an allowed range of 1 to 65535, so
        // 99999 in line1 is refused.
        const auto n = cfg.takeInt("port", 5060, 1, 65535);
        // Once the value is out of range the factory returns nullptr, and that line is dropped.
        if (cfg.hasErrors()) return nullptr;
        sim::LineOptions o;
        // The device name joins the configured name and the port, so line2 (name U, port 7) reads
        // back as U:7.
        o.name = cfg.name() + ":" + std::to_string(n);
        return std::make_unique<sim::Line>(o);
    });
    const auto path = write("[line1]\ntype = test\nname = T\nport = 99999\n[line2]\ntype = test\nname = U\nport = 7\n");
    // Only line2 is built, and it becomes device 0.
    EXPECT_EQ(1u, loadConfiguration(path));
    ASSERT_EQ(1u, configurationMessages().size());
    EXPECT_EQ(path + ":4: [line1] port: the value is not a whole number from 1 to 65535", configurationMessages()[0]);
    EXPECT_EQ("U:7", name(0));
    EXPECT_TRUE(isProviderTypeKnown("sim"));
    EXPECT_FALSE(isProviderTypeKnown("nothing"));
}

TEST_F(Config, MissingFileGivesTheDemoLineAndTheEnvironmentNamesTheFile) {
    // A missing file is not an error: there are no messages, and the demo line is made as the
    // single line.
    EXPECT_EQ(1u, loadConfiguration((dir / "absent.ini").string()));
    EXPECT_TRUE(configurationMessages().empty());
    EXPECT_EQ("Rovanix demo line", name(0));

    const auto path = write("[line1]\ntype = sim\nname = From env\n");
    ::setenv("RVX_TELEPHONY_CONFIG", path.c_str(), 1);
    // When the variable is set, its value is the default path exactly as given.
    EXPECT_EQ(path, defaultConfigurationPath());
    resetService();  // the next telephony call reads the file the variable names
    EXPECT_EQ("From env", name(0));
    ::unsetenv("RVX_TELEPHONY_CONFIG");

    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // RVX_TELEPHONY_CONFIG was unset above. With only XDG_CONFIG_HOME set, the default path is
    // built beneath that folder.
    EXPECT_EQ((dir / "Rovanix" / "telephony.ini").string(), defaultConfigurationPath());
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Config, UnreadableFileIsReportedAndGivesNoLines) {
    // A folder; a FIFO nobody writes (a plain open would wait for ever); a device; a file
    // far larger than any configuration.
    const std::string fifo = (dir / "fifo.ini").string();
    // Mode 0600 lets only the owner read and write the FIFO.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The file holds 2 MiB of comment characters. That is valid text, but twice the 1048576-byte
    // limit in the expected message.
    const std::string big = write(std::string(2 * 1024 * 1024, ';'));
    const std::pair<std::string, std::string> cases[] = {{dir.string(), "not a regular file"},
                                                         {fifo, "not a regular file"},
                                                         {"/dev/zero", "not a regular file"},
                                                         {big, "larger than 1048576 bytes"}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        // Each case gives no lines and exactly one message, which names the path and the reason.
        EXPECT_EQ(0u, loadConfiguration(path));
        EXPECT_EQ(configurationMessages(), std::vector<std::string>{path + ": cannot be read: " + why});
        // n starts at 9, so a result of 0 shows the count was really written.
        DWORD n = 9;
        // init reports the number of line devices through n, and the handle is released at once.
        lineShutdown(init(&n));
        EXPECT_EQ(0u, n);
    }
}

TEST_F(Config, ReloadingReplacesTheLinesAndClosesTheOldOnes) {
    // Before the reload, the fixture's added line is device 0.
    sim::addLine();
    const HLINEAPP app = init();
    const HLINE old = open(app);
    HCALL call = 0;
    // A positive return is a request id: the call is placed asynchronously and goes on while the
    // simulated clock runs.
    ASSERT_GT(lineMakeCall(old, &call, "5558", 0, nullptr), 0);
    // Ten simulated seconds let the call get under way before the reload.
    run(core::seconds(10));
    EXPECT_EQ(2u, loadConfiguration(write("[line1]\ntype = sim\nname = A\n[line2]\ntype = sim\nname = B\n")));
    // After the reload, the old line handle and its call handle are no longer valid. Closing or
    // dropping them fails with the handle errors.
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineClose(old));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDrop(call, nullptr, 0));
    // The application handle taken before the reload can still open the new lines; device 1 is
    // line B.
    const HLINE fresh = open(app, 1);
    EXPECT_NE(0u, fresh);
    EXPECT_EQ("B", name(1));
}

}  // namespace
}  // namespace rvx::tapi::test
