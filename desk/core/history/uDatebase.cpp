#include "uDatebase.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeskLog.h"
#include "GbkText.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {
namespace {

constexpr int kCreatedVersion = 1;
constexpr int kEndDateWidthCreated = 15;
constexpr const char *kEndDateColumn = "截止有效期";

int endDateWidth(int version) {
    return version >= 2 ? kHistoryColumns[10].width : kEndDateWidthCreated;
}

// ---- schema --------------------------------------------------------------------

std::string historyTableSql(std::string_view table, int version) {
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
            int width = c.name == kEndDateColumn ? endDateWidth(version) : c.width;
            sql += " VARCHAR(" + std::to_string(width) + ")";
            break;
        }
        case ColumnKind::Photo: break;
        }
    }
    return sql + ")";
}

// The stored columns of ReadHistory, joined by commas.
std::string historyColumnList() {
    std::string list;
    for (const auto &c : kHistoryColumns) {
        if (c.kind == ColumnKind::Photo) continue;
        if (!list.empty()) list += ",";
        list += c.name;
    }
    return list;
}

// The indexes and the trigger that belong to ReadHistory (dropped with it).
constexpr const char *kHistoryCompanionsSql =
    "CREATE INDEX ReadHistoryIdNumber ON ReadHistory(身份证号码);"
    "CREATE INDEX ReadHistoryReadTime ON ReadHistory(读卡时间);"
    "CREATE TRIGGER ReadHistoryPhotoDelete AFTER DELETE ON ReadHistory "
    "BEGIN DELETE FROM ReadHistoryPhoto WHERE ID = old.ID; END;";

constexpr const char *kPhotoTableSql = "CREATE TABLE ReadHistoryPhoto(ID INTEGER PRIMARY KEY, 照片信息 BLOB NOT NULL)";

// Inside the caller's transaction.
void createSchema(sql::Database &db) {
    db.exec(historyTableSql(kHistoryTable, kCreatedVersion));
    db.exec(kPhotoTableSql);
    db.exec(kHistoryCompanionsSql);
    db.setUserVersion(kCreatedVersion);
}

// Version 1 -> 2: SQLite cannot change a column's type, so the table is
// rebuilt with the wider column, keeping every row, its ID and the counter.
void widenEndDate(sql::Database &db) {
    std::int64_t sequence = db.queryInt64("SELECT seq FROM sqlite_sequence WHERE name = ?", kHistoryTable);
    const std::string columns = historyColumnList();
    db.exec(historyTableSql("ReadHistory_v2", 2));
    db.exec("INSERT INTO ReadHistory_v2(" + columns + ") SELECT " + columns + " FROM ReadHistory");
    db.exec("DROP TABLE ReadHistory");
    db.exec("ALTER TABLE ReadHistory_v2 RENAME TO ReadHistory");
    db.exec(kHistoryCompanionsSql);
    // IDs of deleted rows are never given again.
    if (sequence > 0) {
        db.run("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?", sequence, kHistoryTable, sequence);
        if (db.queryInt64("SELECT count(*) FROM sqlite_sequence WHERE name = ?", kHistoryTable) == 0)
            db.run("INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)", kHistoryTable, sequence);
    }
    db.setUserVersion(2);
}

// ---- outcomes --------------------------------------------------------------------

DbStatus failure(const sql::Error &e, const char *what) {
    DbStatus s;
    s.error = e.notADatabase() ? DbError::WrongPassword : DbError::Failed;
    s.detail = std::string(what) + ": " + e.what();
    if (s.error == DbError::WrongPassword)
        s.detail += " (the database password does not open it, or it is not a history database)";
    return s;
}

DbStatus failure(const std::exception &e, const char *what) {
    return DbStatus{DbError::Failed, std::string(what) + ": " + e.what()};
}

void logFailure(const DbStatus &s) {
    if (!s.ok()) deskLog().error("history database: {}", s.detail);
}

// Write-ahead log, commits without a sync: a store costs no disk flush (the
// card reads at the desk must not wait for one); a program crash loses
// nothing, a power cut at most the last reads, never the file's consistency.
void useWriteAheadLog(sql::Database &db) {
    sql::Statement st = db.prepare("PRAGMA journal_mode = WAL");
    if (!st.step() || st.columnText(0) != "wal") throw std::runtime_error("cannot switch to the write-ahead log");
}

sql::Database openExisting(const DatabaseConfig &config) {
    auto db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
    db.exec("PRAGMA synchronous = NORMAL");
    return db;
}

// ---- files -------------------------------------------------------------------------

void removeQuietly(const fs::path &file) {
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((file.string() + suffix).c_str());
}

void syncPath(const fs::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(errno));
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

