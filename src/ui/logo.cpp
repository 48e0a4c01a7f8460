/*
 * Paints the logo in code on a transparent pixmap, back to front: tile, envelope, flap, wire. The
 * shapes use fixed coordinates on a grid scaled to the wanted size, and the window icon collects
 * several such drawings.
 */
#include "ui/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace wp::ui {

QPixmap LogoPixmap(int sizePx) {
    QPixmap pixmap(sizePx, sizePx);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.25, so the 4-unit wire comes out 1 pixel wide.
    p.scale(sizePx / 64.0, sizePx / 64.0);  // drawn on a 64 x 64 grid

    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(40, 60, 150));
    tile.setColorAt(1, QColor(0, 0, 96));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

    // The envelope: the file being posted.
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 96), 1.5));
    const QRectF envelope(10, 14, 36, 26);
    p.drawRect(envelope);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + 14);
    flap.lineTo(envelope.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    // The wire: a yellow line leaving the envelope with a zigzag, towards the other machine.
    QPainterPath wire;
    // Starts at the middle of the envelope's bottom edge: 10 + 36 / 2 = 28 and 14 + 26 = 40. If
    // the envelope moves, these points must be moved by hand.
    wire.moveTo(28, 40);
    wire.lineTo(28, 50);
    wire.lineTo(38, 46);
    wire.lineTo(44, 54);
    wire.lineTo(56, 48);
    p.setPen(QPen(QColor(255, 210, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wire);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 0));
    p.drawEllipse(QPointF(56, 48), 4, 4);
    return pixmap;
}

QIcon AppIcon() {
    QIcon icon;
    // Each size is drawn afresh, so the small icons are not shrunk copies of a large one.
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(LogoPixmap(size));
    return icon;
}

}  // namespace wp::ui
