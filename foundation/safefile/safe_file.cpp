#include "foundation/safefile/safe_file.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::safefile {

namespace {

constexpr int kMaxLinks = 40;        // as the kernel allows when it follows links itself
constexpr std::size_t kRandomPart = 6;  // the XXXXXX of mkostemp

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// For "<base>.<tag>-XXXXXX", the base; empty when `entry` is not such a name.
std::string_view tempBase(std::string_view entry, const std::string& tag) {
    const std::size_t suffix = 1 + tag.size() + 1 + kRandomPart;  // ".<tag>-XXXXXX"
    if (entry.size() <= suffix) return {};
    const std::string_view tail = entry.substr(entry.size() - suffix);
    if (tail[0] != '.' || tail.substr(1, tag.size()) != tag || tail[1 + tag.size()] != '-') return {};
    for (char c : tail.substr(suffix - kRandomPart))
        if (!isAlnum(c)) return {};
    return entry.substr(0, entry.size() - suffix);
}

}  // namespace

std::string resolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0) return {};
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        current = link.starts_with('/') ? link : folderOf(current) + "/" + link;
    }
    errno = ELOOP;
    return {};
}

Replacement::Replacement(std::string tag) : tag_(std::move(tag)) {}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
    if (fd_ >= 0) {
        ::unlink(tempPath_.c_str());
        ::close(fd_);
    }
    fd_ = -1;
}

// Removes temporary files of this tag in `folder` that no writer holds, and tells whether
// another writer holds one for `name` (EBUSY).
int Replacement::removeStaleAndCheckBusy(const std::string& folder, const std::string& name) const {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;  // creating the temporary file already worked: nothing to clean
    int result = 0;
    const std::string own = nameOf(tempPath_);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        const std::string_view base = tempBase(entryName, tag_);
        if (base.empty() || entryName == own) continue;
        const std::string path = folder + "/" + std::string(entryName);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Nobody writes it: a leftover. Remove it unless the name moved on meanwhile.
                if (::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
                    ::unlink(path.c_str());
            } else if (base == name) {
                result = EBUSY;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return result;
}

int Replacement::open(const std::string& path) {
    discard();
    replaced_ = false;
    if (path.empty()) return ENOENT;
    target_ = resolveLinks(path);
    if (target_.empty()) return errno ? errno : ELOOP;

    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (::access(target_.c_str(), W_OK) != 0) return errno;
        // Read-only is the owner's write bit, for root too (whom access() lets write).
        if (!(st.st_mode & S_IWUSR)) return EACCES;
    }

    // Create and lock the temporary file. Another writer's clean-up may take an unlocked
    // file for a leftover in the moment between the two: then make a new one.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = target_ + "." + tag_ + "-XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat own {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &own) != 0 || own.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return EBUSY;
    fd_ = fd;
    tempPath_ = temp;

    // Checked with our own lock held: of two writers starting together at least one sees
    // the other.
    if (const int busy = removeStaleAndCheckBusy(folderOf(target_), nameOf(target_)); busy != 0) {
        discard();
        return busy;
    }

    if (exists) {
        if (::fchmod(fd_, st.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            return error;
        }
        // Keeping the owner needs privileges; without them the file becomes ours.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(fd_, st.st_uid, st.st_gid);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) {
            const int error = errno;
            discard();
            return error;
        }
    }
    return 0;
}

int Replacement::commit(Sync sync) {
    replaced_ = false;
    if (fd_ < 0) return EBADF;
    // A second descriptor keeps the lock (it belongs to the open file, not to one
    // descriptor) until the file has its final name, so no clean-up takes it for a
    // leftover after the close.
    const int lock = ::dup(fd_);
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error == 0 || sync == Sync::BestEffort) {
        if (::rename(tempPath_.c_str(), target_.c_str()) == 0)
            replaced_ = true;
        else if (error == 0)
            error = errno;
    }
    if (!replaced_) ::unlink(tempPath_.c_str());
    if (lock >= 0) ::close(lock);
    return error;
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

int replaceFileWith(const std::string& path, std::string_view bytes, std::string tag) {
    Replacement file(std::move(tag));
    if (const int error = file.open(path); error != 0) return error;
    // On a failed write the destructor drops the temporary file.
    if (const int error = writeAll(file.fd(), bytes); error != 0) return error;
    return file.commit();
}

}  // namespace rvx::safefile
