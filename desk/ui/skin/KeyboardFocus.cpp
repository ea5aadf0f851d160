/*
 * Holds the helpers that skinned buttons call from their constructor, key handler and paint
 * handler, and a validator that tests a line edit's text one character at a time.
 */
#include "KeyboardFocus.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>

namespace porvan {

void takeFocusByTab(QAbstractButton *button) { button->setFocusPolicy(Qt::TabFocus); }

bool clickOnEnter(QAbstractButton *button, QKeyEvent *event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // A disabled button leaves the key unaccepted, so the caller's default handling gets it.
    if (!button->isEnabled()) return false;
    event->accept();
    button->click();
    return true;
}

void paintFocusFrame(QPainter &painter, const QWidget *button) {
    if (!button->hasFocus()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    QPen pen(QColor(0xFF, 0xD8, 0x40), 1, Qt::DotLine);
    painter.setPen(pen);
    // A 1 px outline covers width+1 pixels, so a 100x30 button gets a frame from (2,2) to (97,27),
    // 2 px in from every edge.
    painter.drawRect(button->rect().adjusted(2, 2, -3, -3));
    painter.restore();
}

CharFilterValidator::CharFilterValidator(std::function<bool(char32_t)> accepts, QObject *parent)
    : QValidator(parent), accepts_(std::move(accepts)) {}

QValidator::State CharFilterValidator::validate(QString &input, int &) const {
    // toUcs4 tests a character outside the BMP as one code point; empty text is Acceptable.
    for (char32_t c : input.toUcs4())
        if (!accepts_(c)) return Invalid;
    return Acceptable;
}

} // namespace porvan
