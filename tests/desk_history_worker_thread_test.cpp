// The history's worker: its jobs run one at a time in the order posted, on
// a connection of its own, and a cancel stops a job wherever it is: inside
// a long statement, inside one LIKE over a long text, and in a wait for
// another process's write lock; its end cancels what is still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "HistoryWorker.h"
#include "SqlDb.h"
#include "desk/HistoryDbTest.h"
#include "desk/HistorySibling.h"

namespace porvan {
namespace {

using namespace std::chrono_literals;

class HistoryWorkerTest : public test::HistoryDbTest {
protected:
    // A bound for a hang, not a measure: the job ends or the test fails.
    static bool endsSoon(HistoryJob &job) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!job.done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return job.done();
    }
};

TEST_F(HistoryWorkerTest, JobsRunOneAtATimeInTheOrderPosted) {
    HistoryWorker &w = worker();
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    std::vector<std::shared_ptr<HistoryJob>> jobs;
    for (int i = 0; i < 20; ++i)
        jobs.push_back(w.post([&, i](HistoryJob &job) {
            most = std::max(most.load(), ++running);
            order.push_back(i);
            job.db().queryInt64("SELECT count(*) FROM ReadHistoryRows");
            --running;
        }));
    jobs.back()->wait();
    for (auto &j : jobs) EXPECT_TRUE(j->done());
    EXPECT_EQ(most.load(), 1);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

struct CancelCase {
    const char *what;
    bool lock; // another process holds the write lock, and the job writes
    const char *sql;
};

class WorkerCancel : public HistoryWorkerTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(WorkerCancel, StopsTheJobAndLeavesTheHistory) {
    const CancelCase &c = GetParam();
    addBareRows(3, "'甲'");
    test::siblingExec(config_, "UPDATE ReadHistoryRows SET 家庭住址 = " + test::repeatedSql('a', 1000000));
    std::optional<test::LockHolder> holder;
    if (c.lock) {
        holder.emplace(config_, test::LockHolder::kUntilReleased);
        ASSERT_TRUE(holder->locked());
    }
    HistoryWorker w(config_, std::chrono::minutes(5)); // waits for the lock as long as it lasts
    std::atomic<bool> started{false};
    bool interrupted = false;
    auto job = w.post([&](HistoryJob &j) {
        started = true;
        try {
            sql::Transaction t(j.db());
            j.db().exec(c.sql);
            t.commit();
        } catch (const sql::Error &) {
            interrupted = j.cancelled();
        }
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms); // well inside the statement or the wait
    EXPECT_FALSE(job->done());
    job->cancel();
    ASSERT_TRUE(endsSoon(*job));
    EXPECT_TRUE(interrupted);
    if (holder) holder->release();
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"), 3);
    // The worker goes on with the next job.
    std::int64_t n = 0;
    auto next = w.post([&](HistoryJob &j) { n = j.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"); });
    ASSERT_TRUE(endsSoon(*next));
    EXPECT_EQ(n, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, WorkerCancel,
    ::testing::Values(
        CancelCase{"long_statement", false,
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "DELETE FROM ReadHistoryRows WHERE ID IN (SELECT x FROM c)"},
        CancelCase{"one_long_like", false,
                   "DELETE FROM ReadHistoryRows WHERE 家庭住址 LIKE '%' || substr(replace(hex(zeroblob(20000)), "
                   "'0', 'a'), 1, 20000) || 'b%'"},
        CancelCase{"lock_wait", true, "DELETE FROM ReadHistoryRows"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(HistoryWorkerTest, ItsEndCancelsTheJobRunningAndThoseQueued) {
    std::atomic<bool> started{false};
    std::shared_ptr<HistoryJob> running, queued;
    bool queuedRan = false;
    {
        HistoryWorker w(config_);
        running = w.post([&](HistoryJob &j) {
            started = true;
            while (!j.cancelled()) std::this_thread::sleep_for(1ms);
        });
        queued = w.post([&](HistoryJob &) { queuedRan = true; });
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(running->done());
    EXPECT_TRUE(queued->done());
    EXPECT_TRUE(queued->cancelled());
    EXPECT_FALSE(queuedRan);
}

} // namespace
} // namespace porvan
