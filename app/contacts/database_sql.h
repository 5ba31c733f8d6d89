// The statement helpers shared by the pieces of the contacts database layer (internal to
// it): prepared and run statements whose failures throw DatabaseError, quoted identifiers,
// the member table name check, the check of a value against its column, and a named Qt
// connection that is removed again when it goes out of scope.
#pragma once

#include "app/contacts/code_page_text.h"
#include "app/contacts/database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>
#include <map>

namespace rvx::contacts::sql {

inline const QString kDriver = QStringLiteral("QSQLITE");

inline QString quoted(const QString& identifier) { return u'"' + identifier + u'"'; }

// The engine's error with its kind, told by the engine's result code.
inline DatabaseError engineError(const QSqlError& e) {
    bool known = false;
    const int code = e.nativeErrorCode().toInt(&known);
    return DatabaseError(known ? DatabaseError::kindOfEngineCode(code) : DatabaseError::Kind::Other, e.text());
}

[[noreturn]] inline void fail(const QSqlError& e) { throw engineError(e); }

inline QSqlQuery prepared(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) fail(q.lastError());
    return q;
}

inline void execOrThrow(QSqlQuery& q) {
    if (!q.exec()) fail(q.lastError());
}

// Runs one statement with positional bound values.
inline QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& binds = {}) {
    QSqlQuery q = prepared(db, sql);
    for (const QVariant& v : binds) q.addBindValue(v);
    execOrThrow(q);
    return q;
}

inline QString checkedMemberTable(const QString& name) {
    if (!isMemberTableName(name))
        throw DatabaseError(QStringLiteral("Invalid member table name: \"%1\"").arg(name));
    return name;
}

// The engine's refusals of a value that does not fit its column.
[[noreturn]] inline void refuseValue(const TFieldDef& f, const QString& why) {
    throw DatabaseError(QStringLiteral("Field '%1': %2").arg(f.name, why));
}

[[noreturn]] inline void refuseTooLong(const TFieldDef& f, qsizetype characters) {
    refuseValue(f, QStringLiteral("the field is too small to accept the amount of data you "
                                  "attempted to add (%1 characters, at most %2)")
                       .arg(characters)
                       .arg(f.size));
}

inline bool inIntegerRange(qint64 n) {
    return n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max();
}

[[noreturn]] inline void refuseOutOfRange(const TFieldDef& f, const QString& text) {
    refuseValue(f, QStringLiteral("'%1' is out of the range of a long integer").arg(text));
}

// `v` as the column `f` stores it, or a DatabaseError when the column cannot hold it.
inline QVariant fieldValueOfType(const TFieldDef& f, const QVariant& v) {
    if (v.isNull()) return {};
    switch (f.type) {
    case TFieldType::ftUnknown:
        return v;
    case TFieldType::ftInteger: {
        const QString text = toCodePageText(v.toString()).trimmed();
        if (text.isEmpty()) return {};
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        if (!ok) refuseValue(f, QStringLiteral("'%1' is not a valid integer value").arg(text));
        if (!inIntegerRange(n)) refuseOutOfRange(f, text);
        return n;
    }
    case TFieldType::ftString: {
        const QString text = toCodePageText(v.toString());
        if (text.size() > f.size) refuseTooLong(f, text.size());
        return text;
    }
    }
    return v;
}

// The column's type from its declared type: "int..." an integer, "varchar(n)" or
// "char(n)" text of n characters; anything else unknown.
inline TFieldDef fieldDef(const QString& name, const QString& declared) {
    const QString t = declared.trimmed().toLower();
    TFieldDef f{.name = name};
    if (t.startsWith(QLatin1String("int"))) {
        f.type = TFieldType::ftInteger;
    } else if ((t.startsWith(QLatin1String("varchar(")) || t.startsWith(QLatin1String("char("))) &&
               t.endsWith(u')')) {
        bool ok = false;
        const int n = t.mid(t.indexOf(u'(') + 1).chopped(1).trimmed().toInt(&ok);
        if (ok && n > 0) {
            f.type = TFieldType::ftString;
            f.size = n;
        }
    }
    return f;
}

// A named Qt connection to one database file, removed again (closed and unregistered)
// when it goes out of scope unless it is released to live on under its name.
class NamedConnection {
public:
    NamedConnection(const QString& name, const QString& databaseName, const QString& options = {})
        : name_(name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name_);
        db.setConnectOptions(options);
        db.setDatabaseName(databaseName);
        if (!db.open()) {
            const QSqlError e = db.lastError();
            db = QSqlDatabase();
            remove(name_);
            fail(e);
        }
    }
    ~NamedConnection() {
        if (!released_) remove(name_);
    }
    NamedConnection(const NamedConnection&) = delete;
    NamedConnection& operator=(const NamedConnection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }
    void release() { released_ = true; }

    // Closes the connection of that name and forgets it; no handle to it may be left.
    static void remove(const QString& name) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }

private:
    QString name_;
    bool released_ = false;
};

// The schema (schema.cpp): the member table's columns and its indexes.
extern const QString kMemberColumnsSql;
// Each index a member table may have: its name and the statement that makes it.
std::map<QString, QString> memberIndexStatements(const QString& table);
// The statements that make the table `groups` and the do-not-call list.
extern const QString kGroupsTableSql;
extern const QString kDoNotCallTableSql;
// Creates the indexes a member table lacks; `existing` lists the database's index names.
void createMemberIndexes(const QSqlDatabase& db, const QString& table, const QStringList& existing);
// Drops the indexes createMemberIndexes makes.
void dropMemberIndexes(const QSqlDatabase& db, const QString& table);
// Gives every member table of the database the indexes it lacks.
void indexAllMemberTables(const QSqlDatabase& db);

}  // namespace rvx::contacts::sql
