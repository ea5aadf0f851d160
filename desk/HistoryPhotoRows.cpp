#include "HistoryPhotoRows.h"

namespace porvan {

HistoryPhotoRows::HistoryPhotoRows(const DatabaseConfig &config, const std::string &query,
                                   const std::vector<std::string> &values)
    : db_(sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password)) {
    // A deferred read transaction: a snapshot that takes no write lock.
    db_.exec("BEGIN");
    auto bind = [&](sql::Statement &st) {
        int i = 0;
        for (const std::string &v : values) st.bind(++i, v);
    };
    sql::Statement counted = db_.prepare("SELECT count(*) FROM (" + query + ")");
    bind(counted);
    count_ = counted.step() ? static_cast<std::size_t>(counted.columnInt64(0)) : 0;
    // Pages are ordered by ID; so is the export.
    rows_ = db_.prepare("SELECT q.身份证号码, (SELECT p.照片信息 FROM ReadHistoryPhoto p WHERE p.ID = q.ID) FROM (" +
                        query + ") AS q ORDER BY q.ID");
    bind(rows_);
    // Reading starts inside the transaction: count and rows are one snapshot.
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
