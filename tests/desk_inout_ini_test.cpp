// InOut.ini as the sibling programs read it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "InOutIni.h"
#include "WorkFolder.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// Gives the permission bits of p, including the set-id and sticky bits, or 0 when stat fails; stat
// follows links, so a link reports its target's mode.
unsigned modeOf(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Fields in the order the import writes them: XmlName, DbName, DbPass, TableName, MainWnd.
const ImportKeys kImport{"/home/op/in.xml", "/opt/porvan/idcardinfocard.mdb", "482957", "ReadHistory",
                         "第二代居民身份证阅读软件"};
// Fields are StrSql, XmlName, DbName, DbPass; the SQL keeps its percent signs and doubled quote so
// the test shows the value is written as it is, unescaped.
const BackupKeys kBackup{"select * from ReadHistory where 姓名 like '%O''Brien%'", "/home/op/2024-05-01读卡记录.xml",
                         "/opt/porvan/idcardinfocard.mdb", "482957"};

} // namespace

TEST(InOutIniTest, ImportThenBackupKeysInTheirOrderPrivateFile) {
    znt::test::WorkFolder work;
    fs::path ini = work.path() / "InOut.ini";
    ::umask(022);
    // The umask of 022 alone would leave 0644, so the 0600 checked next comes from the writer, not
    // from the umask.
    ASSERT_TRUE(writeImportKeys(kImport, ini));
    EXPECT_EQ(modeOf(ini), 0600u);
    EXPECT_EQ(ReadFileToString(ini), "[sys]\n"
                                     "XmlName=/home/op/in.xml\n"
                                     "DbName=/opt/porvan/idcardinfocard.mdb\n"
                                     "DbPass=482957\n"
                                     "TableName=ReadHistory\n"
                                     "MainWnd=第二代居民身份证阅读软件\n");
    // The backup rewrites its keys in place and adds StrSql; TableName and
    // MainWnd stay as the import wrote them.
    ASSERT_TRUE(writeBackupKeys(kBackup, ini));
    EXPECT_EQ(modeOf(ini), 0600u);
    EXPECT_EQ(ReadFileToString(ini), "[sys]\n"
                                     "XmlName=/home/op/2024-05-01读卡记录.xml\n"
                                     "DbName=/opt/porvan/idcardinfocard.mdb\n"
                                     "DbPass=482957\n"
                                     "TableName=ReadHistory\n"
                                     "MainWnd=第二代居民身份证阅读软件\n"
                                     "StrSql=select * from ReadHistory where 姓名 like '%O''Brien%'\n");
}

// A file with no keys yet takes the backup's own order, StrSql first, unlike the import-first test
// where StrSql is appended last.
TEST(InOutIniTest, BackupIntoAFreshFileInItsOrder) {
    znt::test::WorkFolder work;
    fs::path ini = work.path() / "InOut.ini";
    ASSERT_TRUE(writeBackupKeys(kBackup, ini));
    std::string text = ReadFileToString(ini);
    // Searching for a newline, the key and '=' matches a key only at a line start, so a key name
    // inside a value cannot match; a missing key gives npos.
    auto at = [&](const char *key) { return text.find(std::string("\n") + key + "="); };
    EXPECT_LT(at("StrSql"), at("XmlName"));
    EXPECT_LT(at("XmlName"), at("DbName"));
    EXPECT_LT(at("DbName"), at("DbPass"));
}

TEST(InOutIniTest, AnOpenFileIsNarrowedAndItsOtherEntriesKept) {
    znt::test::WorkFolder work;
    fs::path ini = work.path() / "InOut.ini";
    // Starts with another section, a key the import never writes and an old DbPass, at mode 0644.
    WriteStringToFile(ini, "[other]\nx=1\n[sys]\nDbPass=old\nKeep=me\n", false);
    ::chmod(ini.c_str(), 0644);
    ASSERT_TRUE(writeImportKeys(kImport, ini));
    EXPECT_EQ(modeOf(ini), 0600u);
    EXPECT_EQ(IniReadText("other", "x", ini), "1");
    EXPECT_EQ(IniReadText("sys", "Keep", ini), "me");
    // DbPass is replaced in place while Keep and the other section survive.
    EXPECT_EQ(IniReadText("sys", "DbPass", ini), "482957");
}

TEST(InOutIniTest, ALinkIsSavedThroughAndEveryKeyAnOperationDoesNotWriteKept) {
    // The folder is trusted: a link there is its owner's, say to a shared
    // file of the administrator's.
    znt::test::WorkFolder work;
    const fs::path shared = work.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755); // only its owner may write it, whatever the umask
    const fs::path target = shared / "InOut.ini";
    WriteStringToFile(target, "[sys]\nTableName=Old\nMainWnd=desk\nOwn=key\n[other]\nx=1\n", false);
    ::chmod(target.c_str(), 0644);
    const fs::path ini = work.path() / "InOut.ini";
    // The path the writers are given is a link in the work folder pointing into shared.
    fs::create_symlink(target, ini);
    ASSERT_TRUE(writeImportKeys(kImport, ini));
    ASSERT_TRUE(writeBackupKeys(kBackup, ini));
    // The link itself is not replaced by a regular file; the writes land in its target.
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_EQ(modeOf(target), 0600u); // it holds the password now
    for (const auto &[key, value] : {std::pair<const char *, std::string>{"TableName", "ReadHistory"},
                                     {"MainWnd", "第二代居民身份证阅读软件"},
                                     {"Own", "key"},
                                     {"StrSql", kBackup.strSql},
                                     {"XmlName", kBackup.xmlName},
                                     {"DbPass", "482957"}})
        EXPECT_EQ(IniReadText("sys", key, ini), value) << key;
    // The target's other section survives both writes.
    EXPECT_EQ(IniReadText("other", "x", target), "1");
    // Replaced in its own folder, with its lock beside it.
    EXPECT_TRUE(fs::exists(shared / "InOut.ini.lock"));
    // No lock appears beside the link, only beside the file it points to.
    EXPECT_FALSE(fs::exists(work.path() / "InOut.ini.lock"));
}

TEST(InOutIniTest, BackupFileNames) {
    struct Case {
        const char *chosen, *used;
    } cases[] = {
        {"/d/a.xml", "/d/a.xml"},   {"/d/a.XML", "/d/a.XML"}, {"/d/aXmL", "/d/aXmL"},
        {"/d/a", "/d/a.xml"},       {"/d/a.xm", "/d/a.xm.xml"}, {"/d/a.txt", "/d/a.txt.xml"},
        {"", ".xml"},               {"ml", "ml.xml"},
    };
    // A name is kept when its last three characters spell xml in any case, dot or not ("/d/aXmL");
    // otherwise ".xml" is appended, so "/d/a.xm" becomes "/d/a.xm.xml" and "" becomes ".xml".
    for (auto &c : cases) EXPECT_EQ(backupXmlName(c.chosen), c.used) << c.chosen;
    // Fields are year, month, day, hour, minute, second; only the date appears, with month and day
    // padded to two digits, so 5 and 1 give 05 and 01.
    EXPECT_EQ(defaultBackupName({2024, 5, 1, 9, 30, 0}), "2024-05-01读卡记录");
}
