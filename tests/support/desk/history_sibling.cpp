// A sibling program of the desk for the hand-off tests: it reaches the
// history as the XML import and backup programs do, with the file and its
// password from InOut.ini, the key alone (no cipher setting of its own) and
// plain SQL on the names it is handed.
//
//   porvan-history-sibling import INI   inserts the rows of the file XmlName
//                                       into TableName
//   porvan-history-sibling backup INI   writes the rows of StrSql to the
//                                       file XmlName
//   porvan-history-sibling hold DB PASSWORD SECONDS
//                                       holds the write lock, says "locked"
//                                       on stdout, and lets go after SECONDS
//                                       (0: when its stdin ends, ten minutes
//                                       at most)
//   porvan-history-sibling exec DB PASSWORD SQL
//                                       runs the statements of SQL (rows the
//                                       desk itself would never write)
//
// A row is one line of tab-separated fields in column order: N (NULL),
// I<integer>, T<hex of the text's bytes> or B<hex of the bytes>. Exit 0 on
// success, 1 with the error on stderr.
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "uPublic.h"

namespace {

struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
    void exec(const std::string &sql) const {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "error";
            sqlite3_free(error);
            throw std::runtime_error(sql.substr(0, 40) + ": " + message);
        }
    }
    [[noreturn]] void fail(const std::string &what) const { throw std::runtime_error(what + ": " + sqlite3_errmsg(db)); }
};

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

void open(Db &d, const std::string &file, const std::string &password) {
    if (sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) d.fail("open " + file);
    sqlite3_busy_timeout(d.db, 5000);
    d.exec("PRAGMA key = " + quoted(password));
}

std::string hex(const void *data, int size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto *p = static_cast<const unsigned char *>(data);
    for (int i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string unhex(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

std::string key(const std::string &ini, const char *name) { return porvan::IniReadText("sys", name, ini); }

void importRows(const std::string &ini) {
    Db d;
    open(d, key(ini, "DbName"), key(ini, "DbPass"));
    std::ifstream in(key(ini, "XmlName"), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + key(ini, "XmlName"));
    d.exec("BEGIN");
    sqlite3_stmt *st = nullptr;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = split(line);
        if (!st) {
            std::string sql = "INSERT INTO " + key(ini, "TableName") + " VALUES(";
            for (std::size_t i = 0; i < fields.size(); ++i) sql += i ? ",?" : "?";
            if (sqlite3_prepare_v2(d.db, (sql + ")").c_str(), -1, &st, nullptr) != SQLITE_OK) d.fail("prepare");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string &f = fields[i];
            const int at = static_cast<int>(i) + 1;
            const std::string value = f.size() > 1 ? f.substr(1) : std::string();
            if (f[0] == 'N') sqlite3_bind_null(st, at);
            else if (f[0] == 'I') sqlite3_bind_int64(st, at, std::stoll(value));
            else if (f[0] == 'T') sqlite3_bind_text(st, at, unhex(value).c_str(), -1, SQLITE_TRANSIENT);
            else {
                std::string bytes = unhex(value);
                sqlite3_bind_blob(st, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(st) != SQLITE_DONE) d.fail("insert");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    d.exec("COMMIT");
}

void backupRows(const std::string &ini) {
    Db d;
    open(d, key(ini, "DbName"), key(ini, "DbPass"));
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(d.db, key(ini, "StrSql").c_str(), -1, &st, nullptr) != SQLITE_OK) d.fail("prepare StrSql");
    std::string out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i) out += '\t';
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL: out += 'N'; break;
            case SQLITE_INTEGER: out += 'I' + std::to_string(sqlite3_column_int64(st, i)); break;
            case SQLITE_BLOB: out += 'B' + hex(sqlite3_column_blob(st, i), sqlite3_column_bytes(st, i)); break;
            default: out += 'T' + hex(sqlite3_column_text(st, i), sqlite3_column_bytes(st, i)); break;
            }
        }
        out += '\n';
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) d.fail("backup");
    std::ofstream file(key(ini, "XmlName"), std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) throw std::runtime_error("cannot write " + key(ini, "XmlName"));
}

void hold(const std::string &file, const std::string &password, int seconds) {
    Db d;
    open(d, file, password);
    d.exec("BEGIN IMMEDIATE");
    std::printf("locked\n");
    std::fflush(stdout);
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    } else {
        pollfd in{0, POLLIN, 0};
        char byte;
        while (::poll(&in, 1, 600000) == 1 && ::read(0, &byte, 1) > 0) {
        }
    }
    d.exec("ROLLBACK");
}

void execSql(const std::string &file, const std::string &password, const std::string &sql) {
    Db d;
    open(d, file, password);
    d.exec(sql);
}

} // namespace

int main(int argc, char **argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "import" && argc == 3) importRows(argv[2]);
        else if (command == "backup" && argc == 3) backupRows(argv[2]);
        else if (command == "hold" && argc == 5) hold(argv[2], argv[3], std::atoi(argv[4]));
        else if (command == "exec" && argc == 5) execSql(argv[2], argv[3], argv[4]);
        else {
            std::fprintf(stderr, "usage: %s import INI | backup INI | hold DB PASSWORD SECONDS | exec DB PASSWORD SQL\n", argv[0]);
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
