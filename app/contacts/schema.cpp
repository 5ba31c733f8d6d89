#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <algorithm>

namespace rvx::contacts {

using namespace sql;

// The member table's columns, in the order and with the types every member table has.
// The line break after `targ` is kept from the program's original statement; it is
// white space to the engine.
const QString sql::kMemberColumnsSql = QStringLiteral(
    "(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),"
    "num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),\r\n"
    "tar1 varchar(5),tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),"
    "tar6 varchar(5),tar7 varchar(5),tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),"
    "tar11 varchar(5),tar12 varchar(5),tare int)");

namespace {

// The indexes of a member table, for what the program asks of it: the date filters
// compare one date column each with a month/day text; the instalment filter compares
// `tarN` and then `tare`, so each instalment column is indexed with `tare` and every term
// of its twelve-way "or" is one index search; a new member's id is max(id+1). The names
// join the table's number and a word, so they never collide with a member table's name.
struct MemberIndex {
    QString name;     // after "N_"
    QString columns;  // the indexed columns or expression
    QStringList needs;
};

const std::vector<MemberIndex>& memberIndexes() {
    static const std::vector<MemberIndex> indexes = [] {
        std::vector<MemberIndex> v;
        for (const char* c : {"tart", "tarezd", "targ"}) v.push_back({c, c, {c}});
        for (int i = 1; i <= 12; ++i) {
            const QString c = QStringLiteral("tar%1").arg(i);
            v.push_back({c, c + QStringLiteral(",tare"), {c, QStringLiteral("tare")}});
        }
        v.push_back({QStringLiteral("nextid"), QStringLiteral("(id+1)"), {QStringLiteral("id")}});
        return v;
    }();
    return indexes;
}

QString indexStatement(const QString& table, const MemberIndex& ix) {
    return QStringLiteral("create index if not exists %1 on %2(%3)")
        .arg(quoted(table + u'_' + ix.name), quoted(table), ix.columns);
}

}  // namespace

std::map<QString, QString> sql::memberIndexStatements(const QString& table) {
    std::map<QString, QString> statements;
    for (const MemberIndex& ix : memberIndexes()) statements[table + u'_' + ix.name] = indexStatement(table, ix);
    return statements;
}

// Creates the indexes a member table lacks, for the columns it has (a damaged table
// missing a column only goes without that index). `existing` lists the database's index
// names.
void sql::createMemberIndexes(const QSqlDatabase& db, const QString& table, const QStringList& existing) {
    QStringList columns;
    QSqlQuery info = run(db, QStringLiteral("pragma table_info(%1)").arg(quoted(table)));
    while (info.next()) columns << info.value(1).toString().toLower();
    for (const MemberIndex& ix : memberIndexes()) {
        if (existing.contains(table + u'_' + ix.name)) continue;
        if (!std::all_of(ix.needs.begin(), ix.needs.end(), [&](const QString& c) { return columns.contains(c); }))
            continue;
        run(db, indexStatement(table, ix));
    }
}

void sql::dropMemberIndexes(const QSqlDatabase& db, const QString& table) {
    for (const MemberIndex& ix : memberIndexes())
        run(db, QStringLiteral("drop index if exists %1").arg(quoted(table + u'_' + ix.name)));
}

// Gives every member table of the database the indexes it lacks; a database made by an
// older version gains them at its first open.
void sql::indexAllMemberTables(const QSqlDatabase& db) {
    QStringList tables, indexes;
    QSqlQuery q = run(db, QStringLiteral("select type, name from sqlite_master where type in ('table','index')"));
    while (q.next()) (q.value(0).toString() == u"table" ? tables : indexes) << q.value(1).toString();
    q.finish();
    tables.removeIf([](const QString& t) { return !isMemberTableName(t); });
    if (tables.isEmpty()) return;
    run(db, QStringLiteral("begin"));
    try {
        for (const QString& t : tables) createMemberIndexes(db, t, indexes);
        run(db, QStringLiteral("commit"));
    } catch (...) {
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        throw;
    }
}

void TCreateTableQuery::CreateMemberTable(const QString& name) {
    const QSqlDatabase db = conn_.database();
    const QString table = checkedMemberTable(name);
    // The table and its indexes are made together or not at all.
    TTransaction t(conn_);
    run(db, QStringLiteral("create table %1").arg(quoted(table)) + kMemberColumnsSql);
    createMemberIndexes(db, table, {});
    t.Commit();
}

void TDropTableQuery::DropMemberTable(const QString& name) {
    run(conn_.database(), QStringLiteral("drop table %1").arg(quoted(checkedMemberTable(name))));
}

// ---- member values ---------------------------------------------------------------------

QString monthDayText(const QString& monthBox, const QString& dayBox) {
    return toCodePageText(monthBox + u'/' + dayBox);
}

qint64 tareValue(const QString& yearBox, const QString& monthBox, const QString& dayBox) {
    if (yearBox.isEmpty() || monthBox.isEmpty() || dayBox.isEmpty()) return kNoLastInstalment;
    const QString joined = toCodePageText(yearBox + monthBox + dayBox);
    if (joined.size() > 18) return kNoLastInstalment;
    for (QChar c : joined)
        if (c < u'0' || c > u'9') return kNoLastInstalment;
    return joined.toLongLong();
}

// ---- member columns --------------------------------------------------------------------

const MemberColumn kMemberColumns[22] = {
    {"id", ""},
    {"name", "نام", 40},
    {"family", "نام خانوادگي", 50},
    {"shsh", "شماره شناسنامه", 15},
    {"cod", "کد ملي يا ...", 15},
    {"num", "شماره تلفن", 15},
    {"tart", "تاريخ تولد", 5},
    {"tarezd", "تاريخ ازدواج", 5},
    {"targ", "تاريخ قرارداد", 5},
    {"tar1", "تاريخ اقساط", 5},
    {"tar2", "تاريخ اقساط", 5},
    {"tar3", "تاريخ اقساط", 5},
    {"tar4", "تاريخ اقساط", 5},
    {"tar5", "تاريخ اقساط", 5},
    {"tar6", "تاريخ اقساط", 5},
    {"tar7", "تاريخ اقساط", 5},
    {"tar8", "تاريخ اقساط", 5},
    {"tar9", "تاريخ اقساط", 5},
    {"tar10", "تاريخ اقساط", 5},
    {"tar11", "تاريخ اقساط", 5},
    {"tar12", "تاريخ اقساط", 5},
    {"tare", "آخرين قسط"},
};

}  // namespace rvx::contacts
