/*
 * Decides where the program keeps its files and, for a system-wide install, builds and fills each
 * user's private folder. programLayout derives every path from the executable's folder and the two
 * environment values; currentProgramLayout supplies those values from /proc/self/exe, the
 * environment and the password database. prepareProgramFolder then makes the folder, checks who
 * owns it and copies in each missing initial file through copyNew, reporting the first errno it
 * hits. programFolderFailure turns that errno and path into the operator's message.
 */
#include "program_folder.h"

#include "app/texts/texts.h"
#include "foundation/safefile/safe_file.h"

#include <QByteArray>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::app {

namespace {

QString withSlash(QString dir) {
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// mkdir -p, each new folder private to the user.
int makeFolder(const QByteArray& path) {
    // Calls mkdir on each prefix that ends before a "/" and then on the whole path. For
    // "/home/u/x" that is "/home", "/home/u" and "/home/u/x". Starting at 1 skips the bare root,
    // and EEXIST is tolerated at every level.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return errno;
    // An existing non-folder, such as a file at the final name, passes mkdir's EEXIST check, so
    // this last stat is what catches it.
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The user's own folder, which nobody else may write: ELOOP for a link at its name, EPERM
// for another user's folder or one the group or everyone may write.
int checkPrivate(const QByteArray& folder) {
    struct stat st {};
    // lstat is used so that a symbolic link at the name is judged itself and is not followed to
    // its target.
    if (::lstat(folder.constData(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    return 0;
}

bool nameTaken(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Copies `from` to `to` through a temporary file beside `to`; `to` is only ever created,
// never replaced or followed.
int copyNew(const QByteArray& from, const QByteArray& to) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    QByteArray temp = to + ".init-XXXXXX";
    // mkostemp replaces the XXXXXX with a unique suffix in temp and creates the file exclusively.
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600: the contacts are private
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if ((error = safefile::writeAll(out, std::string_view(buf, std::size_t(n)))) != 0) break;
    }
    // The data is synced before the rename, so the name never appears over contents that are not
    // yet on disk.
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error == 0 && ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // A file system without the no-replace rename: a hard link is never made over a name.
        if (error == EINVAL || error == ENOSYS) error = ::link(temp.constData(), to.constData()) == 0 ? 0 : errno;
    }
    ::unlink(temp.constData());
    // Another start of the program put the same file in place first: it is there, as asked.
    return error == EEXIST ? 0 : error;
}

}  // namespace

ProgramLayout programLayout(const QString& exeDir, const QString& dataHome, const QString& home) {
    ProgramLayout l;
    const QString dir = withSlash(QDir::cleanPath(exeDir));
    const QString prefix = QDir::cleanPath(dir + QStringLiteral(".."));
    const QString shared = withSlash(prefix + QStringLiteral("/share/rovanix"));
    // Example: exeDir "/usr/bin" gives dir "/usr/bin/", prefix "/usr" and shared
    // "/usr/share/rovanix/". The layout is system-wide only if "/usr/share/rovanix/initial" is a
    // folder.
    l.systemWide = dir.endsWith(QStringLiteral("/bin/")) && QFileInfo(shared + kInitialFilesFolder).isDir();
    if (!l.systemWide) {
        l.programDir = dir;
        l.docDir = dir + QStringLiteral("docs/");
        l.fontsConf = dir + QStringLiteral("fonts/rovanix-fonts.conf");
        return l;
    }
    l.sharedDir = shared;
    l.docDir = withSlash(prefix + QStringLiteral("/share/doc/rovanix"));
    l.fontsConf = shared + QStringLiteral("fonts/rovanix-fonts.conf");
    if (dataHome.startsWith(u'/')) {
        l.programDir = withSlash(QDir::cleanPath(dataHome)) + QStringLiteral("Rovanix/");
    } else if (home.startsWith(u'/')) {
        l.programDir = withSlash(QDir::cleanPath(home)) + QStringLiteral(".local/share/Rovanix/");
    }
    return l;
}

ProgramLayout currentProgramLayout() {
    // canonicalFilePath resolves links, so the folder is that of the real executable and not of a
    // link that started it.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString home = env("HOME");
    if (!home.startsWith(u'/')) {
        // Started without HOME (by a service manager, say), or with a relative one: the
        // account's own home.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = QFile::decodeName(pw->pw_dir);
    }
    return programLayout(QFileInfo(exe).path(), env("XDG_DATA_HOME"), home);
}

int prepareProgramFolder(const ProgramLayout& layout, QString* failedPath) {
    if (!layout.systemWide) return 0;
    auto fail = [&](int error, const QString& path) {
        if (failedPath) *failedPath = path;
        return error;
    };
    if (layout.programDir.isEmpty()) return fail(ENOENT, QStringLiteral("$HOME"));
    const QByteArray target = QFile::encodeName(layout.programDir);
    // The trailing "/" is dropped. With it kept, lstat in checkPrivate would resolve a link at the
    // name instead of reporting it.
    if (const int e = makeFolder(target.chopped(1)); e != 0) return fail(e, layout.programDir);
    if (const int e = checkPrivate(target.chopped(1)); e != 0) return fail(e, layout.programDir);
    const QString source = layout.sharedDir + kInitialFilesFolder + u'/';
    DIR* d = ::opendir(QFile::encodeName(source).constData());
    if (!d) return fail(errno, source);
    int error = 0;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.')) continue;  // ".", ".." and hidden files are not part of the set
        const QByteArray from = QFile::encodeName(source) + name;
        struct stat st {};
        // stat follows links, so a link in the initial folder that points to a regular file is
        // copied as that file; anything else is skipped.
        if (::stat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const QByteArray to = target + name;
        // Uses lstat, so any existing entry, a dangling link included, leaves the user's name
        // untouched.
        if (nameTaken(to)) continue;
        if ((error = copyNew(from, to)) != 0) {
            fail(error, QFile::decodeName(to));
            break;
        }
    }
    ::closedir(d);
    return error;
}

QString programFolderFailure(int error, const QString& failedPath) {
    QString folder = failedPath;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    const QString quoted = u'\'' + folder + u'\'';
    switch (error) {
    case ELOOP:
        return QString::fromUtf8(texts::kProgramFolderIsLink) + u'\n' + folder + u'\n' +
               QString::fromUtf8(texts::kProgramFolderMendLink) + QStringLiteral("\n  rm ") + quoted;
    case EPERM:
        return QString::fromUtf8(texts::kProgramFolderNotPrivate) + u'\n' + folder + u'\n' +
               QString::fromUtf8(texts::kProgramFolderMendOwner) + QStringLiteral("\n  chown \"$(id -un)\" ") +
               quoted + QStringLiteral("\n  chmod go-w ") + quoted;
    default:
        return QString::fromUtf8(texts::kProgramFolderFailed) + u' ' + failedPath + u'\n' +
               QString::fromLocal8Bit(std::strerror(error));
    }
}

void removeLeftovers(const QString& programDir) {
    // An empty programDir is skipped, so safefile is never pointed at an empty path.
    if (!programDir.isEmpty()) safefile::removeLeftovers(QFile::encodeName(programDir).toStdString());
}

}  // namespace rvx::app
