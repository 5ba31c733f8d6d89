// Line device selection (TForm2): lists the telephone lines, shows what the chosen one can
// do, and makes it the line of the phone component. Below, the lines a run uses can be
// ticked: two or more make runs call over those lines at once.
#pragma once

#include "ui_line_select_dialog.h"

#include <QDialog>

#include <vector>

namespace rvx { class KDPhone; }

namespace rvx::app {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    KDPhone* Phone = nullptr;
    // The line devices runs use; empty (or one): the phone component's line alone. Set by
    // the main window before the dialog is filled; confirming the dialog replaces it.
    std::vector<int>* RunLines = nullptr;

    void Fill();
    void ComboBoxLinesChange();
    void BitBtn6Click();
    void BitBtn8Click();

    Ui::TForm2 ui;
};

}  // namespace rvx::app
