// The history database: "idcardinfocard.mdb" in the program folder, an
// SQLCipher file keyed by the database password (DbPassword.h) with
// SQLCipher 3's own settings, one row per card read.
//
// Layout (schema version in PRAGMA user_version):
//   ReadHistoryRows  ID INTEGER PRIMARY KEY AUTOINCREMENT, then the text and
//                    date columns in their order (kHistoryColumns without
//                    照片信息); indexes on 身份证号码 (COLLATE NOCASE) and
//                    读卡时间, and
//                    on 姓名 and 家庭住址 for the substring searches.
//   ReadHistoryPhoto ID (the row's ID), 照片信息 (the 1024 photo bytes). The
//                    photo lives apart so scans of the text columns stay fast;
//                    a trigger removes it with its row.
//   ReadHistory      a view of the two: the 17 columns of kHistoryColumns in
//                    their order, photo included. It is what the XML import
//                    and backup programs are handed (TableName, StrSql);
//                    INSTEAD OF triggers make it behave as the table it
//                    stands for: an insert, INSERT OR REPLACE, an update or a
//                    delete on it changes rows of both tables, and a value the
//                    table would not hold (an ID beyond 1 to 2^31-1, a text
//                    longer than its column, a date that is no real date) is
//                    refused with RAISE(ABORT); so is a given ID more than
//                    kHistoryIdGap above the highest the counter has given,
//                    so that one writer's row cannot use up the counter.
//                    Triggers on ReadHistoryRows refuse an ID beyond 1 to
//                    2^31-1 from any writer. This program reads and writes
//                    the two tables directly.
// Versions 1 and 2 are the layouts of earlier builds, a ReadHistory table
// beside the photos (截止有效期 VARCHAR(15) as created, VARCHAR(20) from 2);
// 3 the layout above (VARCHAR(15)), 4 with 截止有效期 VARCHAR(20), 5 with
// the indexes on 姓名 and 家庭住址, 6 with the view's triggers, 7 with the
// ID rules as described, 8 with the index on 身份证号码 without the case
// of ASCII letters.
// A new file is created at the current version; an earlier one is brought
// to it at start-up by the numbered steps of HistorySchema.cpp.
//
// SQLite keeps no column widths and takes any text as a date, so our code
// keeps the column rules: texts are cut to their width in characters, and
// date columns take only real dates, stored as "yyyy-MM-dd HH:mm:ss" (read
// time) or "yyyy-MM-dd" (the card's dates).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "CardRecord.h"
#include "DbPassword.h"
#include "SqlDb.h"

