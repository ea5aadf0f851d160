// A sibling program of the folder is started from the file that was
// checked: a program or a script runs detached in its folder; a FIFO, a
// folder or nothing at the name is refused at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "SiblingProgram.h"
#include "WorkFolder.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using namespace std::chrono_literals;

namespace {

bool waitForFile(const fs::path &file) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(SiblingProgram, AScriptOrALinkToItRunsDetachedInTheFolder) {
    znt::test::WorkFolder work;
    const fs::path home = work.path() / "program";
    fs::create_directory(home);
    // Writes where it runs, and its parent: it is no child of ours.
    const fs::path script = work.path() / "sibling.sh";
    ASSERT_TRUE(WriteStringToFile(script, "#!/bin/sh\necho \"$PPID\" > started.tmp && mv started.tmp started\n", false));
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    fs::create_symlink(script, home / "Tessor");
    std::string why;
    ASSERT_TRUE(startSiblingProgram(home / "Tessor", home, why)) << why;
    ASSERT_TRUE(waitForFile(home / "started"));
    const std::string parent = ReadFileToString(home / "started");
    EXPECT_NE(parent, std::to_string(::getpid()) + "\n");
}

TEST(SiblingProgram, WhatIsNoRunnableRegularFileIsRefused) {
    znt::test::WorkFolder work;
    ASSERT_EQ(::mkfifo((work.path() / "fifo").c_str(), 0700), 0);
    fs::create_directory(work.path() / "folder");
    ASSERT_TRUE(WriteStringToFile(work.path() / "text", "not a program", false));
    ASSERT_EQ(::chmod((work.path() / "text").c_str(), 0644), 0);
    struct Case {
        const char *name;
        const char *why;
    } cases[] = {{"fifo", "a FIFO"}, {"folder", "a folder"}, {"missing", "No such file"}, {"text", "Permission denied"}};
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(startSiblingProgram(work.path() / c.name, work.path(), why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// A sibling program that another user wrote, or could write, is not run
// even in a trusted folder; the reason for the log names the file, its
// owner or mode and what to do.
TEST(SiblingProgram, AProgramOthersCouldHaveWrittenIsNotRun) {
    constexpr uid_t kOtherUser = 65534;
    znt::test::WorkFolder work;
    const fs::path home = work.path() / "program";
    fs::create_directory(home);
    ::chmod(home.c_str(), 0700);
    struct Case {
        const char *name;
        bool needsRoot;
        uid_t owner;
        mode_t mode;
        bool linked; // Tessor a link to the script elsewhere
        const char *why;
    } cases[] = {
        {"of another user", true, kOtherUser, 0755, false, "owned by uid 65534, not by uid 0 or root (mode 0755); chown 0 "},
        {"linked to one of another user", true, kOtherUser, 0755, true, "owned by uid 65534"},
        {"writable by its group", false, ::geteuid(), 0775, false, "writable by group or others (mode 0775)"},
        {"writable by others", false, ::geteuid(), 0757, true, "writable by group or others (mode 0757)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path script = c.linked ? work.path() / "sibling.sh" : home / "Tessor";
        std::error_code ec;
        fs::remove(home / "Tessor", ec);
        fs::remove(script, ec);
        ASSERT_TRUE(WriteStringToFile(script, "#!/bin/sh\ntouch started\n", false));
        ASSERT_EQ(::chown(script.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(script.c_str(), c.mode), 0);
        if (c.linked) fs::create_symlink(script, home / "Tessor");
        std::string why;
        EXPECT_FALSE(startSiblingProgram(home / "Tessor", home, why));
        EXPECT_NE(why.find((home / "Tessor").string() + ": " + c.why), std::string::npos) << why;
        // Refused before any process was made.
        EXPECT_FALSE(fs::exists(home / "started"));
    }
}

} // namespace
