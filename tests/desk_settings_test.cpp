// The desk program's settings file "Quenda.ini": first run, defaults of
// missing keys, what the ini-file class reads as a number, and that the
// file lies in the program folder whatever the working folder is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "WorkFolder.h"
#include "iniunit.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// Gives each test a fresh work folder with a "program" folder inside it. kProgramFolderEnv points
// at that program folder, and the tests expect Quenda.ini to land there and not in the working
// folder.
class DeskSettings : public ::testing::Test {
protected:
    // setenv with overwrite 1 replaces whatever value an earlier test left behind, so every test
    // starts from its own folder.
    void SetUp() override {
        // The working folder is not the program folder.
        home = work.path() / "program";
        // The folder must exist before any write to Quenda.ini can succeed.
        fs::create_directories(home);
        ::setenv(kProgramFolderEnv, home.c_str(), 1);
    }
    // Unsetting after each test keeps the next one, and AFailedWriteIsReported's repointed value,
    // from leaking into later tests.
    void TearDown() override { ::unsetenv(kProgramFolderEnv); }

    // The one path that every test compares against: Quenda.ini directly in the program folder.
    fs::path ini() const { return home / "Quenda.ini"; }

    znt::test::WorkFolder work;
    fs::path home;
};

// The first-run step writes the values it is given under [Sys], with bools as 1 or 0 and LF line
// ends. It writes no PortNum; that key appears only once a port scan saves one.
TEST_F(DeskSettings, FirstRunWritesTheFirstRunValuesThenEachScanThePort) {
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    EXPECT_EQ(settings.path, ini());
    EXPECT_EQ(ReadFileToString(ini()), "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=60\n");
    EXPECT_FALSE(fs::exists(work.path() / "Quenda.ini"));

    // IniStructLoad reads the four keys and IniStructLoadPort reads PortNum on its own. With no
    // PortNum key the port reads as 1.
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    EXPECT_TRUE(settings.SaveReadInfo);
    EXPECT_FALSE(settings.RemainMsg);
    EXPECT_TRUE(settings.CycRead);
    EXPECT_EQ(settings.e_CycTime, "60");
    EXPECT_EQ(settings.PortNum, 1);

    // The port scan's own short-lived object.
    EXPECT_TRUE(IniStruct().IniStructSavePort(1001));
    settings.IniStructLoadPort();
    EXPECT_EQ(settings.PortNum, 1001);
    EXPECT_EQ(ReadFileToString(ini()), "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=60\nPortNum=1001\n");
}

// The first-run step writes only when the file is absent, so the CR LF ends and the comment line
// survive byte for byte.
TEST_F(DeskSettings, AnExistingFileIsNotChangedByTheFirstRunStep) {
    const std::string content = "[Sys]\r\nCycRead=0\r\n; mine\r\n";
    ASSERT_TRUE(WriteStringToFile(ini(), content, false));
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    EXPECT_EQ(ReadFileToString(ini()), content);
    EXPECT_FALSE(fs::exists(work.path() / "Quenda.ini"));
    settings.IniStructLoad();
    EXPECT_FALSE(settings.CycRead);
    EXPECT_TRUE(settings.RemainMsg); // missing: the read default, not the first-run value
}

// One parameter row: the file's content and the field values expected after IniStructLoad and
// IniStructLoadPort.
struct ReadCase {
    const char *name;
    const char *file; // nullptr: no file at all
    bool cycRead, remainMsg, saveReadInfo;
    const char *cycTime;
    int port;
};

// Deriving from DeskSettings gives each parameter row the same fresh program folder and
// environment variable.
class DeskSettingsRead : public DeskSettings, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DeskSettingsRead, ReadsValuesAndDefaults) {
    const ReadCase &c = GetParam();
    // nullptr writes no file at all, while "" writes an empty one; both cases read as the
    // defaults.
    if (c.file) {
        ASSERT_TRUE(WriteStringToFile(ini(), c.file, false));
    }
    IniStruct settings;
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    EXPECT_EQ(settings.CycRead, c.cycRead);
    EXPECT_EQ(settings.RemainMsg, c.remainMsg);
    EXPECT_EQ(settings.SaveReadInfo, c.saveReadInfo);
    EXPECT_EQ(settings.e_CycTime, c.cycTime);
    EXPECT_EQ(settings.PortNum, c.port);
    if (!c.file) {
        EXPECT_FALSE(fs::exists(ini())); // reading creates nothing
    }
}

