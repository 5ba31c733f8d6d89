/*
 * Reads member and group tables a page at a time for a record cursor, and writes single rows back
 * by rowid. doOpen picks one of two modes. With a where clause it lists every matching rowid up
 * front (keyed); without one it counts the table and reads pages by rowid range, remembering where
 * each page starts. Cached pages live in a short most-recently-used list, which doInsert, doUpdate
 * and doDelete trim so later reads see the change. The table classes at the end only supply the
 * table name and the where clause.
 */
#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <algorithm>
#include <limits>

namespace rvx::contacts {

using namespace sql;

// ---- row sets --------------------------------------------------------------------------

QString TRowSet::whereClause(QVariantList&) const { return {}; }

namespace {

// Smaller than every rowid: it is where page 0 starts. It is also the upper bound for an empty
// table, so a range read of that table finds nothing.
constexpr qint64 kBeforeEveryRowId = std::numeric_limits<qint64>::min();
// Pages kept in memory: the grid's screen and the cursor's record, with room to scroll.
constexpr std::size_t kPagesKept = 4;

// The values of the current row of a "select rowid,* ..." statement, without the row id.
QVector<QVariant> rowValues(const QSqlQuery& q, int columns) {
    QVector<QVariant> row;
    row.reserve(columns);
    for (int i = 1; i <= columns; ++i) row << q.value(i);
    return row;
}

}  // namespace

void TRowSet::doOpen(QVector<TFieldDef>& fields, int& recordCount) {
    const QSqlDatabase db = connection().database();
    const QString table = quotedTable();
    QSqlQuery info = run(db, QStringLiteral("pragma table_info(%1)").arg(table));
    while (info.next()) fields << fieldDef(info.value(1).toString(), info.value(2).toString());
    if (fields.isEmpty()) run(db, QStringLiteral("select * from %1 where 0").arg(table));  // the engine's error
    columns_ = int(fields.size());

    rowIds_.clear();
    pages_.clear();
    pageStartsAfter_.clear();
    QVariantList binds;
    const QString where = whereClause(binds);
    // A non-empty clause means a filtered set whose rowids must be listed; an unfiltered table is
    // addressed by position instead.
    keyed_ = !where.isEmpty();
    if (keyed_) {
        QSqlQuery q = run(db, QStringLiteral("select rowid from %1 where %2 order by rowid").arg(table, where), binds);
        while (q.next()) rowIds_.push_back(q.value(0).toLongLong());
        recordCount = int(rowIds_.size());
        // One page of row ids at a time; unused places are null and match nothing.
        QStringList marks;
        for (int i = 0; i < kPageRows; ++i) marks << QStringLiteral("?");
        read_ = prepared(db, QStringLiteral("select rowid,* from %1 where rowid in (%2)").arg(table, marks.join(u',')));
    } else {
        // A bare count is the engine's fastest path (it walks the smallest index).
        QSqlQuery count = run(db, QStringLiteral("select count(*) from %1").arg(table));
        rangeCount_ = count.next() ? count.value(0).toInt() : 0;
        QSqlQuery last = run(db, QStringLiteral("select max(rowid) from %1").arg(table));
        // Range reads stop at this rowid, so rows added after open never shift positions; rows
        // this cursor inserts are tracked in rowIds_, past rangeCount_.
        lastRowIdAtOpen_ = last.next() && !last.value(0).isNull() ? last.value(0).toLongLong() : kBeforeEveryRowId;
        recordCount = rangeCount_;
        pageStartsAfter_[0] = kBeforeEveryRowId;
        read_ = prepared(db, QStringLiteral("select rowid,* from %1 where rowid>? and rowid<=? "
                                            "order by rowid limit ? offset ?").arg(table));
    }
}

void TRowSet::doClose() {
    read_.reset();
    rowIds_.clear();
    pages_.clear();
    pageStartsAfter_.clear();
    rangeCount_ = 0;
}

// In keyed mode every position has its rowid at hand. In range mode only positions past
// rangeCount_ (rows inserted since open) do; the rest must come from a page.
std::optional<qint64> TRowSet::knownRowId(int index) const {
    if (keyed_) return rowIds_.at(std::size_t(index));
    if (index >= rangeCount_) return rowIds_.at(std::size_t(index - rangeCount_));
    return std::nullopt;
}

qint64 TRowSet::rowIdAt(int index) {
    if (const std::optional<qint64> id = knownRowId(index)) return *id;
    const Page& p = page(index / kPageRows);
    const std::size_t at = std::size_t(index - p.first);
    // A short page means rows vanished behind the cursor, so this position no longer has a row.
    if (at >= p.rowIds.size()) throw DatabaseError(QStringLiteral("The record has been deleted"));
    return p.rowIds[at];
}

QVector<QVariant> TRowSet::doFetch(int index) {
    // Rows inserted since open lie above the range statement's upper bound and are read one at a
    // time.
    if (!keyed_ && index >= rangeCount_) return readOneRow(*knownRowId(index));
    const Page& p = page(index / kPageRows);
    const std::size_t at = std::size_t(index - p.first);
    return at < p.rows.size() ? p.rows[at] : QVector<QVariant>();  // gone behind this cursor
}

const TRowSet::Page& TRowSet::page(int number) {
    const int first = number * kPageRows;
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (it->first != first) continue;
        std::rotate(it, it + 1, pages_.end());  // most recently used last
        return pages_.back();
    }
    // The least recently used page sits at the front and is dropped first once kPagesKept are
    // held.
    if (pages_.size() >= kPagesKept) pages_.erase(pages_.begin());
    pages_.push_back(keyed_ ? readKeyedPage(first) : readRangePage(number));
    return pages_.back();
}

