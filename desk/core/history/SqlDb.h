// A thin owner of SQLCipher's C API: a connection, prepared statements with
// bound parameters, and transactions that roll back unless committed.
// Every failure throws sql::Error. Values only ever reach SQL through bound
// parameters.
//
//   auto db = sql::Database::open(file, sql::OpenMode::ReadWrite, &password);
//   auto st = db.prepare("SELECT ID FROM ReadHistory WHERE 身份证号码 = ?");
//   st.bind(1, idNumber);
//   while (st.step()) use(st.columnInt64(0));
//
// A keyed database is opened with its cipher settings pinned (below): the
// settings SQLCipher 3 uses by itself, so the key alone opens the file with
// SQLCipher 3 and the key with cipher_compatibility = 3 with SQLCipher 4. A build against plain
// SQLite (PORVAN_PLAIN_SQLITE, benchmarks only) ignores the password.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace porvan {
class SecretText;
}

namespace porvan::sql {

// The cipher settings every keyed database is created and opened with:
// SQLCipher 3's own (AES-256-CBC, 1024-byte pages, HMAC-SHA1 per page,
// PBKDF2-HMAC-SHA1 with 64000 iterations).
inline constexpr int kCipherPageSize = 1024;
inline constexpr int kCipherKdfIter = 64000;
// Earlier builds made files with 4096-byte pages and otherwise the same
// settings; such a file opens only with this page size given.
inline constexpr int kLegacyCipherPageSize = 4096;

class Error : public std::runtime_error {
public:
    Error(int code, const std::string &what) : std::runtime_error(what), code_(code) {}
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const { return code_ & 0xFF; }
    bool notADatabase() const; // wrong password, or not a database at all
    bool busy() const;
    bool interrupted() const; // stopped by a TimeLimit

private:
    int code_;
};

class Statement {
public:
    Statement() = default;
    Statement(Statement &&other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // Parameters count from 1.
    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, double value);
    Statement &bindBlob(int index, std::span<const std::byte> bytes);
    Statement &bindBlob(int index, std::string_view bytes) { return bindBlob(index, std::as_bytes(std::span(bytes))); }
    Statement &bindNull(int index);
    // Binds the values to parameters 1, 2, ... in order.
    template <class... Values> Statement &bindAll(const Values &...values) {
        [[maybe_unused]] int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // True while a row is there to read; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows (or ignores them) to its end.
    void run();
    // Makes the statement ready to step again; bindings stay unless cleared.
    void reset();
    void clearBindings();

    // Columns count from 0.
    int columnCount() const;
    std::string columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    // The column's bytes (a blob, or a text's bytes).
    std::string columnBlob(int column) const;

    sqlite3_stmt *handle() const { return stmt_; }

private:
    friend class Database;
    explicit Statement(sqlite3_stmt *stmt) : stmt_(stmt) {}
    void check(int rc) const;
    sqlite3_stmt *stmt_ = nullptr;
};

enum class OpenMode {
    ReadWrite,       // an existing file
    ReadWriteCreate, // created when missing
    ReadOnly,
};

class Database {
public:
    Database() = default;
    Database(Database &&other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    // Opens the file; with a password, keys it and pins the cipher settings,
    // then reads the schema, so a wrong password fails here (notADatabase())
    // and never later. Waits up to busyTimeoutMs for another writer's lock.
    // cipherPageSize is kCipherPageSize but to read a file of earlier builds.
    static Database open(const std::filesystem::path &file, OpenMode mode, const SecretText *password,
                         int busyTimeoutMs = 5000, int cipherPageSize = kCipherPageSize);

    bool isOpen() const { return db_ != nullptr; }
    // Closes; throws when SQLite cannot close cleanly. The destructor closes
    // quietly.
    void close();

    // Runs one or more statements without parameters (schema, pragmas).
    void exec(std::string_view sqlText);
    Statement prepare(std::string_view sqlText);
    // Prepares, binds the values in order and runs the statement to its end.
    template <class... Values> void run(std::string_view sqlText, const Values &...values) {
        Statement st = prepare(sqlText);
        st.bindAll(values...);
        st.run();
    }
    // The first column of the first row, as an integer (0 when no row).
    template <class... Values> std::int64_t queryInt64(std::string_view sqlText, const Values &...values) {
        Statement st = prepare(sqlText);
        st.bindAll(values...);
        return st.step() ? st.columnInt64(0) : 0;
    }

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    bool tableExists(std::string_view name);
    // The version in the file header (PRAGMA user_version).
    int userVersion();
    void setUserVersion(int version);

    sqlite3 *handle() const { return db_; }

private:
    explicit Database(sqlite3 *db) : db_(db) {}
    [[noreturn]] void fail(int rc, std::string_view what) const;
    sqlite3 *db_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock at once, so two writers never deadlock);
// rolled back when it goes away uncommitted.
class Transaction {
public:
    explicit Transaction(Database &db);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    Database &db_;
    bool done_ = false;
};

// While it lives, every statement of the connection that is still running
// when the limit has passed since the TimeLimit was made, or once its cancel
// flag is set, is interrupted (SQLite's progress handler); it then throws an
// Error with interrupted(). Several may live on one connection at a time
// (a job's cancel around a search's bound): the first to pass stops it.
class TimeLimit {
public:
    TimeLimit(Database &db, std::chrono::milliseconds limit, const std::atomic<bool> *cancel = nullptr);
    TimeLimit(const TimeLimit &) = delete;
    TimeLimit &operator=(const TimeLimit &) = delete;
    ~TimeLimit();

    // Whether a TimeLimit of the connection lives and its limit has passed
    // or it was cancelled: asked by our own functions, which run inside one
    // step where the progress handler does not.
    static bool passed(sqlite3 *db);

private:
    static int check(void *db);
    bool over() const;
    Database &db_;
    std::chrono::steady_clock::time_point deadline_;
    const std::atomic<bool> *cancel_;
};

// The SQLite library this build links: "SQLCipher 3.4.1 (SQLite 3.15.2)" or
// "SQLite 3.40.1".
std::string libraryVersion();

} // namespace porvan::sql