bool CreateDatabaseFile(const DatabaseConfig &config, DbStatus &status) {
    status = {};
    struct stat st {};
    if (::lstat(config.file.c_str(), &st) == 0) return false;
    if (errno != ENOENT) {
        status = {DbError::Failed, "cannot look at " + config.file.string() + ": " + std::strerror(errno)};
        logFailure(status);
        return false;
    }
    std::string tmp = config.file.string() + ".new-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        status = {DbError::Failed, "cannot create a file beside " + config.file.string() + ": " + std::strerror(errno)};
        logFailure(status);
        return false;
    }
    // The mode a newly created file would have.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool modeSet = ::fchmod(fd, 0666 & ~mask) == 0;
    ::close(fd);
    try {
        if (!modeSet) throw std::runtime_error("cannot set the mode of " + tmp);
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
        if (!renameNoReplace(tmp, config.file)) {
            removeQuietly(tmp); // made meanwhile by someone else: theirs stays
            return false;
        }
        syncPath(config.file.parent_path().empty() ? fs::path(".") : config.file.parent_path(),
                 O_RDONLY | O_DIRECTORY);
    } catch (const sql::Error &e) {
        removeQuietly(tmp);
        status = failure(e, "cannot create the database file");
        logFailure(status);
        return false;
    } catch (const std::exception &e) {
        removeQuietly(tmp);
        status = failure(e, "cannot create the database file");
        logFailure(status);
        return false;
    }
    deskLog().info("history database: created {}", config.file.string());
    return true;
}

DbStatus CreateTables(const DatabaseConfig &config) {
    DbStatus s;
    try {
        auto db = openExisting(config);
        sql::Transaction t(db);
        if (db.userVersion() == 0) {
            if (db.tableExists(kHistoryTable))
                throw std::runtime_error("a ReadHistory table of unknown layout (schema version 0)");
            createSchema(db);
            deskLog().info("history database: created the tables in {}", config.file.string());
        }
        t.commit();
        useWriteAheadLog(db);
        db.close();
    } catch (const sql::Error &e) {
        s = failure(e, "cannot create the tables");
    } catch (const std::exception &e) {
        s = failure(e, "cannot create the tables");
    }
    logFailure(s);
    return s;
}

DbStatus WidenEndDateColumn(const DatabaseConfig &config) {
    DbStatus s;
    try {
        auto db = openExisting(config);
        sql::Transaction t(db);
        int version = db.userVersion();
        if (version == 0) {
            // A database without our tables: make them, then go on.
            if (db.tableExists(kHistoryTable))
                throw std::runtime_error("a ReadHistory table of unknown layout (schema version 0)");
            createSchema(db);
            version = kCreatedVersion;
        }
        if (version == 1) {
            widenEndDate(db);
            deskLog().info("history database: widened {} to {} characters", kEndDateColumn,
                           endDateWidth(kHistorySchemaVersion));
        }
        t.commit();
        useWriteAheadLog(db); // after the migration: a failed one leaves the file untouched
        db.close();
    } catch (const sql::Error &e) {
        s = failure(e, "start-up migration failed");
    } catch (const std::exception &e) {
        s = failure(e, "start-up migration failed");
    }
    logFailure(s);
    return s;
}

DbStatus initadoq(HistoryConnection &conn, const DatabaseConfig &config) {
    conn.close();
    conn.file_ = config.file;
    DbStatus s;
    try {
        conn.db_ = openExisting(config);
    } catch (const sql::Error &e) {
        s = failure(e, "cannot open the connection");
    } catch (const std::exception &e) {
        s = failure(e, "cannot open the connection");
    }
    logFailure(s);
    return s;
}

HistoryStartup StartHistoryDatabase(HistoryConnection &conn, const DatabaseConfig &config) {
    HistoryStartup result;
    DbStatus created;
    result.created = CreateDatabaseFile(config, created);
    if (!created.ok()) result.schema = created;
    else if (result.created) result.schema = CreateTables(config);
    else result.schema = WidenEndDateColumn(config);
    result.connection = initadoq(conn, config);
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
      row_(db.prepare("INSERT INTO ReadHistory(读卡时间,身份证号码,姓名,性别,民族,出生日期,家庭住址,签发机关,"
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

        sql::Statement newest = db.prepare("SELECT ID, 身份证号码 FROM ReadHistory ORDER BY ID DESC LIMIT 1");
        if (newest.step() && trimmed(newest.columnText(1)) == idNumber) {
            r.id = newest.columnInt64(0);
            newest = sql::Statement();
            db.run("UPDATE ReadHistory SET 读卡时间 = ? WHERE ID = ?", readTime, r.id);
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
