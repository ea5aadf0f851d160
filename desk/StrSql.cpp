/*
 * Inlines parameter values into SQL text. sqlStringLiteral quotes one value, and literalSql scans
 * the query, copying quoted and bracketed parts as they are and replacing each bare '?' with the
 * next value's literal.
 */
#include "StrSql.h"

namespace porvan {

std::string sqlStringLiteral(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // Each single quote is doubled, so it's becomes 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::string> literalSql(std::string_view sqlText, const std::vector<std::string> &values) {
    std::string out;
    std::size_t next = 0;
    char close = 0; // the end of the quoted part we are in, if any
    for (std::size_t i = 0; i < sqlText.size(); ++i) {
        char c = sqlText[i];
        if (close) {
            out += c;
            if (c == close) close = 0; // a doubled quote reopens at once
            continue;
        }
        switch (c) {
        // Inside quotes, backticks or [ ] a '?' is plain text: with value x, a=? AND b='?' gives
        // a='x' AND b='?'.
        case '\'': case '"': case '`': close = c; break;
        case '[': close = ']'; break;
        case '?':
            // Too few values fail here, too many at the end.
            if (next >= values.size()) return std::nullopt;
            out += sqlStringLiteral(values[next++]);
            continue;
        default: break;
        }
        out += c;
    }
    if (next != values.size()) return std::nullopt;
    return out;
}

} // namespace porvan
