#include "LikeMatch.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SqlDb.h"

namespace porvan {
namespace {

// One character of a UTF-8 text at p (before end), as SQLite reads it: a
// lead byte takes every continuation byte after it, a malformed sequence is
// U+FFFD, a stray continuation byte a character of its own.
std::uint32_t readChar(const unsigned char *&p, const unsigned char *end) {
    std::uint32_t c = *p++;
    if (c < 0xC0) return c;
    c = c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c < 0xF8 ? c & 0x07 : c < 0xFC ? c & 0x03 : c < 0xFE ? c & 0x01 : 0;
    while (p < end && (*p & 0xC0) == 0x80) c = (c << 6) + (*p++ & 0x3F);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    return c;
}

std::uint32_t folded(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

constexpr std::uint32_t kAny = 0xFFFFFFFF;  // '%'
constexpr std::uint32_t kOne = 0xFFFFFFFE;  // '_'

// How many steps go between two questions to stop.
constexpr std::uint32_t kStepsPerAsk = 1 << 16;

} // namespace

LikePattern::LikePattern(std::string_view patternIn) {
    const auto *p = reinterpret_cast<const unsigned char *>(patternIn.data());
    const auto *end = p + patternIn.size();
    while (p < end) {
        const std::uint32_t c = readChar(p, end);
        if (c == '%') {
            if (chars_.empty() || chars_.back() != kAny) chars_.push_back(kAny); // '%%' is '%'
        } else {
            chars_.push_back(c == '_' ? kOne : folded(c));
        }
    }
}

std::optional<bool> LikePattern::match(std::string_view textIn, const std::function<bool()> &stop) const {
    const std::vector<std::uint32_t> &pattern = chars_;
    const auto *text = reinterpret_cast<const unsigned char *>(textIn.data());
    const auto *end = text + textIn.size();
    // Greedy with one way back: on a mismatch, the last '%' takes one more
    // character and the rest of the pattern is tried from there. Each text
    // position is tried against at most the pattern's length: O(n * m).
    const auto *t = text;
    std::size_t p = 0;
    std::size_t star = SIZE_MAX; // the pattern position after the last '%'
    const unsigned char *mark = nullptr; // where the rest was last tried
    std::uint32_t steps = 0;
    while (t < end) {
        if (++steps == kStepsPerAsk) {
            steps = 0;
            if (stop && stop()) return std::nullopt;
        }
        if (p < pattern.size() && pattern[p] == kAny) {
            star = ++p;
            mark = t;
            continue;
        }
        const unsigned char *next = t;
        const std::uint32_t c = readChar(next, end);
        if (p < pattern.size() && (pattern[p] == kOne || pattern[p] == folded(c))) {
            ++p;
            t = next;
            continue;
        }
        if (star == SIZE_MAX) return false;
        readChar(mark, end);
        t = mark;
        p = star;
    }
    while (p < pattern.size() && pattern[p] == kAny) ++p;
    return p == pattern.size();
}

std::optional<bool> likeMatches(std::string_view text, std::string_view pattern, const std::function<bool()> &stop) {
    return LikePattern(pattern).match(text, stop);
}

bool likeMatches(std::string_view text, std::string_view pattern) { return *LikePattern(pattern).match(text); }

namespace {

std::string_view textOf(sqlite3_value *value) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    if (!text) return {};
    // SQLite's own LIKE ends a text at its first NUL.
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return std::string_view(text, ::strnlen(text, bytes));
}

// like(pattern, text): the argument order of SQLite's "text LIKE pattern".
void likeFunction(sqlite3_context *context, int, sqlite3_value **argv) {
    sqlite3 *db = sqlite3_context_db_handle(context);
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return; // NULL
    // The pattern is read once per statement, not once per row.
    auto *pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(context, 0));
    if (!pattern) {
        pattern = new LikePattern(textOf(argv[0]));
        sqlite3_set_auxdata(context, 0, pattern, [](void *p) { delete static_cast<LikePattern *>(p); });
        pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(context, 0)); // gone when SQLite could not keep it
        if (!pattern) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    std::optional<bool> match = pattern->match(textOf(argv[1]), [db] { return sql::TimeLimit::passed(db); });
    if (!match) {
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
        return;
    }
    sqlite3_result_int(context, *match ? 1 : 0);
}

} // namespace

void useBoundedLike(sql::Database &db) {
    const int rc = sqlite3_create_function(db.handle(), "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                           &likeFunction, nullptr, nullptr);
    if (rc != SQLITE_OK) throw sql::Error(rc, "cannot set the history's LIKE");
}

} // namespace porvan
