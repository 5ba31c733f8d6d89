// Pre-call settings (TForm6): retry once, shut down after the run, and how many times the
// start message is played. The run reads the controls live; nothing is saved.
#pragma once

#include "ui_precall_settings_dialog.h"

#include <QDialog>

namespace rvx::app {

class TForm6 : public QDialog {
    Q_OBJECT
public:
    explicit TForm6(QWidget* parent = nullptr);

    bool retryOnce() const { return ui.CheckBox1->isChecked(); }
    bool shutDownAfterRun() const { return ui.CheckBox2->isChecked(); }
    int startMessagePlays() const { return ui.TrackBar1->value(); }

    void Button1Click() { close(); }

    Ui::TForm6 ui;
};

}  // namespace rvx::app
