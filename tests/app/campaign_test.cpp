// The calling run end to end on a simulated line: the engine's choices after every call,
// the call progress and what the called parties heard, the start checks, stopping, the
// end of a run and the shutdown after it.
#include "campaign_fixture.h"

#include "app/campaign/run_settings_file.h"
#include "app/forms/precall_settings_dialog.h"
#include "app/texts/texts.h"
#include "foundation/core/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::app::test {
namespace {

namespace lines = statuslog::lines;
using tapi::sim::Party;
using core::ms;
using core::seconds;

// Every run that reaches its end closes the log with these two lines.
const Strings kFinished = {lines::kSeparator, lines::kRunFinished};
// No awaiting-answer line: a busy party never answered.
const Strings kBusyCall = {lines::kDialling, lines::kBusy, lines::kDisconnected};
// The party answered and pressed '2' after the first three seconds, which ends the call as
// refused.
const Strings kRefusedCall = {lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRefused,
                              lines::kDisconnected};
// The party answered but gave no usable key before the start message's plays ran out.
const Strings kUnansweredCall = {lines::kDialling, lines::kAwaitingAnswer, lines::kNoReply, lines::kDisconnected};
const Strings kRetryLines = {lines::kSeparator, lines::kRetry};

// The log opening of a one-number run: header, separator and the mode line.
Strings oneNumberStart(const std::string& header) { return {header, lines::kSeparator, lines::kOneNumberRun}; }

TEST_F(CampaignTest, OneNumberBusyWithRetryIsRetriedExactlyOnce) {
    // Retry is left at its default here, so the busy number is dialled twice.
    line->script("5551000", Party::busy());
    const std::string h = prepareOneNumber("5551000");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"), kBusyCall, kRetryLines, dial("5551000"), kBusyCall,
                             kFinished}));
    EXPECT_EQ(2u, line->calls().size());
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    EXPECT_FALSE(form().runActive());
    EXPECT_TRUE(ops().ui.BitBtn6->isEnabled());
    // After a one-number run, the group label stays empty.
    EXPECT_TRUE(ops().ui.b1->text().isEmpty());
}

TEST_F(CampaignTest, OneNumberRunAfterAGroupRunDialsTheNumberInTheBox) {
    addGroup(1, "G", {{"1001", ""}});
    line->script("1001", Party::busy());
    line->script("5551000", Party::busy());
    startProgram();
    setRetry(false);
    chooseOneNumber("5551000");  // typed before the group run, and left in the box
    chooseGroup("G");
    ASSERT_TRUE(runToEnd());
    shown().clear();
    // Back to one-number mode by the radio button alone; the number typed before the group run is
    // still in the box and is what gets dialled.
    ops().ui.RadioButton1->setChecked(true);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(2u, line->calls().size());
    EXPECT_EQ("1001", line->calls()[0].number);
    EXPECT_EQ("5551000", line->calls()[1].number);
    const Strings l = log();
    // Counted from the end: the number line, three busy-call lines, then separator and finished,
    // six lines in all.
    EXPECT_EQ(lines::numberLine("5551000"), l.at(l.size() - 6));  // then the busy call and the end
}

TEST_F(CampaignTest, GroupSampleFirstMemberBusyIsRetriedThenTheNextIsCalled) {
    addGroup(1, "دوستان", {{"1001", ""}, {"1002", ""}});
    line->script("1001", Party::busy());
    // The '2' comes at 4 s, past the first three seconds in which keys are ignored, so it counts
    // as a refusal.
    line->script("1002", Party::answers().press('2', seconds(4)));
    startProgram();
    chooseGroup("دوستان");
    const std::string h = header();
    std::vector<std::string> progress;
    shown().onMessage = nullptr;
    ASSERT_TRUE(runToEnd());
    // The first member is retried once; the second answers and refuses, and an answered call is
    // not retried, so the run ends after three dials.
    EXPECT_EQ(log(), joined({{h, lines::kSeparator, lines::oneGroupRun("دوستان")}, dial("1001"), kBusyCall,
                             kRetryLines, dial("1001"), kBusyCall, dial("1002"), kRefusedCall, kFinished}));
    ASSERT_EQ(3u, line->calls().size());
    EXPECT_EQ("1002", line->calls()[2].number);
}

TEST_F(CampaignTest, ProgressLabelsFollowTheMembersAndARetryLeavesThem) {
    addGroup(1, "G", {{"1001", ""}, {"1002", ""}});
    line->script("1001", Party::busy());
    line->script("1002", Party::busy());
    startProgram();
    chooseGroup("G");
    pressStart();
    // Group name, current member position, member count, and the gauge's value and maximum.
    auto labels = [&] {
        return Strings{ops().ui.b1->text().toStdString(), ops().ui.b2->text().toStdString(),
                       ops().ui.b3->text().toStdString(), std::to_string(ops().ui.Gauge1->value()),
                       std::to_string(ops().ui.Gauge1->maximum())};
    };
    // Right after start, the first of two members.
    EXPECT_EQ(labels(), (Strings{"G", "1", "2", "1", "2"}));
    ASSERT_TRUE(runUntilLogged(lines::kRetry));
    // While the first member is retried, the labels still show member 1.
    EXPECT_EQ(labels(), (Strings{"G", "1", "2", "1", "2"}));
    ASSERT_TRUE(clock().runUntil([&] { return line->calls().size() == 3; }, seconds(60)));
    // Only the third dial, to 1002, moves the position and the gauge to 2.
    EXPECT_EQ(labels(), (Strings{"G", "2", "2", "2", "2"}));
}

TEST_F(CampaignTest, RetryOffMovesToTheNextMemberThreeSecondsAfterTheDisconnection) {
    addGroup(1, "G", {{"1001", ""}, {"1002", ""}});
    line->script("1001", Party::busy());
    line->script("1002", Party::busy());
    startProgram();
    setRetry(false);
    chooseGroup("G");
    const std::string h = header();
    core::TimePoint disconnectedAt{};
    pressStart();
    ASSERT_TRUE(runUntilLogged(lines::kDisconnected));
    // The moment the disconnection was logged; the next dial is measured from here.
    disconnectedAt = clock().now();
    ASSERT_TRUE(clock().runUntil([&] { return line->calls().size() == 2; }, seconds(10)));
    const auto gap = line->calls()[1].started - disconnectedAt;
    // With retry off, the next member is dialled three seconds after the disconnection, with under
    // 100 ms of slack.
    EXPECT_GE(gap, seconds(3));
    EXPECT_LT(gap, seconds(3) + ms(100));
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(60)));
    EXPECT_EQ(log(), joined({{h, lines::kSeparator, lines::oneGroupRun("G")}, dial("1001"), kBusyCall, dial("1002"),
                             kBusyCall, kFinished}));
}

