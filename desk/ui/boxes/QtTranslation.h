// Qt's own dialogs (file dialogs, the print preview, the standard message
// boxes) in Chinese, as the desk's own forms are: Debian's translation of
// Qt (qt6-translations-l10n) loaded at start-up, and a Chinese locale for
// what Qt formats (sizes, dates, numbers), whatever the session's locale.
#pragma once

#include <optional>
#include <string>

class QCoreApplication;

namespace porvan {

// Installs Qt's zh_CN translation from Qt's translations folder; false (and
// a log line) when it is not there, and Qt's texts then stay English.
bool installQtChineseTranslation(QCoreApplication &app);

// Qt takes its system locale (what the file dialog formats sizes and dates
// with) from the environment once, while the application object is made.
// Made before it, this tells Qt zh_CN; settle() after it gives the
// environment back as it was (the programs this one starts get the
// session's) and makes zh_CN the default locale too.
//
//   QtChineseLocale chinese;
//   QApplication app(argc, argv);
//   chinese.settle();
class QtChineseLocale {
public:
    QtChineseLocale();
    ~QtChineseLocale() { settle(); }
    QtChineseLocale(const QtChineseLocale &) = delete;
    QtChineseLocale &operator=(const QtChineseLocale &) = delete;

    void settle();

private:
    struct Saved {
        const char *name;
        std::optional<std::string> value;
    };
    Saved saved_[2] = {{"LC_ALL", {}}, {"LANGUAGE", {}}};
    bool settled_ = false;
};

} // namespace porvan
