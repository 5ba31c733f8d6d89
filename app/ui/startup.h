// The program's start-up steps that come before any window: the bundled font
// configuration, the application-wide direction and font, the real clock, and the line
// and sound-card types the program links. Shared by the program and its start-up benchmark.
#pragma once

namespace rvx::app {

// Before the QApplication exists: point fontconfig at the bundled configuration, beside the
// executable or in the package's data (a user's own FONTCONFIG_FILE is left alone).
void useBundledFonts();

// After the QApplication exists: Qt's own texts (choosers, message box buttons) in Persian
// from the system's translations. False when they are not installed.
bool installQtTranslations();

// After the QApplication exists: right-to-left, Qt's texts in Persian, the "Tahoma" font with its Persian
// stand-ins, the scheduler on the real clock, ALSA devices and SIP lines registered.
void setUpApplication();

}  // namespace rvx::app
