// The program folder is trusted once, at start-up: a folder that group or
// others can write, or that belongs to another user, stops the real program
// with its box before it writes anything; a log that cannot be opened is
// said on standard error and the program goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FolderTrust.h"
#include "desk/ProgramEnvironment.h"
#include "WorkFolder.h"
#include "uPublic.h"


namespace fs = std::filesystem;
using namespace std::chrono_literals;
using porvan::checkFolderTrust;

namespace {

constexpr uid_t kOtherUser = 65534;

// Makes the folder belong to another user; false when this process may not.
bool giveToAnotherUser(const fs::path &folder) { return ::geteuid() == 0 && ::chown(folder.c_str(), kOtherUser, kOtherUser) == 0; }

void setMode(const fs::path &p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0); }

TEST(FolderTrust, AFolderOfTheUserThatOnlyItCanWriteIsTrusted) {
    znt::test::WorkFolder work;
    for (mode_t mode : {0700, 0755, 0750, 0711}) {
        setMode(work.path(), mode);
        EXPECT_TRUE(checkFolderTrust(work.path()).trusted) << std::oct << mode;
    }
    setMode(work.path(), 0700);
}

TEST(FolderTrust, AFolderThatGroupOrOthersCanWriteIsRefusedWithWhatToDo) {
    znt::test::WorkFolder work;
    for (mode_t mode : {0770, 0720, 0702, 0777, 01777}) {
        setMode(work.path(), mode);
        const porvan::FolderTrust t = checkFolderTrust(work.path());
        EXPECT_FALSE(t.trusted) << std::oct << mode;
        EXPECT_NE(t.notice.find(work.path().string()), std::string::npos) << t.notice;
        EXPECT_NE(t.notice.find("chmod go-w"), std::string::npos) << t.notice;
        EXPECT_NE(t.detail.find("writable by group or others"), std::string::npos) << t.detail;
    }
    setMode(work.path(), 0700);
}

TEST(FolderTrust, ALinkAFileOrNothingAtTheFolderIsRefused) {
    znt::test::WorkFolder work;
    fs::create_directory(work.path() / "real");
    setMode(work.path() / "real", 0700);
    fs::create_directory_symlink(work.path() / "real", work.path() / "link");
    work.write("file", "x");
    struct Case {
        const char *name;
        const char *detail;
    } cases[] = {{"link", "symbolic link"}, {"file", "not a folder"}, {"missing", "No such file"}};
    EXPECT_TRUE(checkFolderTrust(work.path() / "real").trusted);
    for (const Case &c : cases) {
        const porvan::FolderTrust t = checkFolderTrust(work.path() / c.name);
        EXPECT_FALSE(t.trusted) << c.name;
        EXPECT_NE(t.detail.find(c.detail), std::string::npos) << t.detail;
    }
}

TEST(FolderTrust, AFolderOfAnotherUserIsRefusedAndOneOfRootTrusted) {
    znt::test::WorkFolder work;
    const fs::path folder = work.path() / "theirs";
    fs::create_directory(folder);
    setMode(folder, 0755);
    if (!giveToAnotherUser(folder)) GTEST_SKIP() << "cannot give a folder to another user";
    const porvan::FolderTrust t = checkFolderTrust(folder);
    EXPECT_FALSE(t.trusted);
    EXPECT_NE(t.detail.find("owned by uid 65534"), std::string::npos) << t.detail;
    EXPECT_NE(t.notice.find("chown"), std::string::npos) << t.notice;
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    EXPECT_TRUE(checkFolderTrust(folder).trusted);
}

#ifdef PORVAN_PROGRAM

