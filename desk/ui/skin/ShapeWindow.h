// The window side of the window shape: every pixel of the bitmap that has
// the colour of its top-left pixel becomes transparent in the widget.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRegion>

class QWidget;

namespace porvan {

// The region of the bitmap's pixels that are not of the corner colour,
// built from ShapeRegionFromBitmap's column runs.
QRegion shapeRegion(const QImage &bitmap);

// Sets that region as the widget's mask. A bitmap of one colour leaves the
// widget fully transparent; a null bitmap leaves the widget as it was.
void ShapeWindowFromBitmap(const QImage &bitmap, QWidget *window);
void ShapeWindowFromBitmap(const QPixmap &bitmap, QWidget *window);

} // namespace porvan
