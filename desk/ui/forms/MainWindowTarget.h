// The main window's side of the polling thread's messages on Qt: a send
// runs the handler on the user-interface thread and returns its value once
// it has run (a blocking queued call), a post queues it. The target must
// live until the polling thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <QObject>

#include "uPublic.h"

namespace porvan {

class MainWindowTarget : public QObject, public MessageTarget {
    Q_OBJECT
public:
    using Handler = std::function<std::intptr_t(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)>;

    explicit MainWindowTarget(QObject *parent = nullptr);

    // Set before the polling thread starts; runs on this object's thread.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    std::intptr_t send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    void post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

    // From now on no handler runs: sends return 0 at once, and those already
    // waiting return 0 when drained.
    void close() { closed_.store(true); }
    bool closed() const { return closed_.load(); }
    // Serves the calls queued for this target (after the event loop ended).
    void drain();

private:
    std::intptr_t deliver(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    Handler handler_;
    std::atomic<bool> closed_{false};
};

} // namespace porvan
