// The "modem" line type through the TAPI functions, against the modem simulator on a
// pseudo-terminal: set-up and refusals, dialling, busy, keys, far-end hang-up, incoming
// calls with caller ID, playback on the line, and a modem that hangs or goes away.
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/modem/modem_provider.h"
#include "foundation/tapi/providers/line_audio/g711.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"
#include "foundation/wave/wave.h"
#include "line_client.h"
#include "modem_sim.h"
#include "real_time.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

namespace rvx::test::modem {
namespace {

using namespace rvx::tapi;
namespace fs = std::filesystem;

class ModemLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        useRealTime();
        wave::resetDevices();
        resetService();
        tapi::modem::registerModemProvider();
        dir = fs::temp_directory_path() / ("rvx-modem-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (client.app) lineShutdown(client.app);
        client.app = 0;
        resetService();
        core::Scheduler::instance().processPending();
        fs::remove_all(dir);
    }

    // Writes a one-line configuration for the simulator (or `modem`) and reads it; returns
    // the lines.
    DWORD load(const std::string& extra = {}, const ModemSim* modem = nullptr) {
        const auto file = (dir / "telephony.ini").string();
        std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << (modem ? modem : &sim)->device()
                            << "\ncommand_timeout_ms = 1000\n" << extra;
        return loadConfiguration(file);
    }
    std::string messages() const {
        std::string all;
        for (const auto& m : configurationMessages()) all += m + "\n";
        return all;
    }
    void openLine(const std::string& extra = {}, const ModemSim* modem = nullptr) {
        ASSERT_EQ(load(extra, modem), 1u) << messages();
        ASSERT_NO_FATAL_FAILURE(client.open());
        line = client.line;
    }
    bool seen(DWORD msg, DWORD_PTR p1) const { return client.seen(msg, p1); }
    bool waitFor(DWORD msg, DWORD_PTR p1) { return client.waitFor(msg, p1); }
    bool waitUntil(const std::function<bool()>& done, core::Duration limit = core::seconds(10)) {
        return core::Scheduler::instance().runRealUntil(done, limit);
    }
    using States = LineClient::States;
    States states() const { return client.states(); }
    // The service writes the call's handle when the request's reply arrives.
    HCALL& dial(const std::string& number) {
        made = 0;
        const LONG id = lineMakeCall(line, &made, number.c_str(), 0, nullptr);
        EXPECT_GT(id, 0);
        return made;
    }
    void dropAndExpectIdle(HCALL call) { client.dropAndExpectIdle(call); }
    // The wave device the line names for `cls` of a call; an unknown number when it names none.
    wave::UINT callWaveDevice(HCALL call, const char* cls) {
        LONG r = 0;
        const auto id = varString(call, LINECALLSELECT_CALL, cls, &r);
        wave::UINT dev = ~0u;
        EXPECT_EQ(r, 0) << cls;
        if (r == 0 && id.size() >= 4) std::memcpy(&dev, id.data(), 4);
        return dev;
    }
    // Plays `coded` (mu-law bytes) on the call and returns once the line took the last of it.
    void play(HCALL call, const std::string& coded) {
        std::vector<std::int16_t> pcm(coded.size());
        for (std::size_t i = 0; i < coded.size(); ++i) pcm[i] = tapi::ulawDecode(static_cast<std::uint8_t>(coded[i]));
        wave::WAVEFORMATEX fmt;  // 8 kHz, 16-bit, mono
        wave::HWAVEOUT h = nullptr;
        ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutOpen(&h, callWaveDevice(call, "wave/out"), &fmt, {}, 0,
                                                            wave::CALLBACK_NULL));
        wave::WAVEHDR hdr = header(pcm);
        ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutPrepareHeader(h, &hdr));
        ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutWrite(h, &hdr));
        ASSERT_TRUE(waitUntil([&] { return hdr.dwFlags & wave::WHDR_DONE; })) << "the buffer was never played";
        EXPECT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutUnprepareHeader(h, &hdr));
        EXPECT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutClose(h));
    }
    std::string digits() const {
        std::string all;
        for (const auto& e : events)
            if (e.msg == LINE_MONITORDIGITS) all += static_cast<char>(e.p1);
        return all;
    }
    static wave::WAVEHDR header(std::vector<std::int16_t>& pcm) {
        wave::WAVEHDR hdr;
        hdr.lpData = reinterpret_cast<char*>(pcm.data());
        hdr.dwBufferLength = static_cast<wave::DWORD>(pcm.size() * 2);
        return hdr;
    }
    std::vector<char> varString(HCALL call, DWORD select, const char* cls, LONG* result) {
        std::vector<char> buf(256);
        auto* v = reinterpret_cast<VARSTRING*>(buf.data());
        v->dwTotalSize = static_cast<DWORD>(buf.size());
        *result = lineGetID(line, 0, call, select, v, cls);
        return std::vector<char>(buf.begin() + v->dwStringOffset, buf.begin() + v->dwStringOffset + v->dwStringSize);
    }

    ModemSim sim;
    fs::path dir;
    LineClient client;
    std::vector<LineClient::Event>& events = client.events;
    HLINE line = 0;
    HCALL made = 0;
};

