// Messages from typed text on the operations page: the dialog of each message row, what it
// saves and refuses, its preview, and a run that calls with the typed messages.
#include "campaign_fixture.h"

#include "app/forms/text_message_dialog.h"
#include "app/texts/texts.h"
#include "foundation/riff/riff.h"
#include "tests/support/wave_files.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace rvx::app::test {
namespace {

namespace lines = statuslog::lines;
using core::ms;
using core::seconds;
using tapi::sim::Party;

const QString kStartText = QStringLiteral("سلام. براي شنيدن پيام ، عدد ۱ را فشار دهيد");
const QString kMainText = QStringLiteral("جلسه گروه روز پنج شنبه ساعت 10 برگزار مي‌شود");

class TypedMessageTest : public CampaignTest {
protected:
    // Plays the operator in the dialog: `act` gets the dialog; the dialog's result is given back.
    void operate(std::function<void(TextMessageDialog&)> act) {
        shown().onDialog = [act](QDialog& d) {
            auto* dialog = dynamic_cast<TextMessageDialog*>(&d);
            EXPECT_NE(dialog, nullptr) << d.objectName().toStdString();
            if (!dialog) return int(QDialog::Rejected);
            act(*dialog);
            return dialog->result();
        };
    }
    // Types `text` and saves.
    void typeAndSave(const QString& text) {
        operate([text](TextMessageDialog& d) {
            d.ui.textBox->setPlainText(text);
            d.ui.saveButton->click();
        });
    }

    // The samples of a message file, after checking its format.
    std::vector<char> messageData(const std::string& path) {
        riff::WaveReader r;
        EXPECT_EQ(riff::kOk, r.openFile(path)) << path;
        EXPECT_EQ(r.format().samplesPerSec, 8000u);
        EXPECT_EQ(r.format().channels, 1);
        EXPECT_EQ(r.format().bitsPerSample, 16);
        std::vector<char> data(r.dataSize());
        EXPECT_EQ(long(data.size()), r.read(data.data(), data.size()));
        return data;
    }
};

// One message row: its dialog button, its edit and the file its recording goes to.
struct RowCase {
    const char* name;
    bool startRow;
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class TypedMessageRowTest : public TypedMessageTest, public ::testing::WithParamInterface<RowCase> {
protected:
    QAbstractButton* button() { return GetParam().startRow ? ops().ui.SpeakButton1 : ops().ui.SpeakButton2; }
    QLineEdit* edit() { return GetParam().startRow ? ops().ui.Edit9 : ops().ui.Edit8; }
    std::string target() { return file(GetParam().startRow ? "First.wav" : "Orginal.wav"); }
};

TEST_P(TypedMessageRowTest, SavingReplacesTheRowsMessageFileAndNamesItInTheEdit) {
    startProgram();
    const std::string before = readFile(target());
    edit()->setText(QStringLiteral("/elsewhere/chosen.wav"));
    // The fixture's message is a recording: the operator agrees to replace it.
    shown().confirmAnswers = {true};
    typeAndSave(kMainText);
    button()->click();

    EXPECT_EQ(shown().questions.size(), 1u);
    EXPECT_EQ(shown().dialogs, Strings{"TextMessageDialog"});
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_EQ(edit()->text().toStdString(), target());
    EXPECT_NE(readFile(target()), before);
    // A few seconds of speech in the message format.
    const auto data = messageData(target());
    EXPECT_GT(data.size(), 2u * 8000 * 2);
    EXPECT_LT(data.size(), 10u * 8000 * 2);
}

TEST_P(TypedMessageRowTest, RefusedTextsAndAFailedSaveChangeNothing) {
    startProgram();
    const std::string before = readFile(target());
    edit()->setText(QStringLiteral("/elsewhere/chosen.wav"));
    ASSERT_EQ(0, ::chmod(target().c_str(), 0444));
    shown().confirmAnswers = {true};
    operate([](TextMessageDialog& d) {
        for (const QString& text : {QString(), QStringLiteral("  ؟!... "), QStringLiteral("ـــ"), kMainText}) {
            d.ui.textBox->setPlainText(text);
            d.ui.saveButton->click();
            // Each refusal leaves the dialog open for the next try.
            EXPECT_FALSE(d.result() == QDialog::Accepted);
        }
        d.ui.closeButton->click();
    });
    button()->click();

    ASSERT_EQ(shown().messages.size(), 4u);
    EXPECT_EQ(shown().messages[0], texts::kSpeechEmptyText);
    EXPECT_EQ(shown().messages[1], texts::kSpeechNoWords);
    EXPECT_EQ(shown().messages[2], texts::kSpeechNoSound);
    EXPECT_EQ(shown().messages[3],
              std::string(texts::kSpeechSaveFailed) + "\n" + target() + "\n" + std::strerror(EACCES));
    EXPECT_EQ(edit()->text(), QStringLiteral("/elsewhere/chosen.wav"));
    EXPECT_EQ(readFile(target()), before);
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("rec-")), QStringList{});
}

