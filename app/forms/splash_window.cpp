#include "splash_window.h"

#include <QPixmap>

namespace rvx::app {

TForm8::TForm8(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui.Image1->setPixmap(QPixmap(QStringLiteral(":/images/splash.png")));
    Timer1.SetInterval(1500);
    Timer1.OnTimer = [this] { Timer1Timer(); };
}

void TForm8::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TForm8::FormShow() { Timer1.SetEnabled(true); }

void TForm8::Timer1Timer() {
    Timer1.SetEnabled(false);
    close();
}

}  // namespace rvx::app
