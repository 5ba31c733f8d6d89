// Line capabilities, names, wave devices and the saved line configuration.
#include "phone_fixture.h"

#include "phone/line_config_store.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace rvx::phone_test {
namespace {

// 0xFFFC0 covers bits 6 through 19.
constexpr std::uint32_t kPhoneBits = 0xFFFC0;  // every bit of the phone device

struct CapsCase {
    const char* what;
    bool voice;
    sim::PhoneKind phone;
    bool callerID;
    std::uint32_t set;    // bits that must be set
    std::uint32_t clear;  // bits that must be clear
};

void PrintTo(const CapsCase& c, std::ostream* os) {
    std::string name = c.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    *os << name;
}

class CapsTest : public PhoneTest, public ::testing::WithParamInterface<CapsCase> {};

// The capability bits are read before and after activation and must match. Activation also gives
// wave IDs only on voice lines. With a phone device it gives 3 rings, 2 lamps and a 2 × 20
// display, and all zeros without one.
TEST_P(CapsTest, CapabilityBitsFollowTheLine) {
    const CapsCase c = GetParam();
    sim::LineOptions o;
    o.voice = c.voice;
    o.phone = c.phone;
    o.callerID = c.callerID;
    addLine(o);
    std::uint32_t bits = 0;
    ASSERT_EQ(0, phone().GetLineCaps(0, bits));
    EXPECT_EQ(c.set, bits & c.set) << c.what;
    EXPECT_EQ(0u, bits & c.clear) << c.what;

    activate();
    std::uint32_t again = 0;
    EXPECT_EQ(0, phone().GetLineCaps(0, again));
    EXPECT_EQ(bits, again);
    EXPECT_EQ(c.voice, phone().WavePlayID() >= 0);
    EXPECT_EQ(c.voice, phone().WaveRecID() >= 0);
    const bool phoneDevice = c.phone != sim::PhoneKind::None;
    EXPECT_EQ(phoneDevice ? 3 : 0, phone().ExtPhoneNumOfRings());
    EXPECT_EQ(phoneDevice ? 2 : 0, phone().ExtPhoneNumOfLamps());
    EXPECT_EQ(phoneDevice ? 2 : 0, phone().ExtPhoneNumOfDisplayRows());
    EXPECT_EQ(phoneDevice ? 20 : 0, phone().ExtPhoneNumOfDisplayCols());
}

// 0x40 is clear on the handset-only demo line but set with handset and speaker. A line without a
// phone device has none of the kPhoneBits.
INSTANTIATE_TEST_SUITE_P(
    Lines, CapsTest,
    ::testing::Values(CapsCase{"demo line", true, sim::PhoneKind::Handset, true, 0x1 | 0x4 | 0x8 | 0x20 | 0x2000,
                               0x40},
                      CapsCase{"data only", false, sim::PhoneKind::Handset, true, 0x2000, 0x1},
                      CapsCase{"no phone device", true, sim::PhoneKind::None, true, 0x1, kPhoneBits},
                      CapsCase{"no caller ID", true, sim::PhoneKind::None, false, 0x1, 0x4 | 0x8},
                      CapsCase{"handset and speaker", true, sim::PhoneKind::HandsetAndSpeaker, true, 0x40 | 0x2000,
                               0}));

// After the active line is unplugged, GetLineCaps still returns the bits read while it was
// present.
TEST_F(PhoneTest, TheActiveLinesCapabilitiesAreKeptAfterTheServiceLetsGo) {
    auto& line = addLine();
    activate();
    std::uint32_t bits = 0;
    ASSERT_EQ(0, phone().GetLineCaps(0, bits));
    line.unplug();
    run(core::ms(100));
    std::uint32_t cached = 0;
    EXPECT_EQ(0, phone().GetLineCaps(0, cached));
    EXPECT_EQ(bits, cached);
}

struct NameCase {
    std::string name;
    DWORD format;
    int result;
    std::wstring expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << "result_" << c.result; }

class LineNameTest : public PhoneTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LineNameTest, LineNamesInBothTextFormats) {
    sim::LineOptions o;
    o.name = GetParam().name;
    o.stringFormat = GetParam().format;
    addLine(o);
    // The name starts non-empty so that the empty-name case proves the output is overwritten.
    std::wstring name = L"old";
    EXPECT_EQ(GetParam().result, phone().GetLineName(0, name));
    EXPECT_EQ(GetParam().expected, name);
    EXPECT_EQ(102, phone().GetLineName(5, name));
}

