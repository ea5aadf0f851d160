#include "VelcaroApp.h"

#include <QApplication>

#include "VelcaroDlg.h"
#include "VelcaroDlgWindow.h"

CVelcaroApp theApp;

CVelcaroApp::CVelcaroApp() = default;

CVelcaroApp::~CVelcaroApp() = default;

bool CVelcaroApp::InitInstance(int argc, char **argv) {
    QApplication application(argc, argv);
    VelcaroDlgWindow window;
    {
        // The logic goes before the window: its handler reference first, then
        // the client, whose end stops the agent and waits for it.
        CVelcaroDlg dialog(window);
        window.setMessages(&dialog);
        window.initDialog();
        window.exec();
        window.setMessages(nullptr);
    }
    return false;
}
