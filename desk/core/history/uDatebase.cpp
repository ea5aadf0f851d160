/*
 * Opens, creates, migrates and writes the card-read history database. StartHistoryDatabase runs
 * start-up in a fixed order: folder and leftover checks, then creating the file or migrating an
 * existing one, converting a file with the earlier cipher page size, and last opening the
 * long-lived HistoryConnection. Each step that finds the file busy is retried by whileBusy, and
 * all of them share one time limit and one notice. SaveReadRecord stores a card read through
 * storeReadRecord, which either refreshes the newest row for the same ID number or inserts a row
 * and its photo in one transaction.
 */
#include "uDatebase.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "DeskLog.h"
#include "GbkText.h"
#include "HistoryFiles.h"
#include "HistorySchema.h"
#include "HistorySteps.h"
#include "LikeMatch.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {
namespace historydb {

// Maps an sql::Error onto a DbStatus. Not-a-database is tested before busy, so a wrong password is
// never reported as busy. Every other code becomes Failed.
DbStatus failure(const sql::Error &e, const char *what) {
    DbStatus s;
    s.error = e.notADatabase() ? DbError::WrongPassword : e.busy() ? DbError::Busy : DbError::Failed;
    s.detail = std::string(what) + ": " + e.what();
    if (s.error == DbError::WrongPassword)
        s.detail += " (the database password does not open it, or it is not a history database)";
    return s;
}

namespace {
// Set while start-up tries a step again and again: a busy database is
// logged once, when the wait begins and when it ends.
thread_local bool busyWaitQuiet = false;
} // namespace

// Busy failures are skipped only while busyWaitQuiet is set, so a retried step logs nothing on
// each try. whileBusy logs the final outcome itself.
void logFailure(const DbStatus &s) {
    if (!s.ok() && !(busyWaitQuiet && s.error == DbError::Busy)) deskLog().error("history database: {}", s.detail);
}

std::string journalMode(sql::Database &db, std::string_view mode) {
    sql::Statement st = db.prepare("PRAGMA journal_mode = " + std::string(mode));
    return st.step() ? st.columnText(0) : std::string();
}

// SQLite reports the old mode when it cannot switch, so comparing the answer with "wal" is how a
// refused switch is detected.
void useWriteAheadLog(sql::Database &db) {
    if (journalMode(db, "WAL") != "wal") throw std::runtime_error("cannot switch to the write-ahead log");
}

// synchronous = NORMAL is a per-connection setting, so it is set again on every open.
sql::Database openExisting(const DatabaseConfig &config, int busyTimeoutMs) {
    auto db = openHistoryFile(config, busyTimeoutMs);
    db.exec("PRAGMA synchronous = NORMAL");
    return db;
}

} // namespace historydb

using namespace historydb;