TEST_P(TypedMessageRowTest, ARecordedMessageIsReplacedOnlyWhenTheOperatorAgreesAndIsKept) {
    startProgram();
    // A recording (no mark of a message from text) at the row's file.
    rvx::test::writeWave(target(), std::vector<std::int16_t>(8000, 1234));
    const std::string recorded = readFile(target());
    const std::string kept = speech::previousMessagePath(target());
    const std::string question = std::string(texts::kSpeechReplaceQuestion) + "\n" + target() + "\n" +
                                 texts::kSpeechPreviousKept + "\n" + kept;

    // Cancel: nothing changes and the dialog stays open with the text.
    shown().confirmAnswers = {false};
    bool stayedOpen = false;
    operate([&](TextMessageDialog& d) {
        d.ui.textBox->setPlainText(kMainText);
        d.ui.saveButton->click();
        stayedOpen = d.result() != QDialog::Accepted;
        d.ui.closeButton->click();
    });
    button()->click();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(shown().questions, Strings{question});
    EXPECT_EQ(readFile(target()), recorded);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kept)));

    // OK: the recording is kept under its own name, the message is the text's. A link at
    // the first name for a kept message is left alone: the recording takes the next name.
    const std::string elsewhere = file("elsewhere.wav");
    std::ofstream(elsewhere) << "not to be touched";
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), kept.c_str()));
    const std::string keptNext = speech::previousMessagePath(target());
    ASSERT_NE(keptNext, kept);
    shown().questions.clear();
    shown().confirmAnswers = {true};
    typeAndSave(kMainText);
    button()->click();
    EXPECT_EQ(shown().questions, Strings{std::string(texts::kSpeechReplaceQuestion) + "\n" + target() + "\n" +
                                         texts::kSpeechPreviousKept + "\n" + keptNext});
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_EQ(readFile(keptNext), recorded);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(kept)).isSymLink());
    EXPECT_EQ(readFile(elsewhere), "not to be touched");
    EXPECT_TRUE(speech::madeFromText(target()));
    EXPECT_EQ(edit()->text().toStdString(), target());

    // A message from text is replaced again without a question, and the recording stays kept.
    shown().questions.clear();
    typeAndSave(kStartText);
    button()->click();
    EXPECT_TRUE(shown().questions.empty());
    EXPECT_EQ(readFile(keptNext), recorded);
}

TEST_P(TypedMessageRowTest, ARecordingThatCannotBeKeptIsNotReplaced) {
    startProgram();
    rvx::test::writeWave(target(), std::vector<std::int16_t>(8000, 1234));
    const std::string recorded = readFile(target());
    // Something (here a folder) at every name a kept message may take: the recording
    // cannot be kept, so it is not replaced.
    for (std::string kept = speech::previousMessagePath(target()); !kept.empty();
         kept = speech::previousMessagePath(target())) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kept)));
    }
    shown().confirmAnswers = {true};
    typeAndSave(kMainText);
    button()->click();
    EXPECT_TRUE(shown().questions.empty());
    ASSERT_EQ(shown().messages.size(), 1u);
    EXPECT_EQ(shown().messages[0], std::string(texts::kSpeechKeepFailed) + "\n" + target() + "\n" + std::strerror(EEXIST));
    EXPECT_EQ(readFile(target()), recorded);
}

INSTANTIATE_TEST_SUITE_P(Rows, TypedMessageRowTest,
                         ::testing::Values(RowCase{"StartMessage", true}, RowCase{"MainMessage", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TypedMessageTest, OpeningStopsARecordingAndThePreviewPlaysOnTheSoundCardUntilClosed) {
    startProgram();
    const std::string before = readFile(file("First.wav"));
    ops().ui.BitBtn14->click();
    ASSERT_EQ(form().DOReroz1.RecordingState(), rsRecording);
    operate([this](TextMessageDialog& d) {
        EXPECT_EQ(form().DOReroz1.RecordingState(), rsIdle);
        d.ui.textBox->setPlainText(kStartText);
        d.ui.previewButton->click();
        EXPECT_EQ(form().DOReroz1.PlayingState(), psPlaying);
        clock().runFor(ms(500));
        d.ui.stopButton->click();
        EXPECT_EQ(form().DOReroz1.PlayingState(), psIdle);
        d.ui.previewButton->click();
        clock().runFor(ms(500));
        d.ui.closeButton->click();
    });
    ops().ui.SpeakButton1->click();
    // Closing stopped the preview; listening wrote nothing.
    EXPECT_EQ(form().DOReroz1.PlayingState(), psIdle);
    EXPECT_EQ(readFile(file("First.wav")), before);
    EXPECT_EQ(log(), (Strings{lines::kRecordingBegan, lines::kRecordingEnded, lines::kPlaybackBegan,
                              lines::kPlaybackEnded, lines::kPlaybackBegan, lines::kPlaybackEnded}));
    EXPECT_TRUE(shown().messages.empty());
}

TEST_F(TypedMessageTest, ARunCallsWithTheTypedMessages) {
    startProgram();
    shown().confirmAnswers = {true, true};
    typeAndSave(kStartText);
    ops().ui.SpeakButton1->click();
    typeAndSave(kMainText);
    ops().ui.SpeakButton2->click();
    const auto start = messageData(file("First.wav"));
    const auto main = messageData(file("Orginal.wav"));
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(main.empty());

    // The party presses 1 in the pause after the first start message.
    const auto startPlays = ms(static_cast<std::int64_t>(start.size() / 16));  // 16 bytes a millisecond
    line->script("5551000", Party::answers().press('1', startPlays + seconds(1)));
    chooseOneNumber("5551000");
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(line->calls().size(), 1u);
    const std::vector<char> heard = line->heardBy(line->calls().at(0));
    // The party heard the start message whole, then the main message whole.
    const auto s = std::search(heard.begin(), heard.end(), start.begin(), start.end());
    ASSERT_NE(s, heard.end());
    const auto m = std::search(s + static_cast<std::ptrdiff_t>(start.size()), heard.end(), main.begin(), main.end());
    EXPECT_NE(m, heard.end());
    const auto l = log();
    EXPECT_NE(std::find(l.begin(), l.end(), lines::kMessageRequested), l.end());
}

}  // namespace
}  // namespace rvx::app::test
