// What the stand-in renderer draws: a second-generation resident identity
// card, front (name, sex, nation, birth, address, ID number, photo) above
// back (issuing authority, validity).
#pragma once

#include <QImage>
#include <QString>

namespace porvan::drawcard {

struct CardTexts {
    QString name, sex, nation, birth, address, idNumber, authority, validFrom, validTo;
};

// Each side is a card (85.6 x 54 mm) at this size in pixels; the drawn card
// is as wide as one side and twice as high.
inline constexpr int kSideWidth = 323;
inline constexpr int kSideHeight = 204;

// The texts of a 304-byte GBK text record.
CardTexts cardTextsFromRecord(const char *record);
// Front above back; a null photo leaves the photo area empty.
QImage drawCard(const CardTexts &texts, const QImage &photo);

} // namespace porvan::drawcard
