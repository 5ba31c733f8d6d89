// Every test starts on a fresh virtual clock with the recording UI installed. A test that
// needs real time (real devices, real sockets) creates its QCoreApplication and calls
// Scheduler::resetReal() itself.
#include "foundation/core/scheduler.h"
#include "recording_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Leaks inside third-party libraries that allocate once per process and never free
// (font configuration, Qt's plugin cache, ALSA's configuration tree, OpenSSL set up by the
// SIP stack). Never our own code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libQt6\n"
           "leak:libasound\n"
           "leak:libdbus\n"
           "leak:libre.so\n"
           "leak:libcrypto\n";
}

namespace {

class FreshClock : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        rvx::core::Scheduler::resetVirtual();
        rvx::test::recordedUi().clear();
        rvx::core::setUiServices(&rvx::test::recordedUi());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        rvx::core::Scheduler::resetVirtual();
        rvx::core::setUiServices(nullptr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Programs the tests start (linetest, peers) inherit these.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("RVX_SOURCE_DIR", rvx::test::sourceDir().c_str(), 0);
    const std::string supp = "suppressions=" + rvx::test::sourceDir() + "/tests/lsan.supp";
    setenv("LSAN_OPTIONS", supp.c_str(), 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshClock);
    return RUN_ALL_TESTS();
}
