// The program folder's file operations on POSIX: O_NOFOLLOW and O_NONBLOCK
// opens checked with fstat, O_EXCL creation, mkstemp and rename, flock.
#include "SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace porvan {
namespace {

std::string errorText(int error) { return std::strerror(error); }

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "no regular file";
}

// Keeps fd when it is a regular file; otherwise closes it and says what it is.
FileRead keepIfRegular(int &fd, std::string &why, struct stat *info = nullptr) {
    // On Failed or Refused, fd is closed and set to -1 through the reference. That is why
    // openRegularFile and openForAppend can return fd unchecked and still give -1 on refusal.
    struct stat st {};
    FileRead result = FileRead::Ok;
    if (::fstat(fd, &st) != 0) {
        why = errorText(errno);
        result = FileRead::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        why = kindOf(st.st_mode);
        result = FileRead::Refused;
    }
    if (result != FileRead::Ok) {
        ::close(fd);
        fd = -1;
    } else if (info) {
        *info = st;
    }
    return result;
}

// Opens a file to read without following a link or waiting on a FIFO, and
// keeps it only when it is a regular file.
FileRead openRegularToRead(const fs::path &path, int &fd, std::string &why, struct stat *info = nullptr) {
    // O_NONBLOCK keeps a FIFO without a writer from stalling the open. O_NOCTTY keeps a terminal
    // from becoming the controlling one. O_NOFOLLOW makes a link at the last name fail with ELOOP.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // ENOTDIR means a step of the path is not a folder, so the file cannot be there either.
        if (error == ENOENT || error == ENOTDIR) return FileRead::Missing;
        why = error == ELOOP ? "a symbolic link" : errorText(error);
        // Only ELOOP and ENXIO (what open gives for a socket) count as Refused; every other error
        // is Failed.
        return error == ELOOP || error == ENXIO ? FileRead::Refused : FileRead::Failed;
    }
    return keepIfRegular(fd, why, info);
}

// Reads into data until size bytes came or the file ended: the bytes read,
// or nullopt with why on a read error.
std::optional<std::size_t> readUpTo(int fd, char *data, std::size_t size, std::string &why) {
    // A short count means end of file. EINTR is retried, so only real read errors return nullopt.
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = errorText(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Closes fd after a write; false with why when the write or the close failed.
bool finish(int fd, bool ok, std::string &why) {
    // errno is read before close so the write's own error is kept. A close error replaces it only
    // when the write had succeeded.
    if (!ok) why = errorText(errno);
    if (::close(fd) != 0 && ok) {
        why = errorText(errno);
        ok = false;
    }
    return ok;
}

} // namespace

int openRegularFile(const fs::path &path, bool followLinks, std::string &why) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        why = errno == ELOOP && !followLinks ? "a symbolic link" : errorText(errno);
        return -1;
    }
    // The result is ignored because keepIfRegular has already set fd to -1 and filled why on
    // refusal.
    keepIfRegular(fd, why);
    return fd;
}

FileRead readRegularFile(const fs::path &path, std::size_t limit, std::string &bytes, std::string &why,
                         struct stat *info) {
    bytes.clear();
    int fd = -1;
    struct stat st {};
    if (FileRead kind = openRegularToRead(path, fd, why, &st); kind != FileRead::Ok) return kind;
    auto tooLarge = [&] {
        why = "larger than " + std::to_string(limit) + " bytes";
        bytes.clear();
        ::close(fd);
        return FileRead::TooLarge;
    };
    // A file already past the bound by its fstat size is refused before any read.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return tooLarge();
    // One byte more than the bound tells a file that grew past it.
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
    std::size_t got = 0;
    for (;;) {
        const std::optional<std::size_t> n = readUpTo(fd, bytes.data() + got, bytes.size() - got, why);
        if (!n) {
            bytes.clear();
            ::close(fd);
            return FileRead::Failed;
        }
        got += *n;
        if (got < bytes.size()) break; // the file ended
        if (got > limit) return tooLarge();
        // The buffer was full. It doubles plus one, but never beyond limit+1, so reaching limit+1
        // bytes turns into TooLarge on the next round.
        bytes.resize(std::min(limit + 1, got * 2 + 1));
    }
    ::close(fd);
    bytes.resize(got);
    // info holds the stat taken at open, not one taken after reading.
    if (info) *info = st;
    return FileRead::Ok;
}

