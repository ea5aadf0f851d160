// A stand-in for the desk program's sibling programs Tessor (XML import) and
// Dovetra (XML backup), for the hand-off tests. Installed in a program
// folder under either name and started there, it records what it was given
// and behaves as the sibling does towards the desk program:
//
//   NAME.starts   one line per start
//   NAME.ini      InOut.ini as it found it
//   NAME.mode     InOut.ini's permission bits, in octal
//   NAME.refresh  (Tessor) "answered" or "no answer" after WM_USER+505 to MainWnd
//
// It then shows its window ("XML数据导入" / "XML数据导出") until it is sent
// WM_USER+1, or for 30 s at most.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "WindowRegistry.h"
#include "uPublic.h"

using namespace porvan;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    const bool import = name == "Tessor";
    const std::filesystem::path ini = "InOut.ini";

    WriteStringToFile(name + ".starts", "start\n", true);
    WriteStringToFile(name + ".ini", ReadFileToString(ini), false);
    struct stat st {};
    char mode[16] = "missing";
    if (::stat(ini.c_str(), &st) == 0) std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    WriteStringToFile(name + ".mode", mode, false);

    QWidget window;
    window.setWindowTitle(import ? QStringLiteral("XML数据导入") : QStringLiteral("XML数据导出"));
    new WindowPublisher(&window, [&app](unsigned message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == WM_USER + 1) QTimer::singleShot(0, &app, &QApplication::quit);
        return 0;
    });
    window.show();

    if (import) {
        QTimer::singleShot(0, [&] {
            const QString mainWnd = QString::fromStdString(IniReadText("sys", "MainWnd", ini));
            bool answered = sendRefreshHistory(mainWnd);
            WriteStringToFile(name + ".refresh", answered ? "answered" : "no answer", false);
        });
    }
    QTimer::singleShot(30000, &app, &QApplication::quit);
    return app.exec();
}
