#include "folder_lock.h"

#include "app/texts/texts.h"

#include <QFile>

#include <cerrno>
#include <initializer_list>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::folderlock {

namespace texts = app::texts;

namespace {

// The bytes of the lock file, one a role. A place is one or more of them, shared or
// exclusive; the markers (tool, backup, restore) only tell a refused program who is there.
enum Byte : off_t {
    kWindowByte = 0,   // exclusive: the window
    kRunByte = 1,      // exclusive: a calling run, the window's or rovanix-run's
    kToolRunByte = 2,  // exclusive: marks the run as rovanix-run's
    kImportByte = 3,   // shared: rovanix-import
    kBackupByte = 4,   // exclusive: marks the database as taken by a backup
    kRestoreByte = 5,  // exclusive: marks the database as taken by a restore
    kDatabaseByte = 8, // shared: a connection; exclusive: backup or restore
};

}  // namespace

struct FolderLock::Lock {
    off_t byte;
    short type;  // F_RDLCK (shared) or F_WRLCK (exclusive)
};

namespace {

using Lock = FolderLock::Lock;

struct flock range(off_t byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

// Whether another open file (of this process or another) holds `byte` in any way.
bool heldByOther(int fd, off_t byte) {
    struct flock fl = range(byte, F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Who holds the byte that `wanted` could not have.
std::optional<Program> holderOf(int fd, Lock wanted) {
    auto first = [fd](std::initializer_list<std::pair<off_t, Program>> candidates) -> std::optional<Program> {
        for (const auto& [byte, program] : candidates)
            if (heldByOther(fd, byte)) return program;
        return std::nullopt;
    };
    switch (wanted.byte) {
    case kWindowByte: return Program::Window;
    case kRunByte: return heldByOther(fd, kToolRunByte) ? Program::Run : Program::WindowRun;
    case kDatabaseByte:
        if (wanted.type == F_RDLCK) return first({{kRestoreByte, Program::Restore}, {kBackupByte, Program::Backup}});
        // The other copy, or someone holding a connection (the window's own is closed before
        // its backup or restore).
        if (auto p = first({{kBackupByte, Program::Backup},
                            {kRestoreByte, Program::Restore},
                            {kToolRunByte, Program::Run},
                            {kImportByte, Program::Import},
                            {kRunByte, Program::WindowRun}}))
            return p;
        return Program::Window;
    default: return std::nullopt;
    }
}

std::span<const Lock> locksOf(Program program) {
    static constexpr Lock window[] = {{kWindowByte, F_WRLCK}};
    static constexpr Lock windowRun[] = {{kRunByte, F_WRLCK}};
    static constexpr Lock run[] = {{kRunByte, F_WRLCK}, {kToolRunByte, F_WRLCK}};
    static constexpr Lock import[] = {{kImportByte, F_RDLCK}};
    static constexpr Lock backup[] = {{kBackupByte, F_WRLCK}, {kDatabaseByte, F_WRLCK}};
    static constexpr Lock restore[] = {{kRestoreByte, F_WRLCK}, {kDatabaseByte, F_WRLCK}};
    switch (program) {
    case Program::Window: return window;
    case Program::WindowRun: return windowRun;
    case Program::Run: return run;
    case Program::Import: return import;
    case Program::Backup: return backup;
    case Program::Restore: return restore;
    }
    return {};
}

QString withSlash(QString dir) {
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

// Opens (making it when missing) the lock file: never through a link, never blocking on
// a FIFO at its name, and only a plain file. -errno on failure; `readOnly` says the folder
// could give no more than a read-only descriptor.
int openLockFile(const QString& path, bool& readOnly) {
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    readOnly = false;
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const int error = errno;
        fd = ::open(name.constData(), O_RDONLY | flags);
        if (fd < 0) return errno == ENOENT ? -error : -errno;
        readOnly = true;
    }
    if (fd < 0) return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

}  // namespace

QString lockFile(const QString& programDir) { return withSlash(programDir) + QString::fromLatin1(kLockFileName); }

QString heldByText(std::optional<Program> heldBy) {
    const char* who = heldBy ? texts::kFolderPrograms[std::size_t(*heldBy)] : texts::kFolderHeldByUnknown;
    return QString::fromUtf8(texts::kFolderHeldBy) + u' ' + QString::fromUtf8(who) + u'\n' +
           QString::fromUtf8(texts::kFolderTryLater);
}

Claim FolderLock::take(const QString& dir, std::span<const Lock> locks, bool onlyReads) {
    if (held()) return {};
    bool readOnly = false;
    const int fd = openLockFile(lockFile(dir), readOnly);
    if (fd < 0) {
        // A folder where no lock file can be made cannot be written either: a program that
        // only reads the database there meets no program that could change or replace it.
        if (onlyReads && (fd == -EACCES || fd == -EROFS)) return {};
        return {.error = -fd, .heldBy = std::nullopt};
    }
    for (const Lock& lock : locks) {
        struct flock fl = range(lock.byte, lock.type);
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) continue;
        const int error = errno;
        Claim refused{.error = error, .heldBy = std::nullopt};
        if (error == EAGAIN || error == EACCES) refused = {.error = EWOULDBLOCK, .heldBy = holderOf(fd, lock)};
        else if (error == EBADF && readOnly) refused.error = EACCES;
        ::close(fd);  // every byte this claim took goes with it
        return refused;
    }
    fd_ = fd;
    return {};
}

Claim FolderLock::claim(const QString& programDir, Program program) {
    return take(programDir, locksOf(program), program == Program::Backup);
}

Claim FolderLock::shareDatabase(const QString& databasePath) {
    static constexpr Lock share[] = {{kDatabaseByte, F_RDLCK}};
    const qsizetype slash = databasePath.lastIndexOf(u'/');
    return take(slash < 0 ? QStringLiteral(".") : databasePath.left(slash + 1), share, true);
}

void FolderLock::release() {
    if (!held()) return;
    ::close(fd_);  // the locks of this open file go with its only descriptor
    fd_ = -1;
}

}  // namespace rvx::folderlock
