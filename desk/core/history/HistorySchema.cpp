#include "HistorySchema.h"

#include <string>
#include <string_view>

#include "uDatebase.h"

namespace porvan::historydb {
namespace {

constexpr int kEndDateWidthCreated = 15;

std::string rowsTableSql(std::string_view table, int endDateChars) {
    std::string sql = "CREATE TABLE " + std::string(table) + "(";
    bool first = true;
    for (const auto &c : kHistoryColumns) {
        if (c.kind == ColumnKind::Photo) continue;
        if (!first) sql += ",";
        first = false;
        sql += c.name;
        switch (c.kind) {
        case ColumnKind::Counter: sql += " INTEGER PRIMARY KEY AUTOINCREMENT"; break;
        case ColumnKind::DateTime: sql += " DATETIME"; break;
        case ColumnKind::Text: {
            int width = c.name == kEndDateColumn ? endDateChars : c.width;
            sql += " VARCHAR(" + std::to_string(width) + ")";
            break;
        }
        case ColumnKind::Photo: break;
        }
    }
    return sql + ")";
}

// The columns of kHistoryColumns, each written by `item`, joined by commas;
// with withPhoto false, 照片信息 is left out.
template <class Item> std::string columnList(bool withPhoto, Item item) {
    std::string list;
    for (const auto &c : kHistoryColumns) {
        if (c.kind == ColumnKind::Photo && !withPhoto) continue;
        if (!list.empty()) list += ",";
        list += item(c);
    }
    return list;
}

std::string rowsColumnList() {
    return columnList(false, [](const HistoryColumn &c) { return std::string(c.name); });
}

// The indexes and the trigger that belong to ReadHistoryRows (dropped with it).
constexpr const char *kRowsCompanionsSql =
    "CREATE INDEX ReadHistoryIdNumber ON ReadHistoryRows(身份证号码);"
    "CREATE INDEX ReadHistoryReadTime ON ReadHistoryRows(读卡时间);"
    "CREATE TRIGGER ReadHistoryPhotoDelete AFTER DELETE ON ReadHistoryRows "
    "BEGIN DELETE FROM ReadHistoryPhoto WHERE ID = old.ID; END;";

// The substring searches' indexes: each holds its column and the row's ID
// only, so a search on one column scans a few megabytes of index instead of
// every row. Created with the table and added by the version 5 step.
constexpr const char *kSearchIndexesSql =
    "CREATE INDEX IF NOT EXISTS ReadHistoryName ON ReadHistoryRows(姓名);"
    "CREATE INDEX IF NOT EXISTS ReadHistoryAddress ON ReadHistoryRows(家庭住址);";

constexpr const char *kPhotoTableSql = "CREATE TABLE ReadHistoryPhoto(ID INTEGER PRIMARY KEY, 照片信息 BLOB NOT NULL)";

// ReadHistory as the hand-off has it: the 17 columns in their order. An
// insert takes its ID from the values (a new one when NULL); a photo that
// is NULL stores none. Each statement on the view is one statement for
// SQLite: all of it or nothing.
std::string handOffViewSql() {
    const std::string shown = columnList(true, [](const HistoryColumn &c) {
        const char *from = c.kind == ColumnKind::Photo ? "p." : "r.";
        return from + std::string(c.name) + " AS " + std::string(c.name);
    });
    const std::string values = columnList(false, [](const HistoryColumn &c) { return "new." + std::string(c.name); });
    return "CREATE VIEW ReadHistory AS SELECT " + shown +
           " FROM ReadHistoryRows r LEFT JOIN ReadHistoryPhoto p ON p.ID = r.ID;"
           "CREATE TRIGGER ReadHistoryInsert INSTEAD OF INSERT ON ReadHistory BEGIN "
           "INSERT INTO ReadHistoryRows(" + rowsColumnList() + ") VALUES(" + values + ");"
           "INSERT INTO ReadHistoryPhoto(ID, 照片信息) SELECT last_insert_rowid(), new.照片信息 "
           "WHERE new.照片信息 IS NOT NULL; END;"
           "CREATE TRIGGER ReadHistoryDelete INSTEAD OF DELETE ON ReadHistory BEGIN "
           "DELETE FROM ReadHistoryRows WHERE ID = old.ID; END;";
}

} // namespace

// Versions 1 and 3 are as created, 2, 4 and 5 after the start-up change.
int endDateWidth(int version) {
    return version == 1 || version == 3 ? kEndDateWidthCreated : kHistoryColumns[10].width;
}

// Inside the caller's transaction.
void createSchema(sql::Database &db) {
    db.exec(rowsTableSql(kHistoryRowsTable, kEndDateWidthCreated));
    db.exec(kPhotoTableSql);
    db.exec(kRowsCompanionsSql);
    addSearchIndexes(db);
    db.exec(handOffViewSql());
    db.setUserVersion(kCreatedVersion);
}

void addSearchIndexes(sql::Database &db) { db.exec(kSearchIndexesSql); }

// Any earlier version -> the current one. Below version 4: SQLite cannot
// change a column's type, so the rows' table is rebuilt with the wider
// column, keeping every row, its ID and the counter; the photos stay where
// they are. Versions 1 and 2 had the rows in a table ReadHistory, whose
// name the view takes. Version 4 only lacks the search indexes.
void migrateToCurrent(sql::Database &db, int version) {
    if (version < 4) rebuildWithWideEndDate(db, version);
    addSearchIndexes(db);
    db.setUserVersion(kHistorySchemaVersion);
}

void rebuildWithWideEndDate(sql::Database &db, int version) {
    const char *from = version <= 2 ? kHistoryTable : kHistoryRowsTable;
    std::int64_t sequence = db.queryInt64("SELECT seq FROM sqlite_sequence WHERE name = ?", from);
    const std::string columns = rowsColumnList();
    db.exec(rowsTableSql("ReadHistoryRows_new", kHistoryColumns[10].width));
    db.exec("INSERT INTO ReadHistoryRows_new(" + columns + ") SELECT " + columns + " FROM " + from);
    if (version >= 3) db.exec("DROP VIEW ReadHistory"); // its triggers go with it
    db.exec(std::string("DROP TABLE ") + from);        // and its indexes and trigger
    db.exec("ALTER TABLE ReadHistoryRows_new RENAME TO ReadHistoryRows");
    db.exec(kRowsCompanionsSql);
    db.exec(handOffViewSql());
    // IDs of deleted rows are never given again.
    if (sequence > 0) {
        db.run("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?", sequence, kHistoryRowsTable, sequence);
        if (db.queryInt64("SELECT count(*) FROM sqlite_sequence WHERE name = ?", kHistoryRowsTable) == 0)
            db.run("INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)", kHistoryRowsTable, sequence);
    }
}
} // namespace porvan::historydb
