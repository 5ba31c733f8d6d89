#include "app/contacts/database_check.h"

#include "app/contacts/database.h"
#include "app/contacts/database_sql.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::contacts {

namespace {

// The first bytes of every database file of the engine.
constexpr char kHeader[] = "SQLite format 3";

DatabaseCheck fault(DatabaseFault f, const QString& detail = {}) { return {f, detail}; }

// A plain file (not a link, a folder or a device) whose header is the engine's.
DatabaseCheck checkFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fault(DatabaseFault::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    char header[sizeof kHeader] = {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = plain ? ::read(fd, header, sizeof header) : -1;
    ::close(fd);
    if (!plain) return fault(DatabaseFault::Unreadable);
    if (n != ssize_t(sizeof header) || std::memcmp(header, kHeader, sizeof header) != 0)
        return fault(DatabaseFault::NotADatabase);
    return {};
}

// A statement as the engine keeps it, reduced to what decides its meaning: lower case,
// identifier quotes gone, every run of blanks and line breaks one blank and none beside a
// parenthesis or comma, and without the "if not exists" of our own statements.
QString shape(QString statement) {
    static const QRegularExpression quotes(QStringLiteral("[\"`\\[\\]]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression punctuation(QStringLiteral(" ?([(),]) ?"));
    statement = statement.toLower().remove(quotes).replace(blanks, QStringLiteral(" "));
    statement.replace(punctuation, QStringLiteral("\\1"));
    return statement.replace(QLatin1String(" if not exists "), QStringLiteral(" ")).trimmed();
}

// The columns of `table` as the engine describes them (hidden and computed ones too).
QStringList columnsOf(const QSqlDatabase& db, const QString& table) {
    QStringList columns;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("pragma table_xinfo(%1)").arg(sql::quoted(table)))) return {q.lastError().text()};
    while (q.next()) {
        QStringList column;
        for (int i = 1; i < 7; ++i) column << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString().toLower());
        columns << column.join(u'|');
    }
    return columns;
}

// The program's own tables, made in memory: what the columns of a checked table must be.
class Reference {
public:
    Reference() : name_(QStringLiteral("rvx-check-reference-%1").arg(++serial_)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open()) return;
        QSqlQuery q(db);
        q.exec(sql::kGroupsTableSql);
        q.exec(sql::kDoNotCallTableSql);
        q.exec(QStringLiteral("create table \"1\"") + sql::kMemberColumnsSql);
        groups_ = columnsOf(db, QStringLiteral("groups"));
        doNotCall_ = columnsOf(db, QStringLiteral("do_not_call"));
        members_ = columnsOf(db, QStringLiteral("1"));
        db.close();
    }
    ~Reference() { QSqlDatabase::removeDatabase(name_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // The statement and the columns a table of this name must have; empty when the
    // program makes no such table.
    std::optional<std::pair<QString, QStringList>> table(const QString& name) const {
        if (name == u"groups") return std::pair{sql::kGroupsTableSql, groups_};
        if (name == u"do_not_call") return std::pair{sql::kDoNotCallTableSql, doNotCall_};
        if (isMemberTableName(name))
            return std::pair{QStringLiteral("create table %1").arg(name) + sql::kMemberColumnsSql, members_};
        return std::nullopt;
    }

private:
    static inline std::atomic<int> serial_{0};
    QString name_;
    QStringList groups_, doNotCall_, members_;
};

struct SchemaObject {
    QString type, name, table, sql;
};

QString named(const SchemaObject& o) { return o.type + u' ' + o.name; }

// Each object of the schema must be one the program makes, exactly as it makes it: its
// statement, and for a table the columns the engine made of it.
DatabaseCheck checkObject(const QSqlDatabase& db, const Reference& reference, const SchemaObject& o) {
    if (o.type == u"table") {
        const auto expected = reference.table(o.name);
        if (!expected) return fault(DatabaseFault::ForeignObject, named(o));
        if (shape(o.sql) != shape(expected->first) || columnsOf(db, o.name) != expected->second)
            return fault(DatabaseFault::WrongColumns, named(o));
        return {};
    }
    if (o.type == u"index") {
        // The engine's own index of the do-not-call list's key has no statement.
        if (o.sql.isEmpty() && o.table == u"do_not_call" && o.name.startsWith(QLatin1String("sqlite_autoindex_do_not_call_")))
            return {};
        if (isMemberTableName(o.table)) {
            const auto statements = sql::memberIndexStatements(o.table);
            const auto own = statements.find(o.name);
            if (own != statements.end() && shape(o.sql) == shape(own->second)) return {};
        }
        return fault(DatabaseFault::ForeignObject, named(o));
    }
    // Triggers (a delete on the next insert) and views (in a table's place) are never ours.
    return fault(DatabaseFault::ForeignObject, named(o));
}

DatabaseCheck checkTables(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("pragma integrity_check")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    QStringList problems;
    while (q.next()) problems << q.value(0).toString();
    if (problems != QStringList{QStringLiteral("ok")})
        return fault(DatabaseFault::Damaged, problems.mid(0, 3).join(u'\n'));

    std::vector<SchemaObject> objects;
    if (!q.exec(QStringLiteral("select type, name, tbl_name, sql from sqlite_master order by rowid")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    while (q.next())
        objects.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
    const auto table = [&](const QString& name) {
        return std::any_of(objects.begin(), objects.end(),
                           [&](const SchemaObject& o) { return o.type == u"table" && o.name == name; });
    };

    if (!table(QStringLiteral("groups"))) {
        // (A view in its place is named for what it is.)
        for (const SchemaObject& o : objects)
            if (o.name == u"groups") return fault(DatabaseFault::ForeignObject, named(o));
        return fault(DatabaseFault::NoGroupsTable);
    }
    const Reference reference;
    for (const SchemaObject& o : objects)
        if (DatabaseCheck c = checkObject(db, reference, o); !c.ok()) return c;
    if (!q.exec(QStringLiteral("select gcode from groups where code<>0")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    while (q.next()) {
        const QString name = q.value(0).toString().trimmed();
        if (!isMemberTableName(name) || !table(name)) return fault(DatabaseFault::MissingMemberTable, name);
    }
    return {};
}

}  // namespace

DatabaseCheck checkDatabaseFile(const QString& path) {
    if (DatabaseCheck file = checkFile(path); !file.ok()) return file;
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("rvx-check-%1").arg(++serial);
    DatabaseCheck result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QUrl url = QUrl::fromLocalFile(path);
        url.setQuery(QStringLiteral("immutable=1"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        db.setDatabaseName(url.toString(QUrl::FullyEncoded));
        if (!db.open()) {
            result = fault(DatabaseFault::NotADatabase, db.lastError().text());
        } else {
            result = checkTables(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace rvx::contacts
