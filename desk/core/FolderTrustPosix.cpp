// The folder check on POSIX: lstat of the folder's own name, its owner
// against the effective user, its mode bits.
#include "FolderTrust.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace fs = std::filesystem;

namespace porvan {
namespace {

std::string userName(uid_t uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buffer[4096];
    std::string id = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return std::string(found->pw_name) + "（" + id + "）";
    return id;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

FolderTrust refused(const fs::path &folder, const std::string &found, const std::string &todo, std::string detail) {
    FolderTrust t;
    t.reason = found + "\n" + todo + "，然后重新启动程序。";
    t.notice = "程序目录不安全，程序不能启动。\n目录：" + folder.string() + "\n" + t.reason;
    t.detail = "program folder " + folder.string() + " refused: " + detail;
    return t;
}

} // namespace

FolderTrust checkFolderTrust(const fs::path &folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        const int error = errno;
        return refused(folder, "无法查看该目录：" + std::string(std::strerror(error)) + "。",
                       "请确认该目录存在且可以访问", std::strerror(error));
    }
    if (S_ISLNK(st.st_mode))
        return refused(folder, "它是一个符号链接，不是实际的目录。", "请直接使用它所指向的目录",
                       "a symbolic link, not a real folder");
    if (!S_ISDIR(st.st_mode))
        return refused(folder, "它不是目录。", "请确认程序目录的位置", "not a folder");
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return refused(folder, "它属于用户 " + userName(st.st_uid) + "，不属于当前用户 " + userName(me) + " 或 root。",
                       "请让该目录属于当前用户或 root（如 chown " + std::to_string(me) + " " + folder.string() + "）",
                       "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(me) + " or root");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(folder, "同组或其他用户可以写入它（权限 " + octal(st.st_mode) + "）。",
                       "请去掉这些写权限（chmod go-w " + folder.string() + "）",
                       "writable by group or others (mode " + octal(st.st_mode) + ")");
    FolderTrust t;
    t.trusted = true;
    return t;
}

} // namespace porvan
