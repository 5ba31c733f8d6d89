// The shortcuts to the installed main program: XDG desktop entries.
#pragma once

#include "command_runner.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace rvx::install {

// The folders that receive a shortcut; a place whose folder is not known gets none.
struct ShortcutPlaces {
    std::optional<QString> desktop;      // the user's desktop folder (xdg-user-dir DESKTOP)
    std::optional<QString> quickLaunch;  // no such place on this system: always empty
    std::optional<QString> startMenu;    // the user's applications folder
};

// Finds the places for the user of `environment`; the desktop folder is asked of
// `xdg-user-dir` and must exist, the applications folder is made when missing.
ShortcutPlaces findShortcutPlaces(CommandRunner& runner, const QProcessEnvironment& environment);

// The file name of every shortcut.
inline const QString kShortcutName = QStringLiteral("Rovanix.desktop");
// The icon installed beside the main program.
inline const QString kIconName = QStringLiteral("Rovanix.svg");

// The desktop entry that starts `targetDir` + "Rovanix" in `targetDir`.
QString desktopEntryText(const QString& targetDir);

// Writes the shortcut into `folder`, replacing an older one, or a symbolic link standing at
// its name, itself (never writing through it); entries on the desktop are made executable,
// as desktops ask of entries they launch. False when it cannot be written.
bool writeShortcut(const QString& folder, const QString& targetDir, bool executable);

// Writes the shortcuts in the order desktop, quick launch, start menu; failures are skipped.
void createShortcuts(const ShortcutPlaces& places, const QString& targetDir);

}  // namespace rvx::install
