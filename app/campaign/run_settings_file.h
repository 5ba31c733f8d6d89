// The calling run's settings file, run.ini in the user's settings folder (or the file named
// by RVX_RUN_CONFIG):
//
//   [shutdown]
//   command=systemctl poweroff
//
// `command` is the program and its arguments, split like a command line (quotes group,
// no shell is involved); it is started when a run ends with "shut down after the run" on.
#pragma once

#include <string>
#include <vector>

namespace rvx::app {

inline constexpr const char* kDefaultShutdownCommand = "systemctl poweroff";

// The path of the settings file; empty when there is no settings folder.
std::string runSettingsPath();

// The shutdown command from the file at `path`, program first; the default when the file
// or the key is missing or the value is blank.
std::vector<std::string> shutdownCommandSetting(const std::string& path = runSettingsPath());

}  // namespace rvx::app
