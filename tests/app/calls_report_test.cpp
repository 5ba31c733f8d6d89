// The per-call report of the window's runs ("Last Calls.csv") on the virtual clock, and
// the run lock the window shares with rovanix-run.
#include "campaign_fixture.h"

#include "app/campaign/run_lock.h"
#include "app/forms/texts.h"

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
    setPlays(1);
    ASSERT_TRUE(runToEnd());
    const std::string g = "\"دوستان, \"\"الف\"\"\"";
    // (The busy member and the silent one get their retry; the others do not.)
    const std::vector<std::string> rows = {
        "number,group,attempt,dialled,answered,ended,outcome,digits",
        "5550001," + g + ",1,2026-03-01 02:00:00,,2026-03-01 02:00:01,busy,",
        "5550001," + g + ",2,2026-03-01 02:00:04,,2026-03-01 02:00:05,busy,",
        "5550002," + g + ",1,2026-03-01 02:00:08,,2026-03-01 02:00:54,no-answer,",
        "5550003," + g + ",1,2026-03-01 02:00:57,2026-03-01 02:01:02,2026-03-01 02:01:07,refused,2",
        "5550004," + g + ",1,2026-03-01 02:01:10,2026-03-01 02:01:15,2026-03-01 02:01:21,heard-main,1",
        "5550005," + g + ",1,2026-03-01 02:01:24,2026-03-01 02:01:29,2026-03-01 02:01:33,far-end-hung-up,",
        "5550006," + g + ",1,2026-03-01 02:01:36,,2026-03-01 02:01:37,unreachable,",
        "5550007," + g + ",1,2026-03-01 02:01:40,2026-03-01 02:01:45,2026-03-01 02:01:47,no-answer,",
        "5550007," + g + ",2,2026-03-01 02:01:50,2026-03-01 02:01:55,2026-03-01 02:01:57,no-answer,",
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
