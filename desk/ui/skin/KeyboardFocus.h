// What the skinned buttons share for the keyboard: they take the focus by
// Tab (a click leaves it where it was, as the forms expect), show it with a
// dotted frame, and Enter presses them as Space does.
#pragma once

#include <functional>

#include <QValidator>

class QAbstractButton;
class QKeyEvent;
class QPainter;
class QWidget;

namespace porvan {

// Tab focus for a skinned button.
void takeFocusByTab(QAbstractButton *button);
// Enter or Return on a button with the focus clicks it; true when taken.
bool clickOnEnter(QAbstractButton *button, QKeyEvent *event);
// The dotted focus frame inside the button's edge, when it has the focus.
void paintFocusFrame(QPainter &painter, const QWidget *button);

// A line edit's character filter: a text is taken only when every character
// passes, whether typed, pasted or committed by an input method; keys that
// type nothing (Tab, the arrows) are not the filter's business.
class CharFilterValidator : public QValidator {
public:
    CharFilterValidator(std::function<bool(char32_t)> accepts, QObject *parent);
    State validate(QString &input, int &pos) const override;

private:
    std::function<bool(char32_t)> accepts_;
};

} // namespace porvan
