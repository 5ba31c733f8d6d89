#include "help_window.h"

#include <QPixmap>

namespace rvx::app {

TForm9::TForm9(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The guide, rendered from its SVG source at its own size with the Persian UI font.
    ui.Image1->setPixmap(QPixmap(QStringLiteral(":/images/help.png")));
    setFixedSize(kPictureWidth, kPictureHeight);
}

}  // namespace rvx::app
