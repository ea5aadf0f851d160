#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace velcaro {
namespace {

// A card in front of a reader's slot.
QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2F, 0x5D, 0x8C));
    painter.drawRoundedRect(QRectF(s * 0.05, s * 0.45, s * 0.90, s * 0.45), s * 0.08, s * 0.08);
    painter.setBrush(QColor(0xF2, 0xC1, 0x4E));
    painter.drawRoundedRect(QRectF(s * 0.20, s * 0.10, s * 0.60, s * 0.55), s * 0.06, s * 0.06);
    painter.setBrush(QColor(0xB0, 0x7D, 0x1A));
    painter.drawRect(QRectF(s * 0.28, s * 0.20, s * 0.16, s * 0.12));
    painter.setBrush(QColor(0x1B, 0x3A, 0x5A));
    painter.drawRect(QRectF(s * 0.15, s * 0.62, s * 0.70, s * 0.05));
    return pixmap;
}

} // namespace

QIcon velcaroIcon() {
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 24, 32, 48, 256}) result.addPixmap(drawIcon(size));
        return result;
    }();
    return icon;
}

} // namespace velcaro
