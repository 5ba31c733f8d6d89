/*
 * TForm1 is a frameless window that covers the primary screen's available area. It redraws the
 * backdrop artwork at every resize, emits shown when the program shows it, and emits closed once
 * it has been closed.
 */
#include "form1.h"

#include "artwork.h"
#include "ui_form1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace rvx::install {

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Without a window manager "maximised" changes nothing: start at the screen's size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows that come from the window system, such as restoring a minimised window, are
    // spontaneous and do not emit shown again.
    if (!event->spontaneous()) emit shown();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture is redrawn at the window's new size, so it always fills the window.
    ui_->Image1->setPixmap(artwork::backdrop(size()));
}

void TForm1::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

}  // namespace rvx::install
