/*
 * Finds the SVG pictures in the ":/skin" resource and renders them to pixmaps. Each render is
 * cached in QPixmapCache under the name, the size and the application's device pixel ratio. Every
 * lookup first makes sure the resource is registered. Button families are four pictures told apart
 * by a letter suffix, and the fixed text colours live here too.
 */
#include "SkinArt.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// Resources of a static library are registered by hand, once.
static void initSkinResources() { Q_INIT_RESOURCE(skin); }

namespace porvan::skin {
namespace {

void ensureResources() {
    // A static local is initialised once, even across threads, so the resource is registered only
    // on the first call.
    static const bool done = [] {
        initSkinResources();
        return true;
    }();
    (void)done;
}

} // namespace

QStringList pictureNames() {
    ensureResources();
    QStringList names;
    for (const QString &file : QDir(QStringLiteral(":/skin")).entryList({QStringLiteral("*.svg")}, QDir::Files))
        names << file.chopped(4);
    return names;
}

QString picturePath(const QString &name) {
    ensureResources();
    return QStringLiteral(":/skin/%1.svg").arg(name);
}

bool hasPicture(const QString &name) { return !name.isEmpty() && QFile::exists(picturePath(name)); }

QPixmap picture(const QString &name, QSize size) {
    // Without an application object the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const auto key = [&] {
        // For example, "MINBTNN" at 28x22 and ratio 2 is cached as "porvan-skin/MINBTNN/28x22@2".
        return QStringLiteral("porvan-skin/%1/%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(ratio);
    };
    QPixmap pixmap;
    // An empty size can't be looked up yet, because its key needs the SVG's default size.
    if (!size.isEmpty() && QPixmapCache::find(key(), &pixmap)) return pixmap;
    if (!hasPicture(name)) return {};
    QSvgRenderer renderer(picturePath(name));
    // An SVG that does not parse gives a null pixmap, as an unknown name does.
    if (!renderer.isValid()) return {};
    if (size.isEmpty()) {
        size = renderer.defaultSize();
        if (QPixmapCache::find(key(), &pixmap)) return pixmap;
    }
    // Small glyphs keep their shape when a control is not of their size.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    // The buffer is size times ratio in device pixels (56x44 for 28x22 at ratio 2); the ratio set
    // next makes it still draw as 28x22.
    pixmap = QPixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // Transparent fill keeps uncovered areas, such as margins left by KeepAspectRatio,
    // see-through.
    pixmap.fill(Qt::transparent);
    {
        // The painter ends with this block, so painting is finished before the pixmap is cached
        // and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QPixmapCache::insert(key(), pixmap);
    return pixmap;
}

ButtonPictures buttonPictures(const QString &family, QSize size) {
    // Suffixes N, O, D and G fill normal, over, down and disabled, in that order.
    return {picture(family + QLatin1Char('N'), size), picture(family + QLatin1Char('O'), size),
            picture(family + QLatin1Char('D'), size), picture(family + QLatin1Char('G'), size)};
}

QColor titleTextColor() { return QColor(0xFF, 0xFF, 0xFF); }
QColor lightTextColor() { return QColor(0xD6, 0xDD, 0xE6); }
QColor cardTextColor() { return QColor(0x14, 0x1A, 0x22); }
QColor hintTextColor() { return QColor(0xC0, 0x39, 0x2B); }

} // namespace porvan::skin
