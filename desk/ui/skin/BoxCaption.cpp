#include "BoxCaption.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

namespace porvan {

namespace {

bool isBlank(QChar c) { return c.isSpace(); }
bool isCjk(QChar c) { return c.unicode() >= 0x2E80; }

// A phrase ends after Chinese punctuation, and after Latin punctuation
// that a blank, the end or a Chinese character follows (not inside
// "cardsdk.dll").
// next is null at the end of the text.
bool endsPhrase(QChar c, QChar next) {
    static const QString chinese = QStringLiteral("，。、；：！？）》」』");
    static const QString latin = QStringLiteral(",.;:!?)");
    if (chinese.contains(c)) return true;
    return latin.contains(c) && (next.isNull() || isBlank(next) || isCjk(next));
}

// The text cut into phrases: each ends after punctuation, or before a blank
// run or an opening bracket that follows a word (the blanks and the
// bracket go with the next phrase).
QStringList phrasesOf(const QString &text) {
    QStringList phrases;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A blank run or an opening bracket begins the next phrase.
        const bool opens = QStringLiteral("(（《「『").contains(c);
        if ((isBlank(c) || opens) && !current.isEmpty() && !isBlank(current.back())) {
            phrases << current;
            current.clear();
        }
        current += c;
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        const QChar after = i + 2 < text.size() ? text.at(i + 2) : QChar();
        // A run of marks ("）。") ends the phrase after its last one.
        if (endsPhrase(c, next) && !(!next.isNull() && endsPhrase(next, after))) {
            phrases << current;
            current.clear();
        }
    }
    if (!current.isEmpty()) phrases << current;
    return phrases;
}

QString withoutLeadingBlanks(const QString &s) {
    qsizetype i = 0;
    while (i < s.size() && isBlank(s.at(i))) ++i;
    return s.mid(i);
}

} // namespace

QStringList phraseLines(const QString &text, const QFontMetrics &fm, int width, bool *brokeInside) {
    QStringList lines;
    QString line;
    auto fits = [&](const QString &s) { return fm.horizontalAdvance(s) <= width; };
    for (const QString &phrase : phrasesOf(text)) {
        if (fits(line + phrase)) {
            line += phrase;
            continue;
        }
        if (!line.isEmpty()) lines << line;
        line = lines.isEmpty() ? phrase : withoutLeadingBlanks(phrase);
        // A phrase no line holds: broken where the line is full.
        while (!fits(line)) {
            if (brokeInside) *brokeInside = true;
            qsizetype n = 1;
            while (n < line.size() && fits(line.left(n + 1))) ++n;
            lines << line.left(n);
            line = line.mid(n);
        }
    }
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

BoxCaption::BoxCaption(QWidget *box, const QRect &column, int roomLeft, int roomRight)
    : QLabel(box), column_(column), roomLeft_(roomLeft), roomRight_(roomRight) {
    setGeometry(column);
    setWordWrap(true);
}

void BoxCaption::fit() {
    const QFontMetrics fm(font());
    const int room = roomRight_ - roomLeft_;
    const int fitting = std::max(1, (column_.height() - fm.height()) / fm.lineSpacing() + 1);
    struct Layout {
        QStringList lines;
        bool brokeInside = false;
        bool good(int most) const { return !brokeInside && lines.size() <= most; }
    };
    auto layOut = [&](int width) {
        Layout l;
        for (const QString &paragraph : text().split(QLatin1Char('\n')))
            l.lines << phraseLines(paragraph, fm, width, &l.brokeInside);
        return l;
    };
    // The column when its lines hold whole phrases, else across the box
    // when that does; failing both, the box's width with the lines beyond
    // the column's below it (the box grows), unless the column breaks no
    // phrase in fewer lines.
    const Layout inColumn = layOut(column_.width());
    const Layout across = layOut(room);
    wide_ = !inColumn.good(fitting) &&
            (across.good(fitting) || inColumn.brokeInside || across.lines.size() < inColumn.lines.size());
    lines_ = wide_ ? across.lines : inColumn.lines;
    const int beyond = static_cast<int>(lines_.size()) - fitting;
    extra_ = beyond > 0 ? beyond * fm.lineSpacing() : 0;
    centred_ = wide_ && extra_ == 0;
    const QRect at = wide_ ? QRect(roomLeft_, column_.y(), room, column_.height()) : column_;
    setGeometry(at.adjusted(0, 0, 0, extra_));
    update();
}

void BoxCaption::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    int y = 0;
    for (const QString &line : lines_) {
        if (y >= height()) break; // what is beyond the height is cut
        const QRect at(0, y, width(), fm.height());
        p.drawText(at, (centred_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop, line);
        y += fm.lineSpacing();
    }
}

} // namespace porvan
