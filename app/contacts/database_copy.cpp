/*
 * Takes a contacts database alone through the engine with exclusive locking, copies its bytes
 * through the engine's own file handle to a descriptor, and can switch it out of write-ahead
 * logging before letting it go. The constructor runs its steps in order: plain file, open,
 * exclusive lock, a first read that takes the lock, log checkpoint when writable, then the file
 * handle. Any failure closes the connection and rethrows. size and copyTo depend on file_, which
 * closeWithoutLog clears; afterwards size returns -1 and copyTo returns EIO.
 */
#include "app/contacts/database_copy.h"

#include "app/contacts/database.h"
#include "foundation/safefile/safe_file.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace rvx::contacts {

namespace {

// Copy piece of 2^20 bytes (1 MiB).
constexpr qint64 kPiece = qint64(1) << 20;

}  // namespace

// Joins the caller's words with the engine's last error on this connection; with no connection the
// engine part is empty. It always throws, which the constructor's catch blocks rely on for
// cleanup.
void SoleDatabase::fail(const char* what) const {
    const QString engine = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
    throw DatabaseError(QString::fromUtf8(what) + QStringLiteral(": ") + engine);
}

SoleDatabase::SoleDatabase(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Only a plain file: a FIFO at the name would block the first read for ever.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DatabaseError(QStringLiteral("Database file not found: %1").arg(path));
    // Read-only is the owner's write bit, for the superuser too.
    const bool readOnly = (st.st_mode & S_IWUSR) == 0;
    // SQLITE_OPEN_NOFOLLOW makes the engine refuse a link at the name, matching the lstat check
    // above.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(name.constData(), &db_, flags, nullptr) != SQLITE_OK) {
        // The open can leave a handle behind even when it fails, so it is closed here once fail
        // has taken its message.
        try {
            fail("Cannot open the database");
        } catch (...) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }
    try {
        // Exclusive locking before the first read: the engine takes the file alone (and
        // keeps the log's index in its own memory) or answers busy at once.
        if (sqlite3_exec(db_, "pragma locking_mode=exclusive", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("Cannot lock the database");
        // This first read is what takes the exclusive lock; busy or locked means another
        // connection holds the file, so it is reported as DatabaseInUse rather than as an error.
        const int read = sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
        if (read == SQLITE_BUSY || read == SQLITE_LOCKED) throw DatabaseInUse(std::nullopt);
        if (read != SQLITE_OK) fail("Cannot read the database");
        // The truncating checkpoint moves the log into the file and empties the log. A read-only
        // file is checked below instead.
        if (!readOnly && sqlite3_exec(db_, "pragma wal_checkpoint(truncate)", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("Cannot move the log into the database");
        // The engine's own file handle is kept for size and copyTo, so no second descriptor of the
        // file is ever opened.
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_ ||
            !file_->pMethods)
            fail("Cannot reach the database file");
        if (readOnly) {
            // A read-only file cannot take its log in: copied without it, it would lack
            // what the log holds.
            sqlite3_file* log = nullptr;
            sqlite3_int64 logSize = 0;
            if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
                log->pMethods && log->pMethods->xFileSize(log, &logSize) == SQLITE_OK && logSize > 0)
                throw DatabaseError(QStringLiteral("The read-only database %1 has changes in its log").arg(path));
        }
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

SoleDatabase::~SoleDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

qint64 SoleDatabase::size() const {
    sqlite3_int64 n = 0;
    if (!file_ || file_->pMethods->xFileSize(file_, &n) != SQLITE_OK) return -1;
    return n;
}

int SoleDatabase::copyTo(int fd, const std::function<bool(qint64, qint64)>& progress) {
    const qint64 total = size();
    if (total < 0) return EIO;
    // The buffer is min(total, kPiece): a 2.5 MiB file is read as 1 MiB, 1 MiB and 0.5 MiB at
    // offsets 0, 1 MiB and 2 MiB. An empty file runs no piece and returns 0.
    std::vector<char> buffer(std::size_t(std::min(total, kPiece)));
    for (qint64 done = 0; done < total;) {
        const int n = int(std::min(kPiece, total - done));
        // An engine read failure becomes EIO, while a write failure returns writeAll's errno
        // unchanged.
        if (file_->pMethods->xRead(file_, buffer.data(), n, done) != SQLITE_OK) return EIO;
        if (const int e = safefile::writeAll(fd, std::string_view(buffer.data(), std::size_t(n))); e != 0) return e;
        done += n;
        // If progress returns false, the bytes written so far stay in fd.
        if (progress && !progress(done, total)) return ECANCELED;
    }
    return 0;
}

void SoleDatabase::closeWithoutLog() {
    if (!db_) return;
    sqlite3_stmt* mode = nullptr;
    QString answer;
    if (sqlite3_prepare_v2(db_, "pragma journal_mode=delete", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW)
        answer = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)));
    sqlite3_finalize(mode);
    if (answer != u"delete") fail("Cannot remove the database's log");
    file_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

}  // namespace rvx::contacts
