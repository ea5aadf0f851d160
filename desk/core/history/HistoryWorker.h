// The history page's database work, off the window's thread: one thread
// with a connection of its own runs the jobs one at a time, in the order
// they were posted. The window's thread posts a job, serves its events
// while it runs (showing progress, offering a cancel) and takes the result
// once done() says so; it never waits for the job itself.
//
// A cancelled job stops within a fraction of a second wherever it is: a
// statement is interrupted (progress handler, the LIKE matcher's own
// check), a wait for another program's lock gives up, and the job's
// transaction rolls back, so the history stays as it was.
//
//   HistoryWorker worker(config, notify);
//   auto job = worker.post([&](HistoryJob &j) { rows = read(j.db()); });
//   serveEventsUntil(job->done());  // the Qt layer; tests wait()
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LongWork.h"
#include "uDatebase.h"

namespace porvan {

// One job as both threads see it. Its work calls step() as it goes (the
// LongWork of a delete, print or export), which the window reads back as
// progress and which answers false once the job is cancelled.
class HistoryJob : public LongWork {
public:
    // The worker's connection (its thread only). Throws sql::Error when
    // the history could not be opened.
    sql::Database &db();
    HistoryConnection &connection() { return *conn_; }
    bool step(std::size_t done, std::size_t total) override;
    bool cancelled() const { return cancel_.load(); }
    // What the job does, as the window shows it.
    const std::string &label() const { return label_; }
    const std::atomic<bool> *cancelFlag() const { return &cancel_; }

    // ---- the window's side
    void cancel() { cancel_.store(true); }
    bool done() const { return done_.load(); }
    // The progress last told: done of total (0 of 0 while unknown).
    std::pair<std::size_t, std::size_t> progress() const;
    // Blocks until the job has ended (tests, and the program's end).
    void wait();
    // Called once when the job has ended: at once when it already has,
    // else on the worker's thread.
    void whenDone(std::function<void()> notify);

private:
    friend class HistoryWorker;
    std::function<void(HistoryJob &)> work_;
    std::string label_;
    HistoryConnection *conn_ = nullptr;
    const std::function<void(HistoryJob &, std::size_t, std::size_t)> *observer_ = nullptr;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> stepDone_{0}, stepTotal_{0};
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::function<void()> notify_;
};

class HistoryWorker {
public:
    // How long a job waits for another program's write lock before its
    // statement fails busy (a cancel ends the wait at once).
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // Opens its connection on its own thread, at once: the first job finds
    // the key derived and the schema read.
    explicit HistoryWorker(DatabaseConfig config, std::chrono::milliseconds lockWait = kLockWait);
    // Cancels the job running and those still queued, and joins the thread.
    ~HistoryWorker();
    HistoryWorker(const HistoryWorker &) = delete;
    HistoryWorker &operator=(const HistoryWorker &) = delete;

    // Queues work; it runs under the job's cancel. What it throws is caught
    // and logged (the work itself reports its outcome through what it
    // captured).
    std::shared_ptr<HistoryJob> post(std::function<void(HistoryJob &)> work, std::string label = {});
    // Cancels every job queued or running.
    void cancelAll();
    // Sees every step of every job on the worker's thread, before the job
    // learns whether to go on (tests cancel at a chosen step). Set before
    // the first post.
    void observeSteps(std::function<void(HistoryJob &, std::size_t, std::size_t)> observer) {
        observer_ = std::move(observer);
    }

private:
    void run();
    static int busyWait(void *self, int count);

    DatabaseConfig config_;
    std::chrono::milliseconds lockWait_;
    HistoryConnection conn_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<HistoryJob>> queue_;
    std::shared_ptr<HistoryJob> running_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point busySince_;
    std::function<void(HistoryJob &, std::size_t, std::size_t)> observer_;
    std::thread thread_;
};

} // namespace porvan
