// The splash window (TForm8): one picture, shown modally at start-up; it closes itself
// 1.5 s after it is shown.
#pragma once

#include "ui_splash_window.h"

#include "foundation/core/form_timer.h"

#include <QDialog>

namespace rvx::app {

class TForm8 : public QDialog {
    Q_OBJECT
public:
    explicit TForm8(QWidget* parent = nullptr);

    void FormShow();
    void Timer1Timer();

    core::FormTimer Timer1;
    Ui::TForm8 ui;

    // Centred on the desktop (its screen's whole area), not on the main window: a window
    // without a frame is placed by its own rectangle, with nothing added for a title bar.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace rvx::app
