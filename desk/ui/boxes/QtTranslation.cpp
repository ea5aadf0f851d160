#include "QtTranslation.h"

#include <clocale>
#include <cstdlib>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "DeskLog.h"

namespace porvan {

namespace {

// Texts of Qt's newer than its Chinese translation: the file dialog's
// types of what is not a file. Asked only after the translation (the later
// installed translator first), so the translation's own words win.
class LateQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        static const struct {
            const char *source, *chinese;
        } texts[] = {{"Folder", "文件夹"}, {"Drive", "驱动器"}, {"Shortcut", "快捷方式"}, {"Unknown", "未知"}};
        for (const auto &t : texts)
            if (qstrcmp(source, t.source) == 0) return QString::fromUtf8(t.chinese);
        return {};
    }
};

} // namespace

bool installQtChineseTranslation(QCoreApplication &app) {
    QCoreApplication::installTranslator(new LateQtTexts(&app));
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

QtChineseLocale::QtChineseLocale() {
    // The C library's locale first, from the session: when zh_CN is not
    // installed for it, the application object's own setlocale with the
    // variables below fails and leaves this one (UTF-8 where the session is).
    std::setlocale(LC_ALL, "");
    for (Saved &s : saved_)
        if (const char *v = std::getenv(s.name)) s.value = v;
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    ::setenv("LANGUAGE", "zh_CN", 1);
}

void QtChineseLocale::settle() {
    if (settled_) return;
    settled_ = true;
    for (const Saved &s : saved_) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

} // namespace porvan
