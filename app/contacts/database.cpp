#include "app/contacts/database.h"

#include "app/contacts/code_page_text.h"
#include "app/contacts/do_not_call.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstdio>

namespace rvx::contacts {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

QString quoted(const QString& identifier) { return u'"' + identifier + u'"'; }

[[noreturn]] void fail(const QSqlError& e) { throw DatabaseError(e.text()); }

QSqlQuery prepared(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) fail(q.lastError());
    return q;
}

void execOrThrow(QSqlQuery& q) {
    if (!q.exec()) fail(q.lastError());
}

// Runs one statement with positional bound values.
QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& binds = {}) {
    QSqlQuery q = prepared(db, sql);
    for (const QVariant& v : binds) q.addBindValue(v);
    execOrThrow(q);
    return q;
}

QString checkedMemberTable(const QString& name) {
    if (!isMemberTableName(name))
        throw DatabaseError(QStringLiteral("Invalid member table name: \"%1\"").arg(name));
    return name;
}

// The engine's refusals of a value that does not fit its column.
[[noreturn]] void refuseValue(const TFieldDef& f, const QString& why) {
    throw DatabaseError(QStringLiteral("Field '%1': %2").arg(f.name, why));
}

// `v` as the column `f` stores it, or a DatabaseError when the column cannot hold it.
QVariant fieldValueOfType(const TFieldDef& f, const QVariant& v) {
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
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            refuseValue(f, QStringLiteral("'%1' is out of the range of a long integer").arg(text));
        return n;
    }
    case TFieldType::ftString: {
        const QString text = toCodePageText(v.toString());
        if (text.size() > f.size)
            refuseValue(f, QStringLiteral("the field is too small to accept the amount of data you "
                                          "attempted to add (%1 characters, at most %2)")
                               .arg(text.size())
                               .arg(f.size));
        return text;
    }
    }
    return v;
}

// The column's type from its declared type: "int..." an integer, "varchar(n)" or
// "char(n)" text of n characters; anything else unknown.
TFieldDef fieldDef(const QString& name, const QString& declared) {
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

// The member table's columns, in the order and with the types every member table has.
// The line break after `targ` is kept from the program's original statement; it is
// white space to the engine.
const QString kMemberColumnsSql = QStringLiteral(
    "(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),"
    "num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),\r\n"
    "tar1 varchar(5),tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),"
    "tar6 varchar(5),tar7 varchar(5),tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),"
    "tar11 varchar(5),tar12 varchar(5),tare int)");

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

// Creates the indexes a member table lacks, for the columns it has (a damaged table
// missing a column only goes without that index). `existing` lists the database's index
// names.
void createMemberIndexes(const QSqlDatabase& db, const QString& table, const QStringList& existing) {
    QStringList columns;
    QSqlQuery info = run(db, QStringLiteral("pragma table_info(%1)").arg(quoted(table)));
    while (info.next()) columns << info.value(1).toString().toLower();
    for (const MemberIndex& ix : memberIndexes()) {
        const QString name = table + u'_' + ix.name;
        if (existing.contains(name)) continue;
        if (!std::all_of(ix.needs.begin(), ix.needs.end(), [&](const QString& c) { return columns.contains(c); }))
            continue;
        run(db, QStringLiteral("create index if not exists %1 on %2(%3)").arg(quoted(name), quoted(table), ix.columns));
    }
}

// Gives every member table of the database the indexes it lacks; a database made by an
// older version gains them at its first open.
void indexAllMemberTables(const QSqlDatabase& db) {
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

// The files the engine may keep beside a database file: the write-ahead log, its index,
// and the rollback journal.
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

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
        run(db, QStringLiteral("create table groups(code int,gname varchar(50),gcode varchar(18))"));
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

void removeStaleCompanionFiles(const QString& databasePath) {
    for (const char* suffix : kCompanionSuffixes) {
        const QString f = databasePath + QLatin1String(suffix);
        if (QFileInfo::exists(f) && !QFile::remove(f))
            throw DatabaseError(QStringLiteral("Cannot remove %1").arg(f));
    }
}

void copyDatabaseFile(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("Cannot read %1: %2").arg(from, in.errorString()));
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
    char buf[1 << 16];
    for (;;) {
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) throw DatabaseError(QStringLiteral("Cannot read %1: %2").arg(from, in.errorString()));
        if (n == 0) break;
        if (out.write(buf, n) != n)
            throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
    }
    // The journal files of the file being replaced would be read as this file's.
    removeStaleCompanionFiles(to);
    if (!out.commit()) throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(to, out.errorString()));
}

