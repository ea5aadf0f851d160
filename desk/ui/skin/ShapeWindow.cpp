#include "ShapeWindow.h"

#include <QWidget>

#include <vector>

#include "uPublic.h"

namespace porvan {
namespace {

// Unions the rectangles pairwise, so that thousands of column runs cost
// n log n region merges instead of n growing ones.
QRegion unite(const std::vector<PixelRect> &rects, std::size_t begin, std::size_t end) {
    if (begin >= end) return {};
    if (end - begin == 1) {
        const PixelRect &r = rects[begin];
        return QRegion(r.x, r.y, r.width, r.height);
    }
    const std::size_t mid = begin + (end - begin) / 2;
    return unite(rects, begin, mid).united(unite(rects, mid, end));
}

} // namespace

QRegion shapeRegion(const QImage &bitmap) {
    if (bitmap.isNull()) return {};
    const QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    ShapeBitmap shape;
    shape.width = image.width();
    shape.height = image.height();
    shape.pixels.resize(static_cast<std::size_t>(shape.width) * shape.height);
    for (int y = 0; y < shape.height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        std::copy(line, line + shape.width, shape.pixels.begin() + static_cast<std::ptrdiff_t>(y) * shape.width);
    }
    const std::vector<PixelRect> rects = ShapeRegionFromBitmap(shape);
    return unite(rects, 0, rects.size());
}

void ShapeWindowFromBitmap(const QImage &bitmap, QWidget *window) {
    if (!window || bitmap.isNull()) return;
    QRegion region = shapeRegion(bitmap);
    // Qt reads an empty mask as "no mask"; a pixel outside the widget hides
    // all of it, as the empty window region does.
    if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);
    window->setMask(region);
}

void ShapeWindowFromBitmap(const QPixmap &bitmap, QWidget *window) {
    ShapeWindowFromBitmap(bitmap.toImage(), window);
}

} // namespace porvan
