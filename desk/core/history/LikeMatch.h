// The history's LIKE, matched in time proportional to the text's length
// times the pattern's: SQLite's own matcher backtracks over every '%' and
// takes exponential time on a long text written by another program, inside
// one call that no progress handler can stop.
//
// It means exactly what the linked SQLite's LIKE without ESCAPE means, on
// any bytes: '%' any characters, '_' one character, ASCII letters without
// case, each text up to its first NUL and decoded as SQLite decodes it (a
// stray continuation byte is a character of its own, an overlong form the
// character it spells). One quirk of SQLite's is kept too: a '%' followed
// by U+0080 looks for the byte 0x80 anywhere, inside other characters as
// well, and goes on matching from the byte after it.
//
//   useBoundedLike(db);    // every "x LIKE y" of the connection from now on
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvan {
namespace sql {
class Database;
}

// A pattern read once, matched against many texts.
class LikePattern {
public:
    explicit LikePattern(std::string_view pattern);
    // Whether text matches; nullopt once stop, asked now and then, said to stop.
    std::optional<bool> match(std::string_view text, const std::function<bool()> &stop = {}) const;

private:
    // One pattern item: a character to compare (ASCII letters in lower
    // case), '_' or '%' (a run of them kept as one).
    enum class Kind : std::uint8_t { Char, One, Any };
    struct Item {
        Kind kind;
        std::uint32_t c;
    };
    std::optional<bool> matchGreedy(std::string_view text, const std::function<bool()> &stop) const;
    std::optional<bool> matchByPositions(std::string_view text, const std::function<bool()> &stop) const;

    std::vector<Item> items_;
    // A run stops at U+0080: positions inside characters, matched by the
    // slower way that follows every position (matchByPositions).
    bool insideChars_ = false;
    // For the search's own shape, '%' text '%' with no '_', no ASCII letter
    // and no U+0080 first: its bytes, found by a byte search in a text that
    // is well-formed UTF-8 (where that finds what the characters would).
    std::string contained_;
    bool byteSearch_ = false;
};

// Whether text matches pattern.
bool likeMatches(std::string_view text, std::string_view pattern);
// The same, asking stop now and then; nullopt once it said to stop.
std::optional<bool> likeMatches(std::string_view text, std::string_view pattern, const std::function<bool()> &stop);

// Replaces LIKE on the connection by likeMatches; a statement under a
// sql::TimeLimit is stopped inside one match too once the limit has passed.
void useBoundedLike(sql::Database &db);

} // namespace porvan