TEST_F(ModemLineTest, SetsTheModemUpForVoiceAndNamesItsDevices) {
    openLine("volume = high\nspeaker = off\ninit = S0=0\n");
    const auto cmds = sim.commands();
    for (const char* c : {"ATE0V1Q0", "AT+FCLASS=?", "AT+FCLASS=8", "AT+VSM=?", "AT+VSM=4,8000", "AT+VLS=0",
                          "AT+VCID=1", "ATL3M0", "ATS0=0"})
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), c), cmds.end()) << c;

    LONG r = 0;
    auto out = varString(0, LINECALLSELECT_LINE, "wave/out", &r);
    ASSERT_EQ(r, 0);
    wave::UINT waveOut = 0;
    std::memcpy(&waveOut, out.data(), 4);
    wave::WAVEOUTCAPS caps;
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutGetDevCaps(waveOut, &caps));
    EXPECT_STREQ(caps.szPname, "Test modem wave/out");

    // The data-modem class: the open port's handle and its name.
    auto comm = varString(0, LINECALLSELECT_LINE, "comm/datamodem", &r);
    ASSERT_EQ(r, 0);
    ASSERT_GT(comm.size(), 4u);
    std::int32_t fd = -1;
    std::memcpy(&fd, comm.data(), 4);
    EXPECT_TRUE(::isatty(fd));
    EXPECT_EQ(std::string(comm.data() + 4), sim.device());
}

// Modems as other programs left them, and answers in the other forms modems give: each is
// set up and uses its mu-law coding.
TEST_F(ModemLineTest, ModemsInEveryStateAndDialectAreSetUp) {
    struct Case {
        const char* what;
        SimScript script;
    };
    std::vector<Case> cases(5);
    cases[0].what = "result codes as digits (ATV0)";
    cases[0].script.digitResults = true;
    cases[1].what = "no result codes (ATQ1)";
    cases[1].script.quiet = true;
    cases[2].what = "+VSM: before each coding";
    cases[2].script.vsmPrefix = true;
    cases[3].what = "bare rates";
    cases[3].script.formats = {R"(0,"SIGNED PCM",8,0,8000,0,0)", R"(1,"UNSIGNED PCM",8,0,8000,0,0)",
                               R"(4,"G711U",8,0,8000,0,0)"};
    cases[4].what = "both at once, digits stored as the modem's profile";
    cases[4].script.vsmPrefix = true;
    cases[4].script.digitResults = true;
    cases[4].script.formats = cases[3].script.formats;
    for (auto& c : cases) {
        ModemSim modem(c.script);
        const auto file = (dir / "telephony.ini").string();
        std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << modem.device()
                            << "\ncommand_timeout_ms = 1000\ninit = ATS0=0\n";
        EXPECT_EQ(loadConfiguration(file), 1u) << c.what << "\n" << messages();
        EXPECT_TRUE(modem.received("AT+VSM=4,8000")) << c.what;
        // The line's own init still comes last.
        const auto cmds = modem.commands();
        EXPECT_EQ(cmds.empty() ? "" : cmds.back(), "ATS0=0") << c.what;
        resetService();
    }
}

