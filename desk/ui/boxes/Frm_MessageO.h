// TFrm_MessageO: the one-button notice box. The caller sets Lab_Caption's
// text and shows the box modally; SB_OK (focused, so Enter presses it) and
// the close image close it.
#pragma once

#include "BoxCaption.h"
#include "SkinnedForm.h"

class QLabel;

namespace porvan {

class SkinImage;
class SpeedButton;

class TFrm_MessageO : public SkinnedForm {
    Q_OBJECT
public:
    explicit TFrm_MessageO(QWidget *owner = nullptr);

    SkinImage *I_MessageT;
    QLabel *Label1;
    BoxCaption *Lab_Caption;
    SpeedButton *SB_OK;
    SkinImage *I_close;
};

} // namespace porvan
