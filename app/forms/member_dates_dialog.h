// The member date entry window (TForm3).
#pragma once

#include "ui_member_dates_dialog.h"

#include <QDialog>

namespace rvx::app {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    Ui::TForm3 ui;
};

}  // namespace rvx::app