namespace porvan {

inline constexpr const char *kDatabaseFileName = "idcardinfocard.mdb";
// The hand-off's relation (a view), and the two tables behind it.
inline constexpr const char *kHistoryTable = "ReadHistory";
inline constexpr const char *kHistoryRowsTable = "ReadHistoryRows";
inline constexpr const char *kPhotoTable = "ReadHistoryPhoto";
inline constexpr const char *kPhotoColumn = "照片信息";
inline constexpr int kHistorySchemaVersion = 8;
// The highest ID is 2^31-1; a new ID given by a writer may lie at most this
// far above the highest given so far.
inline constexpr std::int64_t kHistoryMaxId = 2147483647;
inline constexpr std::int64_t kHistoryIdGap = 1000000;
// The program's connection keeps up to this much of the file decrypted in
// memory: the indexes a search scans, for a history of about a million rows.
inline constexpr int kSearchCacheKiB = 192 * 1024;

enum class ColumnKind { Counter, DateTime, Text, Photo };

struct HistoryColumn {
    std::string_view name;
    ColumnKind kind;
    int width; // characters, for text columns (截止有效期: its width after the start-up change)
};

// The columns of a history row in their order, as ReadHistory shows them;
// 照片信息 is kept in ReadHistoryPhoto.
inline constexpr std::array<HistoryColumn, 17> kHistoryColumns{{
    {"ID", ColumnKind::Counter, 0},
    {"读卡时间", ColumnKind::DateTime, 0},
    {"身份证号码", ColumnKind::Text, 20},
    {"姓名", ColumnKind::Text, 15},
    {"性别", ColumnKind::Text, 8},
    {"民族", ColumnKind::Text, 8},
    {"出生日期", ColumnKind::DateTime, 0},
    {"家庭住址", ColumnKind::Text, 35},
    {"签发机关", ColumnKind::Text, 30},
    {"开始有效期", ColumnKind::DateTime, 0},
    {"截止有效期", ColumnKind::Text, 20},
    {"附加信息", ColumnKind::Text, 36},
    {"照片信息", ColumnKind::Photo, 0},
    {"追加地址1", ColumnKind::Text, 70},
    {"追加地址2", ColumnKind::Text, 70},
    {"追加地址3", ColumnKind::Text, 70},
    {"追加地址4", ColumnKind::Text, 70},
}};

// ---- outcomes ------------------------------------------------------------------

enum class DbError {
    None,
    PasswordSetting, // the password file was refused
    WrongPassword,   // the password does not open the file (or it is no database)
    Busy,            // another program kept the database locked too long
    Refused,         // the history's file, a side file or its folder must not be used
    Failed,          // any other failure
};

struct DbStatus {
    DbStatus() = default;
    DbStatus(DbError e, std::string d = {}, std::string n = {})
        : error(e), detail(std::move(d)), notice(std::move(n)) {}
    DbError error = DbError::None;
    std::string detail; // for the log; never holds the password
    std::string notice; // for the start-up box, when the failure has words of its own
    bool ok() const { return error == DbError::None; }
};

// A short text for the status strip.
std::string_view DbStatusText(DbError error);

// The database file and its password.
struct DatabaseConfig {
    std::filesystem::path file; // dbPath
    SecretText password;
};

// The program folder's file and password setting; a refused password file
// gives PasswordSetting (the database then stays closed: never the default).
DbStatus loadDatabaseConfig(DatabaseConfig &config, const std::filesystem::path &folder);
DbStatus loadDatabaseConfig(DatabaseConfig &config); // the program folder

// The main form's connection (ADOConn).
class HistoryConnection {
public:
    bool isOpen() const { return db_.isOpen(); }
    sql::Database &db() { return db_; }
    const std::filesystem::path &file() const { return file_; }
    void close();
    // The store's look at the newest row, kept prepared (a card left on the
    // reader is stored ten times a second); the caller resets it after use.
    sql::Statement &newestRowStatement();

private:
    friend DbStatus initadoq(HistoryConnection &conn, const DatabaseConfig &config);
    sql::Database db_;
    sql::Statement newestRow_; // declared after db_: finalized before it closes
    std::filesystem::path file_;
};

// Opens the history file for a connection of the program: refused when a
// -wal, -shm or -journal beside it is not a regular file of this user (SQLite
// would write through it); then with the standard cipher settings, or those
// of earlier builds (4096-byte pages) for a file they made, which is logged
// (start-up converts it). Throws sql::Error or std::runtime_error.
sql::Database openHistoryFile(const DatabaseConfig &config, int busyTimeoutMs = 5000);

// ---- start-up ----------------------------------------------------------------

// True when it created the file now: the encrypted file with its tables is
// built under a temporary name and renamed into place, so a half-made file
// never remains. False when the file exists (status ok) or on failure
// (status set). An existing file is never touched.
bool CreateDatabaseFile(const DatabaseConfig &config, DbStatus &status);
// Makes sure a file has its tables (version 1): a no-op on a file made by
// CreateDatabaseFile, the tables for an empty database.
DbStatus CreateTables(const DatabaseConfig &config);
// The start-up migration of an existing file to the current version, in one
// transaction that is taken only when the version is not the current one:
// the numbered steps above the file's version (HistorySchema.cpp), in their
// order; later runs change nothing. A failure leaves the file as it was.
// earlierCipher, when given, tells whether the file has the cipher settings
// of earlier builds.
DbStatus WidenEndDateColumn(const DatabaseConfig &config, int busyTimeoutMs = 5000, bool *earlierCipher = nullptr);
// Rewrites a file with the cipher settings of earlier builds into the
// standard ones: the whole database is copied by sqlcipher_export into a new
// file beside it, checked, and renamed over it. Nothing to do (ok) for a file
// with the standard settings. Busy while another connection has it open; any
// failure leaves the file as it was.
DbStatus ConvertToStandardCipher(const DatabaseConfig &config, int busyTimeoutMs = 5000);
// Opens the main form's connection.
DbStatus initadoq(HistoryConnection &conn, const DatabaseConfig &config);

struct HistoryStartup {
    bool created = false; // the file was made at this start
    DbStatus schema;      // CreateTables or WidenEndDateColumn
    DbStatus connection;  // initadoq
    // The schema change waited for another program's lock in vain, and the
    // file as it is takes reads (it has the rows' table): the connection is
    // open on it, and WidenEndDateColumn is to be run again once the lock is
    // gone (or at the next start).
    bool changeLeft = false;
};

// How long start-up waits for a database that another program keeps
// locked, and whom it tells (once as a wait begins, once before it changes
// the file).
struct StartupWait {
    std::chrono::milliseconds limit{30000};
    std::function<void(const std::string &text)> notice;
};
// The status strip's texts while start-up waits, and while it changes the
// file (a migration or a conversion, which take a while on a large history).
std::string StartupWaitText(const StartupWait &wait);
std::string_view StartupChangeText();

// The start-up steps in their order: remove the leftovers of a creation that
// did not end (idcardinfocard.mdb.new-*), create the file (with its tables),
// or migrate an existing file and convert it to the standard cipher settings
// when earlier builds made it, then open the connection. A busy database is
// waited for up to wait.limit; a conversion that cannot be made now is
// logged and the file used as it is. Each failure is logged and reported;
// none stops the next step or the caller (a failed migration still leaves an
// open connection), but side files that are refused leave everything closed.
HistoryStartup StartHistoryDatabase(HistoryConnection &conn, const DatabaseConfig &config,
                                    const StartupWait &wait = {});

// ---- rows --------------------------------------------------------------------

// One history row as stored: texts already cut, dates already checked
// (nullopt stores NULL).
struct HistoryRow {
    std::string readTime; // "yyyy-MM-dd HH:mm:ss"
    std::string idNumber, name, sex, nation;
    std::optional<std::string> birth; // "yyyy-MM-dd"
    std::string address, authority;
    std::optional<std::string> validFrom;
    std::string validTo, reserve, newAddress;
    std::string photo; // the photo bytes
};

// Appends rows with prepared statements, inside the caller's transaction.
class HistoryRowWriter {
public:
    explicit HistoryRowWriter(sql::Database &db);
    // The new row's ID.
    std::int64_t insert(const HistoryRow &row);

private:
    sql::Database &db_;
    sql::Statement row_, photo_;
};

// The start of a UTF-8 text that holds at most n characters.
std::string_view cutToChars(std::string_view utf8, std::size_t n);

// ---- storing a read ----------------------------------------------------------

enum class SaveOutcome {
    Appended,       // a new row
    Refreshed,      // the newest row was this card: only its read time changed
    Waiting,        // kept until the history can take it (ReadStore)
    NotStoredDates, // a date of the card does not convert: nothing stored
    NotStoredBusy,  // another program kept the history locked too long: nothing stored
    NotStoredFull,  // the counter is at its highest ID, 2^31-1: nothing stored
    NotStoredError, // no connection or a database error: nothing stored
    Dropped,        // waited among too many reads: the oldest, not stored
};

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::NotStoredError;
    std::int64_t id = 0; // the row stored or refreshed
    std::string detail;  // for the log
    bool waited = false; // it waited for another program's lock first
    bool stored() const { return outcome == SaveOutcome::Appended || outcome == SaveOutcome::Refreshed; }
};

// Stores one card read: when the newest row of the table holds the same ID
// number, only its read time is refreshed; otherwise a new row with the
// photo. All or nothing; never throws. Every outcome but a store is logged.
SaveResult SaveReadRecord(HistoryConnection &conn, const CardRecord &card);
// The same, read at readTime ("yyyy-MM-dd HH:mm:ss"), in a transaction of
// its own; throws what the database throws, logs nothing.
SaveResult storeReadRecord(HistoryConnection &conn, const CardRecord &card, const std::string &readTime);

// A text for the status strip: empty for a store, the wait said for a
// wait, "not stored" with the reason otherwise.
std::string_view SaveOutcomeText(SaveOutcome outcome);

// ---- dates -------------------------------------------------------------------

// A packed digit text as a date / time text:
//   kind 1 yyyymmddhhnnss -> date-time, 2 hhnnss -> time,
//   kind 3 yyyymmddhhnnsszzz -> date-time (no milliseconds), 4 yyyymmdd -> date.
// A date-time at exactly midnight is written as the date alone. A piece that
// is no number, or no valid date or time, gives the input unchanged; any
// other kind an empty text.
std::string PackedDateToText(std::string_view text, int kind);

} // namespace porvan
