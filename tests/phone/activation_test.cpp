// Line activation, switching, reactivation and the component's life.
#include "phone_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace rvx::phone_test {
namespace {

// Opening the line that is already open returns 0 and raises no second activation event.
TEST_F(PhoneTest, ActivatingTheActiveLineAgainDoesNothing) {
    addLine();
    EXPECT_EQ(0, phone().LineActive(0, true));
    EXPECT_EQ(0, phone().LineActive(0, true));
    EXPECT_EQ(names(), (V{"lsActivated -1"}));
    EXPECT_TRUE(phone().IsActive());
    EXPECT_EQ(1, phone().NumberOfLines());

    // Deactivating a line that is not the active one leaves the active line open.
    EXPECT_EQ(0, phone().LineActive(1, false));
    EXPECT_TRUE(phone().IsActive());
    EXPECT_EQ(names(), (V{"lsActivated -1"}));

    // Only closing the active line itself ends activation and reports a deactivation.
    EXPECT_EQ(0, phone().LineActive(0, false));
    EXPECT_FALSE(phone().IsActive());
    EXPECT_EQ(names(), (V{"lsActivated -1", "lsDeactivated 1"}));
}

TEST_F(PhoneTest, SwitchingLinesClosesTheOldOneWithItsLiveCallsFirst) {
    addLine();
    sim::LineOptions second;
    second.name = "Second line";
    addLine(second);
    activate(0);
    dialUntil("5551238", "csConnected");
    const int call = phone().CurrentCall();
    // The log is cleared so that the names below show only what the switch raised.
    log.clear();

    EXPECT_EQ(0, phone().LineActive(1, true));
    // The first entry, "before", belongs to the live call, as the next check shows. It precedes
    // the old line's deactivation, and the new line's activation comes last.
    EXPECT_EQ(names(), (V{"before", "lsDeactivated 1", "lsActivated -1"}));
    EXPECT_EQ(call, log[0].call);
    // LineID now reports the newly opened line.
    EXPECT_EQ(1, phone().LineID());
    // Closing a line keeps the call list.
    EXPECT_EQ(1, phone().NumberOfActiveCalls());
}

// An empty configuration file loads without error but provides no line devices.
TEST_F(PhoneTest, WithoutLineDevicesActivationFailsQuietly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("telephony.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_EQ(0u, loadConfiguration(path.toStdString()));

    // With no device to open, LineActive returns 101, raises no event, and leaves the line count
    // at 0.
    EXPECT_EQ(101, phone().LineActive(0, true));
    EXPECT_EQ(0, phone().NumberOfLines());
    EXPECT_FALSE(phone().IsActive());
    EXPECT_TRUE(log.empty());
}

// One row of the media table: `dataLine` selects the fixture's data line instead of a plain line,
// and `result` is the return code expected from LineActive.
struct MediaCase {
    bool dataLine;
    TMediaMode mode;
    int result;
};

// Gives each parameter a readable test name, such as voice_line_ followed by the mode's integer.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << (c.dataLine ? "data_line_" : "voice_line_") << int(c.mode); }

class MediaModeTest : public PhoneTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaModeTest, OpeningUsesTheMediaMode) {
    const MediaCase c = GetParam();
    if (c.dataLine) dataLine();
    else addLine();
    phone().SetMediaMode(c.mode);
    EXPECT_EQ(c.result, phone().LineActive(0, true));
    // The line counts as active exactly when opening returned 0.
    EXPECT_EQ(c.result == 0, phone().IsActive());
    if (c.result == 0) {
        EXPECT_EQ(c.mode, phone().CurrentMediaMode());
    }
}

// A voice line opens only in voice mode and refuses data and fax with 162; the data line opens in
// both data and fax mode.
INSTANTIATE_TEST_SUITE_P(Lines, MediaModeTest,
                         ::testing::Values(MediaCase{false, mmVoice, 0}, MediaCase{false, mmData, 162},
                                           MediaCase{false, mmFax, 162}, MediaCase{true, mmData, 0},
                                           MediaCase{true, mmFax, 0}));

TEST_F(PhoneTest, ReactivationEvents) {
    addLine();
    activate();
    // A quiet reactivation of an unchanged open line returns 0 and logs nothing.
    EXPECT_EQ(0, phone().LineReactivate(true));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(phone().IsActive());

    // A non-quiet reactivation reports the close and the reopening as two events.
    EXPECT_EQ(0, phone().LineReactivate(false));
    EXPECT_EQ(names(), (V{"lsDeactivated 1", "lsActivated -1"}));
    log.clear();

    // A reopening that fails is reported once, even when quiet.
    phone().SetMediaMode(mmData);
    // A data mode on this voice line makes the reopening fail with 162, as in the media table; the
    // line is left closed.
    EXPECT_EQ(162, phone().LineReactivate(true));
    EXPECT_EQ(names(), (V{"lsDeactivated 0"}));
    EXPECT_FALSE(phone().IsActive());
}

TEST_F(PhoneTest, ReactivationWaitsForCallsAndRequests) {
    addLine();
    activate();
    ASSERT_EQ(0, phone().DialNumber("5551238", 0));
    // While the dial request awaits its reply, reactivation is refused with 160.
    EXPECT_EQ(160, phone().LineReactivate(true));  // the dial request is pending
    ASSERT_TRUE(runUntilEvent("csConnected"));
    // Once the call is connected and the request is done, reactivation is refused with a different
    // code, 158.
    EXPECT_EQ(158, phone().LineReactivate(true));
}

TEST_F(PhoneTest, TheServiceClosingTheLineIsReportedAndTheLineCanBeActivatedAgain) {
    sim::LineOptions o;
    // A handset phone kind makes a phone device open along with the line, and the end of the test
    // checks that device.
    o.phone = sim::PhoneKind::Handset;
    auto& line = addLine(o);
    activate();
    // Unplugging is the service closing the line on its own; 100 ms of simulated time lets its
    // notice arrive.
    line.unplug();
    run(core::ms(100));
    EXPECT_EQ(names(), (V{"lsDeactivated 0"}));
    EXPECT_FALSE(phone().IsActive());
    // 157 is the "not active" error whose text VersionIsFixed checks.
    EXPECT_EQ(157, phone().DialNumber("5551230", 0));

    // The phone device opened with the line was closed with it: the first try succeeds.
    log.clear();
    EXPECT_EQ(0, phone().LineActive(0, true));
    EXPECT_EQ(names(), (V{"lsActivated -1"}));
    int mode = -1, volume = -1;
    // ExtPhoneGetRing succeeding shows that the phone device was opened again with the line.
    EXPECT_EQ(0, phone().ExtPhoneGetRing(mode, volume));
}

TEST_F(PhoneTest, DestroyingTheComponentRaisesNoStateEvents) {
    addLine();
    activate();
    dialUntil("5551238", "csConnected");
    log.clear();
    // Destroying the component mid-call and running one more second must produce no call or line
    // events.
    phone_.reset();
    run(core::seconds(1));
    EXPECT_TRUE(log.empty());
}

TEST_F(PhoneTest, VersionIsFixed) {
    // SetVersion has no effect on the reported version.
    phone().SetVersion("9.9");
    EXPECT_EQ("3.5 (Build 61)", phone().Version());
    EXPECT_EQ("Line device is not active. Use the LineActive method to activate it.", phone().GetErrorText(157));
}

// Activation writes the modem settings into the line's stored modem configuration: the
// option word at byte 8, the speaker volume at 84 and the speaker mode at 88, only in a
// configuration of the modem subtype (6 at byte 48) and only where a setting is not the
// default.
struct ModemCase {
    const char* name;
    // Written at byte 48 of the configuration when it fits; only 6 lets the settings be written.
    std::uint32_t subtype;
    // Length of the configuration buffer; 40 is too short to hold the subtype word at 48 to 51.
    std::size_t size;
    TModemSpeakerMode mode;
    TModemSpeakerVolume volume;
    bool icon;
    bool changed;  // else the configuration is left byte for byte
    // The 16-bit word expected at byte 8; the two words below are expected at bytes 84 and 88.
    std::uint16_t options;
    std::uint32_t volumeWord, modeWord;
};

void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.name; }

