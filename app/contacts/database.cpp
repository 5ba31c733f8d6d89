#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QFile>

#include <cstdio>

namespace rvx::contacts {

using namespace sql;

// The database file as it is delivered, and member table names.

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

DatabaseInUse::DatabaseInUse(std::optional<folderlock::Program> heldBy)
    : DatabaseError(folderlock::heldByText(heldBy)), heldBy_(heldBy) {}

const QString sql::kGroupsTableSql = QStringLiteral("create table groups(code int,gname varchar(50),gcode varchar(18))");

bool isMemberTableName(const QString& name) {
    if (name.isEmpty() || name.size() > 18) return false;
    for (QChar c : name)
        if (c < u'0' || c > u'9') return false;
    return true;
}

void createDeliveredDatabase(const QString& path) {
    const QString tmp = path + QStringLiteral(".new");
    QFile::remove(tmp);
    try {
        NamedConnection conn(QStringLiteral("rvx-create-database"), tmp);
        const QSqlDatabase db = conn.database();
        run(db, QStringLiteral("pragma journal_mode=delete"));
        run(db, kGroupsTableSql);
        run(db, QStringLiteral("insert into groups(code,gname,gcode) values(?,?,?)"),
            {0, QString(), QStringLiteral("0")});
    } catch (...) {
        QFile::remove(tmp);
        throw;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        throw DatabaseError(QStringLiteral("Cannot write the database file %1").arg(path));
    }
}

}  // namespace rvx::contacts
