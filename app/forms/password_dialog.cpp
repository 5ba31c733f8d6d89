#include "password_dialog.h"

namespace rvx::app {

TForm4::TForm4(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

}  // namespace rvx::app
