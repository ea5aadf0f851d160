/*
 * Draws an identity card as one image from a GBK text record: cardTextsFromRecord copies the
 * record into a CardRecord and turns nine of its fields into QStrings, and drawCard paints the
 * front, then moves down one side height and paints the back, into a white RGB32 image. The front
 * holds labelled values, the ID number and the scaled photo; the back a ring-and-star mark, two
 * titles, the authority and the validity range. Each value goes through value(), which shrinks its
 * font to fit the box, wrapping where asked.
 */
#include "CardPainter.h"

#include "CardRecord.h"
#include "FitText.h"
#include "GbkText.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstring>
#include <numbers>

namespace porvan::drawcard {
namespace {

// Word wrap that may also break inside a word, which texts without spaces need.
constexpr int kWrap = Qt::TextWordWrap | Qt::TextWrapAnywhere;

const QColor kLabel(0x2F, 0x6E, 0xB0);
const QColor kText(0x10, 0x10, 0x10);

QString text(std::string_view gbk) { return QString::fromStdString(gbkToUtf8(gbk)); }

QFont cardFont(int pixels, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

bool isDate(const QString &s) {
    // Exactly eight digits; anything else is shown unchanged by the date formatters.
    if (s.size() != 8) return false;
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return true;
}

// "1990 年 1 月 1 日", as printed on the card; other texts as they are.
QString birthText(const QString &yyyymmdd) {
    if (!isDate(yyyymmdd)) return yyyymmdd;
    // toInt drops the leading zeros of month and day, e.g. 19900105 gives 1990 年 1 月 5 日.
    return QStringLiteral("%1 年 %2 月 %3 日")
        .arg(yyyymmdd.left(4))
        .arg(yyyymmdd.mid(4, 2).toInt())
        .arg(yyyymmdd.mid(6, 2).toInt());
}

QString dottedDate(const QString &yyyymmdd) {
    if (!isDate(yyyymmdd)) return yyyymmdd; // e.g. "长期"
    // Here the zeros stay, e.g. 20200105 gives 2020.01.05.
    return yyyymmdd.left(4) + u'.' + yyyymmdd.mid(4, 2) + u'.' + yyyymmdd.mid(6, 2);
}

void background(QPainter &p, const QRectF &side, const QColor &from, const QColor &to) {
    QLinearGradient g(side.topLeft(), side.bottomRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    QPainterPath card;
    // Inset half a pixel so the 1-pixel border lies wholly inside the side.
    card.addRoundedRect(side.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(card, g);
    p.setPen(QPen(QColor(0xB8, 0xC4, 0xCC), 1));
    p.drawPath(card);
    // Fine guilloche-like waves, as security print suggests.
    p.setPen(QPen(QColor(0xD6, 0xE2, 0xE8), 0.6));
    // Six waves 26 px apart, the first 40 px below the top, each a sine of amplitude 5 sampled
    // every 4 px, phase shifted by k.
    for (int k = 0; k < 6; ++k) {
        QPainterPath wave;
        double y0 = side.top() + 40 + k * 26;
        wave.moveTo(side.left() + 6, y0);
        for (double x = 6; x <= side.width() - 6; x += 4)
            wave.lineTo(side.left() + x, y0 + 5 * std::sin(x / 18.0 + k));
        p.drawPath(wave);
    }
}

void label(QPainter &p, const QRectF &r, const QString &s) {
    p.setFont(cardFont(10));
    p.setPen(kLabel);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, s);
}

// A value in its place, smaller where the design's size does not hold it
// (the card's longest texts are shown whole); wrapFlags lets it wrap.
void value(QPainter &p, const QRectF &r, const QString &s, int pixels = 12, int wrapFlags = 0,
           Qt::Alignment vertical = Qt::AlignVCenter) {
    // The font starts at pixels and fittedFont gets the box size and wrap flags to pick a size
    // that fits.
    p.setFont(fittedFont(cardFont(pixels), s, r.size(), pixels, wrapFlags));
    p.setPen(kText);
    p.drawText(r, Qt::AlignLeft | vertical | wrapFlags, s);
}

void front(QPainter &p, const CardTexts &t, const QImage &photo) {
    const QRectF side(0, 0, kSideWidth, kSideHeight);
    background(p, side, QColor(0xF4, 0xF8, 0xFA), QColor(0xE6, 0xEF, 0xF3));

    label(p, {18, 20, 32, 18}, QStringLiteral("姓名"));
    // Two lines where one does not hold it, a short name beside its label.
    value(p, {52, 14, 150, 30}, t.name, 13, kWrap);
    label(p, {18, 46, 32, 18}, QStringLiteral("性别"));
    value(p, {52, 46, 36, 18}, t.sex);
    label(p, {92, 46, 32, 18}, QStringLiteral("民族"));
    value(p, {126, 46, 80, 18}, t.nation);
    label(p, {18, 72, 32, 18}, QStringLiteral("出生"));
    value(p, {52, 72, 150, 18}, birthText(t.birth));
    label(p, {18, 98, 32, 18}, QStringLiteral("住址"));
    value(p, {52, 100, 150, 64}, t.address, 12, kWrap, Qt::AlignTop);
    label(p, {18, 168, 80, 18}, QStringLiteral("公民身份号码"));
    // The ID number is drawn directly, 14 px bold with 1 px letter spacing, not shrunk to fit.
    QFont number = cardFont(14, true);
    number.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    p.setFont(number);
    p.setPen(kText);
    p.drawText(QRectF(100, 168, 215, 18), Qt::AlignLeft | Qt::AlignVCenter, t.idNumber);

    // The photo fills its frame without distortion.
    const QRectF frame(214, 18, 90, 112);
    if (!photo.isNull()) {
        // E.g. a 102 x 126 photo scales by 90 / 102 to about 90 x 111.2 and is centred, leaving
        // 0.4 px above and below.
        QSizeF size = QSizeF(photo.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        QRectF at(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                  size.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(at, photo);
    }
}

// A plain star-in-a-ring mark: a placeholder, not a state emblem.
void mark(QPainter &p, const QPointF &centre, double radius) {
    p.setPen(QPen(QColor(0xC8, 0x20, 0x20), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // Ten points alternating 0.75 and 0.32 of the radius, 36 degrees apart from straight up,
        // make a five-pointed star.
        double r = i % 2 ? radius * 0.32 : radius * 0.75;
        double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0xB0, 0x20));
    p.drawPolygon(star);
    // The brush is reset so shapes drawn later with this painter are not filled.
    p.setBrush(Qt::NoBrush);
}

void back(QPainter &p, const CardTexts &t) {
    const QRectF side(0, 0, kSideWidth, kSideHeight);
    background(p, side, QColor(0xFA, 0xF6, 0xEC), QColor(0xEE, 0xF1, 0xF4));
    mark(p, {48, 46}, 28);

    QFont country = cardFont(19, true);
    country.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(country);
    p.setPen(kText);
    p.drawText(QRectF(92, 18, 220, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("中华人民共和国"));
    QFont card = cardFont(27, true);
    card.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(card);
    p.drawText(QRectF(92, 52, 220, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("居民身份证"));

    label(p, {64, 136, 56, 18}, QStringLiteral("签发机关"));
    value(p, {122, 130, 195, 30}, t.authority, 12, kWrap);
    label(p, {64, 164, 56, 18}, QStringLiteral("有效期限"));
    // Empty when both dates are missing; otherwise e.g. 20200101 and 长期 give 2020.01.01-长期.
    QString validity = t.validFrom.isEmpty() && t.validTo.isEmpty()
                           ? QString()
                           : dottedDate(t.validFrom) + u'-' + dottedDate(t.validTo);
    value(p, {122, 164, 195, 18}, validity);
}

} // namespace

CardTexts cardTextsFromRecord(const char *record) {
    CardRecord r{};
    // Fields are read from this local copy; the reserve field is not turned into text.
    std::memcpy(&r, record, kCardTextRecordSize);
    return {text(fieldBytes(r.Name)),      text(fieldBytes(r.Sex)),       text(fieldBytes(r.Nation)),
            text(fieldBytes(r.Birth)),     text(fieldBytes(r.Address)),   text(fieldBytes(r.IdNumber)),
            text(fieldBytes(r.Authority)), text(fieldBytes(r.ValidFrom)), text(fieldBytes(r.ValidTo))};
}

QImage drawCard(const CardTexts &texts, const QImage &photo) {
    QImage image(kSideWidth, 2 * kSideHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    front(p, texts, photo);
    // The origin moves one side down, so back draws in the same coordinates as front.
    p.translate(0, kSideHeight);
    back(p, texts);
    p.end();
    return image;
}

} // namespace porvan::drawcard
