// One calling run at a time on a database: the run holds an exclusive lock (flock) on the
// file "Rvx.lock" beside the database, so the main window's run and rovanix-run, or two
// rovanix-runs, never dial the same members at once. The lock goes with the process: a
// run that crashes leaves nothing to clean up.
#pragma once

#include <QString>

namespace rvx::app {

inline constexpr const char* kRunLockFileName = "Rvx.lock";
// The same kind of lock, held by the main window for the program's life: one main window
// per program folder.
inline constexpr const char* kWindowLockFileName = "Rvx.window.lock";

class RunLock {
public:
    RunLock() = default;
    ~RunLock() { release(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of the database in `programDir` (ending in "/") without waiting.
    // 0, or an errno value: EWOULDBLOCK while another run holds it, or why the lock file
    // could not be opened. Taking a lock already held by this object does nothing.
    int acquire(const QString& programDir, const char* fileName = kRunLockFileName);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace rvx::app
