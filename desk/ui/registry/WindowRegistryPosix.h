// The registry's Linux side: who is at the other end of a local socket, and
// a folder that only this user can enter.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace porvan::winreg {

// The effective user id of the peer of a connected local socket.
std::optional<uid_t> peerUid(int socketFd);
// This process's effective user id (what the peer must match).
uid_t ownUid();
// Creates path as a 0700 folder, or accepts it when it already is a folder
// owned by this user that nobody else can enter; error says why not.
bool ensurePrivateFolder(const std::string &path, std::string &error);
// The longest socket path the system takes.
std::size_t maxSocketPath();

// Which file is at a path (device and inode; zero when there is none).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};
FileId fileId(const std::string &path);
// Whether path still names that very file.
bool sameFile(const std::string &path, const FileId &id);

} // namespace porvan::winreg
