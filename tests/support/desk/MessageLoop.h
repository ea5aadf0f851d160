// The main form's side of the polling thread's messages, for tests and
// demos: send() queues the message and waits until run() has handled it on
// the thread that calls run(), as the window's message loop does.
//
//   porvan::test::MessageLoop loop;
//   loop.run([&](const Message &m) { ...; return m.msg != WM_THREADENDED; }, 10s);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "uPublic.h"

namespace porvan::test {

struct Message {
    unsigned msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// A short name for failure output: "no reader", "card", "no card",
// "address", "self test", "ended".
inline std::string describe(const Message &m) {
    switch (m.msg) {
    case WM_POLLRESULT:
        return m.lParam == kPollNoReader ? "no reader"
               : m.lParam == kPollCardRead ? "card"
               : m.lParam == kPollNoCard   ? "no card"
                                           : "poll " + std::to_string(m.lParam);
    case WM_ADDRESSREAD: return "address";
    case WM_SELFTEST: return "self test";
    case WM_THREADENDED: return "ended";
    default: return "message " + std::to_string(m.msg);
    }
}

class MessageLoop : public MessageTarget {
public:
    std::intptr_t send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        auto item = std::make_shared<Item>(Item{{msg, wParam, lParam}, false, false});
        std::unique_lock lock(mutex_);
        if (closed_) return 0;
        queue_.push_back(item);
        changed_.notify_all();
        changed_.wait(lock, [&] { return item->done || closed_; });
        return 0;
    }
    void post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::make_shared<Item>(Item{{msg, wParam, lParam}, true, false}));
        changed_.notify_all();
    }
    // Handles messages until handler returns false (true then) or limit has
    // passed (false then).
    bool run(const std::function<bool(const Message &)> &handler, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
            auto item = queue_.front();
            queue_.pop_front();
            lock.unlock();
            bool more = handler(item->message);
            lock.lock();
            item->done = true;
            changed_.notify_all();
            if (!more) return true;
        }
    }
    // From now on sends return at once, so a thread still sending can end.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    struct Item {
        Message message;
        bool posted;
        bool done;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Item>> queue_;
    bool closed_ = false;
};

} // namespace porvan::test
