// The history's LIKE, matched in time proportional to the text's length
// times the pattern's: SQLite's own matcher backtracks over every '%' and
// takes exponential time on a long text written by another program, inside
// one call that no progress handler can stop.
//
// It means what SQLite's LIKE without ESCAPE means: '%' any characters, '_'
// one character, ASCII letters without case, UTF-8 decoded as SQLite decodes
// it (and, in SQL, each text up to its first NUL, as SQLite reads it).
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
    std::vector<std::uint32_t> chars_; // characters, '%' and '_' as marks of their own
    // For the search's own shape, '%' text '%' with no '_' and no ASCII
    // letter in a well-formed text: its bytes, found by a byte search.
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
