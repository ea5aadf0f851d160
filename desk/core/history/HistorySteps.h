// The history database's steps that its parts share: outcomes of a step,
// the log of a failure, the journal mode and opening the file as it is.
#pragma once

#include <string>
#include <string_view>

#include "HistoryFiles.h"
#include "SqlDb.h"
#include "uDatebase.h"

namespace porvan::historydb {

DbStatus failure(const sql::Error &e, const char *what);

// Runs a step; what it throws becomes its status.
template <class Step> DbStatus guarded(const char *what, Step step) {
    try {
        step();
    } catch (const sql::Error &e) {
        return failure(e, what);
    } catch (const RefusedFile &e) {
        return DbStatus{DbError::Refused, std::string(what) + ": " + e.what(),
                        "文件：" + e.file.string() + "\n原因：" + e.reason};
    } catch (const std::exception &e) {
        return DbStatus{DbError::Failed, std::string(what) + ": " + e.what()};
    }
    return {};
}

void logFailure(const DbStatus &s);

std::string journalMode(sql::Database &db, std::string_view mode);

// Write-ahead log, commits without a sync: a store costs no disk flush (the
// card reads at the desk must not wait for one); a program crash loses
// nothing, a power cut at most the last reads, never the file's consistency.
// A file already in that mode is not written.
void useWriteAheadLog(sql::Database &db);

sql::Database openExisting(const DatabaseConfig &config, int busyTimeoutMs = 5000);

// Throws unless every table of original (its schema table included) has as
// many rows in copy: the conversion's check of its copy before the rename.
void checkSameRowCounts(sql::Database &original, sql::Database &copy);

} // namespace porvan::historydb
