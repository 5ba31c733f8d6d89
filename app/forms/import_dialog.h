// The import dialog: members from a spreadsheet or text file into a group, in four steps
// (file, columns, check, import). It holds only the handlers; reading, cleaning and writing
// are the import layer's. While the file is read the window stays live and Cancel stops
// the reading; an import stopped that way is undone.
#pragma once

#include "ui_import_dialog.h"

#include "app/contacts/database.h"
#include "app/import/member_import.h"

#include <QDialog>

class QComboBox;

namespace rvx::app {

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    // `group`: the group chosen on the page that opened the dialog (may be empty).
    ImportDialog(contacts::ContactsData& db, const QString& group, QWidget* parent = nullptr);

    void BrowseButtonClick();
    void NextButtonClick();
    void BackButtonClick();
    void ImportButtonClick();
    void CancelButtonClick();
    void SaveProblemsButtonClick();

    // The group the members went into, once an import is done.
    QString importedGroup() const { return importedGroup_; }
    // The combo box choosing the column of a field.
    QComboBox* columnBox(import::MemberField f) const;

    Ui::ImportDialog ui;

    void reject() override;

private:
    void showStep(int step);
    bool loadPreview();
    void fillMapping();
    import::Mapping mapping() const;
    import::ReadOptions readOptions() const;
    import::CleanOptions cleanOptions() const;
    void runCheck();
    void showCounts(const import::ImportReport& report);
    import::ProgressFn progress();
    // Lets the window's events through while a file is read; true once Cancel was pressed.
    bool cancelPressed();
    // What the file is read as (its encoding), for the operator; empty for a workbook.
    QString readAsText() const;
    void setBusy(bool busy);

    contacts::ContactsData& db_;
    QString group_;
    import::Preview preview_;
    import::ImportReport checked_;
    QString importedGroup_;
    bool busy_ = false;
    bool cancelRequested_ = false;
};

}  // namespace rvx::app