// Defaults are: flags true, e_CycTime "0", PortNum 1. Only a number equal to 0 reads as false, so
// 2 and -1 read as true, and "0x0" and "0 " (the trailing blank is trimmed) read as false. "yes",
// "" and "12ab" fall back to the default. An empty e_CycTime stays "", and quotes are stripped
// with their inner blanks kept. "$3E9" reads as hex, giving 1001. A port too large for an int
// falls back to 1. Section and key names ignore case, and keys under other sections are not used.
INSTANTIATE_TEST_SUITE_P(
    Files, DeskSettingsRead,
    ::testing::Values(
        ReadCase{"NoFile", nullptr, true, true, true, "0", 1},
        ReadCase{"EmptyFile", "", true, true, true, "0", 1},
        ReadCase{"RemainMsgMissing", "[Sys]\nSaveReadInfo=1\nCycRead=1\ne_CycTime=60\n", true, true, true, "60", 1},
        ReadCase{"AllOff", "[Sys]\nSaveReadInfo=0\nRemainMsg=0\nCycRead=0\ne_CycTime=5\nPortNum=3\n", false, false,
                 false, "5", 3},
        ReadCase{"NumbersOtherThanOne", "[Sys]\nCycRead=2\nRemainMsg=-1\nSaveReadInfo=0x0\n", true, true, false, "0",
                 1},
        ReadCase{"NoNumbersReadAsDefault", "[Sys]\nCycRead=yes\nRemainMsg=\nSaveReadInfo=0 \nPortNum=12ab\n", true,
                 true, false, "0", 1},
        ReadCase{"EmptyKeepTimeIsNotMissing", "[Sys]\ne_CycTime=\n", true, true, true, "", 1},
        ReadCase{"BlanksAndQuotesAroundValues", "[Sys]\n  e_CycTime =  \" 90 \"  \nPortNum = 1001 \n", true, true,
                 true, " 90 ", 1001},
        ReadCase{"HexAndSignedPorts", "[Sys]\nPortNum=$3E9\n", true, true, true, "0", 1001},
        ReadCase{"NegativePort", "[Sys]\nPortNum=-5\n", true, true, true, "0", -5},
        ReadCase{"PortOutOfRange", "[Sys]\nPortNum=99999999999\n", true, true, true, "0", 1},
        ReadCase{"SectionAndKeysIgnoreCase", "[sYS]\ncycread=0\nPORTNUM=4\n", false, true, true, "0", 4},
        ReadCase{"OtherSectionsDoNotCount", "[Other]\nCycRead=0\nPortNum=7\n[Sys]\nRemainMsg=0\n", true, false, true,
                 "0", 1}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// The file already exists, so Init writes nothing. Save replaces CycRead where it stands and
// appends SaveReadInfo, RemainMsg and e_CycTime after it. It leaves PortNum and the [Other]
// section alone.
TEST_F(DeskSettings, SaveWritesTheFourKeysKeepsTheRestAndLeavesTheFields) {
    ASSERT_TRUE(WriteStringToFile(ini(), "[Other]\nA=1\n[Sys]\nPortNum=1003\nCycRead=1\n", false));
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    settings.IniStructLoad();
    EXPECT_TRUE(settings.IniStructSave(false, true, false, "15"));
    EXPECT_TRUE(settings.CycRead); // callers reload
    EXPECT_EQ(ReadFileToString(ini()),
              "[Other]\nA=1\n[Sys]\nPortNum=1003\nCycRead=0\nSaveReadInfo=0\nRemainMsg=1\ne_CycTime=15\n");
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    EXPECT_FALSE(settings.CycRead);
    EXPECT_TRUE(settings.RemainMsg);
    EXPECT_FALSE(settings.SaveReadInfo);
    EXPECT_EQ(settings.e_CycTime, "15");
    EXPECT_EQ(settings.PortNum, 1003);
}

// A program folder under a regular file makes every write fail. Both saves return false. Load then
// gives the read default RemainMsg true rather than Init's false, which shows that Init wrote
// nothing either.
TEST_F(DeskSettings, AFailedWriteIsReported) {
    ASSERT_TRUE(WriteStringToFile(work.path() / "plain", "x", false));
    ::setenv(kProgramFolderEnv, (work.path() / "plain" / "under").c_str(), 1);
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    EXPECT_FALSE(settings.IniStructSave(true, false, true, "60"));
    EXPECT_FALSE(settings.IniStructSavePort(1001));
    settings.IniStructLoad();
    EXPECT_TRUE(settings.RemainMsg);
}

} // namespace

namespace {

// Quenda.ini is a symlink. Reads follow it, and both saves rewrite the target in place:
// SaveReadInfo, RemainMsg and e_CycTime change where they stand, and PortNum goes at the end of
// [Sys], before [Site]. The link stays a link, and Init does not replace it because the name
// exists.
TEST_F(DeskSettings, ALinkedSettingsFileIsReadAndSavedThroughNeverReplacedByFirstRunValues) {
    // An administrator's shared settings, linked into the (trusted) folder.
    const fs::path shared = work.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755); // only its owner may write it, whatever the umask
    const fs::path target = shared / "desk.ini";
    ASSERT_TRUE(WriteStringToFile(target, "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=0\ne_CycTime=5\n[Site]\nName=A\n",
                                  false));
    fs::create_symlink(target, ini());
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    settings.IniStructLoad();
    EXPECT_FALSE(settings.CycRead);
    EXPECT_EQ(settings.e_CycTime, "5");
    EXPECT_TRUE(settings.IniStructSave(false, true, false, "7"));
    EXPECT_TRUE(IniStruct().IniStructSavePort(1003));
    EXPECT_TRUE(fs::is_symlink(ini()));
    EXPECT_EQ(ReadFileToString(target),
              "[Sys]\nSaveReadInfo=0\nRemainMsg=1\nCycRead=0\ne_CycTime=7\nPortNum=1003\n[Site]\nName=A\n");
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    EXPECT_FALSE(settings.SaveReadInfo);
    EXPECT_EQ(settings.e_CycTime, "7");
    EXPECT_EQ(settings.PortNum, 1003);
}

// The writer reads the file as the reader does: what it writes is found,
// and the file's other lines stay as they were.
TEST_F(DeskSettings, TheWriterReadsSectionsAndLinesAsTheReaderDoes) {
    // Each row gives a file before and after PortNum=3 is written into the named section.
    struct Case {
        const char *name;
        const char *section;
        std::string before;
        std::string after; // once PortNum=3 is written
    } cases[] = {
        {"CR line ends", "Sys", "[Sys]\rCycRead=0\r[Other]\rPortNum=9\r",
         "[Sys]\rCycRead=0\rPortNum=3\r[Other]\rPortNum=9\r"},
        {"CR LF kept", "Sys", "[Sys]\r\nPortNum=1\r\n", "[Sys]\r\nPortNum=3\r\n"},
        {"byte-order mark", "Sys", "\xEF\xBB\xBF[Sys]\nPortNum=1\n", "\xEF\xBB\xBF[Sys]\nPortNum=3\n"},
        {"']' inside the name: the last one closes it", "S]x", "[S]x]\nPortNum=1\n[S]\nPortNum=2\n",
         "[S]x]\nPortNum=3\n[S]\nPortNum=2\n"},
        {"no line end at the end", "Sys", "[Sys]\nCycRead=0", "[Sys]\nCycRead=0\nPortNum=3\n"},
        {"a second section of the name is not the one", "Sys", "[Sys]\nA=1\n[sys]\nPortNum=1\n",
         "[Sys]\nA=1\nPortNum=3\n[sys]\nPortNum=1\n"},
        {"blanks around names", "Sys", "  [ Sys ]  \n  portnum = 1 \n", "  [ Sys ]  \nPortNum=3\n"},
    };
    // Each row rewrites the file from scratch, then writes with IniWriteText and reads back with
    // IniReadText. The write keeps the file's CR, CR LF or BOM and is placed under the first
    // section whose name matches. The last ']' on a line closes the section name. A missing final
    // line end is added before the appended line. A replaced line loses its blanks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteStringToFile(ini(), c.before, false));
        ASSERT_TRUE(IniWriteText(c.section, "PortNum", "3", ini()));
        EXPECT_EQ(ReadFileToString(ini()), c.after);
        EXPECT_EQ(IniReadText(c.section, "PortNum", ini()), "3");
    }
}

} // namespace
