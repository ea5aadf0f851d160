#include "ClientKeyFile.h"

#include <cerrno>
#include <cstring>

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

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
    // whatever a link points at.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

    char text[128];
    std::size_t size = 0;
    for (;;) {
        ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text) break;
    }
    ::close(fd);

    std::size_t begin = 0, end = size;
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    bool ok = end - begin == 32;
    for (std::size_t i = 0; ok && i < 16; ++i) {
        int hi = hexValue(text[begin + 2 * i]);
        int lo = hexValue(text[begin + 2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    wipeSecret(text, sizeof text);
    if (!ok) {
        wipeSecret(key, 16);
        reason = "not 32 hexadecimal digits";
        return false;
    }
    return true;
}
