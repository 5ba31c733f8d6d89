// Every test starts on a fresh virtual clock with the recording UI installed. A test that
// needs real time (real devices, real sockets) creates its QCoreApplication and calls
// Scheduler::resetReal() itself.
#include "foundation/core/scheduler.h"
#include "recording_ui.h"

#include <gtest/gtest.h>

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
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshClock);
    return RUN_ALL_TESTS();
}
