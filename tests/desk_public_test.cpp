// The desk program's shared utilities: ini files, whole-file reads and
// writes, the fixed date texts and the window shape computation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "SafeFile.h"
#include "WorkFolder.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// Each test gets its own work folder, and file() names a path directly inside it, so the tests
// never share files.
class DeskPublic : public ::testing::Test {
protected:
    znt::test::WorkFolder work;
    fs::path file(const char *name) const { return work.path() / name; }
};

// An empty section or key gives an empty text before anything is done with the path, so reading
// never creates the file.
TEST_F(DeskPublic, IniReadWithEmptySectionOrKeyCreatesNothing) {
    EXPECT_EQ(IniReadText("", "k", file("a.ini")), "");
    EXPECT_EQ(IniReadText("s", "", file("a.ini")), "");
    EXPECT_FALSE(fs::exists(file("a.ini")));
}

// The first write creates the missing folders new/deeper as well as the file.
TEST_F(DeskPublic, IniWriteCreatesFolderAndFileThenKeepsOtherEntries) {
    fs::path ini = work.path() / "new" / "deeper" / "x.ini";
    IniWriteText("Sys", "CycRead", "1", ini);
    EXPECT_EQ(IniReadText("Sys", "CycRead", ini), "1");

    WriteStringToFile(ini, "; note\n[Other]\nA = 1\n[sys]\nCycRead=1\nB=\"  q  \"\n\n[Last]\nC=3\n", false);
    // Section names match without regard to case, so Sys and SYS both land in the existing [sys].
    // A new key such as PortNum goes after the section's last entry, before its blank line. A new
    // section is added at the end after a blank line, and the comment and spacing of other lines
    // are kept as written.
    IniWriteText("Sys", "CycRead", "0", ini);
    IniWriteText("SYS", "PortNum", "1001", ini);
    IniWriteText("New", "K", "值", ini);
    EXPECT_EQ(ReadFileToString(ini),
              "; note\n[Other]\nA = 1\n[sys]\nCycRead=0\nB=\"  q  \"\nPortNum=1001\n\n[Last]\nC=3\n\n[New]\nK=值\n");
    EXPECT_EQ(IniReadText("Sys", "B", ini), "q"); // quotes dropped, then trimmed
    EXPECT_EQ(IniReadText("new", "k", ini), "值");
    EXPECT_EQ(IniReadText("Sys", "missing", ini), "");
}

// Gives only the permission bits, or 0 when stat fails, so a missing file never matches an
// expected mode.
unsigned modeOf(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(DeskPublic, IniWriteKeepsTheFileMode) {
    // A rewrite keeps what the file had: a sibling of another user still
    // reads a 0644 settings file or InOut.ini afterwards.
    for (mode_t mode : {0600, 0640, 0644}) {
        SCOPED_TRACE(mode);
        fs::path ini = file("InOut.ini");
        ASSERT_TRUE(WriteStringToFile(ini, "[a]\n", false));
        ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
        ASSERT_TRUE(IniWriteText("a", "k", "v", ini));
        // Writing a second time shows that a file already rewritten once still keeps its mode.
        ASSERT_TRUE(IniWriteText("a", "k", "w", ini)); // and again
        EXPECT_EQ(modeOf(ini), mode);
    }
}

// A new file gets 0666 with the umask bits removed; for example, umask 027 gives 0640. The umask
// is process-wide, so the old one is saved here and put back at the end for later tests.
TEST_F(DeskPublic, ANewIniFileGetsItsModeFromTheUmask) {
    struct Case {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
    const mode_t before = ::umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.umask);
        ::umask(c.umask);
        fs::path ini = file("Quenda.ini");
        fs::remove(ini);
        EXPECT_EQ(sharedFileMode(), c.mode);
        ASSERT_TRUE(IniWriteText("Sys", "PortNum", "1", ini));
        EXPECT_EQ(modeOf(ini), c.mode);
    }
    ::umask(before);
}

TEST_F(DeskPublic, WriteStringReplacesOrAppendsAndReadsTheWholeFile) {
    fs::path f = file("data.bin");
    // The NUL at 123456 means reads and writes must go by length and not stop at the first zero
    // byte.
    std::string big(200000, 'x');
    big[123456] = '\0';
    ASSERT_TRUE(WriteStringToFile(f, "old content that is longer", false));
    ASSERT_TRUE(WriteStringToFile(f, big, false));
    EXPECT_EQ(ReadFileToString(f), big);
    ASSERT_TRUE(WriteStringToFile(f, "tail", true));
    EXPECT_EQ(ReadFileToString(f), big + "tail");
    // Replacing a longer file leaves nothing of it behind.
    ASSERT_TRUE(WriteStringToFile(f, "short", false));
    EXPECT_EQ(ReadFileToString(f), "short");
    EXPECT_EQ(ReadFileToString(file("missing")), "");
    // Unlike IniWriteText, WriteStringToFile makes no missing folders and reports failure instead.
    EXPECT_FALSE(WriteStringToFile(work.path() / "no" / "folder" / "f", "x", false));
}

TEST_F(DeskPublic, EnsureFileExistsMakesFoldersAndReportsFailure) {
    EXPECT_TRUE(EnsureFileExists(work.path() / "a" / "b" / "c.txt"));
    EXPECT_TRUE(fs::is_regular_file(work.path() / "a" / "b" / "c.txt"));
    ASSERT_TRUE(WriteStringToFile(file("plain"), "x", false));
    // This fails because one step of the path is a regular file, so no folder can be made under
    // it.
    EXPECT_FALSE(EnsureFileExists(work.path() / "plain" / "under-a-file"));
}

