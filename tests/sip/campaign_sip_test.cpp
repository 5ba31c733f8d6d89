// A one-group calling run on a SIP line, the engine with no window, against called parties
// that take the line's proxy port in turn: sipp busy (and busy again for the retry), sipp
// answering and pressing 1 (RFC 4733), sipp answering and pressing 2, and baresip
// answering, pressing 1 in band and recording what it heard.
#include "app/campaign/calling_run.h"
#include "app/campaign/fixed_run_window.h"
#include "app/contacts/database.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sip/sip_provider.h"
#include "foundation/wave/device.h"
#include "group_data.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace rvx::test::sip {
namespace {

namespace lines = statuslog::lines;
using app::CallingRun;
using app::FixedRunWindow;
using Strings = std::vector<std::string>;

// One SIP line on loopback whose calls go to `proxy`, loaded as the only line, with
// `extraKeys` added to its section.
void loadLoopbackLine(const TempDir& dir, std::uint16_t proxy, const std::string& extraKeys) {
    const auto ini = dir.path() / "telephony.ini";
    std::ofstream(ini) << "[line1]\ntype = sip\nname = Loopback SIP\nuri = sip:rovanix@127.0.0.1\n"
                       << "proxy = 127.0.0.1:" << proxy << "\nlocal = 127.0.0.1:" << freePort() << "\n"
                       << "rtp_ports = 30000-39998\n" << extraKeys;
    wave::resetDevices();
    tapi::resetService();
    tapi::sip::registerSipProvider();
    ASSERT_EQ(1u, tapi::loadConfiguration(ini.string()));
}

TEST(CampaignSip, OneGroupRunAgainstSippAndBaresip) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    if (Baresip::program().empty()) GTEST_SKIP() << "baresip is not installed (Debian package baresip-core)";
    for (char key : {'1', '2'}) {
        if (::access(dtmfCapture(key).c_str(), R_OK) != 0) GTEST_SKIP() << dtmfCapture(key) << " is missing";
    }
    useRealTime();
    TempDir dir;
    const std::uint16_t proxy = freePort();
    const QString base = QString::fromStdString(dir.path().string()) + "/";
    contacts::createDeliveredDatabase(base + "Rvx.dll");
    addGroup(base + "Rvx.dll", 1, "SIP", {{"1001", ""}, {"1002", ""}, {"1003", ""}, {"100", ""}});
    const auto startMessage = sweep(8000);
    auto mainMessage = sweep(12000);
    std::reverse(mainMessage.begin(), mainMessage.end());
    writeWave(dir.path() / "First.wav", startMessage);
    writeWave(dir.path() / "Orginal.wav", mainMessage);
    // What baresip sends: silence, then the key 1 as an in-band tone pair 4.5 s after the
    // answer (past the 3 s in which keys are ignored), then silence.
    writeWave(dir.path() / "key1.wav", keyOneInBand(4.5, 10));

    loadLoopbackLine(dir, proxy, "dtmf = rfc4733, info, inband\n");
    KDPhone phone;
    DOReroz voice;
    phone.SetAutoDisconnect(true);
    ASSERT_EQ(0, phone.LineActive(0, true));
    contacts::ContactsData db(base + "Rvx.dll");
    db.ADOConnection1.Open();
    db.ADOQuery1.Open();
    app::RunState state;
    FixedRunWindow window;
    window.runFields.startMessage = base + "First.wav";
    window.runFields.mainMessage = base + "Orginal.wav";
    window.runFields.mode = app::RunMode::OneGroup;
    window.runFields.groupName = "SIP";
    CallingRun run(window, phone, voice, db, state);
    run.bindEvents();

    // One sipp per call, each taking over the proxy port in the 3 s between two calls.
    const std::pair<const char*, char> parties[] = {
        {"uas_busy", 0}, {"uas_busy", 0}, {"uas_answer_late_key", '1'}, {"uas_answer_late_key", '2'}};
    std::size_t calls = 0;
    std::unique_ptr<Sipp> sipp;
    Baresip baresip;
    baresip.fixedPort = proxy;
    auto next = [&] {
        if (sipp) {
            EXPECT_EQ(sipp->process.wait(std::chrono::seconds(10)), 0) << sipp->process.logTail();
        }
        sipp.reset();
        if (calls == std::size(parties)) {
            ++calls;
            ASSERT_TRUE(baresip.start(25, (dir.path() / "key1.wav").string()));
            return;
        }
        if (calls > std::size(parties)) return;
        const auto& [scenario, key] = parties[calls++];
        sipp = std::make_unique<Sipp>();
        Strings extra;
        if (key) extra = {"-key", "dtmf_pcap", dtmfCapture(key)};
        ASSERT_TRUE(sipp->startServerOn(proxy, scenario, extra));
    };
    next();
    window.onLog = [&](const std::string& line) {
        if (line == lines::kDisconnected) next();
    };
    run.BitBtn6Click();
    ASSERT_TRUE(core::Scheduler::instance().runRealUntil([&] { return window.finished; }, core::seconds(120)))
        << ::testing::PrintToString(window.lines()) << (sipp ? sipp->process.logTail() : "");
    window.onLog = nullptr;

