/*
 * Keeps a process-wide map from each connection's owner to its database path, and answers whether
 * a path is one of a database's files. isDatabaseFileOf compares the path with the database file,
 * its -wal, -shm and -journal names and the folder's lock file. Each is compared by resolved name
 * and by device and inode, so a link of either kind is caught. isOpenDatabaseFile copies the
 * registered paths under the mutex and compares outside it.
 */
#include "app/contacts/database_files.h"

#include "app/folderlock/folder_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace rvx::contacts {

namespace {

std::mutex openMutex;
// Keyed by owner pointer, so a second registration by one owner replaces its path.
std::map<const void*, QString> openDatabases;  // each open connection's file

// A file's identity apart from its name; hard links share both numbers.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The file `path` names (through links), if it exists.
std::optional<FileId> idOf(const QString& path) {
    struct stat st {};
    // stat follows links, so a symbolic link and its target give the same id; a missing file gives
    // none.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The name `path` stands for, with its folder's links resolved (and its own, when it is a
// link to something that exists).
QString resolvedName(const QString& path) {
    const QFileInfo info(path);
    // canonicalFilePath is empty for a file that does not exist. Then only the folder is resolved
    // and the name appended, so a journal not yet made still matches its future name.
    if (const QString whole = info.canonicalFilePath(); !whole.isEmpty()) return whole;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName();
}

}  // namespace

bool isDatabaseFileOf(const QString& database, const QString& path) {
    const std::optional<FileId> id = idOf(path);
    const QString name = resolvedName(path);
    const QString absolute = QFileInfo(database).absoluteFilePath();
    const QString lock = folderlock::lockFile(QFileInfo(absolute).path());
    for (const QString& own : {absolute, absolute + QStringLiteral("-wal"), absolute + QStringLiteral("-shm"),
                               absolute + QStringLiteral("-journal"), lock}) {
        // A name alone misses a hard link, and an id alone misses a file not yet made, so both are
        // tried.
        if (resolvedName(own) == name) return true;
        if (id && idOf(own) == id) return true;
    }
    return false;
}

bool isOpenDatabaseFile(const QString& path) {
    QStringList databases;
    {
        const std::lock_guard guard(openMutex);
        // The names are copied out so the file-system calls below run without holding the lock.
        for (const auto& [owner, database] : openDatabases) databases << database;
    }
    return std::any_of(databases.begin(), databases.end(),
                       [&](const QString& database) { return isDatabaseFileOf(database, path); });
}

void registerOpenDatabase(const void* owner, const QString& path) {
    const std::lock_guard guard(openMutex);
    openDatabases[owner] = path;
}

void registerClosedDatabase(const void* owner) {
    const std::lock_guard guard(openMutex);
    openDatabases.erase(owner);
}

}  // namespace rvx::contacts
