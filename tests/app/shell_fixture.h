// The main program's windows on the virtual clock: a temporary program folder holding a
// copy of the delivered database, simulated lines, and the recording UI services that
// answer every box and dialog.
#pragma once

#include "app/forms/main_window.h"
#include "app/forms/operations_page.h"
#include "app/forms/windows.h"
#include "recording_ui.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rvx::app::test {

using Strings = std::vector<std::string>;

// Creates the process's QApplication once (offscreen platform).
void ensureApplication();

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program: creates the nine windows (FormCreate runs) and, with `show`,
    // shows the main window and runs its FormShow to the end.
    void start(bool show = true);
    // The telephony file names no line at all.
    void useNoLines();
    // Ends the program as closing the main window does.
    void closeProgram();

    core::Scheduler& clock() { return core::Scheduler::instance(); }
    rvx::test::RecordingUi& shown() { return rvx::test::recordedUi(); }
    TForm1& form() { return *windows->Form1; }
    OperationsPage& ops() { return *windows->Form1->operations; }
    QString dir() const { return programDir.path() + "/"; }
    std::string file(const char* name) const { return (dir() + name).toStdString(); }

    QTemporaryDir programDir;
    std::unique_ptr<Windows> windows;
};

std::string readFile(const std::string& path);

}  // namespace rvx::app::test
