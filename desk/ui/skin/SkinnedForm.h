// What the skinned boxes share: a borderless modal form of a fixed size,
// centred on its owner at every showing, that the pointer drags from
// anywhere in it (its buttons included: the press still counts as theirs),
// and the look of its close image. It opens with its default button
// focused: Enter presses it, Tab moves to the other button, Escape answers
// as the close image does.
#pragma once

#include <QDialog>

#include "SkinControls.h"

class QAbstractButton;
class QLabel;

namespace porvan {

class BoxCaption;
class SkinImage;

class SkinnedForm : public QDialog {
    Q_OBJECT
public:
    SkinnedForm(QWidget *owner, QSize clientSize);

    bool dragging() const { return drag_.dragging(); }

protected:
    // The button that has the focus at every showing.
    void setDefaultButton(QAbstractButton *button) { default_ = button; }
    // The close image shows CLOSEBTND when pressed, CLOSEBTNO when the
    // pointer moves over it, CLOSEBTNN when released and when the pointer
    // moves over the background.
    void bindCloseImage(SkinImage *close, SkinImage *background);
    // A label over the background picture: transparent, plain text, and
    // the pointer goes through it to the background.
    QLabel *addLabel(const QString &text, const QRect &geometry, const QFont &font, const QColor &colour);
    // The box's message text in that column, laid out anew at every showing;
    // a single line may take the box's width less a margin.
    BoxCaption *addCaption(const QRect &column, const QFont &font, const QColor &colour);

    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void centreOnOwner();
    // Makes the box extra pixels taller than its design, for its caption:
    // what lies below the caption moves down, the background stretches.
    void growBy(int extra);

    FormDrag drag_;
    QAbstractButton *default_ = nullptr;
    BoxCaption *caption_ = nullptr;
    QSize design_;
    SkinImage *background_ = nullptr;
    QPixmap backgroundDesign_;
    int grown_ = 0;
};

} // namespace porvan
