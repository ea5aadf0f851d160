// The 1328-byte card record the reader SDK fills: GBK texts padded with zero
// bytes (a full field has no terminating zero), dates as 8 ASCII digits
// yyyymmdd, then the 1024-byte WLT photo. The first 304 bytes are the text
// record the card renderer takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace porvan {

struct CardRecord {
    char Name[31];
    char Sex[6];
    char Nation[11];
    char Birth[9];
    char Address[71];
    char IdNumber[19];
    char Authority[31];
    char ValidFrom[9];
    char ValidTo[9];
    char Reserve[37];
    char NewAddress[71];
    unsigned char Photo[1024];
};

inline constexpr std::size_t kCardRecordSize = 1328;
inline constexpr std::size_t kCardTextRecordSize = 304;
inline constexpr std::size_t kPhotoSize = 1024;

static_assert(sizeof(CardRecord) == kCardRecordSize);
static_assert(offsetof(CardRecord, Sex) == 31 && offsetof(CardRecord, Nation) == 37 &&
              offsetof(CardRecord, Birth) == 48 && offsetof(CardRecord, Address) == 57 &&
              offsetof(CardRecord, IdNumber) == 128 && offsetof(CardRecord, Authority) == 147 &&
              offsetof(CardRecord, ValidFrom) == 178 && offsetof(CardRecord, ValidTo) == 187 &&
              offsetof(CardRecord, Reserve) == 196 && offsetof(CardRecord, NewAddress) == 233 &&
              offsetof(CardRecord, Photo) == kCardTextRecordSize);

// The GBK bytes of a field: up to its first zero byte, or its full width.
template <std::size_t N> std::string_view fieldBytes(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return {field, n};
}

} // namespace porvan
