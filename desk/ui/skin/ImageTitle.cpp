#include "ImageTitle.h"

#include <QMouseEvent>

namespace porvan {

TImageTitle::TImageTitle(QWidget *parent) : SkinImage(parent) {}

void TImageTitle::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        drag_.press({pos.x(), pos.y()});
    }
    SkinImage::mousePressEvent(event);
}

void TImageTitle::mouseMoveEvent(QMouseEvent *event) {
    const QPoint screen = event->globalPosition().toPoint();
    // The form's corner, not the title's: the titles sit at their form's
    // top-left corner, so the form follows with the pressed point under
    // the pointer.
    if (const auto corner = drag_.move({screen.x(), screen.y()})) window()->move(corner->x, corner->y);
    SkinImage::mouseMoveEvent(event);
}

void TImageTitle::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) drag_.release();
    SkinImage::mouseReleaseEvent(event);
}

} // namespace porvan