TEST_F(CampaignTest, TheLastMemberOfAGroupIsNeverRetried) {
    addGroup(1, "G", {{"1001", ""}});
    line->script("1001", Party::busy());
    startProgram();
    chooseGroup("G");
    const std::string h = header();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({{h, lines::kSeparator, lines::oneGroupRun("G")}, dial("1001"), kBusyCall, kFinished}));
    EXPECT_EQ(1u, line->calls().size());
}

TEST_F(CampaignTest, AllGroupsSkipsEmptyGroupsAndLogsOnlyTheLaterOnes) {
    addGroup(1, "A", {{"1001", "01/01"}});
    addGroup(2, "B", {{"1002", "05/05"}, {"1003", "05/06"}});
    addGroup(3, "C", {{"1004", "01/01"}});
    addGroup(4, "D", {{"1005", "05/05"}});
    // 1003 is dated 05/06 and fails the 05/05 filter, leaving 1002 as B's only matching member.
    line->script("1002", Party::busy());
    line->script("1005", Party::answers().press('2', seconds(4)));
    startProgram();
    chooseAllGroups();
    setBirthdayFilter("5", "5");
    const std::string h = header();
    ASSERT_TRUE(runToEnd());
    // A's member does not match: no line about it. B's only member is its last: no retry.
    EXPECT_EQ(log(), joined({{h, lines::kSeparator, lines::allGroupsGroup("A"), lines::kSeparator,
                              lines::allGroupsGroup("B")},
                             dial("1002"), kBusyCall, {lines::kSeparator, lines::kNoMatchingMembers},
                             {lines::kSeparator, lines::allGroupsGroup("D")}, dial("1005"), kRefusedCall, kFinished}));
    // The filter month and day typed as "5" are padded to two digits when the run starts.
    EXPECT_EQ(ops().ui.Edit10->text(), "05");
    EXPECT_EQ(ops().ui.Edit11->text(), "05");
}

TEST_F(CampaignTest, AllGroupsWithNoMatchingMemberFinishesAtOnce) {
    addGroup(1, "A", {{"1001", "01/01"}});
    addGroup(2, "B", {});
    startProgram();
    chooseAllGroups();
    setBirthdayFilter("12", "30");
    const std::string h = header();
    pressStart();
    // Checked without running the clock: when no group has a matching member, the run logs and
    // finishes within the start button's click.
    EXPECT_EQ(log(), joined({{h, lines::kSeparator, lines::allGroupsGroup("A"), lines::kSeparator,
                              lines::kNoMatchingMembers},
                             kFinished}));
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    EXPECT_TRUE(line->calls().empty());
    EXPECT_FALSE(form().runActive());
}

// ---- start checks ----

struct Refusal {
    // Becomes part of the test name through `refusalName`.
    const char* what;
    // Applied after the mode is chosen, so it can undo what the test's own set-up put in place.
    std::function<void(CampaignTest&, OperationsPage&)> setUp;
    const char* message;
    // Whether the run header was logged before the refusal; only refusals found after the run
    // began are logged.
    bool headerLogged;
};

class StartRefusalTest : public CampaignTest, public ::testing::WithParamInterface<std::tuple<Refusal, RunMode>> {};

TEST_P(StartRefusalTest, RefusesWithItsMessageAndStartsNothing) {
    const auto& [refusal, mode] = GetParam();
    addGroup(1, "G", {{"1001", "05/05"}});
    addGroup(2, "Empty", {});
    startProgram();
    // A number is typed in every mode, so only the refusal's own set-up can make the start fail.
    chooseOneNumber("5551000");
    if (mode == RunMode::OneGroup) chooseGroup("G");
    if (mode == RunMode::AllGroups) chooseAllGroups();
    refusal.setUp(*this, ops());
    const std::string h = header();
    pressStart();
    // Ten seconds of clock show that nothing starts later either.
    clock().runFor(seconds(10));
    EXPECT_EQ(shown().messages, Strings{refusal.message});
    // Either the header alone or nothing at all.
    EXPECT_EQ(log(), refusal.headerLogged ? Strings{h} : Strings{});
    EXPECT_TRUE(line->calls().empty());
    EXPECT_FALSE(form().runActive());
    EXPECT_TRUE(ops().ui.BitBtn6->isEnabled());
}

// Clearing the start message box; `noMain` does the same for the main message box.
void noStart(CampaignTest&, OperationsPage& o) { o.ui.Edit9->clear(); }
void noMain(CampaignTest&, OperationsPage& o) { o.ui.Edit8->clear(); }
// Turns the filter on with only the date boxes, leaving the mode's radio buttons untouched.
void filterDate(OperationsPage& o, const char* month, const char* day) {
    o.ui.CheckBox1->setChecked(true);
    o.ui.Edit10->setText(month);
    o.ui.Edit11->setText(day);
}

// Eight refusals, each combined below with all three modes, gives 24 cases.
const Refusal kCommonRefusals[] = {
    {"NoStartMessage", noStart, texts::kNoStartMessage, false},
    {"NoMainMessage", noMain, texts::kNoMainMessage, false},
    {"StartCheckedBeforeMain", [](CampaignTest& t, OperationsPage& o) { noStart(t, o), noMain(t, o); },
     texts::kNoStartMessage, false},
    {"Month13", [](CampaignTest&, OperationsPage& o) { filterDate(o, "13", "01"); }, texts::kBadFilterDate, false},
    {"Day32", [](CampaignTest&, OperationsPage& o) { filterDate(o, "01", "32"); }, texts::kBadFilterDate, false},
    {"Day31InMonth7", [](CampaignTest&, OperationsPage& o) { filterDate(o, "7", "31"); }, texts::kBadFilterDate,
     false},
    {"NoMonth", [](CampaignTest&, OperationsPage& o) { filterDate(o, "", "01"); }, texts::kBadFilterDate, false},
    {"FilterBeforeMode", [](CampaignTest&, OperationsPage& o) {
         // Empty dates plus an empty number box: the date refusal wins even in one-number mode, so
         // the filter is checked before the mode's own fields.
         filterDate(o, "", "");
         o.ui.shomare->clear();
     },
     texts::kBadFilterDate, false},
};

