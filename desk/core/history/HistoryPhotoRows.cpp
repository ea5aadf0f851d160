#include "HistoryPhotoRows.h"

namespace porvan {

HistoryPhotoRows::HistoryPhotoRows(const DatabaseConfig &config, const HistoryQuery &query)
    : db_(openHistoryFile(config)) {
    // A deferred read transaction: a snapshot that takes no write lock.
    db_.exec("BEGIN");
    BoundSql counted = query.countSql();
    sql::Statement count = db_.prepare(counted.text);
    counted.bindTo(count);
    count_ = count.step() ? static_cast<std::size_t>(count.columnInt64(0)) : 0;
    // In ID order, as the pages; the photo is the last column.
    BoundSql rows = query.selectWithPhotoSql("ReadHistoryRows.身份证号码");
    rows_ = db_.prepare(rows.text);
    rows.bindTo(rows_);
    // Count and rows are read in the same transaction: one snapshot.
}

HistoryPhotoRows::~HistoryPhotoRows() {
    rows_ = sql::Statement();
    try {
        if (db_.inTransaction()) db_.exec("ROLLBACK"); // nothing was written
    } catch (...) {
    }
}

bool HistoryPhotoRows::next(PhotoRow &row) {
    if (!rows_.step()) return false;
    row.idNumber = rows_.isNull(0) ? std::string() : rows_.columnText(0);
    row.photo = rows_.isNull(1) ? std::string() : rows_.columnBlob(1);
    return true;
}

} // namespace porvan
