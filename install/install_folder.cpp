/*
 * Path helpers for the installation folder: they propose and build the folder's path under a
 * parent, test whether a path exists, make the folder, and turn the program's own folder into the
 * setup folder. Folder paths are kept with a trailing slash so file names can be appended
 * directly.
 */
#include "install_folder.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace rvx::install {

QString withTrailingSlash(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

std::optional<QString> proposeFolder(const QString& home) {
    // There is no proposal when HOME is empty or is not an existing folder.
    if (home.isEmpty() || !QFileInfo(home).isDir()) return std::nullopt;
    return withTrailingSlash(home) + kProgramFolder;
}

QString folderInside(const QString& chosen) {
    return withTrailingSlash(chosen) + kProgramFolder;
}

bool pathExists(const QString& path) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link counts as existing even when its target is
    // missing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool makeTargetFolder(const QString& targetDir) {
    if (targetDir.isEmpty()) return false;
    // This is a single mkdir with mode 0755, reduced by the umask. It is not recursive, and it
    // fails when the folder already exists or its parent is missing.
    return ::mkdir(QFile::encodeName(targetDir).constData(), 0755) == 0;
}

QString setupDirOf(const QString& applicationDirPath) {
    // The setup folder keeps a trailing slash, so names such as the marker file can be appended to
    // it.
    return withTrailingSlash(applicationDirPath);
}

}  // namespace rvx::install