// The desk program as a child, its standard error in a file outside the
// program folder.
class Program {
public:
    Program(const fs::path &home, const fs::path &errors) {
        porvan::test::ProgramEnvironment env(home.string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char program[] = PORVAN_PROGRAM;
        char *argv[] = {program, nullptr};
        rc_ = posix_spawn(&pid_, program, &actions, nullptr, argv, env.envp());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return rc_ == 0; }
    // SIGTERM (which closes a box that is up), then the exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + 60s;
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        if (done != pid_) return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int rc_ = -1;
    bool ended_ = false;
};

bool waitFor(const std::function<bool()> &condition) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::set<std::string> namesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

struct RefusedFolderCase {
    const char *name;
    mode_t mode;
    bool otherOwner;
    const char *detail;
};

class ProgramFolderRefused : public ::testing::TestWithParam<RefusedFolderCase> {};

TEST_P(ProgramFolderRefused, TheBoxAndACleanStopWithNothingWritten) {
    const RefusedFolderCase &c = GetParam();
    znt::test::WorkFolder work;
    const fs::path home = work.path() / "program";
    fs::create_directory(home);
    // What start-up would otherwise read or change.
    porvan::WriteStringToFile(home / "Quenda.ini", "[Sys]\nCycRead=0\n", false);
    setMode(home, c.mode);
    if (c.otherOwner && !giveToAnotherUser(home)) GTEST_SKIP() << "cannot give a folder to another user";
    const std::set<std::string> before = namesIn(home);
    const fs::path errors = work.path() / "stderr.txt";
    Program program(home, errors);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitFor([&] { return porvan::ReadFileToString(errors).find("start-up ends") != std::string::npos; }))
        << porvan::ReadFileToString(errors);
    const std::string said = porvan::ReadFileToString(errors);
    EXPECT_NE(said.find(home.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.detail), std::string::npos) << said;
    std::this_thread::sleep_for(300ms); // the box is up
    EXPECT_EQ(program.stop(), 1);
    EXPECT_EQ(namesIn(home), before);
    EXPECT_EQ(porvan::ReadFileToString(home / "Quenda.ini"), "[Sys]\nCycRead=0\n");
    ::chown(home.c_str(), ::geteuid(), ::getegid());
    setMode(home, 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ProgramFolderRefused,
    ::testing::Values(RefusedFolderCase{"GroupWritable", 0775, false, "writable by group or others (mode 0775)"},
                      RefusedFolderCase{"OthersWritable", 0757, false, "writable by group or others (mode 0757)"},
                      RefusedFolderCase{"OfAnotherUser", 0755, true, "owned by uid 65534"}),
    [](const ::testing::TestParamInfo<RefusedFolderCase> &info) { return std::string(info.param.name); });

TEST(ProgramLog, ALinkedLogIsSaidOnStandardErrorAndTheProgramGoesOn) {
    znt::test::WorkFolder work;
    const fs::path home = work.path() / "program";
    fs::create_directory(home);
    setMode(home, 0700);
    porvan::WriteStringToFile(work.path() / "elsewhere.log", "kept\n", false);
    fs::create_symlink(work.path() / "elsewhere.log", home / "Porvan.log");
    const fs::path errors = work.path() / "stderr.txt";
    Program program(home, errors);
    ASSERT_TRUE(program.started());
    // Start-up goes on: the history is made.
    ASSERT_TRUE(waitFor([&] { return fs::exists(home / "idcardinfocard.mdb"); }));
    ASSERT_TRUE(waitFor([&] { return porvan::ReadFileToString(errors).find("Porvan.log not opened") != std::string::npos; }))
        << porvan::ReadFileToString(errors);
    const std::string said = porvan::ReadFileToString(errors);
    EXPECT_NE(said.find("a symbolic link"), std::string::npos) << said;
    EXPECT_EQ(program.stop(), 0);
    // Said once.
    const std::string end = porvan::ReadFileToString(errors);
    EXPECT_EQ(end.find("Porvan.log not opened"), end.rfind("Porvan.log not opened")) << end;
    EXPECT_TRUE(fs::is_symlink(home / "Porvan.log"));
    EXPECT_EQ(porvan::ReadFileToString(work.path() / "elsewhere.log"), "kept\n");
}

#endif

} // namespace