FileRead readRegularFileStart(const fs::path &path, std::size_t limit, std::string &bytes, std::string &why) {
    bytes.clear();
    int fd = -1;
    if (FileRead kind = openRegularToRead(path, fd, why); kind != FileRead::Ok) return kind;
    // No size check here: a longer file is simply cut, and a limit of 0 gives an empty Ok.
    bytes.resize(limit);
    const std::optional<std::size_t> got = readUpTo(fd, bytes.data(), limit, why);
    ::close(fd);
    if (!got) {
        bytes.clear();
        return FileRead::Failed;
    }
    bytes.resize(*got);
    return FileRead::Ok;
}

bool createFileAnew(const fs::path &path, std::string_view bytes, mode_t mode, std::string &why) {
    // unlink removes a link itself, never its target; nothing there (ENOENT) is fine.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = "cannot remove the old one: " + errorText(errno);
        return false;
    }
    // O_EXCL: whatever appears at the name meanwhile is not written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        why = errorText(errno);
        return false;
    }
    return finish(fd, writeAll(fd, bytes), why);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int openForAppend(const fs::path &path, mode_t mode, std::string &why, struct stat *info) {
    // Without O_EXCL an existing regular file is appended to. O_NONBLOCK makes a write-only FIFO
    // with no reader fail with ENXIO instead of waiting.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link" : errorText(errno);
        return -1;
    }
    keepIfRegular(fd, why, info);
    return fd;
}

bool appendToFile(const fs::path &path, std::string_view bytes, mode_t mode, std::string &why) {
    int fd = openForAppend(path, mode, why);
    if (fd < 0) return false;
    return finish(fd, writeAll(fd, bytes), why);
}

bool replaceFileAtomically(const fs::path &path, std::string_view bytes, mode_t mode, std::string &why) {
    // The temporary file sits in the same folder so the rename stays within one file system.
    // mkostemp fills in the XXXXXX and creates the file 0600.
    std::string name = path.string() + ".tmpXXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "no temporary file beside it: " + errorText(errno);
        return false;
    }
    // Each step runs only if the one before succeeded. fchmod sets exactly mode, untouched by the
    // umask, and fdatasync comes before the rename so the name never points at unflushed data.
    bool ok = finish(fd, writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fdatasync(fd) == 0, why);
    if (ok && ::rename(name.c_str(), path.c_str()) != 0) {
        why = errorText(errno);
        ok = false;
    }
    // On any failure the temporary file is removed and path is left as it was.
    if (!ok) ::unlink(name.c_str());
    return ok;
}

mode_t sharedFileMode() {
    // The umask as the kernel reports it: reading it with umask() would
    // change it for a moment under the other threads' feet.
    mode_t mask = 022;
    std::string status, why;
    // Example: a line "Umask:\t0027" is parsed from offset 7, just past "\nUmask:". strtoul skips
    // the tab and reads octal 027, giving 0640. When the file or the line is missing, 022 stays
    // and gives 0644.
    if (readRegularFile("/proc/self/status", 65536, status, why) == FileRead::Ok) {
        if (std::size_t at = status.find("\nUmask:"); at != std::string::npos)
            mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
    }
    return static_cast<mode_t>(0666 & ~mask);
}

FileLock::FileLock(const fs::path &lockFile, std::chrono::milliseconds wait, const std::atomic<bool> *cancel) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = lockFile.string() + ": " + (errno == ELOOP ? std::string("a symbolic link") : errorText(errno));
        return;
    }
    if (keepIfRegular(fd, error_) != FileRead::Ok) {
        error_ = lockFile.string() + ": " + error_;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // With LOCK_NB this never blocks; it retries every 5 ms. A wait of 100 ms is about 20 tries,
    // and a wait of 0 is a single try.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const bool cancelled = cancel && cancel->load();
        // cancel is checked on every failed try, so a cancelled wait ends within about 5 ms. EINTR
        // is retried like a held lock.
        if ((error != EWOULDBLOCK && error != EINTR) || cancelled || std::chrono::steady_clock::now() >= deadline) {
            error_ = lockFile.string() + ": " +
                     (cancelled ? "the wait was cancelled"
                                : error == EWOULDBLOCK ? "held by another process" : errorText(error));
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

} // namespace porvan
