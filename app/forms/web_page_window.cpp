#include "web_page_window.h"

namespace rvx::app {

TForm5::TForm5(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

}  // namespace rvx::app
