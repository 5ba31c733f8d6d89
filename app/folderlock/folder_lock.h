// Who may work on one program folder at the same time: the window, rovanix-run,
// rovanix-import, and the window's backup and restore. This is the one place that decides
// it; every program goes through it (docs/platform.md has the table of every pair).
//
// The model:
// - Every connection to the database holds the folder's database share (a shared lock)
//   while it is open (contacts::TADOConnection takes it before it opens the file). Any
//   number of programs may hold it at once; their writes meet in the database engine,
//   which lets one write at a time and makes the others wait (its busy time-out).
// - Backup and restore take the database alone (an exclusive lock on the same byte) for
//   the moment they copy or replace the file: refused while any other program holds a
//   connection, and while they hold it every other program's open is refused. Nobody
//   waits on these locks: a refusal names the program that holds the folder, so that the
//   operator can end it or try again once it is done.
// - One window per folder, one calling run per folder (the window's run or rovanix-run);
//   imports may run side by side.
//
// The locks are open-file-description locks on byte ranges of one file, "Rvx.lock" beside
// the database. Unlike the process-wide record locks, they are not dropped when the process
// closes some other descriptor of the file, and like them they go with the process: a
// program that crashed or was killed leaves nothing locked.
#pragma once

#include <QString>

#include <optional>
#include <span>

namespace rvx::folderlock {

inline constexpr const char* kLockFileName = "Rvx.lock";

// The programs (and the window's two operations) that work on a program folder.
enum class Program {
    Window,     // the main window, for its life
    WindowRun,  // a calling run of the window
    Run,        // rovanix-run
    Import,     // rovanix-import (members in, or a group out)
    Backup,     // the window's backup, while it copies the database
    Restore,    // the window's restore, while it replaces the database
};

struct Claim {
    // 0; EWOULDBLOCK when another program holds what was asked; or why the lock file could
    // not be used (it is then named by lockFile()).
    int error = 0;
    // With EWOULDBLOCK: the program that holds the folder, as far as the locks tell.
    std::optional<Program> heldBy;
    bool ok() const { return error == 0; }
};

// The lock file of the folder `programDir` (with or without a trailing "/").
QString lockFile(const QString& programDir);

// The operator's message for a refusal by `heldBy` (or by a holder the locks cannot name):
// who holds the folder, and to try again once it is done.
QString heldByText(std::optional<Program> heldBy);

// One program's place in a folder, held until release() or destruction.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes `program`'s place in `programDir` without waiting. Taking a place while one is
    // held by this object does nothing.
    Claim claim(const QString& programDir, Program program);
    // The database share of a connection to `databasePath` (the lock file beside it).
    Claim shareDatabase(const QString& databasePath);
    void release();
    bool held() const { return fd_ >= 0; }

    struct Lock;  // one byte of the lock file, shared or exclusive

private:
    Claim take(const QString& dir, std::span<const Lock> locks, bool onlyReads);
    int fd_ = -1;
};

}  // namespace rvx::folderlock
