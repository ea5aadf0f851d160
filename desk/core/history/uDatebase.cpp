#include "uDatebase.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "DeskLog.h"
#include "GbkText.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {
namespace {

constexpr int kCreatedVersion = 3;
constexpr int kEndDateWidthCreated = 15;
constexpr const char *kEndDateColumn = "截止有效期";

// Versions 1 and 3 are as created, 2 and 4 after the start-up change.
int endDateWidth(int version) {
    return version == 1 || version == 3 ? kEndDateWidthCreated : kHistoryColumns[10].width;
}

// ---- schema --------------------------------------------------------------------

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

// Inside the caller's transaction.
void createSchema(sql::Database &db) {
    db.exec(rowsTableSql(kHistoryRowsTable, kEndDateWidthCreated));
    db.exec(kPhotoTableSql);
    db.exec(kRowsCompanionsSql);
    db.exec(handOffViewSql());
    db.setUserVersion(kCreatedVersion);
}

// Any earlier version -> the current one. SQLite cannot change a column's
// type, so the rows' table is rebuilt with the wider column, keeping every
// row, its ID and the counter; the photos stay where they are. Versions 1
// and 2 had the rows in a table ReadHistory, whose name the view takes.
void migrateToCurrent(sql::Database &db, int version) {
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
    db.setUserVersion(kHistorySchemaVersion);
}

// ---- outcomes --------------------------------------------------------------------

DbStatus failure(const sql::Error &e, const char *what) {
    DbStatus s;
    s.error = e.notADatabase() ? DbError::WrongPassword : e.busy() ? DbError::Busy : DbError::Failed;
    s.detail = std::string(what) + ": " + e.what();
    if (s.error == DbError::WrongPassword)
        s.detail += " (the database password does not open it, or it is not a history database)";
    return s;
}

// Runs a step; what it throws becomes its status.
template <class Step> DbStatus guarded(const char *what, Step step) {
    try {
        step();
    } catch (const sql::Error &e) {
        return failure(e, what);
    } catch (const std::exception &e) {
        return DbStatus{DbError::Failed, std::string(what) + ": " + e.what()};
    }
    return {};
}

// Set while start-up tries a step again and again: a busy database is
// logged once, when the wait begins and when it ends.
thread_local bool busyWaitQuiet = false;

void logFailure(const DbStatus &s) {
    if (!s.ok() && !(busyWaitQuiet && s.error == DbError::Busy)) deskLog().error("history database: {}", s.detail);
}

std::string journalMode(sql::Database &db, std::string_view mode) {
    sql::Statement st = db.prepare("PRAGMA journal_mode = " + std::string(mode));
    return st.step() ? st.columnText(0) : std::string();
}

// Write-ahead log, commits without a sync: a store costs no disk flush (the
// card reads at the desk must not wait for one); a program crash loses
// nothing, a power cut at most the last reads, never the file's consistency.
// A file already in that mode is not written.
void useWriteAheadLog(sql::Database &db) {
    if (journalMode(db, "WAL") != "wal") throw std::runtime_error("cannot switch to the write-ahead log");
}

sql::Database openExisting(const DatabaseConfig &config, int busyTimeoutMs = 5000) {
    auto db = openHistoryFile(config, busyTimeoutMs);
    db.exec("PRAGMA synchronous = NORMAL");
    return db;
}

// ---- files -------------------------------------------------------------------------

constexpr const char *kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};
// The name mkstemp gives a new database file beside the history.
constexpr std::string_view kNewFileInfix = ".new-";
constexpr std::size_t kNewFileRandom = 6;

void removeQuietly(const fs::path &file) {
    ::unlink(file.c_str());
    for (const char *suffix : kSideFileSuffixes) ::unlink((file.string() + suffix).c_str());
}

// SQLite opens the side files by name and follows links: a planted link, or
// a file of someone else, would have it write where it must not.
void checkSideFiles(const fs::path &file) {
    for (const char *suffix : kSideFileSuffixes) {
        const std::string side = file.string() + suffix;
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            throw std::runtime_error("cannot look at " + side + ": " + std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) throw std::runtime_error(side + " is not a regular file: refused");
        if (st.st_uid != ::geteuid()) throw std::runtime_error(side + " belongs to another user: refused");
    }
}

