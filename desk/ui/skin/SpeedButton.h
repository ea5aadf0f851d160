// A flat speed button of the skinned forms: its caption on a plate of the
// skin, lighter under the pointer and darker while pressed. Tab gives it the
// focus (a click does not), Enter and Space press it.
#pragma once

#include <QAbstractButton>

namespace porvan {

class SpeedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SpeedButton(const QString &caption = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool hovered_ = false;
};

} // namespace porvan
