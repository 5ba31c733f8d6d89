// The database file taken alone, for a backup or a restore.
//
// The engine is asked for the file with its exclusive locking: it refuses (DatabaseInUse)
// while any other connection, of one of our programs or of any other, holds the file open,
// and while it is held no other connection can read or write it. The log is moved into the
// file first, so that the file alone is the whole database.
//
// The file is read through the engine's own descriptor. Opening and closing the file by
// hand would not do: the engine's locks are the process's record locks, and closing any
// descriptor of a file drops all of them, after which another program takes itself for the
// last user and removes the log this one still writes.
//
// The folder's locks (folderlock.h) keep our own programs out first; this is the check, at
// the moment of the copy, that nothing else holds the file.
#pragma once

#include <QString>

#include <functional>

struct sqlite3;
struct sqlite3_file;

namespace rvx::contacts {

class SoleDatabase {
public:
    // Takes the database at `path` (a link there is not followed). Throws DatabaseInUse
    // when another connection holds it, DatabaseError when it cannot be opened or its log
    // cannot be moved into it.
    explicit SoleDatabase(const QString& path);
    ~SoleDatabase();
    SoleDatabase(const SoleDatabase&) = delete;
    SoleDatabase& operator=(const SoleDatabase&) = delete;

    // The file's size in bytes.
    qint64 size() const;
    // Writes the whole file to `fd` at its current position, calling `progress` with the
    // bytes done and the total after each piece (false from it stops the copy: ECANCELED).
    // 0, or an errno value.
    int copyTo(int fd, const std::function<bool(qint64 done, qint64 total)>& progress = {});
    // Switches the file to the rollback journal, which removes its log (only the sole user
    // can), and lets it go: nothing of the engine's is then left beside the file that a
    // file put in its place would read as its own. Throws DatabaseError.
    void closeWithoutLog();

private:
    void fail(const char* what) const;
    sqlite3* db_ = nullptr;
    sqlite3_file* file_ = nullptr;
};

}  // namespace rvx::contacts
