/*
 * Runs posted jobs one at a time on a single thread that owns the connection. The thread opens the
 * connection first, then waits on wake_ and takes the front of queue_, recording it as running_.
 * It runs the work under a time limit tied to the job's cancel flag, then marks the job done and
 * calls its notify. queue_, running_ and stop_ are shared under the worker's mutex_; done_ and
 * notify_ under the job's own mutex_.
 */
#include "HistoryWorker.h"

#include <sqlite3.h>

#include <optional>

#include "DeskLog.h"

namespace porvan {

sql::Database &HistoryJob::db() {
    // Also reached when initadoq failed at open, so the job's work sees an sql::Error rather than
    // a null connection.
    if (!conn_ || !conn_->isOpen()) throw sql::Error(SQLITE_CANTOPEN, "history not open");
    return conn_->db();
}

bool HistoryJob::step(std::size_t done, std::size_t total) {
    stepTotal_.store(total);
    stepDone_.store(done);
    // The observer runs before cancelled() is read, so it can cancel at this very step and this
    // same call returns false.
    if (observer_ && *observer_) (*observer_)(*this, done, total);
    return !cancelled();
}

std::pair<std::size_t, std::size_t> HistoryJob::progress() const { return {stepDone_.load(), stepTotal_.load()}; }

void HistoryJob::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_.load(); });
}

void HistoryJob::whenDone(std::function<void()> notify) {
    {
        std::lock_guard lock(mutex_);
        // run sets done_ and takes notify_ under this mutex, so notify is either stored here and
        // called once by run, or called below. It is never lost or called twice.
        if (!done_.load()) {
            notify_ = std::move(notify);
            return;
        }
    }
    notify();
}

HistoryWorker::HistoryWorker(DatabaseConfig config, std::chrono::milliseconds lockWait)
    : config_(std::move(config)), lockWait_(lockWait), thread_([this] { run(); }) {}

HistoryWorker::~HistoryWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (auto &job : queue_) job->cancel();
        if (running_) running_->cancel();
    }
    wake_.notify_all();
    thread_.join();
}

std::shared_ptr<HistoryJob> HistoryWorker::post(std::function<void(HistoryJob &)> work, std::string label) {
    auto job = std::make_shared<HistoryJob>();
    job->work_ = std::move(work);
    job->label_ = std::move(label);
    job->conn_ = &conn_;
    job->observer_ = &observer_;
    {
        std::lock_guard lock(mutex_);
        // Queued even when stopping: run drains the queue before ending, so the job is still
        // marked done and wait() returns.
        if (stop_) job->cancel();
        queue_.push_back(job);
    }
    wake_.notify_one();
    return job;
}

void HistoryWorker::cancelAll() {
    std::lock_guard lock(mutex_);
    for (auto &job : queue_) job->cancel();
    if (running_) running_->cancel();
}

// Waits for another program's lock as a busy timeout would, in short
// sleeps that end once the job running is cancelled.
int HistoryWorker::busyWait(void *self, int count) {
    auto *w = static_cast<HistoryWorker *>(self);
    const auto now = std::chrono::steady_clock::now();
    // count 0 starts a new wait. With lockWait 5000 ms, this gives about 1000 sleeps of 5 ms
    // before returning 0 fails the statement as busy.
    if (count == 0) w->busySince_ = now;
    {
        std::lock_guard lock(w->mutex_);
        if (w->running_ && w->running_->cancelled()) return 0;
    }
    if (now - w->busySince_ >= w->lockWait_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

void HistoryWorker::run() {
    auto open = [this] {
        if (conn_.isOpen()) return;
        if (initadoq(conn_, config_).ok()) sqlite3_busy_handler(conn_.db().handle(), &HistoryWorker::busyWait, this);
    };
    open();
    for (;;) {
        std::shared_ptr<HistoryJob> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Breaks only once stop_ is set and the queue is empty, so jobs cancelled by the
            // destructor are still popped and ended.
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = job;
        }
        if (!job->cancelled()) {
            open();
            try {
                // Every statement of the job stops once it is cancelled.
                std::optional<sql::TimeLimit> limit;
                // A ten-year limit, so in practice only the cancel flag interrupts the statements.
                if (conn_.isOpen()) limit.emplace(conn_.db(), std::chrono::hours(24 * 3650), job->cancelFlag());
                job->work_(*job);
            } catch (const std::exception &e) {
                deskLog().warn("history job {}: {}", job->label_, e.what());
            }
        }
        job->work_ = nullptr; // what it captured goes now, on this thread
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            running_.reset();
        }
        {
            std::lock_guard lock(job->mutex_);
            job->done_.store(true);
            notify = std::move(job->notify_);
        }
        job->ended_.notify_all();
        // Called outside both mutexes, on the worker's thread.
        if (notify) notify();
    }
    conn_.close();
}

} // namespace porvan
