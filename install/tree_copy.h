// Copies the distribution's "Sfiles/" tree into the installation folder.
//
// An entry whose name holds a "." is a file, any other a folder, whatever it really is: a file
// without a dot becomes an empty folder, a folder with a dot is skipped (it cannot be copied as
// a file). The programs are stored under names with a dot and renamed when installed, in any
// folder, and made executable: "ZADOZ32.DLL" becomes "Rovanix", "ROVRUN.DLL" the unattended
// runner "rovanix-run". Existing files are never overwritten, files that cannot be copied are
// skipped and listed, and every installed file is writable by its owner where the target's
// file system keeps permissions (one that refuses them, such as FAT, keeps the copy as it is).
//
// Nothing is ever written outside the target: names come from the source folder (no "/" and
// no "..") and every file is created anew, never through an existing link. Symbolic links are
// never followed: one whose target stays inside the source tree is installed as a link to the
// same place in the target tree; any other is skipped and reported.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

namespace rvx::install {

// What the copy shows while it runs.
class CopyProgress {
public:
    virtual ~CopyProgress() = default;
    // Called before every entry so the user interface can handle its pending events.
    virtual void pump() = 0;
    virtual void setGauge(int value) = 0;
    virtual void showPath(const QString& path) = 0;
};

struct CopyResult {
    bool complete = true;      // false: a sub-folder could not be made and the copy stopped
    QString failedFolder;      // that folder
    QString reason;            // and the system's reason
    QStringList skippedLinks;  // symbolic links not installed because they lead outside
    QStringList failedFiles;   // files not installed, each "target path: reason"
};

// The installed name of the main program.
inline constexpr const char* kMainProgramSource = "ZADOZ32.DLL";
inline constexpr const char* kMainProgramInstalled = "Rovanix";
// The installed name of the unattended runner.
inline constexpr const char* kRunnerSource = "ROVRUN.DLL";
inline constexpr const char* kRunnerInstalled = "rovanix-run";

class TreeCopier {
public:
    // `gauge` is the gauge's value when the copy starts (0 to 100).
    TreeCopier(CopyProgress& progress, int gauge);

    // Copies the tree under `source` into the existing folder `target`.
    CopyResult run(const QString& source, const QString& target);

    int gauge() const { return gauge_; }

private:
    bool copyFolder(const std::filesystem::path& source, const std::filesystem::path& target);
    void installLink(const std::filesystem::path& source, const std::filesystem::path& target);
    void noteFailure(const std::filesystem::path& target, int error);
    void raiseGauge();

    CopyProgress& progress_;
    int gauge_;
    std::filesystem::path root_;
    CopyResult result_;
};

}  // namespace rvx::install
