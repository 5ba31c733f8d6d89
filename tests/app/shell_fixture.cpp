#include "shell_fixture.h"

#include "foundation/wave/device.h"

#include <QApplication>
#include <QFile>

#include <fstream>
#include <sstream>

namespace rvx::app::test {

void ensureApplication() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole test program
    QApplication::setLayoutDirection(Qt::RightToLeft);
}

void ShellTest::SetUp() {
    ensureApplication();
    wave::resetDevices();
    tapi::resetService();
    ASSERT_TRUE(programDir.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), dir() + "Rvx.dll"));
    QFile::setPermissions(dir() + "Rvx.dll", QFile::ReadOwner | QFile::WriteOwner);
    // The user's settings folder lies in the program folder and does not exist until a
    // test makes it, so nothing of the real user's settings (a start-up password) is read.
    ::setenv("XDG_CONFIG_HOME", file("config").c_str(), 1);
}

void ShellTest::TearDown() {
    windows.reset();
    tapi::resetService();
    ::unsetenv("RVX_TELEPHONY_CONFIG");
    ::unsetenv("XDG_CONFIG_HOME");
}

void ShellTest::start(bool show) {
    windows = std::make_unique<Windows>(dir());
    if (!show) return;
    form().show();
    // FormShow was posted by the first show; the splash window runs on the virtual clock.
    clock().processPending();
}

void ShellTest::useNoLines() {
    QFile empty(dir() + "telephony.ini");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ::setenv("RVX_TELEPHONY_CONFIG", file("telephony.ini").c_str(), 1);
}

void ShellTest::closeProgram() {
    form().close();
    windows.reset();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace rvx::app::test
