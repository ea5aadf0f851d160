// The history's schema: creating its tables and view at the current
// version, and the start-up change of an earlier layout to it, step by
// numbered step (uDatebase.h tells the versions). Each runs inside the
// caller's transaction.
#pragma once

#include "SqlDb.h"

namespace porvan::historydb {

inline constexpr const char *kEndDateColumn = "截止有效期";

// 截止有效期's width in characters at a schema version.
int endDateWidth(int version);

// The tables, indexes and view of the current version.
void createSchema(sql::Database &db);
// The steps from version (1 or later) to the current one.
void migrateToCurrent(sql::Database &db, int version);

// The indexes the substring searches scan (a no-op where they exist).
void addSearchIndexes(sql::Database &db);

} // namespace porvan::historydb