// A new file beside the history, empty, 0600 (it will hold personal data).
fs::path makeNewFile(const fs::path &file) {
    std::string tmp = file.string() + std::string(kNewFileInfix) + std::string(kNewFileRandom, 'X');
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + file.string() + ": " + std::strerror(errno));
    bool modeSet = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!modeSet) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot set the mode of " + tmp);
    }
    return tmp;
}

// The new files that a start-up which did not end left beside the history
// (with their side files): our regular files named by makeNewFile.
void removeLeftovers(const fs::path &file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = file.filename().string() + std::string(kNewFileInfix);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + kNewFileRandom) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size() + kNewFileRandom);
        bool known = rest.empty();
        for (const char *suffix : kSideFileSuffixes) known = known || rest == suffix;
        struct stat st {};
        if (!known || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(it->path().c_str()) == 0) deskLog().info("history database: removed the leftover {}", name);
        else deskLog().warn("history database: cannot remove the leftover {}: {}", name, std::strerror(errno));
    }
}

void syncPath(const fs::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(errno));
}

void syncFolderOf(const fs::path &file) {
    syncPath(file.parent_path().empty() ? fs::path(".") : file.parent_path(), O_RDONLY | O_DIRECTORY);
}

// Moves from to to unless to exists; false when it does.
bool renameNoReplace(const fs::path &from, const fs::path &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw std::runtime_error("cannot rename to " + to.string() + ": " + std::strerror(errno));
    // A file system without the flag: a hard link fails just the same on EEXIST.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error("cannot link to " + to.string() + ": " + std::strerror(errno));
    }
    ::unlink(from.c_str());
    return true;
}

// ---- start-up waits ------------------------------------------------------------------

using WaitClock = std::chrono::steady_clock;

// Runs a start-up step again while it finds the database busy, until the
// wait's limit has passed since `start`; tells the wait's notice once.
template <class Step>
DbStatus whileBusy(const StartupWait &wait, WaitClock::time_point start, bool &told, Step step) {
    for (bool waited = false;; waited = true) {
        busyWaitQuiet = true;
        DbStatus s = step();
        busyWaitQuiet = false;
        if (s.error != DbError::Busy) {
            if (waited && s.ok()) deskLog().info("history database: no longer busy");
            return s;
        }
        if (WaitClock::now() - start >= wait.limit) {
            s.detail += " (gave up after waiting " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count()) + " s)";
            logFailure(s);
            return s;
        }
        if (!told) {
            told = true;
            deskLog().warn("history database: busy at start-up ({}); waiting up to {} ms", s.detail,
                           static_cast<long long>(wait.limit.count()));
            if (wait.notice) wait.notice(StartupWaitText(wait));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Each try of a step waits this long at most in SQLite itself, so that the
// step is tried again well within the limit.
constexpr int kStartupTryBusyMs = 1000;

// ---- texts ---------------------------------------------------------------------------

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

template <std::size_t N> std::string cardText(const char (&field)[N], std::size_t chars) {
    return std::string(cutToChars(fieldText(field), chars));
}

// A date column's value: NULL for an empty text, the date for a real date,
// nothing (the store fails) for anything else.
bool dateColumn(const std::string &text, std::optional<std::string> &out) {
    if (text.empty()) {
        out.reset();
        return true;
    }
    if (auto d = parseDate(text)) {
        out = formatDate(*d);
        return true;
    }
    if (auto t = parseDateTime(text)) {
        out = t->hour == 0 && t->minute == 0 && t->second == 0 ? formatDate(*t) : formatDateTime(*t);
        return true;
    }
    return false;
}


} // namespace

// ---- outcomes ------------------------------------------------------------------------

std::string_view DbStatusText(DbError error) {
    switch (error) {
    case DbError::None: return "";
    case DbError::PasswordSetting: return "数据库密码文件无法使用，历史记录未打开";
    case DbError::WrongPassword: return "数据库密码错误，历史记录无法打开";
    case DbError::Busy: return "历史数据库正被其他程序使用，历史记录无法打开";
    case DbError::Failed: return "历史数据库出错";
    }
    return "";
}

std::string_view SaveOutcomeText(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::Appended:
    case SaveOutcome::Refreshed: return "";
    case SaveOutcome::NotStoredDates: return "身份证日期无法识别，本次读卡信息未存储";
    case SaveOutcome::NotStoredError: return "数据库出错，本次读卡信息未存储";
    }
    return "";
}

