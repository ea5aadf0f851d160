#include "uThReadCard.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "DeskLog.h"

namespace porvan {

namespace {

// While there is nothing to do the thread waits here; everything that gives
// it work (reading on, mode, terminate) wakes it.
std::mutex &wakeMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable &wakeSignal() {
    static std::condition_variable cv;
    return cv;
}
// A store to readingEnabled that bypasses SetReadingEnabled is still seen.
constexpr auto kIdleRecheck = std::chrono::milliseconds(100);

void setIdlePriority() {
    sched_param param{};
    param.sched_priority = 0;
    if (int rc = ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param); rc != 0)
        deskLog().info("polling thread keeps normal priority: {}", std::strerror(rc));
}

} // namespace

void SetReadingEnabled(bool enabled) {
    {
        std::lock_guard lock(wakeMutex());
        readingEnabled = enabled;
    }
    wakeSignal().notify_all();
}

ThReadCard::ThReadCard(MessageTarget &mainWindow, std::unique_ptr<TPorvan> reader, bool idlePriority)
    : mainWindow_(mainWindow), reader_(reader.release()) {
    try {
        thread_ = std::thread([this, idlePriority] { Execute(idlePriority); });
    } catch (...) {
        delete reader_.exchange(nullptr);
        throw;
    }
}

ThReadCard::~ThReadCard() {
    Terminate();
    if (thread_.joinable()) thread_.join();
}

void ThReadCard::SetMode(int mode) {
    {
        std::lock_guard lock(wakeMutex());
        pollMode_ = mode;
    }
    wakeSignal().notify_all();
}

void ThReadCard::Terminate() {
    {
        std::lock_guard lock(wakeMutex());
        terminated_ = true;
    }
    wakeSignal().notify_all();
}

bool ThReadCard::hasWork() const {
    int mode = pollMode_.load();
    return terminated_ || sdkFailed || mode == 0 || (mode == 1 && readingEnabled);
}

void ThReadCard::waitForWork() {
    std::unique_lock lock(wakeMutex());
    wakeSignal().wait_for(lock, kIdleRecheck, [this] { return hasWork(); });
}

void ThReadCard::Execute(bool idlePriority) {
    if (idlePriority) setIdlePriority();
    try {
        if (!reader_.load()) throw std::runtime_error("no reader object");
        TPorvan &reader = *reader_.load();
        auto stopScan = [this] { return terminated_.load(); };
        while (!terminated_ && !sdkFailed) {
            int mode = pollMode_.load();
            // The mode comes first: the self test runs while reading is off.
            if (mode == 0) {
                mainWindow_.send(WM_SELFTEST, 0, 0);
                continue;
            }
            if (!readingEnabled || mode != 1) {
                waitForWork();
                continue;
            }
            if (reader.OpenPort(reader.port) < 1 && !reader.FindPort(stopScan)) {
                mainWindow_.send(WM_POLLRESULT, 0, kPollNoReader);
                continue;
            }
            int result = 0;
            reader.ReadBase(result);
            mainWindow_.send(WM_POLLRESULT, 0, result);
            if (result == kPollCardRead) {
                reader.ReadNewAddress(); // a card without one is still stored
                mainWindow_.send(WM_ADDRESSREAD, 0, 0);
            }
        }
        if (sdkFailed) deskLog().error("reader SDK unusable (InitComm returned -1): polling ends");
    } catch (const std::exception &e) {
        deskLog().error("polling thread ends on an error: {}", e.what());
    } catch (...) {
        deskLog().error("polling thread ends on an error");
    }
    delete reader_.exchange(nullptr); // frees the SDK
    try {
        mainWindow_.post(WM_THREADENDED, 0, 0);
    } catch (...) {
        deskLog().error("cannot post the polling thread's end");
    }
    finished_ = true;
}

} // namespace porvan