TEST_F(ModemLineTest, ModemsThatCannotServeTheLineAreRefusedWithAClearMessage) {
    struct Case {
        const char* what;
        SimScript script;
        std::string extra;
        std::string key, text;
    };
    SimScript noVoice;
    noVoice.classes = "0,1,2";
    SimScript noCoding;
    noCoding.formats = {R"(140,"2-BIT ADPCM",2,0,(7200),(0),(0))"};
    SimScript badInit;
    badInit.refused = {"AT&Q9"};
    SimScript refusesAll;
    refusesAll.refuseAll = true;
    const Case cases[] = {
        {"data-only modem", noVoice, "", "device", "has no voice mode: AT+FCLASS=? answered \"0,1,2\""},
        {"no usable coding", noCoding, "", "device", "no 8000 Hz voice coding"},
        {"refused init", badInit, "init = AT&Q9\n", "init", "answered \"ERROR\" to the init command"},
        {"ERROR to every command", refusesAll, "", "device",
         "the modem answers, but refuses the voice commands: it answered ERROR to AT+FCLASS=?"},
    };
    for (const auto& c : cases) {
        ModemSim modem(c.script);
        const auto file = (dir / "telephony.ini").string();
        std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << modem.device()
                            << "\ncommand_timeout_ms = 1000\n" << c.extra;
        const DWORD lines = loadConfiguration(file);
        EXPECT_NE(messages().find("[line1] " + c.key + ": "), std::string::npos) << c.what << "\n" << messages();
        EXPECT_NE(messages().find(c.text), std::string::npos) << c.what << "\n" << messages();
        // Configuration errors never quote a value: neither the port nor the init command.
        EXPECT_EQ(messages().find(modem.device()), std::string::npos) << c.what << "\n" << messages();
        EXPECT_EQ(messages().find("AT&Q9"), std::string::npos) << c.what << "\n" << messages();
        for (DWORD i = 0; i < lines; ++i)
            EXPECT_EQ(lineDevice(i)->caps().providerInfo.find("modem"), std::string::npos) << c.what;
    }
    // A port that is not there: the error names the file, line and key, never the value.
    const auto file = (dir / "telephony.ini").string();
    std::ofstream(file) << "[line1]\ntype = modem\nname = Gone\ndevice = /dev/ttyACM-nonexistent\n";
    loadConfiguration(file);
    EXPECT_NE(messages().find(file + ":4: [line1] device: the port cannot be opened: No such file or directory"),
              std::string::npos)
        << messages();
    EXPECT_NE(messages().find("is the modem plugged in?"), std::string::npos) << messages();
    EXPECT_EQ(messages().find("ttyACM-nonexistent"), std::string::npos) << messages();
}

TEST_F(ModemLineTest, DialledCallConnectsReportsTheKeyAndHangsUp) {
    sim.setParty("100", party("VCON", "rr", 80, {{300, '1'}}));
    openLine();
    HCALL& call = dial("100");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(waitFor(LINE_MONITORDIGITS, '1'));
    EXPECT_EQ(events.front().msg, DWORD(LINE_REPLY));
    EXPECT_EQ(events.front().p2, 0u);
    EXPECT_EQ(states(), (States{{LINECALLSTATE_DIALING, 0},
                                {LINECALLSTATE_RINGBACK, 0},
                                {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE}}));
    // A second hang-up while the first is under way is answered with it.
    const LONG first = lineDrop(call, nullptr, 0), second = lineDrop(call, nullptr, 0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_IDLE));
    ASSERT_TRUE(waitUntil([&] { return client.replied(first) && client.replied(second); }));
    EXPECT_EQ(0, lineDeallocateCall(call));
    EXPECT_TRUE(sim.received("ATD100"));
    EXPECT_TRUE(sim.received("AT+VRX"));
    EXPECT_TRUE(sim.received("ATH"));
    EXPECT_TRUE(sim.onHook());
}

// A caller rings just as the line dials: the dialled call keeps its events to the end and
// no incoming call is offered.
TEST_F(ModemLineTest, RingAtDialTimeLeavesTheDialledCallItsEvents) {
    sim.setParty("100", party("VCON", "r", 80, {{300, '1'}}));
    openLine();
    sim.ringBefore("AT");
    HCALL& call = dial("100");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(waitFor(LINE_MONITORDIGITS, '1'));
    EXPECT_EQ(states(), (States{{LINECALLSTATE_DIALING, 0},
                                {LINECALLSTATE_RINGBACK, 0},
                                {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE}}));
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    EXPECT_FALSE(seen(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING));
    dropAndExpectIdle(call);
}

