// The history's schema: creating its tables and view, and the start-up
// change of an earlier layout to the current one (uDatebase.h tells the
// versions). Each runs inside the caller's transaction.
#pragma once

#include "SqlDb.h"

namespace porvan::historydb {

// The schema version a new file is created at.
inline constexpr int kCreatedVersion = 3;
inline constexpr const char *kEndDateColumn = "截止有效期";

// 截止有效期's width in characters at a schema version.
int endDateWidth(int version);

void createSchema(sql::Database &db);
void migrateToCurrent(sql::Database &db, int version);

// The steps of the migration: versions 1 to 3 -> 4 (the rows' table
// rebuilt with 截止有效期 widened), and 4 -> 5, the indexes the substring
// searches scan (a no-op where they exist).
void rebuildWithWideEndDate(sql::Database &db, int version);
void addSearchIndexes(sql::Database &db);

} // namespace porvan::historydb
