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

} // namespace
