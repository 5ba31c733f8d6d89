#include "tree_copy.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rvx::install {

namespace {

QString display(const fs::path& p) { return QFile::decodeName(p.c_str()); }

// The names in `folder`, in the order the file system gives them, without "." and "..".
// Read in full first, so no directory stays open while its sub-folders are copied.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;  // a file taken for a folder lists nothing
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // nothing written and no reason given: no room
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool copyBytes(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

// Installed files keep the source's permission bits, are always writable by their owner, and
// the main program is executable wherever it is readable. Set-id bits are not carried over.
mode_t installedMode(mode_t source, bool mainProgram) {
    mode_t mode = (source & 0777) | S_IWUSR;
    if (mainProgram) {
        mode |= S_IXUSR;
        if (mode & S_IRGRP) mode |= S_IXGRP;
        if (mode & S_IROTH) mode |= S_IXOTH;
    }
    return mode;
}

// Copies one regular file to a new file. 0, or the errno of what failed (and nothing left
// behind) when the source is not a regular file, the target already exists or the copy fails.
int installFile(const fs::path& source, const fs::path& target, bool mainProgram) {
    // O_NONBLOCK: a named pipe taken for a file must not hang the setup.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    // O_EXCL: never overwrite, never write through a link standing at the target name.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = copyBytes(in, out) ? 0 : errno;
    // A file system without permissions (FAT, exFAT) refuses the change: the copy is still
    // the installed file, with the permissions that file system gives every file.
    [[maybe_unused]] const int modeSet = ::fchmod(out, installedMode(st.st_mode, mainProgram));
    ::close(in);
    // A full disk may only show when the data is written out.
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(target.c_str());
    return error;
}

bool isInside(const fs::path& path, const fs::path& root) {
    const auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return mismatch.first == root.end();
}

}  // namespace

TreeCopier::TreeCopier(CopyProgress& progress, int gauge) : progress_(progress), gauge_(gauge) {}

CopyResult TreeCopier::run(const QString& source, const QString& target) {
    result_ = CopyResult{};
    const fs::path sourcePath(QFile::encodeName(source).toStdString());
    std::error_code error;
    root_ = fs::canonical(sourcePath, error);
    if (error) root_ = sourcePath;
    copyFolder(sourcePath, fs::path(QFile::encodeName(target).toStdString()));
    return result_;
}

bool TreeCopier::copyFolder(const fs::path& source, const fs::path& target) {
    for (const std::string& name : entriesOf(source)) {
        progress_.pump();
        const fs::path from = source / name;
        struct stat st {};
        const bool isLink = ::lstat(from.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        // The programs: stored with a dot in their names, installed under their own names.
        const bool mainProgram = name == kMainProgramSource || name == kRunnerSource;
        const fs::path to = target / (name == kMainProgramSource ? std::string(kMainProgramInstalled)
                                      : name == kRunnerSource    ? std::string(kRunnerInstalled)
                                                                 : name);

        if (isLink || name.find('.') != std::string::npos) {
            // A file (links are handled as files whatever their name, and never followed).
            if (isLink) {
                installLink(from, to);
            } else if (const int error = installFile(from, to, mainProgram); error != 0) {
                noteFailure(to, error);  // skipped, and named when the copy ends
            }
            raiseGauge();
            progress_.showPath(display(to));
            raiseGauge();
        } else {
            if (::mkdir(to.c_str(), 0755) != 0) {
                result_.complete = false;
                result_.failedFolder = display(to);
                result_.reason = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            if (!copyFolder(from, to)) return false;
        }
    }
    return true;
}

void TreeCopier::installLink(const fs::path& source, const fs::path& target) {
    std::error_code error;
    const fs::path resolved = fs::canonical(source, error);
    if (error || !isInside(resolved, root_)) {
        // Broken, or leading out of the distribution: never installed.
        result_.skippedLinks << display(source);
        return;
    }
    const fs::path folder = fs::canonical(source.parent_path(), error);
    if (error) return;
    // The same place relative to the link, which the target tree mirrors.
    const fs::path relative = resolved.lexically_relative(folder);
    ::symlink(relative.empty() ? "." : relative.c_str(), target.c_str());  // never overwrites
}

void TreeCopier::noteFailure(const fs::path& target, int error) {
    result_.failedFiles << display(target) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

void TreeCopier::raiseGauge() {
    if (gauge_ >= 100) return;
    gauge_ = std::min(100, gauge_ + 3);
    progress_.setGauge(gauge_);
}

}  // namespace rvx::install
