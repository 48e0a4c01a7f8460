#include "ui/folder_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace wp::ui {

namespace {

const QColor kEdge(128, 96, 0);
const QColor kBack(232, 184, 48);
const QColor kFront(255, 216, 96);
const QColor kPaper(255, 255, 255);

// Both symbols on a 16 x 16 grid, scaled to the size asked for.
QPixmap Folder(int sizePx, bool open) {
    QPixmap pixmap(sizePx, sizePx);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(sizePx / 16.0, sizePx / 16.0);
    p.setPen(QPen(kEdge, 1.0));

    // The back with its tab.
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6.0, 3.5);
    back.lineTo(7.5, 5.0);
    back.lineTo(14.5, 5.0);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setBrush(open ? kBack : kFront);
    p.drawPath(back);
    if (!open) {
        p.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
        return pixmap;
    }
    // Open: a sheet inside and the front flap tilted down towards the viewer.
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 4.5, 9.0, 6.0));
    QPainterPath front;
    front.moveTo(1.5, 13.5);
    front.lineTo(4.0, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(13.0, 13.5);
    front.closeSubpath();
    p.setBrush(kFront);
    p.drawPath(front);
    return pixmap;
}

QIcon FolderIcon(bool open) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48}) icon.addPixmap(Folder(size, open));
    return icon;
}

}  // namespace

QIcon ClosedFolderIcon() {
    return FolderIcon(false);
}

QIcon OpenFolderIcon() {
    return FolderIcon(true);
}

}  // namespace wp::ui
