/*
 * Checks the conversions between a 16-byte record and its 36-character text id, the stepping of an
 * id to its successor, and the hex text helpers. samInfoToSamId prints any record without checks.
 * samIdToSamInfo accepts a text only after a full pattern match, a 32-bit range check on both
 * ten-digit numbers and a date check, and writes its 16 bytes only when all of them pass.
 * nextSamId repeats the pattern and range checks but not the date check, and it steps the first
 * number with 32-bit wrap-around. It draws the second number from znt::crtRand, so tests reseed
 * with znt::crtSrand to predict or bound it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "CrtRandom.h"
#include "SamId.h"

namespace {

using Info = std::array<std::uint8_t, 16>;

// ReadsTheExampleBack pins what these bytes hold: group 5, kind 1, date 20190812, first number 1
// and second number 0x12345678, which is 305419896 and so prints as 0305419896 in its ten-digit
// field.
const Info EXAMPLE_INFO = {0x05, 0x00, 0x01, 0x00, 0x5C, 0x16, 0x34, 0x01,
                           0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
// 36 characters: a two-digit group, one separator character and a two-digit kind, then a dash
// before the eight-digit date and before each of the two ten-digit numbers.
const std::string EXAMPLE_ID = "05.01-20190812-0000000001-0305419896";

// The example id with a different date.
std::string withDate(const std::string &date) { return "05.01-" + date + "-0000000001-0305419896"; }

// Group, kind and both numbers are zero-padded to their widths of two and ten, but wider values
// are printed in full, as 255 shows. The date is printed as a bare decimal, so 7 and 0 come out as
// one digit.
TEST(SamInfoToSamId, FormatsTheRecord) {
    struct Case { Info info; const char *id; } cases[] = {
        {EXAMPLE_INFO, "05.01-20190812-0000000001-0305419896"},
        // Reserved bytes are ignored.
        {{0x05, 0xEE, 0x0D, 0xFF, 0x5C, 0x16, 0x34, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         "05.13-20190812-0000000000-0000000000"},
        // Nothing is validated: short dates, large values, any group.
        {{0xFF, 0, 0xFF, 0, 0x07, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "255.255-7-4294967295-4294967295"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "00.00-0-0000000000-0000000000"},
    };
    for (const auto &c : cases) EXPECT_EQ(samInfoToSamId(c.info.data()), c.id);
}

TEST(SamIdToSamInfo, ReadsTheExampleBack) {
    Info out{};
    ASSERT_TRUE(samIdToSamInfo(EXAMPLE_ID, out.data(), 16));
    EXPECT_EQ(out, EXAMPLE_INFO);
    SamInfo info = SamInfo::fromBytes(out.data());
    EXPECT_EQ(info.group, 5);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.date, 20190812u);
    EXPECT_EQ(info.firstNumber, 1u);
    EXPECT_EQ(info.secondNumber, 0x12345678u);
}

TEST(SamIdToSamInfo, PatternAndValueChecks) {
    // The NUL case is built with an explicit length of 36, since a C string would end at the NUL;
    // it shows the separator may be any byte at all. 4294967295 is the largest 32-bit value, so it
    // is the highest number accepted in either field, and ten digits above it are refused although
    // they fit the pattern.
    struct Case { std::string id; bool accepted; } cases[] = {
        {EXAMPLE_ID, true},
        // The third character is any character.
        {"05-01-20190812-0000000001-0305419896", true},
        {"05x01-20190812-0000000001-0305419896", true},
        {std::string("05\0" "01-20190812-0000000001-0305419896", 36), true},
        // kind: 0 or 1, then 1 to 3.
        {"05.02-20190812-0000000001-0305419896", true},
        {"05.03-20190812-0000000001-0305419896", true},
        {"05.11-20190812-0000000001-0305419896", true},
        {"05.13-20190812-0000000001-0305419896", true},
        {"05.04-20190812-0000000001-0305419896", false},
        {"05.00-20190812-0000000001-0305419896", false},
        {"05.10-20190812-0000000001-0305419896", false},
        {"05.21-20190812-0000000001-0305419896", false},
        // Fixed characters and lengths.
        {"06.01-20190812-0000000001-0305419896", false},
        {"05.01+20190812-0000000001-0305419896", false},
        {"05.01-2019081-00000000001-0305419896", false},
        {"05.01-20190812-000000001-00305419896", false},
        {"05.01-20190812-0000000001-030541989", false},
        {"05.01-20190812-0000000001-03054198960", false},
        {"05.01-2019o812-0000000001-0305419896", false},
        // A full match, not a search.
        {EXAMPLE_ID + " ", false},
        {" " + EXAMPLE_ID, false},
        {"x" + EXAMPLE_ID, false},
        {"", false},
        // Both ten-digit numbers must fit 32 bits.
        {"05.01-20190812-4294967295-4294967295", true},
        {"05.01-20190812-4294967296-0305419896", false},
        {"05.01-20190812-0000000001-4294967296", false},
        {"05.01-20190812-9999999999-0305419896", false},
        {"05.01-20190812-0000000001-9999999999", false},
    };
    for (const auto &c : cases) {
        Info out{};
        EXPECT_EQ(samIdToSamInfo(c.id, out.data(), 16), c.accepted) << '"' << c.id << '"';
    }
}

TEST(SamIdToSamInfo, DateRules) {
    // Only real calendar dates from 20040101 to 20231231 pass, with February held to 28 days in
    // every year, so 20200229 is refused just like 20190229.
    struct Case { const char *date; bool accepted; } cases[] = {
        {"20040101", true},  {"20031231", false}, {"20231231", true},  {"20240101", false},
        {"20040000", false}, {"20239999", false}, {"20190100", false}, {"20190131", true},
        {"20190132", false}, {"20190228", true},  {"20190229", false}, {"20200229", false},
        {"20200228", true},  {"20190331", true},  {"20190430", true},  {"20190431", false},
        {"20191131", false}, {"20191231", true},  {"20191301", false}, {"20190001", false},
        {"00000000", false}, {"99999999", false},
    };
    for (const auto &c : cases) {
        Info out{};
        EXPECT_EQ(samIdToSamInfo(withDate(c.date), out.data(), 16), c.accepted) << c.date;
    }
}

TEST(SamIdToSamInfo, WritesNothingUnlessAccepted) {
    Info untouched;
    untouched.fill(0xA5);
    // Too little room.
    Info out = untouched;
    EXPECT_FALSE(samIdToSamInfo(EXAMPLE_ID, out.data(), 15));
    EXPECT_EQ(out, untouched);
    EXPECT_FALSE(samIdToSamInfo(EXAMPLE_ID, out.data(), 0));
    EXPECT_EQ(out, untouched);
    // Refused texts, at each check.
    for (const std::string &bad : {EXAMPLE_ID + " ", withDate("20200229"),
                                   std::string("05.01-20190812-4294967296-0305419896")}) {
        // The three texts fail at the pattern, the date and the 32-bit range check in turn, so
        // each check is shown to come before any write.
        EXPECT_FALSE(samIdToSamInfo(bad, out.data(), 16)) << bad;
        EXPECT_EQ(out, untouched) << bad;
    }
    // More room than needed: only 16 bytes are written.
    std::array<std::uint8_t, 20> big;
    big.fill(0xA5);
    // With 20 bytes of room the call succeeds and writes the record at the start. Bytes 16 to 19
    // keep the fill, so the rest of a larger buffer is not cleared.
    ASSERT_TRUE(samIdToSamInfo(EXAMPLE_ID, big.data(), 20));
    EXPECT_EQ(0, std::memcmp(big.data(), EXAMPLE_INFO.data(), 16));
    for (int i = 16; i < 20; ++i) EXPECT_EQ(big[i], 0xA5);
}

TEST(SamIdRegex, IsTheWholeIdPattern) {
    EXPECT_TRUE(std::regex_match(EXAMPLE_ID, samIdRegex));
    // The date is not part of the pattern.
    EXPECT_TRUE(std::regex_match(withDate("99999999"), samIdRegex));
    EXPECT_FALSE(std::regex_match(EXAMPLE_ID + "0", samIdRegex));
}

TEST(NextSamId, StepsTheFirstNumberAndDrawsTheSecond) {
    // Reseeding with 1 before and after the two draws makes nextSamId draw the same two values.
    // The first draw goes into the high 16 bits of the second number and the second draw is added
    // as the low part: draws of 0x1234 and 0x5678 give 0x12345678, printed as 0305419896.
    znt::crtSrand(1);
    int high = znt::crtRand(), low = znt::crtRand();
    znt::crtSrand(1);
    std::string next = nextSamId(EXAMPLE_ID, 1);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%010u", (static_cast<unsigned>(high) << 16) + low);
    EXPECT_EQ(next, std::string("05.01-20190812-0000000002-") + expected);
    Info out{};
    EXPECT_TRUE(samIdToSamInfo(next, out.data(), 16));
}

// The first number is stepped in unsigned 32-bit arithmetic: 4294967295 + 1 gives 0, 0 − 1 gives
// 4294967295, and 2147483647 + 1 gives 2147483648 with no sign trouble.
TEST(NextSamId, Arithmetic) {
    struct Case { std::string id; int step; std::string prefix; } cases[] = {
        {EXAMPLE_ID, 1, "05.01-20190812-0000000002-"},
        {"05.01-20190812-4294967295-0305419896", 1, "05.01-20190812-0000000000-"},
        {"05.01-20190812-2147483647-0305419896", 1, "05.01-20190812-2147483648-"},
        {"05.01-20190812-3000000000-0305419896", 1, "05.01-20190812-3000000001-"},
        {"05.01-20190812-0000000000-0305419896", -1, "05.01-20190812-4294967295-"},
        {EXAMPLE_ID, 100, "05.01-20190812-0000000101-"},
        // The date is not checked here; the first 14 characters stay as given.
        {"05-13-99999999-0000000009-0305419896", 1, "05-13-99999999-0000000010-"},
    };
    for (const auto &c : cases) {
        std::string next = nextSamId(c.id, c.step);
        ASSERT_EQ(next.size(), 36u) << c.id;
        // Only the first 26 characters can be compared because the second number is random; the
        // size and the pattern check its shape.
        EXPECT_EQ(next.substr(0, 26), c.prefix) << c.id;
        EXPECT_TRUE(std::regex_match(next, samIdRegex)) << next;
    }
}

TEST(NextSamId, RefusesWhatItCannotStep) {
    // An empty string comes back for a text that fails the pattern or whose first number does not
    // fit 32 bits.
    EXPECT_EQ(nextSamId(EXAMPLE_ID + " ", 1), "");
    EXPECT_EQ(nextSamId("05.04-20190812-0000000001-0305419896", 1), "");
    EXPECT_EQ(nextSamId("", 1), "");
    // A first number beyond 32 bits has no successor.
    EXPECT_EQ(nextSamId("05.01-20190812-4294967296-0305419896", 1), "");
}

TEST(NextSamId, KeepsANulThirdCharacter) {
    std::string id("05\0" "01-20190812-0000000001-0305419896", 36);
    // The separator byte is carried over, NUL included; the expected prefix is also built with an
    // explicit length so that it keeps the NUL.
    std::string next = nextSamId(id, 1);
    ASSERT_EQ(next.size(), 36u);
    EXPECT_EQ(next.substr(0, 26), std::string("05\0" "01-20190812-0000000002-", 26));
}

TEST(NextSamId, SecondNumberCoversTheDrawRange) {
    // Two draws of 0..32767 give at most 0x7FFF7FFF.
    for (std::uint32_t seed : {1u, 2u, 12345u, 0xFFFFFFFFu}) {
        znt::crtSrand(seed);
        std::string next = nextSamId(EXAMPLE_ID, 1);
        unsigned long second = std::stoul(next.substr(26));
        EXPECT_LE(second, 0x7FFF7FFFul);
        // Bit 15 is the top bit of the low draw, which a value of at most 32767 never sets.
        EXPECT_EQ(second & 0x8000u, 0u);
    }
}

TEST(BytesToHexString, UpperCaseWithoutSeparators) {
    const std::uint8_t bytes[] = {0x00, 0xFF, 0x10, 0xAB, 0x9C};
    EXPECT_EQ(bytesToHexString(bytes, 3), "00FF10");
    EXPECT_EQ(bytesToHexString(bytes, 5), "00FF10AB9C");
    EXPECT_EQ(bytesToHexString(bytes, 0), "");
    EXPECT_EQ(bytesToHexString(nullptr, 4), "");
    std::uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::string text = bytesToHexString(all, 256);
    ASSERT_EQ(text.size(), 512u);
    // Byte 0x7F starts at index 254, and the next three bytes read 7F, 80, 81, so bytes above 0x7F
    // are printed without sign extension.
    EXPECT_EQ(text.substr(0x7F * 2, 6), "7F8081");
}

TEST(HexStringToBytes, Conversions) {
    // The result is the byte count on success, −1 for an odd length with nothing written, and 0 at
    // the first pair that is not two hex digits, after the bytes before it have been written.
    // Digits of either case are read. Example: "01 2" has an even length, so it writes 0x01 from
    // "01", then stops at " 2" and returns 0.
    struct Case { std::string hex; int result; std::vector<std::uint8_t> written; } cases[] = {
        {"0a1B", 2, {0x0A, 0x1B}},
        {"", 0, {}},
        {"abc", -1, {}},
        {"a", -1, {}},
        {"zz", 0, {}},
        {"0G", 0, {}},
        {"G0", 0, {}},
        // The bytes before the first bad digit are written.
        {"0102x3", 0, {0x01, 0x02}},
        {"01 2", 0, {0x01}},
        {"fFaA09", 3, {0xFF, 0xAA, 0x09}},
    };
    for (const auto &c : cases) {
        std::array<std::uint8_t, 40> out;
        out.fill(0xEE);
        EXPECT_EQ(hexStringToBytes(c.hex, out.data()), c.result) << '"' << c.hex << '"';
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], i < c.written.size() ? c.written[i] : 0xEE) << c.hex << " byte " << i;
    }
}

TEST(HexStringToBytes, WritesAtMost32Bytes) {
    std::string hex;
    for (std::uint8_t i = 0; i < 35; ++i) hex += bytesToHexString(&i, 1);
    ASSERT_EQ(hex.size(), 70u);
    std::array<std::uint8_t, 40> out;
    out.fill(0xEE);
    EXPECT_EQ(hexStringToBytes(hex, out.data()), 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], i);
    for (int i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0xEE);
    // Digits after the first 64 are not checked; an odd length still is.
    EXPECT_EQ(hexStringToBytes(hex.substr(0, 64) + "zz", out.data()), 32);
    EXPECT_EQ(hexStringToBytes(hex.substr(0, 64) + "z", out.data()), -1);
}

TEST(HexStringToBytes, RoundTripsA32ByteKey) {
    std::uint8_t key[32];
    // 37 is odd, so i*37+11 truncated to 8 bits gives 32 different bytes; for example, i = 7 gives
    // 270, stored as 14.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string hex = bytesToHexString(key, 32);
    ASSERT_EQ(hex.size(), 64u);
    std::uint8_t back[32] = {};
    EXPECT_EQ(hexStringToBytes(hex, back), 32);
    EXPECT_EQ(0, std::memcmp(key, back, 32));
}

} // namespace
