/*
 * Draws the setup program's pictures at run time with QPainter, so every proportion scales with
 * the size asked for. Each public function starts from a transparent pixmap made by blank(), turns
 * on antialiasing, paints, and returns the result. The four palette colours and drawEmblem are
 * shared by the backdrop, the banner and the page pictures. Text on the pages and captions is laid
 * out right to left and anchored to the right edge.
 */
#include "artwork.h"

#include "setup_texts.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextOption>

#include <algorithm>

namespace rvx::install::artwork {

namespace {

const QColor kDeep(0x0b, 0x3d, 0x5c);
const QColor kSea(0x1c, 0x7c, 0x8c);
const QColor kLight(0xe8, 0xf4, 0xf2);
const QColor kAccent(0xf2, 0xa5, 0x3a);

// The pixel size is rounded and never goes below 8; for example, a caption 10 px high asks for 6
// px and gets 8.
QFont uiFont(qreal pixelSize, bool bold = false) {
    QFont font(QStringLiteral("tahoma"));
    font.setPixelSize(std::max(8, qRound(pixelSize)));
    font.setBold(bold);
    return font;
}

// A handset with sound waves leaving it: the product's emblem, centred on `centre`.
void drawEmblem(QPainter& p, QPointF centre, qreal radius, const QColor& colour) {
    p.save();
    p.translate(centre);
    QPen pen(colour, radius * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The three arcs have radii of 0.55, 0.75 and 0.95 times `radius`. drawArc counts in
    // sixteenths of a degree, so the arcs run from -40° to +40°, an 80° span centred on the
    // right-hand side.
    for (int i = 1; i <= 3; ++i) {
        const qreal r = radius * (0.35 + 0.2 * i);
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), -40 * 16, 80 * 16);
    }
    QPainterPath handset;
    const qreal s = radius * 0.5;
    // The handset is a single curve from (-0.9s, -s) to (-0.9s, s), bowed out to the left by
    // control points at x = -1.6s.
    handset.moveTo(-s * 0.9, -s);
    handset.cubicTo(-s * 1.6, -s * 0.2, -s * 1.6, s * 0.2, -s * 0.9, s);
    p.setPen(QPen(colour, radius * 0.16, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handset);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    // The two ellipses are the earpiece and the mouthpiece, one at each end of the curve.
    p.drawEllipse(QPointF(-s * 0.85, -s), radius * 0.14, radius * 0.1);
    p.drawEllipse(QPointF(-s * 0.85, s), radius * 0.14, radius * 0.1);
    // The restore undoes the translate and the pen and brush changes, so the caller's painter
    // state is left as it was.
    p.restore();
}

void fillGradient(QPainter& p, QSize size) {
    // The gradient runs diagonally, from the top-left corner to the bottom-right corner.
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, kDeep);
    gradient.setColorAt(1, kSea);
    p.fillRect(QRect(QPoint(0, 0), size), gradient);
}

QPixmap blank(QSize size) {
    QPixmap pixmap(size);
    // The pixmap is filled with transparency first, so areas left unpainted, such as the rounded
    // corners in banner and page, stay see-through.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap backdrop(QSize size) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, size);
    // Soft rings spreading from the lower left, like a call going out.
    const QPointF origin(size.width() * 0.12, size.height() * 0.9);
    // Nine rings grow by 16% of the height each, and their alpha falls from 26 to 10, so they fade
    // as they spread.
    for (int i = 1; i <= 9; ++i) {
        const qreal r = size.height() * 0.16 * i;
        p.setPen(QPen(QColor(255, 255, 255, 28 - 2 * i), size.height() * 0.012));
        p.drawEllipse(origin, r, r);
    }
    drawEmblem(p, QPointF(size.width() * 0.14, size.height() * 0.16), size.height() * 0.08, kAccent);
    p.setPen(kLight);
    p.setFont(uiFont(size.height() * 0.075, true));
    // The title and tagline start at 22% of the width, to the right of the emblem, which is
    // centred at 14% of the width.
    const QRectF title(size.width() * 0.22, size.height() * 0.08, size.width() * 0.7, size.height() * 0.11);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text::kProduct);
    p.setFont(uiFont(size.height() * 0.032));
    p.setPen(QColor(255, 255, 255, 200));
    const QRectF tagline(size.width() * 0.22, size.height() * 0.19, size.width() * 0.7, size.height() * 0.06);
    p.drawText(tagline, Qt::AlignLeft | Qt::AlignVCenter, text::kProductTagline);
    return pixmap;
}