TRowSet::Page TRowSet::readKeyedPage(int first) {
    Page p{.first = first};
    const int n = std::min<int>(kPageRows, int(rowIds_.size()) - first);
    p.rowIds.assign(rowIds_.begin() + first, rowIds_.begin() + first + n);
    QSqlQuery& q = *read_;
    for (int i = 0; i < kPageRows; ++i) q.bindValue(i, i < n ? QVariant(p.rowIds[std::size_t(i)]) : QVariant());
    execOrThrow(q);
    std::map<qint64, QVector<QVariant>> found;
    while (q.next()) found.emplace(q.value(0).toLongLong(), rowValues(q, columns_));
    q.finish();
    p.rows.reserve(std::size_t(n));
    for (qint64 id : p.rowIds) {
        auto it = found.find(id);
        p.rows.push_back(it != found.end() ? std::move(it->second) : QVector<QVariant>());
    }
    return p;
}

TRowSet::Page TRowSet::readRangePage(int number) {
    // Start from the nearest page before it whose start is known, skipping what lies between.
    auto known = std::prev(pageStartsAfter_.upper_bound(number));
    const int skip = (number - known->first) * kPageRows;
    Page p{.first = number * kPageRows};
    const int n = std::min(kPageRows, rangeCount_ - p.first);
    QSqlQuery& q = *read_;
    q.bindValue(0, known->second);
    q.bindValue(1, lastRowIdAtOpen_);
    q.bindValue(2, n);
    q.bindValue(3, skip);
    execOrThrow(q);
    while (q.next()) {
        p.rowIds.push_back(q.value(0).toLongLong());
        p.rows.push_back(rowValues(q, columns_));
    }
    q.finish();
    // Only a full page shows where the next one begins: right after its last rowid.
    if (int(p.rows.size()) == kPageRows) pageStartsAfter_[number + 1] = p.rowIds.back();
    return p;
}

QVector<QVariant> TRowSet::readOneRow(qint64 rowId) {
    QSqlQuery& q = *read_;
    // The bounds rowid-1 < rowid <= rowid with limit 1 select exactly that row, reusing the range
    // statement.
    q.bindValue(0, rowId - 1);
    q.bindValue(1, rowId);
    q.bindValue(2, 1);
    q.bindValue(3, 0);
    execOrThrow(q);
    QVector<QVariant> row = q.next() ? rowValues(q, columns_) : QVector<QVariant>();
    q.finish();
    return row;
}

void TRowSet::forgetFrom(int index) {
    // Drops every cached page reaching `index` or beyond, since their rows shift or change.
    std::erase_if(pages_, [&](const Page& p) { return p.first + kPageRows > index; });
    // A page's start stays known when the page before it ends before `index`.
    pageStartsAfter_.erase(pageStartsAfter_.upper_bound(index / kPageRows), pageStartsAfter_.end());
}

