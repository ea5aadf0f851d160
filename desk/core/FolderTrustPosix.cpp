// The trust checks on POSIX: a path resolved by hand, one lstat a step from
// / down, each folder's owner against the effective user and its mode bits
// checked before a name in it is looked up; fstat of what is loaded or run.
#include "FolderTrust.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>

#include "SafeFile.h"

namespace fs = std::filesystem;

namespace porvan {
namespace {

// Links followed on one path at most, as the kernel's own limit.
constexpr int kMaxLinks = 40;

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

bool ownerTrusted(const struct stat &st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }
bool othersMayWrite(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
// Others may add names to a root-owned sticky folder, but neither rename
// nor remove a name they do not own.
bool stickyOfRoot(const struct stat &st) { return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0; }

// What failed, where: for the operator (found, todo) and for the log.
struct Problem {
    fs::path at;
    std::string found, todo, detail;
};

// A folder, link or file of another owner. what: "目录", "符号链接", "文件".
Problem ownerProblem(const char *what, const fs::path &at, const struct stat &st) {
    const uid_t me = ::geteuid();
    const std::string uid = std::to_string(me);
    Problem p{at, std::string(what) + " " + at.string() + " 属于用户 " + userName(st.st_uid) + "，权限 " +
                      octal(st.st_mode) + "，不属于当前用户 " + userName(me) + " 或 root。",
              {}, {}};
    const std::string owner = "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + uid + " or root (mode " +
                              octal(st.st_mode) + ")";
    if (S_ISLNK(st.st_mode)) {
        // Its owner can point it elsewhere at any time.
        p.todo = "请改用它所指向的实际路径，或让该链接属于当前用户或 root（chown -h " + uid + " " + at.string() + "）";
        p.detail = at.string() + ": a symbolic link " + owner + "; use the path it leads to, or chown -h " + uid + " " +
                   at.string();
    } else {
        p.todo = "请让它属于当前用户或 root（如 chown " + uid + " " + at.string() + "）";
        p.detail = at.string() + ": " + owner + "; chown " + uid + " " + at.string();
    }
    return p;
}

Problem writableProblem(const char *what, const fs::path &at, const struct stat &st) {
    return {at,
            "同组或其他用户可以写入" + std::string(what) + " " + at.string() + "（所有者 " + userName(st.st_uid) +
                "，权限 " + octal(st.st_mode) + "）。",
            "请去掉这些写权限（chmod go-w " + at.string() + "）",
            at.string() + ": writable by group or others (mode " + octal(st.st_mode) + "), owner uid " +
                std::to_string(st.st_uid) + "; chmod go-w " + at.string()};
}

Problem lookProblem(const fs::path &at, int error) {
    return {at, "无法查看 " + at.string() + "：" + std::strerror(error) + "。", "请确认该目录存在且可以访问",
            at.string() + ": " + std::strerror(error)};
}

Problem notFolderProblem(const fs::path &at) {
    return {at, at.string() + " 不是目录。", "请确认程序目录的位置", at.string() + ": not a folder"};
}

Problem loopProblem(const fs::path &at) {
    return {at, at.string() + " 经过的符号链接太多（可能是循环链接）。", "请确认程序目录的位置",
            at.string() + ": too many symbolic links"};
}

// A folder looked into on the way; the folder at the end must also pass
// the stricter check of its own.
bool folderProblem(const fs::path &at, const struct stat &st, Problem &p) {
    if (!ownerTrusted(st)) p = ownerProblem("目录", at, st);
    else if (othersMayWrite(st) && !stickyOfRoot(st)) p = writableProblem("目录", at, st);
    else return false;
    return true;
}

// The path resolved as realpath does, trusting each step before the next:
// every folder looked into, every link followed. missing: a step found
// nothing there (ENOENT); the problem names it.
struct Resolved {
    bool ok = false;
    bool missing = false;
    fs::path real;
    struct stat st {}; // what is at real
    Problem problem;
};

void pushFront(std::deque<std::string> &names, const fs::path &path) {
    std::deque<std::string> parts;
    for (const fs::path &part : path.relative_path()) parts.push_back(part.string());
    names.insert(names.begin(), parts.begin(), parts.end());
}

Resolved resolve(const fs::path &path) {
    Resolved r;
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) {
        r.problem = lookProblem(path, ec.value());
        return r;
    }
    std::deque<std::string> names;
    pushFront(names, absolute);
    fs::path at = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0) {
        r.problem = lookProblem(at, errno);
        return r;
    }
    if (folderProblem(at, st, r.problem)) return r;
    int links = 0;
    bool atFolder = true;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (!atFolder) {
            r.problem = notFolderProblem(at);
            return r;
        }
        if (name.empty() || name == ".") continue;
        // at is a real path, every folder on it checked: its parent too.
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / name;
        if (::lstat(next.c_str(), &st) != 0) {
            const int error = errno;
            r.missing = error == ENOENT;
            r.problem = lookProblem(next, error);
            return r;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!ownerTrusted(st)) {
                r.problem = ownerProblem("符号链接", next, st);
                return r;
            }
            if (++links > kMaxLinks) {
                r.problem = loopProblem(path);
                return r;
            }
            std::string text(PATH_MAX, '\0');
            const ssize_t n = ::readlink(next.c_str(), text.data(), text.size());
            if (n < 0 || static_cast<std::size_t>(n) >= text.size()) {
                r.problem = lookProblem(next, n < 0 ? errno : ENAMETOOLONG);
                return r;
            }
            text.resize(static_cast<std::size_t>(n));
            // The link's text goes on from its own folder (or from /), both checked.
            pushFront(names, text);
            if (fs::path(text).is_absolute()) at = "/";
            continue;
        }
        at = next;
        atFolder = S_ISDIR(st.st_mode);
        if (atFolder && folderProblem(at, st, r.problem)) return r;
    }
    // What ".." led back to was looked at on the way in; its mode is taken again.
    if (::lstat(at.c_str(), &st) != 0) {
        r.problem = lookProblem(at, errno);
        return r;
    }
    r.ok = true;
    r.real = at;
    r.st = st;
    return r;
}

