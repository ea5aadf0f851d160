// The card reads on their way into the history. A read is stored at once
// when the history can take it; otherwise it waits here, in the order of
// the reads, and is tried again at each retry():
//  - while this program's own connection is inside a transaction (a long
//    delete, print or export whose progress dialog serves the events in
//    the middle of it): until that has ended, committed or cancelled;
//  - while another program holds the write lock: no try waits for it (the
//    window keeps answering); a read is stored once the lock ends, or given
//    up (NotStoredBusy) when the lock has lasted lockLimit since its first
//    try.
// A read keeps its read time. Every read ends once, stored or not; an end
// that is no store is logged once.
#pragma once

#include <chrono>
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

    explicit ReadStore(HistoryConnection &conn, std::chrono::milliseconds lockLimit = std::chrono::seconds(5));

    // The read, stored now or waiting (Waiting); the earlier reads that end
    // meanwhile are handed out by the next retry().
    SaveResult save(const CardRecord &card);
    // Tries the waiting reads again; those that ended, in their order.
    std::vector<SaveResult> retry();
    bool waiting() const { return !waiting_.empty(); }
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
    std::chrono::milliseconds lockLimit_;
    std::deque<Waiting> waiting_;
    std::vector<SaveResult> ended_;
};

} // namespace porvan
