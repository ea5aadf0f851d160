/*
 * Wraps the SQLite C API in owning types that turn error codes into sql::Error. Database owns a
 * connection and opens it with the given mode, busy wait and, unless built for plain SQLite, an
 * SQLCipher key with pinned cipher settings, then checks it by one read. Statement owns one
 * prepared statement, Transaction a BEGIN IMMEDIATE that rolls back unless committed. TimeLimit
 * registers itself in a process-wide list keyed by connection and installs a progress handler.
 * That handler interrupts a running statement once any TimeLimit on its connection has passed its
 * deadline or seen its cancel flag.
 */
#include "SqlDb.h"

#ifndef PORVAN_PLAIN_SQLITE
#define SQLITE_HAS_CODEC 1 // declares sqlite3_key
#endif
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "DbPassword.h"

namespace porvan::sql {

bool Error::notADatabase() const { return code() == SQLITE_NOTADB; }
// With these codes, ReadStore keeps a read waiting instead of ending it.
bool Error::busy() const { return code() == SQLITE_BUSY || code() == SQLITE_LOCKED; }
bool Error::interrupted() const { return code() == SQLITE_INTERRUPT; }

// ---- Statement -----------------------------------------------------------

Statement &Statement::operator=(Statement &&other) noexcept {
    // The guard keeps a self-move from finalizing the statement it would keep. sqlite3_finalize on
    // null does nothing, so a moved-from or empty statement is fine.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
    if (rc == SQLITE_OK) return;
    sqlite3 *db = sqlite3_db_handle(stmt_);
    // Falls back to the code's generic text when the statement gives no connection.
    throw Error(rc, std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

Statement &Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. The
    // explicit size keeps embedded NUL bytes.
    check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement &Statement::bindBlob(int index, std::span<const std::byte> bytes) {
    // A zero-length blob is still a blob, not NULL.
    static const std::byte none{};
    // An empty span may give a null data pointer, which SQLite would bind as NULL, hence the
    // pointer to a static byte with size 0.
    check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &none : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own error (sqlite3_step's code is the extended one).
    sqlite3 *db = sqlite3_db_handle(stmt_);
    // The message is copied before the reset. The reset leaves the statement ready to run again
    // after the throw.
    std::string message = sqlite3_errmsg(db);
    sqlite3_reset(stmt_);
    throw Error(rc, message);
}

// Runs to completion and discards any rows.
void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
    const char *name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

// The text pointer is taken before the byte count, the order that makes the count match the
// converted text. A NULL column gives an empty string.
std::string Statement::columnText(int column) const {
    const auto *text = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size)) : std::string();
}

// An empty blob comes back as a null pointer, so both NULL and an empty blob give an empty string.
std::string Statement::columnBlob(int column) const {
    const void *data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(size)) : std::string();
}

// ---- Database ------------------------------------------------------------

Database &Database::operator=(Database &&other) noexcept {
    if (this != &other) {
        // sqlite3_close_v2 on null does nothing. With statements still open it defers the close
        // until they are finalized.
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

// Adds the connection's last message, or the code's generic text when there is no handle, after
// the caller's description.
void Database::fail(int rc, std::string_view what) const {
    std::string message(what);
    message += ": ";
    message += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw Error(rc, message);
}

namespace {

#ifndef PORVAN_PLAIN_SQLITE
// Pins the format instead of taking the library's defaults, which change
// between SQLCipher releases. cipher_compatibility and the two algorithm
// pragmas are SQLCipher 4's; SQLCipher 3 ignores them and uses exactly
// these values. They must come after the key and before the first read.
void pinCipherSettings(sqlite3 *db, int pageSize) {
    const std::string pins = "PRAGMA cipher_compatibility = 3;"
                             "PRAGMA cipher_page_size = " +
                             std::to_string(pageSize) +
                             ";"
                             "PRAGMA kdf_iter = " +
                             std::to_string(kCipherKdfIter) +
                             ";"
                             "PRAGMA cipher_hmac_algorithm = HMAC_SHA1;"
                             "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;"
                             "PRAGMA cipher_use_hmac = ON;";
    char *error = nullptr;
    int rc = sqlite3_exec(db, pins.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free, with the code's text when sqlite3_exec gave no message.
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    if (rc != SQLITE_OK) throw Error(rc, "cannot set the cipher settings: " + message);
}
#endif

} // namespace

Database Database::open(const std::filesystem::path &file, OpenMode mode, const SecretText *password,
                        int busyTimeoutMs, int cipherPageSize) {
    // Serialized threading mode, so the connection may be used from more than one thread.
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // Wrapped before rc is checked so that a handle returned with a failure is closed by the
    // destructor, after fail has read its message.
    Database db(raw);
    if (rc != SQLITE_OK) db.fail(rc, "cannot open " + file.string());
    // From here on, the codes in Error are the extended ones.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busyTimeoutMs);
#ifndef PORVAN_PLAIN_SQLITE
    if (password) {
        std::string_view key = password->view();
        // An empty key is refused, and so is one too long for sqlite3_key's int length.
        if (key.empty() || key.size() > INT_MAX) throw Error(SQLITE_MISUSE, "an empty database password");
        rc = sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
        if (rc != SQLITE_OK) db.fail(rc, "cannot key " + file.string());
        pinCipherSettings(raw, cipherPageSize);
        // Reads back two of the pinned values, so a library that did not apply them fails the open
        // rather than using other settings.
        if (db.queryInt64("PRAGMA cipher_page_size") != cipherPageSize ||
            db.queryInt64("PRAGMA kdf_iter") != kCipherKdfIter)
            throw Error(SQLITE_ERROR, "the cipher settings did not take on " + file.string());
    }
#else
    (void)password, (void)cipherPageSize; // plain SQLite: the benchmark's unencrypted counterpart
#endif
    // The first read of the file: a wrong key fails here.
    try {
        db.queryInt64("SELECT count(*) FROM sqlite_master");
    } catch (const Error &e) {
        // Keeps the code, so notADatabase() still tells a wrong key apart, and adds the file name.
        throw Error(e.code(), "cannot read " + file.string() + ": " + e.what());
    }
    return db;
}

void Database::close() {
    if (!db_) return;
    // Unlike close_v2, this fails while statements are still open. db_ then stays set, and the
    // destructor closes it later.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) fail(rc, "cannot close the database");
    db_ = nullptr;
}

void Database::exec(std::string_view sqlText) {
    // Copied for the terminating NUL that sqlite3_exec needs. The text may hold several
    // statements.
    std::string text(sqlText);
    char *error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw Error(rc, message);
    }
}

Statement Database::prepare(std::string_view sqlText) {
    // sqlite3_prepare_v2 takes the length as an int.
    if (sqlText.size() > INT_MAX) throw Error(SQLITE_TOOBIG, "statement too long");
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sqlText.data(), static_cast<int>(sqlText.size()), &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc, "cannot prepare a statement");
    // Text with only whitespace or comments prepares to no statement.
    if (!stmt) throw Error(SQLITE_MISUSE, "an empty statement");
    Statement st(stmt);
    // One statement per prepare: a second one would be dropped unseen.
    for (const char *p = tail; p && p < sqlText.data() + sqlText.size(); ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            throw Error(SQLITE_MISUSE, "more than one statement in one prepare");
    return st;
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
// Autocommit is off only between BEGIN and its COMMIT or ROLLBACK.
bool Database::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool Database::tableExists(std::string_view name) {
    // The name is bound, so any characters in it are compared as text.
    return queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name) > 0;
}

int Database::userVersion() { return static_cast<int>(queryInt64("PRAGMA user_version")); }

void Database::setUserVersion(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database &db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

// Without commit(), rolls back. The check skips the ROLLBACK when SQLite has already ended the
// transaction itself, and no exception leaves the destructor.
Transaction::~Transaction() {
    if (done_) return;
    try {
        if (db_.inTransaction()) db_.exec("ROLLBACK");
    } catch (...) {
        // Nothing more to undo: SQLite rolls back itself when this fails.
    }
}

// done_ is set only after COMMIT succeeds. A COMMIT that throws, for example on busy, leaves the
// destructor to roll back.
void Transaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}

// ---- TimeLimit -----------------------------------------------------------

namespace {

// The living TimeLimits, by connection.
std::mutex timeLimitsMutex;
// More than one TimeLimit may hold the same connection. All reads and changes go through
// timeLimitsMutex.
std::vector<std::pair<sqlite3 *, const TimeLimit *>> timeLimits;

} // namespace

TimeLimit::TimeLimit(Database &db, std::chrono::milliseconds limit, const std::atomic<bool> *cancel)
    : db_(db), deadline_(std::chrono::steady_clock::now() + limit), cancel_(cancel) {
    // A limit of a year or more means no deadline.
    if (limit >= std::chrono::hours(24 * 365)) deadline_ = std::chrono::steady_clock::time_point::max();
    // Often enough that a step reading one long text (its overflow pages
    // decrypted one by one) is not missed, rarely enough to cost nothing.
    sqlite3_progress_handler(db_.handle(), 100, &TimeLimit::check, db_.handle());
    // Registered after the handler is set, under the list's lock.
    std::lock_guard lock(timeLimitsMutex);
    timeLimits.emplace_back(db_.handle(), this);
}

// The handler is removed only when this was the connection's last TimeLimit. With two nested
// limits, ending the inner one leaves the outer one's handler working.
TimeLimit::~TimeLimit() {
    bool last = false;
    {
        std::lock_guard lock(timeLimitsMutex);
        std::erase_if(timeLimits, [this](const auto &entry) { return entry.second == this; });
        last = std::none_of(timeLimits.begin(), timeLimits.end(), [this](const auto &e) { return e.first == db_.handle(); });
    }
    // Outside the list's lock: the handler takes it under the connection's.
    if (last) sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr);
}

bool TimeLimit::over() const {
    // A relaxed load is enough for a flag that is only read to decide whether to stop.
    return (cancel_ && cancel_->load(std::memory_order_relaxed)) || std::chrono::steady_clock::now() >= deadline_;
}

// True when any TimeLimit on this connection is over, so the earliest deadline or any cancel wins.
bool TimeLimit::passed(sqlite3 *db) {
    std::lock_guard lock(timeLimitsMutex);
    for (const auto &[handle, limit] : timeLimits)
        if (handle == db && limit->over()) return true;
    return false;
}

// A nonzero return makes SQLite interrupt the statement, which then fails with SQLITE_INTERRUPT,
// seen as Error::interrupted().
int TimeLimit::check(void *db) { return passed(static_cast<sqlite3 *>(db)) ? 1 : 0; }

// Asks an in-memory connection for cipher_version. When that gives no row or fails, only the
// SQLite version is reported.
std::string libraryVersion() {
#ifndef PORVAN_PLAIN_SQLITE
    try {
        Database db = Database::open(":memory:", OpenMode::ReadWriteCreate, nullptr);
        Statement st = db.prepare("PRAGMA cipher_version");
        if (st.step()) return "SQLCipher " + st.columnText(0) + " (SQLite " + sqlite3_libversion() + ")";
    } catch (const Error &) {
    }
#endif
    return std::string("SQLite ") + sqlite3_libversion();
}

} // namespace porvan::sql
