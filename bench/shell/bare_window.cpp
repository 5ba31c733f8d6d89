// The peer: a bare Qt Widgets program that shows one empty 913 x 615 window.
#include "first_paint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.resize(913, 615);
    FirstPaint watch;
    w.installEventFilter(&watch);
    w.show();
    return app.exec();
}
