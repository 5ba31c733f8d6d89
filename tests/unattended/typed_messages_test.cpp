// rovanix-run with messages from typed text: spoken into a temporary folder for the run
// and gone after it, however it ended.
#include "run_fixture.h"

#include "app/statuslog/log_lines.h"
#include "foundation/riff/riff.h"

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace rvx::run::test {
namespace {

namespace lines = statuslog::lines;

const QString kStartText = QStringLiteral("سلام. براي شنيدن پيام عدد ۱ را فشار دهيد");
const QString kMainText = QStringLiteral("جلسه روز ٥ شنبه ساعت 10 برگزار مي شود");

class TypedRunTest : public UnattendedTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The runs started here make their temporary folders in this one.
        ::setenv("TMPDIR", tmp.path().toUtf8().constData(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // The runs' temporary folders still there (others, such as the program folders, are
    // made here too).
    std::string runFoldersLeft() const {
        return QDir(tmp.path()).entryList({"rovanix-run-*"}, QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
    }

    QTemporaryDir tmp;
};

// What the run wrote until its first dial (or until it ended).
std::string outputUntilDialling(QProcess& p) {
    std::string seen;
    while (seen.find(lines::kDialling) == std::string::npos && p.waitForReadyRead(20000)) {
        seen += p.readAllStandardOutput().toStdString();
    }
    return seen;
}

// The message files of a run in progress: one folder holding the two, in the message format.
void expectSpokenMessages(const QString& tmp) {
    const QStringList folders = QDir(tmp).entryList({"rovanix-run-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(folders.size(), 1) << folders.join(' ').toStdString();
    const QDir folder(tmp + "/" + folders[0]);
    EXPECT_EQ(folder.entryList(QDir::Files), (QStringList{"First.wav", "Orginal.wav"}));
    for (const char* name : {"First.wav", "Orginal.wav"}) {
        riff::WaveReader r;
        ASSERT_EQ(riff::kOk, r.openFile(folder.filePath(name).toStdString())) << name;
        EXPECT_EQ(r.format().samplesPerSec, 8000u);
        EXPECT_EQ(r.format().channels, 1);
        EXPECT_EQ(r.format().bitsPerSample, 16);
        EXPECT_GT(r.dataSize(), 2u * 16000) << name;  // seconds of speech
    }
}

TEST_F(TypedRunTest, TheRunCallsWithTheTypedMessagesAndRemovesThem) {
    ProgramDir d;
    std::ofstream(d.file("main.txt")) << kMainText.toStdString() << "\n";
    // The demo party of a number ending in 1 presses 1 while the start message plays.
    auto p = d.start({"--number", "1001", "--start-text", kStartText, "--main-text", "@" + d.path() + "main.txt"});
    const std::string seen = outputUntilDialling(*p);
    ASSERT_NE(std::string::npos, seen.find(lines::kDialling)) << seen;
    expectSpokenMessages(tmp.path());

    const RunResult r = ProgramDir::finish(*p);
    EXPECT_EQ(0, r.exitCode) << r.err;
    const std::string all = seen + [&] {
        std::string s;
        for (const auto& l : r.out) s += l + "\n";
        return s;
    }();
    EXPECT_NE(std::string::npos, all.find(lines::kMessageRequested)) << all;
    EXPECT_NE(std::string::npos, all.find(lines::kPlaybackEnded)) << all;
    EXPECT_EQ(runFoldersLeft(), "");
}

TEST_F(TypedRunTest, SigtermStillRemovesTheMessages) {
    ProgramDir d;
    auto p = d.start({"--number", "1007", "--start-text", kStartText, "--main-text", kMainText});
    const std::string seen = outputUntilDialling(*p);
    ASSERT_NE(std::string::npos, seen.find(lines::kDialling)) << seen;
    expectSpokenMessages(tmp.path());
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    const RunResult r = ProgramDir::finish(*p);
    EXPECT_EQ(3, r.exitCode) << r.err;
    EXPECT_EQ(runFoldersLeft(), "");
}

TEST_F(TypedRunTest, TextsThatGiveNoMessageRefuseTheRun) {
    ProgramDir d;
    std::ofstream(d.file("latin1.txt"), std::ios::binary) << "caf\xE9";
    struct Case {
        QStringList args;
        int exitCode;
        std::string message;  // a part of standard error
    };
    const Case cases[] = {
        {{"--start-text", ""}, 1, "the start message text: the text is empty"},
        {{"--start-text", kStartText, "--main-text", "؟!"}, 1, "the main message text: the text holds no word"},
        {{"--main-text", "@" + d.path() + "missing.txt"}, 1, "the main message text: cannot read"},
        {{"--main-text", "@" + d.path() + "latin1.txt"}, 1, "is not UTF-8 text"},
        {{"--start", d.path() + "First.wav", "--start-text", kStartText}, 2, "not both"},
    };
    for (const Case& c : cases) {
        const RunResult r = d.run(QStringList{"--number", "1001"} + c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(runFoldersLeft(), "") << c.args.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace rvx::run::test
