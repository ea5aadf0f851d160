#include "ClientKeyFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void wipeSecret(void *data, std::size_t size) {
    volatile auto *p = static_cast<volatile std::uint8_t *>(data);
    while (size--) *p++ = 0;
}

bool readClientKeyFile(const std::string &path, std::uint8_t key[16], std::string &reason) {
    wipeSecret(key, 16);
    if (path.empty()) {
        reason = "no key file configured";
        return false;
    }
    // O_NOFOLLOW: the checks below must apply to the file itself, not to
    // whatever a link points at. O_NONBLOCK: opening a FIFO or a device must
    // not wait for a writer; such files are refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = errno == ELOOP ? std::string("a symbolic link, which is not followed")
                                : std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = std::string("cannot read its status: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        reason = "group or others have access to it; it must be readable by its owner only (mode 0600 or 0400)";
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        reason = "owned by another user";
        return false;
    }

    // Room for one byte more than the longest valid file, to see a longer one.
    char text[32 + 2 + 1];
    std::size_t size = 0;
    bool readFailed = false;
    while (size < sizeof text) {
        ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readFailed = true;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    const int readError = errno;
    ::close(fd);
    if (readFailed) {
        wipeSecret(text, sizeof text);
        reason = std::string("cannot read: ") + std::strerror(readError);
        return false;
    }

    // Exactly 32 hexadecimal digits, then nothing, "\n" or "\r\n".
    const std::string_view rest(text + std::min<std::size_t>(size, 32), size - std::min<std::size_t>(size, 32));
    bool ok = size >= 32 && (rest.empty() || rest == "\n" || rest == "\r\n");
    for (std::size_t i = 0; ok && i < 16; ++i) {
        int hi = hexValue(text[2 * i]);
        int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    wipeSecret(text, sizeof text);
    if (!ok) {
        wipeSecret(key, 16);
        reason = "not exactly 32 hexadecimal digits with an optional line end";
        return false;
    }
    return true;
}
