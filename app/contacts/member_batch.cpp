#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QSqlDriver>

#include <algorithm>

#include <sqlite3.h>

#include <optional>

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

// The page cache of a bulk append, in KiB.
constexpr int kBulkCacheKiB = 16 * 1024;

DatabaseError engineError(sqlite3* engine) {
    return DatabaseError(DatabaseError::kindOfEngineCode(sqlite3_errcode(engine)), QString::fromUtf8(sqlite3_errmsg(engine)));
}

[[noreturn]] void engineFailed(sqlite3* engine) { throw engineError(engine); }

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
    // A larger page cache while the rows go in: fewer pages of the growing table spill to
    // the log before the commit, and the index builds sort in memory. The connection's own
    // size comes back with the destructor.
    try {
        QSqlQuery size = run(db, QStringLiteral("pragma cache_size"));
        const std::optional<qint64> own = size.next() ? std::optional(size.value(0).toLongLong()) : std::nullopt;
        size.finish();
        run(db, QStringLiteral("pragma cache_size=%1").arg(-kBulkCacheKiB));
        cacheSize_ = own;
    } catch (...) {
        sqlite3_finalize(insert_);
        throw;
    }
}

TMemberAppender::~TMemberAppender() {
    sqlite3_finalize(insert_);
    if (cacheSize_) {
        const QByteArray restore = "pragma cache_size=" + QByteArray::number(*cacheSize_);
        sqlite3_exec(engine_, restore.constData(), nullptr, nullptr, nullptr);
    }
}

QVariant TRowValue::toVariant() const {
    switch (kind_) {
    case Kind::Null: return {};
    case Kind::Integer: return integer_;
    case Kind::Text: return text_.toString();
    }
    return {};
}

namespace {

// `text` as UTF-8, appended to `out`; in its code-page form when `codePage`. A surrogate
// without its other half becomes U+FFFD, as Qt's own conversion makes it.
void appendUtf8(std::string& out, QStringView text, bool codePage) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        if (codePage && c >= 0x0600 && c < 0x0700) c = toCodePageChar(c);
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        else if (QChar::isSurrogate(c))
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

void TMemberAppender::Append(const TRowValue* values, qsizetype count) {
    if (count != fields_.size())
        throw DatabaseError(QStringLiteral("%1 values for %2 columns").arg(count).arg(fields_.size()));
    // Every value is checked as a field checks it before anything is bound: code-page text
    // within the column's size, integers in the engine's range. The texts' UTF-8 goes into
    // one buffer that stays put until the row is written, so the engine need not copy them.
    using Kind = BoundValue::Kind;
    bound_.resize(std::size_t(count));
    utf8_.clear();
    for (qsizetype i = 0; i < count; ++i) {
        const TFieldDef& f = fields_[i];
        TRowValue v = values[i];
        QString converted;
        // Text into an integer column, or an integer into a text column: converted as a
        // field converts it.
        if ((f.type == TFieldType::ftInteger && !v.isNull() && !v.isInteger()) ||
            (f.type == TFieldType::ftString && v.isInteger())) {
            const QVariant c = fieldValueOfType(f, v.toVariant());
            if (c.isNull()) v = TRowValue();
            else if (f.type == TFieldType::ftInteger) v = TRowValue(c.toLongLong());
            else v = TRowValue(converted = c.toString());
        }
        BoundValue& b = bound_[std::size_t(i)];
        if (v.isNull()) {
            b.kind = Kind::Null;
        } else if (v.isInteger()) {
            if (f.type == TFieldType::ftInteger && !inIntegerRange(v.integer()))
                refuseOutOfRange(f, QString::number(v.integer()));
            b.kind = Kind::Integer;
            b.integer = v.integer();
        } else {
            // The code-page form has as many UTF-16 units as the text itself.
            if (f.type == TFieldType::ftString && v.text().size() > f.size) refuseTooLong(f, v.text().size());
            b.kind = Kind::Text;
            b.at = utf8_.size();
            appendUtf8(utf8_, v.text(), f.type == TFieldType::ftString);
            b.size = utf8_.size() - b.at;
        }
    }
    for (int i = 0; i < int(count); ++i) {
        const BoundValue& b = bound_[std::size_t(i)];
        int rc = SQLITE_OK;
        switch (b.kind) {
        case Kind::Null: rc = sqlite3_bind_null(insert_, i + 1); break;
        case Kind::Integer: rc = sqlite3_bind_int64(insert_, i + 1, b.integer); break;
        case Kind::Text:
            rc = sqlite3_bind_text(insert_, i + 1, utf8_.data() + b.at, int(b.size), SQLITE_STATIC);
            break;
        }
        if (rc != SQLITE_OK) engineFailed(engine_);
    }
    const bool written = sqlite3_step(insert_) == SQLITE_DONE;
    std::optional<DatabaseError> why;
    if (!written) why = engineError(engine_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);  // nothing points at the buffer once it changes
    if (why) throw *why;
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
