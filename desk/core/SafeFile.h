// Opening and writing the files of the program folder, where anyone who can
// write the folder may have planted a link, a FIFO, a device or a huge file
// in place of the file the program expects. Reads never block, never follow
// a link at the file's own name and never take more than a bound; writes
// never go through a link and create their files with the mode asked for.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace porvan {

enum class FileRead { Ok, Missing, Refused, TooLarge, Failed };

// Reads a regular file of at most limit bytes. Missing: no such file.
// Refused: a link, FIFO, device, socket or folder at the name; TooLarge:
// more than limit bytes; Failed: any other error. why says what was found;
// info, when given, gets what the file read is.
FileRead readRegularFile(const std::filesystem::path &path, std::size_t limit, std::string &bytes, std::string &why,
                         struct stat *info = nullptr);

// Reads the first limit bytes of a regular file of any size (all of a
// shorter one); Missing, Refused and Failed as readRegularFile, never TooLarge.
FileRead readRegularFileStart(const std::filesystem::path &path, std::size_t limit, std::string &bytes,
                              std::string &why);

// Opens a file for reading without blocking and only when it is (or, with
// followLinks, a link leads to) a regular file; -1 with why otherwise.
int openRegularFile(const std::filesystem::path &path, bool followLinks, std::string &why);

// Removes whatever is at path (a link itself, not its target) and creates a
// new file there exclusively with mode (less the umask), holding bytes.
bool createFileAnew(const std::filesystem::path &path, std::string_view bytes, mode_t mode, std::string &why);

// Opens the regular file at path for appending, created with mode when
// missing; a link, FIFO or device at the name is refused (-1 with why). info,
// when given, gets what the file is.
int openForAppend(const std::filesystem::path &path, mode_t mode, std::string &why, struct stat *info = nullptr);

// Writes all of bytes to fd; false (errno set) when a write failed.
bool writeAll(int fd, std::string_view bytes);

// Appends bytes to the regular file at path, opened as openForAppend does.
bool appendToFile(const std::filesystem::path &path, std::string_view bytes, mode_t mode, std::string &why);

// Replaces path by a new file holding bytes: written to a temporary file
// made with mkstemp beside it, given exactly mode, flushed, then renamed over
// path (over a link, the link is replaced, never its target written).
bool replaceFileAtomically(const std::filesystem::path &path, std::string_view bytes, mode_t mode, std::string &why);

// The mode new files get from 0666 under this process's umask.
mode_t sharedFileMode();

// An exclusive flock on a lock file (created 0600 when missing) held for the
// object's life; the wait for another holder is bounded, and ends early once
// cancel is set.
class FileLock {
public:
    FileLock(const std::filesystem::path &lockFile, std::chrono::milliseconds wait,
             const std::atomic<bool> *cancel = nullptr);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool locked() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace porvan