// Beyond the checks on the way: the folder at the end is a folder that
// only its owner may write (a sticky one too: others could add names).
bool endFolderProblem(const Resolved &r, Problem &p) {
    if (!S_ISDIR(r.st.st_mode)) p = notFolderProblem(r.real);
    else if (othersMayWrite(r.st)) p = writableProblem("目录", r.real, r.st);
    else return false;
    return true;
}

FolderTrust refused(const fs::path &folder, const Problem &p) {
    FolderTrust t;
    t.failed = p.at;
    t.reason = p.found + "\n" + p.todo + "，然后重新启动程序。";
    t.notice = "程序目录不安全，程序不能启动。\n目录：" + folder.string() + "\n" + t.reason;
    t.detail = "program folder " + folder.string() + " refused: " + p.detail;
    return t;
}

} // namespace

FolderTrust checkFolderTrust(const fs::path &folder) {
    const Resolved r = resolve(folder);
    Problem p;
    if (!r.ok) return refused(folder, r.problem);
    if (endFolderProblem(r, p)) return refused(folder, p);
    FolderTrust t;
    t.trusted = true;
    t.folder = r.real;
    return t;
}

LinkTarget resolveLinkTarget(const fs::path &name) {
    LinkTarget target;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    const Resolved r = resolve(name);
    if (!r.ok && r.missing) return target;
    Problem p = r.problem;
    if (r.ok) {
        if (!S_ISREG(r.st.st_mode)) return target;
        const Resolved folder = resolve(r.real.parent_path());
        if (!folder.ok) p = folder.problem;
        else if (!endFolderProblem(folder, p)) {
            target.kind = LinkTarget::Target;
            target.real = r.real;
            return target;
        }
    }
    target.kind = LinkTarget::Refused;
    target.refusal = (r.ok ? "a link to " + r.real.string() : std::string("a link")) + ", refused: " + p.detail;
    return target;
}

int openTrustedCode(const fs::path &file, std::string &why, std::string *notice) {
    int fd = openRegularFile(file, true, why);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    Problem p;
    if (!ownerTrusted(st)) p = ownerProblem("文件", file, st);
    else if (othersMayWrite(st)) p = writableProblem("文件", file, st);
    else return fd;
    ::close(fd);
    why = p.detail;
    if (notice) *notice = p.found + p.todo + "。";
    return -1;
}

} // namespace porvan
