// An INI settings file (lines.ini, rovanix.ini) used through QSettings without Qt ever
// opening the file's name: the bytes are read once with readSettingsFile (regular files
// only, bounded, never a blocking open), QSettings works on a private copy of them, and a
// change is put back over the name with the safe file replacement. So nothing put at the
// name (or at QSettings' lock file beside it) between the check and a read can hold the
// program.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace rvx::core {

class IniSettingsFile {
public:
    explicit IniSettingsFile(std::string path);

    // Why the file cannot be used (as readSettingsFile says it); empty when it can.
    const std::string& error() const { return error_; }
    // The settings, empty when the file is missing; nullptr when error() is set.
    QSettings* settings() { return settings_.get(); }
    // Writes the settings back to the name: 0, or the errno value of the step that failed
    // (the file is then left as it was).
    int save();

private:
    std::string path_;
    std::string error_;
    QTemporaryDir copyFolder_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace rvx::core
