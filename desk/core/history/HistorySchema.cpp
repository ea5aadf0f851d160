#include "HistorySchema.h"

#include <iterator>
#include <string>
#include <string_view>

#include "DeskLog.h"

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

// Every writer's IDs stay in the 32-bit counter the history stands for,
// this program's and those of a program that writes the rows' table
// itself: a row whose ID is beyond it is refused (after the insert, where
// an ID the counter gives is known).
constexpr const char *kIdRangeSql =
    "CREATE TRIGGER IF NOT EXISTS ReadHistoryRowsIdInsert AFTER INSERT ON ReadHistoryRows "
    "WHEN new.ID NOT BETWEEN 1 AND 2147483647 "
    "BEGIN SELECT RAISE(ABORT, 'ReadHistory: ID must be from 1 to 2147483647 (no ID left below 2147483648)'); END;"
    "CREATE TRIGGER IF NOT EXISTS ReadHistoryRowsIdUpdate AFTER UPDATE OF ID ON ReadHistoryRows "
    "WHEN new.ID NOT BETWEEN 1 AND 2147483647 "
    "BEGIN SELECT RAISE(ABORT, 'ReadHistory: ID must be from 1 to 2147483647'); END;";

// The indexes and the triggers that belong to ReadHistoryRows (dropped with
// it). The ID number's index ignores the case of ASCII letters, as the
// earlier-read check does (an imported ...001x is the card ...001X).
constexpr const char *kRowsCompanionsSql =
    "CREATE INDEX ReadHistoryIdNumber ON ReadHistoryRows(身份证号码 COLLATE NOCASE);"
    "CREATE INDEX ReadHistoryReadTime ON ReadHistoryRows(读卡时间);"
    "CREATE TRIGGER ReadHistoryPhotoDelete AFTER DELETE ON ReadHistoryRows "
    "BEGIN DELETE FROM ReadHistoryPhoto WHERE ID = old.ID; END;";

// The substring searches' indexes: each holds its column and the row's ID
// only, so a search on one column scans a few megabytes of index instead of
// every row. Created with the table and added by the version 5 step (a rebuild of
// the table before it drops none: they are not there yet).
constexpr const char *kSearchIndexesSql =
    "CREATE INDEX IF NOT EXISTS ReadHistoryName ON ReadHistoryRows(姓名);"
    "CREATE INDEX IF NOT EXISTS ReadHistoryAddress ON ReadHistoryRows(家庭住址);";

constexpr const char *kPhotoTableSql = "CREATE TABLE ReadHistoryPhoto(ID INTEGER PRIMARY KEY, 照片信息 BLOB NOT NULL)";

// Refusals of a value the rows' table would not hold as the original table
// did: an ID beyond a 32-bit counter (after which no new row could be
// added), a text longer than its column, a date column's text that is no
// real date or date-time as the program stores them (截止有效期 takes the
// card's own text, such as 长期). NULL passes each. On an update only the
// columns that change are checked, so that an old row's other values never
// stop it.
// The highest ID the counter has given, or that a row holds.
constexpr const char *kHighestIdSql =
    "max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'ReadHistoryRows'), 0), "
    "coalesce((SELECT max(ID) FROM ReadHistoryRows), 0))";

// idGap: with the refusal of an ID too far above the highest given (from
// version 7 on), so that one writer's row cannot use up the counter.
std::string refusalsSql(int endDateChars, bool update, bool idGap) {
    std::string sql;
    auto refuse = [&](const std::string &column, const std::string &bad, const std::string &why) {
        const std::string v = "new." + column;
        std::string when = v + " IS NOT NULL AND (" + bad + ")";
        if (update) when = v + " IS NOT old." + column + " AND " + when;
        sql += "SELECT RAISE(ABORT, 'ReadHistory: " + why + "') WHERE " + when + ";";
    };
    for (const auto &c : kHistoryColumns) {
        const std::string name(c.name), v = "new." + name;
        switch (c.kind) {
        case ColumnKind::Counter:
            refuse(name, "CAST(" + v + " AS INTEGER) NOT BETWEEN 1 AND 2147483647 OR CAST(" + v + " AS INTEGER) <> " + v,
                   name + " must be a whole number from 1 to 2147483647");
            if (idGap)
                refuse(name, "CAST(" + v + " AS INTEGER) > " + std::string(kHighestIdSql) + " + " + std::to_string(kHistoryIdGap),
                       name + " may be at most " + std::to_string(kHistoryIdGap) + " above the highest ID given");
            break;
        case ColumnKind::DateTime:
            // Through the day number: date() alone keeps a 2024-02-30 as it is.
            refuse(name, v + " IS NOT date(julianday(" + v + ")) AND " + v + " IS NOT datetime(julianday(" + v + "))",
                   name + " must be a real date as yyyy-MM-dd or yyyy-MM-dd HH:mm:ss");
            break;
        case ColumnKind::Text: {
            const int width = name == kEndDateColumn ? endDateChars : c.width;
            refuse(name, "length(" + v + ") > " + std::to_string(width),
                   name + " is longer than " + std::to_string(width) + " characters");
            break;
        }
        case ColumnKind::Photo: break;
        }
    }
    return sql;
}

