// The backup progress window (TForm7): shown without blocking the main window while the
// database file is copied, and closed by the operation itself.
#pragma once

#include "ui_backup_progress_window.h"

#include <QDialog>

namespace rvx::app {

class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);

    // Sets the gauge; a value above its maximum shows it full.
    void setGauge(int value);

    Ui::TForm7 ui;
};

}  // namespace rvx::app