// A Unicode name comes back unchanged. The second case's multi-byte name, given in ASCII format,
// comes back as the wide string shown. An empty name gives 150 and an empty result.
INSTANTIATE_TEST_SUITE_P(
    Names, LineNameTest,
    ::testing::Values(NameCase{"Rovanix demo line", STRINGFORMAT_UNICODE, 0, L"Rovanix demo line"},
                      NameCase{"\xd8\xae\xd8\xb7 \xd8\xaa\xd9\x84\xd9\x81\xd9\x86", STRINGFORMAT_ASCII, 0,
                               L"\x062e\x0637 \x062a\x0644\x0641\x0646"},
                      NameCase{"", STRINGFORMAT_UNICODE, 150, L""}));

TEST_F(PhoneTest, AddressesAndWaveDevicesOfAddressesAndCalls) {
    // A sound card first, so that the line's output and input devices differ in number.
    wave::addOutputDevice(std::make_shared<wave::VirtualOutputDevice>(wave::VirtualDeviceOptions{}));
    sim::LineOptions o;
    o.addresses = 2;
    auto& line = addLine(o);
    ASSERT_TRUE(line.caps().waveOut && line.caps().waveIn);
    // These IDs come from the line's own capabilities and are what the ID queries below must
    // return.
    const int waveOut = static_cast<int>(*line.caps().waveOut);
    const int waveIn = static_cast<int>(*line.caps().waveIn);
    ASSERT_NE(waveOut, waveIn);
    int count = 0;
    EXPECT_EQ(0, phone().GetNumberOfAddresses(0, count));
    EXPECT_EQ(2, count);

    int id = 7;
    // The query on the address returns 157 before any line is activated.
    EXPECT_EQ(157, phone().GetWavePlayIDFrom(true, 0, id));
    activate();
    // Address -1 is out of range and gives 114, while address 1 is the second of the two
    // addresses.
    EXPECT_EQ(114, phone().GetWaveRecIDFrom(true, -1, id));
    EXPECT_EQ(0, phone().GetWaveRecIDFrom(true, 1, id));
    EXPECT_EQ(waveIn, id);
    std::intptr_t comm = 0;
    EXPECT_EQ(161, phone().GetCommHandle(comm));  // no connected call
    // A failed lookup sets the handle to -1.
    EXPECT_EQ(-1, comm);

    dialUntil("5551238", "csConnected");
    id = 7;
    // With false, the second argument is a call rather than an address, and the query yields the
    // line's output device.
    EXPECT_EQ(0, phone().GetWavePlayIDFrom(false, phone().CurrentCall(), id));
    EXPECT_EQ(waveOut, id);
    int address = -1;
    // The dialled call is on address 0.
    EXPECT_EQ(0, phone().GetAddressID(phone().CurrentCall(), address));
    EXPECT_EQ(0, address);
    // A voice line has no data-modem port to hand out.
    comm = 0;
    EXPECT_EQ(-1, phone().GetCommHandle(comm));
    EXPECT_EQ(-1, comm);
}

