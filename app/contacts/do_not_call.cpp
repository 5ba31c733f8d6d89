#include "app/contacts/do_not_call.h"

#include "app/contacts/database_sql.h"
#include "app/contacts/phone_number.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace rvx::contacts {

namespace {

using sql::run;

// `number` in comparable form when the list can hold it.
std::optional<QString> listable(const QString& number) {
    const QString n = comparableNumber(number);
    if (!isDialableNumber(n) || n.size() > kDoNotCallNumberSize) return std::nullopt;
    return n;
}

// An entry as the list shows it: the number in its comparable form, whatever form the
// program that stored it used.
DoNotCallEntry entryOf(const QSqlQuery& q) {
    const qint64 reason = q.value(2).toLongLong();
    return {.number = comparableNumber(q.value(0).toString()),
            .added = QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC),
            .reason = reason == 1 ? DoNotCallReason::ByKey
                      : reason == 2 ? DoNotCallReason::Imported
                                    : DoNotCallReason::ByHand};
}

const char* const kColumns = "select number, added, reason from do_not_call ";

// The entries not in the comparable form this program stores: written by another program
// ("555-1231", Persian digits, blanks, a number kept as an integer). Normally none, so the
// scan costs little; what they hold is compared in that form here.
const char* const kOtherForms =
    "not (typeof(number) = 'text' and ("
    "(number glob '[0-9]*' and number not glob '*[^0-9]*') or "
    "(number glob '+[0-9]*' and substr(number, 2) not glob '*[^0-9]*')))";

}  // namespace

const QString sql::kDoNotCallTableSql = QStringLiteral(
    "create table if not exists do_not_call ("
    "number varchar(20) primary key not null, "
    "added integer not null, "
    "reason integer not null check (reason in (0, 1, 2)))");

void createDoNotCallTable(const QSqlDatabase& db) { run(db, sql::kDoNotCallTableSql); }

bool DoNotCallList::tableExists() const {
    // The kind at the list's name, the triggers that name the list, and the declared type
    // of its number column, in one look.
    QSqlQuery q = run(conn_.database(),
                       QStringLiteral("select type, "
                                      "(select count(*) from sqlite_master where type = 'trigger' and "
                                      "(tbl_name = 'do_not_call' collate nocase or sql like '%do\\_not\\_call%' escape '\\')), "
                                      "(select upper(type) from pragma_table_info('do_not_call') where name = 'number' collate nocase) "
                                      "from sqlite_master where name = 'do_not_call' collate nocase"));
    if (!q.next()) return false;
    // A view (or anything else) at the list's name may show any rows or none, whatever the
    // numbers listed: it is a list that cannot be read.
    const QString type = q.value(0).toString();
    if (type != u"table") throw DatabaseError(QStringLiteral("do_not_call is a %1, not a table").arg(type));
    // A trigger can take away or hide what is added or removed ("delete from do_not_call"
    // after each insert), so a number said to be listed would be dialled.
    if (q.value(1).toLongLong() > 0) throw DatabaseError(QStringLiteral("do_not_call has triggers"));
    // A number column of numeric type drops the leading zeros of what is stored in it.
    const QString numberType = q.value(2).toString();
    if (numberType.contains(u"INT") ||
        (!numberType.isEmpty() && !numberType.contains(u"CHAR") && !numberType.contains(u"TEXT") &&
         !numberType.contains(u"CLOB") && !numberType.contains(u"BLOB"))) {
        throw DatabaseError(QStringLiteral("do_not_call keeps its numbers as %1, not as text").arg(numberType));
    }
    return true;
}

const std::vector<DoNotCallList::StoredEntry>& DoNotCallList::otherForms() const {
    if (!otherForms_) {
        otherForms_.emplace();
        QSqlQuery q = run(conn_.database(), QLatin1String(kColumns) + QStringLiteral("where ") + QLatin1String(kOtherForms));
        while (q.next()) {
            // A list made of such entries is no list this program wrote: held whole it could
            // take any amount of memory, so beyond the bound it cannot be read.
            if (otherForms_->size() == kDoNotCallOtherFormsLimit) {
                otherForms_.reset();
                throw DatabaseError(QStringLiteral("do_not_call holds more than %1 numbers in another form")
                                        .arg(kDoNotCallOtherFormsLimit));
            }
            otherForms_->push_back({q.value(0), entryOf(q)});
        }
    }
    return *otherForms_;
}

std::vector<DoNotCallList::StoredEntry> DoNotCallList::stored(const QString& number) const {
    std::vector<StoredEntry> out;
    const auto n = listable(number);
    if (!n || !tableExists()) return out;
    QSqlQuery q = run(conn_.database(),
                       QLatin1String(kColumns) + QStringLiteral("where number = ? and typeof(number) = 'text'"), {*n});
    while (q.next()) out.push_back({q.value(0), entryOf(q)});
    for (const StoredEntry& e : otherForms()) {
        if (e.entry.number == *n) out.push_back(e);
    }
    return out;
}

bool DoNotCallList::Contains(const QString& number) const { return Find(number).has_value(); }

std::optional<DoNotCallEntry> DoNotCallList::Find(const QString& number) const {
    auto found = stored(number);
    if (found.empty()) return std::nullopt;
    return std::move(found.front().entry);
}

DoNotCallAdd DoNotCallList::Add(const QString& number, DoNotCallReason reason, const QDateTime& when) {
    const auto n = listable(number);
    if (!n) return DoNotCallAdd::NotANumber;
    if (!stored(*n).empty()) return DoNotCallAdd::AlreadyListed;
    const QSqlDatabase db = conn_.database();
    createDoNotCallTable(db);
    QSqlQuery q = run(db, QStringLiteral("insert or ignore into do_not_call (number, added, reason) values (?, ?, ?)"),
                       {*n, when.toSecsSinceEpoch(), int(reason)});
    return q.numRowsAffected() == 1 ? DoNotCallAdd::Added : DoNotCallAdd::AlreadyListed;
}

bool DoNotCallList::Remove(const QString& number) {
    // Every entry of the number goes, in whatever form it was stored.
    int removed = 0;
    for (const StoredEntry& e : stored(number)) {
        removed += run(conn_.database(), QStringLiteral("delete from do_not_call where number = ?"), {e.key})
                       .numRowsAffected();
    }
    otherForms_.reset();
    return removed > 0;
}

QVector<DoNotCallEntry> DoNotCallList::Search(const QString& fragment) const {
    QVector<DoNotCallEntry> out;
    const QString f = comparableNumber(fragment);
    if ((!f.isEmpty() && !isDialableNumber(f) && f != u"+") || !tableExists()) return out;
    QSqlQuery q = run(conn_.database(),
                       QLatin1String(kColumns) + QStringLiteral("where instr(number, ?) > 0 or ") +
                           QLatin1String(kOtherForms),
                       {f});
    while (q.next()) {
        DoNotCallEntry e = entryOf(q);
        if (e.number.contains(f)) out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DoNotCallEntry& a, const DoNotCallEntry& b) { return a.number < b.number; });
    return out;
}

int DoNotCallList::Count() const {
    if (!tableExists()) return 0;
    QSqlQuery q = run(conn_.database(), QStringLiteral("select count(*) from do_not_call"));
    return q.next() ? q.value(0).toInt() : 0;
}

}  // namespace rvx::contacts