class ModemSettingsTest : public PhoneTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(ModemSettingsTest, ActivationWritesThemIntoTheModemConfiguration) {
    const ModemCase c = GetParam();
    addLine();
    // Every byte starts as 0x55, so any byte the activation leaves alone still shows that pattern.
    std::string config(c.size, '\x55');
    // The write is skipped when four bytes do not fit, so the 40-byte case never receives a
    // subtype.
    auto put = [&](std::size_t at, std::uint32_t v) {
        if (at + 4 <= config.size()) std::memcpy(config.data() + at, &v, 4);
    };
    put(48, c.subtype);
    lineDevice(0)->setDevConfig(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    phone().ModemSpeaker().SetMode(c.mode);
    phone().ModemSpeaker().SetVolume(c.volume);
    phone().SetShowModemIcon(c.icon);
    activate();

    const auto stored = lineDevice(0)->devConfig();
    std::string want = config;
    // Only the changed cases patch the three fields; otherwise the stored bytes must equal the
    // prepared ones exactly.
    if (c.changed) {
        std::memcpy(want.data() + 8, &c.options, 2);
        std::memcpy(want.data() + 84, &c.volumeWord, 4);
        std::memcpy(want.data() + 88, &c.modeWord, 4);
    }
    EXPECT_EQ(want, std::string(stored.begin(), stored.end()));
}

// Four 0x55 bytes read as one word: the value of a speaker field that activation did not write.
constexpr std::uint32_t kKept = 0x55555555u;

// all_set writes options 8, volume 2 and mode 3. defaults_keep_speaker writes options 0 but keeps
// both speaker words. Subtype 5 and the 40-byte buffer leave the configuration unchanged.
INSTANTIATE_TEST_SUITE_P(
    Settings, ModemSettingsTest,
    ::testing::Values(ModemCase{"all_set", 6, 92, smCallSetup, svHigh, true, true, 8, 2, 3},
                      ModemCase{"defaults_keep_speaker", 6, 92, smDefault, svDefault, false, true, 0, kKept, kKept},
                      ModemCase{"other_subtype", 5, 92, smOn, svLow, true, false, 0, 0, 0},
                      ModemCase{"too_short_for_subtype", 6, 40, smOn, svLow, true, false, 0, 0, 0}));

}  // namespace
}  // namespace rvx::phone_test
