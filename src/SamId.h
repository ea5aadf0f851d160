// The reader's SAM information record and its text form (the SAM id), and
// conversions between bytes and hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

// The 16-byte record the reader returns and accepts; multi-byte fields are
// little-endian on the wire whatever the host order.
struct SamInfo {
    static constexpr std::size_t SIZE = 16;

    std::uint8_t group = 0;  // 5 when made from a SAM id
    std::uint8_t reserved1 = 0;
    std::uint8_t kind = 0;   // 1, 2, 3, 11, 12 or 13 when made from a SAM id
    std::uint8_t reserved2 = 0;
    std::uint32_t date = 0;  // yyyymmdd as a decimal number
    std::uint32_t firstNumber = 0;
    std::uint32_t secondNumber = 0;

    static SamInfo fromBytes(const std::uint8_t *bytes);
    void toBytes(std::uint8_t *bytes) const;
};

// "05.[0-1][1-3]-\d{8}-\d{10}-\d{10}" (ECMAScript); SAM ids must match it as
// a whole. The third character is any one character.
extern const std::regex samIdRegex;

// "%02d.%02d-%u-%010u-%010u" of group, kind, date, firstNumber and
// secondNumber; nothing is validated.
std::string samInfoToSamId(const std::uint8_t *info);

// Checks a SAM id (pattern, date from 2004-01-01 to 2023-12-31 with a
// 28-day February, both numbers within 32 bits) and writes its 16-byte
// record to out. out is written only when the result is true; outSize below
// 16 is refused.
bool samIdToSamInfo(const std::string &samId, std::uint8_t *out, std::uint8_t outSize);

// The SAM id after samId: same first 14 characters, firstNumber + step
// (modulo 2^32) and a new random secondNumber drawn from znt::crtRand().
// Empty when samId does not match the pattern or its first number does not
// fit 32 bits.
std::string nextSamId(const std::string &samId, int step);

// Two upper-case hex digits a byte, no separators; empty for no data.
std::string bytesToHexString(const std::uint8_t *data, unsigned count);

// Writes at most 32 bytes to out (digits after the first 64 are ignored).
// Returns the number of bytes written, -1 for a text of odd length (nothing
// written), 0 at the first character that is no hex digit (the bytes before
// it are already written).
int hexStringToBytes(const std::string &hex, std::uint8_t *out);
