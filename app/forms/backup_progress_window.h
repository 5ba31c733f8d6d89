// The backup progress window (TForm7).
#pragma once

#include "ui_backup_progress_window.h"

#include <QDialog>

namespace rvx::app {

class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);

    Ui::TForm7 ui;
};

}  // namespace rvx::app
