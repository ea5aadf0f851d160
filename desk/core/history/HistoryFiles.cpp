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
#include "FolderTrust.h"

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

RefusedFile::RefusedFile(const fs::path &refused, const std::string &why, std::string reasonText)
    : std::runtime_error(refused.string() + ": " + why + ": refused"), file(refused), reason(std::move(reasonText)) {}

namespace {

// SQLite opens the history and its side files by name and follows links: a
// link, or a file of someone else, would have it write where it must not
// (or the operator's reads go into a file another user reads back).
// Missing is fine: SQLite makes it, 0600 as the history is.
// What to do about a refused file of the history.
RefusedFile refusedFile(const fs::path &path, const std::string &why, const std::string &reason) {
    return RefusedFile(path, why,
                       reason + "。\n请把它移出程序目录，或换成当前用户自己的普通文件（chmod 600），然后重新启动程序。");
}

void checkOne(const fs::path &path) {
    // An O_PATH descriptor: it opens no device, and closing it drops none
    // of the POSIX locks that this process's connections hold on the file
    // (closing any other descriptor of it would).
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return;
        throw refusedFile(path, std::string("cannot look at it: ") + std::strerror(error),
                          std::string("无法查看该文件：") + std::strerror(error));
    }
    struct stat st {};
    std::string problem, reason;
    if (::fstat(fd, &st) != 0) {
        problem = std::string("cannot look at it: ") + std::strerror(errno);
        reason = "无法查看该文件";
    } else if (S_ISLNK(st.st_mode)) {
        problem = "a symbolic link";
        reason = "它是一个符号链接";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
        reason = "它不是普通文件";
    } else if (st.st_uid != ::geteuid()) {
        problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        reason = "它属于另一个用户（uid " + std::to_string(st.st_uid) + "）";
    } else if ((st.st_mode & 077) != 0) {
        // The file just looked at, by its descriptor's name.
        const std::string checked = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(checked.c_str(), 0600) != 0) {
            problem = std::string("open to others and cannot be narrowed: ") + std::strerror(errno);
            reason = "其他用户可以读写它，且无法改为只有本用户可读写";
        } else {
            deskLog().warn("history database: {} was open to others (mode {:04o}); now 0600", path.string(),
                           static_cast<unsigned>(st.st_mode & 07777));
        }
    }
    ::close(fd);
    if (!problem.empty()) throw refusedFile(path, problem, reason);
}

} // namespace

void checkHistoryFolder(const fs::path &file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    FolderTrust trust = checkFolderTrust(folder);
    if (!trust.trusted) throw RefusedFile(trust.failed, trust.detail, trust.reason);
    // SQLite opens the history and its side files by the path given: it
    // must be the real path just checked, or a link or ".." on it (in a
    // folder nobody checked) could lead elsewhere by then.
    std::error_code ec;
    fs::path given = fs::absolute(folder, ec);
    if (!given.has_filename()) given = given.parent_path(); // a trailing slash
    if (ec || given != trust.folder)
        throw RefusedFile(folder, "not its real path " + trust.folder.string(),
                          "它不是该目录的实际路径（" + trust.folder.string() + "）。\n请改用实际路径，然后重新启动程序。");
}

void checkSideFiles(const fs::path &file) {
    for (const char *suffix : kSideFileSuffixes) checkOne(file.string() + suffix);
}

void checkHistoryFiles(const fs::path &file) {
    checkOne(file);
    checkSideFiles(file);
}

// A new file beside the history, empty, 0600 (it will hold personal data).
fs::path makeNewFile(const fs::path &file) {
    std::string tmp = file.string() + std::string(kNewFileInfix) + std::string(kNewFileRandom, 'X');
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + file.string() + ": " + std::strerror(errno));
    bool modeSet = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!modeSet) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot set the mode of " + tmp);
    }
    // SQLite makes the new file's side files by name, and follows a link
    // found there.
    try {
        checkSideFiles(tmp);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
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
