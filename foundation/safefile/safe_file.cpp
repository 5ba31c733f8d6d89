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

// The marker between the target's name and the tag: "." + name + ".~rvx-" + tag + "-XXXXXX".
constexpr std::string_view kMarker = ".~rvx-";

struct TemporaryName {
    std::string_view base, tag;
};

// For ".<base>.~rvx-<tag>-XXXXXX" (a tag of letters and digits), its base and tag; an
// empty base when `entry` is not such a name.
TemporaryName parseTemporary(std::string_view entry) {
    if (entry.size() <= 1 + kRandomPart || entry[0] != '.') return {};
    for (char c : entry.substr(entry.size() - kRandomPart))
        if (!isAlnum(c)) return {};
    const std::string_view head = entry.substr(0, entry.size() - kRandomPart);  // ".<base>.~rvx-<tag>-"
    if (!head.ends_with('-')) return {};
    const std::size_t marker = head.rfind(kMarker);
    if (marker == std::string_view::npos || marker < 2) return {};
    const std::string_view tag = head.substr(marker + kMarker.size(), head.size() - 1 - marker - kMarker.size());
    if (tag.empty()) return {};
    for (char c : tag)
        if (!isAlnum(c)) return {};
    return {entry.substr(1, marker - 1), tag};
}

// Removes the temporary files in `folder` (of `tag`, or of every tag when it is empty)
// that are provably leftovers (see the header), all but `own`; tells whether another
// writer holds one for the file `name` (EBUSY).
int removeStale(const std::string& folder, std::string_view tag, std::string_view name, std::string_view own) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int result = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        const TemporaryName temp = parseTemporary(entryName);
        if (temp.base.empty() || (!tag.empty() && temp.tag != tag) || entryName == own) continue;
        const std::string path = folder + "/" + std::string(entryName);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && held.st_nlink == 1) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Nobody writes it: a leftover. Remove it unless the name moved on meanwhile.
                if (::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
                    ::unlink(path.c_str());
            } else if (temp.base == name) {
                result = EBUSY;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return result;
}

int writeAllAt(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        at += n;
        size -= std::size_t(n);
    }
    return 0;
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

std::string temporaryPrefix(const std::string& name, const std::string& tag) {
    return "." + name + std::string(kMarker) + tag + "-";
}

Replacement::Replacement(std::string tag, Links links) : tag_(std::move(tag)), links_(links) {}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
    if (fd_ >= 0 || synced_) ::unlink(tempPath_.c_str());
    if (fd_ >= 0) ::close(fd_);
    if (lock_ >= 0) ::close(lock_);
    fd_ = -1;
    lock_ = -1;
    synced_ = false;
}

// Removes temporary files of this tag in `folder` that are provably leftovers of ours (see
// the header), and tells whether another writer holds one for `name` (EBUSY).
int Replacement::removeStaleAndCheckBusy(const std::string& folder, const std::string& name) const {
    return removeStale(folder, tag_, name, nameOf(tempPath_));
}

void removeLeftovers(const std::string& folder) { removeStale(folder, {}, {}, {}); }

int Replacement::open(const std::string& path) {
    discard();
    replaced_ = false;
    inPlace_ = false;
    if (path.empty()) return ENOENT;
    if (links_ == Links::Follow) {
        target_ = resolveLinks(path);
        if (target_.empty()) return errno ? errno : ELOOP;
    } else {
        target_ = path;
    }

    // With Links::Replace a link at the name is what gets replaced: it is looked at, not
    // through. Whatever else stands there (a folder, a read-only file) is refused.
    struct stat st {};
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    if (exists && !link) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        // The superuser passes every access check; the owner's write bit is what says
        // read-only, for everyone.
        if ((st.st_mode & S_IWUSR) == 0) return EACCES;
        if (::access(target_.c_str(), W_OK) != 0) return errno;
        inPlace_ = links_ == Links::Follow && S_ISREG(st.st_mode) && st.st_nlink > 1;
    }

    // Create and lock the temporary file. Another writer's clean-up may take an unlocked
    // file for a leftover in the moment between the two: then make a new one.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folderOf(target_) + "/" + temporaryPrefix(nameOf(target_), tag_) + "XXXXXX";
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

    if (exists && !link) {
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

int Replacement::sync() {
    if (fd_ < 0) return EBADF;
    // A second descriptor keeps the lock (it belongs to the open file, not to one
    // descriptor) until the file has its final name, so no clean-up takes it for a
    // leftover after the close.
    lock_ = ::dup(fd_);
    syncError_ = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && syncError_ == 0) syncError_ = errno;
    fd_ = -1;
    synced_ = true;
    return syncError_;
}

int Replacement::commit(Sync sync) {
    replaced_ = false;
    if (!synced_) {
        if (fd_ < 0) return EBADF;
        this->sync();
    }
    int error = syncError_;
    if (error == 0 && inPlace_ && writeInPlace() == 0) {
        replaced_ = true;
    } else if (error == 0 || sync == Sync::BestEffort) {
        // (Also when the write in place failed: the complete new content then takes the
        // name, and only the other names keep the earlier file.)
        if (::rename(tempPath_.c_str(), target_.c_str()) == 0)
            replaced_ = true;
        else if (error == 0)
            error = errno;
    }
    if (!replaced_) ::unlink(tempPath_.c_str());
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
    synced_ = false;
    return error;
}

// The space is reserved first, so a full disk stops the write before the target changes.
int Replacement::writeInPlace() {
    const int in = ::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    int error = out < 0 ? errno : 0;
    struct stat st {};
    if (error == 0 && ::fstat(in, &st) != 0) error = errno;
    if (error == 0 && st.st_size > 0) error = ::posix_fallocate(out, 0, st.st_size);
    std::vector<char> buffer(std::size_t(1) << 16);
    for (off_t at = 0; error == 0;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        error = writeAllAt(out, buffer.data(), std::size_t(n), at);
        at += n;
    }
    if (error == 0 && ::ftruncate(out, st.st_size) != 0) error = errno;
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (out >= 0 && ::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error == 0) ::unlink(tempPath_.c_str());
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

int replaceFileWith(const std::string& path, std::string_view bytes, std::string tag, Links links) {
    Replacement file(std::move(tag), links);
    if (const int error = file.open(path); error != 0) return error;
    // On a failed write the destructor drops the temporary file.
    if (const int error = writeAll(file.fd(), bytes); error != 0) return error;
    return file.commit();
}

}  // namespace rvx::safefile