DbStatus loadDatabaseConfig(DatabaseConfig &config, const fs::path &folder) {
    config.file = folder / kDatabaseFileName;
    PasswordSetting setting = loadDatabasePassword(folder / kDatabasePasswordFileName);
    if (!setting.ok) {
        config.password = SecretText();
        DbStatus s{DbError::PasswordSetting, "password setting refused: " + setting.reason};
        logFailure(s);
        return s;
    }
    config.password = setting.password;
    return {};
}

DbStatus loadDatabaseConfig(DatabaseConfig &config) { return loadDatabaseConfig(config, programFolder()); }

void HistoryConnection::close() { db_ = sql::Database(); }

// ---- start-up --------------------------------------------------------------------------

sql::Database openHistoryFile(const DatabaseConfig &config, int busyTimeoutMs) {
    checkSideFiles(config.file);
    try {
        return sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs);
    } catch (const sql::Error &e) {
#ifndef PORVAN_PLAIN_SQLITE
        if (!e.notADatabase()) throw;
        sql::Database db;
        try {
            db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs,
                                     sql::kLegacyCipherPageSize);
        } catch (const sql::Error &) {
            throw e; // the standard settings' error: wrong password, or no database
        }
        deskLog().warn("history database: {} has the {}-byte pages of earlier builds, not the standard settings; "
                       "start-up converts it",
                       config.file.string(), sql::kLegacyCipherPageSize);
        return db;
#else
        throw;
#endif
    }
}

bool CreateDatabaseFile(const DatabaseConfig &config, DbStatus &status) {
    status = {};
    struct stat st {};
    if (::lstat(config.file.c_str(), &st) == 0) return false;
    if (errno != ENOENT) {
        status = {DbError::Failed, "cannot look at " + config.file.string() + ": " + std::strerror(errno)};
        logFailure(status);
        return false;
    }
    fs::path tmp;
    bool placed = false;
    status = guarded("cannot create the database file", [&] {
        tmp = makeNewFile(config.file);
        {
            auto db = sql::Database::open(tmp, sql::OpenMode::ReadWrite, &config.password);
#ifdef PORVAN_PLAIN_SQLITE
            db.exec("PRAGMA page_size = " + std::to_string(sql::kCipherPageSize));
#endif
            sql::Transaction t(db);
            createSchema(db);
            t.commit();
            useWriteAheadLog(db);
            db.close(); // folds the log into the file
        }
        syncPath(tmp, O_RDONLY);
        placed = renameNoReplace(tmp, config.file); // made meanwhile by someone else: theirs stays
        if (placed) syncFolderOf(config.file);
    });
    if (!placed && !tmp.empty()) removeQuietly(tmp);
    logFailure(status);
    if (!placed) return false;
    deskLog().info("history database: created {}", config.file.string());
    return true;
}

DbStatus CreateTables(const DatabaseConfig &config) {
    DbStatus s = guarded("cannot create the tables", [&] {
        auto db = openExisting(config);
        if (db.userVersion() == 0) {
            sql::Transaction t(db);
            if (db.userVersion() == 0) {
                if (db.tableExists(kHistoryTable))
                    throw std::runtime_error("a ReadHistory table of unknown layout (schema version 0)");
                createSchema(db);
                deskLog().info("history database: created the tables in {}", config.file.string());
            }
            t.commit();
        }
        useWriteAheadLog(db);
        db.close();
    });
    logFailure(s);
    return s;
}

