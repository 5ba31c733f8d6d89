// A table model over a data set, for the member grids and the group lists: one row per
// record, the chosen columns in order, captions as headers. Editing a cell edits and posts
// the record; removing rows deletes records. Engine errors while editing go to the
// application's exception handler, and the record is left as it was.
//
// The model follows its data set (open, close, post, delete) and must not outlive it.
#pragma once

#include "app/contacts/database.h"

#include <QAbstractTableModel>

#include <utility>
#include <vector>

namespace rvx::contacts {

struct ModelColumn {
    QString field;
    QString caption;
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    DataSetModel(TDataSet& dataSet, std::vector<ModelColumn> columns, bool editable,
                 QObject* parent = nullptr);
    ~DataSetModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    // The record shown in a row becomes the data set's current record.
    void makeCurrent(int row);

private:
    TDataSet& ds_;
    std::vector<ModelColumn> columns_;
    bool editable_;
    int subscription_;
};

// The member grids' columns: name, family, num, shsh, cod, tart, tarezd, targ, tar1 to
// tar12, tare, with their captions.
std::vector<ModelColumn> memberGridColumns();
// The group lists: the group name.
std::vector<ModelColumn> groupListColumns();

}  // namespace rvx::contacts
