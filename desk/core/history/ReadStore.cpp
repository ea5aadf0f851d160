#include "ReadStore.h"

#include <sqlite3.h>

#include "DeskLog.h"
#include "uPublic.h"

namespace porvan {
namespace {

// What a try of a read may wait for another program's lock: nothing, so
// that the window's thread goes on at once.
constexpr int kTryBusyMs = 0;
constexpr int kConnectionBusyMs = 5000;

struct BusyTimeout {
    explicit BusyTimeout(sql::Database &db) : db(db) { sqlite3_busy_timeout(db.handle(), kTryBusyMs); }
    ~BusyTimeout() { sqlite3_busy_timeout(db.handle(), kConnectionBusyMs); }
    sql::Database &db;
};

} // namespace

ReadStore::ReadStore(HistoryConnection &conn, std::chrono::milliseconds lockLimit)
    : conn_(conn), lockLimit_(lockLimit) {}

SaveResult ReadStore::save(const CardRecord &card) {
    waiting_.push_back({card, formatDateTime(now()), std::nullopt});
    // The earlier reads go first; this one only when they have all ended.
    while (!waiting_.empty()) {
        SaveResult ended;
        const bool last = waiting_.size() == 1;
        if (!tryFirst(ended)) break;
        if (last) return ended;
        ended_.push_back(std::move(ended));
    }
    SaveResult r;
    r.outcome = SaveOutcome::Waiting;
    return r;
}

std::vector<SaveResult> ReadStore::retry() {
    std::vector<SaveResult> out = std::move(ended_);
    ended_.clear();
    while (!waiting_.empty()) {
        SaveResult ended;
        if (!tryFirst(ended)) break;
        out.push_back(std::move(ended));
    }
    return out;
}

bool ReadStore::writeLockFree() {
    if (!conn_.isOpen() || conn_.db().inTransaction()) return false;
    try {
        BusyTimeout quick(conn_.db());
        sql::Transaction t(conn_.db());
        return true; // rolled back: nothing written
    } catch (const sql::Error &) {
        return false;
    }
}

bool ReadStore::tryFirst(SaveResult &ended) {
    Waiting &w = waiting_.front();
    if (conn_.isOpen() && conn_.db().inTransaction()) return false; // our own operation: after it
    auto end = [&](SaveResult r) {
        if (!r.stored()) deskLog().warn("history: card read not stored: {} (read at {})", r.detail, w.readTime);
        else if (w.lockedSince) deskLog().info("history: card read of {} stored after the lock ended", w.readTime);
        waiting_.pop_front();
        ended = std::move(r);
        return true;
    };
    auto locked = [&](const std::string &why) {
        const Clock::time_point t = Clock::now();
        if (!w.lockedSince) {
            w.lockedSince = t;
            deskLog().info("history: card read of {} waits for the history ({})", w.readTime, why);
        }
        if (t - *w.lockedSince < lockLimit_) return false;
        SaveResult r;
        r.outcome = SaveOutcome::NotStoredBusy;
        r.detail = why + " (locked for " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(lockLimit_).count()) + " ms)";
        return end(std::move(r));
    };
    try {
        if (!conn_.isOpen()) return end(storeReadRecord(conn_, w.card, w.readTime));
        BusyTimeout quick(conn_.db());
        return end(storeReadRecord(conn_, w.card, w.readTime));
    } catch (const sql::Error &e) {
        if (e.busy()) return locked(e.what());
        SaveResult r;
        r.detail = e.what();
        return end(std::move(r));
    } catch (const std::exception &e) {
        SaveResult r;
        r.detail = e.what();
        return end(std::move(r));
    }
}

} // namespace porvan