namespace {

// WidenEndDateColumn, telling `changing` before it changes the file.
DbStatus migrate(const DatabaseConfig &config, int busyTimeoutMs, bool *earlierCipher,
                 const std::function<void()> &changing) {
    DbStatus s = guarded("start-up migration failed", [&] {
        auto db = openExisting(config, busyTimeoutMs);
#ifndef PORVAN_PLAIN_SQLITE
        if (earlierCipher) *earlierCipher = db.queryInt64("PRAGMA cipher_page_size") != sql::kCipherPageSize;
#else
        (void)earlierCipher; // plain SQLite has no cipher settings
#endif
        // Only a file that needs the change takes the write lock.
        if (db.userVersion() != kHistorySchemaVersion) {
            if (changing) changing();
            sql::Transaction t(db);
            int version = db.userVersion(); // again: another program may have migrated it meanwhile
            if (version == 0) {
                // A database without our tables: make them, then go on.
                if (db.tableExists(kHistoryTable))
                    throw std::runtime_error("a ReadHistory table of unknown layout (schema version 0)");
                createSchema(db);
                version = kCreatedVersion;
            }
            if (version > kHistorySchemaVersion)
                throw std::runtime_error("schema version " + std::to_string(version) + " is newer than this program's");
            if (version != kHistorySchemaVersion) {
                migrateToCurrent(db, version);
                deskLog().info("history database: schema version {} -> {} ({} {} characters, the ReadHistory view)",
                               version, kHistorySchemaVersion, kEndDateColumn, endDateWidth(kHistorySchemaVersion));
            }
            t.commit();
        }
        useWriteAheadLog(db); // after the migration: a failed one leaves the file untouched
        db.close();
    });
    logFailure(s);
    return s;
}

} // namespace

DbStatus WidenEndDateColumn(const DatabaseConfig &config, int busyTimeoutMs, bool *earlierCipher) {
    return migrate(config, busyTimeoutMs, earlierCipher, {});
}

DbStatus ConvertToStandardCipher(const DatabaseConfig &config, int busyTimeoutMs) {
#ifdef PORVAN_PLAIN_SQLITE
    (void)config, (void)busyTimeoutMs;
    return {};
#else
    fs::path tmp;
    bool replaced = false;
    bool needed = false;
    DbStatus s = guarded("cannot convert to the standard cipher settings", [&] {
        checkSideFiles(config.file);
        try {
            sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs);
            return; // the standard settings already
        } catch (const sql::Error &e) {
            if (!e.notADatabase()) throw;
        }
        auto legacy = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs,
                                          sql::kLegacyCipherPageSize);
        needed = true;
        deskLog().info("history database: converting {} from {}-byte pages to the standard cipher settings",
                       config.file.string(), sql::kLegacyCipherPageSize);
        // Only this connection may have the file from here to the rename, or
        // another one's writes would land in the replaced file: leaving the
        // write-ahead log needs the file to itself (and folds the log in),
        // and the exclusive lock, once written, is kept until the close.
        legacy.exec("PRAGMA locking_mode = EXCLUSIVE");
        std::string mode;
        try {
            mode = journalMode(legacy, "DELETE");
        } catch (const sql::Error &e) {
            if (!e.busy()) throw;
        }
        if (mode != "delete") throw sql::Error(SQLITE_BUSY, "another connection has the file open");
        const int version = legacy.userVersion();
        {
            sql::Transaction lock(legacy);
            legacy.setUserVersion(version);
            lock.commit();
        }
        tmp = makeNewFile(config.file);
        sql::Statement attach = legacy.prepare("ATTACH DATABASE ? AS standard KEY ?");
        attach.bind(1, tmp.string()).bind(2, config.password.view());
        attach.run();
        attach = sql::Statement();
        legacy.exec("PRAGMA standard.cipher_page_size = " + std::to_string(sql::kCipherPageSize) +
                    "; PRAGMA standard.kdf_iter = " + std::to_string(sql::kCipherKdfIter) +
                    "; PRAGMA standard.cipher_hmac_algorithm = HMAC_SHA1"
                    "; PRAGMA standard.cipher_kdf_algorithm = PBKDF2_HMAC_SHA1"
                    "; PRAGMA standard.cipher_use_hmac = ON");
        legacy.queryInt64("SELECT sqlcipher_export('standard')");
        legacy.exec("PRAGMA standard.user_version = " + std::to_string(version));
        legacy.exec("DETACH DATABASE standard");
        {
            // The copy opens with the standard settings and holds every row.
            auto copy = sql::Database::open(tmp, sql::OpenMode::ReadOnly, &config.password);
            std::vector<std::string> tables{"sqlite_master"};
            sql::Statement names = legacy.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
            while (names.step()) tables.push_back(names.columnText(0));
            names = sql::Statement();
            for (const std::string &table : tables) {
                const std::string count = "SELECT count(*) FROM \"" + table + "\"";
                if (copy.queryInt64(count) != legacy.queryInt64(count))
                    throw std::runtime_error("the copy of " + table + " differs");
            }
            if (copy.userVersion() != version) throw std::runtime_error("the copy's schema version differs");
        }
        syncPath(tmp, O_RDONLY);
        if (::rename(tmp.c_str(), config.file.c_str()) != 0)
            throw std::runtime_error("cannot rename to " + config.file.string() + ": " + std::strerror(errno));
        replaced = true;
        syncFolderOf(config.file);
        legacy.close();
    });
    if (!replaced && !tmp.empty()) removeQuietly(tmp);
    if (s.ok() && needed) deskLog().info("history database: {} now has the standard cipher settings", config.file.string());
    logFailure(s);
    return s;
