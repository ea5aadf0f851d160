// g++ 12 with the sanitizers warns falsely (maybe-uninitialized, inside
// std::function) while it compiles std::regex's pattern compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#endif

#include "SamId.h"

#include <cstdio>

#include "CrtRandom.h"

namespace {

std::uint32_t readLe32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void writeLe32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Only called on characters the pattern has already proved to be digits.
std::uint64_t decimal(const std::string &text, std::size_t pos, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool validDate(std::uint64_t date) {
    static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date < 20040000 || date >= 20240000) return false;
    int month = static_cast<int>(date % 10000 / 100);
    int day = static_cast<int>(date % 100);
    return month >= 1 && month <= 12 && day >= 1 && day <= monthDays[month - 1];
}

constexpr std::uint64_t MAX_U32 = 0xFFFFFFFFu;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

SamInfo SamInfo::fromBytes(const std::uint8_t *bytes) {
    SamInfo info;
    info.group = bytes[0];
    info.reserved1 = bytes[1];
    info.kind = bytes[2];
    info.reserved2 = bytes[3];
    info.date = readLe32(bytes + 4);
    info.firstNumber = readLe32(bytes + 8);
    info.secondNumber = readLe32(bytes + 12);
    return info;
}

void SamInfo::toBytes(std::uint8_t *bytes) const {
    bytes[0] = group;
    bytes[1] = reserved1;
    bytes[2] = kind;
    bytes[3] = reserved2;
    writeLe32(bytes + 4, date);
    writeLe32(bytes + 8, firstNumber);
    writeLe32(bytes + 12, secondNumber);
}

const std::regex samIdRegex(R"(05.[0-1][1-3]-\d{8}-\d{10}-\d{10})", std::regex::ECMAScript);

std::string samInfoToSamId(const std::uint8_t *info) {
    SamInfo s = SamInfo::fromBytes(info);
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d-%u-%010u-%010u", s.group, s.kind, s.date,
                  s.firstNumber, s.secondNumber);
    return text;
}

bool samIdToSamInfo(const std::string &samId, std::uint8_t *out, std::uint8_t outSize) {
    if (outSize < SamInfo::SIZE) return false;
    if (!std::regex_match(samId, samIdRegex)) return false;
    std::uint64_t date = decimal(samId, 6, 8);
    if (!validDate(date)) return false;
    std::uint64_t first = decimal(samId, 15, 10);
    std::uint64_t second = decimal(samId, 26, 10);
    if (first > MAX_U32 || second > MAX_U32) return false;

    SamInfo info;
    info.group = 5;
    info.kind = static_cast<std::uint8_t>(decimal(samId, 3, 2));
    info.date = static_cast<std::uint32_t>(date);
    info.firstNumber = static_cast<std::uint32_t>(first);
    info.secondNumber = static_cast<std::uint32_t>(second);
    info.toBytes(out);
    return true;
}

std::string nextSamId(const std::string &samId, int step) {
    if (!std::regex_match(samId, samIdRegex)) return {};
    std::uint64_t first = decimal(samId, 15, 10);
    if (first > MAX_U32) return {};
    std::uint32_t stepped = static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(step);
    std::uint32_t high = static_cast<std::uint32_t>(znt::crtRand());
    std::uint32_t low = static_cast<std::uint32_t>(znt::crtRand());
    std::uint32_t second = (high << 16) + low;
    // The prefix is copied, not formatted with %s: its third character may be
    // a NUL, which the pattern's "." accepts.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "-%010u-%010u", stepped, second);
    return samId.substr(0, 14) + numbers;
}

std::string bytesToHexString(const std::uint8_t *data, unsigned count) {
    static const char digits[] = "0123456789ABCDEF";
    if (!data || count == 0) return {};
    std::string text;
    text.reserve(2 * static_cast<std::size_t>(count));
    for (unsigned i = 0; i < count; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

int hexStringToBytes(const std::string &hex, std::uint8_t *out) {
    if (hex.size() % 2 != 0) return -1;
    std::size_t n = hex.size() / 2;
    if (n > 32) n = 32;
    for (std::size_t i = 0; i < n; ++i) {
        int high = hexDigit(hex[2 * i]);
        int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return static_cast<int>(n);
}
