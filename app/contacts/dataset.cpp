/*
 * Implements a cursor-style record set. TDataSet keeps the fields, record count, position and an
 * edit buffer, while subclasses supply rows through doOpen, doFetch, doInsert, doUpdate and
 * doDelete. Rows are read lazily: a move only drops the cached current row, and current() fetches
 * it on first use. Edits go to pending_, with modified_ marking touched fields; Post writes only
 * those, and every move posts first. changed() clears the ValueAt cache and notifies subscribers.
 * TScalarQuery runs its statement at open and keeps its first row.
 */
#include "app/contacts/database.h"

#include "app/contacts/database_sql.h"

#include <QSqlRecord>

#include <algorithm>

namespace rvx::contacts {

using namespace sql;

// ---- fields ----------------------------------------------------------------------------

QString TField::FieldName() const { return ds_->fieldNames_.at(index_); }
TFieldType TField::DataType() const { return ds_->fields_.at(index_).type; }
int TField::Size() const { return ds_->fields_.at(index_).size; }
// Reads through the data set, so during an edit this is the pending value, not the stored one.
QVariant TField::Value() const { return ds_->fieldValue(index_); }
qint64 TField::AsInteger() const { return Value().toLongLong(); }
void TField::setValue(const QVariant& v) { ds_->setFieldValue(index_, v); }

// ---- data set --------------------------------------------------------------------------

TDataSet::TDataSet(TADOConnection& connection) : conn_(connection) { conn_.attach(this); }

TDataSet::~TDataSet() {
    // Closed before detaching, so doClose still runs while the set is attached to its connection.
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
    // Passes during an edit or insert even on an empty set; otherwise an empty set cannot be
    // edited or deleted.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    if (count_ == 0)
        throw DatabaseError(QStringLiteral("Cannot %1: the dataset is empty").arg(QLatin1String(what)));
}

void TDataSet::postBeforeMove() {
    requireActive();
    // Every move posts a pending edit or insert first; a failing post throws and the cursor stays.
    if (state_ != TDataSetState::dsBrowse) Post();
}

void TDataSet::Open() {
    if (Active()) return;
    if (!conn_.Connected()) throw DatabaseError(QStringLiteral("The database connection is closed"));
    QVector<TFieldDef> fields;
    int count = 0;
    // doOpen fills locals, so a throwing subclass leaves the set inactive with its old fields.
    doOpen(fields, count);
    fields_ = fields;
    fieldNames_.clear();
    for (const TFieldDef& f : fields_) fieldNames_ << f.name;
    count_ = count;
    state_ = TDataSetState::dsBrowse;
    // The state is already browse, so First's post step passes; the position becomes 0, or -1 with
    // no rows.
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
        // Position -1 gives an empty row; every row is padded or cut to the field count, so at()
        // by field index stays in range.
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
    // On an empty set pos_ is -1, so this gives 0.
    return pos_ + 1;
}

void TDataSet::setRecNo(int recNo) {
    postBeforeMove();
    // A number out of range still posts any edit but leaves the cursor where it was.
    if (recNo >= 1 && recNo <= count_) moveTo(recNo - 1);
}

void TDataSet::First() {
    postBeforeMove();
    moveTo(count_ > 0 ? 0 : -1);
    edge_ = Edge::Start;
}

void TDataSet::Last() {
    postBeforeMove();
    // On an empty set count_ - 1 is -1, the same no-row position First uses.
    moveTo(count_ - 1);
    edge_ = Edge::End;
}

void TDataSet::Next() {
    postBeforeMove();
    // At the last record Next stays put and only sets Eof; Prior does the same at the start.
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
    // While editing or inserting, values come from the buffer, so an unposted record reads back
    // what was set.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return pending_.at(index);
    return current().at(index);
}

void TDataSet::setFieldValue(int index, const QVariant& v) {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Converted to the column's stored form first; a value that does not fit throws before the
    // buffer or modified_ change.
    pending_[index] = fieldValueOfType(fields_.at(index), v);
    modified_[index] = true;
}

bool TDataSet::Locate(const QString& name, const QVariant& value) {
    const int idx = fieldIndex(name);
    // Text is compared in the form it is stored in.
    const QVariant wanted = value.typeId() == QMetaType::QString ? QVariant(toCodePageText(value.toString())) : value;
    postBeforeMove();
    // Scans by fetching every row in turn; a null stored value never matches, not even a null
    // wanted value.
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
    // The current row in browse state comes from current(); any other row comes from a one-row
    // cache that changed() clears.
    if (index == pos_ && state_ == TDataSetState::dsBrowse) return current().value(fieldIndex);
    if (index != cachedIndex_) {
        cachedRow_ = doFetch(index);
        cachedIndex_ = index;
    }
    return cachedRow_.value(fieldIndex);
}

int TDataSet::Subscribe(std::function<void()> onChange) {
    // Ids start at 1 and are not reused.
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
    // An insert starts with every field null and none marked; the cursor does not move until Post.
    pending_ = QVector<QVariant>(fieldNames_.size());
    modified_ = QVector<bool>(fieldNames_.size(), false);
    state_ = TDataSetState::dsInsert;
}

void TDataSet::Edit() {
    requireBrowse("edit");
    // A second Edit during an edit or insert leaves the buffer alone.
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
        // Only fields set since Edit or Insert are written, so an edit that set none ends without
        // a statement.
        if (!modified_[i]) continue;
        fields << fieldNames_[i];
        values << pending_[i];
    }
    // A failing statement throws here and leaves the record unposted, still in its state.
    if (state_ == TDataSetState::dsInsert) {
        doInsert(fields, values);
        ++count_;
        // The new record is taken as the last one: with 5 records count_ becomes 6 and pos_ 5,
        // which is RecNo 6.
        pos_ = count_ - 1;
    } else if (!fields.isEmpty()) {
        doUpdate(pos_, fields, values);
    }
    state_ = TDataSetState::dsBrowse;
    pending_.clear();
    modified_.clear();
    // moveTo drops the cached row, so the next read fetches what the database now holds.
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
    // The cursor keeps its position, now the following record, or the new last one. Deleting
    // record 3 of 3 (pos_ 2) leaves count_ 2 and pos_ 1; deleting the only record leaves pos_ -1.
    moveTo(std::min(pos_, count_ - 1));
    changed();
}