// ---- connection ------------------------------------------------------------------------

TADOConnection::TADOConnection(QString databasePath) : path_(std::move(databasePath)) {
    static std::atomic<int> serial{0};
    connectionName_ = QStringLiteral("rvx-contacts-%1").arg(++serial);
}

TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::setDatabasePath(const QString& path) {
    if (connected_) throw DatabaseError(QStringLiteral("Cannot change the database of an open connection"));
    path_ = path;
}

void TADOConnection::Open() {
    if (connected_) return;
    const QFileInfo fi(path_);
    if (path_.isEmpty() || !fi.isFile())
        throw DatabaseError(QStringLiteral("Database file not found: %1").arg(path_));
    // Opened read-write without the create flag: a missing file is never made here.
    NamedConnection conn(connectionName_,
                         QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                             QStringLiteral("?mode=rw"),
                         QStringLiteral("QSQLITE_OPEN_URI"));
    const QSqlDatabase db = conn.database();
    QSqlQuery q = run(db, QStringLiteral("select 1 from sqlite_master where type='table' and name='groups'"));
    if (!q.next()) throw DatabaseError(QStringLiteral("Not a contacts database (no table groups): %1").arg(path_));
    q.finish();
    // Write-ahead logging with a sync of the log at every commit: a member is on disk when
    // its insert returns, even across a power loss (with synchronous=normal the last
    // commits could be lost), and a commit costs one sync instead of the rollback
    // journal's several. While the connection is closed the log is checkpointed into the
    // file and removed, so the one file is the whole database, as backup needs.
    // A file the operator cannot write is only read: it keeps its journal and its indexes.
    if (fi.isWritable()) {
        QSqlQuery mode = run(db, QStringLiteral("pragma journal_mode=wal"));
        mode.finish();
        run(db, QStringLiteral("pragma synchronous=full"));
        indexAllMemberTables(db);
        createDoNotCallTable(db);
    }
    conn.release();
    connected_ = true;
}

void TADOConnection::Close() {
    if (!connected_) return;
    for (TDataSet* ds : dataSets_) ds->Close();
    NamedConnection::remove(connectionName_);
    connected_ = false;
}

void TADOConnection::CloseForCopy() {
    if (connected_) {
        for (TDataSet* ds : dataSets_) ds->Close();
        // Everything in the log goes into the file, and the log is emptied. The engine
        // answers busy when another connection's reader or writer holds part of the log.
        QSqlQuery q = run(database(), QStringLiteral("pragma wal_checkpoint(truncate)"));
        const bool busy = q.next() && q.value(0).toInt() != 0;
        q.finish();
        if (busy)
            throw DatabaseError(QStringLiteral("The database %1 is in use by another program").arg(path_));
        Close();
    }
    const QFileInfo wal(path_ + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0)
        throw DatabaseError(QStringLiteral("The database %1 is in use by another program").arg(path_));
}

QSqlDatabase TADOConnection::database() const {
    if (!connected_) throw DatabaseError(QStringLiteral("The database connection is closed"));
    return QSqlDatabase::database(connectionName_, false);
}

void TADOConnection::attach(TDataSet* ds) { dataSets_.push_back(ds); }

void TADOConnection::detach(TDataSet* ds) { std::erase(dataSets_, ds); }

// ---- fields ----------------------------------------------------------------------------

QString TField::FieldName() const { return ds_->fieldNames_.at(index_); }
TFieldType TField::DataType() const { return ds_->fields_.at(index_).type; }
int TField::Size() const { return ds_->fields_.at(index_).size; }
QVariant TField::Value() const { return ds_->fieldValue(index_); }
qint64 TField::AsInteger() const { return Value().toLongLong(); }
void TField::setValue(const QVariant& v) { ds_->setFieldValue(index_, v); }

