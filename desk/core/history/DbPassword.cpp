/*
 * Loads the database password from its file, or the default when the file is missing. The file is
 * opened without following links and without blocking. The checks then run on that same
 * descriptor: regular file, no group or other access, and owned by this user or root. Only then is
 * the file read and its first line kept. SecretText and the read buffers are overwritten before
 * they are released.
 */
#include "DbPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "uPublic.h"

namespace porvan {
namespace {

// The stores go through a volatile pointer, so the compiler cannot drop them as dead before
// clear().
void wipe(std::string &s) {
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

} // namespace

// Without this check, self-assignment would wipe the text before copying it.
SecretText &SecretText::operator=(const SecretText &other) {
    if (this != &other) {
        wipe(text_);
        text_ = other.text_;
    }
    return *this;
}

SecretText::~SecretText() { wipe(text_); }

PasswordSetting loadDatabasePassword(const std::filesystem::path &file) {
    PasswordSetting result;
    // O_NOFOLLOW: the checks below must apply to the file itself. O_NONBLOCK:
    // a FIFO must not hold the start-up waiting for a writer (it is refused).
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    // A missing file is not an error: the default password applies.
    if (fd < 0) {
        if (errno == ENOENT) {
            result.ok = true;
            result.isDefault = true;
            result.password = SecretText(kDefaultDatabasePassword);
            return result;
        }
        // ELOOP is what O_NOFOLLOW reports when the last path component is a symbolic link.
        result.reason = errno == ELOOP ? file.string() + " is a symbolic link, which is not followed"
                                       : std::string("cannot open ") + file.string() + ": " + std::strerror(errno);
        return result;
    }
    struct stat st {};
    // fstat on the open descriptor checks the very file that is read, so a swap of the path after
    // open cannot slip past.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.reason = file.string() + " is not a regular file";
        return result;
    }
    // Any group or other bit is refused: mode 0640 fails, while 0600 and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        result.reason = file.string() +
                        ": group or others have access to it; it must be readable by its owner only (chmod 600)";
        return result;
    }
    // A file owned by root is also accepted.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        result.reason = file.string() + " is owned by another user";
        return result;
    }

    std::string text;
    char buf[512];
    bool failed = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        // End of file (0) or an error ends the loop.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The check runs after each append, so text may hold up to 4096 + 511 bytes.
        if (text.size() > 4096) break; // a password is one short line
    }
    // The stack buffer held password bytes too, so it is zeroed the same way.
    volatile char *p = buf;
    for (std::size_t i = 0; i < sizeof buf; ++i) p[i] = 0;
    ::close(fd);
    if (failed) {
        wipe(text);
        result.reason = "cannot read " + file.string();
        return result;
    }
    // With no line end, find returns npos and substr keeps the whole text; for "abc\r\n" the line
    // is "abc".
    std::size_t eol = text.find_first_of("\r\n");
    std::string_view line = std::string_view(text).substr(0, eol);
    if (line.empty()) {
        wipe(text);
        // An empty key would leave the database unencrypted.
        result.reason = file.string() + " holds no password on its first line";
        return result;
    }
    // The copy must be taken before wipe, because line views text's buffer.
    result.password = SecretText(line);
    wipe(text);
    result.ok = true;
    return result;
}

// Uses the default file name resolved by programFile.
PasswordSetting loadDatabasePassword() { return loadDatabasePassword(programFile(kDatabasePasswordFileName)); }

} // namespace porvan
