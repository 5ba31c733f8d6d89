// The message files on the operations page: recording, listening, choosing, and the reset
// that runs and page changes share.
#include "campaign_fixture.h"

#include "app/texts/texts.h"

namespace rvx::app::test {
namespace {

namespace lines = statuslog::lines;
using core::ms;
using core::seconds;

using MessageFilesTest = CampaignTest;

// Collects the enabled state of BitBtn9 to BitBtn14 in this fixed order, so in the expected
// vectors index 1 is BitBtn10 and index 4 is BitBtn13.
std::vector<bool> buttonStates(OperationsPage& o) {
    std::vector<bool> on;
    for (auto* b : {o.ui.BitBtn9, o.ui.BitBtn10, o.ui.BitBtn11, o.ui.BitBtn12, o.ui.BitBtn13, o.ui.BitBtn14}) {
        on.push_back(b->isEnabled());
    }
    return on;
}
// Six entries, one per button collected by buttonStates: the idle state that every reset returns
// to.
const std::vector<bool> kAllEnabled(6, true);

TEST_F(MessageFilesTest, StartUpProposesTheFilesBesideTheProgram) {
    startProgram();
    // Both paths start as the program folder followed by a fixed file name.
    EXPECT_EQ(ops().ui.Edit9->text(), dir() + "First.wav");
    EXPECT_EQ(ops().ui.Edit8->text(), dir() + "Orginal.wav");
}

TEST_F(MessageFilesTest, RecordingReplacesTheFileAndLeavesOnlyItsStopButton) {
    startProgram();
    const std::string before = readFile(file("First.wav"));
    // A chosen file is replaced by the recording's path.
    shown().fileAnswers.push_back(std::string("/elsewhere/chosen.wav"));
    ops().ui.Button1->click();
    ASSERT_EQ(ops().ui.Edit9->text(), "/elsewhere/chosen.wav");
    ASSERT_EQ(shown().fileRequests.size(), 1u);
    EXPECT_EQ(shown().fileRequests[0].filter, texts::kWaveFilter);

    // BitBtn9 puts the default First.wav back in Edit9 before recording, so the recording
    // overwrites the file beside the program, not the chosen one.
    ops().ui.BitBtn9->click();
    EXPECT_EQ(ops().ui.Edit9->text(), dir() + "First.wav");
    // While recording, only BitBtn10 (index 1) stays enabled. Button1 is not in this set and stays
    // usable.
    EXPECT_EQ(buttonStates(ops()), (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_TRUE(ops().ui.Button1->isEnabled());
    clock().runFor(seconds(1));
    ops().ui.BitBtn10->click();
    // The extra 100 ms lets the stop complete before the buttons and the log are checked.
    clock().runFor(ms(100));
    EXPECT_EQ(buttonStates(ops()), kAllEnabled);
    EXPECT_EQ(log(), (Strings{lines::kRecordingBegan, lines::kRecordingEnded}));
    const std::string after = readFile(file("First.wav"));
    // The bound works out as 44 header bytes plus 8000, which is half of the 16000 bytes that 8000
    // two-byte samples take.
    EXPECT_NE(after, before);
    EXPECT_GT(after.size(), 44u + 8000u);  // a second of 8 kHz 16-bit sound at least half kept
}

TEST_F(MessageFilesTest, RecordingTheMainMessageLeavesItsOwnStopButton) {
    startProgram();
    // BitBtn14 records into Edit8's file without changing its path and leaves only BitBtn13 (index
    // 4) enabled.
    ops().ui.BitBtn14->click();
    EXPECT_EQ(ops().ui.Edit8->text(), dir() + "Orginal.wav");
    EXPECT_EQ(buttonStates(ops()), (std::vector<bool>{false, false, false, false, true, false}));
    // The run box's stop button is the same reset.
    ops().ui.BitBtn8->click();
    EXPECT_EQ(buttonStates(ops()), kAllEnabled);
    // rsIdle shows that the reset stopped the recorder, not just re-enabled the buttons.
    EXPECT_EQ(form().DOReroz1.RecordingState(), rsIdle);
}

TEST_F(MessageFilesTest, ACancelledChooserKeepsThePathButStillStopsRecording) {
    startProgram();
    ops().ui.BitBtn9->click();
    ASSERT_EQ(form().DOReroz1.RecordingState(), rsRecording);
    // Button2 opens the chooser for Edit8 while BitBtn9's recording is still running.
    ops().ui.Button2->click();  // no answer queued: the operator cancels
    // A cancelled chooser keeps Edit8's path, yet the reset behind Button2 has still run.
    EXPECT_EQ(ops().ui.Edit8->text(), dir() + "Orginal.wav");
    EXPECT_EQ(form().DOReroz1.RecordingState(), rsIdle);
    EXPECT_EQ(buttonStates(ops()), kAllEnabled);
}

TEST_F(MessageFilesTest, ADeviceFailureWhileRecordingShowsTheErrorTextInABox) {
    startProgram();
    int reported = 0;
    // Wraps the installed OnSoundState handler, copied as `forward`, to note the error code of an
    // ssError event. Every event is still passed on, so the program's own reaction runs unchanged.
    form().DOReroz1.OnSoundState = [&, forward = form().DOReroz1.OnSoundState](TComponent* s, TSoundState st,
                                                                                 int pos, int err) {
        if (st == ssError) reported = err;
        forward(s, st, pos, err);
    };
    ops().ui.BitBtn9->click();
    ASSERT_EQ(form().DOReroz1.RecordingState(), rsRecording);
    clock().runFor(ms(500));
    // The simulated wave-in device fails partway through the recording. The next 500 ms let the
    // error event arrive.
    line->waveInDevice()->failNow();
    clock().runFor(ms(500));
    ASSERT_NE(0, reported);
    // The box shows kSoundErrorPrefix followed by the recorder's text for that code. The non-empty
    // check keeps a bare prefix from passing.
    EXPECT_EQ(shown().messages, Strings{texts::kSoundErrorPrefix + form().DOReroz1.GetErrorText(reported)});
    EXPECT_FALSE(form().DOReroz1.GetErrorText(reported).empty());
    // A failed recording still logs its end after its begin.
    EXPECT_EQ(log(), (Strings{lines::kRecordingBegan, lines::kRecordingEnded}));
}

TEST_F(MessageFilesTest, ListeningLogsItsBeginAndEnd) {
    startProgram();
    // Listening disables no buttons, unlike recording. Two seconds of clock let the playback end
    // and log it.
    ops().ui.BitBtn12->click();
    EXPECT_EQ(buttonStates(ops()), kAllEnabled);
    clock().runFor(seconds(2));
    EXPECT_EQ(log(), (Strings{lines::kPlaybackBegan, lines::kPlaybackEnded}));
}

TEST_F(MessageFilesTest, PlayWithAnEmptyPathShowsOnlyTheBox) {
    startProgram();
    // With an empty Edit9, BitBtn11 refuses before any playback starts, so nothing is logged.
    ops().ui.Edit9->clear();
    ops().ui.BitBtn11->click();
    clock().runFor(seconds(1));
    EXPECT_EQ(shown().messages, Strings{texts::kNoMessageFile});
    EXPECT_TRUE(log().empty());
}

TEST_F(MessageFilesTest, AMissingFileLogsThePlaybackFailure) {
    startProgram();
    // A path to a missing file gets past the empty-path check and fails at playback, logging
    // kPlaybackFailed with no begin line.
    ops().ui.Edit8->setText(dir() + "gone.wav");
    ops().ui.BitBtn12->click();
    EXPECT_EQ(log(), Strings{lines::kPlaybackFailed});
}

TEST_F(MessageFilesTest, StartingARunAndChangingThePageStopListening) {
    startProgram();
    ops().ui.BitBtn11->click();
    ASSERT_EQ(form().DOReroz1.PlayingState(), psPlaying);
    // A page change runs the shared reset, which stops listening.
    form().PageControl1Change();
    EXPECT_EQ(form().DOReroz1.PlayingState(), psIdle);
    ops().ui.BitBtn9->click();
    // Without a number BitBtn6 refuses the run, but the reset runs before that check, as rsIdle
    // and the idle buttons show.
    ops().ui.shomare->clear();
    ops().ui.BitBtn6->click();  // refused for the missing number, but the reset has run
    EXPECT_EQ(form().DOReroz1.RecordingState(), rsIdle);
    EXPECT_EQ(buttonStates(ops()), kAllEnabled);
}

}  // namespace
}  // namespace rvx::app::test
