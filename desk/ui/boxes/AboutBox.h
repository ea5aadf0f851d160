// TAboutBox: the about box ("关于"). SB_close and the close image close it.
#pragma once

#include "SkinnedForm.h"

class QLabel;

namespace porvan {

class SkinImage;
class SpeedButton;

class TAboutBox : public SkinnedForm {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *owner = nullptr);

    SkinImage *I_about;
    QLabel *Lab_about;
    QLabel *ProductName;
    QLabel *Version;
    SpeedButton *SB_close;
    SkinImage *I_close;
};

} // namespace porvan
