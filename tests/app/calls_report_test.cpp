// The per-call report of the window's runs ("Last Calls.csv") on the virtual clock, and
// the run lock the window shares with rovanix-run.
#include "campaign_fixture.h"

#include "app/campaign/run_lock.h"
#include "app/texts/texts.h"

namespace rvx::app::test {
namespace {

using tapi::sim::Party;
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
        "number,group,attempt,dialled,answered,ended,outcome,digits",
        "5550001," + g + ",1,2026-03-01 02:00:01,,2026-03-01 02:00:03,busy,",
        "5550001," + g + ",2,2026-03-01 02:00:06,,2026-03-01 02:00:08,busy,",
        "5550002," + g + ",1,2026-03-01 02:00:11,,2026-03-01 02:00:58,no-answer,",
        "5550003," + g + ",1,2026-03-01 02:01:01,2026-03-01 02:01:06,2026-03-01 02:01:11,refused,2",
        "5550004," + g + ",1,2026-03-01 02:01:14,2026-03-01 02:01:20,2026-03-01 02:01:26,heard-main,1",
        "5550005," + g + ",1,2026-03-01 02:01:29,2026-03-01 02:01:35,2026-03-01 02:01:39,far-end-hung-up,",
        "5550006," + g + ",1,2026-03-01 02:01:42,,2026-03-01 02:01:44,unreachable,",
        "5550007," + g + ",1,2026-03-01 02:01:47,2026-03-01 02:01:53,2026-03-01 02:02:03,no-answer,",
    };
    std::string expected;
    for (const auto& r : rows) expected += r + "\r\n";
    EXPECT_EQ(expected, savedReport());
}

TEST_F(CallsReportTest, OperatorStopEndsTheCallAsStopped) {
    line->script("5551000", Party::answers());
    startWithReport();
    chooseOneNumber("5551000");
    pressStart();
    ASSERT_TRUE(runUntilLogged(statuslog::lines::kAwaitingAnswer));
    ops().ui.BitBtn7->click();
    clock().runFor(seconds(5));
    const std::string report = savedReport();
    EXPECT_NE(std::string::npos, report.find("\r\n5551000,,1,")) << report;
    EXPECT_NE(std::string::npos, report.find(",stopped,\r\n")) << report;
}

TEST_F(CallsReportTest, MainMessageThatCannotPlayIsPlayFailed) {
    line->script("5551000", Party::answers().press('1', seconds(5)));
    startWithReport();
    chooseOneNumber("5551000");
    ops().ui.Edit8->setText(dir() + "missing.wav");
    ASSERT_TRUE(runToEnd());
    const std::string report = savedReport();
    EXPECT_NE(std::string::npos, report.find("\r\n5551000,,1,")) << report;
    EXPECT_NE(std::string::npos, report.find(",play-failed,1\r\n")) << report;
}

TEST_F(CallsReportTest, RunIsRefusedWhileAnotherRunHoldsTheLock) {
    line->script("5551000", Party::busy());
    startWithReport();
    chooseOneNumber("5551000");
    {
        RunLock other;
        ASSERT_EQ(0, other.acquire(dir()));
        pressStart();
        EXPECT_EQ(shown().messages, Strings{texts::kRunLocked});
        EXPECT_FALSE(form().runActive());
        EXPECT_TRUE(line->calls().empty());
    }
    // The other run is over: the lock is free again, and the window's run gives it back.
    shown().clear();
    ASSERT_TRUE(runToEnd());
    RunLock after;
    EXPECT_EQ(0, after.acquire(dir()));
}

}  // namespace
}  // namespace rvx::app::test
