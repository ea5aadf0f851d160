/*
 * Linux helpers for the window registry: the peer's user id on a connected local socket, a folder
 * check, the socket path limit, and a path's device and inode, which WindowPublisher compares to
 * tell whether its socket file was removed or replaced.
 */
#include "WindowRegistryPosix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace porvan::winreg {

// Nothing for a negative descriptor, a failed getsockopt, or a credentials block of another size.
std::optional<uid_t> peerUid(int socketFd) {
    if (socketFd < 0) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

uid_t ownUid() { return geteuid(); }

bool ensurePrivateFolder(const std::string &path, std::string &error) {
    if (path.empty()) {
        error = "no folder";
        return false;
    }
    // An existing path passes this step; the checks below still apply, so an old folder must be
    // private too.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat: a link planted in place of the folder is refused, not followed.
    if (lstat(path.c_str(), &info) != 0) {
        error = std::string("cannot inspect: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "not a folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        error = "owned by another user";
        return false;
    }
    // 077 keeps the group and other bits; mode 0750 leaves 050 and is refused.
    if ((info.st_mode & 077) != 0) {
        error = "open to other users";
        return false;
    }
    return true;
}

// One byte is kept for the terminating zero of sun_path.
std::size_t maxSocketPath() { return sizeof(sockaddr_un{}.sun_path) - 1; }

FileId fileId(const std::string &path) {
    struct stat info {};
    // A missing path gives the zero id.
    if (lstat(path.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino};
}

bool sameFile(const std::string &path, const FileId &id) {
    const FileId now = fileId(path);
    // A zero inode means no file was found when the id was taken, so such an id never matches.
    return id.inode != 0 && now.inode == id.inode && now.device == id.device;
}

} // namespace porvan::winreg
