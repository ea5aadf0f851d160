#include "HistoryFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "DeskLog.h"

namespace fs = std::filesystem;

namespace porvan::historydb {
namespace {

constexpr const char *kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};
// The name mkstemp gives a new database file beside the history.
constexpr std::string_view kNewFileInfix = ".new-";
constexpr std::size_t kNewFileRandom = 6;

} // namespace

void removeQuietly(const fs::path &file) {
    ::unlink(file.c_str());
    for (const char *suffix : kSideFileSuffixes) ::unlink((file.string() + suffix).c_str());
}

// SQLite opens the side files by name and follows links: a planted link, or
// a file of someone else, would have it write where it must not.
void checkSideFiles(const fs::path &file) {
    for (const char *suffix : kSideFileSuffixes) {
        const std::string side = file.string() + suffix;
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            throw std::runtime_error("cannot look at " + side + ": " + std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) throw std::runtime_error(side + " is not a regular file: refused");
        if (st.st_uid != ::geteuid()) throw std::runtime_error(side + " belongs to another user: refused");
    }
}

// A new file beside the history, empty, 0600 (it will hold personal data).
fs::path makeNewFile(const fs::path &file) {
    std::string tmp = file.string() + std::string(kNewFileInfix) + std::string(kNewFileRandom, 'X');
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + file.string() + ": " + std::strerror(errno));
    bool modeSet = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!modeSet) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot set the mode of " + tmp);
    }
    return tmp;
}

// The new files that a start-up which did not end left beside the history
// (with their side files): our regular files named by makeNewFile.
void removeLeftovers(const fs::path &file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = file.filename().string() + std::string(kNewFileInfix);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + kNewFileRandom) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size() + kNewFileRandom);
        bool known = rest.empty();
        for (const char *suffix : kSideFileSuffixes) known = known || rest == suffix;
        struct stat st {};
        if (!known || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(it->path().c_str()) == 0) deskLog().info("history database: removed the leftover {}", name);
        else deskLog().warn("history database: cannot remove the leftover {}: {}", name, std::strerror(errno));
    }
}

void syncPath(const fs::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(errno));
}

void syncFolderOf(const fs::path &file) {
    syncPath(file.parent_path().empty() ? fs::path(".") : file.parent_path(), O_RDONLY | O_DIRECTORY);
}

// Moves from to to unless to exists; false when it does.
bool renameNoReplace(const fs::path &from, const fs::path &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw std::runtime_error("cannot rename to " + to.string() + ": " + std::strerror(errno));
    // A file system without the flag: a hard link fails just the same on EEXIST.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error("cannot link to " + to.string() + ": " + std::strerror(errno));
    }
    ::unlink(from.c_str());
    return true;
}
} // namespace porvan::historydb
