// A sibling started on Linux: fork twice (the program is no child of ours
// to reap), then fexecve of the checked descriptor; a pipe brings back the
// error of a start that failed.
#include "SiblingProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FolderTrust.h"

extern char **environ;

namespace porvan {

bool startSiblingProgram(const std::filesystem::path &program, const std::filesystem::path &folder, std::string &why) {
    // Run only what nobody but this user or root can have written.
    int fd = openTrustedCode(program, why);
    if (fd < 0) return false;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Everything the children use is made before the fork: between fork and
    // exec only async-signal-safe calls.
    std::string name = program.string();
    const std::string workFolder = folder.string();
    char *argv[] = {name.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        int error = 0;
        if (::chdir(workFolder.c_str()) != 0) {
            error = errno;
        } else {
            // A script's interpreter opens it by its descriptor's name: that
            // one must stay open across the exec.
            const int run = ::dup(fd);
            ::fexecve(run, argv, environ);
            error = errno;
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(fd);
    if (child < 0) {
        why = std::strerror(errno);
        ::close(report[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        why = std::strerror(error);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "could not start a process";
        return false;
    }
    return true;
}

} // namespace porvan