std::string refusalName(const ::testing::TestParamInfo<std::tuple<Refusal, RunMode>>& info) {
    // Indexed by the enum's integer value, so `RunMode` must convert to 0, 1 and 2 in this order.
    static const char* const modes[] = {"OneNumber", "OneGroup", "AllGroups"};
    return std::string(std::get<0>(info.param).what) + "_" + modes[static_cast<int>(std::get<1>(info.param))];
}

// `Combine` pairs every common refusal with every mode.
INSTANTIATE_TEST_SUITE_P(EveryMode, StartRefusalTest,
                         ::testing::Combine(::testing::ValuesIn(kCommonRefusals),
                                            ::testing::Values(RunMode::OneNumber, RunMode::OneGroup,
                                                              RunMode::AllGroups)),
                         refusalName);

// Refusals that belong to a single mode; only the empty-group cases log the header first, and both
// share one message.
const std::tuple<Refusal, RunMode> kModeRefusals[] = {
    {{"NoNumber", [](CampaignTest&, OperationsPage& o) { o.ui.shomare->clear(); }, texts::kNoNumber, false},
     RunMode::OneNumber},
    {{"NoGroupChosen", [](CampaignTest&, OperationsPage& o) { o.ui.DBLookupComboBox1->setCurrentIndex(-1); },
      texts::kNoGroupChosen, false},
     RunMode::OneGroup},
    {{"EmptyGroup", [](CampaignTest& t, OperationsPage&) { t.chooseGroup("Empty"); }, texts::kEmptyGroup, true},
     RunMode::OneGroup},
    {{"NoMemberPassesTheFilter", [](CampaignTest&, OperationsPage& o) { filterDate(o, "06", "06"); },
      texts::kEmptyGroup, true},
     RunMode::OneGroup},
};
INSTANTIATE_TEST_SUITE_P(PerMode, StartRefusalTest, ::testing::ValuesIn(kModeRefusals), refusalName);

TEST_F(CampaignTest, AllGroupsWithoutGroupsRefusesAfterTheHeader) {
    startProgram();
    chooseAllGroups();
    const std::string h = header();
    pressStart();
    // With no groups at all, the all-groups run is refused after its header is logged.
    EXPECT_EQ(shown().messages, Strings{texts::kNoGroups});
    EXPECT_EQ(log(), Strings{h});
    EXPECT_FALSE(form().runActive());
}

TEST_F(CampaignTest, DateBoxesArePaddedAndAnInvalidDateIgnoredWithTheFilterOff) {
    line->script("5551000", Party::busy());
    startProgram();
    setRetry(false);
    chooseOneNumber("5551000");
    ops().ui.Edit10->setText("7");
    ops().ui.Edit11->setText("31");
    // The filter is off, so 7/31 does not refuse the start, yet the month box is still padded.
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(ops().ui.Edit10->text(), "07");
    EXPECT_EQ(1u, line->calls().size());
}

TEST_F(CampaignTest, FieldsChooseTheirModeAndTheOneNumberModeDropsTheFilter) {
    startProgram();
    // Turning the filter on shows its box.
    ops().ui.CheckBox1->setChecked(true);
    EXPECT_TRUE(ops().ui.GroupBox5->isVisibleTo(&ops()));
    ops().ui.RadioButton3->setChecked(true);
    // A click rather than `setChecked`: choosing one-number mode this way turns the filter off and
    // hides its box.
    ops().ui.RadioButton1->click();
    EXPECT_FALSE(ops().ui.CheckBox1->isChecked());
    EXPECT_FALSE(ops().ui.GroupBox5->isVisibleTo(&ops()));
    ops().ui.shomare->setText("123");
    // Typing the number reaches the campaign's `num` at once, without a start.
    EXPECT_EQ(form().campaign.num, "123");
}

// ---- call progress ----

TEST_F(CampaignTest, DigitsInTheFirstThreeSecondsAreIgnored) {
    // Both keys fall inside the first three seconds after answering, at 1 s and at 2 s, so neither
    // counts.
    line->script("5551000", Party::answers().press('1', seconds(1)).press('2', ms(2000)));
    const std::string h = prepareOneNumber("5551000");
    setRetry(false);
    setPlays(1);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"), kUnansweredCall, kFinished}));
    // Neither key started the main message.
    EXPECT_EQ(0, mainSamplesHeard(line->calls().at(0)));
}

class PlaysTest : public CampaignTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlaysTest, TheStartMessageIsPlayedPTimesThenTheCallIsGivenUp) {
    const int plays = GetParam();
    line->script("5551000", Party::answers());
    const std::string h = prepareOneNumber("5551000");
    setRetry(false);
    setPlays(plays);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"), kUnansweredCall, kFinished}));
    const auto& call = line->calls().at(0);
    // Each play delivers the whole start file, so 7 plays give 7 × 4000 = 28000 start samples.
    EXPECT_EQ(plays * kStartSamples, startSamplesHeard(call));
    EXPECT_EQ(0, mainSamplesHeard(call));
    // Each play is followed by its 2 s wait; the give-up comes after the last one.
    EXPECT_GE(*call.ended - *call.connected, plays * (ms(500) + seconds(2)));
    // For 7 plays the call lasts at least 7 × 2.5 s = 17.5 s and less than 18 s.
    EXPECT_LT(*call.ended - *call.connected, plays * (ms(500) + seconds(2)) + ms(500));
}

INSTANTIATE_TEST_SUITE_P(TrackBar, PlaysTest, ::testing::Values(1, 7));

TEST_F(CampaignTest, DigitOneDuringThePausePlaysTheMainMessageOnceThenHangsUp) {
    // Plays: 0-0.5 s, pause to 2.5 s, 2.5-3 s, pause: the key at 3.2 s falls in a pause.
    line->script("5551000", Party::answers().press('1', ms(3200)));
    const std::string h = prepareOneNumber("5551000");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"),
                             {lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRequested,
                              lines::kPlaybackBegan, lines::kPlaybackEnded, lines::kDisconnected},
                             kFinished}));
    const auto& call = line->calls().at(0);
    // The key came after two full plays, so 2 × 4000 start samples.
    EXPECT_EQ(2 * kStartSamples, startSamplesHeard(call));
    // The main message was heard whole, all 8000 samples.
    EXPECT_EQ(kMainSamples, mainSamplesHeard(call));
    EXPECT_EQ(1u, line->calls().size());  // an answered call is not retried
}