#endif
}

DbStatus initadoq(HistoryConnection &conn, const DatabaseConfig &config) {
    conn.close();
    conn.file_ = config.file;
    DbStatus s = guarded("cannot open the connection", [&] { conn.db_ = openExisting(config); });
    logFailure(s);
    return s;
}

std::string StartupWaitText(const StartupWait &wait) {
    return "历史数据库正被其他程序使用，正在等待（最多" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count()) + "秒）...";
}

std::string_view StartupChangeText() { return "正在升级历史数据库，请稍候..."; }

HistoryStartup StartHistoryDatabase(HistoryConnection &conn, const DatabaseConfig &config, const StartupWait &wait) {
    HistoryStartup result;
    conn.close();
    removeLeftovers(config.file);
    if (DbStatus refused = guarded("history not opened", [&] { checkSideFiles(config.file); }); !refused.ok()) {
        logFailure(refused);
        result.schema = result.connection = refused;
        return result;
    }
    const auto start = WaitClock::now();
    bool told = false;
    DbStatus created;
    result.created = CreateDatabaseFile(config, created);
    if (!created.ok()) {
        result.schema = created;
    } else if (result.created) {
        result.schema = CreateTables(config);
    } else {
        // A large history takes a while to change: say so, once.
        bool changeTold = false;
        auto changing = [&] {
            if (changeTold || !wait.notice) return;
            changeTold = true;
            wait.notice(std::string(StartupChangeText()));
        };
        bool earlierCipher = false;
        result.schema = whileBusy(wait, start, told,
                                  [&] { return migrate(config, kStartupTryBusyMs, &earlierCipher, changing); });
        if (earlierCipher) {
            changing();
            DbStatus converted =
                whileBusy(wait, start, told, [&] { return ConvertToStandardCipher(config, kStartupTryBusyMs); });
            if (!converted.ok())
                deskLog().warn("history database: the file stays with its earlier cipher settings for now");
        }
    }
    result.connection = whileBusy(wait, start, told, [&] { return initadoq(conn, config); });
    return result;
}

// ---- rows ------------------------------------------------------------------------------

std::string_view cutToChars(std::string_view utf8, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == n) return utf8.substr(0, i);
            ++chars;
        }
    }
    return utf8;
}

HistoryRowWriter::HistoryRowWriter(sql::Database &db)
    : db_(db),
      row_(db.prepare("INSERT INTO ReadHistoryRows(读卡时间,身份证号码,姓名,性别,民族,出生日期,家庭住址,签发机关,"
                      "开始有效期,截止有效期,附加信息,追加地址1) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)")),
      photo_(db.prepare("INSERT INTO ReadHistoryPhoto(ID, 照片信息) VALUES(?, ?)")) {}

std::int64_t HistoryRowWriter::insert(const HistoryRow &row) {
    auto bindDate = [this](int index, const std::optional<std::string> &value) {
        if (value) row_.bind(index, *value);
        else row_.bindNull(index);
    };
    row_.reset();
    row_.bind(1, row.readTime).bind(2, row.idNumber).bind(3, row.name).bind(4, row.sex).bind(5, row.nation);
    bindDate(6, row.birth);
    row_.bind(7, row.address).bind(8, row.authority);
    bindDate(9, row.validFrom);
    row_.bind(10, row.validTo).bind(11, row.reserve).bind(12, row.newAddress);
    row_.run();
    std::int64_t id = db_.lastInsertRowId();
    photo_.reset();
    photo_.bind(1, id).bindBlob(2, row.photo);
    photo_.run();
    return id;
}

