// Line device selection (TForm2): lists the telephone lines, shows what the chosen one can
// do, and makes it the line of the phone component.
#pragma once

#include "ui_line_select_dialog.h"

#include <QDialog>

namespace rvx { class KDPhone; }

namespace rvx::app {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    KDPhone* Phone = nullptr;

    void Fill();
    void ComboBoxLinesChange();
    void BitBtn6Click();
    void BitBtn8Click();

    Ui::TForm2 ui;
};

}  // namespace rvx::app
