/*
 * Resolves a form's font name to an installed family, in a fixed order of fallbacks, and builds
 * the font with the form's sign rule for its height.
 */
#include "DeskFont.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace porvan {

bool hasFontFamily(const QString &family) {
    if (family.isEmpty()) return false;
    // The match ignores case, and an empty name is never looked up.
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QString deskFontFamily(const QString &wanted) {
    if (hasFontFamily(wanted)) return wanted;
    if (hasFontFamily(QString::fromUtf8(kCjkFallbackFamily))) return QString::fromUtf8(kCjkFallbackFamily);
    return QGuiApplication::font().family();
}

QFont deskFont(const QString &family, int height, bool bold) {
    QFont font(deskFontFamily(family));
    // A height of 0 sets neither size and keeps the family's default; for example, -12 gives 12
    // pixels and 9 gives 9 points.
    if (height < 0)
        font.setPixelSize(-height);
    else if (height > 0)
        font.setPointSize(height);
    font.setBold(bold);
    return font;
}

} // namespace porvan
