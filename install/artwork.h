// The setup program's pictures, drawn at run time so they follow the screen's size and the
// Persian font: the product backdrop, the wizard's banner and page pictures, the animation
// dots and the button pictures.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace rvx::install::artwork {

// The product artwork that fills the backdrop.
QPixmap backdrop(QSize size);
// The tall banner on the wizard's left edge.
QPixmap banner(QSize size);
// A small dot of the animation row, and the larger mark shown over one dot at a time.
QPixmap dot(int diameter);
QPixmap mark(int diameter);

// A page picture: a heading and a wrapped right-to-left text; `emblem` draws the product's
// sound-wave emblem beside the text.
QPixmap page(QSize size, const QString& heading, const QString& body, bool emblem);
// The text beside a check box, drawn as a picture as the pages' labels are.
QPixmap caption(QSize size, const QString& text);

enum class Button { Next, Cancel, Finish, Browse };
QIcon buttonIcon(Button button);

}  // namespace rvx::install::artwork
