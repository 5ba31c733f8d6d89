// linetest run as an operator runs it, against a simulated line in a configuration file the
// test writes. The line runs in real time; the demo numbers finish within seconds.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "wave_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// An exitCode of -1 marks a process that did not exit normally, so it can never match the expected
// codes, which are all 0 or above.
struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

class LinetestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The configuration file lives in the temporary directory, so each test gets a fresh copy
        // that is removed afterwards.
        config_ = dir_.filePath("telephony.ini");
        QFile f(config_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[line1]\ntype = sim\nname = Test line\n");
    }

    Outcome run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables point into the temporary directory, so the program's configuration
        // lookups land in the test's files rather than the user's.
        env.insert("RVX_TELEPHONY_CONFIG", config_);
        env.insert("XDG_CONFIG_HOME", dir_.path());
        p.setProcessEnvironment(env);
        p.start(LINETEST_PATH, args);
        // The wait is capped at 60 s; on a time-out the test fails here, but the output read so
        // far is still returned for the messages below.
        EXPECT_TRUE(p.waitForFinished(60000));
        Outcome r;
        // A crash gives -1 rather than the meaningless exitCode of a crashed process.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    // The event names of the output, in order ("   5.84 csConnected" -> "csConnected").
    static std::vector<std::string> events(const std::string& out) {
        std::vector<std::string> v;
        std::size_t pos = 0;
        while (pos < out.size()) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(pos, end - pos);
            // Skips the leading time stamp: in "   5.84 csConnected" the first other character is
            // at index 8. A line made only of digits, dots and spaces, or an empty line, gives
            // npos and is dropped.
            const std::size_t text = line.find_first_not_of(" 0123456789.");
            if (text != std::string::npos) v.push_back(line.substr(text));
            // On a last line with no newline, end is out.size(), so pos moves past the end and the
            // loop stops.
            pos = end + 1;
        }
        return v;
    }

    QTemporaryDir dir_;
    QString config_;
};

TEST_F(LinetestTest, ListsTheLines) {
    const Outcome r = run({"--list"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(0u, r.out.find("0\tTest line\tcaps 0x")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("WavePlayID 0\tWaveRecID 0")) << r.out;
}

TEST_F(LinetestTest, ADigitPressingNumberWithHangupOnDigit) {
    const Outcome r = run({"--line", "0", "--dial", "5551230", "--hangup-on-digit", "--timeout", "30"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ(events(r.out),
              (std::vector<std::string>{"lsActivated -1", "csDialTone", "csDialing", "csProceeding", "csRingBack",
                                        "csConnected", "digit 1", "OnBeforeDisconnect", "csWaitingDisconnection",
                                        "csDisconnected", "lsDeactivated 1", "call ended normally"}))
        << r.out;
}

TEST_F(LinetestTest, ABusyNumber) {
    const Outcome r = run({"--line", "0", "--dial", "5551236", "--timeout", "20"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ(events(r.out),
              (std::vector<std::string>{"lsActivated -1", "csDialTone", "csDialing", "csProceeding", "csBusy",
                                        "OnBeforeDisconnect", "csWaitingDisconnection", "csDisconnected",
                                        "lsDeactivated 1", "call ended normally"}))
        << r.out;
}

TEST_F(LinetestTest, AnAnsweringNumberIsHungUpAtTheTimeOut) {
    const Outcome r = run({"--line", "0", "--dial", "5551238", "--timeout", "7"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    const auto e = events(r.out);
    // The size check guards the e.back() below against an empty output.
    ASSERT_GE(e.size(), 5u) << r.out;
    EXPECT_NE(std::find(e.begin(), e.end(), "csConnected"), e.end()) << r.out;
    EXPECT_NE(std::find(e.begin(), e.end(), "time-out after 7 s: hanging up"), e.end()) << r.out;
    EXPECT_EQ(e.back(), "call ended normally") << r.out;
}


TEST_F(LinetestTest, PlaysOnTheLineAndAKeyStopsThePlaybackFirst) {
    const QString wav = dir_.filePath("message.wav");
    // 80000 zero samples, long enough that playback is still under way when the digit arrives, as
    // the order checks below require.
    rvx::test::writeWave(wav.toStdString(), std::vector<std::int16_t>(8000 * 10));
    const Outcome r = run({"--line", "0", "--dial", "5551230", "--play", wav, "--hangup-on-digit", "--timeout", "30"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    const auto e = events(r.out);
    // Returns the index of the first event starting with prefix, or e.size() when there is none,
    // so a missing event sorts after every present one.
    auto at = [&](const std::string& prefix) {
        return std::find_if(e.begin(), e.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
               e.begin();
    };
    const auto n = static_cast<std::ptrdiff_t>(e.size());
    // Without this, a missing ssPlayBegin would make several of the ordering checks below pass or
    // fail for the wrong reason.
    ASSERT_LT(at("ssPlayBegin 0"), n) << r.out;
    EXPECT_LT(at("csConnected"), at("ssPlayBegin 0")) << r.out;
    EXPECT_LT(at("ssPlayBegin"), at("digit 1")) << r.out;
    EXPECT_LT(at("digit 1"), at("ssPlayDone")) << r.out;
    EXPECT_LT(at("ssPlayDone"), at("OnBeforeDisconnect")) << r.out;
    EXPECT_EQ(e.back(), "call ended normally") << r.out;
}

TEST_F(LinetestTest, BadUseIsExplained) {
    struct Case {
        QStringList args;
        const char* message;
        int code;
    };
    const Case cases[] = {
        {{"--line", "0"}, "--dial is missing", 1},
        {{"--dial", "123"}, "--line is missing", 1},
        {{"--line", "x", "--dial", "1"}, "--line needs a line device id", 1},
        {{"--frobnicate"}, "unknown argument: --frobnicate", 1},
        {{"--line", "4", "--dial", "5551230"}, "line 4 could not be activated: error 102: Bad line device ID.", 2},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(c.code, r.exitCode) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

}  // namespace
