// Where the program's settings files live: one folder per user, following the XDG rules.
#pragma once

#include <string>

namespace rvx::core {

// The user's settings folder for Rovanix: $XDG_CONFIG_HOME/Rovanix, else ~/.config/Rovanix;
// empty when neither variable is set.
std::string configFolder();

// A settings file: the value of `envOverride` when that variable is set and not empty,
// else `fileName` in configFolder() (empty when there is no folder).
std::string configFile(const char* envOverride, const char* fileName);

}  // namespace rvx::core
