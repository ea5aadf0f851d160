#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "DeskLog.h"

namespace porvan {

bool installQtChineseTranslation(QCoreApplication &app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        deskLog().warn("Qt's Chinese translation (qtbase_zh_CN.qm) is not in {}: Qt's dialogs stay English",
                       folder.toStdString());
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace porvan
