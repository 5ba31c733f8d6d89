// Where the main program and its tools keep their files.
//
// Run from a build tree or from the folder the setup program made, the program folder is the
// executable's own folder, as it always was. Installed system-wide (the executable in
// <prefix>/bin with the package's data in <prefix>/share/rovanix), the system folders are
// read-only: each user gets a program folder of their own, $XDG_DATA_HOME/Rovanix/ (else
// ~/.local/share/Rovanix/), filled on first start from the package's initial files (the empty
// database and the demo messages), and nothing is ever written under <prefix>.
#pragma once

#include <QString>

namespace rvx::app {

struct ProgramLayout {
    bool systemWide = false;
    // The folder of the database, the messages and the reports; ends in "/". Empty when a
    // system-wide program has neither XDG_DATA_HOME nor HOME to put it in.
    QString programDir;
    // System-wide: the package's read-only data, <prefix>/share/rovanix/; empty otherwise.
    QString sharedDir;
    // The documents (the operators' guide among them): <prefix>/share/doc/rovanix/ or the
    // "docs/" folder beside the executable.
    QString docDir;
    // The fonts configuration that maps the windows' "Tahoma" to a Persian font.
    QString fontsConf;
};

// The layout for an executable in `exeDir` (absolute, links resolved, with or without a
// trailing "/"). `dataHome` and `home` are the values of XDG_DATA_HOME and HOME (empty when
// unset); a relative XDG_DATA_HOME is ignored, as the XDG rules ask, and so is a relative
// HOME: neither may put the folder under whatever the current folder happens to be.
ProgramLayout programLayout(const QString& exeDir, const QString& dataHome, const QString& home);

// The layout of the running executable (read from /proc/self/exe, so it works before the
// application object exists) and the process's environment (without an absolute HOME: the
// account's own home).
ProgramLayout currentProgramLayout();

// The folder holding the files copied into a new user's program folder.
inline constexpr const char* kInitialFilesFolder = "initial";

// System-wide layouts only (others are left alone): makes the program folder (mode 0700,
// parents too) and copies into it every file of sharedDir/initial/ that it lacks. A name that
// is taken by anything, a dangling link included, counts as present and is never written
// through; each copy is written under a temporary name and put in place whole. 0, or the errno
// value of the first step that failed, with the path concerned in `failedPath`.
//
// A folder that is already there must be the user's own and private: a symbolic link at its
// name is refused with ELOOP, a folder of another user or one that others may write (the
// group's or everyone's write bit) with EPERM, and nothing in it is touched.
int prepareProgramFolder(const ProgramLayout& layout, QString* failedPath = nullptr);

// The operator's message for a failure of prepareProgramFolder: what is wrong with the
// folder and how to mend it.
QString programFolderFailure(int error, const QString& failedPath);

// Removes what a program stopped half-way (killed during a restore, say) left in the
// program folder: only files that are provably such leftovers (safefile::removeLeftovers).
void removeLeftovers(const QString& programDir);

}  // namespace rvx::app
