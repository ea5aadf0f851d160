// The floor of desk_program_idle_bench: a bare Qt program, offscreen, with
// an event loop and the desk program's own timers (the clock and the window
// registry's watch every second, and the spinner's frames at 30 a second
// when --spinner is given), each doing nothing. It runs until a SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace {
int quitPipe[2] = {-1, -1};
void onTerm(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char **argv) {
    bool spinner = false;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--spinner")) spinner = true;
    if (::pipe(quitPipe) != 0) return 1;
    ::signal(SIGTERM, onTerm);
    QApplication app(argc, argv);
    QSocketNotifier quit(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, &QApplication::quit);
    QTimer clock, watch, frames;
    for (QTimer *t : {&clock, &watch}) {
        QObject::connect(t, &QTimer::timeout, [] {});
        t->start(1000);
    }
    if (spinner) {
        QObject::connect(&frames, &QTimer::timeout, [] {});
        frames.start(1000 / 30);
    }
    return app.exec();
}
