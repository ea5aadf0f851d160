#include "HistoryPhotoRows.h"

#include <stdexcept>
#include <utility>

namespace porvan {

HistoryPhotoRows::HistoryPhotoRows(const DatabaseConfig &config, const HistoryQuery &query)
    : own_(openHistoryFile(config)), db_(&*own_) {
    start(query);
}

HistoryPhotoRows::HistoryPhotoRows(sql::Database &db, const HistoryQuery &query) : db_(&db) { start(query); }

void HistoryPhotoRows::start(const HistoryQuery &query) {
    // A deferred read transaction: a snapshot that takes no write lock.
    db_->exec("BEGIN");
    try {
        BoundSql counted = query.countSql();
        sql::Statement count = db_->prepare(counted.text);
        counted.bindTo(count);
        count_ = count.step() ? static_cast<std::size_t>(count.columnInt64(0)) : 0;
        // In ID order, as the pages; the photo is the last column.
        BoundSql rows = query.selectWithPhotoSql("ReadHistoryRows.身份证号码");
        rows_ = db_->prepare(rows.text);
        rows.bindTo(rows_);
        // Count and rows are read in the same transaction: one snapshot.
    } catch (...) {
        if (db_->inTransaction()) db_->exec("ROLLBACK"); // a borrowed connection is left as it was
        throw;
    }
}

HistoryPhotoRows::~HistoryPhotoRows() {
    rows_ = sql::Statement();
    try {
        if (db_->inTransaction()) db_->exec("ROLLBACK"); // nothing was written
    } catch (...) {
    }
}

bool HistoryPhotoRows::next(PhotoRow &row) {
    if (!rows_.step()) return false;
    row.idNumber = rows_.isNull(0) ? std::string() : rows_.columnText(0);
    row.photo = rows_.isNull(1) ? std::string() : rows_.columnBlob(1);
    return true;
}

// ---- on the worker --------------------------------------------------------------

namespace {
constexpr const char *kReadingPhotos = "正在导出数据...";
} // namespace

// What the worker's jobs share: the snapshot's statement and the batch
// read last, or why it failed.
struct WorkerPhotoRows::Cursor {
    std::optional<HistoryPhotoRows> rows;
    std::size_t count = 0;
    std::deque<PhotoRow> batch;
    bool end = false;
    std::string error;
};

WorkerPhotoRows::WorkerPhotoRows(HistoryWorker &worker, HistoryQuery query, Wait wait, PhotoBatch batch)
    : worker_(worker), query_(std::move(query)), wait_(std::move(wait)), batch_(batch),
      cursor_(std::make_shared<Cursor>()) {}

WorkerPhotoRows::~WorkerPhotoRows() {
    if (running_) running_->cancel();
    // The statement and its transaction end on the worker's thread, before
    // any job posted after this one.
    worker_.post([cursor = std::move(cursor_)](HistoryJob &) mutable { cursor.reset(); }, kReadingPhotos);
}

void WorkerPhotoRows::readBatch() {
    if (ended_ || stopped_) return;
    const bool first = !started_;
    started_ = true;
    running_ = worker_.post(
        [cursor = cursor_, query = query_, batch = batch_, first](HistoryJob &job) {
            try {
                if (first) {
                    cursor->rows.emplace(job.db(), query);
                    cursor->count = cursor->rows->count();
                }
                std::size_t bytes = 0;
                PhotoRow row;
                while (cursor->batch.size() < batch.rows && bytes < batch.bytes && !job.cancelled()) {
                    if (!cursor->rows->next(row)) {
                        cursor->end = true;
                        break;
                    }
                    bytes += row.photo.size() + row.idNumber.size();
                    cursor->batch.push_back(std::move(row));
                }
            } catch (const std::exception &e) {
                cursor->error = e.what();
            }
        },
        kReadingPhotos);
    const bool served = wait_(*running_);
    if (!served || !running_->done()) {
        // The program ends: the job stops at its cancel, within a moment.
        running_->cancel();
        running_->wait();
    }
    const bool cancelled = !served || running_->cancelled();
    running_.reset();
    // The job has ended: what it left is this thread's until the next one.
    if (cancelled) stopped_ = true;
    if (stopped_) {
        cursor_->batch.clear();
        ended_ = true;
        return;
    }
    if (!cursor_->error.empty()) {
        ended_ = true;
        throw std::runtime_error(cursor_->error);
    }
    count_ = cursor_->count;
    ended_ = cursor_->end;
    rows_.swap(cursor_->batch);
    cursor_->batch.clear();
}

std::size_t WorkerPhotoRows::count() {
    if (!started_) readBatch();
    return count_;
}

bool WorkerPhotoRows::next(PhotoRow &row) {
    if (rows_.empty() && !stopped_) readBatch();
    if (rows_.empty() || stopped_) return false;
    row = std::move(rows_.front());
    rows_.pop_front();
    return true;
}

void WorkerPhotoRows::stop() {
    stopped_ = true;
    if (running_) running_->cancel();
}

} // namespace porvan
