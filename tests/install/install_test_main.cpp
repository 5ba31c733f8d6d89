// The setup program's tests run offscreen with one QApplication for the whole run.
#include "setup_program.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Allocations that Qt's font and platform plugins make once per process and never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libQt6\n"
           "leak:libdbus\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    rvx::install::installFontSubstitutions();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
