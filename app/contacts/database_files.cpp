#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace rvx::contacts {

using namespace sql;

// Whole-file copies of the database (backup and restore) and the journal files beside it.

namespace {

// The files the engine may keep beside a database file: the write-ahead log, its index,
// and the rollback journal.
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace

void removeStaleCompanionFiles(const QString& databasePath) {
    for (const char* suffix : kCompanionSuffixes) {
        const QString f = databasePath + QLatin1String(suffix);
        if (QFileInfo::exists(f) && !QFile::remove(f))
            throw DatabaseError(QStringLiteral("Cannot remove %1").arg(f));
    }
}

void copyDatabaseFile(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("Cannot read %1: %2").arg(from, in.errorString()));
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
    char buf[1 << 16];
    for (;;) {
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) throw DatabaseError(QStringLiteral("Cannot read %1: %2").arg(from, in.errorString()));
        if (n == 0) break;
        if (out.write(buf, n) != n)
            throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
    }
    // The journal files of the file being replaced would be read as this file's.
    removeStaleCompanionFiles(to);
    if (!out.commit()) throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
}

}  // namespace rvx::contacts
