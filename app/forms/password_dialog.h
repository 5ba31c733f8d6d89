// The start-up password window (TForm4).
#pragma once

#include "ui_password_dialog.h"

#include <QDialog>

namespace rvx::app {

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    Ui::TForm4 ui;
};

}  // namespace rvx::app