// ---- data set --------------------------------------------------------------------------

TDataSet::TDataSet(TADOConnection& connection) : conn_(connection) { conn_.attach(this); }

TDataSet::~TDataSet() {
    Close();
    conn_.detach(this);
}

void TDataSet::requireActive() const {
    if (!Active()) throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::requireInactive(const char* what) const {
    if (Active())
        throw DatabaseError(QStringLiteral("Cannot %1 of an open dataset").arg(QLatin1String(what)));
}

void TDataSet::requireBrowse(const char* what) const {
    requireActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    if (count_ == 0)
        throw DatabaseError(QStringLiteral("Cannot %1: the dataset is empty").arg(QLatin1String(what)));
}

void TDataSet::postBeforeMove() {
    requireActive();
    if (state_ != TDataSetState::dsBrowse) Post();
}

void TDataSet::Open() {
    if (Active()) return;
    if (!conn_.Connected()) throw DatabaseError(QStringLiteral("The database connection is closed"));
    QVector<TFieldDef> fields;
    int count = 0;
    doOpen(fields, count);
    fields_ = fields;
    fieldNames_.clear();
    for (const TFieldDef& f : fields_) fieldNames_ << f.name;
    count_ = count;
    state_ = TDataSetState::dsBrowse;
    First();
    changed();
}

void TDataSet::Close() {
    if (!Active()) return;
    doClose();
    state_ = TDataSetState::dsInactive;
    fieldNames_.clear();
    fields_.clear();
    current_.reset();
    pending_.clear();
    modified_.clear();
    count_ = 0;
    pos_ = -1;
    edge_ = Edge::Start;
    changed();
}

void TDataSet::load() {
    // Read when a value is first asked for: opening and counting read no rows.
    current_.reset();
}

const QVector<QVariant>& TDataSet::current() {
    if (!current_) {
        current_ = pos_ >= 0 ? doFetch(pos_) : QVector<QVariant>();
        if (current_->size() != fieldNames_.size()) current_->resize(fieldNames_.size());
    }
    return *current_;
}

void TDataSet::moveTo(int index) {
    pos_ = index;
    edge_ = Edge::None;
    load();
}

int TDataSet::RecordCount() const {
    requireActive();
    return count_;
}

int TDataSet::RecNo() const {
    requireActive();
    return pos_ + 1;
}

void TDataSet::setRecNo(int recNo) {
    postBeforeMove();
    if (recNo >= 1 && recNo <= count_) moveTo(recNo - 1);
}

void TDataSet::First() {
    postBeforeMove();
    moveTo(count_ > 0 ? 0 : -1);
    edge_ = Edge::Start;
}

void TDataSet::Last() {
    postBeforeMove();
    moveTo(count_ - 1);
    edge_ = Edge::End;
}

void TDataSet::Next() {
    postBeforeMove();
    if (pos_ + 1 < count_) moveTo(pos_ + 1);
    else edge_ = Edge::End;
}

void TDataSet::Prior() {
    postBeforeMove();
    if (pos_ > 0) moveTo(pos_ - 1);
    else edge_ = Edge::Start;
}

// An empty set is at both ends at once.
bool TDataSet::Eof() const {
    requireActive();
    return count_ == 0 || edge_ == Edge::End;
}

bool TDataSet::Bof() const {
    requireActive();
    return count_ == 0 || edge_ == Edge::Start;
}

QStringList TDataSet::FieldNames() const {
    requireActive();
    return fieldNames_;
}

int TDataSet::fieldIndex(const QString& name) const {
    requireActive();
    for (int i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

TField TDataSet::FieldByName(const QString& name) { return TField(this, fieldIndex(name)); }

QVariant TDataSet::fieldValue(int index) {
    requireActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return pending_.at(index);
    return current().at(index);
}

void TDataSet::setFieldValue(int index, const QVariant& v) {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    pending_[index] = fieldValueOfType(fields_.at(index), v);
    modified_[index] = true;
}

bool TDataSet::Locate(const QString& name, const QVariant& value) {
    const int idx = fieldIndex(name);
    // Text is compared in the form it is stored in.
    const QVariant wanted = value.typeId() == QMetaType::QString ? QVariant(toCodePageText(value.toString())) : value;
    postBeforeMove();
    for (int i = 0; i < count_; ++i) {
        const QVariant v = doFetch(i).value(idx);
        if (!v.isNull() && v == wanted) {
            moveTo(i);
            return true;
        }
    }
    return false;
}

QVariant TDataSet::ValueAt(int index, int fieldIndex) {
    requireActive();
    if (index < 0 || index >= count_ || fieldIndex < 0 || fieldIndex >= fieldNames_.size()) return {};
    if (index == pos_ && state_ == TDataSetState::dsBrowse) return current().value(fieldIndex);
    if (index != cachedIndex_) {
        cachedRow_ = doFetch(index);
        cachedIndex_ = index;
    }
    return cachedRow_.value(fieldIndex);
}

int TDataSet::Subscribe(std::function<void()> onChange) {
    subscribers_.emplace_back(++nextSubscriber_, std::move(onChange));
    return nextSubscriber_;
}

void TDataSet::Unsubscribe(int id) {
    std::erase_if(subscribers_, [id](const auto& s) { return s.first == id; });
}

void TDataSet::changed() {
    cachedIndex_ = -1;
    cachedRow_.clear();
    for (const auto& [id, onChange] : subscribers_) onChange();
}

void TDataSet::Insert() {
    postBeforeMove();
    pending_ = QVector<QVariant>(fieldNames_.size());
    modified_ = QVector<bool>(fieldNames_.size(), false);
    state_ = TDataSetState::dsInsert;
}

void TDataSet::Edit() {
    requireBrowse("edit");
    if (state_ != TDataSetState::dsBrowse) return;
    pending_ = current();
    modified_ = QVector<bool>(fieldNames_.size(), false);
    state_ = TDataSetState::dsEdit;
}

void TDataSet::Post() {
    requireActive();
    if (state_ == TDataSetState::dsBrowse) return;
    QStringList fields;
    QVector<QVariant> values;
    for (int i = 0; i < fieldNames_.size(); ++i) {
        if (!modified_[i]) continue;
        fields << fieldNames_[i];
        values << pending_[i];
    }
    // A failing statement throws here and leaves the record unposted, still in its state.
    if (state_ == TDataSetState::dsInsert) {
        doInsert(fields, values);
        ++count_;
        pos_ = count_ - 1;
    } else if (!fields.isEmpty()) {
        doUpdate(pos_, fields, values);
    }
    state_ = TDataSetState::dsBrowse;
    pending_.clear();
    modified_.clear();
    moveTo(pos_);
    changed();
}

void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    state_ = TDataSetState::dsBrowse;
    pending_.clear();
    modified_.clear();
}

void TDataSet::Delete() {
    requireActive();
    // Deleting the record being inserted only abandons it; an edit is abandoned first.
    if (state_ == TDataSetState::dsInsert) return Cancel();
    Cancel();
    requireBrowse("delete");
    doDelete(pos_);
    --count_;
    moveTo(std::min(pos_, count_ - 1));
    changed();
}

void TDataSet::doInsert(const QStringList&, const QVector<QVariant>&) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}
void TDataSet::doUpdate(int, const QStringList&, const QVector<QVariant>&) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}
void TDataSet::doDelete(int) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}

