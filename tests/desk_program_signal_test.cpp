// The desk program as a real child process: SIGTERM while its start-up
// error box is open closes the box and ends the program normally, since the
// handler is installed before anything can show a box.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desk/ProgramEnvironment.h"
#include "WorkFolder.h"
#include "uPublic.h"


namespace {

using namespace std::chrono_literals;

TEST(DeskProgramSignal, SigtermDuringTheStartUpErrorBoxEndsTheProgramNormally) {
#ifndef PORVAN_PROGRAM
    GTEST_SKIP() << "built without the desk program";
#else
    znt::test::WorkFolder work;
    // No database: start-up ends with its error box.
    work.write("idcardinfocard.mdb", std::string(4096, 'x'));
    porvan::test::ProgramEnvironment env(work.path().string());
    char program[] = PORVAN_PROGRAM;
    char *argv[] = {program, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, env.envp()), 0);

    auto logHas = [&](const char *text) {
        return porvan::ReadFileToString(work.path() / "Porvan.log").find(text) != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + 90s; // an ASan build on a loaded machine
    while (!logHas("start-up ends") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(logHas("start-up ends"));
    std::this_thread::sleep_for(500ms); // the box is up
    ::kill(pid, SIGTERM);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end after SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_TRUE(logHas("quit signal"));
#endif
}

} // namespace
