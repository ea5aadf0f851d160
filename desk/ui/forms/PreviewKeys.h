// The print preview by keyboard: Ctrl+P prints, and its print button takes
// the focus (Tab reaches it; it has the focus when the preview opens, so
// Space prints at once). Qt's preview leaves its tool buttons to the
// pointer.
#pragma once

class QAbstractButton;
class QPrintPreviewDialog;

namespace porvan {

// The preview's print button, made keyboard-ready; null when the preview
// has none (a Qt whose preview is built otherwise).
QAbstractButton *givePrintKeys(QPrintPreviewDialog &preview);

} // namespace porvan
