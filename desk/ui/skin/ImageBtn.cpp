/*
 * Draws the button from picture_, the picture current now, at its top-left corner. Pointer and
 * press events ask imageBtnPictureAfter which stored picture comes next, and showPicture makes a
 * copy of that one current. loadSkin fills the four stored pictures from the skin and starts on
 * the normal one. Tab focus, Enter and the focus frame come from the shared keyboard helpers.
 */
#include "ImageBtn.h"

#include <QPainter>

#include "KeyboardFocus.h"
#include "SkinArt.h"

namespace porvan {

TImageBtn::TImageBtn(QWidget *parent) : QAbstractButton(parent) { takeFocusByTab(this); }

void TImageBtn::setPicture(const QPixmap &picture) {
    picture_ = picture.copy();
    update();
}

void TImageBtn::loadSkin(const QString &family) {
    // The pictures are rendered at the current size(), so the button should already have its final
    // size when this is called.
    const skin::ButtonPictures pictures = skin::buttonPictures(family, size());
    setMouseUpImage(pictures.normal);
    setMouseOverImage(pictures.over);
    setMouseDownImage(pictures.down);
    setDisableImage(pictures.disabled);
    setPicture(pictures.normal);
}

QSize TImageBtn::sizeHint() const {
    // With no picture yet the hint is 16x16; deviceIndependentSize divides by the pixmap's ratio,
    // so a 56x44 pixmap at ratio 2 hints 28x22.
    return picture_.isNull() ? QSize(16, 16) : picture_.deviceIndependentSize().toSize();
}

void TImageBtn::showPicture(std::optional<ImageBtnPicture> which) {
    // With no picture chosen, the current one stays.
    if (!which) return;
    switch (*which) {
    case ImageBtnPicture::MouseUp: setPicture(mouseUp_); break;
    case ImageBtnPicture::MouseDown: setPicture(mouseDown_); break;
    case ImageBtnPicture::MouseOver: setPicture(mouseOver_); break;
    }
}

void TImageBtn::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    showPicture(imageBtnPictureAfter(PointerEvent::Enter, isEnabled()));
}

void TImageBtn::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    showPicture(imageBtnPictureAfter(PointerEvent::Leave, isEnabled()));
}

void TImageBtn::mousePressEvent(QMouseEvent *event) {
    QAbstractButton::mousePressEvent(event);
    showPicture(imageBtnPictureAfter(PointerEvent::Press, isEnabled()));
}

void TImageBtn::mouseReleaseEvent(QMouseEvent *event) {
    // The picture is back before the click runs (the click may open a box).
    showPicture(imageBtnPictureAfter(PointerEvent::Release, isEnabled()));
    // repaint() paints now instead of queuing, so the released picture is on screen even if the
    // click below blocks in a modal box.
    repaint();
    QAbstractButton::mouseReleaseEvent(event);
}

void TImageBtn::keyPressEvent(QKeyEvent *event) {
    // Only Enter and Return are taken here; every other key, Space included, goes to
    // QAbstractButton.
    if (!clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

void TImageBtn::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (!picture_.isNull()) painter.drawPixmap(0, 0, picture_);
    paintFocusFrame(painter, this);
}

} // namespace porvan
