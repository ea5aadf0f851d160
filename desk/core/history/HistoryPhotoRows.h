// The photo export's own query over the history database, in one read
// transaction, so the export sees the rows as they were when it started
// (the write-ahead log keeps the import program free to write meanwhile)
// and a refresh of the grid cannot close it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HistoryQuery.h"
#include "HistoryWorker.h"
#include "PhotoExport.h"
#include "uDatebase.h"

namespace porvan {

class HistoryPhotoRows : public PhotoRowSource {
public:
    // The rows of the query in force (currentQuery), on a connection of its
    // own. Throws sql::Error when the database cannot be opened or the
    // query is refused.
    HistoryPhotoRows(const DatabaseConfig &config, const HistoryQuery &query);
    // The same on a connection it borrows (the history worker's), which
    // outlives it and runs nothing else until it is gone.
    HistoryPhotoRows(sql::Database &db, const HistoryQuery &query);
    ~HistoryPhotoRows() override;

    std::size_t count() override { return count_; }
    bool next(PhotoRow &row) override;

private:
    void start(const HistoryQuery &query);

    std::optional<sql::Database> own_;
    sql::Database *db_;
    sql::Statement rows_;
    std::size_t count_ = 0;
};

// How much one batch of the export holds.
struct PhotoBatch {
    std::size_t rows = 64;
    std::size_t bytes = 8 << 20; // a batch ends with the row that reaches this
};

// The export's rows read on the history's worker, a bounded batch at a
// time, so that neither the window's thread waits for the history nor all
// photos are held at once. The batches are handed to the window's thread,
// which writes them and then asks for the next; the read stays one
// snapshot from the first batch to the last.
//
//   WorkerPhotoRows rows(worker, query, [&](HistoryJob &j) { return serveEventsUntilEnded(j); });
//   PhotoExporter(decoder).run(rows, folder, progress);
class WorkerPhotoRows : public PhotoRowSource {
public:
    // Serves the window's events until the job has ended; false when the
    // program ends first.
    using Wait = std::function<bool(HistoryJob &)>;
    WorkerPhotoRows(HistoryWorker &worker, HistoryQuery query, Wait wait, PhotoBatch batch = PhotoBatch());
    // Ends the read on the worker (without waiting for it).
    ~WorkerPhotoRows() override;
    WorkerPhotoRows(const WorkerPhotoRows &) = delete;
    WorkerPhotoRows &operator=(const WorkerPhotoRows &) = delete;

    // Throw std::runtime_error when the history could not be read.
    std::size_t count() override;
    bool next(PhotoRow &row) override;
    void stop() override;
    bool stopped() const override { return stopped_; }

private:
    struct Cursor;
    void readBatch();

    HistoryWorker &worker_;
    HistoryQuery query_;
    Wait wait_;
    PhotoBatch batch_;
    std::shared_ptr<Cursor> cursor_; // touched by the worker's jobs only
    std::shared_ptr<HistoryJob> running_;
    std::deque<PhotoRow> rows_;
    std::size_t count_ = 0;
    bool started_ = false, ended_ = false, stopped_ = false;
};

} // namespace porvan