// A port that another program holds is not opened beside it, and the refusal names the
// holder: by its lock file, or by the port it has open. A lock file whose holder is gone is
// cleared, and the line's own lock goes with the line.
TEST_F(ModemLineTest, PortHeldByAnotherProgramIsRefusedNamingIt) {
    // The UUCP name: LCK.. and the device's name under /dev ("pts/3" as "pts_3").
    ASSERT_EQ(sim.device().rfind("/dev/pts/", 0), 0u);
    const std::string lock = "/run/lock/LCK..pts_" + sim.device().substr(9);
    // The lock file this test writes goes, whatever the test finds.
    const struct RemoveAtEnd {
        const std::string& path;
        ~RemoveAtEnd() { fs::remove(path); }
    } removeAtEnd{lock};
    QProcess holder;
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted());
    const auto pid = std::to_string(holder.processId());
    std::ofstream(lock) << std::string(10 - pid.size(), ' ') << pid << "\n";
    EXPECT_EQ(load(), 0u);
    EXPECT_NE(messages().find("device: the port is in use by another program: sleep (pid " + pid +
                              ") holds its lock file in /run/lock"),
              std::string::npos)
        << messages();
    EXPECT_EQ(messages().find(sim.device()), std::string::npos) << messages();
    EXPECT_EQ(messages().find(lock), std::string::npos) << messages();
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(sim.commands().empty()) << "the port was used beside its holder";

    // Stale now: cleared, and the line's own lock takes its place while the line lives.
    openLine();
    std::string held;
    std::getline(std::ifstream(lock), held);
    EXPECT_EQ(held, std::string(10 - std::to_string(::getpid()).size(), ' ') + std::to_string(::getpid()));
    lineShutdown(client.app);
    client.app = 0;
    resetService();
    EXPECT_FALSE(fs::exists(lock));

    // A program that has the port open and locked without a lock file.
    const int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(load(), 0u);
    EXPECT_NE(messages().find("device: the port is in use by another program: modem_tests (pid " +
                              std::to_string(::getpid()) + ")"),
              std::string::npos)
        << messages();
    EXPECT_EQ(messages().find(sim.device()), std::string::npos) << messages();
    ::close(fd);
    EXPECT_FALSE(fs::exists(lock));

    // A program that has the port open, with neither a lock file nor flock().
    QProcess opened;
    opened.setStandardInputFile(QString::fromStdString(sim.device()));
    opened.start("sleep", {"30"});
    ASSERT_TRUE(opened.waitForStarted());
    const auto heard = sim.commands().size();
    EXPECT_EQ(load(), 0u);
    EXPECT_NE(messages().find("device: the port is in use by another program: sleep (pid " +
                              std::to_string(opened.processId()) + ")"),
              std::string::npos)
        << messages();
    opened.kill();
    opened.waitForFinished();
    EXPECT_EQ(sim.commands().size(), heard) << "the port was used beside its holder";
    EXPECT_FALSE(fs::exists(lock));
}

// Fax and modem tones are offered to the application as the fax media mode, whether they
// come in the call or are what answered it.
TEST_F(ModemLineTest, FaxTonesAreOfferedAsTheFaxMediaMode) {
    openLine();
    for (const auto& p : {party("VCON", "r", 20, {{300, 'c'}}), party("VCON", "", 20, {{100, 'e'}})}) {
        sim.setParty("900", p);
        events.clear();
        HCALL& call = dial("900");
        ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
        ASSERT_EQ(0, lineMonitorMedia(call, LINEMEDIAMODE_G3FAX));
        EXPECT_TRUE(waitFor(LINE_MONITORMEDIA, LINEMEDIAMODE_G3FAX));
        dropAndExpectIdle(call);
    }
}

TEST_F(ModemLineTest, CallsThatDoNotConnectEndInTheirOwnState) {
    const struct Case {
        const char* what;
        SimParty party;
        DWORD state, detail;
    } cases[] = {
        {"busy result", party("BUSY", "", 60), LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN},
        {"busy tone while dialling", party("", "rb", 60), LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN},
        {"no dial tone", party("NO DIALTONE", "", 60), LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_NODIALTONE},
        {"no answer", party("NO ANSWER", "rrrr", 60), LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_NOANSWER},
        {"no result within the dial time", party("", "rr", 60), LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_NOANSWER},
    };
    openLine("dial_timeout = 1\n");
    for (const auto& c : cases) {
        sim.setParty("200", c.party);
        events.clear();
        HCALL& call = dial("200");
        ASSERT_TRUE(waitFor(LINE_CALLSTATE, c.state)) << c.what;
        EXPECT_EQ(states().back(), (std::pair<DWORD_PTR, DWORD_PTR>{c.state, c.detail})) << c.what;
        EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_CONNECTED)) << c.what;
        ASSERT_TRUE(waitUntil([&] { return sim.onHook(); })) << c.what << ": the modem must be back on hook";
        dropAndExpectIdle(call);
    }
}

