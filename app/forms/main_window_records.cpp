// The main window's group and member functions: the group definition page (TabSheet3)
// and the group editing page (TabSheet4), with the member dates dialog.
#include "main_window.h"

#include "import_dialog.h"
#include "member_dates_dialog.h"
#include "operations_page.h"
#include "record_pages.h"
#include "app/texts/import_texts.h"
#include "app/texts/texts.h"
#include "windows.h"

#include "app/contacts/dataset_model.h"
#include "app/import/group_export.h"
#include "app/records/groups.h"
#include "foundation/core/ui_services.h"

#include <QAbstractItemDelegate>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace rvx::app {

namespace {

// The layout is created on the sheet, so the sheet owns it, and addWidget makes the sheet the
// content's parent; with zero margins the page fills the whole tab.
void fillSheet(QWidget* sheet, QWidget* content) {
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

// Runs a handler step whose engine errors go to the application's exception handler, as
// every unguarded database operation does.
template <typename F>
void guarded(F&& f) {
    // Any exception is caught and handed on, and the steps of f after the one that threw do not
    // run, so a handler does not go on with a half-done operation.
    try {
        f();
    } catch (...) {
        core::reportException(std::current_exception());
    }
}

}  // namespace

// Each page is made with its tab sheet as parent and fills it, then the two member grids get
// models over the definition page's table (ADOTable1) and the editing page's table (ADOTable4).
// groupLists() reads the operations page, so that page must exist before this runs.
void TForm1::buildRecordPages() {
    groupDefinition = new GroupDefinitionPage(ui.TabSheet3);
    fillSheet(ui.TabSheet3, groupDefinition);
    groupEditing = new GroupEditingPage(ui.TabSheet4);
    fillSheet(ui.TabSheet4, groupEditing);
    backup = new BackupPage(ui.TabSheet5);
    fillSheet(ui.TabSheet5, backup);
    security = new SecurityPage(ui.TabSheet6);
    fillSheet(ui.TabSheet6, security);

    entryModel_ = std::make_unique<contacts::DataSetModel>(db.ADOTable1, contacts::memberGridColumns(), false);
    groupDefinition->ui.DBGrid1->setModel(entryModel_.get());
    editModel_ = std::make_unique<contacts::DataSetModel>(db.ADOTable4, contacts::memberGridColumns(), true);
    groupEditing->ui.DBGrid2->setModel(editModel_.get());

    // All four lists share one handler, so a choice in any of them moves the query and the other
    // three lists.
    for (QComboBox* list : groupLists())
        connect(list, &QComboBox::currentIndexChanged, this, [this](int i) { chooseInGroupList(i); });

    const auto& d = groupDefinition->ui;
    connect(d.BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(d.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(d.Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(d.BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    // Pressing Enter in the phone number field saves the member, as the save button does.
    connect(groupDefinition, &GroupDefinitionPage::Edit7Enter, this, [this] { BitBtn2Click(); });
    const auto& e = groupEditing->ui;
    // Each page's import and export act on the group named in that page's own list.
    connect(d.ImportMembersButton, &QPushButton::clicked, this, [this] { importMembers(groupDefinition->ui.DBLookupComboBox3); });
    connect(d.ExportMembersButton, &QPushButton::clicked, this, [this] { exportMembers(groupDefinition->ui.DBLookupComboBox3); });
    connect(e.ImportMembersButton, &QPushButton::clicked, this, [this] { importMembers(groupEditing->ui.DBLookupComboBox2); });
    connect(e.ExportMembersButton, &QPushButton::clicked, this, [this] { exportMembers(groupEditing->ui.DBLookupComboBox2); });
    connect(e.BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
    connect(e.BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(e.DBNavigator1, &QToolButton::clicked, this, [this] { DBNavigator1Click(); });
    connect(e.DBNavigator2, &QToolButton::clicked, this, [this] { DBNavigator2Click(); });
    connect(e.DBNavigator3, &QToolButton::clicked, this, [this] { DBNavigator3Click(); });
    connect(backup->ui.BitBtn45, &QToolButton::clicked, this, [this] { BitBtn45Click(); });
    connect(backup->ui.BitBtn46, &QToolButton::clicked, this, [this] { BitBtn46Click(); });
    connect(security->ui.BitBtn15, &QPushButton::clicked, this, [this] { BitBtn15Click(); });
    connect(security->ui.BitBtn16, &QPushButton::clicked, this, [this] { BitBtn16Click(); });
    // Enter in the repeat field sets the password, as the set button does.
    connect(security, &SecurityPage::Edit20Enter, this, [this] { BitBtn15Click(); });
}

QList<QComboBox*> TForm1::groupLists() const {
    return {operations->ui.DBLookupComboBox1, groupDefinition->ui.DBLookupComboBox3,
            groupEditing->ui.DBLookupComboBox2, groupEditing->ui.DBLookupComboBox4};
}

// Choosing a name in any list makes its group the current row, and every list shows it.
void TForm1::chooseInGroupList(int index) {
    // Lists index from 0 and record numbers from 1, so choosing the third name (index 2) makes
    // record 3 current. An index of -1 (a cleared list) or one past the rows moves nothing, but
    // the lists are still set to it.
    if (index >= 0 && db.ADOQuery1.Active() && index < db.ADOQuery1.RecordCount())
        guarded([&] { db.ADOQuery1.setRecNo(index + 1); });
    for (QComboBox* list : groupLists()) {
        // Without the blocker, setting each list would emit currentIndexChanged and run this
        // handler again for every list.
        const QSignalBlocker block(list);
        list->setCurrentIndex(index);
    }
}

void TForm1::refreshGroupLists() {
    // The group shown before the query was reopened stays chosen when it still exists;
    // otherwise no list shows a name, so nothing acts on a group the operator did not pick.
    const QString shown = operations->ui.DBLookupComboBox1->currentText();
    int current = -1;
    QStringList names;
    if (db.ADOQuery1.Active()) {
        // Names are added in record order, so an index in the lists is the record number minus
        // one, which chooseInGroupList relies on.
        const int nameField = db.ADOQuery1.FieldIndex(QStringLiteral("gname"));
        for (int i = 0; i < db.ADOQuery1.RecordCount(); ++i)
            names << db.ADOQuery1.ValueAt(i, nameField).toString();
        // Locate also moves the query onto the found row. If the operations list showed the second
        // group, RecNo is 2 and every list is set to index 1; a name no longer there leaves -1.
        if (!shown.isEmpty() && db.ADOQuery1.Locate(QStringLiteral("gname"), shown))
            current = db.ADOQuery1.RecNo() - 1;
    }
    for (QComboBox* list : groupLists()) {
        // The blocker keeps clear and addItems from calling chooseInGroupList, which would move
        // the query away from the row Locate just found.
        const QSignalBlocker block(list);
        list->clear();
        list->addItems(names);
        list->setCurrentIndex(current);
    }
}

void TForm1::BitBtn3Click() {
    guarded([&] {
        QLineEdit* name = groupDefinition->ui.Edit4;
        // Only an added group goes on; on an empty or duplicate name the typed name stays in the
        // box for correction.
        switch (records::addGroup(db, name->text())) {
            case records::AddGroupResult::EmptyName:
                core::ui().showMessage(texts::kEnterNewGroupName);
                return;
            case records::AddGroupResult::Duplicate:
                core::ui().showMessage(texts::kGroupNameExists);
                return;
            case records::AddGroupResult::Added:
                break;
        }
        core::ui().showMessage(texts::kGroupAdded);
        // The query is reopened so the new group is among the names, then the lists are refilled,
        // keeping the group the operations list showed.
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
        refreshGroupLists();
        name->clear();
    });
}

void TForm1::chooseGroup(QComboBox* list, contacts::TADOTable& table, bool filterOff, QLabel* countLabel) {
    // The list's text is checked only for emptiness and used for the count label and
    // ChosenGroupName; which rows are opened is left to records::openCurrentGroup.
    if (list->currentText().isEmpty()) {
        core::ui().showMessage(texts::kChooseGroupFirst);
        return;
    }
    guarded([&] {
        records::openCurrentGroup(db, table, filterOff);
        countLabel->setText(records::countLabel(list->currentText(), table.RecordCount()));
        ChosenGroupName = list->currentText();
    });
}

void TForm1::BitBtn1Click() {
    // The definition page opens ADOTable1 with filterOff true; the editing page below opens
    // ADOTable4 with it false.
    chooseGroup(groupDefinition->ui.DBLookupComboBox3, db.ADOTable1, true, groupDefinition->ui.Label46);
}

void TForm1::BitBtn5Click() {
    chooseGroup(groupEditing->ui.DBLookupComboBox2, db.ADOTable4, false, groupEditing->ui.Label56);
}

void TForm1::importMembers(QComboBox* list) {
    ImportDialog dialog(db, list->currentText(), this);
    // The dialog gets the list's text even when it is empty; only an accepted dialog counts as an
    // import.
    const bool imported = core::ui().execDialog(dialog) == QDialog::Accepted;
    // The dialog read the group list: it is opened again on the group the lists show, and
    // with a new group in it when one was made.
    guarded([&] {
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
    });
    refreshGroupLists();
    if (!imported) return;
    // A member table open on a page shows the new members once it is opened again.
    const struct {
        contacts::TADOTable& table;
        QLabel* count;
    } open[] = {{db.ADOTable1, groupDefinition->ui.Label46}, {db.ADOTable4, groupEditing->ui.Label56}};
    // Only a member table already open on its page is reopened; both count labels use
    // ChosenGroupName, the group last chosen on either page, and are left alone when none was
    // chosen.
    for (const auto& o : open) {
        if (!o.table.Active()) continue;
        guarded([&] {
            o.table.Close();
            o.table.Open();
            if (!ChosenGroupName.isEmpty()) o.count->setText(records::countLabel(ChosenGroupName, o.table.RecordCount()));
        });
    }
}

void TForm1::exportMembers(QComboBox* list) {
    const QString group = list->currentText();
    // Export needs a named group; a cancelled file chooser ends the handler with no message.
    if (group.isEmpty()) {
        core::ui().showMessage(texts::kChooseGroupFirst);
        return;
    }
    const auto chosen = core::ui().chooseSaveFile(core::FileRequest{.title = {}, .filter = texts::kExportFilter,
                                                                     .folder = {}, .defaultName = group.toStdString(),
                                                                     .defaultExt = "csv"});
    if (!chosen) return;
    const QString path = QString::fromStdString(*chosen);
    const import::ExportResult r = import::exportGroup(db, group, path, import::exportFormatFor(path));
    core::ui().showMessage(r.ok ? std::string(texts::kExportDone) : r.error.toStdString());
    // The export moved the group list's cursor: the chosen group is current again.
    guarded([&] {
        if (db.ADOQuery1.Active()) db.ADOQuery1.Locate(QStringLiteral("gname"), group);
    });
}

void TForm1::BitBtn4Click() {
    // Only the editing page's second list is checked for a name; the deletion itself works on db.
    if (groupEditing->ui.DBLookupComboBox4->currentText().isEmpty()) {
        core::ui().showMessage(texts::kChooseGroupFirst);
        return;
    }
    if (!core::ui().confirm(texts::kConfirmGroupDelete)) return;
    const auto result = records::deleteCurrentGroup(db);
    if (result.dropFailed) core::ui().showMessage(texts::kOperationFailed);
    if (result.rowDeleteFailed) core::ui().showMessage(texts::kOperationFailed);
    core::ui().showMessage(texts::kGroupDeleted);
    guarded([&] {
        // After the reopen the deleted name is gone; if the operations list showed it,
        // refreshGroupLists finds no match and leaves every list empty.
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
    });
    refreshGroupLists();
}

// The caption and the tick mark change together, and every caller pairs the confirmed caption with
// the tick and the reset caption without it.
void TForm1::setDatesButton(const char* caption, bool tick) {
    groupDefinition->ui.Button3->setText(QString::fromUtf8(caption));
    groupDefinition->ui.Image37->setVisible(tick);
}

void TForm1::Button3Click() {
    TForm3& dates = *windows_->Form3;
    dates.OnConfirmed = [this] { setDatesButton(texts::kDatesButtonConfirmed, true); };
    dates.OnReset = [this] { setDatesButton(texts::kDatesButtonReset, false); };
    core::ui().execDialog(dates);
    // However the dialog was left, the phone number is next.
    groupDefinition->ui.Edit7->setFocus();
}

void TForm1::BitBtn2Click() {
    auto& u = groupDefinition->ui;
    guarded([&] {
        const records::MemberEntry entry{.name = u.Edit5->text(),
                                         .family = u.Edit6->text(),
                                         .shsh = u.Edit1->text(),
                                         .cod = u.Edit2->text(),
                                         .num = u.Edit7->text(),
                                         .dates = windows_->Form3->dates()};
        // Only a saved member clears the page; without a group or a phone number the typed fields
        // stay for the operator to complete.
        switch (records::saveMember(db, entry)) {
            case records::SaveMemberResult::NoGroup:
                core::ui().showMessage(texts::kChooseEntryGroupFirst);
                return;
            case records::SaveMemberResult::NoPhone:
                core::ui().showMessage(texts::kEnterPhoneNumber);
                return;
            case records::SaveMemberResult::Saved:
                break;
        }
        for (QLineEdit* box : {u.Edit1, u.Edit2, u.Edit5, u.Edit6, u.Edit7}) box->clear();
        setDatesButton(texts::kDatesButtonReset, false);
        // The dates dialog is reset through its own handler, matching the reset caption set just
        // above.
        windows_->Form3->BitBtn2Click();
        u.Edit5->setFocus();
        core::ui().showMessage(texts::kMemberSaved);
        u.Label46->setText(records::countLabel(ChosenGroupName, db.ADOTable1.RecordCount()));
    });
}

// Clears every field of the definition page, the new group name too, and resets the dates;
// windows_ may not exist yet, and then the dates dialog is skipped.
void TForm1::resetEntryPage() {
    auto& u = groupDefinition->ui;
    for (QLineEdit* box : {u.Edit4, u.Edit1, u.Edit2, u.Edit5, u.Edit6, u.Edit7}) box->clear();
    setDatesButton(texts::kDatesButtonReset, false);
    if (windows_) windows_->Form3->BitBtn2Click();
}

// The navigators work on the editing grid's current row.
void TForm1::DBNavigator1Click() {
    QTableView* grid = groupEditing->ui.DBGrid2;
    // Nothing is edited on a closed or empty table; with no current cell the first cell of the
    // first row is edited.
    if (!db.ADOTable4.Active() || db.ADOTable4.IsEmpty()) return;
    QModelIndex at = grid->currentIndex();
    if (!at.isValid()) at = grid->model()->index(0, 0);
    grid->setCurrentIndex(at);
    grid->edit(at);
}

void TForm1::DBNavigator2Click() {
    QTableView* grid = groupEditing->ui.DBGrid2;
    if (QWidget* editor = grid->indexWidget(grid->currentIndex())) {
        // The delegate's own signals store the editor's text and close it, as leaving the
        // cell does.
        emit grid->itemDelegate()->commitData(editor);
        // Posting reloads the grid, which closes its editors itself.
        if (grid->indexWidget(grid->currentIndex()) == editor) emit grid->itemDelegate()->closeEditor(editor);
    }
}

void TForm1::DBNavigator3Click() {
    QTableView* grid = groupEditing->ui.DBGrid2;
    // Deleting needs an open, non-empty table, a current row and the operator's confirmation; the
    // row is removed through the grid's model.
    if (!db.ADOTable4.Active() || db.ADOTable4.IsEmpty() || !grid->currentIndex().isValid()) return;
    if (!core::ui().confirm(texts::kDeleteRecordQuestion)) return;
    grid->model()->removeRow(grid->currentIndex().row());
}

}  // namespace rvx::app