void TRowSet::doInsert(const QStringList& fields, const QVector<QVariant>& values) {
    QString sql = QStringLiteral("insert into %1").arg(quotedTable());
    if (fields.isEmpty()) {
        sql += QStringLiteral(" default values");
    } else {
        QStringList cols, marks;
        for (const QString& f : fields) {
            cols << quoted(f);
            marks << QStringLiteral("?");
        }
        sql += QStringLiteral("(%1) values(%2)").arg(cols.join(u','), marks.join(u','));
    }
    const QSqlQuery q = run(connection().database(), sql, QVariantList(values.begin(), values.end()));
    // In keyed mode the new row joins the set whether or not it meets the filter; in range mode it
    // follows the rangeCount_ positions.
    rowIds_.push_back(q.lastInsertId().toLongLong());
    forgetFrom(RecordCount());  // the last page may now hold one more
}

void TRowSet::doUpdate(int index, const QStringList& fields, const QVector<QVariant>& values) {
    QStringList sets;
    for (const QString& f : fields) sets << quoted(f) + QStringLiteral("=?");
    QVariantList binds(values.begin(), values.end());
    binds << rowIdAt(index);
    run(connection().database(),
        QStringLiteral("update %1 set %2 where rowid=?").arg(quotedTable(), sets.join(u',')), binds);
    // index / kPageRows * kPageRows is the first position of the row's page; only that page is
    // reread, since rowids and positions stay.
    std::erase_if(pages_, [&](const Page& p) { return p.first == index / kPageRows * kPageRows; });
}

void TRowSet::doDelete(int index) {
    const qint64 id = rowIdAt(index);
    run(connection().database(), QStringLiteral("delete from %1 where rowid=?").arg(quotedTable()), {id});
    // The position leaves whichever list holds it; a range-mode row just lowers rangeCount_, since
    // the next range read no longer finds it.
    if (keyed_) rowIds_.erase(rowIds_.begin() + index);
    else if (index >= rangeCount_) rowIds_.erase(rowIds_.begin() + (index - rangeCount_));
    else --rangeCount_;
    // Every later position moves down one, so cached pages from here on are stale.
    forgetFrom(index);
}

// ---- member tables ---------------------------------------------------------------------

void TADOTable::setTableName(const QString& name) {
    // The table name, the filter and its switch shape the statements doOpen builds, hence the
    // requireInactive check in each setter.
    requireInactive("change the table name");
    table_ = checkedMemberTable(name);
}

void TADOTable::setFilter(const DateFilter& filter) {
    requireInactive("change the filter");
    filter_ = filter;
}

void TADOTable::setFiltered(bool on) {
    requireInactive("switch the filter");
    filtered_ = on;
}

QString TADOTable::quotedTable() const {
    if (table_.isEmpty()) throw DatabaseError(QStringLiteral("No table name given"));
    return quoted(table_);
}

// The instalment filter gives twelve terms, each binding the month/day and then today: 24 values
// in placeholder order. A member matches when any instalment falls on that day and `tare` is not
// before today.
QString TADOTable::whereClause(QVariantList& binds) const {
    if (!filtered_ || !filter_) return {};
    const DateFilter& f = *filter_;
    const QString monthDay = toCodePageText(f.monthDay);
    switch (f.column) {
    case DateColumn::Birthday: binds << monthDay; return QStringLiteral("tart=?");
    case DateColumn::Wedding: binds << monthDay; return QStringLiteral("tarezd=?");
    case DateColumn::Contract: binds << monthDay; return QStringLiteral("targ=?");
    case DateColumn::Instalment: break;
    }
    // (tar1=D and (tare>=T)) or ... or (tar12=D and (tare>=T))
    QStringList terms;
    for (int i = 1; i <= 12; ++i) {
        terms << QStringLiteral("(tar%1=? and (tare>=?))").arg(i);
        binds << monthDay << f.today;
    }
    return terms.join(QStringLiteral(" or "));
}

QString TGroupsTable::quotedTable() const { return QStringLiteral("groups"); }

QString TGroupQuery::quotedTable() const { return QStringLiteral("groups"); }

// The group query is keyed and leaves out the code-0 row; TGroupsTable has no clause and reads
// every row by range.
QString TGroupQuery::whereClause(QVariantList&) const { return QStringLiteral("(code<>0)"); }

}  // namespace rvx::contacts