// The saved configuration: line device ID in byte 0, then the configuration structure.
class SavedConfigTest : public PhoneTest {
protected:
    // RVX_LINE_CONFIG_FILE points the store at a file in the temporary folder. 260 data-only lines
    // without a phone are added, so line IDs go past what fits in one byte.
    void SetUp() override {
        PhoneTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        const std::string file = dir_.filePath("lines.ini").toStdString();
        ::setenv("RVX_LINE_CONFIG_FILE", file.c_str(), 1);
        sim::LineOptions o;
        o.voice = false;
        o.phone = sim::PhoneKind::None;
        for (int i = 0; i < 260; ++i) addLine(o);
    }
    void TearDown() override {
        ::unsetenv("RVX_LINE_CONFIG_FILE");
        PhoneTest::TearDown();
    }
    // These helpers reach the simulated line device directly, bypassing the phone, to set and read
    // its raw configuration bytes.
    static void setConfig(int line, const std::string& bytes) {
        lineDevice(static_cast<DWORD>(line))
            ->setDevConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    static std::string config(int line) {
        const auto v = lineDevice(static_cast<DWORD>(line))->devConfig();
        return std::string(v.begin(), v.end());
    }
    // memcpy reads four bytes in host byte order at any offset, keeping unaligned offsets such as
    // 1 well-defined.
    static std::uint32_t word(const std::string& v, std::size_t at) {
        std::uint32_t w = 0;
        std::memcpy(&w, v.data() + at, 4);
        return w;
    }

    QTemporaryDir dir_;
};

TEST_F(SavedConfigTest, TheValueLayout) {
    setConfig(3, "ABCDEFGH");
    ASSERT_EQ(0, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    std::string v;
    ASSERT_EQ(LineConfigStore::Read::Ok,
              LineConfigStore::read(HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", v));
    ASSERT_EQ(1u + 24u + 8u, v.size());  // needed size + 1
    EXPECT_EQ(3, v[0]);
    EXPECT_EQ(1024u, word(v, 1));               // total size
    EXPECT_EQ(32u, word(v, 5));                 // needed size
    EXPECT_EQ(32u, word(v, 9));                 // used size
    EXPECT_EQ(STRINGFORMAT_BINARY, word(v, 13));
    EXPECT_EQ(8u, word(v, 17));                 // configuration size
    // The header fills bytes 1 to 24, so the data, which ends at byte 32, starts at 1 + 24 and the
    // offset read here is 24.
    const std::uint32_t offset = word(v, 21);   // from byte 1
    EXPECT_EQ("ABCDEFGH", v.substr(1 + offset, 8));
}

struct LoadCase {
    int savedFrom;
    int loadedInto;
    int result;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.savedFrom << "_into_" << c.loadedInto; }

class LoadConfigTest : public SavedConfigTest, public ::testing::WithParamInterface<LoadCase> {};

// A failed load leaves the target line's own configuration untouched.
TEST_P(LoadConfigTest, AConfigurationLoadsOnlyIntoTheLineWhoseByteItCarries) {
    const LoadCase c = GetParam();
    setConfig(c.savedFrom, "saved-configuration");
    ASSERT_EQ(0, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix", "Modem", c.savedFrom));
    setConfig(c.loadedInto, "other");
    EXPECT_EQ(c.result, phone().LineConfigLoad(HKEY_CURRENT_USER, "Software\\Rovanix", "Modem", c.loadedInto));
    EXPECT_EQ(c.result == 0 ? "saved-configuration" : "other", config(c.loadedInto));
}

INSTANTIATE_TEST_SUITE_P(Lines, LoadConfigTest,
                         ::testing::Values(LoadCase{3, 3, 0}, LoadCase{3, 4, 105}, LoadCase{259, 259, 105},
                                           LoadCase{259, 3, 0}));

// The store's file is read before it is written back: a FIFO there fails both at once.
TEST_F(SavedConfigTest, AFifoAtTheStoresFileFailsAtOnce) {
    const char* file = std::getenv("RVX_LINE_CONFIG_FILE");
    // mkfifo returns 0 once the pipe exists at the store's own path.
    ASSERT_EQ(0, ::mkfifo(file, 0600));
    setConfig(3, "ABCDEFGH");
    EXPECT_EQ(-1, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    EXPECT_EQ(-1, phone().LineConfigLoad(HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    std::string v;
    EXPECT_EQ(LineConfigStore::Read::Failed, LineConfigStore::read(HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", v));
}

// Qt never opens a name at the store's place itself: a FIFO at the lock file Qt keeps beside
// a settings file (or one put at the file's name after it was checked) cannot hold a save,
// and the value is saved and read back.
TEST_F(SavedConfigTest, AFifoBesideTheStoresFileDoesNotHoldASave) {
    const std::string file = std::getenv("RVX_LINE_CONFIG_FILE");
    // The pipe sits at the lock file's name beside the store's file, not at the file itself.
    ASSERT_EQ(0, ::mkfifo((file + ".lock").c_str(), 0600));
    setConfig(3, "ABCDEFGH");
    ASSERT_EQ(0, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    setConfig(3, "other");
    EXPECT_EQ(0, phone().LineConfigLoad(HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    EXPECT_EQ("ABCDEFGH", config(3));
    // The folder of a new installation's settings is made on the first save.
    const std::string fresh = dir_.filePath("new/lines.ini").toStdString();
    ::setenv("RVX_LINE_CONFIG_FILE", fresh.c_str(), 1);
    // The save creates the missing folder together with the file.
    ASSERT_EQ(0, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix\\Lines", "Line", 3));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(fresh)));
}

TEST_F(SavedConfigTest, MissingValuesAndBadArguments) {
    EXPECT_EQ(163, phone().LineConfigLoad(HKEY_CURRENT_USER, "Software\\Rovanix", "Nothing", 3));
    EXPECT_EQ(-10, phone().LineConfigDialogSave(0, 0, "", "", 3));
    EXPECT_EQ(102, phone().LineConfigDialogSave(0, HKEY_CURRENT_USER, "Software\\Rovanix", "Modem", 999));
}

}  // namespace
}  // namespace rvx::phone_test