// Modems that say VCON before the party answered, or never: what they report after dialling
// decides when the call is connected, and the keys pressed before that are not lost.
TEST_F(ModemLineTest, PartyAnswerIsJudgedFromWhatTheModemHears) {
    auto early = [](std::vector<std::pair<int, char>> after, int ringBacks = 2) {
        auto p = party("VCON", "", 20, std::move(after));
        p.ringBacks = ringBacks;
        p.ringBackPeriodMs = 600;
        p.ringBackOnMs = 300;
        return p;
    };
    auto silent = [](std::string whileDialling, std::vector<std::pair<int, char>> after) {
        auto p = party("", std::move(whileDialling), 60, std::move(after));
        p.silentResult = true;
        return p;
    };
    auto voice = early({});
    voice.speech = std::string(160, static_cast<char>(0x9a));  // a loud mu-law level
    voice.speechAfterMs = 3200;
    // The real cadence: the tone of the second burst is no voice, and the ring-back that
    // stopped for good means someone lifted the handset.
    auto realCadence = party("VCON", "", 20);
    realCadence.ringBacks = 2;
    const DWORD_PTR connected = LINECALLSTATE_CONNECTED;
    const struct Case {
        const char* what;
        SimParty party;
        DWORD_PTR last;
        char digit;
    } cases[] = {
        {"early VCON, ring-back, then a key", early({{1500, '1'}}), connected, '1'},
        {"early VCON, ring-back, then busy", early({{1500, 'b'}}), LINECALLSTATE_BUSY, 0},
        {"early VCON, ring-back, then silence", early({{1500, 's'}}), connected, 0},
        {"early VCON, ring-back, then a voice", voice, connected, 0},
        {"early VCON, the ring-back stops", realCadence, connected, 0},
        {"no VCON, ring-back, then a key", silent("rr", {{300, '2'}}), connected, '2'},
        {"no VCON, quiet after speech", silent("r", {{300, 'q'}}), connected, 0},
    };
    openLine();
    for (const auto& c : cases) {
        sim.setParty("800", c.party);
        events.clear();
        HCALL& call = dial("800");
        ASSERT_TRUE(client.waitFor(LINE_CALLSTATE, c.last, core::seconds(20))) << c.what;
        EXPECT_EQ(states(), (States{{LINECALLSTATE_DIALING, 0},
                                    {LINECALLSTATE_RINGBACK, 0},
                                    {c.last, c.last == connected ? LINECONNECTEDMODE_ACTIVE : LINEBUSYMODE_UNKNOWN}}))
            << c.what;
        if (c.digit) {
            ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF)) << c.what;
            EXPECT_TRUE(waitFor(LINE_MONITORDIGITS, static_cast<DWORD_PTR>(c.digit))) << c.what;
        }
        dropAndExpectIdle(call);
        EXPECT_TRUE(sim.onHook()) << c.what;
    }
}

// A modem that has not ended its dial command when the party is heard: any character
// would abandon the call, so the line sends nothing until the modem's result code, then
// listens and plays; a NO CARRIER there ends the call.
TEST_F(ModemLineTest, DialCommandIsLeftAloneUntilTheModemEndsIt) {
    const struct Case {
        const char* what;
        const char* result;
        DWORD_PTR last, detail;
    } cases[] = {
        {"VCON after the party spoke", "VCON", LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
        {"NO CARRIER after the party spoke", "NO CARRIER", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL},
    };
    openLine();
    for (const auto& c : cases) {
        // Ring-back, then quiet after speech: the party is there 1 s before the result.
        sim.setParty("810", party(c.result, "rq", 1500));
        events.clear();
        HCALL& call = dial("810");
        ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED)) << c.what;
        ASSERT_TRUE(client.waitFor(LINE_CALLSTATE, c.last, core::seconds(10))) << c.what;
        if (c.last == LINECALLSTATE_CONNECTED) {
            ASSERT_TRUE(waitUntil([&] { return sim.receiving(); })) << c.what;
            const std::string coded(800, '\x55');
            ASSERT_NO_FATAL_FAILURE(play(call, coded)) << c.what;
            EXPECT_TRUE(waitUntil([&] { return sim.transmitted().find(coded) != std::string::npos; })) << c.what;
        } else {
            EXPECT_EQ(states().back(), (std::pair<DWORD_PTR, DWORD_PTR>{c.last, c.detail})) << c.what;
        }
        EXPECT_EQ(sim.sentWhileDialling(), std::vector<std::string>{}) << c.what;
        dropAndExpectIdle(call);
        EXPECT_FALSE(client.seen(LINE_CLOSE)) << c.what;
    }
}

