#include "help_window.h"

namespace rvx::app {

TForm9::TForm9(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

}  // namespace rvx::app
