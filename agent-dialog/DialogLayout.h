// Builds a dialog's controls from its template: dialog units become pixels
// through the metrics of the dialog font, as the dialog manager of the
// original platform computes them.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include "Resource.h"

class QWidget;

namespace velcaro {

// "MS Shell Dlg", 9 point; the font system substitutes a font that it has.
QFont dialogFont();

// Horizontal and vertical base units of a font: the average width of the
// Latin letters and the character height.
QSize dialogBaseUnits(const QFont &font);

// One horizontal dialog unit is a quarter of the horizontal base unit, one
// vertical unit an eighth of the vertical base unit (rounded as MulDiv).
QRect mapDialogRect(const QRect &units, const QSize &baseUnits);

// The object name of a control: "IDOK", "IDC_STATIC" or "IDC_" and its id.
QString controlObjectName(int id);

// Makes the control as a child of parent at its place, with its caption,
// styles and visibility of the template.
QWidget *createControl(const ControlTemplate &control, QWidget *parent, const QSize &baseUnits);

} // namespace velcaro