// A modem whose <DLE> and code come in separate reads, framing a held key: one digit.
TEST_F(ModemLineTest, EventsSplitAcrossReadsAreJoined) {
    SimScript split;
    split.splitEvents = true;
    ModemSim modem(split);
    modem.setParty("100", party("VCON", "r", 40, {{300, '/'}, {340, '1'}, {380, '1'}, {420, '~'}, {600, '#'}}));
    const auto file = (dir / "telephony.ini").string();
    std::ofstream(file) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << modem.device()
                        << "\ncommand_timeout_ms = 1000\n";
    ASSERT_EQ(loadConfiguration(file), 1u) << messages();
    ASSERT_NO_FATAL_FAILURE(client.open());
    line = client.line;
    HCALL& call = dial("100");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(waitFor(LINE_MONITORDIGITS, '#'));
    std::string digits;
    for (const auto& e : events)
        if (e.msg == LINE_MONITORDIGITS) digits += static_cast<char>(e.p1);
    EXPECT_EQ(digits, "1#");
    EXPECT_EQ(states(), (States{{LINECALLSTATE_DIALING, 0},
                                {LINECALLSTATE_RINGBACK, 0},
                                {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE}}));
    dropAndExpectIdle(call);
}

// A USB voice modem: its writes end after every <DLE> (a doubled 0x10 sample in two reads)
// and a key ends its voice transmit state (<DLE><ETX> and OK at once). Every key is reported
// once, no sample is read as a key, and the playback goes on to its end.
TEST_F(ModemLineTest, UsbModemKeysAreReportedOnceAndThePlaybackGoesOn) {
    ModemSim usb(usbModem());
    auto p = party("VCON", "r", 20, {{2600, 'D'}});
    p.whileTransmitting = {{300, 'A'}, {1000, '5'}};
    // The far end's line noise: 0x10 samples, each followed by a '1'.
    for (int i = 0; i < 40; ++i) p.speech += std::string{'\x10', '1', '\x10', '\x10', '1', '\x7f'};
    usb.setParty("100", p);
    openLine({}, &usb);
    HCALL& call = dial("100");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(waitUntil([&] { return usb.receiving(); }));
    // 1.6 s of message, its bytes numbered by position so that its end can be found.
    std::string coded;
    for (int i = 0; i < 12800; ++i) coded.push_back(static_cast<char>(0x20 + (i / 160) % 0x5F));
    ASSERT_NO_FATAL_FAILURE(play(call, coded));
    const std::string tail = coded.substr(coded.size() - 800);
    EXPECT_TRUE(waitUntil([&] { return usb.transmitted().find(tail) != std::string::npos; }))
        << "the end of the message never reached the line";
    ASSERT_TRUE(waitFor(LINE_MONITORDIGITS, 'D'));
    EXPECT_EQ(digits(), "A5D");
    const auto cmds = usb.commands();
    EXPECT_GE(std::count(cmds.begin(), cmds.end(), "AT+VTX"), 2) << "the playback did not go on after the key";
    dropAndExpectIdle(call);
    EXPECT_FALSE(client.seen(LINE_CLOSE)) << "the line gave the modem up";
    EXPECT_TRUE(usb.onHook());
}