// ReadHistory as the hand-off has it: the 17 columns in their order, which
// behaves as the table it stands for. An insert takes its ID from the
// values (a new one when NULL); one with an existing ID replaces that row
// and its photo under INSERT OR REPLACE (and fails otherwise); a photo that
// is NULL stores none. An update changes the row and its photo. Each
// statement on the view is one statement for SQLite: all of it or nothing.
//
// Inside a trigger changes() tells what the statement before did: after the
// row's insert, whether a row was written (an INSERT OR IGNORE may have left
// the existing one); the photo's write then writes one photo row exactly when
// it did (an empty one for a NULL photo, removed at once), so that the next
// statement can tell it too.
std::string handOffViewSql(int endDateChars, bool idGap = true) {
    const std::string shown = columnList(true, [](const HistoryColumn &c) {
        const char *from = c.kind == ColumnKind::Photo ? "p." : "r.";
        return from + std::string(c.name) + " AS " + std::string(c.name);
    });
    const std::string values = columnList(false, [](const HistoryColumn &c) { return "new." + std::string(c.name); });
    const std::string sets = columnList(false, [](const HistoryColumn &c) {
        return std::string(c.name) + " = new." + std::string(c.name);
    });
    const std::string photoOrIdChanged = "(new.照片信息 IS NOT old.照片信息 OR new.ID IS NOT old.ID)";
    return "CREATE VIEW ReadHistory AS SELECT " + shown +
           " FROM ReadHistoryRows r LEFT JOIN ReadHistoryPhoto p ON p.ID = r.ID;"
           "CREATE TRIGGER ReadHistoryInsert INSTEAD OF INSERT ON ReadHistory BEGIN " +
           refusalsSql(endDateChars, false, idGap) +
           "INSERT INTO ReadHistoryRows(" + rowsColumnList() + ") VALUES(" + values + ");"
           "SELECT RAISE(ABORT, 'ReadHistory: no ID left below 2147483648') "
           "WHERE changes() > 0 AND last_insert_rowid() > 2147483647;"
           "INSERT OR REPLACE INTO ReadHistoryPhoto(ID, 照片信息) "
           "SELECT last_insert_rowid(), coalesce(new.照片信息, x'') WHERE changes() > 0;"
           "DELETE FROM ReadHistoryPhoto WHERE changes() > 0 AND ID = last_insert_rowid() AND new.照片信息 IS NULL; "
           "END;"
           "CREATE TRIGGER ReadHistoryUpdate INSTEAD OF UPDATE ON ReadHistory BEGIN " +
           refusalsSql(endDateChars, true, idGap) +
           "UPDATE ReadHistoryRows SET " + sets + " WHERE ID = old.ID;"
           "DELETE FROM ReadHistoryPhoto WHERE changes() > 0 AND " + photoOrIdChanged +
           " AND (ID = old.ID OR ID = new.ID);"
           "INSERT OR REPLACE INTO ReadHistoryPhoto(ID, 照片信息) SELECT new.ID, new.照片信息 "
           "WHERE new.照片信息 IS NOT NULL AND " + photoOrIdChanged +
           " AND (new.ID IS old.ID OR NOT EXISTS(SELECT 1 FROM ReadHistoryRows WHERE ID = old.ID)); "
           "END;"
           "CREATE TRIGGER ReadHistoryDelete INSTEAD OF DELETE ON ReadHistory BEGIN "
           "DELETE FROM ReadHistoryRows WHERE ID = old.ID; END;";
}

