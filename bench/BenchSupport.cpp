/*
 * Prints benchmark results as "name value" lines, and runs a plain build as a child process,
 * collecting the lines that child prints.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char **environ;

namespace porvan::bench {

void printMachineResults(const Results &results) {
    // A std::map prints its keys in sorted order; each value has six decimals.
    for (const auto &[k, v] : results) std::printf("%s %.6f\n", k.c_str(), v);
}

bool runPlainBuild(const std::vector<std::string> &args, Results &out) {
    if (args.empty()) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the pipe's write end becomes the child's standard output; close-on-exec drops the
    // original descriptors at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be a path.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    // All output is read before waitpid. The parent has closed its write end, so the read ends
    // when the child exits, and the child never stalls on a full pipe.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Lines with no blank are skipped; the key ends at the first blank, atof reads the rest,
        // and a repeated key keeps its last value.
        std::size_t blank = line.find(' ');
        if (blank != std::string::npos) out[line.substr(0, blank)] = std::atof(line.c_str() + blank + 1);
    }
    return true;
}

} // namespace porvan::bench
