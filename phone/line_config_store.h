// The settings store that keeps saved line configurations: binary values under a root, a
// key path and a value name, in an INI file in the user's configuration folder.
//
// File: $RVX_LINE_CONFIG_FILE when set, else $XDG_CONFIG_HOME/Rovanix/lines.ini
// (~/.config/Rovanix/lines.ini). Key paths use "\" or "/" between their parts; a value is
// found as [<root>/<key path>] <value name>, the root by its usual name
// (HKEY_CURRENT_USER, ...). Writes replace the file as a whole, so a failed write leaves
// the previous file as it was. A file the settings readers refuse (core/settings_file.h:
// not a regular file, over 1 MiB) is neither read nor written.
#pragma once

#include <cstdint>
#include <string>

namespace rvx::LineConfigStore {

std::string filePath();

// False when the root is unknown or the file cannot be written.
bool write(std::uintptr_t root, const std::string& keyPath, const std::string& valueName, const std::string& bytes);

enum class Read { Ok, Missing, Failed };
Read read(std::uintptr_t root, const std::string& keyPath, const std::string& valueName, std::string& bytes);

}  // namespace rvx::LineConfigStore
