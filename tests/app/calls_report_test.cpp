// The per-call report of the window's runs ("Last Calls.csv") on the virtual clock, and
// the run lock the window shares with rovanix-run.
#include "campaign_fixture.h"

#include "app/folderlock/folder_lock.h"
#include "app/texts/texts.h"

#include <sstream>

#include <unistd.h>

namespace rvx::app::test {
namespace {

using tapi::sim::Party;
using core::ms;
using core::seconds;

// Report times on the scheduler's clock, from a fixed start, so whole files compare.
QDateTime virtualNow() {
    static const QDateTime base(QDate(2026, 3, 1), QTime(2, 0, 0));
    return base.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(core::Scheduler::instance().now())
                             .count());
}

class CallsReportTest : public CampaignTest {
protected:
    void startWithReport() {
        startProgram();
        form().calls = CallReport(&virtualNow);
    }
    std::string savedReport() {
        closeProgram();
        return readFile(file(texts::kLastCallsFile));
    }
};

// Every outcome in one group, the retry rows, and a group name that needs CSV quoting.
TEST_F(CallsReportTest, GroupRunRowsGiveEveryOutcome) {
    addGroup(1, "دوستان, \"الف\"",
             {{"5550001", ""}, {"5550002", ""}, {"5550003", ""}, {"5550004", ""}, {"5550005", ""},
              {"5550006", ""}, {"5550007", ""}});
    line->script("5550001", Party::busy());
    line->script("5550002", Party::noAnswer());
    line->script("5550003", Party::answers().press('2', seconds(5)));
    line->script("5550004", Party::answers().press('1', seconds(5)));
    line->script("5550005", Party::answers().hangUp(seconds(4)));
    line->script("5550006", Party::unreachable());
    line->script("5550007", Party::answers());  // never presses a key
    startWithReport();
    chooseGroup("دوستان, \"الف\"");
    ASSERT_TRUE(runToEnd());
    const std::string g = "\"دوستان, \"\"الف\"\"\"";
    // The busy member gets its retry; the silent one is the last member, after whom the run
    // ends without a retry.
    const std::vector<std::string> rows = {
        "number,group,attempt,dialled,answered,ended,outcome,digits,line",
        "5550001," + g + ",1,2026-03-01 02:00:01,,2026-03-01 02:00:03,busy,,Rovanix demo line",
        "5550001," + g + ",2,2026-03-01 02:00:06,,2026-03-01 02:00:08,busy,,Rovanix demo line",
        "5550002," + g + ",1,2026-03-01 02:00:11,,2026-03-01 02:00:58,no-answer,,Rovanix demo line",
        "5550003," + g + ",1,2026-03-01 02:01:01,2026-03-01 02:01:06,2026-03-01 02:01:11,refused,2,Rovanix demo line",
        "5550004," + g + ",1,2026-03-01 02:01:14,2026-03-01 02:01:20,2026-03-01 02:01:26,heard-main,1,Rovanix demo line",
        "5550005," + g + ",1,2026-03-01 02:01:29,2026-03-01 02:01:35,2026-03-01 02:01:39,far-end-hung-up,,Rovanix demo line",
        "5550006," + g + ",1,2026-03-01 02:01:42,,2026-03-01 02:01:44,unreachable,,Rovanix demo line",
        "5550007," + g + ",1,2026-03-01 02:01:47,2026-03-01 02:01:53,2026-03-01 02:02:03,no-answer,,Rovanix demo line",
    };
    std::string expected;
    for (const auto& r : rows) expected += r + "\r\n";
    EXPECT_EQ(expected, savedReport());
}

// The rows of a saved report without their three times: number,group,attempt,outcome,digits,line.
Strings rowsWithoutTimes(const std::string& csv) {
    Strings rows;
    std::size_t from = csv.find("\r\n") + 2;  // after the header
    for (std::size_t end; (end = csv.find("\r\n", from)) != std::string::npos; from = end + 2) {
        Strings f;
        std::stringstream in(csv.substr(from, end - from) + ",");
        for (std::string field; std::getline(in, field, ',');) f.push_back(field);
        rows.push_back(f.size() == 9 ? f[0] + "," + f[1] + "," + f[2] + "," + f[6] + "," + f[7] + "," + f[8]
                                     : "bad row");
    }
    return rows;
}

// A stop while the call is up ends it as stopped; a main message that did not play to its
// end is never heard-main, whatever the log's "end of playback" line says.
struct CutShort {
    const char* what;
    const char* stopAfter;  // the log line after which the operator stops; null: no stop
    bool brokenMain;        // the main message's file breaks off halfway
    const char* row;
    friend void PrintTo(const CutShort& c, std::ostream* os) { *os << c.what; }
};

class CallCutShortTest : public CallsReportTest, public ::testing::WithParamInterface<CutShort> {};

TEST_P(CallCutShortTest, ReportSaysHowTheCallEnded) {
    const CutShort& c = GetParam();
    line->script("5551000", Party::answers().press('1', ms(3200)));
    if (c.brokenMain) {
        // The data chunk promises a second of sound; the file holds half of it.
        ASSERT_EQ(0, ::truncate(file("Orginal.wav").c_str(), 44 + kMainSamples));
    }
    startWithReport();
    chooseOneNumber("5551000");
    setRetry(false);
    pressStart();
    if (c.stopAfter) {
        ASSERT_TRUE(runUntilLogged(c.stopAfter));
        ops().ui.BitBtn7->click();
    }
    ASSERT_TRUE(runUntilLogged(statuslog::lines::kDisconnected));
    clock().runFor(seconds(5));
    EXPECT_EQ(Strings{c.row}, rowsWithoutTimes(savedReport()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallCutShortTest,
    ::testing::Values(CutShort{"StopDuringTheStartMessage", statuslog::lines::kAwaitingAnswer, false, "5551000,,1,stopped,,Rovanix demo line"},
                      CutShort{"StopDuringTheMainMessage", statuslog::lines::kPlaybackBegan, false, "5551000,,1,stopped,1,Rovanix demo line"},
                      CutShort{"MainMessageFileBreaksOff", nullptr, true, "5551000,,1,play-failed,1,Rovanix demo line"},
                      CutShort{"MainMessagePlayedToItsEnd", nullptr, false, "5551000,,1,heard-main,1,Rovanix demo line"}),
    [](const ::testing::TestParamInfo<CutShort>& info) { return std::string(info.param.what); });

TEST_F(CallsReportTest, MainMessageThatCannotPlayIsPlayFailed) {
    line->script("5551000", Party::answers().press('1', seconds(5)));
    startWithReport();
    chooseOneNumber("5551000");
    ops().ui.Edit8->setText(dir() + "missing.wav");
    ASSERT_TRUE(runToEnd());
    const std::string report = savedReport();
    EXPECT_NE(std::string::npos, report.find("\r\n5551000,,1,")) << report;
    EXPECT_NE(std::string::npos, report.find(",play-failed,1,Rovanix demo line\r\n")) << report;
}

TEST_F(CallsReportTest, RunIsRefusedWhileAnotherRunHoldsTheLock) {
    line->script("5551000", Party::busy());
    startWithReport();
    chooseOneNumber("5551000");
    {
        folderlock::FolderLock other;
        ASSERT_TRUE(other.claim(dir(), folderlock::Program::Run).ok());
        pressStart();
        EXPECT_EQ(shown().messages, Strings{texts::kRunLocked});
        EXPECT_FALSE(form().runActive());
        EXPECT_TRUE(line->calls().empty());
    }
    // The other run is over: the lock is free again, and the window's run gives it back.
    shown().clear();
    ASSERT_TRUE(runToEnd());
    folderlock::FolderLock after;
    EXPECT_TRUE(after.claim(dir(), folderlock::Program::Run).ok());
}

}  // namespace
}  // namespace rvx::app::test
