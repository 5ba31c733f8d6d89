#include "backup_progress_window.h"

namespace rvx::app {

TForm7::TForm7(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

}  // namespace rvx::app