TEST_F(CampaignTest, DigitOneDuringTheMainMessageIsIgnoredAndDigitTwoStillRefuses) {
    // The second '1', at 3.5 s, falls inside the main message and starts nothing; the '2' at 3.8 s
    // is logged as a refusal before the playback ends.
    line->script("5551000", Party::answers().press('1', ms(3200)).press('1', ms(3500)).press('2', ms(3800)));
    const std::string h = prepareOneNumber("5551000");
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"),
                             {lines::kDialling, lines::kAwaitingAnswer, lines::kMessageRequested,
                              lines::kPlaybackBegan, lines::kMessageRefused, lines::kPlaybackEnded,
                              lines::kDisconnected},
                             kFinished}));
    const int heard = mainSamplesHeard(line->calls().at(0));
    EXPECT_GT(heard, 0);
    // The refusal cuts the main message short, so the party heard some of it but not all 8000
    // samples.
    EXPECT_LT(heard, kMainSamples);
}

TEST_F(CampaignTest, AStartMessageThatCannotBeReplayedGivesTheCallUp) {
    // The party never presses a key: with the start message gone, nothing would end the call.
    line->script("5551000", Party::answers());
    const std::string h = prepareOneNumber("5551000");
    pressStart();
    // The file is removed only once the call is answered and its first play has begun.
    ASSERT_TRUE(runUntilLogged(lines::kAwaitingAnswer));
    ASSERT_EQ(0, std::remove(file("First.wav").c_str()));  // its first play goes on
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(60)));
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"),
                             {lines::kDialling, lines::kAwaitingAnswer, lines::kStartMessageFailed,
                              lines::kDisconnected},
                             kFinished}));
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    ASSERT_EQ(1u, line->calls().size());  // a call that was answered is not retried
    const auto& call = line->calls()[0];
    EXPECT_EQ(kStartSamples, startSamplesHeard(call));
    // Given up when the replay is due: after the first play and its 2 s pause.
    EXPECT_LT(*call.ended - *call.connected, ms(500) + seconds(2) + ms(100));
}

// ---- stopping, stalls, incoming calls ----

TEST_F(CampaignTest, StopDuringACallUnlocksAtOnceAndFinishesWhenTheCallHasEnded) {
    line->script("5551000", Party::answers());
    const std::string h = prepareOneNumber("5551000");
    pressStart();
    ASSERT_TRUE(runUntilLogged(lines::kAwaitingAnswer));
    // Locked while the run is active: no page change, no field, only the stop button.
    EXPECT_FALSE(form().ui.PageControl1->tabBar()->isEnabled());
    EXPECT_FALSE(ops().ui.shomare->isEnabled());
    EXPECT_FALSE(ops().ui.BitBtn9->isEnabled());
    EXPECT_TRUE(ops().ui.BitBtn7->isEnabled());
    const Strings before = log();
    ops().ui.BitBtn7->click();
    // Stopping unlocks the controls at once and logs nothing, though the call is still up.
    EXPECT_FALSE(form().runActive());
    EXPECT_TRUE(form().ui.PageControl1->tabBar()->isEnabled());
    EXPECT_TRUE(ops().ui.shomare->isEnabled());
    EXPECT_EQ(log(), before);
    // The line reports the call's end within one second of the stop.
    ASSERT_TRUE(runUntilLogged(lines::kDisconnected, seconds(1)));
    const auto disconnectedAt = clock().now();
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(10)));
    // The end box follows the disconnection by exactly three seconds, the same delay the run waits
    // before its next decision.
    EXPECT_EQ(clock().now() - disconnectedAt, seconds(3));
    EXPECT_EQ(log(), joined({oneNumberStart(h), dial("5551000"),
                             {lines::kDialling, lines::kAwaitingAnswer, lines::kDisconnected}, kFinished}));
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
}

class StallTest : public CampaignTest, public ::testing::WithParamInterface<tapi::sim::Fault::When> {};

TEST_P(StallTest, AFailedDialLeavesTheRunActiveUntilTheOperatorStopsIt) {
    // `AtOnce` fails the dial request itself, so a dial-failed line is logged; `Reply` fails it in
    // the later reply, and nothing more is logged.
    const bool atOnce = GetParam() == tapi::sim::Fault::When::AtOnce;
    line->script("5551000", Party::answers().fail(tapi::RequestKind::MakeCall, tapi::LINEERR_OPERATIONFAILED, GetParam()));
    const std::string h = prepareOneNumber("5551000");
    pressStart();
    // A minute with no progress: a failed dial neither ends the run nor goes on to retry.
    clock().runFor(seconds(60));
    Strings expected = joined({oneNumberStart(h), dial("5551000")});
    if (atOnce) expected.push_back(lines::kDialFailed);
    EXPECT_EQ(log(), expected);
    EXPECT_TRUE(form().runActive());
    ops().ui.BitBtn7->click();
    clock().runFor(seconds(60));
    EXPECT_FALSE(form().runActive());
    EXPECT_EQ(log(), expected);
    // Stopping a stalled run shows no end box.
    EXPECT_TRUE(shown().messages.empty());
}

INSTANTIATE_TEST_SUITE_P(DialErrorAndFailedReply, StallTest,
                         ::testing::Values(tapi::sim::Fault::When::AtOnce, tapi::sim::Fault::When::Reply));

// The line goes away during a call (its modem unplugged): the log says so, never that the
// party hung up, and the run waits for the operator's stop as after a failed dial.
TEST_F(CampaignTest, ALineLostDuringACallIsLoggedAndTheRunWaitsForTheStop) {
    line->script("5551000", Party::answers());
    const std::string h = prepareOneNumber("5551000");
    pressStart();
    ASSERT_TRUE(runUntilLogged(lines::kAwaitingAnswer, seconds(30)));
    // The line goes away while the call is awaiting an answer.
    line->unplug();
    clock().runFor(seconds(60));
    const Strings expected =
        joined({oneNumberStart(h), dial("5551000"), {lines::kDialling, lines::kAwaitingAnswer, lines::kLineLost}});
    EXPECT_EQ(log(), expected);
    // As with a failed dial, the run stays active until stopped.
    EXPECT_TRUE(form().runActive());
    ops().ui.BitBtn7->click();
    clock().runFor(seconds(60));
    EXPECT_FALSE(form().runActive());
    EXPECT_EQ(log(), expected);
}