// ---- row sets --------------------------------------------------------------------------

QString TRowSet::whereClause(QVariantList&) const { return {}; }

namespace {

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

std::optional<qint64> TRowSet::knownRowId(int index) const {
    if (keyed_) return rowIds_.at(std::size_t(index));
    if (index >= rangeCount_) return rowIds_.at(std::size_t(index - rangeCount_));
    return std::nullopt;
}

qint64 TRowSet::rowIdAt(int index) {
    if (const std::optional<qint64> id = knownRowId(index)) return *id;
    const Page& p = page(index / kPageRows);
    const std::size_t at = std::size_t(index - p.first);
    if (at >= p.rowIds.size()) throw DatabaseError(QStringLiteral("The record has been deleted"));
    return p.rowIds[at];
}

QVector<QVariant> TRowSet::doFetch(int index) {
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
    if (int(p.rows.size()) == kPageRows) pageStartsAfter_[number + 1] = p.rowIds.back();
    return p;
}

QVector<QVariant> TRowSet::readOneRow(qint64 rowId) {
    QSqlQuery& q = *read_;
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
    std::erase_if(pages_, [&](const Page& p) { return p.first == index / kPageRows * kPageRows; });
}

void TRowSet::doDelete(int index) {
    const qint64 id = rowIdAt(index);
    run(connection().database(), QStringLiteral("delete from %1 where rowid=?").arg(quotedTable()), {id});
    if (keyed_) rowIds_.erase(rowIds_.begin() + index);
    else if (index >= rangeCount_) rowIds_.erase(rowIds_.begin() + (index - rangeCount_));
    else --rangeCount_;
    forgetFrom(index);
}

// ---- member tables ---------------------------------------------------------------------

void TADOTable::setTableName(const QString& name) {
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

QString TGroupQuery::whereClause(QVariantList&) const { return QStringLiteral("(code<>0)"); }

// ---- queries ---------------------------------------------------------------------------

void TScalarQuery::doOpen(QVector<TFieldDef>& fields, int& recordCount) {
    QSqlQuery q = run(connection().database(), sql());
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) fields << TFieldDef{.name = rec.fieldName(i)};
    row_.clear();
    recordCount = 0;
    if (q.next()) {
        for (int i = 0; i < rec.count(); ++i) row_ << q.value(i);
        recordCount = 1;
    }
}

QString TNextGroupQuery::sql() const { return QStringLiteral("select max(code+1) as ng from groups"); }

void TNextIdQuery::setTableName(const QString& name) {
    requireInactive("change the table name");
    table_ = checkedMemberTable(name);
}

QString TNextIdQuery::sql() const {
    if (table_.isEmpty()) throw DatabaseError(QStringLiteral("No table name given"));
    return QStringLiteral("select max(id+1) as mx from %1").arg(quoted(table_));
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

// ---- transactions and many members ----------------------------------------------------

TTransaction::TTransaction(TADOConnection& connection) : conn_(connection) {
    static std::atomic<int> serial{0};
    // The outermost one is a plain transaction: a savepoint rolled back and then released
    // would still commit the pages it touched, and the file would change.
    if (conn_.transactions_ > 0) name_ = QStringLiteral("rvx_%1").arg(++serial);
    run(conn_.database(), name_.isEmpty() ? QStringLiteral("begin") : QStringLiteral("savepoint %1").arg(name_));
    ++conn_.transactions_;
    open_ = true;
}

TTransaction::~TTransaction() {
    if (open_) Rollback();
}

void TTransaction::Commit() {
    if (!open_) return;
    run(conn_.database(), name_.isEmpty() ? QStringLiteral("commit") : QStringLiteral("release %1").arg(name_));
    --conn_.transactions_;
    open_ = false;
}

void TTransaction::Rollback() {
    if (!open_) return;
    open_ = false;
    --conn_.transactions_;
    // Never throws: it runs while an error is on its way up.
    if (!conn_.Connected()) return;
    QSqlQuery q(conn_.database());
    if (name_.isEmpty()) {
        q.exec(QStringLiteral("rollback"));
        return;
    }
    q.exec(QStringLiteral("rollback to %1").arg(name_));
    q.exec(QStringLiteral("release %1").arg(name_));
}

TMemberAppender::TMemberAppender(TADOConnection& connection, const QString& table) {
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
    insert_ = prepared(db, QStringLiteral("insert into %1(%2) values(%3)").arg(t, cols.join(u','), marks.join(u',')));
}

void TMemberAppender::Append(const QVector<QVariant>& values) {
    if (values.size() != fields_.size())
        throw DatabaseError(QStringLiteral("%1 values for %2 columns").arg(values.size()).arg(fields_.size()));
    for (int i = 0; i < fields_.size(); ++i) insert_.bindValue(i, fieldValueOfType(fields_[i], values[i]));
    execOrThrow(insert_);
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