namespace {

// ---- start-up waits ------------------------------------------------------------------

using WaitClock = std::chrono::steady_clock;

// Runs a start-up step again while it finds the database busy, until the
// wait's limit has passed since `start`; tells the wait's notice once.
template <class Step>
DbStatus whileBusy(const StartupWait &wait, WaitClock::time_point start, bool &told, Step step) {
    // `start` and `told` belong to the caller, so several steps share one overall limit and one
    // notice. With kStartupTryBusyMs of 1000 and the 200 ms sleep, a try that waits out SQLite's
    // full timeout takes about 1.2 s; a 10 s limit therefore allows at least eight tries.
    for (bool waited = false;; waited = true) {
        // The flag is cleared right after the step, so failures outside a retry loop still log
        // Busy.
        busyWaitQuiet = true;
        DbStatus s = step();
        busyWaitQuiet = false;
        if (s.error != DbError::Busy) {
            // "no longer busy" is logged only when at least one earlier try was busy and this one
            // succeeded.
            if (waited && s.ok()) deskLog().info("history database: no longer busy");
            return s;
        }
        // The limit is checked only after a busy try, so the first try always runs, however short
        // the limit.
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
    // Only bytes up to space (control characters and space) are stripped. UTF-8 bytes of multibyte
    // characters are at least 0x80, so they are never cut.
    return s;
}

template <std::size_t N> std::string cardText(const char (&field)[N], std::size_t chars) {
    // The limit counts characters, not bytes. cutToChars keeps whole UTF-8 sequences.
    return std::string(cutToChars(fieldText(field), chars));
}

// A date column's value: NULL for an empty text, the date for a real date,
// nothing (the store fails) for anything else.
bool dateColumn(const std::string &text, std::optional<std::string> &out) {
    // An empty text stores NULL rather than an empty string.
    if (text.empty()) {
        out.reset();
        return true;
    }
    if (auto d = parseDate(text)) {
        out = formatDate(*d);
        return true;
    }
    if (auto t = parseDateTime(text)) {
        // A date-time at exactly midnight is stored as a plain date, so it compares equal to the
        // same date given without a time.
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
    case DbError::Refused: return "历史数据库文件不能使用，历史记录未打开";
    case DbError::Failed: return "历史数据库出错";
    }
    // Reached only for a value outside the enumerators; it gives the same empty text as None.
    return "";
}

std::string_view SaveOutcomeText(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::Appended:
    // Stored outcomes have no user text.
    case SaveOutcome::Refreshed: return "";
    case SaveOutcome::Waiting: return "历史数据库正被其他程序使用，本次读卡信息暂存，待其空闲时存储";
    case SaveOutcome::NotStoredDates: return "身份证日期无法识别，本次读卡信息未存储";
    case SaveOutcome::NotStoredBusy: return "历史数据库正被其他程序使用，本次读卡信息未存储";
    case SaveOutcome::NotStoredFull: return "历史记录编号已用完(最大2147483647)，本次读卡信息未存储";
    case SaveOutcome::NotStoredError: return "数据库出错，本次读卡信息未存储";
    case SaveOutcome::Dropped: return "暂存的读卡信息过多，最早的一次读卡信息未存储";
    }
    return "";
}

DbStatus loadDatabaseConfig(DatabaseConfig &config, const fs::path &folder) {
    config.file = folder / kDatabaseFileName;
    PasswordSetting setting = loadDatabasePassword(folder / kDatabasePasswordFileName);
    // On refusal the password is reset, so no password from an earlier call stays in config.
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

void HistoryConnection::close() {
    // The cached statement is finalised before its connection goes away. SQLite will not close a
    // connection cleanly while statements on it remain.
    newestRow_ = sql::Statement();
    db_ = sql::Database();
}

sql::Statement &HistoryConnection::newestRowStatement() {
    // Prepared once per connection and reused. close() empties it, so a new connection prepares
    // its own.
    if (!newestRow_.handle())
        newestRow_ = db_.prepare("SELECT ID, 身份证号码, 读卡时间 FROM ReadHistoryRows ORDER BY ID DESC LIMIT 1");
    return newestRow_;
}

// ---- start-up --------------------------------------------------------------------------

namespace {

sql::Database openHistoryFileAsItIs(const DatabaseConfig &config, int busyTimeoutMs) {
    try {
        return sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs);
    } catch (const sql::Error &e) {
#ifndef PORVAN_PLAIN_SQLITE
        // Only a not-a-database error gets the second try. Busy and other errors reach the caller
        // as they are.
        if (!e.notADatabase()) throw;
        sql::Database db;
        try {
            db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, busyTimeoutMs,
                                     sql::kLegacyCipherPageSize);
        } catch (const sql::Error &) {
            // When the legacy page size fails as well, the error from the standard settings is the
            // one reported.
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

} // namespace

sql::Database openHistoryFile(const DatabaseConfig &config, int busyTimeoutMs) {
    // The files are checked before SQLite opens (and maybe creates) anything.
    checkHistoryFiles(config.file);
    sql::Database db = openHistoryFileAsItIs(config, busyTimeoutMs);
    // Texts of any length written by another program: no search may hang on one.
    useBoundedLike(db);
    return db;
}

bool CreateDatabaseFile(const DatabaseConfig &config, DbStatus &status) {
    status = {};
    struct stat st {};
    // An existing path, even a symlink, is left alone: false with an ok status.
    if (::lstat(config.file.c_str(), &st) == 0) return false;
    // Any error other than "does not exist" is a failure, not a reason to create.
    if (errno != ENOENT) {
        status = {DbError::Failed, "cannot look at " + config.file.string() + ": " + std::strerror(errno)};
        logFailure(status);
        return false;
    }
    fs::path tmp;
    bool placed = false;
    status = guarded("cannot create the database file", [&] {
        // The database is built under a temporary name, so a half-built file never appears under
        // the real name.
        tmp = makeNewFile(config.file);
        {
            auto db = sql::Database::open(tmp, sql::OpenMode::ReadWrite, &config.password);
#ifdef PORVAN_PLAIN_SQLITE
            // Plain SQLite takes its page size only before the first table is written, so this
            // must come before createSchema.
            db.exec("PRAGMA page_size = " + std::to_string(sql::kCipherPageSize));
#endif
            sql::Transaction t(db);
            createSchema(db);
            t.commit();
            // WAL is switched on after the schema commits and before close, so the finished file
            // already records the write-ahead mode.
            useWriteAheadLog(db);
            db.close(); // folds the log into the file
        }
        // The temporary file is flushed before the rename, so the real name never points at
        // unwritten pages.
        syncPath(tmp, O_RDONLY);
        placed = renameNoReplace(tmp, config.file); // made meanwhile by someone else: theirs stays
        // Syncing the folder makes the rename itself survive a crash.
        if (placed) syncFolderOf(config.file);
    });
    if (!placed && !tmp.empty()) removeQuietly(tmp);
    logFailure(status);
    // Losing the race returns false with an ok status, so the caller treats the file as existing
    // and migrates it.
    if (!placed) return false;
    deskLog().info("history database: created {}", config.file.string());
    return true;
}

DbStatus CreateTables(const DatabaseConfig &config) {
    DbStatus s = guarded("cannot create the tables", [&] {
        auto db = openExisting(config);
        // The first check takes no lock, so a file that already has its tables never takes the
        // write lock.
        if (db.userVersion() == 0) {
            sql::Transaction t(db);
            // Checked again under BEGIN IMMEDIATE: another program may have created the tables
            // between the two reads.
            if (db.userVersion() == 0) {
                // A ReadHistory table with version 0 comes from elsewhere. The step fails instead
                // of mixing a second schema into it.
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
        // Any page size other than the standard one marks the file for conversion. The open that
        // succeeded used either the standard or the legacy size.
        if (earlierCipher) *earlierCipher = db.queryInt64("PRAGMA cipher_page_size") != sql::kCipherPageSize;
#else
        (void)earlierCipher; // plain SQLite has no cipher settings
#endif
        // Only a file that needs the change takes the write lock.
        if (db.userVersion() != kHistorySchemaVersion) {
            // The notice comes before the Transaction, so the user sees it even while BEGIN
            // IMMEDIATE waits for the lock.
            if (changing) changing();
            sql::Transaction t(db);
            int version = db.userVersion(); // again: another program may have migrated it meanwhile
            if (version == 0) {
                // A database without our tables: make them, then go on.
                if (db.tableExists(kHistoryTable))
                    throw std::runtime_error("a ReadHistory table of unknown layout (schema version 0)");
                createSchema(db);
                // The new schema counts as current, so migrateToCurrent is not run on it.
                version = kHistorySchemaVersion;
            }
            // A newer file is refused inside the transaction. The throw rolls back, and nothing is
            // written.
            if (version > kHistorySchemaVersion)
                throw std::runtime_error("schema version " + std::to_string(version) + " is newer than this program's");
            if (version != kHistorySchemaVersion) {
                migrateToCurrent(db, version);
                deskLog().info("history database: schema version {} -> {}", version, kHistorySchemaVersion);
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

DbStatus initadoq(HistoryConnection &conn, const DatabaseConfig &config) {
    // Any earlier connection is closed first. file_ is set even when the open below fails.
    conn.close();
    conn.file_ = config.file;
    DbStatus s = guarded("cannot open the connection", [&] {
        conn.db_ = openExisting(config);
        // The searches scan a column's index: kept decrypted in memory, a
        // repeated search reads no page again (SQLite's default holds 2 MB).
        conn.db_.exec("PRAGMA cache_size = -" + std::to_string(kSearchCacheKiB));
    });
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
    if (DbStatus refused = guarded("history not opened",
                                   [&] {
                                       checkHistoryFolder(config.file);
                                       removeLeftovers(config.file);
                                       checkHistoryFiles(config.file);
                                   });
        !refused.ok()) {
        logFailure(refused);
        // Both statuses carry the refusal, so callers see that neither the schema nor the
        // connection is usable.
        result.schema = result.connection = refused;
        return result;
    }
    const auto start = WaitClock::now();
    bool told = false;
    DbStatus created;
    // Creating is not retried: CreateDatabaseFile opens its own new temporary file, which no other
    // program holds.
    result.created = CreateDatabaseFile(config, created);
    if (!created.ok()) {
        result.schema = created;
    } else if (result.created) {
        // Only the file this call created gets CreateTables. An existing file goes through
        // migrate, which also makes missing tables.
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
        // Conversion runs only after migrate reported the earlier page size. If it fails, the file
        // just stays usable as it is.
        if (earlierCipher) {
            changing();
            DbStatus converted =
                whileBusy(wait, start, told, [&] { return ConvertToStandardCipher(config, kStartupTryBusyMs); });
            if (!converted.ok())
                deskLog().warn("history database: the file stays with its earlier cipher settings for now");
        }
    }
    // The connection is opened even when the schema step failed, so a busy migration can still
    // leave the history usable.
    result.connection = whileBusy(wait, start, told, [&] { return initadoq(conn, config); });
    if (result.schema.error == DbError::Busy && result.connection.ok()) {
        // Versions from 3 on have the rows' table the reads go to.
        DbStatus s = guarded("history not opened as it is", [&] {
            const int version = conn.db().userVersion();
            // A file the migration could not reach is used as it is only from version 3 on, and
            // only if the rows' table really exists.
            result.changeLeft = version >= 3 && version < kHistorySchemaVersion && conn.db().tableExists(kHistoryRowsTable);
        });
        logFailure(s);
        if (result.changeLeft)
            deskLog().warn("history database: the schema change waits for the other program; the file is used as it is");
    }
    return result;
}

// ---- rows ------------------------------------------------------------------------------

std::string_view cutToChars(std::string_view utf8, std::size_t n) {
    // Counts lead bytes, that is, bytes that are not 10xxxxxx continuations. For "a中b" with n = 2:
    // 'a' makes chars 1, the lead byte of 中 makes it 2, and at 'b' (index 4) chars equals n, so
    // "a中" comes back, four bytes long. With n = 0 any non-empty text gives an empty result.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == n) return utf8.substr(0, i);
            ++chars;
        }
    }
    return utf8;
}

// Both INSERTs are prepared once per writer and reused by every insert().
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
    // reset() makes the statement ready to run again. Bindings are overwritten right after, so no
    // clearBindings is needed.
    row_.reset();
    row_.bind(1, row.readTime).bind(2, row.idNumber).bind(3, row.name).bind(4, row.sex).bind(5, row.nation);
    bindDate(6, row.birth);
    row_.bind(7, row.address).bind(8, row.authority);
    bindDate(9, row.validFrom);
    row_.bind(10, row.validTo).bind(11, row.reserve).bind(12, row.newAddress);
    row_.run();
    // The photo row takes the ID just generated, so it must run right after the row insert on the
    // same connection. Both join the caller's transaction.
    std::int64_t id = db_.lastInsertRowId();
    photo_.reset();
    // The photo is bound as a blob of its exact bytes.
    photo_.bind(1, id).bindBlob(2, row.photo);
    photo_.run();
    return id;
}

// ---- storing a read --------------------------------------------------------------------

namespace {

// The newest row's ID and read time when it holds this ID number.
std::optional<std::pair<std::int64_t, std::string>> newestRowOf(HistoryConnection &conn, const std::string &idNumber) {
    sql::Statement &newest = conn.newestRowStatement();
    // Reset at once: a statement left on its row would hold a read of the
    // file open, and later reads would see only what was there then.
    struct Reset {
        sql::Statement &st;
        // The destructor resets the statement on every way out, a throw from step() or
        // columnText() included.
        ~Reset() { st.reset(); }
    } reset{newest};
    // The stored ID number is trimmed before comparing, so padding stored by another program still
    // matches.
    if (!newest.step() || trimmed(newest.columnText(1)) != idNumber) return std::nullopt;
    return std::make_pair(newest.columnInt64(0), newest.columnText(2));
}

} // namespace

SaveResult storeReadRecord(HistoryConnection &conn, const CardRecord &card, const std::string &readTime) {
    SaveResult r;
    // Throws instead of returning a status. SaveReadRecord turns the exception into an outcome.
    if (!conn.isOpen()) throw std::runtime_error("no database connection");
    sql::Database &db = conn.db();
    const std::string idNumber = cardText(card.IdNumber, 20);
    // A card left on the reader comes back every poll, ten times within the
    // second its read time keeps: when the newest row already has that time
    // nothing is written, and no write lock is taken.
    if (auto newest = newestRowOf(conn, idNumber); newest && newest->second == readTime) {
        r.id = newest->first;
        r.outcome = SaveOutcome::Refreshed;
        return r;
    }
    sql::Transaction t(db);
    // Checked again under the write lock: another writer may have added a row since the unlocked
    // read.
    if (auto newest = newestRowOf(conn, idNumber)) {
        r.id = newest->first;
        if (newest->second != readTime) db.run("UPDATE ReadHistoryRows SET 读卡时间 = ? WHERE ID = ?", readTime, r.id);
        t.commit();
        r.outcome = SaveOutcome::Refreshed;
        return r;
    }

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
    // Only the first bad date is reported. Birth is checked before the start of validity.
    if (!dateColumn(PackedDateToText(fieldText(card.Birth), 4), row.birth)) badDate = "出生日期";
    else if (!dateColumn(PackedDateToText(fieldText(card.ValidFrom), 4), row.validFrom)) badDate = "开始有效期";
    if (badDate) {
        r.outcome = SaveOutcome::NotStoredDates;
        r.detail = std::string("the card's ") + badDate + " is no date";
        return r; // rolled back: nothing stored
    }
    // A date text, or the card's own text when it is no date.
    row.validTo = cutToChars(PackedDateToText(fieldText(card.ValidTo), 4), endDateWidth(db.userVersion()));
    // The whole photo array is stored, whatever part of it the card filled.
    row.photo.assign(reinterpret_cast<const char *>(card.Photo), sizeof card.Photo);

    // The counter gives the ID after the highest one: none is left once
    // that is the last one (a writer may have stored it).
    if (db.queryInt64("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0), "
                      "coalesce((SELECT max(ID) FROM ReadHistoryRows), 0))",
                      kHistoryRowsTable) >= kHistoryMaxId) {
        r.outcome = SaveOutcome::NotStoredFull;
        r.detail = "no ID left below 2147483648: the history's highest ID is 2147483647";
        return r; // rolled back: nothing stored
    }
    // The writer is made inside the transaction, so its statements run under the same write lock.
    HistoryRowWriter writer(db);
    r.id = writer.insert(row);
    t.commit();
    r.outcome = SaveOutcome::Appended;
    return r;
}

SaveResult SaveReadRecord(HistoryConnection &conn, const CardRecord &card) {
    SaveResult r;
    try {
        // The read time is taken once here, so the duplicate check and the stored row use the same
        // text.
        r = storeReadRecord(conn, card, formatDateTime(now()));
    } catch (const sql::Error &e) {
        r = SaveResult{};
        // Only a busy sql::Error counts as NotStoredBusy. Every other database error is
        // NotStoredError.
        r.outcome = e.busy() ? SaveOutcome::NotStoredBusy : SaveOutcome::NotStoredError;
        r.detail = e.what();
    } catch (const std::exception &e) {
        r = SaveResult{};
        r.detail = e.what();
    }
    if (!r.stored()) deskLog().warn("history: card read not stored: {}", r.detail);
    return r;
}

// ---- dates -----------------------------------------------------------------------------

std::string PackedDateToText(std::string_view text, int kind) {
    DateTime t;
    int ms = 0;
    switch (kind) {
    case 1:
    case 3:
        // Kinds 1 and 3 read fourteen digits (year, month, day, hour, minute, second). Kind 3 also
        // needs three millisecond digits at offset 14, which are checked but not kept. Any failure
        // gives back the text unchanged.
        if (!parseDigits(text, 0, 4, t.year) || !parseDigits(text, 4, 2, t.month) || !parseDigits(text, 6, 2, t.day) ||
            !parseDigits(text, 8, 2, t.hour) || !parseDigits(text, 10, 2, t.minute) || !parseDigits(text, 12, 2, t.second) ||
            (kind == 3 && !parseDigits(text, 14, 3, ms)) || !isValid(t))
            return std::string(text);
        if (t.hour == 0 && t.minute == 0 && t.second == 0) return formatDate(t);
        return formatDateTime(t);
    case 2:
        // The fixed day lets isValid judge the time fields alone.
        t.year = 2000, t.month = 1, t.day = 1; // a time of no particular day
        if (!parseDigits(text, 0, 2, t.hour) || !parseDigits(text, 2, 2, t.minute) || !parseDigits(text, 4, 2, t.second) ||
            !isValid(t))
            return std::string(text);
        return formatTime(t);
    case 4:
        // Kind 4 reads eight digits: year at 0 to 3, month at 4 to 5, day at 6 to 7.
        if (!parseDigits(text, 0, 4, t.year) || !parseDigits(text, 4, 2, t.month) || !parseDigits(text, 6, 2, t.day) || !isValid(t))
            return std::string(text);
        return formatDate(t);
    // An unknown kind gives an empty text, not the input.
    default: return {};
    }
}

} // namespace porvan
