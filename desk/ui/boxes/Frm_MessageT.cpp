/*
 * Builds the 200×135 two-button question box and keeps its answer in Answer. OK writes kAnswerOk,
 * while Cancel and a mouse release on the close image write kAnswerCancel. All three leave through
 * reject, so callers read Answer rather than exec's result, and showEvent resets it before each
 * showing.
 */
#include "Frm_MessageT.h"

#include <QLabel>

#include "DeskFont.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SkinLayout.h"
#include "SpeedButton.h"

namespace porvan {
TFrm_MessageT::TFrm_MessageT(QWidget *owner) : SkinnedForm(owner, QSize(200, 135)) {
    const QString song = QString::fromUtf8(kSongFamily);
    I_MessageT = new SkinImage(this);
    I_MessageT->setGeometry(skin::rect(layout::kMessageBox));
    I_MessageT->setPicture(skin::picture(QStringLiteral("MESSAGEBOX"), I_MessageT->size()));
    Label1 = addLabel(QStringLiteral("提示窗口"), skin::rect(layout::kMessageLabel1), deskFont(song, -12, true),
                      skin::titleTextColor());
    Lab_Caption = addCaption(skin::rect(layout::kMessageTCaption), deskFont(song, -12), skin::vclColor(skin::kBoxTextVcl));
    SB_OK = new SpeedButton(QStringLiteral("确定"), this);
    SB_OK->setGeometry(skin::rect(layout::kMessageTOk));
    SB_Cancel = new SpeedButton(QStringLiteral("取消"), this);
    SB_Cancel->setGeometry(skin::rect(layout::kMessageTCancel));
    I_close = new SkinImage(this);
    I_close->setGeometry(skin::rect(layout::kMessageClose));
    // SB_Cancel, not SB_OK, is handed to setDefaultButton, so a box left without pressing OK
    // answers 2.
    setDefaultButton(SB_Cancel);
    bindCloseImage(I_close, I_MessageT);

    // Answer is written before reject, so a caller reading it after exec returns sees 1.
    connect(SB_OK, &SpeedButton::clicked, this, [this] {
        Answer = kAnswerOk;
        reject();
    });
    const auto cancel = [this] {
        Answer = kAnswerCancel;
        reject();
    };
    connect(SB_Cancel, &SpeedButton::clicked, this, cancel);
    connect(I_close, &SkinImage::mouseReleased, this, cancel);
}

void TFrm_MessageT::showEvent(QShowEvent *event) {
    // Every showing starts unanswered, whatever the last one answered.
    Answer = kAnswerCancel;
    SkinnedForm::showEvent(event);
}

} // namespace porvan
