// Test doubles of the service program's tests: a temporary folder, a
// datagram socket that receives the sd_notify messages, a recorder of the
// event entries, fake systemctl / journalctl programs and a child process
// runner. Header-only: only the service_* tests include it.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServicePlatform.h"

namespace svc::test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// An argument vector as main() gets it.
struct Args {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

// A folder under /tmp that is removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/velcarosvr-test-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// The service manager's end of NOTIFY_SOCKET.
class NotifyReceiver {
public:
    explicit NotifyReceiver(const fs::path &path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~NotifyReceiver() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    NotifyReceiver(const NotifyReceiver &) = delete;
    NotifyReceiver &operator=(const NotifyReceiver &) = delete;

    const fs::path &path() const { return path_; }

    // The next message, or none within the wait.
    std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // Messages until one contains `text` (inclusive), or all that came
    // within the wait.
    std::vector<std::string> until(const std::string &text,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
        std::vector<std::string> messages;
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto message = next(left);
            if (!message) break;
            messages.push_back(*message);
            if (message->find(text) != std::string::npos) break;
        }
        return messages;
    }

    // Everything that is waiting now.
    std::vector<std::string> drain() {
        std::vector<std::string> messages;
        while (auto message = next(std::chrono::milliseconds(0))) messages.push_back(*message);
        return messages;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Collects the event entries that the service writes.
class EventRecorder {
public:
    EventRecorder() {
        previous_ = setEventWriter([this](const EventEntry &entry) {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
            return true;
        });
    }
    ~EventRecorder() { setEventWriter(previous_); }
    EventRecorder(const EventRecorder &) = delete;
    EventRecorder &operator=(const EventRecorder &) = delete;

    std::vector<EventEntry> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Each entry's strings joined by line feeds.
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const EventEntry &entry : entries()) {
            std::string text;
            for (std::size_t i = 0; i < entry.strings.size(); ++i) text += (i ? "\n" : "") + entry.strings[i];
            texts.push_back(text);
        }
        return texts;
    }
    bool waitFor(const std::string &text, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const {
        auto deadline = std::chrono::steady_clock::now() + wait;
        do {
            for (const std::string &t : texts())
                if (t == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<EventEntry> entries_;
    EventWriter previous_;
};

// Fake systemctl and journalctl in `bin`: each call is appended to
// `calls.log` as one line; `systemctl is-active` prints the next line of
// `states` (the last one again when the list is used up) and exits 0 only
// for "active"; a tool fails with exit code N when the file `fail-<word>`
// holds N (word = the first argument).
class FakeSystemTools {
public:
    explicit FakeSystemTools(const fs::path &folder) : folder_(folder) {
        fs::create_directories(folder_ / "bin");
        for (const char *tool : {"systemctl", "journalctl"}) {
            fs::path script = folder_ / "bin" / tool;
            writeFile(script, std::string("#!/bin/sh\n"
                                          "dir='") +
                                  folder_.string() +
                                  "'\n"
                                  "echo \"$(basename \"$0\") $*\" >> \"$dir/calls.log\"\n"
                                  "if [ -f \"$dir/fail-$1\" ]; then exit \"$(cat \"$dir/fail-$1\")\"; fi\n"
                                  "if [ \"$1\" = is-active ]; then\n"
                                  "  state=$(head -n 1 \"$dir/states\" 2>/dev/null)\n"
                                  "  [ -n \"$state\" ] || state=inactive\n"
                                  "  if [ \"$(wc -l < \"$dir/states\")\" -gt 1 ]; then sed -i 1d \"$dir/states\"; fi\n"
                                  "  echo \"$state\"\n"
                                  "  [ \"$state\" = active ] && exit 0\n"
                                  "  exit 3\n"
                                  "fi\n"
                                  "exit 0\n");
            fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
    }
    std::string binFolder() const { return (folder_ / "bin").string(); }
    // PATH with the fake tools first.
    std::string path() const {
        const char *old = std::getenv("PATH");
        return binFolder() + ":" + (old ? old : "/usr/bin:/bin");
    }
    void setStates(const std::vector<std::string> &states) {
        std::string text;
        for (const std::string &state : states) text += state + "\n";
        writeFile(folder_ / "states", text);
    }
    void failWith(const std::string &word, int code) { writeFile(folder_ / ("fail-" + word), std::to_string(code)); }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(folder_ / "calls.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path folder_;
};

// A child process with its standard output (and error) on a pipe, or on a
// given descriptor.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;
        std::map<std::string, std::string> env; // added to / replacing the environment
        std::vector<std::string> unsetEnv;
        std::string workingDirectory;
        int stdoutFd = -1; // -1: a pipe that output() reads
    };

    explicit ChildProcess(const Options &options) {
        int pipeFds[2] = {-1, -1};
        if (options.stdoutFd < 0 && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = options.stdoutFd >= 0 ? options.stdoutFd : pipeFds[1];
            ::dup2(out, 1);
            ::dup2(out, 2);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            // Signals blocked or ignored by the test must not be inherited.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const std::string &name : options.unsetEnv) ::unsetenv(name.c_str());
            for (const auto &[name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
            if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
            std::vector<char *> argv;
            for (const std::string &arg : options.args) argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        outFd_ = pipeFds[0];
        if (outFd_ >= 0) ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // Output read so far (from the pipe).
    const std::string &output() {
        pump(std::chrono::milliseconds(0));
        return output_;
    }
    // Waits until the output contains `text`.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (output_.find(text) == std::string::npos) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
        return true;
    }
    // The wait status once the child has ended within the wait; none otherwise.
    std::optional<int> wait(std::chrono::milliseconds wait = std::chrono::milliseconds(15000)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                pump(std::chrono::milliseconds(0));
                while (outFd_ >= 0 && pumpOnce()) {
                }
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            pump(std::chrono::milliseconds(10));
        }
    }

private:
    bool pumpOnce() {
        char buffer[4096];
        ssize_t n = ::read(outFd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void pump(std::chrono::milliseconds wait) {
        if (outFd_ < 0) {
            std::this_thread::sleep_for(wait);
            return;
        }
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) == 1)
            while (pumpOnce()) {
            }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    bool exited_ = false;
    std::string output_;
};

// The service program next to the test programs in the build tree, or the
// one named by VELCAROSVR_PROGRAM.
inline std::string serviceProgramPath() {
    if (const char *program = std::getenv("VELCAROSVR_PROGRAM")) return program;
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "agent-service" / "VelcaroSvr").string();
}

} // namespace svc::test
