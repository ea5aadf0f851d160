// The desk program's pictures: our own SVG artwork (desk/art, drawn by
// make_skin.py), kept as the Qt resource ":/skin/NAME.svg" and rendered at
// the size each control needs.
//
// Names: MESSAGEBOX, ABOUTBOX, CLOSEBTN{N,O,D}, MAINTITLE, MAINFORM,
// PAGEREAD, PAGEFIND, PAGECONFIG, GIFIMAGE (animated), READBTN*, FINDBTN*,
// CONFIGBTN*, QUITBTN*, MINBTN*, EXITBTN*, OUTFILEBACK, OUTFILETITLE,
// PREVIEWTITLE, CARDFRAME, PIN0, PIN1, PREVTURN, PREVPRINT, PREVCLOSE.
// A button family has four pictures: N normal, O pointer over, D pressed,
// G disabled. SkinLayout.h says where each one goes.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "SkinLayout.h"

namespace porvan::skin {

// A layout rectangle as Qt's.
constexpr QRect rect(layout::SkinRect r) { return QRect(r.x, r.y, r.width, r.height); }

// Every picture name in the resource.
QStringList pictureNames();
bool hasPicture(const QString &name);
// The resource path of a picture (for QSvgWidget and the like).
QString picturePath(const QString &name);
// The picture drawn at size (its own size when size is empty); a null
// pixmap for an unknown name.
QPixmap picture(const QString &name, QSize size = QSize());

struct ButtonPictures {
    QPixmap normal, over, down, disabled;
};
// The four pictures of a button family ("MINBTN", "READBTN", ...).
ButtonPictures buttonPictures(const QString &family, QSize size);

// A VCL colour value (0x00BBGGRR) as a colour.
inline QColor vclColor(unsigned value) {
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// The colours the forms declare, and the ones of our skin.
inline constexpr unsigned kBoxTextVcl = 12307670;  // the boxes' message text
inline constexpr unsigned kPreviewVcl = 6382434;   // the card preview's ground
inline constexpr unsigned kGreyFontVcl = 0x808080; // disabled configuration panels
QColor titleTextColor();   // white titles on the title strips
QColor lightTextColor();   // texts on the dark frame and status strip
QColor cardTextColor();    // the card's texts on the read page
QColor hintTextColor();    // the earlier-read hint

} // namespace porvan::skin
