// TImageTitle: a title picture that moves its top-level form: the point
// pressed stays under the pointer while the left button is held.
#pragma once

#include "SkinControls.h"
#include "SkinImage.h"

namespace porvan {

class TImageTitle : public SkinImage {
    Q_OBJECT
public:
    explicit TImageTitle(QWidget *parent = nullptr);

    bool dragging() const { return drag_.dragging(); }
    QPoint dragOrigin() const { return {drag_.origin().x, drag_.origin().y}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    FormDrag drag_;
};

} // namespace porvan
