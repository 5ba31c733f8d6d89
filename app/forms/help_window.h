// The help picture window (TForm9).
#pragma once

#include "ui_help_window.h"

#include <QDialog>

namespace rvx::app {

class TForm9 : public QDialog {
    Q_OBJECT
public:
    explicit TForm9(QWidget* parent = nullptr);

    Ui::TForm9 ui;
};

}  // namespace rvx::app