// Parsing is strict. Month and day need two digits, and only dashes are accepted. The leap rule
// holds, so 1900-02-29 fails while 2000-02-29 passes. Year 0000, hour 24 and a T separator are
// refused.
TEST(DeskDates, FixedFormatsAndStrictParsing) {
    DateTime t{2024, 2, 29, 7, 5, 9};
    EXPECT_EQ(formatDate(t), "2024-02-29");
    EXPECT_EQ(formatTime(t), "07:05:09");
    EXPECT_EQ(formatDateTime(t), "2024-02-29 07:05:09");
    EXPECT_EQ(parseDateTime("2024-02-29 07:05:09"), t);
    struct Case {
        const char *text;
        bool valid;
    };
    for (auto c : {Case{"2024-02-29", true}, Case{"2023-02-29", false}, Case{"2024-02-30", false},
                   Case{"2024-13-01", false}, Case{"2024-1-01", false}, Case{"2024/01/01", false},
                   Case{"1900-02-29", false}, Case{"2000-02-29", true}, Case{"0000-01-01", false}})
        EXPECT_EQ(parseDate(c.text).has_value(), c.valid) << c.text;
    EXPECT_FALSE(parseDateTime("2024-01-01 24:00:00"));
    EXPECT_FALSE(parseDateTime("2024-01-01T10:00:00"));
    // A packed date is eight digits, year then month then day. An impossible day or a non-digit
    // text gives no value.
    EXPECT_EQ(parsePackedDate("20301231"), (DateTime{2030, 12, 31, 0, 0, 0}));
    EXPECT_FALSE(parsePackedDate("20300231"));
    EXPECT_FALSE(parsePackedDate("长期"));
}

TEST(DeskDates, ClockCanBeReplaced) {
    // setClock replaces what now() returns, and an empty function restores the real clock.
    setClock([] { return DateTime{2030, 1, 2, 3, 4, 5}; });
    EXPECT_EQ(formatDateTime(now()), "2030-01-02 03:04:05");
    setClock({});
    EXPECT_GE(now().year, 2024);
}

// Pixels run row by row, and a rect reads x, y, width, height. In one, 3 by 2 with only the
// top-left pixel of colour 7, column 0 keeps just y 1, giving {0,1,1,1}. Columns 1 and 2 keep both
// rows, giving height 2 each. A bitmap all of colour 7 gives no rects.
TEST(DeskShape, RegionKeepsEveryPixelNotOfTheCornerColour) {
    ShapeBitmap all{3, 2, std::vector<std::uint32_t>(6, 7)};
    EXPECT_TRUE(ShapeRegionFromBitmap(all).empty());

    ShapeBitmap one{3, 2, {7, 1, 1, 1, 1, 1}};
    EXPECT_EQ(ShapeRegionFromBitmap(one),
              (std::vector<PixelRect>{{0, 1, 1, 1}, {1, 0, 1, 2}, {2, 0, 1, 2}}));

    // Background in the middle of a column splits it into two runs.
    ShapeBitmap split{1, 5, {7, 1, 7, 1, 1}};
    EXPECT_EQ(ShapeRegionFromBitmap(split), (std::vector<PixelRect>{{0, 1, 1, 1}, {0, 3, 1, 2}}));
}

TEST(DeskFolder, EnvironmentMovesTheProgramFolder) {
    ::setenv(kProgramFolderEnv, "/tmp/porvan-home", 1);
    EXPECT_EQ(programFile("Quenda.ini"), fs::path("/tmp/porvan-home/Quenda.ini"));
    ::unsetenv(kProgramFolderEnv);
    EXPECT_EQ(programFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}

} // namespace

#include "GbkText.h"

namespace {

TEST(DeskGbk, ConvertsAndCutsAtCharacterBoundaries) {
    std::string gbk = porvan::utf8ToGbk("张三abc");
    EXPECT_EQ(gbk, "\xD5\xC5\xC8\xFD" "abc");
    EXPECT_EQ(porvan::gbkToUtf8(gbk), "张三abc");
    // Each of these two characters takes two GBK bytes. Cutting never splits a character, so a
    // limit of 3 keeps only the first. An invalid byte 0xFF becomes the replacement character.
    EXPECT_EQ(porvan::cutGbk(gbk, 3), "\xD5\xC5");
    EXPECT_EQ(porvan::cutGbk(gbk, 4), "\xD5\xC5\xC8\xFD");
    EXPECT_EQ(porvan::cutGbk("a\xD5", 5), "a"); // a lead byte without its trail
    EXPECT_EQ(porvan::gbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");

    porvan::CardRecord card{};
    // Sex holds 6 bytes. The fourth character would need bytes 7 and 8, so it is dropped whole.
    // fieldBytes of Name counts only the 4 bytes written, not the field's spare width.
    porvan::setField(card.Sex, "男女男女"); // 8 GBK bytes into 6
    EXPECT_EQ(std::string(card.Sex, 6), porvan::utf8ToGbk("男女男"));
    EXPECT_EQ(porvan::fieldText(card.Sex), "男女男"); // full width, no terminating zero
    porvan::setField(card.Name, "李四");
    EXPECT_EQ(porvan::fieldBytes(card.Name).size(), 4u);
}

} // namespace
