// Porvan, the ID-card desk program. Its files lie in the program folder
// (the folder of this executable; PORVAN_HOME moves it): the reader SDK
// libcardsdk.so, the photo decoder libwltdec.so, the card renderer
// libDrawCardData.so, Quenda.ini, idcardinfocard.mdb and Porvan.log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <spdlog/sinks/stdout_sinks.h>

#include "DeskLog.h"
#include "FolderTrust.h"
#include "HistoryPageWidget.h"
#include "HistoryWiring.h"
#include "HistoryWorker.h"
#include "MainFormWidget.h"
#include "MainWindowTarget.h"
#include "OutFileFrm.h"
#include "PhotoExport.h"
#include "ShowIDInfoFrm.h"
#include "PorvanSystem.h"
#include "QtTranslation.h"
#include "uPublic.h"

using namespace porvan;

namespace {

int quitPipe[2] = {-1, -1};
// The main form once it is shown; until then a quit signal only closes the
// boxes start-up shows.
QPointer<MainFormWidget> quitForm;
// The history's worker once it runs: a quit signal cancels its jobs at once.
HistoryWorker *quitWorker = nullptr;

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a session's end, Ctrl+C) close the main form without
// asking: an open box is closed first (it may hold the polling thread in a
// send), then the thread ends and the form closes.
// The handler is installed before anything can show a box (a start-up
// error box), so that a signal then is no longer deadly.
void installQuitSignals() {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Reacts to the signals once the application exists; a signal that came
// earlier waits in the pipe.
void serveQuitSignals(QApplication &app) {
    if (quitPipe[0] < 0) return;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    auto *closer = new QTimer(&app);
    closer->setInterval(50);
    QObject::connect(closer, &QTimer::timeout, &app, [closer] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            box->close();
            return;
        }
        if (!quitForm) return; // start-up goes on; the form closes once shown
        if (!quitForm->isVisible()) {
            closer->stop();
            return;
        }
        quitForm->endSession();
    });
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [closer] {
        char buffer[16];
        while (::read(quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        deskLog().info("quit signal: the program closes");
        // A search or a delete under way stops now, the delete rolled back.
        if (quitWorker) quitWorker->cancelAll();
        if (!closer->isActive()) closer->start();
    });
}

} // namespace

int main(int argc, char **argv) {
    installQuitSignals();
    // Nothing of the folder is opened before it is trusted, by Qt neither
    // (it looks beside the executable for plugins), so the check comes
    // before the application. A refused folder's log would be written where
    // others can write: the log of the refusal goes to standard error. From
    // here on every file is opened by the real path that was checked
    // (programFolder()).
    const FolderTrust trust = trustProgramFolder();
    if (!trust.trusted) {
        setDeskLogSink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        deskLog().error("start-up ends: {}", trust.detail);
    }
    // Chinese wherever Qt formats for the program, whatever the session's
    // locale: the file dialogs' sizes and dates among it.
    QtChineseLocale chinese;
    QApplication app(argc, argv);
    chinese.settle();
    serveQuitSignals(app);
    QCoreApplication::setApplicationName(QString::fromUtf8(mainText::kApplicationTitle));
    installQtChineseTranslation(app);
    if (!trust.trusted) {
        showStartupError(nullptr, trust.notice);
        return 1;
    }
    std::string logProblem;
    if (!openDeskLog(programFile(kDeskLogName), logProblem))
        std::fprintf(stderr, "Porvan: %s\n", logProblem.c_str());
    deskLog().info("Porvan starts; program folder {}", programFolder().string());

    MainWindowTarget target;
    PorvanSystem system;
    LibraryWltDecoder decoder;
    LibraryCardRenderer renderer;
    int rc = 0;
    {
        // The history page's database work, on a thread and a connection of
        // its own; it outlives the page, and its end cancels what still runs.
        std::optional<HistoryWorker> worker;
        MainFormWidget form(system, target);
        if (!logProblem.empty()) {
            // Said beside what start-up left in the strip, unless that is only its success.
            const std::string shown = form.form().statusMsg();
            const std::string text = logNotOpenedText(programFile(kDeskLogName));
            form.form().ShowStatus(0, shown.empty() || shown == mainText::kInitOk ? text : shown + "；" + text);
        }
        // The find page, its work on the worker.
        worker.emplace(system.databaseConfig());
        form.form().setWorker(&*worker);
        quitWorker = &*worker;
        auto *history = new HistoryPageWidget(*worker);
        form.setHistoryPage(history, &history->hooks(), [history](const QString &family) { history->useCardFont(family); });
        // Created once and reused; the preview has no owner window.
        TOutFileFrm exportForm(&form);
        TShowIDInfoFrm preview(renderer, decoder);
        wireHistoryPage({history, &form, &system.connection(), &system.databaseConfig(), &decoder, &exportForm,
                         &preview});
        form.centreOnScreen();
        form.show();
        quitForm = &form;
        rc = app.exec();
        quitWorker = nullptr;
        // No handler runs from here on; what the thread still sends is
        // answered at once until it has ended.
        target.close();
        system.finishPolling([&target] { target.drain(); }, std::chrono::seconds(15));
    }
    deskLog().info("Porvan ends");
    return rc;
}
