// The real Rovanix program under Xvfb: it starts from a temporary program folder, shows
// its window, and a SIGTERM ends it the normal way, leaving "Last Report.txt" behind, also
// while the start-up message box is open.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool haveTools() {
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                    QStringLiteral("command -v xvfb-run && command -v xdotool")}) == 0;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/setup installs them)";
        ASSERT_TRUE(dir.isValid());
        const QString exe = dir.filePath(QStringLiteral("Rovanix"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_PROGRAM), exe));
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), dir.filePath(QStringLiteral("Rvx.dll"))));
        QFile::setPermissions(dir.filePath(QStringLiteral("Rvx.dll")), QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("fonts")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_FONTS_CONF), dir.filePath(QStringLiteral("fonts/rovanix-fonts.conf"))));
    }

    // Starts the program under a fresh Xvfb, waits (at most 60 s) for a window titled
    // "Rovanix  5.0", sends SIGTERM and returns the program's exit status; -1 when the
    // window never came.
    int runUntilWindowThenTerminate(const QString& telephonyConfig) {
        QProcess p;
        QStringList env = QProcess::systemEnvironment();
        env << QStringLiteral("RVX_TELEPHONY_CONFIG=") + telephonyConfig
            << QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))
            << QStringLiteral("ASAN_OPTIONS=detect_leaks=0") << QStringLiteral("QT_QPA_PLATFORM=xcb");
        p.setEnvironment(env);
        const QString script = QStringLiteral(
            "\"$1\" & pid=$!; "
            "if timeout 60 xdotool search --sync --name 'Rovanix  5.0' >/dev/null; then found=1; else found=0; fi; "
            "kill -TERM $pid; "
            "for i in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "kill -0 $pid 2>/dev/null && kill -KILL $pid; "
            "wait $pid; status=$?; "
            "[ $found = 1 ] || exit 99; exit $status");
        p.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"),
                                             QStringLiteral("-screen 0 1280x1024x24"), QStringLiteral("sh"),
                                             QStringLiteral("-c"), script, QStringLiteral("sh"),
                                             dir.filePath(QStringLiteral("Rovanix"))});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -2;
        }
        output = p.readAllStandardError().toStdString();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() == 99) return -1;
        return p.exitCode();
    }

    QString report() const { return dir.filePath(QStringLiteral("Last Report.txt")); }

    QTemporaryDir dir;
    std::string output;
};

TEST_F(ProgramTest, StartsOnTheDemoLineAndEndsTheNormalWayOnSigterm) {
    EXPECT_EQ(0, runUntilWindowThenTerminate(dir.filePath(QStringLiteral("no-such-telephony.ini")))) << output;
    ASSERT_TRUE(QFile::exists(report())) << output;
    EXPECT_EQ("", readFile(report()));  // nothing was logged: the demo line came up
}

TEST_F(ProgramTest, SigtermWhileTheStartUpBoxIsOpenStillSavesTheReport) {
    const QString empty = dir.filePath(QStringLiteral("telephony.ini"));
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(0, runUntilWindowThenTerminate(empty)) << output;
    // "بروز مشکل در فعال سازي دستگاه مودم" in Windows-1256, then CR LF.
    EXPECT_EQ(readFile(report()),
              "\xc8\xd1\xe6\xd2\x20\xe3\xd4\x98\xe1\x20\xcf\xd1\x20\xdd\xda\xc7\xe1\x20\xd3\xc7\xd2\xed\x20\xcf\xd3\xca"
              "\x90\xc7\xe5\x20\xe3\xe6\xcf\xe3\r\n")
        << output;
}

}  // namespace
