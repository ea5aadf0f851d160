// Install options, the unit file and catalog, and install / uninstall into a
// temporary root with fake systemctl and journalctl on PATH.
#include "ServiceIdentity.h"
#include "ServiceInstall.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace svc;
using namespace svc::test;

namespace {


// The program name and "install" fill argv[0] and argv[1], so the given words are parsed from
// index 2. Args keeps the strings and the argv array alive during the call.
InstallSettings parse(std::vector<std::string> words) {
    words.insert(words.begin(), {"VelcaroSvr", "install"});
    Args args(std::move(words));
    return parseInstallOptions(args.argc(), args.argv.data());
}

// Returns the invalid_argument text, or an empty string when the options parse; any other
// exception passes through.
std::string parseError(std::vector<std::string> words) {
    try {
        parse(std::move(words));
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "";
}

TEST(ServiceInstallOptions, CollectTheSettings) {
    InstallSettings defaults = parse({});
    EXPECT_EQ(defaults.startType, 2);
    EXPECT_EQ(defaults.account, "LocalSystem");
    EXPECT_FALSE(defaults.password);
    EXPECT_FALSE(defaults.configPath);

    // Option names match in any case, as "-START-type" and "-Config" show.
    InstallSettings s = parse({"-START-type", "3", "-Config", "/etc/x.cfg", "-account", "me", "-password", "pw"});
    EXPECT_EQ(s.startType, 3);
    EXPECT_EQ(s.configPath.value_or(""), "/etc/x.cfg");
    EXPECT_EQ(s.account, "me");
    EXPECT_EQ(s.password.value_or(""), "pw");

    // A word that is no option is skipped; a later option overrides an earlier one.
    InstallSettings skipped = parse({"word", "-account", "me", "-config", "/a", "-config", "/b"});
    EXPECT_EQ(skipped.account, "me");
    EXPECT_EQ(skipped.configPath.value_or(""), "/b");

    // An option without a value is ignored.
    EXPECT_EQ(parse({"-account"}).account, "LocalSystem");
    // A trailing "-start-type" without a value leaves the 4 set before it.
    EXPECT_EQ(parse({"-start-type", "4", "-start-type"}).startType, 4);
}

TEST(ServiceInstallOptions, RejectBadOptions) {
    const std::string startTypeError = "service start type must be a number between 2 and 4";
    // Only a single digit from 2 to 4 is taken. Leading or trailing spaces, the empty text and 23
    // are refused, not trimmed or cut.
    for (const char *value : {"5", "23", "x", "1", "", " 2", "2 "})
        EXPECT_EQ(parseError({"-start-type", value}), startTypeError) << value;
    EXPECT_EQ(parseError({"-foo", "1"}), "unknown parameter: -foo");
    // An unknown option is refused even as the last word, with no value after it.
    EXPECT_EQ(parseError({"-account", "me", "-foo"}), "unknown parameter: -foo");
    // A lone "-" after -account is read as its value, so it raises no error.
    EXPECT_EQ(parseError({"-account", "-"}), "");
}

TEST(ServiceUnitFile, QuotesEveryValueOfExecStart) {
    struct Case {
        std::string program;
        std::optional<std::string> config;
        std::string expected;
    };
    // Both values are put in double quotes. A quote, a backslash, control characters and bytes
    // that are not valid UTF-8 are written as C-style escapes, while valid UTF-8 passes as it is.
    // % and $ are doubled, since systemd expands specifiers and variables in ExecStart even inside
    // quotes. A newline in the config path therefore stays on the ExecStart line, and ";
    // /bin/evil" stays quoted text.
    const Case cases[] = {
        {"/opt/v/VelcaroSvr", std::nullopt, "\"/opt/v/VelcaroSvr\" serve"},
        {"/opt/v/VelcaroSvr", "/etc/x.cfg", "\"/opt/v/VelcaroSvr\" serve -config \"/etc/x.cfg\""},
        {"/opt/my dir/VelcaroSvr", "a b", "\"/opt/my dir/VelcaroSvr\" serve -config \"a b\""},
        {"/opt/v/VelcaroSvr", "x\" --evil \"y", "\"/opt/v/VelcaroSvr\" serve -config \"x\\\" --evil \\\"y\""},
        {"/opt/v/VelcaroSvr", "a\nExecStartPre=/bin/evil", "\"/opt/v/VelcaroSvr\" serve -config \"a\\nExecStartPre=/bin/evil\""},
        {"/opt/v/VelcaroSvr", "c:\\dir\\", "\"/opt/v/VelcaroSvr\" serve -config \"c:\\\\dir\\\\\""},
        {"/opt/%n/VelcaroSvr", "%h/$HOME/${X}", "\"/opt/%%n/VelcaroSvr\" serve -config \"%%h/$$HOME/$${X}\""},
        {"/opt/v/VelcaroSvr", "; /bin/evil", "\"/opt/v/VelcaroSvr\" serve -config \"; /bin/evil\""},
        {"/opt/v/VelcaroSvr", "tab\tcr\rbell\x07", "\"/opt/v/VelcaroSvr\" serve -config \"tab\\tcr\\rbell\\x07\""},
        {"/opt/v/VelcaroSvr", "配置/读卡.cfg", "\"/opt/v/VelcaroSvr\" serve -config \"配置/读卡.cfg\""},
        {"/opt/v/VelcaroSvr", "bad\xff\xc3", "\"/opt/v/VelcaroSvr\" serve -config \"bad\\xff\\xc3\""},
    };
    for (const Case &c : cases) EXPECT_EQ(execStartLine(c.program, c.config), c.expected) << c.expected;
}

TEST(ServiceUnitFile, MapsTheAccountToUser) {
    // LocalSystem in any case maps to root, and other names pass through as they are; an empty
    // result means refused.
    EXPECT_EQ(unitUser("LocalSystem"), "root");
    EXPECT_EQ(unitUser("localsystem"), "root");
    EXPECT_EQ(unitUser("velcaro"), "velcaro");
    EXPECT_EQ(unitUser("svc-reader.1"), "svc-reader.1");
    // A numeric account is a uid as systemd reads one.
    for (const char *uid : {"0", "1001", "65534", "65536", "4294967294"}) EXPECT_EQ(unitUser(uid), uid);
    // Refused are names with spaces, control characters, % or \, a leading '-' or a $, and numbers
    // with a leading zero. Also refused are 65535 and 4294967295, which systemd does not take as
    // user ids, and anything above 32 bits.
    for (const char *bad : {"", "a b", "me\nExecStartPre=/bin/evil", "%u", "DOMAIN\\user", "-x", "1a$b", "00", "01001",
                            "65535", "4294967295", "4294967296", "99999999999", "18446744073709551617"})
        EXPECT_EQ(unitUser(bad), "") << bad;
}

TEST(ServiceUnitFile, RefusesProgramPathsSystemdRefuses) {
    // Spaces, % and $, non-ASCII and even invalid UTF-8 are allowed, because execStartLine escapes
    // them. Quotes, apostrophes, backslashes and control characters, DEL included, are not.
    for (const char *good : {"/opt/v/VelcaroSvr", "/opt/my dir/VelcaroSvr", "/opt/%n $X/VelcaroSvr", "/opt/配置/VelcaroSvr",
                             "/opt/bad\xff/VelcaroSvr"})
        EXPECT_TRUE(programPathAccepted(good)) << good;
    for (const char *bad : {"/opt/a\"b/VelcaroSvr", "/opt/a'b/VelcaroSvr", "/opt/a\\b/VelcaroSvr", "/opt/a\nb/VelcaroSvr",
                            "/opt/a\rb/VelcaroSvr", "/opt/a\tb/VelcaroSvr", "/opt/a\x07" "b/VelcaroSvr", "/opt/a\x7f/VelcaroSvr"})
        EXPECT_FALSE(programPathAccepted(bad)) << bad;
}

// systemd itself parses what install writes, where its analyzer is installed.
TEST(ServiceUnitFile, SystemdAcceptsHostileValues) {
    // command -v exits with 0 only when the shell finds the program, so std::system returns 0 only
    // then.
    if (std::system("command -v systemd-analyze > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir dir;
    // An executable whose path holds characters that need escaping (systemd
    // refuses quotes and backslashes in an executable's name altogether).
    fs::path program = dir.path() / "odd %n $X dir" / "VelcaroSvr";
    fs::create_directories(program.parent_path());
    // The copy of /bin/true gives verify a real executable at the odd path.
    fs::copy_file("/bin/true", program);
    for (const char *config : {"/etc/x.cfg", "a\nExecStartPre=/bin/evil", "x\" --evil \"y", "%h$HOME\\", "; /bin/x",
                               "bad\xff"}) {
        fs::path unit = dir.path() / "probe.service";
        std::string text = unitFileText(program.string(), std::string(config), "root");
        // No value starts a line of its own.
        EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << config;
        writeFile(unit, text);
        // The analyzer's output goes to a log file that is shown when verify fails.
        std::string command = "systemd-analyze verify '" + unit.string() + "' > '" + dir.str() + "/verify.log' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << config << "\n" << readFile(dir.path() / "verify.log");
    }
}

// The accounts and program paths that install refuses are the ones systemd
// refuses to load, and the edge values it keeps load.
TEST(ServiceUnitFile, SystemdDrawsTheSameLines) {
    if (std::system("command -v systemd-analyze > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir dir;
    // Writes a unit for the program in folderName, run as user, and reports whether
    // systemd-analyze verify accepts it. The copy overwrites, so the "plain" folder can be reused.
    auto verifies = [&](const std::string &folderName, const std::string &user) {
        fs::path program = dir.path() / folderName / "VelcaroSvr";
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
        fs::path unit = dir.path() / "probe.service";
        writeFile(unit, unitFileText(program.string(), std::nullopt, user));
        std::string command = "systemd-analyze verify '" + unit.string() + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    for (const char *user : {"0", "65534", "4294967294", "svc-reader.1"}) {
        EXPECT_FALSE(unitUser(user).empty()) << user;
        EXPECT_TRUE(verifies("plain", user)) << user;
    }
    // A leading zero and the two ids systemd treats as invalid are refused by both unitUser and
    // verify.
    for (const char *user : {"01", "65535", "4294967295", "4294967296"}) {
        EXPECT_TRUE(unitUser(user).empty()) << user;
        EXPECT_FALSE(verifies("plain", user)) << user;
    }
    // One folder name for each refused kind of character; programPathAccepted and verify must both
    // refuse all of them.
    for (const char *folder : {"q\"q", "s'q", "b\\b", "n\nn", "t\tt", "d\x7f"}) {
        EXPECT_FALSE(programPathAccepted((dir.path() / folder / "VelcaroSvr").string())) << folder;
        EXPECT_FALSE(verifies(folder, "root")) << folder;
    }
}

// Install and uninstall on a temporary root.
class ServiceInstallTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir.path() / "root";
    FakeSystemTools tools{dir.path() / "tools"};
    // root lies inside the temporary folder, and PATH names only the fake tool folder, so
    // systemctl and journalctl resolve to the fakes.
    ScopedEnv path{"PATH", tools.path()};
    std::string program = "/opt/velcaro/VelcaroSvr";
    char *outText = nullptr;
    std::size_t outSize = 0;
    std::FILE *out = nullptr;

    void SetUp() override {
        fs::create_directories(root);
        // open_memstream keeps outText and outSize current at each flush and close; the buffer is
        // freed only after the stream is closed.
        out = open_memstream(&outText, &outSize);
    }
    void TearDown() override {
        if (out) std::fclose(out);
        std::free(outText);
    }

    InstallEnvironment env() {
        InstallEnvironment e;
        e.root = root.string();
        e.programPath = program;
        e.out = out;
        // A 1 ms interval and a limit of 5 queries keep the stop waits short.
        e.stopQueryInterval = std::chrono::milliseconds(1);
        e.stopQueryLimit = 5;
        return e;
    }
    // The stream is closed before its buffer is freed and a new one is opened, so each check sees
    // only what came after the reset.
    void resetOutput() {
        std::fclose(out);
        std::free(outText);
        outText = nullptr;
        outSize = 0;
        out = open_memstream(&outText, &outSize);
    }
    std::string output() {
        // The flush makes outText and outSize reflect every write so far.
        std::fflush(out);
        return std::string(outText, outSize);
    }
    // Install calls systemctl and journalctl only when this folder exists under the root, as the
    // tests with and without it show.
    void systemdRuns() { fs::create_directories(root / "run/systemd/system"); }

    // Paths as seen under the root: the unit and the catalog lie below usr/local/lib/systemd, the
    // links below etc/systemd/system.
    fs::path unitFile() const { return root / "usr/local/lib/systemd/system/Velcaro-Service.service"; }
    fs::path wantsLink() const { return root / "etc/systemd/system/multi-user.target.wants/Velcaro-Service.service"; }
    fs::path maskLink() const { return root / "etc/systemd/system/Velcaro-Service.service"; }
    fs::path catalogFile() const { return root / "usr/local/lib/systemd/catalog/Velcaro-Service.catalog"; }

    bool install(const InstallSettings &s) { return installService(s.configPath, s.startType, s.account, s.password, env()); }
};

std::string expectedUnit(const std::string &execStart, const std::string &user) {
    // Type=notify matches the sd_notify status messages the service sends, and %S is systemd's
    // state directory, so WorkingDirectory is the folder that StateDirectory creates.
    return "# Velcaro service for TXV-RAZ Reader device.\n"
           "[Unit]\n"
           "Description=Velcaro Service\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           execStart +
           "\n"
           "User=" +
           user +
           "\n"
           "StateDirectory=Velcaro-Service\n"
           "WorkingDirectory=%S/Velcaro-Service\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

TEST_F(ServiceInstallTest, WritesTheUnitAndCatalogForEachStartType) {
    struct Case {
        InstallSettings settings;
        std::string execStart;
        std::string user;
        bool wanted;
        bool masked;
    };
    InstallSettings plain;
    InstallSettings demand;
    demand.startType = 3;
    demand.configPath = "/etc/velcaro/a.cfg";
    InstallSettings disabled;
    disabled.startType = 4;
    disabled.account = "velcaro";
    // Start type 2 adds a link in multi-user.target.wants, 3 adds no link, and 4 masks the unit
    // with a link to /dev/null. The config path and the account change only ExecStart and User.
    const Case cases[] = {
        {plain, "\"/opt/velcaro/VelcaroSvr\" serve", "root", true, false},
        {demand, "\"/opt/velcaro/VelcaroSvr\" serve -config \"/etc/velcaro/a.cfg\"", "root", false, false},
        {disabled, "\"/opt/velcaro/VelcaroSvr\" serve", "velcaro", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.execStart + " " + std::to_string(c.settings.startType));
        ASSERT_TRUE(install(c.settings)) << output();
        EXPECT_EQ(output(), "Velcaro-Service is installed.\n");
        EXPECT_EQ(readFile(unitFile()), expectedUnit(c.execStart, c.user));
        EXPECT_EQ(fs::is_symlink(wantsLink()), c.wanted);
        if (c.wanted) {
            // The link names the unit as systemd on that system sees it, without the temporary
            // root in front.
            EXPECT_EQ(fs::read_symlink(wantsLink()), "/usr/local/lib/systemd/system/Velcaro-Service.service");
        }
        EXPECT_EQ(fs::is_symlink(maskLink()), c.masked);
        if (c.masked) {
            EXPECT_EQ(fs::read_symlink(maskLink()), "/dev/null");
        }
        EXPECT_EQ(readFile(catalogFile()), catalogText());

        resetOutput();
        ASSERT_TRUE(uninstallService(env())) << output();
        EXPECT_EQ(output(), "Velcaro-Service is removed.\n");
        // symlink_status makes a dangling link count as present, so a left-over link fails here
        // too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile())));
        EXPECT_FALSE(fs::exists(fs::symlink_status(wantsLink())));
        EXPECT_FALSE(fs::exists(fs::symlink_status(maskLink())));
        EXPECT_FALSE(fs::exists(catalogFile()));
        resetOutput();
    }
    // systemd does not run on this root: no tool is called.
    EXPECT_TRUE(tools.calls().empty());
}

TEST_F(ServiceInstallTest, CatalogHoldsTheMessageTable) {
    const std::string text = catalogText();
    // Each message id is a fixed prefix followed by the event id in eight lower-case hex digits,
    // as 0x4000000A shows.
    for (const auto &[id, message] : std::vector<std::pair<std::string, std::string>>{
             {"b774de8eb42a4aa19935b0af00000001", "Velcaro Service"},
             {"b774de8eb42a4aa19935b0af4000000a", "Velcaro Service Startup"},
             {"b774de8eb42a4aa19935b0af4000000b", "Velcaro Service Running"},
             {"b774de8eb42a4aa19935b0af4000000c", "Velcaro Service Shutdown"},
             {"b774de8eb42a4aa19935b0afc000000d", "Velcaro Service Failure"}}) {
        EXPECT_NE(text.find("-- " + id + "\nSubject: " + message + "\nDefined-By: Velcaro-Service\n\n" + message + "\n"),
                  std::string::npos)
            << id;
    }
    EXPECT_EQ(journalMessageId(0x4000000A), "b774de8eb42a4aa19935b0af4000000a");

    // journald's own tools read it, where they are installed.
    if (std::system("command -v /usr/bin/journalctl > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "journalctl is not installed";
    InstallSettings plain;
    ASSERT_TRUE(install(plain)) << output();
    // --root makes journalctl work on the temporary root: it builds the catalog database from the
    // installed file, then lists it into list.txt.
    std::string command = "/usr/bin/journalctl --root='" + root.string() + "' --update-catalog && /usr/bin/journalctl --root='" +
                          root.string() + "' --list-catalog > '" + dir.str() + "/list.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string list = readFile(dir.path() / "list.txt");
    EXPECT_NE(list.find("b774de8eb42a4aa19935b0af4000000a Velcaro-Service: Velcaro Service Startup"), std::string::npos)
        << list;
    EXPECT_NE(list.find("b774de8eb42a4aa19935b0afc000000d Velcaro-Service: Velcaro Service Failure"), std::string::npos)
        << list;
}

TEST_F(ServiceInstallTest, CallsSystemdWhenItRuns) {
    systemdRuns();
    // is-active answers inactive, so uninstall asks once and sends no stop.
    tools.setStates({"inactive"});
    InstallSettings plain;
    ASSERT_TRUE(install(plain)) << output();
    ASSERT_TRUE(uninstallService(env())) << output();
    // Install reloads and updates the catalog. Uninstall first asks whether the unit runs, then
    // repeats those two steps after the removal.
    EXPECT_EQ(tools.calls(), (std::vector<std::string>{"systemctl daemon-reload", "journalctl --update-catalog",
                                                       "systemctl is-active Velcaro-Service.service",
                                                       "systemctl daemon-reload", "journalctl --update-catalog"}));
    // Not running: the stop is refused silently and the removal goes on.
    EXPECT_EQ(output(), "Velcaro-Service is installed.\nVelcaro-Service is removed.\n");
}

TEST_F(ServiceInstallTest, NeverWritesThePassword) {
    systemdRuns();
    InstallSettings s;
    s.account = "velcaro";
    s.password = "S3cret-Passw0rd";
    ASSERT_TRUE(install(s)) << output();
    // Every regular file under the test folder is searched, the unit and the catalog included.
    for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(readFile(entry.path()).find("S3cret-Passw0rd"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(output().find("S3cret"), std::string::npos);
}

// The names of a folder's entries that are no folders.
std::vector<std::string> folderNames(const fs::path &folder) {
    // Subfolders are skipped and the names sorted, so a left-over temporary file shows up as an
    // extra name whatever the folder's order.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ServiceInstallTest, FailuresReportAndLeaveNoHalfService) {
    InstallSettings plain;
    // A second install finds the service there.
    ASSERT_TRUE(install(plain));
    std::string before = readFile(unitFile());
    resetOutput();
    EXPECT_FALSE(install(plain));
    // An existing unit fails the install with this text and the code 0x11, and the unit is left as
    // it was.
    EXPECT_EQ(output(), "CreateService failed with error code: 0x00000011\n");
    EXPECT_EQ(readFile(unitFile()), before);
    ASSERT_TRUE(uninstallService(env()));

    // An account or a program path that systemd refuses: refused with the
    // reason, and nothing is written.
    resetOutput();
    // A refused account or program path throws invalid_argument before anything is written or
    // printed, as the checks after the loops show.
    for (const char *account : {"me\nExecStartPre=/bin/evil", "4294967295", "99999999999"}) {
        InstallSettings badAccount;
        badAccount.account = account;
        try {
            install(badAccount);
            ADD_FAILURE() << "installed with " << account;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "the account is not a user name or user id that systemd accepts");
        }
    }
    for (const char *path : {"/opt/a\"b/VelcaroSvr", "/opt/a\\b/VelcaroSvr", "/opt/a\nExecStartPre=/x/VelcaroSvr"}) {
        program = path;
        try {
            install(plain);
            ADD_FAILURE() << "installed with " << path;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(),
                         "the program path holds a quote, a backslash or a control character, which systemd does not accept");
        }
    }
    // Restores the program path that env() hands to later installs.
    program = "/opt/velcaro/VelcaroSvr";
    EXPECT_EQ(output(), "");
    // The first install made this folder and it stays after uninstall; it now holds no file,
    // temporary or otherwise.
    EXPECT_TRUE(folderNames(unitFile().parent_path()).empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(wantsLink())));
    EXPECT_FALSE(fs::exists(catalogFile()));

    // systemd refuses the reload: the unit and its link are taken away again.
    systemdRuns();
    // The fake systemctl exits with 1 on daemon-reload, and that exit status is the code shown in
    // the message.
    tools.failWith("daemon-reload", 1);
    resetOutput();
    EXPECT_FALSE(install(plain));
    EXPECT_EQ(output(), "CreateService failed with error code: 0x00000001\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(wantsLink())));
}

TEST_F(ServiceInstallTest, CatalogFailureKeepsTheServiceInstalled) {
    // A folder where the catalog file belongs cannot be replaced by a file;
    // the temporary file made for it is gone again.
    fs::create_directories(catalogFile() / "x");
    InstallSettings plain;
    // The failed catalog write makes install return false, but the unit it wrote first stays.
    EXPECT_FALSE(install(plain));
    EXPECT_EQ(output(), "Cannot register service with Windows Event Log. Error creating key: 21\n");
    EXPECT_TRUE(fs::exists(unitFile()));
    EXPECT_TRUE(folderNames(catalogFile().parent_path()).empty());

    // Removal of the service works, the catalog's does not: the failure and
    // the removal text on one line, and the removal reports the failure.
    resetOutput();
    EXPECT_FALSE(uninstallService(env()));
    EXPECT_EQ(output(), "Service cannot be unregistered with Windows Event Log. Error deleting key: 21"
                        "Velcaro-Service is removed.\n");
    // The unit is removed even though uninstall returns false because of the catalog.
    EXPECT_FALSE(fs::exists(unitFile()));
}

// A link planted where the unit or the catalog belongs is never written
// through: the catalog replaces the link, the unit refuses the name.
TEST_F(ServiceInstallTest, PlantedLinksAreNotWrittenThrough) {
    const fs::path victim = dir.path() / "victim";
    writeFile(victim, "precious");
    fs::create_directories(catalogFile().parent_path());
    fs::create_symlink(victim, catalogFile());
    InstallSettings plain;
    ASSERT_TRUE(install(plain)) << output();
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(catalogFile()));
    EXPECT_EQ(readFile(catalogFile()), catalogText());
    // The catalog gets mode 0644, and the unit gets the same mode.
    EXPECT_EQ(fs::status(catalogFile()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(fs::status(unitFile()).permissions(), fs::status(catalogFile()).permissions());
    // Nothing but the files themselves is left in the folders.
    EXPECT_EQ(folderNames(unitFile().parent_path()), std::vector<std::string>{"Velcaro-Service.service"});
    EXPECT_EQ(folderNames(catalogFile().parent_path()), std::vector<std::string>{"Velcaro-Service.catalog"});
    ASSERT_TRUE(uninstallService(env())) << output();
    EXPECT_EQ(readFile(victim), "precious");

    // A link at the unit's name, dangling or not, is something there: the
    // install fails as for an installed service and writes nothing through it.
    for (const fs::path &target : {victim, dir.path() / "missing"}) {
        SCOPED_TRACE(target.string());
        fs::create_symlink(target, unitFile());
        resetOutput();
        EXPECT_FALSE(install(plain));
        EXPECT_EQ(output(), "CreateService failed with error code: 0x00000011\n");
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
        EXPECT_EQ(fs::read_symlink(unitFile()), target);
        EXPECT_EQ(folderNames(unitFile().parent_path()), std::vector<std::string>{"Velcaro-Service.service"});
        // The link is removed so that the next target starts from a free unit name.
        fs::remove(unitFile());
    }
}

TEST_F(ServiceInstallTest, UninstallOfAMissingServiceFails) {
    EXPECT_FALSE(uninstallService(env()));
    EXPECT_EQ(output(), "OpenService failed w/err 0x00000002\n");
    resetOutput();
    InstallEnvironment noRoot = env();
    // A root that does not exist fails one step earlier, with its own message.
    noRoot.root = (dir.path() / "missing").string();
    EXPECT_FALSE(uninstallService(noRoot));
    EXPECT_EQ(output(), "OpenSCManager failed w/err 0x00000002\n");
}

TEST_F(ServiceInstallTest, UninstallStopsARunningService) {
    struct Case {
        std::vector<std::string> states; // answers to is-active, the first before the stop
        std::string text;
        bool ok;
    };
    // The first answer is taken before the stop. Afterwards inactive or failed ends the wait as
    // stopped and active ends it as failed, while deactivating is asked again up to the limit of 5
    // queries from env(). A failed stop makes uninstall return false, but the unit is removed all
    // the same.
    const Case cases[] = {
        {{"active", "deactivating", "deactivating", "inactive"},
         "Stopping Velcaro-Service...\nVelcaro-Service is stopped.\nVelcaro-Service is removed.\n", true},
        {{"active", "failed"}, "Stopping Velcaro-Service.\nVelcaro-Service is stopped.\nVelcaro-Service is removed.\n", true},
        // Still running after the stop: it failed to stop, the removal goes on.
        {{"active", "active"}, "Stopping Velcaro-Service.\nVelcaro-Service failed to stop.\nVelcaro-Service is removed.\n",
         false},
        // The wait is bounded (5 queries here).
        {{"active", "deactivating"},
         "Stopping Velcaro-Service......\nVelcaro-Service failed to stop.\nVelcaro-Service is removed.\n", false},
    };
    systemdRuns();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        InstallSettings plain;
        ASSERT_TRUE(install(plain));
        resetOutput();
        tools.setStates(c.states);
        EXPECT_EQ(uninstallService(env()), c.ok);
        EXPECT_EQ(output(), c.text);
        EXPECT_FALSE(fs::exists(unitFile()));
        resetOutput();
    }
    auto calls = tools.calls();
    // The stop uses --no-block, so systemctl returns at once and the wait is done through the
    // is-active queries.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "systemctl stop --no-block Velcaro-Service.service"), calls.end());
}

} // namespace
