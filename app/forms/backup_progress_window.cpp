/*
 * Builds the backup progress dialog with a bare title bar and clamps each gauge value into the
 * bar's range.
 */
#include "backup_progress_window.h"

#include <algorithm>

namespace rvx::app {

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

void TForm7::setGauge(int value) {
    ui.progressbar1->setValue(std::clamp(value, ui.progressbar1->minimum(), ui.progressbar1->maximum()));
}

}  // namespace rvx::app
