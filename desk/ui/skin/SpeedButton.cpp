/*
 * Paints a QAbstractButton itself as a rounded gradient plate with a centred caption. Its colours
 * follow the button's state, tested in order: disabled, then pressed or checked, then hovered.
 * hovered_ is set by the enter and leave handlers, each asking for a repaint, and key presses go
 * to clickOnEnter before the base class.
 */
#include "SpeedButton.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>

#include "DeskFont.h"
#include "KeyboardFocus.h"

namespace porvan {

SpeedButton::SpeedButton(const QString &caption, QWidget *parent) : QAbstractButton(parent) {
    setText(caption);
    setFont(deskFont(QString::fromUtf8(kSongFamily), -12));
    takeFocusByTab(this);
    setCursor(Qt::PointingHandCursor);
}

void SpeedButton::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SpeedButton::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SpeedButton::keyPressEvent(QKeyEvent *event) {
    // Keys that clickOnEnter does not take fall through to the usual button handling.
    if (!clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

void SpeedButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the one-pixel antialiased edge lies on whole pixels instead of
    // being clipped at the border.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor top(0x4A, 0x8C, 0xD0), bottom(0x2F, 0x66, 0xA6), edge(0x1D, 0x47, 0x78);
    QColor textColour(Qt::white);
    // A checked button paints the same as a held one.
    const bool down = isDown() || isChecked();
    // Disabled is tested first, so a disabled button never looks pressed or hovered.
    if (!isEnabled()) {
        top = QColor(0x8A, 0x93, 0x9D);
        bottom = QColor(0x74, 0x7C, 0x86);
        edge = QColor(0x5C, 0x63, 0x6B);
        textColour = QColor(0xD0, 0xD4, 0xD9);
    } else if (down) {
        top = QColor(0x25, 0x55, 0x8C);
        bottom = QColor(0x31, 0x6B, 0xAD);
        edge = QColor(0x16, 0x37, 0x5E);
    } else if (hovered_) {
        top = QColor(0x62, 0xA2, 0xE3);
        bottom = QColor(0x3B, 0x78, 0xBC);
    }
    QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(edge);
    painter.setBrush(fill);
    painter.drawRoundedRect(plate, 3, 3);
    // A faint highlight just under the top edge, only on a raised, enabled plate.
    if (!down && isEnabled()) {
        painter.setPen(QColor(255, 255, 255, 60));
        painter.drawLine(QPointF(plate.left() + 3, plate.top() + 1), QPointF(plate.right() - 3, plate.top() + 1));
    }
    painter.setPen(textColour);
    painter.setFont(font());
    // Pressed text drops by one pixel.
    painter.drawText(rect().translated(0, down ? 1 : 0), Qt::AlignCenter, text());
    paintFocusFrame(painter, this);
}

} // namespace porvan
