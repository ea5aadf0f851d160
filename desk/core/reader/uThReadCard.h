// The polling thread: reads cards through the reader object, one cycle at
// least every kCycle (kNoReaderCycle while no reader is found), and reports
// every outcome to the main form by message; runs the self test on request;
// when it ends it frees the reader object and posts WM_THREADENDED.
//
// Messages, in order, per cycle: in self-test mode WM_SELFTEST; otherwise,
// when no reader is found, WM_POLLRESULT kPollNoReader; else WM_POLLRESULT
// with the read's result, and after a card read WM_ADDRESSREAD. All are
// sends (the thread waits for the handler) except WM_THREADENDED.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "uPorvan.h"
#include "uPublic.h"

namespace porvan {

class ThReadCard {
public:
    // A read cycle whose SDK calls and messages took less than this waits
    // out the rest: a fast SDK would otherwise spin a core.
    static constexpr std::chrono::milliseconds kCycle{100};
    // The same while no reader answers on any port.
    static constexpr std::chrono::milliseconds kNoReaderCycle{1000};

    // A store to readingEnabled that bypasses SetReadingEnabled is seen
    // within this while reading is off, and by the next cycle while on.
    static constexpr std::chrono::milliseconds kIdleRecheck{100};
    // The waits the thread keeps; tests make them long to see that a wake
    // cuts them short.
    struct Pace {
        std::chrono::milliseconds cycle = kCycle, noReaderCycle = kNoReaderCycle, idleRecheck = kIdleRecheck;
    };
    // Takes the reader object (its SDK loaded) and starts polling at once,
    // in read mode, at the lowest normal priority (nice 19; lowPriority false
    // keeps the caller's, for tests on a busy machine). mainWindow must
    // outlive the thread.
    ThReadCard(MessageTarget &mainWindow, std::unique_ptr<TPorvan> reader, bool lowPriority = true);
    ThReadCard(MessageTarget &mainWindow, std::unique_ptr<TPorvan> reader, bool lowPriority, Pace pace);
    // Asks the thread to end and waits until it has. Only call it when the
    // thread cannot be waiting in a send to the calling thread: after
    // WM_THREADENDED, or once the target's sends no longer block.
    ~ThReadCard();
    ThReadCard(const ThReadCard &) = delete;
    ThReadCard &operator=(const ThReadCard &) = delete;

    // 0: run the self test (WM_SELFTEST), also while reading is off; 1: read.
    // Ends the wait between cycles at once, as Terminate and
    // SetReadingEnabled do.
    void SetMode(int mode);
    int Mode() const { return pollMode_.load(); }
    // The thread finishes the cycle it is in (a port scan stops before its
    // next port; the cycle's message is still sent) and ends.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // The reader object while the thread has it; null once it was freed.
    // Safe to use from a message handler while the thread waits in a send.
    TPorvan *Reader() const { return reader_.load(); }
    // The thread has freed the reader object and posted WM_THREADENDED.
    bool Finished() const { return finished_.load(); }
    // How often the thread began to wait for work: what it costs while
    // reading is off, counted rather than timed.
    unsigned long long IdleWaits() const { return idleWaits_.load(); }

private:
    void Execute(bool lowPriority);
    bool hasWork() const;
    void waitForWork();
    void waitOutCycle(std::chrono::steady_clock::time_point until, unsigned long long wakesBefore);
    // Lowers the calling thread's priority (platform file).
    static void lowerPriority();

    MessageTarget &mainWindow_;
    const Pace pace_;
    std::atomic<TPorvan *> reader_;
    std::atomic<int> pollMode_{1};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<unsigned long long> idleWaits_{0};
    std::thread thread_;
};

// Sets readingEnabled and wakes the polling thread waiting for it. (A plain
// store to readingEnabled is seen too, within a tenth of a second.)
void SetReadingEnabled(bool enabled);

} // namespace porvan
