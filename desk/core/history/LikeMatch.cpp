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
    // '%' text '%': a byte search finds what the characters would, when each
    // character of the text is written as SQLite reads it back and none is
    // an ASCII letter (no case to fold).
    if (chars_.size() < 3 || chars_.front() != kAny || chars_.back() != kAny) return;
    std::string bytes;
    for (std::size_t i = 1; i + 1 < chars_.size(); ++i) {
        const std::uint32_t c = chars_[i];
        if (c == kAny || c == kOne || c == 0xFFFD || (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) return;
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return;
        }
    }
    contained_ = std::move(bytes);
    byteSearch_ = true;
}

std::optional<bool> LikePattern::match(std::string_view textIn, const std::function<bool()> &stop) const {
    if (byteSearch_) {
        // A match that a continuation byte follows is no match: SQLite reads
        // that byte as part of the text's last character.
        // Searched a stretch at a time, asking stop between stretches.
        const bool multiByteEnd = static_cast<unsigned char>(contained_.back()) >= 0x80;
        constexpr std::size_t kStretch = 1 << 16;
        for (std::size_t from = 0; from < textIn.size(); from += kStretch) {
            if (from > 0 && stop && stop()) return std::nullopt;
            // Matches that begin in this stretch.
            const std::string_view part = textIn.substr(from, kStretch + contained_.size() - 1);
            for (std::size_t at = part.find(contained_); at != std::string_view::npos && at < kStretch;
                 at = part.find(contained_, at + 1)) {
                const std::size_t after = from + at + contained_.size();
                if (!multiByteEnd || after == textIn.size() ||
                    (static_cast<unsigned char>(textIn[after]) & 0xC0) != 0x80)
                    return true;
            }
        }
        return false;
    }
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
