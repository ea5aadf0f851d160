/*
 * Builds the fixed 474×312 about box on the skinned form: a skin picture fills the I_about area,
 * and the title, product and version labels sit over it at skin-layout rectangles. SB_close is the
 * default button, and both it and the close image end the box through reject, so exec gives the
 * rejected result whichever way it closes.
 */
#include "AboutBox.h"

#include <QLabel>

#include "DeskFont.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SkinLayout.h"
#include "SpeedButton.h"

namespace porvan {
TAboutBox::TAboutBox(QWidget *owner) : SkinnedForm(owner, QSize(474, 312)) {
    setWindowTitle(QStringLiteral("关于"));
    const QString song = QString::fromUtf8(kSongFamily);
    I_about = new SkinImage(this);
    I_about->setGeometry(skin::rect(layout::kAboutBox));
    // The picture is asked for at the size the image already has, so its geometry must be set
    // first.
    I_about->setPicture(skin::picture(QStringLiteral("ABOUTBOX"), I_about->size()));
    Lab_about = addLabel(QStringLiteral(" 关于窗口"), skin::rect(layout::kAboutTitle), deskFont(song, -12, true),
                         skin::titleTextColor());
    const QColor text = skin::vclColor(skin::kBoxTextVcl);
    ProductName = addLabel(QStringLiteral("产品名称:  第二代居民身份证阅读软件"), skin::rect(layout::kAboutProduct),
                           deskFont(song, -14), text);
    Version = addLabel(QStringLiteral("版   本:   v2.5"), skin::rect(layout::kAboutVersion), deskFont(song, -14), text);
    SB_close = new SpeedButton(QStringLiteral("关闭"), this);
    SB_close->setGeometry(skin::rect(layout::kAboutSbClose));
    I_close = new SkinImage(this);
    I_close->setGeometry(skin::rect(layout::kAboutClose));
    setDefaultButton(SB_close);
    bindCloseImage(I_close, I_about);

    connect(SB_close, &SpeedButton::clicked, this, &QDialog::reject);
    connect(I_close, &SkinImage::clicked, this, &QDialog::reject);
}

} // namespace porvan
