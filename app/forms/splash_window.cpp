/*
 * A frameless splash dialog that centres itself on its parent's screen, or on the primary screen,
 * before it first shows. Timer1 closes it 1.5 seconds after each show.
 */
#include "splash_window.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace rvx::app {

TForm8::TForm8(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui.Image1->setPixmap(QPixmap(QStringLiteral(":/images/splash.png")));
    Timer1.SetInterval(1500);
    Timer1.OnTimer = [this] { Timer1Timer(); };
}

void TForm8::setVisible(bool visible) {
    if (visible && !isVisible()) {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // Placed before the first show, so the dialog does not centre itself on its parent.
            const QRect desktop = screen->geometry();
            // E.g. a 1920x1080 screen at 0,0 and a 400x300 dialog give 760,390.
            move(desktop.x() + (desktop.width() - width()) / 2, desktop.y() + (desktop.height() - height()) / 2);
        }
    }
    QDialog::setVisible(visible);
}

void TForm8::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TForm8::FormShow() { Timer1.SetEnabled(true); }

void TForm8::Timer1Timer() {
    // The timer is stopped before closing, so it fires only once per show.
    Timer1.SetEnabled(false);
    close();
}

}  // namespace rvx::app
