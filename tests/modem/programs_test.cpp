// The programs on a modem line, as black boxes against the modem simulator: rovanix-run
// places a group's calls through it (answered, busy and retried), and the window starts on
// it and activates it.
#include "modem_sim.h"
#include "run_fixture.h"

#include "app/statuslog/log_lines.h"
#include "foundation/tapi/providers/line_audio/g711.h"
#include "wave_files.h"

#include <QFile>
#include <QProcess>

#include <fstream>

namespace rvx::test::modem {
namespace {

using run::test::ProgramDir;
using run::test::RunResult;
using run::test::Strings;
namespace lines = statuslog::lines;

void useModem(const ProgramDir& d, const ModemSim& sim) {
    std::ofstream(d.file("telephony.ini")) << "[line1]\ntype = modem\nname = Test modem\ndevice = " << sim.device()
                                           << "\ncommand_timeout_ms = 1000\ndial_timeout = 20\n";
}

Strings afterHeader(const RunResult& r) { return r.out.empty() ? Strings{} : Strings(r.out.begin() + 1, r.out.end()); }

// One number's lines in a group run's log.
Strings numberLines(const std::string& number, const Strings& call) {
    Strings all = {lines::kSeparator, lines::numberLine(number)};
    all.insert(all.end(), call.begin(), call.end());
    return all;
}

const Strings kBusyCall = {lines::kDialling, lines::kBusy, lines::kDisconnected};
const Strings kHeardMainCall = {lines::kDialling,      lines::kAwaitingAnswer, lines::kMessageRequested,
                                lines::kPlaybackBegan, lines::kPlaybackEnded,  lines::kDisconnected};

// The log of a one-number run whose party heard the main message.
Strings heardMainRun(const std::string& number) {
    Strings expected = {lines::kSeparator, lines::kOneNumberRun};
    for (const Strings& part : {numberLines(number, kHeardMainCall), Strings{lines::kSeparator, lines::kRunFinished}})
        expected.insert(expected.end(), part.begin(), part.end());
    return expected;
}

class ModemProgramsTest : public run::test::UnattendedTest {};

// A busy member is called again; the member who answers presses 1 (after the first 3 s, in
// which the run takes no key) and hears the main message, which the modem carried down
// the line.
TEST_F(ModemProgramsTest, RovanixRunCallsAGroupThroughTheModem) {
    ModemSim sim;
    sim.setParty("200", party("BUSY", "r", 60));
    sim.setParty("100", party("VCON", "r", 60, {{4000, '1'}}));
    ProgramDir d;
    useModem(d, sim);
    d.addGroup(1, "G", {{"200", ""}, {"100", ""}});
    const RunResult r = d.run({"--group", "G"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    Strings expected = {lines::kSeparator, lines::oneGroupRun("G")};
    for (const Strings& part : {numberLines("200", kBusyCall), Strings{lines::kSeparator, lines::kRetry},
                                numberLines("200", kBusyCall), numberLines("100", kHeardMainCall),
                                Strings{lines::kSeparator, lines::kRunFinished}})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(expected, afterHeader(r)) << r.err;
    const auto cmds = sim.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ATD200"), 2);
    EXPECT_FALSE(sim.transmitted().empty()) << "nothing was played down the line";
    EXPECT_TRUE(sim.onHook());
}

// A USB modem ends its voice transmit state on the party's key: the 1 pressed while the
// start message plays (after the first 3 s) gives the main message, heard to its end.
TEST_F(ModemProgramsTest, KeyDuringTheStartMessageGivesTheMainMessageOnAUsbModem) {
    ModemSim sim(usbModem());
    auto p = party("VCON", "r", 60);
    p.whileTransmitting = {{4000, '1'}};
    sim.setParty("100", p);
    ProgramDir d;
    useModem(d, sim);
    rvx::test::writeWave(d.file("First.wav"), std::vector<std::int16_t>(6 * 8000, 1111));  // 6 s
    const RunResult r = d.run({"--number", "100"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(heardMainRun("100"), afterHeader(r)) << r.err;
    // The main message: 0.5 s of one level, every byte of it (silence a loaded machine lets
    // into it is no loss).
    const std::string heard = sim.transmitted();
    EXPECT_GE(std::count(heard.begin(), heard.end(), static_cast<char>(tapi::ulawEncode(-2222))), 4000)
        << "the main message was not heard whole";
    EXPECT_TRUE(sim.onHook());
}

// A caller rings as the run dials: the dialled member is still called, heard and logged.
TEST_F(ModemProgramsTest, RingAtDialTimeDoesNotLoseTheCall) {
    ModemSim sim;
    sim.setParty("100", party("VCON", "r", 60, {{4000, '1'}}));
    sim.ringBefore("AT");
    ProgramDir d;
    useModem(d, sim);
    const RunResult r = d.run({"--number", "100"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(heardMainRun("100"), afterHeader(r)) << r.err;
}

// The modem is unplugged during a call: the run stops at once, as after a failed dial.
TEST_F(ModemProgramsTest, ModemThatGoesAwayStopsTheRun) {
    ModemSim sim;
    auto p = party("VCON", "r", 60);
    p.vanishAfterMs = 300;
    sim.setParty("100", p);
    ProgramDir d;
    useModem(d, sim);
    const RunResult r = d.run({"--number", "100"});
    EXPECT_EQ(4, r.exitCode) << r.err;
    EXPECT_NE(r.err.find("went away (unplugged?)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rovanix-run: the line closed itself"), std::string::npos) << r.err;
    // The log says that the line was lost, and never blames the party.
    const Strings expected = {lines::kSeparator, lines::kOneNumberRun, lines::kSeparator, lines::numberLine("100"),
                              lines::kDialling,  lines::kAwaitingAnswer, lines::kLineLost};
    EXPECT_EQ(expected, afterHeader(r)) << r.err;
}

bool haveXvfb() {
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                    QStringLiteral("command -v xvfb-run && command -v xdotool")}) == 0;
}

// The window activates line 0 at start: on a modem line it sets the modem up, logs no
// activation failure and shows no configuration problem.
TEST_F(ModemProgramsTest, WindowStartsOnAModemLine) {
    if (!haveXvfb()) GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/setup installs them)";
    ModemSim sim;
    ProgramDir d;
    useModem(d, sim);
    const QString exe = d.path() + "Rovanix";
    ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_PROGRAM), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("RVX_TELEPHONY_CONFIG=") + d.path() + "telephony.ini"
        << QStringLiteral("XDG_CONFIG_HOME=") + d.path() + "config" << QStringLiteral("ASAN_OPTIONS=detect_leaks=0")
        << QStringLiteral("QT_QPA_PLATFORM=xcb");
    p.setEnvironment(env);
    // The window comes up, then a SIGTERM ends the program the normal way.
    const QString script = QStringLiteral(
        "\"$1\" & pid=$!; "
        "if timeout 60 xdotool search --sync --name 'Rovanix  5.0' >/dev/null; then found=1; else found=0; fi; "
        "sleep 1; kill -TERM $pid; "
        "for i in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
        "kill -0 $pid 2>/dev/null && kill -KILL $pid; "
        "wait $pid; status=$?; "
        "[ $found = 1 ] || exit 99; exit $status");
    p.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
                                         QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), exe});
    ASSERT_TRUE(p.waitForFinished(120000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(0, p.exitCode()) << err;
    EXPECT_TRUE(sim.received("AT+FCLASS=8")) << err;
    EXPECT_TRUE(sim.received("AT+VSM=4,8000")) << err;
    // Nothing was logged: the line came up.
    EXPECT_EQ("", run::test::readFile(d.file("Last Report.txt"))) << err;
    EXPECT_EQ(err.find("unknown line type"), std::string::npos) << err;
}

}  // namespace
}  // namespace rvx::test::modem
