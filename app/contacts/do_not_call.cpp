#include "app/contacts/do_not_call.h"

#include "app/contacts/database_sql.h"
#include "app/contacts/phone_number.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace rvx::contacts {

namespace {

QSqlQuery exec(const QSqlDatabase& db, const QString& sql, const QVariantList& binds = {}) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) throw DatabaseError(q.lastError().text());
    for (const QVariant& v : binds) q.addBindValue(v);
    if (!q.exec()) throw DatabaseError(q.lastError().text());
    return q;
}

// `number` in comparable form when the list can hold it.
std::optional<QString> listable(const QString& number) {
    const QString n = comparableNumber(number);
    if (!isDialableNumber(n) || n.size() > kDoNotCallNumberSize) return std::nullopt;
    return n;
}

DoNotCallEntry entryOf(const QSqlQuery& q) {
    const qint64 reason = q.value(2).toLongLong();
    return {.number = q.value(0).toString(),
            .added = QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC),
            .reason = reason == 1 ? DoNotCallReason::ByKey
                      : reason == 2 ? DoNotCallReason::Imported
                                    : DoNotCallReason::ByHand};
}

const char* const kColumns = "select number, added, reason from do_not_call ";

}  // namespace

const QString sql::kDoNotCallTableSql = QStringLiteral(
    "create table if not exists do_not_call ("
    "number varchar(20) primary key not null, "
    "added integer not null, "
    "reason integer not null check (reason in (0, 1, 2)))");

void createDoNotCallTable(const QSqlDatabase& db) { exec(db, sql::kDoNotCallTableSql); }

bool DoNotCallList::tableExists() const {
    return exec(conn_.database(),
                QStringLiteral("select 1 from sqlite_master where type='table' and name='do_not_call'"))
        .next();
}

bool DoNotCallList::Contains(const QString& number) const { return Find(number).has_value(); }

std::optional<DoNotCallEntry> DoNotCallList::Find(const QString& number) const {
    const auto n = listable(number);
    if (!n || !tableExists()) return std::nullopt;
    QSqlQuery q = exec(conn_.database(), QLatin1String(kColumns) + QStringLiteral("where number = ?"), {*n});
    if (!q.next()) return std::nullopt;
    return entryOf(q);
}

DoNotCallAdd DoNotCallList::Add(const QString& number, DoNotCallReason reason, const QDateTime& when) {
    const auto n = listable(number);
    if (!n) return DoNotCallAdd::NotANumber;
    const QSqlDatabase db = conn_.database();
    createDoNotCallTable(db);
    QSqlQuery q = exec(db, QStringLiteral("insert or ignore into do_not_call (number, added, reason) values (?, ?, ?)"),
                       {*n, when.toSecsSinceEpoch(), int(reason)});
    return q.numRowsAffected() == 1 ? DoNotCallAdd::Added : DoNotCallAdd::AlreadyListed;
}

bool DoNotCallList::Remove(const QString& number) {
    const auto n = listable(number);
    if (!n || !tableExists()) return false;
    return exec(conn_.database(), QStringLiteral("delete from do_not_call where number = ?"), {*n})
               .numRowsAffected() == 1;
}

QVector<DoNotCallEntry> DoNotCallList::Search(const QString& fragment) const {
    QVector<DoNotCallEntry> out;
    const QString f = comparableNumber(fragment);
    if ((!f.isEmpty() && !isDialableNumber(f) && f != u"+") || !tableExists()) return out;
    QSqlQuery q = exec(conn_.database(),
                       QLatin1String(kColumns) + QStringLiteral("where instr(number, ?) > 0 order by number"), {f});
    while (q.next()) out.push_back(entryOf(q));
    return out;
}

int DoNotCallList::Count() const {
    if (!tableExists()) return 0;
    QSqlQuery q = exec(conn_.database(), QStringLiteral("select count(*) from do_not_call"));
    return q.next() ? q.value(0).toInt() : 0;
}

}  // namespace rvx::contacts
