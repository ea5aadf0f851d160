// A picture on a skinned form (the VCL's TImage): it draws its picture at
// its top-left corner and reports the pointer to the form.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace porvan {

class SkinImage : public QWidget {
    Q_OBJECT
public:
    explicit SkinImage(QWidget *parent = nullptr);

    const QPixmap &picture() const { return picture_; }
    void setPicture(const QPixmap &picture);

signals:
    void mousePressed(QPoint pos);
    void mouseMoved(QPoint pos);
    void mouseReleased(QPoint pos);
    // Released inside after a press inside.
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap picture_;
    bool pressedInside_ = false;
};

} // namespace porvan
