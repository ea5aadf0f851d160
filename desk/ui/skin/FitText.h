// A text shown whole in a fixed place: the largest pixel size, at most the
// design's, at which it fits there, on one line or wrapped. Used by the read
// page's card labels and the stand-in renderer's card, whose places are
// sized for common texts and must still hold the card's longest (a name of
// 15 characters, an address of 35, an authority of 30).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>

namespace porvan {

// Whether text fits box in font: on one line (wrapFlags 0), or wrapped as
// Qt draws it with those flags (Qt::TextWordWrap, Qt::TextWrapAnywhere).
inline bool textFits(const QFont &font, const QString &text, const QSizeF &box, int wrapFlags) {
    const QFontMetricsF fm(font);
    const QRectF need = wrapFlags ? fm.boundingRect(QRectF(0, 0, box.width(), 1e6), wrapFlags, text)
                                  : QRectF(0, 0, fm.horizontalAdvance(text), fm.height());
    return need.width() <= box.width() && need.height() <= box.height();
}

// font at the largest pixel size from most down to least at which text
// fits box; at least when none does.
inline QFont fittedFont(QFont font, const QString &text, const QSizeF &box, int most, int wrapFlags, int least = 6) {
    for (int px = most; px > least; --px) {
        font.setPixelSize(px);
        if (textFits(font, text, box, wrapFlags)) return font;
    }
    font.setPixelSize(least);
    return font;
}

} // namespace porvan
