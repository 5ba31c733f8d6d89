// The calling run's settings file, run.ini in the user's settings folder (or the file named
// by RVX_RUN_CONFIG):
//
//   [shutdown]
//   command=systemctl poweroff
//
//   [retries]
//   busy=3               ; 0..5 retries of a busy member (or a refused dial)
//   no-answer=1          ; 0..5 retries of a member who answered without a key
//   after-minutes=60     ; retry later in the run instead of 3 s after the call
//
//   [hours]
//   hours=09:00-18:00    ; local time; 22:00-02:00 crosses midnight
//   days=sat-wed         ; sat sun mon tue wed thu fri, lists and ranges
//   at-end=wait          ; or stop: end the run, and refuse to start outside the hours
//
//   [do-not-call]
//   opt-out-key=9        ; 0, 3-9, * or #: pressed during a message, the number is listed
//   confirmation=/path/Removed.wav  ; played after that key before the call ends
//
//   [caller-id]
//   name=Our office      ; the caller ID's display name, over each SIP line's own
//   user=02155512345     ; and its number (the user of From)
//
// A key that is missing keeps its default: the "retry once" box, at once, any time.
// Text after a value from a blank and ";" or "#" on is a comment, as above; numbers may be
// written in Persian digits (busy=۳). A key given twice in a section takes its first line
// (the line the settings dialog rewrites); the run warns and names both lines. The file is
// read through core::readSettingsFile: a regular file of at most 1 MiB, never a FIFO.
// `command` is the program and its arguments, split like a command line (quotes group,
// no shell is involved); it is started when a run ends with "shut down after the run" on.
#pragma once

#include "app/campaign/run_policy.h"

#include <string>
#include <vector>

namespace rvx::app {

inline constexpr const char* kDefaultShutdownCommand = "systemctl poweroff";

// The path of the settings file; empty when there is no settings folder.
std::string runSettingsPath();

// The shutdown command from the file at `path`, program first; the default when the file
// or the key is missing or the value is blank.
std::vector<std::string> shutdownCommandSetting(const std::string& path = runSettingsPath());

// The retries and calling hours from the file at `path`. A value that cannot be read is
// named in `error` (the run refuses to start); a missing file or key is the default. Keys
// given twice are named in `warning` (Persian, for the operator; the run still starts).
struct LoadedPolicy {
    RunPolicy policy;
    std::string error;
    std::string warning;
};
LoadedPolicy runPolicySetting(const std::string& path = runSettingsPath());

// Writes the keys of `changed` whose values differ from `before` (both as runPolicySetting
// reads them) into the file at `path`, each in its section; a value back at its default
// removes its key. Every other line (comments, other sections, the confirmation file) stays
// as it was, and nothing is written when nothing changed. The file is replaced as a whole,
// so a failed write leaves the old one. Returns the error, empty on success.
std::string saveRunPolicySetting(const RunPolicy& before, const RunPolicy& changed,
                                 const std::string& path = runSettingsPath());

}  // namespace rvx::app