QPixmap banner(QSize size) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, kDeep);
    gradient.setColorAt(1, kSea);
    p.setBrush(gradient);
    p.setPen(Qt::NoPen);
    // The corners are rounded with a 10 px radius, and they stay transparent.
    p.drawRoundedRect(QRectF(QPointF(0, 0), size), 10, 10);
    drawEmblem(p, QPointF(size.width() * 0.55, size.height() * 0.22), size.width() * 0.3, kAccent);
    p.save();
    // After the move to (50% width, 70% height) and the -90° turn, the text reads from bottom to
    // top. The text box is given in the turned axes: 60% of the height along the banner and 50% of
    // the width across it.
    p.translate(size.width() * 0.5, size.height() * 0.7);
    p.rotate(-90);
    p.setPen(kLight);
    p.setFont(uiFont(size.width() * 0.26, true));
    p.drawText(QRectF(-size.height() * 0.3, -size.width() * 0.25, size.height() * 0.6, size.width() * 0.5),
               Qt::AlignCenter, text::kProduct);
    p.restore();
    return pixmap;
}

QPixmap dot(int diameter) {
    QPixmap pixmap = blank(QSize(diameter, diameter));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9c, 0xb8, 0xc0));
    // The dot's radius is 22% of its diameter, so it fills only the middle 44% of its pixmap. The
    // mark, by contrast, fills its whole pixmap.
    const qreal r = diameter * 0.22;
    p.drawEllipse(QPointF(diameter / 2.0, diameter / 2.0), r, r);
    return pixmap;
}

QPixmap mark(int diameter) {
    QPixmap pixmap = blank(QSize(diameter, diameter));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Putting the gradient's centre at 40% shifts the highlight up and to the left.
    QRadialGradient gradient(QPointF(diameter * 0.4, diameter * 0.4), diameter / 2.0);
    gradient.setColorAt(0, kAccent.lighter(130));
    gradient.setColorAt(1, kAccent.darker(120));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    // The 1 px inset keeps the antialiased edge inside the pixmap.
    p.drawEllipse(QRectF(1, 1, diameter - 2, diameter - 2));
    return pixmap;
}

QPixmap page(QSize size, const QString& heading, const QString& body, bool emblem) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xc8, 0xdc, 0xe0), 1));
    p.setBrush(kLight);
    // The 0.5 offset puts the 1 px border on whole pixels, and the size is shrunk by 1 so the
    // right and bottom edges still show.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
    const qreal margin = size.height() * 0.08;
    qreal textLeft = margin;
    if (emblem) {
        // For example, a height of 200 gives a margin of 16 and r = 44, so the text starts at 16 +
        // 105.6 = 121.6.
        const qreal r = size.height() * 0.22;
        drawEmblem(p, QPointF(margin + r, size.height() / 2.0), r, kSea);
        textLeft = margin + 2.4 * r;
    }
    // Qt::AlignAbsolute keeps AlignRight on the right. Without it, the RightToLeft direction would
    // swap right and left.
    QTextOption option(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode(QTextOption::WordWrap);
    p.setPen(kDeep);
    p.setFont(uiFont(size.height() * 0.1, true));
    const QRectF headingBox(textLeft, margin, size.width() - textLeft - margin, size.height() * 0.16);
    p.drawText(headingBox, heading, option);
    p.setFont(uiFont(size.height() * 0.062));
    p.setPen(QColor(0x22, 0x33, 0x3b));
    // The body starts 22% below the top margin, under the 16%-tall heading box, and uses whatever
    // height is left.
    const QRectF bodyBox(textLeft, margin + size.height() * 0.22, size.width() - textLeft - margin,
                         size.height() - 2 * margin - size.height() * 0.22);
    p.drawText(bodyBox, body, option);
    return pixmap;
}

QPixmap caption(QSize size, const QString& text) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QTextOption option(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    option.setTextDirection(Qt::RightToLeft);
    p.setPen(kDeep);
    // The caption's font is 60% of the picture's height.
    p.setFont(uiFont(size.height() * 0.6));
    p.drawText(QRectF(QPointF(0, 0), size), text, option);
    return pixmap;
}

QIcon buttonIcon(Button button) {
    const int side = 32;
    QPixmap pixmap = blank(QSize(side, side));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Cancel is drawn in red, and every other button in the sea colour, with a 4 px pen on a 32 px
    // square.
    p.setPen(QPen(button == Button::Cancel ? QColor(0xb0, 0x3a, 0x2e) : kSea, 4, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (button) {
    case Button::Next:  // buttons mirror their icons right to left: shown pointing left, onwards
        p.drawPolyline(QPolygonF({QPointF(12, 6), QPointF(22, 16), QPointF(12, 26)}));
        break;
    case Button::Cancel:
        p.drawLine(QPointF(9, 9), QPointF(23, 23));
        p.drawLine(QPointF(23, 9), QPointF(9, 23));
        break;
    case Button::Finish:
        // The three points form a check mark.
        p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(13, 24), QPointF(25, 8)}));
        break;
    case Button::Browse:
        // A rounded box with a short line and a slanted tab on its top left draws a folder.
        p.drawRoundedRect(QRectF(5, 10, 22, 15), 2, 2);
        p.drawLine(QPointF(5, 10), QPointF(12, 10));
        p.drawLine(QPointF(12, 10), QPointF(14, 7));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace rvx::install::artwork
