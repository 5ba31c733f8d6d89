// The do-not-call list's window: the numbers with when and why they were listed, a search
// by part of a number, adding one by hand, removing one, and importing numbers from a
// spreadsheet or a text file. The list itself is the contacts layer's DoNotCallList and
// the import the import layer's; this class holds the handlers only.
#pragma once

#include "ui_do_not_call_dialog.h"

#include "app/contacts/database.h"

#include <QDialog>

namespace rvx::app {

class DoNotCallDialog : public QDialog {
public:
    // At most this many numbers are shown; the count says how many match.
    static constexpr int kShownRows = 1000;

    DoNotCallDialog(contacts::TADOConnection& connection, QWidget* parent = nullptr);

    void addButtonClick();
    void removeButtonClick();
    void importButtonClick();
    // Shows the entries that hold the search box's text.
    void refresh();

    Ui::DoNotCallDialog ui;

private:
    contacts::TADOConnection& conn_;
};

}  // namespace rvx::app
