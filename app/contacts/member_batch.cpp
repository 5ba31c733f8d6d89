#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QSqlDriver>
#include <QVarLengthArray>

#include <algorithm>

#include <sqlite3.h>

namespace rvx::contacts {

using namespace sql;

// Many members into one member table, and the numbers of a member table.

namespace {

// The engine handle under the connection's Qt driver.
sqlite3* engineOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw DatabaseError(QStringLiteral("The database connection has no engine handle"));
    sqlite3* engine = *static_cast<sqlite3* const*>(handle.constData());
    if (!engine) throw DatabaseError(QStringLiteral("The database connection is closed"));
    return engine;
}

[[noreturn]] void engineFailed(sqlite3* engine) { throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(engine))); }

}  // namespace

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
    engine_ = engineOf(db);
    const QString sql = QStringLiteral("insert into %1(%2) values(%3)").arg(t, cols.join(u','), marks.join(u','));
    if (sqlite3_prepare16_v2(engine_, sql.utf16(), int(sql.size() * 2), &insert_, nullptr) != SQLITE_OK)
        engineFailed(engine_);
}

TMemberAppender::~TMemberAppender() { sqlite3_finalize(insert_); }

void TMemberAppender::Append(const QVector<QVariant>& values) {
    if (values.size() != fields_.size())
        throw DatabaseError(QStringLiteral("%1 values for %2 columns").arg(values.size()).arg(fields_.size()));
    // The texts stay here until the row is written, so the engine need not copy them.
    QVarLengthArray<QByteArray, 24> texts;
    texts.reserve(fields_.size());
    for (int i = 0; i < fields_.size(); ++i) {
        // Checked and converted as every other write to the table is.
        const QVariant v = fieldValueOfType(fields_[i], values[i]);
        int rc = SQLITE_OK;
        switch (v.isNull() ? QMetaType::UnknownType : v.typeId()) {
        case QMetaType::UnknownType: rc = sqlite3_bind_null(insert_, i + 1); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Bool: rc = sqlite3_bind_int64(insert_, i + 1, v.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(insert_, i + 1, v.toDouble()); break;
        default: {
            texts.append(v.toString().toUtf8());
            rc = sqlite3_bind_text(insert_, i + 1, texts.back().constData(), int(texts.back().size()), SQLITE_STATIC);
        }
        }
        if (rc != SQLITE_OK) engineFailed(engine_);
    }
    const bool written = sqlite3_step(insert_) == SQLITE_DONE;
    const QString why = written ? QString() : QString::fromUtf8(sqlite3_errmsg(engine_));
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);  // nothing points at the texts once they are gone
    if (!written) throw DatabaseError(why);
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
