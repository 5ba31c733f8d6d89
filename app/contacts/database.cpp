/*
 * Builds the operator's message of a DatabaseError from its kind, sorts engine result codes into
 * those kinds, checks member table names, and writes the delivered database file. The file is
 * built under a temporary name and renamed over the target only after every statement has run.
 */
#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"
#include "app/texts/texts.h"

#include <QFile>

#include <sqlite3.h>

#include <cstdio>

namespace rvx::contacts {

using namespace sql;

// The database file as it is delivered, and member table names.

namespace {

// Other gives the engine's words alone; every other kind puts the Persian sentence from app::texts
// first and the engine's words on the next line.
std::string operatorText(DatabaseError::Kind kind, const QString& engineText) {
    using Kind = DatabaseError::Kind;
    const char* said = nullptr;
    switch (kind) {
    case Kind::Other: return engineText.toStdString();
    case Kind::Busy: said = app::texts::kDatabaseBusy; break;
    case Kind::InUse: said = app::texts::kDatabaseInUse; break;
    case Kind::ReadOnly: said = app::texts::kDatabaseReadOnly; break;
    case Kind::DiskFull: said = app::texts::kDatabaseDiskFull; break;
    case Kind::Damaged: said = app::texts::kDatabaseDamaged; break;
    }
    return std::string(said) + "\n" + engineText.toStdString();
}

}  // namespace

DatabaseError::DatabaseError(const QString& message) : DatabaseError(Kind::Other, message) {}

DatabaseError::DatabaseError(Kind kind, const QString& engineText)
    : std::runtime_error(operatorText(kind, engineText)), kind_(kind), engineText_(engineText.toStdString()) {}

DatabaseError::Kind DatabaseError::kindOfEngineCode(int code) {
    // Only the low byte is compared, so an extended code falls to its primary code: 517 & 0xff is
    // 5, SQLITE_BUSY, which gives Busy.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Kind::Busy;
    case SQLITE_READONLY: return Kind::ReadOnly;
    case SQLITE_FULL: return Kind::DiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Kind::Damaged;
    default: return Kind::Other;
    }
}

DatabaseInUse::DatabaseInUse(std::optional<folderlock::Program> heldBy)
    : DatabaseError(folderlock::heldByText(heldBy)), heldBy_(heldBy) {}

const QString sql::kGroupsTableSql = QStringLiteral("create table groups(code int,gname varchar(50),gcode varchar(18))");

bool isMemberTableName(const QString& name) {
    // "0042" passes, while "", nineteen digits, "12a" or "-1" fail; only ASCII '0'..'9' count.
    if (name.isEmpty() || name.size() > 18) return false;
    for (QChar c : name)
        if (c < u'0' || c > u'9') return false;
    return true;
}

void createDeliveredDatabase(const QString& path) {
    const QString tmp = path + QStringLiteral(".new");
    // Removes what an earlier failed run left, so the new file starts empty.
    QFile::remove(tmp);
    try {
        NamedConnection conn(QStringLiteral("rvx-create-database"), tmp);
        const QSqlDatabase db = conn.database();
        // The delete journal leaves no -wal file beside the delivered file.
        run(db, QStringLiteral("pragma journal_mode=delete"));
        run(db, kGroupsTableSql);
        run(db, QStringLiteral("insert into groups(code,gname,gcode) values(?,?,?)"),
            {0, QString(), QStringLiteral("0")});
    } catch (...) {
        QFile::remove(tmp);
        throw;
    }
    // The rename replaces any file at `path` in one step.
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        throw DatabaseError(QStringLiteral("Cannot write the database file %1").arg(path));
    }
}

}  // namespace rvx::contacts
