/*
 * Presents a TDataSet as a flat Qt table: each record is a row, and the columns come from the
 * given ModelColumn list, whose field names are looked up on every read. Any change the data set
 * reports resets the whole model through the subscription taken in the constructor and dropped in
 * the destructor. Edits and removals first move the data set's current record to the row, then
 * edit and post it or delete it; engine errors go to the application's exception reporter.
 */
#include "app/contacts/dataset_model.h"

#include "foundation/core/ui_services.h"

namespace rvx::contacts {

DataSetModel::DataSetModel(TDataSet& dataSet, std::vector<ModelColumn> columns, bool editable,
                           QObject* parent)
    : QAbstractTableModel(parent), ds_(dataSet), columns_(std::move(columns)), editable_(editable) {
    // The callback captures this, so the destructor's Unsubscribe must run before the model goes
    // away.
    subscription_ = ds_.Subscribe([this] {
        beginResetModel();
        endResetModel();
    });
}

DataSetModel::~DataSetModel() { ds_.Unsubscribe(subscription_); }

int DataSetModel::rowCount(const QModelIndex& parent) const {
    // A closed data set shows no rows, and a valid parent asks for a child level, which a flat
    // table does not have.
    return parent.isValid() || !ds_.Active() ? 0 : ds_.RecordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !ds_.Active() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    try {
        // The field is looked up per cell; an unknown name throws DatabaseError, caught below.
        const int field = ds_.FieldIndex(columns_.at(std::size_t(index.column())).field);
        return ds_.ValueAt(index.row(), field);
    } catch (const DatabaseError&) {
        return {};  // a column the table does not have shows empty
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return columns_[std::size_t(section)].caption;
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (editable_ && index.isValid()) f |= Qt::ItemIsEditable;
    return f;
}

void DataSetModel::makeCurrent(int row) {
    // Rows count from 0 and record numbers from 1, so row 0 is record 1; a row out of range leaves
    // the current record as it is.
    if (ds_.Active() && row >= 0 && row < ds_.RecordCount()) ds_.setRecNo(row + 1);
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!editable_ || !index.isValid() || role != Qt::EditRole || !ds_.Active()) return false;
    try {
        makeCurrent(index.row());
        ds_.Edit();
        ds_.FieldByName(columns_.at(std::size_t(index.column())).field).setValue(value);
        ds_.Post();
        return true;
    } catch (const DatabaseError&) {
        // Cancel drops the pending edit so the record keeps its old values.
        ds_.Cancel();
        core::reportException(std::current_exception());
        return false;
    }
}

bool DataSetModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (!editable_ || parent.isValid() || !ds_.Active() || row < 0 || count < 1 ||
        row + count > ds_.RecordCount())
        return false;
    try {
        for (int i = 0; i < count; ++i) {
            // The same row each time: after a delete the next record takes that row, so row 2 with
            // count 3 removes what were rows 2, 3 and 4.
            makeCurrent(row);
            ds_.Delete();
        }
        return true;
    } catch (const DatabaseError&) {
        core::reportException(std::current_exception());
        return false;
    }
}

std::vector<ModelColumn> memberGridColumns() {
    std::vector<ModelColumn> cols;
    auto add = [&](const char* name) {
        // Columns follow the order of the names asked for, not of kMemberColumns; a name it lacks
        // adds no column.
        for (const MemberColumn& c : kMemberColumns)
            if (qstrcmp(c.name, name) == 0) cols.push_back({QString::fromUtf8(c.name), QString::fromUtf8(c.caption)});
    };
    for (const char* name : {"name", "family", "num", "shsh", "cod", "tart", "tarezd", "targ"}) add(name);
    // The temporary byte array lives until add returns, so the pointer stays valid.
    for (int i = 1; i <= 12; ++i) add(QStringLiteral("tar%1").arg(i).toUtf8().constData());
    add("tare");
    return cols;
}

std::vector<ModelColumn> groupListColumns() { return {{QStringLiteral("gname"), QString()}}; }

}  // namespace rvx::contacts
