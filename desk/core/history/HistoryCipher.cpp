// The start-up conversion of a history with the cipher settings of earlier
// builds to the standard ones.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "DeskLog.h"
#include "HistoryFiles.h"
#include "HistorySteps.h"
#include "uDatebase.h"

namespace fs = std::filesystem;

namespace porvan {

namespace historydb {

void checkSameRowCounts(sql::Database &original, sql::Database &copy) {
    std::vector<std::string> tables{"sqlite_master"};
    sql::Statement names = original.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (names.step()) tables.push_back(names.columnText(0));
    names = sql::Statement();
    for (const std::string &table : tables) {
        std::string quoted = "\"";
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        const std::string count = "SELECT count(*) FROM " + quoted + "\"";
        if (copy.queryInt64(count) != original.queryInt64(count))
            throw std::runtime_error("the copy of " + table + " differs");
    }
}

} // namespace historydb

using namespace historydb;

DbStatus ConvertToStandardCipher(const DatabaseConfig &config, int busyTimeoutMs) {
#ifdef PORVAN_PLAIN_SQLITE
    (void)config, (void)busyTimeoutMs;
    return {};
#else
    fs::path tmp;
    bool replaced = false;
    bool needed = false;
    DbStatus s = guarded("cannot convert to the standard cipher settings", [&] {
        checkHistoryFiles(config.file);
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
            // The copy opens with the standard settings, is whole and holds
            // every row; it is in the write-ahead log before it takes the
            // file's place, so that no other program's read blocks a store.
            auto copy = sql::Database::open(tmp, sql::OpenMode::ReadWrite, &config.password);
            {
                sql::Statement check = copy.prepare("PRAGMA integrity_check");
                const std::string first = check.step() ? check.columnText(0) : std::string();
                if (first != "ok") throw std::runtime_error("the copy fails the integrity check: " + first);
            }
            checkSameRowCounts(legacy, copy);
            if (copy.userVersion() != version) throw std::runtime_error("the copy's schema version differs");
            useWriteAheadLog(copy);
            copy.close(); // folds the log in; the mode stays in the file
        }
        syncPath(tmp, O_RDONLY);
        if (::rename(tmp.c_str(), config.file.c_str()) != 0)
            throw std::runtime_error("cannot rename to " + config.file.string() + ": " + std::strerror(errno));
        replaced = true;
        syncFolderOf(config.file);
        legacy.close();
    });
    if (!replaced && !tmp.empty()) removeQuietly(tmp);
    if (s.ok() && needed) deskLog().info("history database: {} now has the standard cipher settings (the copy passed the integrity check)",
                                    config.file.string());
    logFailure(s);
    return s;
#endif
}

} // namespace porvan
