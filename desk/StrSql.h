// A query with its parameter values as one literal SQL text, for a program
// that takes the query as text (the XML backup's StrSql): every '?' marker
// outside quotes and brackets becomes its value as a string literal, in
// single quotes with every single quote inside doubled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvan {

// The value as an SQL string literal.
std::string sqlStringLiteral(std::string_view value);
// Nothing when the markers and the values differ in number.
std::optional<std::string> literalSql(std::string_view sqlText, const std::vector<std::string> &values);

} // namespace porvan
