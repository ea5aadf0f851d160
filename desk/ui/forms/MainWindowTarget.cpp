/*
 * Carries the polling thread's messages to the handler on the target's own thread: a send from
 * another thread blocks on a queued call, a post queues without waiting, and both end in deliver.
 */
#include "MainWindowTarget.h"

#include <QCoreApplication>
#include <QThread>

namespace porvan {

MainWindowTarget::MainWindowTarget(QObject *parent) : QObject(parent) {}

std::intptr_t MainWindowTarget::deliver(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // This is checked again at delivery, so calls queued before close() return 0 without running
    // the handler.
    if (closed_.load() || !handler_) return 0;
    return handler_(msg, wParam, lParam);
}

std::intptr_t MainWindowTarget::send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (closed_.load()) return 0;
    // On the target's own thread a blocking queued call would deadlock, so deliver runs directly.
    if (QThread::currentThread() == thread()) return deliver(msg, wParam, lParam);
    std::intptr_t result = 0;
    QMetaObject::invokeMethod(
        this, [&] { result = deliver(msg, wParam, lParam); }, Qt::BlockingQueuedConnection);
    return result;
}

void MainWindowTarget::post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (closed_.load()) return;
    QMetaObject::invokeMethod(
        this, [this, msg, wParam, lParam] { deliver(msg, wParam, lParam); }, Qt::QueuedConnection);
}

void MainWindowTarget::drain() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

} // namespace porvan
