#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <algorithm>

namespace rvx::contacts {

using namespace sql;

// Many members into one member table, and the numbers of a member table.

TMemberAppender::TMemberAppender(TADOConnection& connection, const QString& table, bool deferIndexes)
    : conn_(connection), table_(checkedMemberTable(table)), deferred_(deferIndexes) {
    const QSqlDatabase db = connection.database();
    const QString t = quoted(checkedMemberTable(table));
    QSqlQuery info = run(db, QStringLiteral("pragma table_info(%1)").arg(t));
    QStringList cols, marks;
    while (info.next()) {
        fields_ << fieldDef(info.value(1).toString(), info.value(2).toString());
        cols << quoted(fields_.back().name);
        marks << QStringLiteral("?");
    }
    if (fields_.isEmpty()) run(db, QStringLiteral("select * from %1 where 0").arg(t));  // the engine's error
    if (deferred_) dropMemberIndexes(db, table_);
    insert_ = prepared(db, QStringLiteral("insert into %1(%2) values(%3)").arg(t, cols.join(u','), marks.join(u',')));
}

void TMemberAppender::Append(const QVector<QVariant>& values) {
    if (values.size() != fields_.size())
        throw DatabaseError(QStringLiteral("%1 values for %2 columns").arg(values.size()).arg(fields_.size()));
    for (int i = 0; i < fields_.size(); ++i) insert_.bindValue(i, fieldValueOfType(fields_[i], values[i]));
    execOrThrow(insert_);
}

void TMemberAppender::Finish() {
    if (!deferred_) return;
    createMemberIndexes(conn_.database(), table_, {});
    deferred_ = false;
}

qint64 readMemberNumbers(TADOConnection& connection, const QString& table,
                         const std::function<void(const QString&)>& each) {
    QSqlQuery q = run(connection.database(),
                      QStringLiteral("select num, id from %1 order by rowid").arg(quoted(checkedMemberTable(table))));
    qint64 maxId = 0;
    while (q.next()) {
        each(q.value(0).toString());
        maxId = std::max(maxId, q.value(1).toLongLong());
    }
    return maxId;
}

}  // namespace rvx::contacts
