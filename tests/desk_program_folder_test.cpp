// The program folder is trusted once, at start-up: a folder that group or
// others can write, or that belongs to another user, stops the real program
// with its box before it writes anything; a log that cannot be opened is
// said on standard error and the program goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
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
constexpr uid_t kThirdUser = 65533;

// Gives the folder or link (itself, not what it leads to) to another user;
// false when this process may not.
bool giveTo(const fs::path &p, uid_t user) { return ::geteuid() == 0 && ::lchown(p.c_str(), user, user) == 0; }
bool giveToAnotherUser(const fs::path &p) { return giveTo(p, kOtherUser); }

void setMode(const fs::path &p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(FolderTrust, AFolderOfTheUserThatOnlyItCanWriteIsTrustedByItsRealPath) {
    znt::test::WorkFolder work;
    for (mode_t mode : {0700, 0755, 0750, 0711}) {
        setMode(work.path(), mode);
        const porvan::FolderTrust t = checkFolderTrust(work.path());
        EXPECT_TRUE(t.trusted) << std::oct << mode << ": " << t.detail;
        EXPECT_EQ(t.folder, work.path());
    }
    setMode(work.path(), 0700);
}

TEST(FolderTrust, AFolderThatGroupOrOthersCanWriteIsRefusedWithWhatToDo) {
    znt::test::WorkFolder work;
    // Sticky or not: others could add names to the program folder itself.
    for (mode_t mode : {0770, 0720, 0702, 0777, 01777}) {
        setMode(work.path(), mode);
        const porvan::FolderTrust t = checkFolderTrust(work.path());
        EXPECT_FALSE(t.trusted) << std::oct << mode;
        EXPECT_EQ(t.failed, work.path());
        EXPECT_TRUE(has(t.notice, work.path().string())) << t.notice;
        EXPECT_TRUE(has(t.notice, "chmod go-w")) << t.notice;
        EXPECT_TRUE(has(t.detail, "writable by group or others")) << t.detail;
    }
    setMode(work.path(), 0700);
}

// Links, ".", ".." and trailing slashes are resolved as realpath does; what
// is checked and used is the real path.
TEST(FolderTrust, APathIsResolvedToItsRealFolderAndAFileALoopOrNothingIsRefused) {
    znt::test::WorkFolder work;
    const fs::path real = work.path() / "real";
    fs::create_directories(real / "sub");
    setMode(real, 0700);
    fs::create_directory_symlink(real, work.path() / "link");
    fs::create_directory_symlink("real/sub", work.path() / "relative");
    fs::create_symlink(work.path() / "loop.b", work.path() / "loop.a");
    fs::create_symlink(work.path() / "loop.a", work.path() / "loop.b");
    work.write("file", "x");
    const std::string w = work.path().string();
    struct Case {
        std::string path;
        fs::path folder;    // trusted: the real path
        const char *detail; // refused: what the log says
    } cases[] = {
        {w + "/real", real, nullptr},
        {w + "/link", real, nullptr},
        {w + "/link/", real, nullptr},
        {w + "//link/./sub/..//", real, nullptr},
        {w + "/relative/..", real, nullptr},
        {w + "/link/sub/../../real", real, nullptr},
        {w + "/file", {}, "file: not a folder"},
        {w + "/file/", {}, "file: not a folder"},
        {w + "/file/..", {}, "file: not a folder"},
        {w + "/missing", {}, "No such file"},
        {w + "/loop.a", {}, "too many symbolic links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const porvan::FolderTrust t = checkFolderTrust(c.path);
        EXPECT_EQ(t.trusted, c.detail == nullptr) << t.detail;
        if (c.detail) {
            EXPECT_TRUE(has(t.detail, c.detail)) << t.detail;
        } else {
            EXPECT_EQ(t.folder, c.folder);
        }
    }
}

// Whoever may rename a folder above the program folder, or re-point a link
// on the way, could swap the folder after the check: every step from / down
// is checked before the next name in it is looked up.
struct AboveCase {
    const char *name;
    bool needsRoot;  // to give folders and links to other users
    // Makes the tree under work; the path to check and the step that fails
    // (empty: trusted).
    std::function<std::pair<std::string, fs::path>(const fs::path &work)> make;
    const char *detail;
};

class FolderTrustAbove : public ::testing::TestWithParam<AboveCase> {};

fs::path folderIn(const fs::path &parent, const char *name, mode_t mode) {
    fs::create_directory(parent / name);
    ::chmod((parent / name).c_str(), mode);
    return parent / name;
}

TEST_P(FolderTrustAbove, EveryFolderAndLinkOnTheWayIsTheUsersOrRootsAndOnlyTheirsToChange) {
    const AboveCase &c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    znt::test::WorkFolder work;
    const auto [path, failed] = c.make(work.path());
    const porvan::FolderTrust t = checkFolderTrust(path);
    EXPECT_EQ(t.trusted, failed.empty()) << t.detail;
    if (failed.empty()) return;
    EXPECT_EQ(t.failed, failed);
    EXPECT_TRUE(has(t.detail, failed.string() + ": " + c.detail)) << t.detail;
    // The box names the folder asked for, the step that failed and what to do.
    EXPECT_TRUE(has(t.notice, path)) << t.notice;
    EXPECT_TRUE(has(t.reason, failed.string())) << t.reason;
    EXPECT_TRUE(has(t.reason, "chmod go-w " + failed.string()) || has(t.reason, "chown")) << t.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FolderTrustAbove,
    ::testing::Values(
        AboveCase{"ParentWritableByOthers", false,
                  [](const fs::path &w) {
                      const fs::path open = folderIn(w, "open", 0777);
                      return std::pair{folderIn(open, "program", 0700).string(), open};
                  },
                  "writable by group or others (mode 0777)"},
        AboveCase{"ParentWritableByGroup", false,
                  [](const fs::path &w) {
                      const fs::path open = folderIn(w, "open", 0770);
                      return std::pair{folderIn(open, "program", 0700).string(), open};
                  },
                  "writable by group or others (mode 0770)"},
        // A link of the user's own, but in a folder others may write: they
        // can put another link in its place.
        AboveCase{"ALinkInAFolderOthersMayWrite", false,
                  [](const fs::path &w) {
                      const fs::path program = folderIn(w, "program", 0700);
                      const fs::path open = folderIn(w, "open", 0777);
                      fs::create_directory_symlink(program, open / "link");
                      return std::pair{(open / "link").string() + "/", open};
                  },
                  "writable by group or others (mode 0777)"},
        AboveCase{"ParentOfAnotherUser", true,
                  [](const fs::path &w) {
                      const fs::path theirs = folderIn(w, "theirs", 0755);
                      const fs::path program = folderIn(theirs, "program", 0700);
                      giveToAnotherUser(theirs);
                      return std::pair{program.string(), theirs};
                  },
                  "owned by uid 65534, not by uid 0 or root (mode 0755)"},
        // PORVAN_HOME with a trailing slash through a link that another user
        // owns (and may re-point), even while it leads to a trusted folder.
        AboveCase{"TrailingSlashThroughALinkOfAnotherUser", true,
                  [](const fs::path &w) {
                      const fs::path program = folderIn(w, "program", 0700);
                      fs::create_directory_symlink(program, w / "link");
                      giveToAnotherUser(w / "link");
                      return std::pair{(w / "link").string() + "/", w / "link"};
                  },
                  "a symbolic link owned by uid 65534"},
        // Others may add names to root's sticky folders but not rename or
        // remove the user's: such a folder passes on the way.
        AboveCase{"StickyParentOfRoot", true,
                  [](const fs::path &w) {
                      const fs::path sticky = folderIn(w, "sticky", 01777);
                      return std::pair{folderIn(sticky, "program", 0700).string(), fs::path()};
                  },
                  ""},
        AboveCase{"StickyParentOfAnotherUser", true,
                  [](const fs::path &w) {
                      const fs::path sticky = folderIn(w, "sticky", 01777);
                      const fs::path program = folderIn(sticky, "program", 0700);
                      giveToAnotherUser(sticky);
                      return std::pair{program.string(), sticky};
                  },
                  "owned by uid 65534"}),
    [](const ::testing::TestParamInfo<AboveCase> &info) { return std::string(info.param.name); });

// A program folder of root's is trusted for an operator who is not root,
// one of a third user is not. A child takes the operator's uid.
TEST(FolderTrust, ForAnOperatorWhoIsNotRootRootsFoldersAndTheOperatorsOwnPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    znt::test::WorkFolder work;
    setMode(work.path(), 0755); // the operator must be able to look in
    const fs::path roots = folderIn(work.path(), "roots", 0755);
    const fs::path own = folderIn(work.path(), "own", 0700);
    const fs::path third = folderIn(work.path(), "third", 0755);
    ASSERT_TRUE(giveTo(own, kOtherUser));
    ASSERT_TRUE(giveTo(third, kThirdUser));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string out = "not switched";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && ::geteuid() == kOtherUser) {
            out.clear();
            for (const fs::path &p : {roots, own, third}) {
                const porvan::FolderTrust t = checkFolderTrust(p);
                out += (t.trusted ? "trusted " : "refused ") + t.detail + "\n";
            }
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string expected = "trusted \ntrusted \nrefused program folder " + third.string() + " refused: " +
                                 third.string() + ": owned by uid 65533, not by uid 65534 or root";
    EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
}

// Once checked, the folder is the real path that was: a link that led to it
// may be re-pointed, a later open still finds the checked folder.
TEST(ProgramFolder, OnceTrustedItIsTheCheckedRealPathForEveryFile) {
    znt::test::WorkFolder work;
    const fs::path real = folderIn(work.path(), "real", 0700);
    const fs::path other = folderIn(work.path(), "other", 0700);
    const fs::path link = work.path() / "link";
    fs::create_directory_symlink(real, link);
    const std::string configured = link.string() + "/";
    ::setenv(porvan::kProgramFolderEnv, configured.c_str(), 1);
    EXPECT_EQ(porvan::programFolder(), fs::path(configured)); // not checked yet
    const porvan::FolderTrust t = porvan::trustProgramFolder();
    ASSERT_TRUE(t.trusted) << t.detail;
    fs::remove(link);
    fs::create_directory_symlink(other, link);
    EXPECT_EQ(porvan::programFolder(), real);
    EXPECT_EQ(porvan::programFile("Quenda.ini"), real / "Quenda.ini");
    // Another folder as found is not the checked one.
    ::setenv(porvan::kProgramFolderEnv, other.c_str(), 1);
    EXPECT_EQ(porvan::programFolder(), other);
    ::unsetenv(porvan::kProgramFolderEnv);
}

#ifdef PORVAN_PROGRAM

// The desk program as a child, its standard error in a file outside the
// program folder.
class Program {
public:
    Program(const fs::path &home, const fs::path &errors, const fs::path &file = PORVAN_PROGRAM) {
        porvan::test::ProgramEnvironment env(home.string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = file.string();
        char *argv[] = {program.data(), nullptr};
        rc_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.envp());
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

// A folder made by make: what PORVAN_HOME says, the real folder it leads to.
struct MadeFolder {
    std::string env;
    fs::path home;
};

struct RefusedFolderCase {
    const char *name;
    bool needsRoot; // to give folders and links to other users
    std::function<MadeFolder(const fs::path &work)> make;
    const char *failing; // the step that fails, under work
    const char *detail;
};

class ProgramFolderRefused : public ::testing::TestWithParam<RefusedFolderCase> {};

TEST_P(ProgramFolderRefused, TheBoxAndACleanStopWithNothingWritten) {
    const RefusedFolderCase &c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "cannot give a folder to another user";
    znt::test::WorkFolder work;
    const MadeFolder made = c.make(work.path());
    // What start-up would otherwise read or change.
    porvan::WriteStringToFile(made.home / "Quenda.ini", "[Sys]\nCycRead=0\n", false);
    const std::set<std::string> before = namesIn(made.home);
    const fs::path errors = work.path() / "stderr.txt";
    Program program(made.env, errors);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitFor([&] { return porvan::ReadFileToString(errors).find("start-up ends") != std::string::npos; }))
        << porvan::ReadFileToString(errors);
    const std::string said = porvan::ReadFileToString(errors);
    EXPECT_TRUE(has(said, "program folder " + made.env + " refused: ")) << said;
    EXPECT_TRUE(has(said, (work.path() / c.failing).string() + ": " + c.detail)) << said;
    std::this_thread::sleep_for(300ms); // the box is up
    EXPECT_EQ(program.stop(), 1);
    EXPECT_EQ(namesIn(made.home), before);
    EXPECT_EQ(porvan::ReadFileToString(made.home / "Quenda.ini"), "[Sys]\nCycRead=0\n");
}

MadeFolder programIn(const fs::path &parent, mode_t mode) { return {(parent / "program").string(), folderIn(parent, "program", mode)}; }

INSTANTIATE_TEST_SUITE_P(
    Folders, ProgramFolderRefused,
    ::testing::Values(
        RefusedFolderCase{"GroupWritable", false, [](const fs::path &w) { return programIn(w, 0775); }, "program",
                          "writable by group or others (mode 0775)"},
        RefusedFolderCase{"OthersWritable", false, [](const fs::path &w) { return programIn(w, 0757); }, "program",
                          "writable by group or others (mode 0757)"},
        RefusedFolderCase{"OfAnotherUser", true,
                          [](const fs::path &w) {
                              MadeFolder made = programIn(w, 0755);
                              giveToAnotherUser(made.home);
                              return made;
                          },
                          "program", "owned by uid 65534"},
        RefusedFolderCase{"ParentWritableByOthers", false,
                          [](const fs::path &w) { return programIn(folderIn(w, "open", 0777), 0700); }, "open",
                          "writable by group or others (mode 0777)"},
        RefusedFolderCase{"ParentOfAnotherUser", true,
                          [](const fs::path &w) {
                              const fs::path theirs = folderIn(w, "theirs", 0755);
                              MadeFolder made = programIn(theirs, 0700);
                              giveToAnotherUser(theirs);
                              return made;
                          },
                          "theirs", "owned by uid 65534"},
        RefusedFolderCase{"TrailingSlashThroughALinkOfAnotherUser", true,
                          [](const fs::path &w) {
                              MadeFolder made = programIn(w, 0700);
                              fs::create_directory_symlink(made.home, w / "link");
                              giveToAnotherUser(w / "link");
                              made.env = (w / "link").string() + "/";
                              return made;
                          },
                          "link", "a symbolic link owned by uid 65534"}),
    [](const ::testing::TestParamInfo<RefusedFolderCase> &info) { return std::string(info.param.name); });

// A fresh folder right under /tmp, root's sticky folder.
class TmpFolder {
public:
    TmpFolder() {
        std::string pattern = "/tmp/porvan-trust-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TmpFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

struct TrustedFolderCase {
    const char *name;
    std::function<MadeFolder(const fs::path &base)> make;
};

class ProgramFolderTrusted : public ::testing::TestWithParam<TrustedFolderCase> {};

TEST_P(ProgramFolderTrusted, TheProgramRunsAsEverInTheRealFolder) {
    struct stat tmp {};
    if (::lstat("/tmp", &tmp) != 0 || !S_ISDIR(tmp.st_mode) || tmp.st_uid != 0 || !(tmp.st_mode & S_ISVTX))
        GTEST_SKIP() << "/tmp is no sticky folder of root's here";
    TmpFolder base;
    ASSERT_FALSE(base.path().empty());
    const MadeFolder made = GetParam().make(base.path());
    const std::set<std::string> around = namesIn(base.path());
    const fs::path errors = base.path() / "stderr.txt";
    Program program(made.env, errors);
    ASSERT_TRUE(program.started());
    const fs::path log = made.home / "Porvan.log";
    ASSERT_TRUE(waitFor([&] { return has(porvan::ReadFileToString(log), "program folder " + made.home.string() + "\n"); }))
        << porvan::ReadFileToString(log) << porvan::ReadFileToString(errors);
    ASSERT_TRUE(waitFor([&] { return fs::exists(made.home / "idcardinfocard.mdb") && fs::exists(made.home / "Quenda.ini"); }));
    EXPECT_EQ(program.stop(), 0);
    std::set<std::string> now = namesIn(base.path());
    now.erase("stderr.txt");
    EXPECT_EQ(now, around);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ProgramFolderTrusted,
    ::testing::Values(TrustedFolderCase{"UnderTmp", [](const fs::path &b) { return programIn(b, 0700); }},
                      TrustedFolderCase{"ThroughALinkWithATrailingSlash",
                                        [](const fs::path &b) {
                                            MadeFolder made = programIn(b, 0755);
                                            fs::create_directory_symlink("program", b / "link");
                                            made.env = (b / "link").string() + "/";
                                            return made;
                                        }},
                      TrustedFolderCase{"WithDotDot",
                                        [](const fs::path &b) {
                                            MadeFolder made = programIn(b, 0700);
                                            made.env = made.home.string() + "/../program";
                                            return made;
                                        }}),
    [](const ::testing::TestParamInfo<TrustedFolderCase> &info) { return std::string(info.param.name); });

// Qt takes its own paths (its plugins' among them) from a qt.conf beside
// the executable unless the program carries one: the program folder's files
// never choose the code Qt loads.
TEST(ProgramQt, AQtConfBesideTheProgramIsNotRead) {
    znt::test::WorkFolder work;
    const fs::path home = folderIn(work.path(), "program", 0700);
    fs::copy_file(PORVAN_PROGRAM, home / "Porvan");
    // Would leave Qt without its platform plugin.
    porvan::WriteStringToFile(home / "qt.conf", "[Paths]\nPrefix=/nonexistent\nPlugins=/nonexistent/plugins\n", false);
    const fs::path errors = work.path() / "stderr.txt";
    Program program(home, errors, home / "Porvan");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitFor([&] { return has(porvan::ReadFileToString(home / "Porvan.log"), "Porvan starts"); }))
        << porvan::ReadFileToString(errors);
    EXPECT_EQ(program.stop(), 0);
}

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
