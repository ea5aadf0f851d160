// The message text of a skinned box (Lab_Caption). A text that fits its
// column stays on one line; a longer one breaks only between whole phrases
// (after punctuation, at blanks, before a bracket), never inside a word
// such as "不能为空".
// A text without such a break that is too wide for the column but fits the
// box's width takes one line across the box, centred. Only what no whole
// line can hold is broken inside. A text of more lines than the column
// holds takes the box's width, and the caption grows by the lines beyond
// (extraHeight()): the box grows with it, so that every text is seen whole.
// The box lays the text out each time it is shown (fit()), after the
// caller has set it.
#pragma once

#include <QLabel>
#include <QStringList>

namespace porvan {

class BoxCaption : public QLabel {
    Q_OBJECT
public:
    // column: where the text stands (the box's design); room: the widest
    // a single line may take, in the box's coordinates.
    BoxCaption(QWidget *box, const QRect &column, int roomLeft, int roomRight);

    // Lays the current text out: the lines, and the geometry they need.
    void fit();
    // The lines as fit() laid them out.
    const QStringList &lines() const { return lines_; }
    bool acrossTheBox() const { return wide_; }
    // The column of the box's design, and how much taller than it the text
    // as laid out needs to be.
    const QRect &column() const { return column_; }
    int extraHeight() const { return extra_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect column_;
    int roomLeft_, roomRight_;
    QStringList lines_;
    bool wide_ = false;
    bool centred_ = false;
    int extra_ = 0;
};

// The lines of text in width: whole phrases where they fit, one phrase
// broken inside only when no line holds it (brokeInside is then set).
// Blanks that begin a following line are dropped.
QStringList phraseLines(const QString &text, const QFontMetrics &metrics, int width, bool *brokeInside = nullptr);

} // namespace porvan