// A hang-up right after a playback ended (the end of the main message) lets the modem play
// out what it holds: the last of the message is heard.
TEST_F(ModemLineTest, HangUpRightAfterAPlaybackLetsItsEndBeHeard) {
    sim.setParty("410", party("VCON", "r", 20));
    openLine();
    HCALL& call = dial("410");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    std::string coded;
    for (int i = 0; i < 4000; ++i) coded.push_back(static_cast<char>(0x20 + (i * 37) % 0x5F));
    ASSERT_NO_FATAL_FAILURE(play(call, coded));
    dropAndExpectIdle(call);
    EXPECT_NE(sim.transmitted().find(coded), std::string::npos) << "the end of the message was dropped";
    EXPECT_EQ(sim.cancels(), 0);
}

TEST_F(ModemLineTest, FarEndThatHangsUpEndsTheCall) {
    openLine();
    for (char code : {'b', 's', 'd'}) {
        sim.setParty("300", party("VCON", "r", 20, {{150, code}}));
        events.clear();
        HCALL& call = dial("300");
        ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED)) << code;
        EXPECT_EQ(states().back(), (std::pair<DWORD_PTR, DWORD_PTR>{LINECALLSTATE_DISCONNECTED,
                                                                    LINEDISCONNECTMODE_NORMAL}))
            << code;
        EXPECT_TRUE(seen(LINE_CALLSTATE, LINECALLSTATE_CONNECTED)) << code;
        EXPECT_TRUE(sim.onHook()) << code;
        dropAndExpectIdle(call);
    }
}

TEST_F(ModemLineTest, IncomingCallIsOfferedWithCallerIdAndAnswered) {
    openLine();
    sim.ring("5551234", "ALI REZAEI", 2);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    ASSERT_TRUE(waitFor(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING));
    ASSERT_TRUE(waitFor(LINE_CALLINFO, LINECALLINFOSTATE_CALLERID));
    // Number and name come as one report.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const LineClient::Event& e) {
                                return e.msg == LINE_CALLINFO && e.p1 == LINECALLINFOSTATE_CALLERID;
                            }),
              1);
    HCALL call = 0;
    for (const auto& e : events)
        if (e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING) call = e.device;
    ASSERT_NE(call, 0u);

    std::vector<char> buf(2048);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, lineGetCallInfo(call, info));
    EXPECT_EQ(info->dwOrigin, DWORD(LINECALLORIGIN_INBOUND));
    EXPECT_EQ(info->dwCallerIDFlags, DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME));
    const auto* number = reinterpret_cast<const char16_t*>(buf.data() + info->dwCallerIDOffset);
    EXPECT_EQ(std::u16string(number), u"5551234");
    const auto* name = reinterpret_cast<const char16_t*>(buf.data() + info->dwCallerIDNameOffset);
    EXPECT_EQ(std::u16string(name), u"ALI REZAEI");

    ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    EXPECT_TRUE(sim.received("ATA"));
    dropAndExpectIdle(call);
}

TEST_F(ModemLineTest, LineAnswersByItselfAfterTheConfiguredRings) {
    openLine("answer_after_rings = 2\n");
    sim.ring("5550000", "", 2);
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    EXPECT_TRUE(sim.received("ATA"));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const LineClient::Event& e) { return e.msg == LINE_LINEDEVSTATE && e.p1 == LINEDEVSTATE_RINGING; }),
              2);
}

// A message whose mu-law coding holds 0x10 bytes reaches the far end byte for byte once the
// modem undid the shielding, and the line listens again when the playback is over.
TEST_F(ModemLineTest, PlaybackIsHeardByteExact) {
    sim.setParty("400", party("VCON", "r", 20));
    openLine();
    HCALL& call = dial("400");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));

    std::string coded;
    for (int i = 0; i < 1600; ++i) coded.push_back(static_cast<char>(i % 7 == 0 ? 0x10 : 0x20 + (i * 37) % 0x5F));
    ASSERT_NO_FATAL_FAILURE(play(call, coded));
    ASSERT_TRUE(waitUntil([&] { return sim.transmitted().find(coded) != std::string::npos; }))
        << "the far end did not hear the message as sent";

    const auto count = [&](const std::string& c) {
        const auto all = sim.commands();
        return std::count(all.begin(), all.end(), c);
    };
    EXPECT_EQ(count("AT+VTX"), 1);
    ASSERT_TRUE(waitUntil([&] { return count("AT+VRX") == 2; })) << "the line did not listen again";
    EXPECT_EQ(sim.cancels(), 0) << "the end of the message must be played out, not dropped";
    dropAndExpectIdle(call);
}

