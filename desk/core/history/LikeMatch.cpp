#include "LikeMatch.h"

#include <sqlite3.h>

#include <algorithm>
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

// How many steps go between two questions to stop.
constexpr std::uint32_t kStepsPerAsk = 1 << 16;

// SQLite reads a text up to its first NUL.
std::string_view upToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// Whether every character is written in its one well-formed UTF-8 form, so
// that SQLite reads back exactly the characters a byte search finds.
bool wellFormedUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char b = *p++;
        if (b < 0x80) continue;
        int more = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        if (more < 0 || end - p < more) return false;
        std::uint32_t c = b & (0x3F >> more);
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += more;
        if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
    }
    return true;
}

// Counts steps and asks stop once per kStepsPerAsk of them.
class Steps {
public:
    explicit Steps(const std::function<bool()> &stop) : stop_(stop) {}
    // False once stop said to stop.
    bool next() {
        if (++steps_ != kStepsPerAsk) return true;
        steps_ = 0;
        stopped_ = stop_ && stop_();
        return !stopped_;
    }

private:
    const std::function<bool()> &stop_;
    std::uint32_t steps_ = 0;
    bool stopped_ = false;
};

} // namespace

LikePattern::LikePattern(std::string_view patternIn) {
    patternIn = upToNul(patternIn);
    const auto *p = reinterpret_cast<const unsigned char *>(patternIn.data());
    const auto *end = p + patternIn.size();
    bool afterAny = false; // in a run of '%' and '_' that began with '%'
    while (p < end) {
        const std::uint32_t c = readChar(p, end);
        if (c == '%') {
            if (items_.empty() || items_.back().kind != Kind::Any) items_.push_back({Kind::Any, 0}); // '%%' is '%'
            afterAny = true;
        } else if (c == '_') {
            items_.push_back({Kind::One, 0});
        } else {
            // SQLite looks for the character a run stops at byte by byte
            // when it is below 0x81: for U+0080, any byte 0x80.
            if (afterAny && c == 0x80) insideChars_ = true;
            afterAny = false;
            items_.push_back({Kind::Char, folded(c)});
        }
    }
    // '%' text '%': a byte search finds what the characters would, when each
    // character of the text is written as SQLite reads it back and none is
    // an ASCII letter (no case to fold).
    if (items_.size() < 3 || items_.front().kind != Kind::Any || items_.back().kind != Kind::Any || insideChars_) return;
    std::string bytes;
    for (std::size_t i = 1; i + 1 < items_.size(); ++i) {
        const Item &item = items_[i];
        const std::uint32_t c = item.c;
        if (item.kind != Kind::Char || c == 0xFFFD || (c < 0x80 && c >= 'a' && c <= 'z')) return;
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
    textIn = upToNul(textIn);
    if (insideChars_) return matchByPositions(textIn, stop);
    if (!byteSearch_ || !wellFormedUtf8(textIn)) return matchGreedy(textIn, stop);
    // Searched a stretch at a time, asking stop between stretches.
    constexpr std::size_t kStretch = 1 << 16;
    for (std::size_t from = 0; from < textIn.size(); from += kStretch) {
        if (from > 0 && stop && stop()) return std::nullopt;
        // Matches that begin in this stretch.
        const std::string_view part = textIn.substr(from, kStretch + contained_.size() - 1);
        if (const std::size_t at = part.find(contained_); at != std::string_view::npos && at < kStretch) return true;
    }
    return false;
}

// Without a run that stops at U+0080 every position SQLite's matcher visits
// begins a character of the text read from its start (an ASCII byte always
// does), so the match is one over those characters. Greedy with one way
// back: on a mismatch, the last '%' takes one more character and the rest of
// the pattern is tried from there. Each text position is tried against at
// most the pattern's length: O(n * m).
std::optional<bool> LikePattern::matchGreedy(std::string_view textIn, const std::function<bool()> &stop) const {
    const auto *text = reinterpret_cast<const unsigned char *>(textIn.data());
    const auto *end = text + textIn.size();
    const auto *t = text;
    std::size_t p = 0;
    std::size_t star = SIZE_MAX;         // the pattern position after the last '%'
    const unsigned char *mark = nullptr; // where the rest was last tried
    Steps steps(stop);
    while (t < end) {
        if (!steps.next()) return std::nullopt;
        if (p < items_.size() && items_[p].kind == Kind::Any) {
            star = ++p;
            mark = t;
            continue;
        }
        const unsigned char *next = t;
        const std::uint32_t c = readChar(next, end);
        if (p < items_.size() && (items_[p].kind == Kind::One || items_[p].c == folded(c))) {
            ++p;
            t = next;
            continue;
        }
        if (star == SIZE_MAX) return false;
        readChar(mark, end);
        t = mark;
        p = star;
    }
    while (p < items_.size() && items_[p].kind == Kind::Any) ++p;
    return p == items_.size();
}

// SQLite's matcher itself, with every text position it may reach: after a
// '%' run it looks for the character the run stops at, from each position
// the pattern before reached, and tries the rest from each place found;
// a stop below 0x81 is looked for as a byte (0x80 inside other characters
// too), a higher one character by character, read from where the search
// began. Each segment of the pattern is tried once per text position:
// O(n * m), with the positions reached kept as flags.
std::optional<bool> LikePattern::matchByPositions(std::string_view textIn, const std::function<bool()> &stop) const {
    const auto *text = reinterpret_cast<const unsigned char *>(textIn.data());
    const std::size_t n = textIn.size();
    Steps steps(stop);
    bool stopped = false;
    // The items [from, to) from position t; the position after them, or none.
    auto segment = [&](std::size_t from, std::size_t to, std::size_t t) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < to; ++i) {
            if (!steps.next()) {
                stopped = true;
                return std::nullopt;
            }
            if (t == n) return std::nullopt;
            const unsigned char *at = text + t;
            const std::uint32_t c = readChar(at, text + n);
            t = static_cast<std::size_t>(at - text);
            if (items_[i].kind == Kind::Char && items_[i].c != folded(c)) return std::nullopt;
        }
        return t;
    };
    auto segmentEnd = [&](std::size_t from) {
        while (from < items_.size() && items_[from].kind != Kind::Any) ++from;
        return from;
    };
    std::size_t i = segmentEnd(0);
    const std::optional<std::size_t> head = segment(0, i, 0);
    if (stopped) return std::nullopt;
    if (!head) return false;
    if (i == items_.size()) return *head == n;
    std::vector<char> reached(n + 1, 0), found(n + 1, 0);
    reached[*head] = 1;
    while (true) {
        // The run: its '_' each take one character from every place reached.
        for (; i < items_.size() && items_[i].kind != Kind::Char; ++i) {
            if (items_[i].kind != Kind::One) continue;
            std::fill(found.begin(), found.end(), 0);
            for (std::size_t t = 0; t < n; ++t) {
                if (!reached[t]) continue;
                const unsigned char *at = text + t;
                readChar(at, text + n);
                found[static_cast<std::size_t>(at - text)] = 1;
            }
            reached.swap(found);
        }
        const std::size_t first = static_cast<std::size_t>(std::find(reached.begin(), reached.end(), 1) - reached.begin());
        if (first > n) return false;
        if (i == items_.size()) return true; // '%' at the end takes the rest
        const std::uint32_t c = items_[i].c;
        const std::size_t restFrom = i + 1, restTo = segmentEnd(restFrom);
        const bool last = restTo == items_.size();
        std::fill(found.begin(), found.end(), 0);
        bool matched = false;
        auto tryRest = [&](std::size_t t) {
            const std::optional<std::size_t> after = segment(restFrom, restTo, t);
            if (!after) return;
            if (last) matched = matched || *after == n;
            else found[*after] = 1;
        };
        if (c <= 0x80) {
            const auto upper = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
            for (std::size_t t = first; t < n && !stopped && !matched; ++t)
                if (text[t] == c || text[t] == upper) tryRest(t + 1);
        } else {
            // Every character read from a place reached, and on from there.
            for (std::size_t t = first; t < n && !stopped && !matched; ++t) {
                if (!reached[t]) continue;
                const unsigned char *at = text + t;
                const std::uint32_t read = readChar(at, text + n);
                const auto after = static_cast<std::size_t>(at - text);
                reached[after] = 1;
                if (read == c) tryRest(after);
            }
        }
        if (stopped) return std::nullopt;
        if (last) return matched;
        reached.swap(found);
        i = restTo;
    }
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