TEST_F(CampaignTest, AnIncomingCallWhileIdleIsAnsweredDroppedAndEndsWithTheEndBox) {
    startProgram();
    tapi::sim::Incoming call;
    call.number = "5559999";
    line->incoming(call);
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(30)));
    // No run header: an incoming call while idle is logged on its own, yet still closes with the
    // finished lines and the end box.
    EXPECT_EQ(log(), joined({{lines::kIncomingRing, lines::kAwaitingAnswer, lines::kIncomingDropped,
                              lines::kDisconnected},
                             kFinished}));
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    ASSERT_EQ(1u, line->calls().size());
    // The caller heard part of the start message before being dropped.
    EXPECT_GT(startSamplesHeard(line->calls()[0]), 0);
}

TEST_F(CampaignTest, ANewRunCancelsTheDecisionPendingFromTheStoppedOne) {
    line->script("5551000", Party::answers());
    // Rings for 4 s: longer than the stopped run's pending 3 s decision.
    line->script("5552000", Party::answers().press('2', seconds(4)));
    startProgram();
    setRetry(false);
    chooseOneNumber("5551000");
    pressStart();
    ASSERT_TRUE(runUntilLogged(lines::kAwaitingAnswer));
    ops().ui.BitBtn7->click();
    // The stopped call's end is logged within a second; the new run is started only after it.
    ASSERT_TRUE(runUntilLogged(lines::kDisconnected, seconds(1)));
    chooseOneNumber("5552000");
    pressStart();
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(30)));
    // Only the new run's end: the stopped run's pending decision did not end it early.
    EXPECT_EQ(2u, line->calls().size());
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    const Strings l = log();
    // Only one finished line appears, so the stopped run's pending decision ended nothing.
    EXPECT_EQ(1, std::count(l.begin(), l.end(), std::string(lines::kRunFinished)));
    ASSERT_GE(l.size(), 4u);
    // The last four lines are refused, disconnected, separator and finished, all from the new
    // run's call.
    EXPECT_EQ(l[l.size() - 4], lines::kMessageRefused);
    EXPECT_EQ(l[l.size() - 3], lines::kDisconnected);
}

TEST_F(CampaignTest, ARunStartedWhileTheStoppedCallGoesDownStartsWithItsFirstMember) {
    addGroup(1, "G", {{"1001", ""}, {"1002", ""}});
    line->script("5551000", Party::answers());
    line->script("1001", Party::answers().press('2', seconds(4)));
    line->script("1002", Party::answers().press('2', seconds(4)));
    startProgram();
    chooseOneNumber("5551000");
    pressStart();
    ASSERT_TRUE(runUntilLogged(lines::kAwaitingAnswer));
    ops().ui.BitBtn7->click();
    // At once, before the line has reported the stopped call's end.
    chooseGroup("G");
    const std::string h = header();
    const Strings before = log();
    // Pressed before the stopped call's end is reported, so that end falls inside the new run's
    // log.
    pressStart();
    ASSERT_TRUE(clock().runUntil([&] { return !shown().messages.empty(); }, seconds(120)));
    EXPECT_EQ(shown().messages, Strings{texts::kRunFinished});
    // The stopped call plus both members, each called once since both refuse.
    ASSERT_EQ(3u, line->calls().size());
    EXPECT_EQ("1001", line->calls()[1].number);
    EXPECT_EQ("1002", line->calls()[2].number);
    // The stopped call's end is logged where it happened; the new run dials 3 s later.
    EXPECT_EQ(log(), joined({before, {h, lines::kSeparator, lines::oneGroupRun("G"), lines::kDisconnected},
                             dial("1001"), kRefusedCall, dial("1002"), kRefusedCall, kFinished}));
    // Measured from the stopped call's end, not from the new start.
    const auto gap = line->calls()[1].started - *line->calls()[0].ended;
    EXPECT_GE(gap, seconds(3));
    EXPECT_LT(gap, seconds(3) + ms(100));
}

// ---- shutdown ----

TEST_F(CampaignTest, ShutdownStartsThreeSecondsAfterTheEndBoxIsClosed) {
    line->script("5551000", Party::busy());
    startProgram();
    setRetry(false);
    // This check box asks for a shutdown after the run ends.
    windows->Form6->ui.CheckBox2->setChecked(true);
    chooseOneNumber("5551000");
    bool timerBeforeClose = true;
    // Runs while the end box is shown; it records whether the shutdown timer is already enabled at
    // that moment.
    shown().onMessage = [&](const std::string&) { timerBeforeClose = form().campaign.Timer14.Enabled(); };
    ASSERT_TRUE(runToEnd());
    // The timer was still off while the box was up, so the countdown begins only once the box is
    // closed.
    EXPECT_FALSE(timerBeforeClose);
    const auto closedAt = clock().now();
    ASSERT_TRUE(clock().runUntil([&] { return !shown().commands.empty(); }, seconds(10)));
    // The shutdown command follows the closed box by exactly three seconds.
    EXPECT_EQ(clock().now() - closedAt, seconds(3));
    // No run.ini exists here, so the default command is used.
    EXPECT_EQ(shown().commands, (std::vector<Strings>{{"systemctl", "poweroff"}}));
    EXPECT_FALSE(form().isVisible());
}

TEST(RunSettingsFile, ShutdownCommandIsSplitWithoutAShellAndDefaults) {
    QTemporaryDir d;
    const std::string path = (d.path() + "/run.ini").toStdString();
    // With no file and with an empty path, the command falls back to the default.
    EXPECT_EQ(shutdownCommandSetting(path), (Strings{"systemctl", "poweroff"}));  // no file
    EXPECT_EQ(shutdownCommandSetting(""), (Strings{"systemctl", "poweroff"}));
    auto write = [&](const char* text) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // Quotes keep "power off" as one argument; the ';' and '$(x)' are handed on as literal
    // arguments because no shell reads them.
    write("[shutdown]\ncommand=\"/usr/local/bin/power off\" --now a;b $(x)\n");
    EXPECT_EQ(shutdownCommandSetting(path), (Strings{"/usr/local/bin/power off", "--now", "a;b", "$(x)"}));
    // A value of blanks only counts as no command, so the default applies.
    write("[shutdown]\ncommand=   \n");
    EXPECT_EQ(shutdownCommandSetting(path), (Strings{"systemctl", "poweroff"}));
}

