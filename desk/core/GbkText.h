// GBK at the outside libraries' boundary, UTF-8 everywhere inside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CardRecord.h"

namespace porvan {

// Decodes as GB18030 (a superset of GBK); an undecodable byte becomes U+FFFD.
std::string gbkToUtf8(std::string_view gbk);
// Encodes as GB18030; a character GBK cannot hold becomes '?'.
std::string utf8ToGbk(std::string_view utf8);
// The longest start of a GBK text that fits in maxBytes without splitting
// a character.
std::string_view cutGbk(std::string_view gbk, std::size_t maxBytes);
// Copies a UTF-8 text as GBK into a fixed field, cut at a character
// boundary, zero-padded; the last byte stays zero when leaveZero is set.
template <std::size_t N> void setField(char (&field)[N], std::string_view utf8, bool leaveZero = false) {
    std::string gbk = utf8ToGbk(utf8);
    std::string_view cut = cutGbk(gbk, leaveZero ? N - 1 : N);
    std::size_t i = 0;
    for (; i < cut.size(); ++i) field[i] = cut[i];
    for (; i < N; ++i) field[i] = '\0';
}
// A field's text as UTF-8.
template <std::size_t N> std::string fieldText(const char (&field)[N]) { return gbkToUtf8(fieldBytes(field)); }

} // namespace porvan
