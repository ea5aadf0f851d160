// The parts of the service layer that need nothing of the service manager.
#include "ServicePlatform.h"

#include <system_error>
#include <thread>
#include <utility>

namespace svc {

namespace {
std::mutex writerMutex;
EventWriter &currentWriter() {
    static EventWriter writer = writeJournalEvent;
    return writer;
}
} // namespace

EventWriter setEventWriter(EventWriter writer) {
    std::lock_guard<std::mutex> lock(writerMutex);
    EventWriter previous = std::move(currentWriter());
    currentWriter() = writer ? std::move(writer) : EventWriter(writeJournalEvent);
    return previous;
}

bool reportEventEntry(const EventEntry &entry) {
    EventWriter writer;
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        writer = currentWriter();
    }
    return writer(entry);
}

int createThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return 0;
    } catch (const std::system_error &e) {
        return e.code().value() ? e.code().value() : EAGAIN;
    }
}

void ManualResetEvent::set() {
    // Notify under the lock: a waiter that sees the event set may destroy it
    // as soon as it has the lock back.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
}

bool ManualResetEvent::isSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool ManualResetEvent::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

} // namespace svc
