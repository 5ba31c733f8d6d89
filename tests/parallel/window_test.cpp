// The window's side of runs over several lines: ticking the lines in the line selection
// dialog, the operations page's row per line while the run goes, the log's blocks and the
// report's line column.
#include "campaign_fixture.h"

#include "app/forms/line_select_dialog.h"
#include "app/texts/texts.h"

#include <QDialog>
#include <QTableWidget>

#include <algorithm>

namespace rvx::app::test {
namespace {

namespace lines = statuslog::lines;

// Adds two simulated lines on top of the fixture's own, so three lines exist. The fixture's line
// keeps index 0, and the two added here take 1 and 2. The tests rely on that order when they tick
// {0, 2} and when they read the row names "Rovanix demo line" and "Third line".
class MultiLineWindowTest : public CampaignTest {
protected:
    void SetUp() override {
        CampaignTest::SetUp();
        for (const char* name : {"Second line", "Third line"}) {
            tapi::sim::LineOptions o;
            o.name = name;
            tapi::sim::addLine(o);
        }
    }
    // The line selection dialog's form, reached through the window set; the hooks below read and
    // drive its controls directly.
    TForm2& dialog() { return *windows->Form2; }
    // Ticks the run lines `ticked` in the line selection dialog and confirms it.
    void tickRunLines(const std::vector<int>& ticked) {
        // The hook stands in for the user while the dialog opened by SpeedButton2Click is shown.
        // It ticks the items, confirms with BitBtn6Click, and hands the dialog's result back as
        // the result of showing it.
        shown().onDialog = [&](QDialog& d) {
            // Every item is set either way, so a line ticked earlier but absent from `ticked` is
            // cleared. For example, {0, 2} over three items gives Checked, Unchecked, Checked. A
            // duplicate index only makes the count larger than one, which still ticks.
            for (int i = 0; i < dialog().ui.ListRunLines->count(); ++i)
                dialog().ui.ListRunLines->item(i)->setCheckState(
                    std::count(ticked.begin(), ticked.end(), i) ? Qt::Checked : Qt::Unchecked);
            dialog().BitBtn6Click();
            return d.result();
        };
        // Opens the line selection dialog; the hook set above runs during this call.
        form().SpeedButton2Click();
    }
};

// Confirmed lines are stored in the form's RunLines and are ticked again the next time the dialog
// opens.
TEST_F(MultiLineWindowTest, TickedLinesAreKeptAndShownTickedAgain) {
    startProgram();
    tickRunLines({0, 2});
    EXPECT_EQ(form().RunLines, (std::vector<int>{0, 2}));
    std::vector<Qt::CheckState> seen;
    // The second opening only records each item's check state, then leaves through BitBtn8Click
    // and returns 0. The assertion at the end shows that this path does not touch RunLines.
    shown().onDialog = [&](QDialog&) {
        for (int i = 0; i < dialog().ui.ListRunLines->count(); ++i)
            seen.push_back(dialog().ui.ListRunLines->item(i)->checkState());
        dialog().BitBtn8Click();
        return 0;
    };
    form().SpeedButton2Click();
    EXPECT_EQ(seen, (std::vector<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    EXPECT_EQ(form().RunLines, (std::vector<int>{0, 2})) << "cancel keeps them";
}

TEST_F(MultiLineWindowTest, ARunOverThreeLinesShowsARowPerLineAndWritesBlocks) {
    // Six members over three lines: each line first takes one number, and the other three numbers
    // follow later in the run.
    addGroup(1, "Friends", {{"5550", ""}, {"5551", ""}, {"5554", ""}, {"5556", ""}, {"5558", ""}, {"5559", ""}});
    startProgram();
    tickRunLines({0, 1, 2});
    chooseGroup("Friends");
    pressStart();
    QTableWidget* rows = ops().ui.LineRows;
    // The wait is on the simulated clock. On failure, the shown messages and the log are printed
    // to explain why the table never reached three visible rows.
    ASSERT_TRUE(clock().runUntil([&] { return !rows->isHidden() && rows->rowCount() == 3; }, core::seconds(5)))
        << ::testing::PrintToString(shown().messages) << ::testing::PrintToString(log());
    // Once the three first members are connected: each row names its line, a number and
    // what the line does.
    ASSERT_TRUE(clock().runUntil(
        [&] {
            // Column 2 holds the line's activity; every row must show the start message before any
            // column is checked.
            for (int r = 0; r < 3; ++r)
                if (!rows->item(r, 2) || rows->item(r, 2)->text() != QString::fromUtf8(texts::kLineStartMessage))
                    return false;
            return true;
        },
        core::seconds(30)));
    // Rows follow line index order, so row 0 is the fixture's line and row 2 is the second line
    // added in SetUp.
    EXPECT_EQ(rows->item(0, 0)->text(), "Rovanix demo line");
    EXPECT_EQ(rows->item(2, 0)->text(), "Third line");
    std::vector<QString> numbers;
    for (int r = 0; r < 3; ++r) numbers.push_back(rows->item(r, 1)->text());
    // Which line dials which of the first three numbers is not fixed, so only the sorted set is
    // compared.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<QString>{"5550", "5551", "5554"}));
    EXPECT_EQ(ops().ui.b2->text(), "3") << "the progress counts the whole run";
    // b3 holds the group's total of six members, against the three that b2 shows as under way.
    EXPECT_EQ(ops().ui.b3->text(), "6");

    // The whole run, including the repeated members, must end with the finished message within 600
    // simulated seconds.
    ASSERT_TRUE(clock().runUntil(
        [&] {
            const auto& m = shown().messages;
            return std::find(m.begin(), m.end(), texts::kRunFinished) != m.end();
        },
        core::seconds(600)));
    // The per-line table is hidden again once the run is over.
    EXPECT_TRUE(rows->isHidden());
    const Strings l = log();
    // `rfind` with position 0 is a starts-with test: it counts the log entries that carry a line
    // prefix.
    const auto named = std::count_if(l.begin(), l.end(), [](auto& x) { return x.rfind(lines::kLinePrefix, 0) == 0; });
    EXPECT_EQ(named, 8) << "six members, the busy and the silent one twice";
    EXPECT_EQ(l.back(), lines::kRunFinished);

    closeProgram();
    // The report is read after the program closes. Each line's name must appear as the last column
    // of some row, followed by the CRLF row end.
    const std::string report = readFile(file("Last Calls.csv"));
    for (const char* line : {",Rovanix demo line\r\n", ",Second line\r\n", ",Third line\r\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
}

}  // namespace
}  // namespace rvx::app::test
