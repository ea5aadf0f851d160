// TImageBtn: a button drawn from pictures. It shows MouseOverImage under
// the pointer, MouseDownImage while pressed and MouseUpImage otherwise;
// while disabled it keeps the picture it shows. DisableImage is stored with
// the others and no state shows it. Tab gives it the focus, Enter and Space
// press it.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include "SkinControls.h"

namespace porvan {

class TImageBtn : public QAbstractButton {
    Q_OBJECT
public:
    explicit TImageBtn(QWidget *parent = nullptr);

    // Each setter keeps its own copy of the picture.
    void setMouseUpImage(const QPixmap &picture) { mouseUp_ = picture.copy(); }
    void setMouseDownImage(const QPixmap &picture) { mouseDown_ = picture.copy(); }
    void setMouseOverImage(const QPixmap &picture) { mouseOver_ = picture.copy(); }
    void setDisableImage(const QPixmap &picture) { disable_ = picture.copy(); }
    const QPixmap &mouseUpImage() const { return mouseUp_; }
    const QPixmap &mouseDownImage() const { return mouseDown_; }
    const QPixmap &mouseOverImage() const { return mouseOver_; }
    const QPixmap &disableImage() const { return disable_; }

    // The picture shown now.
    const QPixmap &picture() const { return picture_; }
    void setPicture(const QPixmap &picture);

    // The four pictures of a skin button family (MINBTN, EXITBTN, ...) at
    // the button's size; the button then shows the normal one.
    void loadSkin(const QString &family);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showPicture(std::optional<ImageBtnPicture> which);

    QPixmap mouseUp_, mouseDown_, mouseOver_, disable_;
    QPixmap picture_;
};

} // namespace porvan
