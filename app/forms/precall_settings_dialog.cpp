#include "precall_settings_dialog.h"

namespace rvx::app {

TForm6::TForm6(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(sizeHint().expandedTo(size()));
    connect(ui.Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

}  // namespace rvx::app