// The base set is read-only; a subclass that writes overrides these three.
void TDataSet::doInsert(const QStringList&, const QVector<QVariant>&) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}
void TDataSet::doUpdate(int, const QStringList&, const QVector<QVariant>&) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}
void TDataSet::doDelete(int) {
    throw DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
}

// ---- queries ---------------------------------------------------------------------------

void TScalarQuery::doOpen(QVector<TFieldDef>& fields, int& recordCount) {
    // A failing statement throws DatabaseError through run.
    QSqlQuery q = run(connection().database(), sql());
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) fields << TFieldDef{.name = rec.fieldName(i)};
    row_.clear();
    recordCount = 0;
    // Only the first row is kept, so the record count is 0 or 1.
    if (q.next()) {
        for (int i = 0; i < rec.count(); ++i) row_ << q.value(i);
        recordCount = 1;
    }
}

// With no groups, max over no rows is null.
QString TNextGroupQuery::sql() const { return QStringLiteral("select max(code+1) as ng from groups"); }

void TNextIdQuery::setTableName(const QString& name) {
    requireInactive("change the table name");
    // The set must be closed, and the name must pass the member table check before it can reach a
    // statement.
    table_ = checkedMemberTable(name);
}

QString TNextIdQuery::sql() const {
    if (table_.isEmpty()) throw DatabaseError(QStringLiteral("No table name given"));
    return QStringLiteral("select max(id+1) as mx from %1").arg(quoted(table_));
}

}  // namespace rvx::contacts
