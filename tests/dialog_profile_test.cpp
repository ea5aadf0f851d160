/*
 * Checks the INI profile reader and the UTF-8 text helpers against files written fresh for each
 * test. The fixture gives every test its own folder and a single Config.ini path. Each test writes
 * the file's raw bytes first and then reads values back through getPrivateProfileString or
 * getPrivateProfileInt. The cases cover case-insensitive names, defaults, trimming and quotes,
 * duplicate names, buffer limits and integer parsing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "PrivateProfile.h"
#include "WideText.h"

namespace fs = std::filesystem;
using velcaro::getPrivateProfileInt;
using velcaro::getPrivateProfileString;

namespace {

class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests from sharing a
        // folder.
        folder_ = fs::temp_directory_path() / ("velcaro-ini-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        file_ = folder_ / "Config.ini";
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const std::string &content) {
        // Binary mode writes the bytes exactly as given, so "\r\n" and the BOM reach the reader
        // unchanged.
        std::ofstream out(file_, std::ios::binary);
        out << content;
    }
    // Defaults to "DEF" and a 64-character buffer, so a missing value shows up as "DEF".
    std::wstring text(const wchar_t *section, const wchar_t *key, const wchar_t *def = L"DEF", std::size_t size = 64) {
        return getPrivateProfileString(section, key, def, size, file_);
    }

    fs::path folder_;
    fs::path file_;
};

TEST_F(ProfileFile, NamesMatchWithoutRegardToCase) {
    // The second key has spaces around '=' and the value, and the lines end in CRLF; both reads
    // must still match.
    write("[setting]\r\nZNTSVR.Host=127.0.0.1\r\nzntsvr.port = 31898 \r\n");
    EXPECT_EQ(text(L"Setting", L"zntsvr.host"), L"127.0.0.1");
    EXPECT_EQ(text(L"SETTING", L"ZntSvr.Port"), L"31898");
}

TEST_F(ProfileFile, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(text(L"Setting", L"zntsvr.host"), L"DEF");
    EXPECT_EQ(getPrivateProfileInt(L"Setting", L"lickey.option", 0, file_), 0u);
    EXPECT_EQ(getPrivateProfileInt(L"Setting", L"lickey.option", 7, file_), 7u);
    // The file is written only after the reads above, so those reads see no file at all.
    write("[Other]\nzntsvr.host=a\n[Setting]\nzntsvr.port=1\nzntsvr.host\n");
    EXPECT_EQ(text(L"Setting", L"zntsvr.host"), L"DEF");  // a line without '=' has no value
    EXPECT_EQ(text(L"Missing", L"zntsvr.port"), L"DEF");
}

TEST_F(ProfileFile, ValuesLoseBlanksAndOnePairOfQuotes) {
    // A UTF-8 BOM and blanks around the brackets still leave the section named "Setting".
    write("\xEF\xBB\xBF  [ Setting ]  \n"
          "  a  =   spaced value  \n"
          "b=\"quoted\"\n"
          "c='single'\n"
          "d=\"unmatched'\n"
          "e=\n"
          "f=x=y\n");
    EXPECT_EQ(text(L"Setting", L"a"), L"spaced value");
    EXPECT_EQ(text(L"Setting", L"b"), L"quoted");
    EXPECT_EQ(text(L"Setting", L"c"), L"single");
    // Quotes are stripped only when both ends match, so the mixed pair stays in the value.
    EXPECT_EQ(text(L"Setting", L"d"), L"\"unmatched'");
    EXPECT_EQ(text(L"Setting", L"e"), L"");
    EXPECT_EQ(text(L"Setting", L"f"), L"x=y");
}

TEST_F(ProfileFile, FirstSectionAndFirstKeyOfANameCount) {
    // Only the first "k" counts, and the reader never looks at the later [setting], so "m" falls
    // back to the default.
    write("[Setting]\nk=first\nk=second\n[Other]\nj=1\n[setting]\nk=third\nm=late\n");
    EXPECT_EQ(text(L"Setting", L"k"), L"first");
    EXPECT_EQ(text(L"Setting", L"m"), L"DEF");
}

TEST_F(ProfileFile, ValueIsCutToTheBuffer) {
    std::string longHost(100, 'h');
    write("[Setting]\nzntsvr.host=" + longHost + "\n");
    // A size of 64 gives 63 characters, leaving one slot for the terminator; sizes 1 and 0 leave
    // no room for any.
    EXPECT_EQ(text(L"Setting", L"zntsvr.host", L"", 64), std::wstring(63, L'h'));
    EXPECT_EQ(text(L"Setting", L"zntsvr.host", L"", 1), L"");
    EXPECT_EQ(text(L"Setting", L"zntsvr.host", L"", 0), L"");
    // The default is cut the same way: size 4 keeps "abc" with its trailing blanks gone.
    EXPECT_EQ(text(L"Setting", L"none", L"abcdef  ", 4), L"abc");
}

TEST_F(ProfileFile, NonAsciiValuesReadAsUtf8) {
    write("[Setting]\nname=读卡器\n");
    EXPECT_EQ(text(L"Setting", L"name"), L"读卡器");
}

TEST_F(ProfileFile, IntegersReadAsThePlatformReadsThem) {
    struct Case {
        const char *value;
        unsigned expected;
    } cases[] = {
        {"1", 1},         {"  42", 42},      {"+5", 5},        {"-1", 0},     {"-0", 0},
        {"12abc", 12},    {"abc", 0},        {"0x1F", 31},     {"0X10", 16},  {"007", 7},
        {"2147483647", 2147483647u},         {"4294967295", 0}, // wraps to -1: negative
        {"\"3\"", 3},
    };
    for (const auto &c : cases) {
        write(std::string("[Setting]\nlickey.option=") + c.value + "\n");
        EXPECT_EQ(getPrivateProfileInt(L"Setting", L"lickey.option", 9, file_), c.expected) << c.value;
    }
    // An empty value gives the default 9, while a non-numeric one such as "abc" gives 0.
    write("[Setting]\nlickey.option=\n");
    EXPECT_EQ(getPrivateProfileInt(L"Setting", L"lickey.option", 9, file_), 9u);
}

TEST(WideText, WidensUtf8AndFitsNarrowTexts) {
    EXPECT_EQ(velcaro::widen("读卡成功!"), L"读卡成功!");
    // Each invalid byte becomes U+FFFD, and decoding carries on after it.
    EXPECT_EQ(velcaro::widen("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(velcaro::widen("\xE8\xAF"), L"\uFFFD\uFFFD");  // cut sequence
    // A limit of 64 keeps at most 63 bytes.
    EXPECT_EQ(velcaro::fitNarrow(std::string(70, 'x'), 64), std::string(63, 'x'));
    // 21 three-byte characters are 63 bytes; the 22nd does not fit whole.
    std::string chinese;
    for (int i = 0; i < 22; ++i) chinese += "读";
    EXPECT_EQ(velcaro::fitNarrow(chinese, 64).size(), 63u);
    // With a limit of 63 only 62 bytes fit, which is 20 whole characters or 60 bytes.
    EXPECT_EQ(velcaro::fitNarrow(chinese + "x", 63).size(), 60u);
}

} // namespace
