// Qt's own dialogs (file dialogs, the print preview, the standard message
// boxes) in Chinese, as the desk's own forms are: Debian's translation of
// Qt (qt6-translations-l10n) loaded at start-up.
#pragma once

class QCoreApplication;

namespace porvan {

// Installs Qt's zh_CN translation from Qt's translations folder; false (and
// a log line) when it is not there, and Qt's texts then stay English.
bool installQtChineseTranslation(QCoreApplication &app);

} // namespace porvan