// Rebuilds the rows' table `from` as ReadHistoryRows with 截止有效期 as wide
// as given: SQLite cannot change a column's type. Every row keeps its ID,
// and the counter stays (IDs of deleted rows are never given again); the
// photos stay where they are. The view on it must have been dropped (a
// rename checks the views).
void rebuildRowsTable(sql::Database &db, const char *from, int endDateChars) {
    std::int64_t sequence = db.queryInt64("SELECT seq FROM sqlite_sequence WHERE name = ?", from);
    const std::string columns = rowsColumnList();
    db.exec(rowsTableSql("ReadHistoryRows_new", endDateChars));
    db.exec("INSERT INTO ReadHistoryRows_new(" + columns + ") SELECT " + columns + " FROM " + from);
    db.exec(std::string("DROP TABLE ") + from); // and its indexes and trigger
    db.exec("ALTER TABLE ReadHistoryRows_new RENAME TO ReadHistoryRows");
    db.exec(kRowsCompanionsSql);
    if (sequence > 0) {
        db.run("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?", sequence, kHistoryRowsTable, sequence);
        if (db.queryInt64("SELECT count(*) FROM sqlite_sequence WHERE name = ?", kHistoryRowsTable) == 0)
            db.run("INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)", kHistoryRowsTable, sequence);
    }
}

void replaceView(sql::Database &db, int endDateChars, bool idGap) {
    db.exec("DROP VIEW IF EXISTS ReadHistory"); // its triggers go with it
    db.exec(handOffViewSql(endDateChars, idGap));
}

// ---- the schema steps ----------------------------------------------------------------
// Each step brings a file from the version before it to its own; a file is
// brought up to date by the steps above its version, in their order. A new
// file is created at the last step's layout at once (createSchema).
// Versions 1 and 2 are of earlier builds, which kept the rows in a table
// ReadHistory beside ReadHistoryPhoto; version 1 as they created it.

struct SchemaStep {
    int version;
    const char *change; // for the log
    void (*apply)(sql::Database &db);
};

constexpr SchemaStep kSchemaSteps[] = {
    {2, "截止有效期 20 characters wide",
     [](sql::Database &db) {
         // The earlier builds' table, rebuilt under its own name (its
         // indexes, trigger and counter follow the rename).
         rebuildRowsTable(db, kHistoryTable, endDateWidth(2));
         db.exec("ALTER TABLE ReadHistoryRows RENAME TO ReadHistory");
     }},
    {3, "the rows in ReadHistoryRows, ReadHistory a view of rows and photos",
     [](sql::Database &db) {
         // The rename takes the indexes, the trigger and the counter along.
         db.exec("ALTER TABLE ReadHistory RENAME TO ReadHistoryRows");
         db.exec(handOffViewSql(endDateWidth(3)));
     }},
    {4, "截止有效期 20 characters wide",
     [](sql::Database &db) {
         db.exec("DROP VIEW ReadHistory");
         rebuildRowsTable(db, kHistoryRowsTable, endDateWidth(4));
         db.exec(handOffViewSql(endDateWidth(4)));
     }},
    {5, "the indexes the substring searches scan, on 姓名 and 家庭住址", [](sql::Database &db) { addSearchIndexes(db); }},
    {6, "ReadHistory behaves as a table (replacing inserts, updates, refused values)",
     [](sql::Database &db) { replaceView(db, endDateWidth(6), false); }},
    {7, "IDs kept in 1 to 2147483647 by every writer, a given ID at most 1000000 above the highest",
     [](sql::Database &db) {
         db.exec(kIdRangeSql);
         replaceView(db, endDateWidth(7), true);
     }},
    {8, "the index on 身份证号码 without the case of ASCII letters",
     [](sql::Database &db) {
         db.exec("DROP INDEX IF EXISTS ReadHistoryIdNumber;"
                 "CREATE INDEX ReadHistoryIdNumber ON ReadHistoryRows(身份证号码 COLLATE NOCASE);");
     }},
};

} // namespace

static_assert(std::end(kSchemaSteps)[-1].version == kHistorySchemaVersion, "the current version is the last step's");

// 截止有效期 was created 15 characters wide; versions 2 and 4 on widened it.
int endDateWidth(int version) {
    return version == 1 || version == 3 ? kEndDateWidthCreated : kHistoryColumns[10].width;
}

// The last step's layout, inside the caller's transaction.
void createSchema(sql::Database &db) {
    db.exec(rowsTableSql(kHistoryRowsTable, endDateWidth(kHistorySchemaVersion)));
    db.exec(kPhotoTableSql);
    db.exec(kRowsCompanionsSql);
    db.exec(kIdRangeSql);
    addSearchIndexes(db);
    db.exec(handOffViewSql(endDateWidth(kHistorySchemaVersion)));
    db.setUserVersion(kHistorySchemaVersion);
}

// Inside the caller's transaction.
void migrateToCurrent(sql::Database &db, int version) {
    for (const SchemaStep &step : kSchemaSteps) {
        if (step.version <= version) continue;
        step.apply(db);
        db.setUserVersion(step.version);
        deskLog().info("history database: schema version {}: {}", step.version, step.change);
    }
}
void addSearchIndexes(sql::Database &db) { db.exec(kSearchIndexesSql); }

} // namespace porvan::historydb
