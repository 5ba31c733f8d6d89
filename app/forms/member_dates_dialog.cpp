#include "member_dates_dialog.h"

namespace rvx::app {

TForm3::TForm3(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

}  // namespace rvx::app
