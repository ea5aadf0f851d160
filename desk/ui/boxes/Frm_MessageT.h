// TFrm_MessageT: the two-button question box. The caller sets
// Lab_Caption's text, shows the box modally and reads Answer: 1 when it was
// left with SB_OK, 2 otherwise (SB_Cancel, the close image, Escape or the
// window system's close). The modal result itself carries no answer. It
// opens with SB_Cancel focused, the answer it gives unless OK is pressed.
#pragma once

#include <cstdint>

#include "BoxCaption.h"
#include "SkinnedForm.h"

class QLabel;

namespace porvan {

class SkinImage;
class SpeedButton;

class TFrm_MessageT : public SkinnedForm {
    Q_OBJECT
public:
    explicit TFrm_MessageT(QWidget *owner = nullptr);

    static constexpr std::int32_t kAnswerOk = 1;
    static constexpr std::int32_t kAnswerCancel = 2;
    std::int32_t Answer = kAnswerCancel;

    SkinImage *I_MessageT;
    QLabel *Label1;
    BoxCaption *Lab_Caption;
    SpeedButton *SB_OK;
    SpeedButton *SB_Cancel;
    SkinImage *I_close;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace porvan
