#include "app/contacts/database.h"

#include "app/contacts/database_files.h"
#include "app/contacts/database_sql.h"
#include "app/contacts/do_not_call.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::contacts {

using namespace sql;

// ---- connection ------------------------------------------------------------------------

TADOConnection::TADOConnection(QString databasePath) : path_(std::move(databasePath)) {
    static std::atomic<int> serial{0};
    connectionName_ = QStringLiteral("rvx-contacts-%1").arg(++serial);
}

TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::setDatabasePath(const QString& path) {
    if (connected_) throw DatabaseError(QStringLiteral("Cannot change the database of an open connection"));
    path_ = path;
}

void TADOConnection::Open() {
    if (connected_) return;
    const QString path = QFileInfo(path_).absoluteFilePath();
    // The name itself, never what a link there points to: a link at the database's name
    // would send the groups into another file.
    struct stat st {};
    if (path_.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DatabaseError(QStringLiteral("Database file not found: %1").arg(path_));
    if (const folderlock::Claim share = share_.shareDatabase(path); !share.ok()) {
        if (share.error == EWOULDBLOCK) throw DatabaseInUse(share.heldBy);
        throw DatabaseError(QStringLiteral("Cannot lock %1: %2")
                                .arg(folderlock::lockFile(QFileInfo(path).path()),
                                     QString::fromLocal8Bit(std::strerror(share.error))));
    }
    // Read-only is the owner's write bit, for the superuser too, whom the system would let
    // write anything.
    const bool readOnly = (st.st_mode & S_IWUSR) == 0 || ::access(QFile::encodeName(path).constData(), W_OK) != 0;
    try {
        // Opened without the create flag: a missing file is never made here.
        NamedConnection conn(connectionName_,
                             QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                                 (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw")),
                             QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyWaitMs_));
        const QSqlDatabase db = conn.database();
        QSqlQuery q = run(db, QStringLiteral("select 1 from sqlite_master where type='table' and name='groups'"));
        if (!q.next()) throw DatabaseError(QStringLiteral("Not a contacts database (no table groups): %1").arg(path_));
        q.finish();
        // Write-ahead logging with a sync of the log at every commit: a member is on disk
        // when its insert returns, even across a power loss (with synchronous=normal the
        // last commits could be lost), and a commit costs one sync instead of the rollback
        // journal's several. The last connection to close moves the log into the file.
        // A file that is only read keeps its journal and its indexes.
        if (!readOnly) {
            QSqlQuery mode = run(db, QStringLiteral("pragma journal_mode=wal"));
            mode.finish();
            run(db, QStringLiteral("pragma synchronous=full"));
            indexAllMemberTables(db);
            createDoNotCallTable(db);
        }
        conn.release();
    } catch (...) {
        share_.release();
        throw;
    }
    readOnly_ = readOnly;
    registerOpenDatabase(this, path);
    connected_ = true;
}

void TADOConnection::setBusyWaitMs(int ms) {
    busyWaitMs_ = ms;
    if (connected_) run(database(), QStringLiteral("pragma busy_timeout = %1").arg(ms));
}

void TADOConnection::Close() {
    if (!connected_) return;
    for (TDataSet* ds : dataSets_) ds->Close();
    NamedConnection::remove(connectionName_);
    // Only once the engine has let go of the file: until then a backup or restore must not
    // take it.
    share_.release();
    registerClosedDatabase(this);
    connected_ = false;
}

void TADOConnection::CloseForCopy() {
    if (connected_) {
        for (TDataSet* ds : dataSets_) ds->Close();
        // Everything in the log goes into the file, and the log is emptied. The engine
        // answers busy when another connection's reader or writer holds part of the log.
        QSqlQuery q = run(database(), QStringLiteral("pragma wal_checkpoint(truncate)"));
        const bool busy = q.next() && q.value(0).toInt() != 0;
        q.finish();
        if (busy)
            throw DatabaseError(DatabaseError::Kind::InUse, QStringLiteral("The database %1 is in use by another program").arg(path_));
        Close();
    }
    const QFileInfo wal(path_ + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0)
        throw DatabaseError(DatabaseError::Kind::InUse, QStringLiteral("The database %1 is in use by another program").arg(path_));
}

QSqlDatabase TADOConnection::database() const {
    if (!connected_) throw DatabaseError(QStringLiteral("The database connection is closed"));
    return QSqlDatabase::database(connectionName_, false);
}

void TADOConnection::attach(TDataSet* ds) { dataSets_.push_back(ds); }

void TADOConnection::detach(TDataSet* ds) { std::erase(dataSets_, ds); }

// ---- transactions and many members ----------------------------------------------------

TTransaction::TTransaction(TADOConnection& connection) : conn_(connection) {
    static std::atomic<int> serial{0};
    // The outermost one is a plain transaction: a savepoint rolled back and then released
    // would still commit the pages it touched, and the file would change.
    if (conn_.transactions_ > 0) name_ = QStringLiteral("rvx_%1").arg(++serial);
    run(conn_.database(), name_.isEmpty() ? QStringLiteral("begin") : QStringLiteral("savepoint %1").arg(name_));
    ++conn_.transactions_;
    open_ = true;
}

TTransaction::~TTransaction() {
    if (open_) Rollback();
}

void TTransaction::Commit() {
    if (!open_) return;
    run(conn_.database(), name_.isEmpty() ? QStringLiteral("commit") : QStringLiteral("release %1").arg(name_));
    --conn_.transactions_;
    open_ = false;
}

void TTransaction::Rollback() {
    if (!open_) return;
    open_ = false;
    --conn_.transactions_;
    // Never throws: it runs while an error is on its way up.
    if (!conn_.Connected()) return;
    QSqlQuery q(conn_.database());
    if (name_.isEmpty()) {
        q.exec(QStringLiteral("rollback"));
        return;
    }
    q.exec(QStringLiteral("rollback to %1").arg(name_));
    q.exec(QStringLiteral("release %1").arg(name_));
}

}  // namespace rvx::contacts