    const Strings busy = {lines::kDialling, lines::kBusy, lines::kDisconnected};
    auto dial = [](const char* n) { return Strings{lines::kSeparator, lines::numberLine(n)}; };
    Strings expected = {lines::runHeader("1405/01/01", "00:00"), lines::kSeparator, lines::oneGroupRun("SIP")};
    for (const Strings& part :
         {dial("1001"), busy, Strings{lines::kSeparator, lines::kRetry}, dial("1001"), busy, dial("1002"),
          Strings{lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRequested, lines::kPlaybackBegan,
                  lines::kPlaybackEnded, lines::kDisconnected},
          dial("1003"),
          Strings{lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRefused, lines::kDisconnected}, dial("100"),
          Strings{lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRequested, lines::kPlaybackBegan,
                  lines::kPlaybackEnded, lines::kDisconnected},
          Strings{lines::kSeparator, lines::kRunFinished}}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(window.lines(), expected);
    EXPECT_EQ(calls, std::size(parties) + 1);

    // baresip heard the start message first and, after the quiet that its key ended, the
    // whole main message, its end too: the run hangs up when playback reports its end.
    ASSERT_TRUE(baresip.process.wait(std::chrono::seconds(40))) << baresip.process.logTail();
    const auto heard = readWave(baresip.recording());
    EXPECT_GT(bestCorrelation(startMessage, heard), 0.8);
    std::size_t quietEnd = 0;  // where the last sound after a quarter second of quiet begins
    for (std::size_t i = 0, quiet = 0; i < heard.size(); ++i) {
        const bool loud = std::abs(heard[i]) > 500;
        if (loud && quiet >= 2000) quietEnd = i;
        quiet = loud ? 0 : quiet + 1;
    }
    const std::vector<std::int16_t> afterKey(heard.begin() + quietEnd, heard.end());
    const std::vector<std::int16_t> mainStart(mainMessage.begin(), mainMessage.begin() + 8000);
    EXPECT_GT(bestCorrelation(mainStart, afterKey), 0.8) << "main message from sample " << quietEnd;
    const auto played = static_cast<long>(audibleLength(mainMessage, 500));
    const auto got = static_cast<long>(audibleLength(afterKey, 500));
    EXPECT_LE(std::abs(played - got), 160) << "played " << played << " samples, heard " << got;
}

// The run's caller ID reaches the INVITE: a line with none of its own, a one-number run
// that asks for "Rovanix Office" <02155512345>, and a trunk (sipp) that checks From for it
// and has no P-Asserted-Identity to look for.
TEST(CampaignSip, TheRunsCallerIdIsInTheInvite) {
    if (Sipp::program().empty()) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    useRealTime();
    TempDir dir;
    const std::uint16_t proxy = freePort();
    const QString base = QString::fromStdString(dir.path().string()) + "/";
    contacts::createDeliveredDatabase(base + "Rvx.dll");
    writeWave(dir.path() / "First.wav", sweep(8000));
    writeWave(dir.path() / "Orginal.wav", sweep(8000));
    loadLoopbackLine(dir, proxy, "");
    KDPhone phone;
    DOReroz voice;
    ASSERT_EQ(0, phone.LineActive(0, true));
    contacts::ContactsData db(base + "Rvx.dll");
    db.ADOConnection1.Open();
    app::RunState state;
    FixedRunWindow window;
    window.runFields.startMessage = base + "First.wav";
    window.runFields.mainMessage = base + "Orginal.wav";
    window.runFields.mode = app::RunMode::OneNumber;
    window.runFields.number = "100";
    window.runSettings.retryOnce = false;
    window.runSettings.policy.callerId = {.name = "Rovanix Office", .user = "02155512345"};
    CallingRun run(window, phone, voice, db, state);
    run.bindEvents();
    Sipp sipp;
    ASSERT_TRUE(sipp.startServerOn(proxy, "uas_caller_id_plain"));
    run.BitBtn6Click();
    ASSERT_TRUE(core::Scheduler::instance().runRealUntil([&] { return window.finished; }, core::seconds(60)))
        << ::testing::PrintToString(window.lines()) << sipp.process.logTail();
    EXPECT_EQ(sipp.process.wait(std::chrono::seconds(10)), 0) << "the trunk's check of From\n" << sipp.process.logTail();
    const Strings log = window.lines();
    EXPECT_NE(std::find(log.begin(), log.end(), lines::kBusy), log.end()) << ::testing::PrintToString(log);
    EXPECT_EQ(log.at(1), std::string(lines::kCallerIdPrefix) + "Rovanix Office <02155512345>");
}

}  // namespace
}  // namespace rvx::test::sip
