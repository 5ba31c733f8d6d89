// linetest, the operator's tool, on a modem line against the modem simulator: it dials,
// plays a message, and reports the far end's key, busy and hang-up, a modem that goes away,
// and waits for a call.
#include "modem_sim.h"
#include "real_time.h"
#include "wave_files.h"


#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace rvx::test::modem {
namespace {

namespace fs = std::filesystem;

class LinetestModem : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("rvx-linetest-modem-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts linetest on a one-line configuration for the simulator (or `modem`).
    void start(QProcess& p, const QStringList& args, const ModemSim* modem = nullptr) {
        const auto ini = dir / "telephony.ini";
        std::ofstream(ini) << "[line1]\ntype = modem\nname = Simulated modem\ndevice = " << (modem ? modem : &sim)->device()
                           << "\ncommand_timeout_ms = 1000\n";
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("RVX_TELEPHONY_CONFIG", QString::fromStdString(ini.string()));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(RVX_LINETEST, args);
    }
    // Waits (at most 20 s) until linetest printed `text`; what it printed is kept for finish().
    bool awaitOutput(QProcess& p, const std::string& text) {
        QElapsedTimer waited;
        waited.start();
        while (earlier.find(text) == std::string::npos && waited.elapsed() < 20000 &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            earlier += p.readAll().toStdString();
        }
        return earlier.find(text) != std::string::npos;
    }
    // Waits (at most a minute) for linetest's end; returns its exit code, -1 when killed.
    int finish(QProcess& p) {
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        output = earlier + p.readAll().toStdString();
        earlier.clear();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int run(const QStringList& args, const ModemSim* modem = nullptr) {
        QProcess p;
        start(p, args, modem);
        return finish(p);
    }
    bool printed(const std::string& text) const { return output.find(text) != std::string::npos; }

    ModemSim sim;
    fs::path dir;
    std::string output;
    std::string earlier;  // printed before finish()
};

TEST_F(LinetestModem, ListsTheModemLineWithItsWaveDevices) {
    EXPECT_EQ(run({"--list"}), 0) << output;
    EXPECT_TRUE(printed("Simulated modem")) << output;
    // voice play/record 0x1, data modem 0x2, caller ID 0x4, tone digits 0x20
    EXPECT_TRUE(printed("caps 0x00027")) << output;
    EXPECT_FALSE(printed("WavePlayID -2")) << output;
}

// The key comes after the message has started: linetest stops it and hangs up. Also on a
// USB modem, which ends its voice transmit state on the key by itself.
TEST_F(LinetestModem, DialsPlaysAndHangsUpOnTheFarEndsKey) {
    const auto message = dir / "message.wav";
    std::vector<std::int16_t> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 40) * 400 - 8000);
    writeWave(message, samples);
    ModemSim usb(usbModem());
    for (ModemSim* modem : {&sim, &usb}) {
        auto p = party("VCON", "rr", 100);
        p.whileTransmitting = {{500, '1'}};
        modem->setParty("100", p);
        EXPECT_EQ(run({"--line", "0", "--dial", "100", "--play", QString::fromStdString(message.string()),
                       "--hangup-on-digit", "--timeout", "20"},
                      modem),
                  0)
            << output;
        EXPECT_TRUE(printed("csConnected")) << output;
        EXPECT_TRUE(printed("digit 1")) << output;
        EXPECT_TRUE(printed("call ended normally")) << output;
        EXPECT_FALSE(modem->transmitted().empty()) << "nothing was played on the line";
        EXPECT_TRUE(modem->onHook());
    }
}

TEST_F(LinetestModem, ReportsBusyAndAFarEndHangUp) {
    const struct {
        SimParty party;
        const char* state;
    } cases[] = {
        {party("BUSY", "r", 60), "csBusy"},
        {party("VCON", "r", 50, {{300, 'b'}}),
         "csRemotePartyDisconnected"},
    };
    for (const auto& c : cases) {
        sim.setParty("200", c.party);
        EXPECT_EQ(run({"--line", "0", "--dial", "200", "--timeout", "20"}), 0) << output;
        EXPECT_TRUE(printed(c.state)) << c.state << "\n" << output;
        EXPECT_TRUE(printed("csDisconnected")) << output;
    }
}

// The modem is unplugged during the call: linetest ends at once (not after its two-minute
// time-out, which the one-minute limit here would cut short) and says why.
TEST_F(LinetestModem, ModemThatGoesAwayEndsTheTestAtOnce) {
    auto p = party("VCON", "r", 60);
    p.vanishAfterMs = 300;
    sim.setParty("100", p);
    EXPECT_EQ(run({"--line", "0", "--dial", "100", "--timeout", "120"}), 6) << output;
    EXPECT_TRUE(printed("csConnected")) << output;
    EXPECT_TRUE(printed("went away (unplugged?)")) << output;
    EXPECT_TRUE(printed("linetest: the line went away during the call")) << output;
}

TEST_F(LinetestModem, WaitsForACallAndNamesTheCaller) {
    useRealTime();
    QProcess p;
    start(p, {"--line", "0", "--wait-call", "30"});
    // The call comes once the tool waits for it: the modem is set up (caller ID on) and the
    // line is open. A ring before that, while a loaded machine still starts the tool, is
    // one that nobody had the line open to take.
    ASSERT_TRUE(awaitOutput(p, "s for a call")) << earlier;
    EXPECT_TRUE(sim.received("AT+VCID=1"));
    // One ring: a second one, due after the tool has already ended, would be read by the
    // next run below as a new call.
    sim.ring("5551234", "ALI REZAEI", 1);
    EXPECT_EQ(finish(p), 0) << output;
    EXPECT_TRUE(printed("csOffering")) << output;
    EXPECT_TRUE(printed("call from 5551234 ALI REZAEI")) << output;
    EXPECT_FALSE(sim.received("ATA")) << "the call must not be answered";

    EXPECT_EQ(run({"--line", "0", "--wait-call", "1"}), 7) << output;
    EXPECT_TRUE(printed("no call came within 1 s")) << output;
    EXPECT_EQ(run({"--line", "0", "--wait-call", "5", "--dial", "100"}), 1) << output;
}

}  // namespace
}  // namespace rvx::test::modem
