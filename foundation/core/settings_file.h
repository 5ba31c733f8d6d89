// Reading a settings file (run.ini, telephony.ini, lines.ini, rovanix.ini): every reader
// goes through readSettingsFile, so none of them can hang or swallow the machine on a file
// that is not what it seems.
//
// - Only a regular file is read (a link is followed to it): a FIFO, a device, a socket or a
//   folder at the name is refused without reading from it, and a device is never opened.
// - The open never blocks (O_NONBLOCK; the kind is checked again with fstat on the open
//   descriptor, so a FIFO put at the name after the first look is refused too).
// - At most kMaxSettingsFileBytes are read: a longer file is refused, not cut.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rvx::core {

// Far more than any settings file holds (a telephony.ini with 200 lines is under 100 KiB).
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

struct SettingsFile {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    std::string bytes;  // the whole file when Read
    // Why it was refused, in English, without the path: "not a regular file", "larger than
    // 1048576 bytes", or the system's reason.
    std::string error;
    mode_t mode = 0;    // the permission bits of the file that was read

    bool read() const { return status == Status::Read; }
};

SettingsFile readSettingsFile(const std::string& path, std::size_t limit = kMaxSettingsFileBytes);

// Whether `path` could be read by readSettingsFile, without reading it: for readers that
// must hand the name to a library (QSettings). Missing counts as usable (nothing to read).
// Returns the refusal, empty when usable.
std::string settingsFileRefusal(const std::string& path, std::size_t limit = kMaxSettingsFileBytes);

}  // namespace rvx::core
