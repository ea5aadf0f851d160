/*
 * Keeps the card reads that could not be stored yet in a queue, oldest first, and tries only the
 * front one at a time, so no read is stored before an earlier one. save() tries the queue as far
 * as it gets and returns the new read's own result directly. The results of earlier reads go into
 * ended_ for the next retry() to hand out. Each try sets a zero busy wait on the connection, so a
 * write lock held elsewhere turns into "still waiting" at once instead of blocking the window's
 * thread.
 */
#include "ReadStore.h"

#include <sqlite3.h>

#include <algorithm>

#include "DeskLog.h"
#include "GbkText.h"
#include "uPublic.h"

namespace porvan {
namespace {

// What a try of a read may wait for another program's lock: nothing, so
// that the window's thread goes on at once.
constexpr int kTryBusyMs = 0;
// The wait put back on the connection when a quick try ends.
constexpr int kConnectionBusyMs = 5000;

// Sets the zero wait for its own lifetime and puts kConnectionBusyMs back when it goes out of
// scope, also when the store throws.
struct BusyTimeout {
    explicit BusyTimeout(sql::Database &db) : db(db) { sqlite3_busy_timeout(db.handle(), kTryBusyMs); }
    ~BusyTimeout() { sqlite3_busy_timeout(db.handle(), kConnectionBusyMs); }
    sql::Database &db;
};

} // namespace

// At least 1, so a read over the limit drops the oldest and still finds a place.
ReadStore::ReadStore(HistoryConnection &conn, std::size_t maxWaiting)
    : conn_(conn), maxWaiting_(std::max<std::size_t>(maxWaiting, 1)) {}

SaveResult ReadStore::save(const CardRecord &card) {
    const std::string readTime = formatDateTime(now());
    // Only the last waiting read is compared, so a card read again after another card is queued as
    // a new read. No store is tried here.
    if (!waiting_.empty() && fieldText(waiting_.back().card.IdNumber) == fieldText(card.IdNumber)) {
        // Stored after the last one it would only refresh that one's time.
        waiting_.back().card = card;
        waiting_.back().readTime = readTime;
        SaveResult r;
        r.outcome = SaveOutcome::Waiting;
        return r;
    }
    // The dropped read is logged here and reported in ended_ by the next retry(), like any other
    // read that ended.
    if (waiting_.size() >= maxWaiting_) {
        Waiting &oldest = waiting_.front();
        deskLog().warn("history: card read of {} not stored: {} reads wait already", oldest.readTime, waiting_.size());
        SaveResult dropped;
        dropped.outcome = SaveOutcome::Dropped;
        dropped.detail = "too many reads waiting";
        ended_.push_back(std::move(dropped));
        waiting_.pop_front();
    }
    waiting_.push_back({card, readTime, std::nullopt});
    // The earlier reads go first; this one only when they have all ended.
    while (!waiting_.empty()) {
        SaveResult ended;
        // Taken before tryFirst, which pops the front. With two reads waiting and a new one, the
        // first two go to ended_ and the third is returned with waited false.
        const bool last = waiting_.size() == 1;
        if (!tryFirst(ended)) break;
        if (last) {
            ended.waited = false;
            return ended;
        }
        ended_.push_back(std::move(ended));
    }
    SaveResult r;
    r.outcome = SaveOutcome::Waiting;
    return r;
}

std::vector<SaveResult> ReadStore::retry() {
    // clear() after the move because a moved-from vector is only guaranteed valid, not empty.
    std::vector<SaveResult> out = std::move(ended_);
    ended_.clear();
    while (!waiting_.empty()) {
        SaveResult ended;
        if (!tryFirst(ended)) break;
        out.push_back(std::move(ended));
    }
    return out;
}

// BEGIN IMMEDIATE under a zero wait: it succeeds only if no one else holds the write lock. quick
// is declared first so that t's rollback runs before the normal wait is restored.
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
    // Our own transaction may be a long operation whose dialog lets events through; the read waits
    // until it has ended.
    if (conn_.isOpen() && conn_.db().inTransaction()) return false; // our own operation: after it
    // Pops the read and logs an end that is not a store. It also logs a store that earlier found
    // the lock. waited is set true here, and save() clears it for its own read.
    auto end = [&](SaveResult r) {
        r.waited = true; // the save's own try clears it
        if (!r.stored()) deskLog().warn("history: card read not stored: {} (read at {})", r.detail, w.readTime);
        else if (w.lockedSince) deskLog().info("history: card read of {} stored after the lock ended", w.readTime);
        waiting_.pop_front();
        ended = std::move(r);
        return true;
    };
    // Records when the lock was first met and logs only then, so repeated busy tries stay silent.
    auto locked = [&](const std::string &why) {
        if (!w.lockedSince) {
            w.lockedSince = Clock::now();
            deskLog().info("history: card read of {} waits for the history ({})", w.readTime, why);
        }
        return false;
    };
    try {
        // With no open connection there is no handle to set a wait on, so the store is tried as it
        // is.
        if (!conn_.isOpen()) return end(storeReadRecord(conn_, w.card, w.readTime));
        BusyTimeout quick(conn_.db());
        return end(storeReadRecord(conn_, w.card, w.readTime));
    } catch (const sql::Error &e) {
        // A busy or locked error keeps the read at the front. Every other error ends it unstored,
        // with the message as its detail.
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
