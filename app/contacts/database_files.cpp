#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QFile>
#include <QFileInfo>

namespace rvx::contacts {

using namespace sql;

// The journal files beside the database file.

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

}  // namespace rvx::contacts
