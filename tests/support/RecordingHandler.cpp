/*
 * Records each agent callback as an Event in a mutex-guarded vector and wakes any waiting test
 * thread through a condition variable. Queries copy the vector under the lock and filter the copy,
 * while the bounded waits re-check their count on every notification. AgentRunner runs one client
 * member function on its own thread and marks done_ when it returns; stop() and the destructor
 * repeat stopRequested until that happens.
 */
#include "RecordingHandler.h"

#include <algorithm>

namespace znt::test {

void RecordingHandler::onDeviceOpened(std::string serialNum) {
    add({Event::DeviceOpened, 0, std::move(serialNum)});
}

void RecordingHandler::onAgentStopped() { add({Event::AgentStopped, 0, {}}); }

void RecordingHandler::onAgentMessage(std::int32_t code, std::string text) {
    add({Event::Message, code, std::move(text)});
}

// The lock is released before notify_all so that woken waiters need not block at once on the
// mutex. Every event wakes all waiters, and each one re-checks its own count.
void RecordingHandler::add(Event event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

std::vector<RecordingHandler::Event> RecordingHandler::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Filters the copy that events() returns, so the loop runs without holding the lock.
std::vector<RecordingHandler::Event> RecordingHandler::messages() const {
    std::vector<Event> out;
    for (const Event &e : events())
        if (e.kind == Event::Message) out.push_back(e);
    return out;
}

std::size_t RecordingHandler::count(const std::string &text) const {
    auto all = messages();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Event &e) { return e.text == text; }));
}

std::size_t RecordingHandler::stoppedCount() const {
    auto all = events();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const Event &e) { return e.kind == Event::AgentStopped; }));
}

// Counts matches under the lock on each wakeup. It returns false if fewer than times messages have
// come within limit. With times 0 it returns true at once.
bool RecordingHandler::waitFor(const std::string &text, std::size_t times,
                               std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event &e) {
                   return e.kind == Event::Message && e.text == text;
               })) >= times;
    });
}

bool RecordingHandler::waitForStopped(std::size_t times, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [](const Event &e) {
                   return e.kind == Event::AgentStopped;
               })) >= times;
    });
}

AgentRunner::AgentRunner(ZNTClient &client, void (ZNTClient::*body)())
    : client_(client), thread_([this, body] {
          (client_.*body)();
          // Set only after the body has returned; stop() and the destructor poll this flag.
          done_ = true;
      }) {}

AgentRunner::~AgentRunner() {
    if (!stop()) {
        // The body did not end in time; the test has already failed. Keep
        // asking so the join ends rather than leaving a running thread.
        while (!done_) {
            client_.stopRequested = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        thread_.join();
    }
}

// Already joined or never started counts as stopped, so a second call returns true. On timeout it
// returns false and leaves the thread running and unjoined.
bool AgentRunner::stop(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done_) {
        client_.stopRequested = true;
        // The deadline is checked after the flag is set, so at least one request goes out even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    return true;
}

} // namespace znt::test
