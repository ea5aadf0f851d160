/*
 * Draws a pixmap at its top-left corner and reports each mouse event as a signal. A left press
 * arms a click, and a left release inside the widget's rectangle completes it.
 */
#include "SkinImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace porvan {

SkinImage::SkinImage(QWidget *parent) : QWidget(parent) {}

void SkinImage::setPicture(const QPixmap &picture) {
    picture_ = picture;
    update();
}

void SkinImage::paintEvent(QPaintEvent *) {
    // With no picture nothing is drawn.
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

void SkinImage::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) pressedInside_ = true;
    emit mousePressed(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void SkinImage::mouseMoveEvent(QMouseEvent *event) {
    emit mouseMoved(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void SkinImage::mouseReleaseEvent(QMouseEvent *event) {
    // The click is decided before the flag is cleared; a press at (5,5) released at (-3,10) lies
    // outside rect(), so no click.
    const bool click = event->button() == Qt::LeftButton && pressedInside_ && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) pressedInside_ = false;
    emit mouseReleased(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
    // clicked comes last, after mouseReleased and the base handler have run.
    if (click) emit clicked();
}

} // namespace porvan
