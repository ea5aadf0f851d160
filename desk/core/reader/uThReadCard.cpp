#include "uThReadCard.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "DeskLog.h"

namespace porvan {

namespace {

using Clock = std::chrono::steady_clock;

// While there is nothing to do, and between cycles, the thread waits here;
// everything that changes its work (reading on or off, mode, terminate)
// counts a wake and wakes it.
std::mutex &wakeMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable &wakeSignal() {
    static std::condition_variable cv;
    return cv;
}
unsigned long long wakes = 0; // guarded by wakeMutex

unsigned long long wakesSoFar() {
    std::lock_guard lock(wakeMutex());
    return wakes;
}

template <typename Change> void changeAndWake(Change change) {
    {
        std::lock_guard lock(wakeMutex());
        change();
        ++wakes;
    }
    wakeSignal().notify_all();
}

} // namespace

void SetReadingEnabled(bool enabled) {
    changeAndWake([enabled] { readingEnabled = enabled; });
}

ThReadCard::ThReadCard(MessageTarget &mainWindow, std::unique_ptr<TPorvan> reader, bool lowPriority)
    : ThReadCard(mainWindow, std::move(reader), lowPriority, Pace{}) {}

ThReadCard::ThReadCard(MessageTarget &mainWindow, std::unique_ptr<TPorvan> reader, bool lowPriority, Pace pace)
    : mainWindow_(mainWindow), pace_(pace), reader_(reader.release()) {
    try {
        thread_ = std::thread([this, lowPriority] { Execute(lowPriority); });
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
    changeAndWake([&] { pollMode_ = mode; });
}

void ThReadCard::Terminate() {
    changeAndWake([&] { terminated_ = true; });
}

bool ThReadCard::hasWork() const {
    int mode = pollMode_.load();
    return terminated_ || sdkFailed || mode == 0 || (mode == 1 && readingEnabled);
}

void ThReadCard::waitForWork() {
    ++idleWaits_;
    std::unique_lock lock(wakeMutex());
    wakeSignal().wait_for(lock, pace_.idleRecheck, [this] { return hasWork(); });
}

// Until the cycle's end, or at once when anything changed since the cycle
// began (wakesBefore) or the thread is to stop reading. Every change the
// program makes wakes it, so it sleeps the whole cycle: a bare store to
// readingEnabled is seen by the next cycle.
void ThReadCard::waitOutCycle(Clock::time_point until, unsigned long long wakesBefore) {
    std::unique_lock lock(wakeMutex());
    wakeSignal().wait_until(lock, until, [&] {
        return wakes != wakesBefore || terminated_ || sdkFailed || pollMode_ != 1 || !readingEnabled;
    });
}

void ThReadCard::Execute(bool lowPriority) {
    if (lowPriority) lowerPriority();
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
            const auto start = Clock::now();
            const unsigned long long wakesBefore = wakesSoFar();
            if (reader.OpenPort(reader.port) < 1 && !reader.FindPort(stopScan)) {
                mainWindow_.send(WM_POLLRESULT, 0, kPollNoReader);
                waitOutCycle(start + pace_.noReaderCycle, wakesBefore);
                continue;
            }
            int result = 0;
            reader.ReadBase(result);
            mainWindow_.send(WM_POLLRESULT, 0, result);
            if (result == kPollCardRead) {
                reader.ReadNewAddress(); // a card without one is still stored
                mainWindow_.send(WM_ADDRESSREAD, 0, 0);
            }
            waitOutCycle(start + pace_.cycle, wakesBefore);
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
