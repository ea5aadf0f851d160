// The photo export's own query over the history database: a connection of
// its own, in one read transaction, so the export sees the rows as they
// were when it started (the write-ahead log keeps the import program free
// to write meanwhile) and a refresh of the grid cannot close it.
#pragma once

#include "HistoryQuery.h"
#include "PhotoExport.h"
#include "uDatebase.h"

namespace porvan {

class HistoryPhotoRows : public PhotoRowSource {
public:
    // The rows of the query in force (currentQuery). Throws sql::Error when
    // the database cannot be opened or the query is refused.
    HistoryPhotoRows(const DatabaseConfig &config, const HistoryQuery &query);
    ~HistoryPhotoRows() override;

    std::size_t count() override { return count_; }
    bool next(PhotoRow &row) override;

private:
    sql::Database db_;
    sql::Statement rows_;
    std::size_t count_ = 0;
};

} // namespace porvan