// ---- storing a read --------------------------------------------------------------------

SaveResult SaveReadRecord(HistoryConnection &conn, const CardRecord &card) {
    SaveResult r;
    if (!conn.isOpen()) {
        r.detail = "no database connection";
        deskLog().warn("history: card read not stored: {}", r.detail);
        return r;
    }
    sql::Database &db = conn.db();
    try {
        sql::Transaction t(db);
        const std::string readTime = formatDateTime(now());
        const std::string idNumber = cardText(card.IdNumber, 20);

        sql::Statement newest = db.prepare("SELECT ID, 身份证号码 FROM ReadHistoryRows ORDER BY ID DESC LIMIT 1");
        if (newest.step() && trimmed(newest.columnText(1)) == idNumber) {
            r.id = newest.columnInt64(0);
            newest = sql::Statement();
            db.run("UPDATE ReadHistoryRows SET 读卡时间 = ? WHERE ID = ?", readTime, r.id);
            t.commit();
            r.outcome = SaveOutcome::Refreshed;
            return r;
        }
        newest = sql::Statement();

        HistoryRow row;
        row.readTime = readTime;
        row.idNumber = idNumber;
        row.name = cardText(card.Name, 15);
        row.sex = cardText(card.Sex, 8);
        row.nation = cardText(card.Nation, 8);
        row.address = cardText(card.Address, 35);
        row.authority = cardText(card.Authority, 30);
        row.reserve = cardText(card.Reserve, 36);
        row.newAddress = cardText(card.NewAddress, 70);
        const char *badDate = nullptr;
        if (!dateColumn(PackedDateToText(fieldText(card.Birth), 4), row.birth)) badDate = "出生日期";
        else if (!dateColumn(PackedDateToText(fieldText(card.ValidFrom), 4), row.validFrom)) badDate = "开始有效期";
        if (badDate) {
            r.outcome = SaveOutcome::NotStoredDates;
            r.detail = std::string("the card's ") + badDate + " is no date";
            deskLog().warn("history: card read not stored: {}", r.detail);
            return r; // rolled back: nothing stored
        }
        // A date text, or the card's own text when it is no date.
        row.validTo = cutToChars(PackedDateToText(fieldText(card.ValidTo), 4), endDateWidth(db.userVersion()));
        row.photo.assign(reinterpret_cast<const char *>(card.Photo), sizeof card.Photo);

        HistoryRowWriter writer(db);
        r.id = writer.insert(row);
        t.commit();
        r.outcome = SaveOutcome::Appended;
        return r;
    } catch (const std::exception &e) {
        r = SaveResult{};
        r.detail = e.what();
        deskLog().error("history: card read not stored: {}", r.detail);
        return r;
    }
}

// ---- dates -----------------------------------------------------------------------------

std::string PackedDateToText(std::string_view text, int kind) {
    DateTime t;
    int ms = 0;
    switch (kind) {
    case 1:
    case 3:
        if (!parseDigits(text, 0, 4, t.year) || !parseDigits(text, 4, 2, t.month) || !parseDigits(text, 6, 2, t.day) ||
            !parseDigits(text, 8, 2, t.hour) || !parseDigits(text, 10, 2, t.minute) || !parseDigits(text, 12, 2, t.second) ||
            (kind == 3 && !parseDigits(text, 14, 3, ms)) || !isValid(t))
            return std::string(text);
        if (t.hour == 0 && t.minute == 0 && t.second == 0) return formatDate(t);
        return formatDateTime(t);
    case 2:
        t.year = 2000, t.month = 1, t.day = 1; // a time of no particular day
        if (!parseDigits(text, 0, 2, t.hour) || !parseDigits(text, 2, 2, t.minute) || !parseDigits(text, 4, 2, t.second) ||
            !isValid(t))
            return std::string(text);
        return formatTime(t);
    case 4:
        if (!parseDigits(text, 0, 4, t.year) || !parseDigits(text, 4, 2, t.month) || !parseDigits(text, 6, 2, t.day) || !isValid(t))
            return std::string(text);
        return formatDate(t);
    default: return {};
    }
}

} // namespace porvan