// ---- retries and calling hours from the run settings file ----

TEST_F(CampaignTest, EachStartReadsRetriesAndHoursFromTheRunSettingsFileAndRefusesABadValue) {
    line->script("5551000", Party::busy());
    auto write = [&](const char* text) {
        QFile f(QString::fromStdString(file("run.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("[retries]\nbusy=2\n");
    const std::string h = prepareOneNumber("5551000");
    ASSERT_TRUE(runToEnd());
    // The configured busy retry count is logged right after the header, before the separator.
    EXPECT_EQ(log(), joined({{h, "تعداد تلاش مجدد براي شماره اشغال : 2", lines::kSeparator, lines::kOneNumberRun},
                             dial("5551000"), kBusyCall, kRetryLines, dial("5551000"), kBusyCall, kRetryLines,
                             dial("5551000"), kBusyCall, kFinished}));

    // A value that cannot be read: no run, and the box names the line.
    write("[retries]\nbusy=9\n[hours]\ndays=weekdays\n[do-not-call]\nopt-out-key=2\n");
    shown().clear();
    const std::size_t logged = log().size();
    form().BitBtn6Click();
    // The box names every bad line in file order; the opt-out key line also carries the reason it
    // was refused.
    EXPECT_EQ(shown().messages,
              Strings{std::string(texts::kRunSettingsInvalid) + "\n[retries] busy=9\n[hours] days=weekdays\n" +
                      "[do-not-call] opt-out-key=2 (" + texts::kOptOutKeyIsAnswerKey + ")"});
    // A refused start logs nothing and dials nothing, so the log size and the call count stay as
    // the first run left them.
    EXPECT_EQ(log().size(), logged);
    EXPECT_FALSE(form().runActive());
    EXPECT_EQ(line->calls().size(), 3u);
}

TEST_F(CampaignTest, PolicySetInTheSettingsDialogIsWrittenToTheRunSettingsFileAndReachesTheNextRun) {
    const QString path = QString::fromStdString(file("run.ini"));
    // Gives "(none)" when the file cannot be opened, so a missing file is told apart from an empty
    // one.
    const auto read = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The comment line and the shutdown section must come through the dialog's rewrites
        // unchanged.
        f.write("; ours\n[shutdown]\ncommand=true\n[caller-id]\nname=Old\n[hours]\ndays=sat-thu\n");
    }
    startProgram();
    TForm6& settings = *windows->Form6;
    const auto withDialog = [&](const std::function<void()>& edit) {
        // The dialog is modal; this hook runs while it is open, makes the edit, presses OK, and
        // returns the dialog's result as the exec result.
        shown().onDialog = [&](QDialog& d) {
            edit();
            settings.Button1Click();
            return d.result();
        };
        form().SpeedButton31Click();
        shown().onDialog = nullptr;
    };
    // Untouched: the file keeps every byte, and the controls show what it holds.
    const QByteArray before = read();
    withDialog([&] {
        EXPECT_EQ(settings.ui.CallerNameEdit->text(), u"Old");
        EXPECT_FALSE(settings.ui.DayCheck6->isChecked());  // Friday
        // -1 marks a busy retry count that the file does not set.
        EXPECT_EQ(settings.ui.BusyRetriesSpin->value(), -1);
    });
    // Opening and confirming without a change writes nothing.
    EXPECT_EQ(read(), before);

    withDialog([&] {
        settings.ui.BusyRetriesSpin->setValue(2);
        settings.ui.DayCheck6->setChecked(true);  // every day again: the key goes
        settings.ui.CallerNameEdit->clear();
        settings.ui.CallerUserEdit->setText(QStringLiteral("02155512345"));
    });
    // The cleared name's key is dropped and the user key takes its place, the days key leaves a
    // blank line under [hours], and the new [retries] section goes at the end.
    EXPECT_EQ(read(), QByteArray("; ours\n[shutdown]\ncommand=true\n[caller-id]\nuser=02155512345\n[hours]\n\n"
                                 "[retries]\nbusy=2\n"));
    line->script("5551000", Party::busy());
    chooseOneNumber("5551000");
    const std::string h = header();
    ASSERT_TRUE(runToEnd());
    // The caller id the dialog set appears in the next run's log, after the retry count.
    EXPECT_EQ(log(), joined({{h, "تعداد تلاش مجدد براي شماره اشغال : 2", std::string(lines::kCallerIdPrefix) + "<02155512345>",
                              lines::kSeparator, lines::kOneNumberRun},
                             dial("5551000"), kBusyCall, kRetryLines, dial("5551000"), kBusyCall, kRetryLines,
                             dial("5551000"), kBusyCall, kFinished}));
}

TEST_F(CampaignTest, TheSettingsDialogTakesNoPolicyTheFileCannotHold) {
    startProgram();
    TForm6& settings = *windows->Form6;
    // There is no file yet, so the controls start from defaults.
    settings.loadPolicy(file("run.ini"));
    // Typed or set out of range: the controls keep only what a run accepts.
    QTest::keyClicks(settings.ui.CallerNameEdit, QStringLiteral("a\"b<c>\\d"));
    QTest::keyClicks(settings.ui.CallerUserEdit, QStringLiteral("12 34@x"));
    // Values out of range are clamped: 9 becomes 5, and 5000 becomes 1440.
    settings.ui.BusyRetriesSpin->setValue(9);
    settings.ui.RetryMinutesSpin->setValue(5000);
    EXPECT_EQ(settings.ui.CallerNameEdit->text(), u"abcd");
    EXPECT_EQ(settings.ui.CallerUserEdit->text(), u"1234x");
    EXPECT_EQ(settings.ui.BusyRetriesSpin->value(), 5);
    EXPECT_EQ(settings.ui.RetryMinutesSpin->value(), 1440);
    // The keys '1' and '2' are not offered as opt-out keys.
    EXPECT_EQ(settings.ui.OptOutKeyCombo->findText(QStringLiteral("1")), -1);
    EXPECT_EQ(settings.ui.OptOutKeyCombo->findText(QStringLiteral("2")), -1);

    // Values only the whole can refuse: the box tells, the dialog stays and nothing is written.
    struct Case {
        const char* name;
        std::function<void()> set, undo;
        const char* message;
    };
    const Case cases[] = {
        {"no day",
         [&] {
             for (QCheckBox* c : {settings.ui.DayCheck0, settings.ui.DayCheck1, settings.ui.DayCheck2, settings.ui.DayCheck3,
                                  settings.ui.DayCheck4, settings.ui.DayCheck5, settings.ui.DayCheck6}) {
                 c->setChecked(false);
             }
         },
         [&] { settings.ui.DayCheck0->setChecked(true); }, texts::kPolicyNoDay},
        {"equal hours",
         [&] {
             settings.ui.HoursCheck->setChecked(true);
             settings.ui.HoursEndEdit->setTime(settings.ui.HoursStartEdit->time());
         },
         [&] { settings.ui.HoursCheck->setChecked(false); }, texts::kPolicyEqualHours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        shown().clear();
        settings.show();
        // OK with such values leaves the dialog open and writes nothing.
        settings.Button1Click();
        EXPECT_TRUE(settings.isVisible());
        EXPECT_FALSE(settings.savePolicy());
        // Both the click and the direct `savePolicy` call show the message, so it appears twice.
        EXPECT_EQ(shown().messages, (Strings{c.message, c.message}));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file("run.ini"))));
        // Undone before the next case, so each case refuses for its own reason only.
        c.undo();
    }
    settings.hide();

    // A folder at the file's name: the change is not lost silently.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(file("run.ini"))));
    shown().clear();
    settings.ui.RetryMinutesSpin->setValue(30);
    EXPECT_FALSE(settings.savePolicy());
    EXPECT_EQ(shown().messages,
              Strings{std::string(texts::kPolicySaveFailed) + "\ncannot read " + file("run.ini") + ": not a regular file"});
}

// A settings file the dialog cannot rewrite without loss (text that is not UTF-8, a file
// made read-only) is refused with the reason, and kept byte for byte.
TEST(RunSettingsFile, APolicyChangeLeavesAFileItCannotRewriteAsItWas) {
    QTemporaryDir d;
    const std::string path = (d.path() + "/run.ini").toStdString();
    RunPolicy changed;
    changed.retries.busy = 2;
    struct Case {
        QByteArray bytes;
        QFile::Permissions permissions;
        const char* what;
        const char* reason;
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    // The first case's bytes are not UTF-8, and the second case's file is made read-only.
    const Case cases[] = {
        {QByteArray("[shutdown]\ncommand=\xe4\xed\xc7\n"), rw, "cannot read ", "not UTF-8 text"},
        {QByteArray("[shutdown]\ncommand=true\n"), QFile::ReadOwner, "cannot write ", "Permission denied"},
    };
    for (const Case& c : cases) {
        QFile f(QString::fromStdString(path));
        // The previous case may have left the file read-only, so write permission is restored
        // before it is rewritten.
        f.setPermissions(rw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        ASSERT_TRUE(f.setPermissions(c.permissions));
        // The returned error names what failed, the path and the reason.
        EXPECT_EQ(saveRunPolicySetting(RunPolicy{}, changed, path), c.what + path + ": " + c.reason)
            << c.reason;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.bytes) << c.reason;
        // The listing includes hidden files, so no temporary file is left beside run.ini after the
        // refused save.
        EXPECT_EQ(QDir(d.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"run.ini"}) << c.reason;
    }
}

TEST(RunSettingsFile, RetriesAndHoursDefaultWhenMissingAndAreReadWhenGiven) {
    QTemporaryDir d;
    const std::string path = (d.path() + "/run.ini").toStdString();
    // With no file at all, every policy value is at its default.
    EXPECT_TRUE(runPolicySetting(path).policy.isDefault());  // no file
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The hours run past midnight, from 22:00 to 02:00, and are accepted with the end before
        // the start.
        f.write("[shutdown]\ncommand=true\n[retries]\nbusy=0\nno-answer=5\nafter-minutes=90\n"
                "[hours]\nhours=22:00-02:00\ndays=thu-sat\nat-end=stop\n");
    }
    const LoadedPolicy loaded = runPolicySetting(path);
    EXPECT_EQ(loaded.error, "");
    // A folder at the file's name is no file of defaults: the start is refused.
    const std::string folder = (d.path() + "/folder.ini").toStdString();
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    // A directory is refused by name rather than read as an empty file of defaults.
    EXPECT_EQ(runPolicySetting(folder).error, "cannot read " + folder + ": not a regular file");
    const RunPolicy& p = loaded.policy;
    EXPECT_EQ(p.retries.busy, 0);
    EXPECT_EQ(p.retries.noAnswer, 5);
    EXPECT_EQ(p.retries.afterMinutes, 90);
    EXPECT_EQ(p.hours.start, QTime(22, 0));
    EXPECT_EQ(p.hours.end, QTime(2, 0));
    // Three bits are set, one for each day in thu-sat.
    EXPECT_EQ(p.hours.days, WeekDays(0b1100001));
    EXPECT_EQ(p.hours.atEnd, CallingHours::AtEnd::Stop);
}

// The file as docs/calling-run.md shows it: comments after values. Numbers in Persian
// digits, and a key given twice: the first line counts, here as in the dialog's rewrite.
TEST(RunSettingsFile, CommentsAfterValuesPersianDigitsAndKeysGivenTwice) {
    QTemporaryDir d;
    const std::string path = (d.path() + "/run.ini").toStdString();
    const auto write = [&](const QByteArray& text) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // "stop;not a comment": no blank before the ";", so it is the value, and not one the run takes.
    write("\xEF\xBB\xBF; the run's settings\n[hours]\nat-end=stop;not a comment\n");
    LoadedPolicy loaded = runPolicySetting(path);
    EXPECT_EQ(loaded.error, "[hours] at-end=stop;not a comment");
    // A ';' or '#' after a blank starts a comment; Persian digits are read as numbers.
    write(QString::fromUtf8("[retries]\nbusy=3 ; retries of busy numbers\nno-answer=۲\t# Persian digits\n"
                            "after-minutes=۶۰   ; later\n"
                            "[hours]\nhours=۰۹:۰۰-۱۸:۳۰ ; local time\ndays=sat-wed ; the week\nat-end=stop # stop\n"
                            "[do-not-call]\nopt-out-key=# ; the pound key\nconfirmation=/home/op/Removed.wav  ; played\n"
                            "[caller-id]\nname=Our office ; shown\nuser=۰۲۱۵۵۵۱۲۳۴۵\n"
                            "[shutdown]\ncommand=\"/usr/bin/power off\" --now \" ; x\" ; the command\n")
              .toUtf8());
    loaded = runPolicySetting(path);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.warning, "");
    const RunPolicy& p = loaded.policy;
    EXPECT_EQ(p.retries.busy, 3);
    EXPECT_EQ(p.retries.noAnswer, 2);
    EXPECT_EQ(p.retries.afterMinutes, 60);
    EXPECT_EQ(p.hours.start, QTime(9, 0));
    EXPECT_EQ(p.hours.end, QTime(18, 30));
    EXPECT_EQ(p.hours.atEnd, CallingHours::AtEnd::Stop);
    // The '#' straight after '=' is the value; only the blank-preceded ';' begins the comment.
    EXPECT_EQ(p.optOut.key, '#');
    EXPECT_EQ(p.optOut.confirmation, u"/home/op/Removed.wav");
    EXPECT_EQ(p.callerId.name, u"Our office");
    EXPECT_EQ(p.callerId.user, u"02155512345");
    // The quoted " ; x" stays one argument, its semicolon included.
    EXPECT_EQ(shutdownCommandSetting(path), (Strings{"/usr/bin/power off", "--now", " ; x"}));

    // A change from the dialog keeps the comment after the value it replaces.
    RunPolicy changed = p;
    changed.retries.busy = 1;
    // An empty string means the save succeeded.
    ASSERT_EQ(saveRunPolicySetting(p, changed, path), "");
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("[retries]\nbusy=1 ; retries of busy numbers\n"));
    f.close();

    write("[retries]\nbusy=1\nno-answer=2\n[hours]\ndays=sat\n[retries]\nbusy=4 ; again\n\nno-answer=2\n");
    loaded = runPolicySetting(path);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.policy.retries.busy, 1);
    // Keys are listed in file order with both line numbers, even when the two values are equal, as
    // with no-answer here.
    EXPECT_EQ(loaded.warning, std::string(texts::kRunSettingsDuplicates) + "\n" + path +
                                  "\n[retries] busy : " +
                                  QString::fromUtf8(texts::kRunSettingsDuplicateLines).arg(2).arg(7).toStdString() +
                                  "\n[retries] no-answer : " +
                                  QString::fromUtf8(texts::kRunSettingsDuplicateLines).arg(3).arg(9).toStdString());
    // The dialog rewrites the line that counts.
    changed = loaded.policy;
    changed.retries.busy = 5;
    // The first busy line is rewritten, so the value read back is the new one.
    ASSERT_EQ(saveRunPolicySetting(loaded.policy, changed, path), "");
    EXPECT_EQ(runPolicySetting(path).policy.retries.busy, 5);

    // A value that is only a comment is no value: not a caller name sent to the called
    // party, not a refused count. The dialog's value goes before that comment.
    write("[retries]\nbusy= ; none yet\n[caller-id]\nname=   ; the line's own name\nuser=;\n");
    loaded = runPolicySetting(path);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.policy.retries.busy, std::nullopt);
    EXPECT_EQ(loaded.policy.callerId.name, u"");
    EXPECT_EQ(loaded.policy.callerId.user, u"");
    changed = loaded.policy;
    changed.callerId.name = QStringLiteral("Office");
    ASSERT_EQ(saveRunPolicySetting(loaded.policy, changed, path), "");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The new name goes right after '=', and the blanks and comment that followed are kept.
    EXPECT_EQ(f.readAll(), "[retries]\nbusy= ; none yet\n[caller-id]\nname=Office   ; the line's own name\nuser=;\n");
    f.close();
}

