// The card reads on their way into the history. A read is stored at once
// when the history can take it; otherwise it waits here, in the order of
// the reads, and is tried again at each retry():
//  - while this program's own connection is inside a transaction (a long
//    delete, print or export whose progress dialog serves the events in
//    the middle of it): until that has ended, committed or cancelled;
//  - while another program holds the write lock: no try waits for it (the
//    window keeps answering); a read is stored once the lock ends, however
//    long it lasts. At most maxWaiting reads wait, in memory: a read beyond
//    that ends the oldest (Dropped).
// A read keeps its read time; the same card read again while its read is
// the last one waiting only takes the later read time, as a store of the
// newest row would. Every read ends once, stored or not; an end that is no
// store is logged once.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CardRecord.h"
#include "uDatebase.h"

namespace porvan {

class ReadStore {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxWaiting = 200;

    explicit ReadStore(HistoryConnection &conn, std::size_t maxWaiting = kMaxWaiting);

    // The read, stored now or waiting (Waiting); the earlier reads that end
    // meanwhile are handed out by the next retry().
    SaveResult save(const CardRecord &card);
    // Tries the waiting reads again; those that ended, in their order.
    std::vector<SaveResult> retry();
    bool waiting() const { return !waiting_.empty(); }
    std::size_t waitingCount() const { return waiting_.size(); }
    // Whether the write lock is free now (taken and let go at once, without
    // waiting), for work that would otherwise wait for it.
    bool writeLockFree();

private:
    struct Waiting {
        CardRecord card;
        std::string readTime;
        std::optional<Clock::time_point> lockedSince;
    };
    // Tries the first waiting read; false when it still waits.
    bool tryFirst(SaveResult &ended);

    HistoryConnection &conn_;
    std::size_t maxWaiting_;
    std::deque<Waiting> waiting_;
    std::vector<SaveResult> ended_;
};

} // namespace porvan
