// Another program writing the history: the test sibling (history_sibling.cpp)
// run as a child process to its end. A test that includes this names the
// sibling's path as PORVAN_HISTORY_SIBLING (tests/CMakeLists.txt).
//
//   siblingExec(config_, "INSERT INTO ReadHistory(家庭住址) VALUES(...)");
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "uDatebase.h"

extern char **environ;

namespace porvan::test {

// Runs the sibling with args; its exit code, its output (stdout and stderr) in *output.
inline int runHistorySibling(const std::vector<std::string> &args, std::string *output = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> all{PORVAN_HISTORY_SIBLING};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (output) *output = out;
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs SQL on the history through the sibling; a failure fails the test.
inline void siblingExec(const DatabaseConfig &config, const std::string &sql) {
    std::string output;
    const int code =
        runHistorySibling({"exec", config.file.string(), std::string(config.password.view()), sql}, &output);
    ASSERT_EQ(code, 0) << output;
}

// A text of n times the ASCII character c, as SQL (the sibling builds it).
inline std::string repeatedSql(char c, std::size_t n) {
    return "substr(replace(hex(zeroblob(" + std::to_string((n + 1) / 2) + ")), '0', '" + std::string(1, c) +
           "'), 1, " + std::to_string(n) + ")";
}

// A second process, the test sibling, holding the history's write lock for
// some seconds, or (kUntilReleased) until release().
class LockHolder {
public:
    static constexpr int kUntilReleased = 0;
    LockHolder(const DatabaseConfig &config, int seconds) {
        int fds[2], in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        release_ = in[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        const std::string file = config.file.string(), password(config.password.view()), time = std::to_string(seconds);
        std::vector<char *> argv{const_cast<char *>(PORVAN_HISTORY_SIBLING), const_cast<char *>("hold"),
                                 const_cast<char *>(file.c_str()), const_cast<char *>(password.c_str()),
                                 const_cast<char *>(time.c_str()), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(in[0]);
        // Bounded: the child says "locked" or ends.
        pollfd p{fds[0], POLLIN, 0};
        char buf[16] = {};
        if (pid_ > 0 && ::poll(&p, 1, 10000) == 1) locked_ = ::read(fds[0], buf, sizeof buf - 1) > 0 && buf[0] == 'l';
        ::close(fds[0]);
    }
    ~LockHolder() {
        release();
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool locked() const { return locked_; }
    // Ends the holder now: its lock goes with the process.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Lets a kUntilReleased holder go.
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
    }
    // Waits for the child's end; its exit code.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

} // namespace porvan::test