// What the far end says reaches the line's "wave/in" device, the <DLE> shielding undone
// and the mu-law samples decoded.
TEST_F(ModemLineTest, FarEndSpeechIsRecordedFromTheLine) {
    std::string speech;
    for (int i = 0; i < 160; ++i) speech.push_back(static_cast<char>(i % 5 == 0 ? 0x10 : 0x80 + i % 0x70));
    auto party = modem::party("VCON", "r", 20);
    party.speech = speech;
    sim.setParty("450", party);
    openLine();
    HCALL& call = dial("450");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));

    const wave::UINT dev = callWaveDevice(call, "wave/in");
    wave::WAVEFORMATEX fmt;  // 8 kHz, 16-bit, mono
    wave::HWAVEIN h = nullptr;
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInOpen(&h, dev, &fmt, {}, 0, wave::CALLBACK_NULL));
    std::vector<std::int16_t> pcm(800);
    wave::WAVEHDR hdr = header(pcm);
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInPrepareHeader(h, &hdr));
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInAddBuffer(h, &hdr));
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInStart(h));
    ASSERT_TRUE(waitUntil([&] { return hdr.dwFlags & wave::WHDR_DONE; })) << "nothing was recorded";
    ASSERT_EQ(hdr.dwBytesRecorded, hdr.dwBufferLength);
    std::string heard;
    for (auto sample : pcm) heard.push_back(static_cast<char>(tapi::ulawEncode(sample)));
    EXPECT_NE(heard.find(speech), std::string::npos) << "the recording does not hold what the far end said";
    EXPECT_EQ(wave::MMSYSERR_NOERROR, wave::waveInReset(h));
    EXPECT_EQ(wave::MMSYSERR_NOERROR, wave::waveInUnprepareHeader(h, &hdr));
    EXPECT_EQ(wave::MMSYSERR_NOERROR, wave::waveInClose(h));
    dropAndExpectIdle(call);
}

// The line closes and the call goes with it. The far end did nothing: no disconnection
// of the call says it hung up.
TEST_F(ModemLineTest, PortThatVanishesMidCallClosesTheLineWithItsCall) {
    sim.setParty("500", party("VCON", "r", 20));
    openLine();
    HCALL& call = dial("500");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    sim.vanish();
    ASSERT_TRUE(waitUntil([&] { return client.seen(LINE_CLOSE); }));
    core::Scheduler::instance().processPending();
    EXPECT_FALSE(seen(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED));
    (void)call;
}

TEST_F(ModemLineTest, ModemThatStopsAnsweringEndsTheCallWithoutHanging) {
    sim.setParty("600", party("VCON", "r", 20));
    openLine();
    HCALL& call = dial("600");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    ASSERT_TRUE(waitUntil([&] { return sim.receiving(); }));
    sim.mute();
    const LONG id = lineDrop(call, nullptr, 0);
    ASSERT_GT(id, 0);
    // The modem does not end its voice receive state: after the command time the line
    // gives it up.
    ASSERT_TRUE(waitUntil([&] { return client.seen(LINE_CLOSE); }, core::seconds(5)));
    EXPECT_TRUE(client.replied(id));
    EXPECT_TRUE(seen(LINE_CALLSTATE, LINECALLSTATE_IDLE));
}

TEST_F(ModemLineTest, SpeakerSettingsFromTheApplicationReachTheModemAtTheNextDial) {
    openLine();
    std::vector<char> buf(2048);
    auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
    vs->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, lineGetDevConfig(0, vs, "comm/datamodem"));
    std::vector<std::uint8_t> cfg(buf.begin() + vs->dwStringOffset, buf.begin() + vs->dwStringOffset + vs->dwStringSize);
    const std::uint32_t low = 0, dialOnly = 1;
    std::memcpy(cfg.data() + 84, &low, 4);
    std::memcpy(cfg.data() + 88, &dialOnly, 4);
    ASSERT_EQ(0, lineSetDevConfig(0, cfg.data(), static_cast<DWORD>(cfg.size()), "comm/datamodem"));
    sim.setParty("700", party("BUSY", "", 60));
    HCALL& call = dial("700");
    ASSERT_TRUE(waitFor(LINE_CALLSTATE, LINECALLSTATE_BUSY));
    EXPECT_TRUE(sim.received("ATL1M1"));
    dropAndExpectIdle(call);
}

}  // namespace
}  // namespace rvx::test::modem
