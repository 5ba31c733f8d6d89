#include "run_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rvx::app {

int RunLock::acquire(const QString& programDir, const char* fileName) {
    if (held()) return 0;
    const QByteArray path = (programDir + QString::fromUtf8(fileName)).toLocal8Bit();
    // Not inherited by the commands a run starts (the shutdown command), which could
    // otherwise keep the lock after the program ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

void RunLock::release() {
    if (!held()) return;
    ::close(fd_);  // closing the only descriptor drops the lock
    fd_ = -1;
}

}  // namespace rvx::app