// Nothing at the settings file's name makes a program wait or read without end: a FIFO,
// a device and an oversized file are refused at once, naming why.
TEST(RunSettingsFile, AFileThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
    QTemporaryDir d;
    const std::string fifo = (d.path() + "/fifo.ini").toStdString();
    // A FIFO would block a plain open-and-read until a writer appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (d.path() + "/big.ini").toStdString();
    {
        QFile f(QString::fromStdString(big));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit; the expected message puts that limit at 1048576 bytes.
        ASSERT_TRUE(f.resize(qint64(core::kMaxSettingsFileBytes) + 1));
    }
    struct Case {
        std::string path, why;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{"/dev/zero", "not a regular file"},
                          Case{big, "larger than 1048576 bytes"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(runPolicySetting(c.path).error, "cannot read " + c.path + ": " + c.why);
        // The shutdown command falls back to its default rather than failing.
        EXPECT_EQ(shutdownCommandSetting(c.path), (Strings{"systemctl", "poweroff"}));
        RunPolicy changed;
        changed.retries.busy = 2;
        // A save first reads the file it would rewrite, so it is refused with the same read error.
        EXPECT_EQ(saveRunPolicySetting({}, changed, c.path), "cannot read " + c.path + ": " + c.why);
    }
}

// The window reads the shutdown command as it starts: a FIFO at run.ini must not hold it.
// A run start then says why the file is refused; a key given twice is told, and the run goes on.
TEST_F(CampaignTest, AFifoAtTheRunSettingsFileNeitherHoldsTheStartNorLetsARunStart) {
    const std::string path = file("run.ini");
    // The FIFO is made before start-up, which reads the shutdown command; start-up must not block
    // on it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    line->script("5551000", Party::busy());
    startProgram();
    setRetry(false);
    chooseOneNumber("5551000");
    shown().clear();
    // Start is refused with the read reason, and nothing is dialled.
    form().BitBtn6Click();
    EXPECT_EQ(shown().messages,
              Strings{std::string(texts::kRunSettingsInvalid) + "\ncannot read " + path + ": not a regular file"});
    EXPECT_FALSE(form().runActive());
    EXPECT_TRUE(line->calls().empty());

    // The FIFO is removed so a regular file can take its name.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[retries]\nbusy=0\nbusy=2\n");
    }
    shown().clear();
    ASSERT_TRUE(runToEnd());
    // A duplicate key warns but does not refuse, so the run goes on to its end.
    ASSERT_EQ(shown().messages.size(), 2u);  // the warning, then the end of the run
    EXPECT_EQ(shown().messages.front(), std::string(texts::kRunSettingsDuplicates) + "\n" + path + "\n[retries] busy : " +
                                            QString::fromUtf8(texts::kRunSettingsDuplicateLines).arg(2).arg(3).toStdString());
    EXPECT_EQ(line->calls().size(), 1u);  // busy=0: the first line counts
}

}  // namespace
}  // namespace rvx::app::test
