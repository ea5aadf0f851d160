// The service's registration is a systemd unit with the start type as links
// (enabled, plain, masked); its event source is a journal catalog file.
#include "ServiceInstall.h"

#include "ServiceIdentity.h"
#include "ServiceText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

extern char **environ;

namespace svc {

namespace {

std::string joinRoot(const std::string &root, const char *path) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

std::string unitPath(const std::string &root) {
    return joinRoot(root, kUnitFolder) + "/" + unitName();
}
std::string wantsLinkPath(const std::string &root) {
    return joinRoot(root, kWantsFolder) + "/" + unitName();
}
std::string maskLinkPath(const std::string &root) {
    return joinRoot(root, kAdminUnitFolder) + "/" + unitName();
}
std::string catalogPath(const std::string &root) {
    return joinRoot(root, kCatalogFolder) + "/" + kServiceName + ".catalog";
}

bool systemdRuns(const std::string &root) {
    struct stat st {};
    return ::stat(joinRoot(root, kSystemdRunningMark).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; 0 or the errno of the first folder that could not be made.
int makeFolders(const std::string &path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Writes all of `text`; 0 or the errno of the failed write.
int writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A new file beside `path` for its next content, made with O_EXCL under a
// random name so that nothing planted in the folder is written through; the
// descriptor, or -1 with errno set.
int openTempBeside(const std::string &path, std::string &temp) {
    temp = path;
    const std::size_t slash = temp.rfind('/');
    temp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
    temp += ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fchmod(fd, 0644) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = code;
        return -1;
    }
    return fd;
}

// Writes the text, syncs and closes; 0 or the errno of the failed step.
int finishTemp(int fd, const std::string &text) {
    int code = writeAll(fd, text);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    return code;
}

// Renames the temporary file to `path`: over what stands there, or, without
// `replace`, only when nothing does (EEXIST otherwise, also for a link).
int placeTemp(const std::string &temp, const std::string &path, bool replace) {
    if (replace) return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link refuses an existing name too.
    if (::link(temp.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

// Removes a file; a missing one counts as removed.
int removeFile(const std::string &path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

// Removes a link; a missing one counts as removed, and anything else that
// stands there is not ours and stays.
int removeLink(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    return removeFile(path);
}

// Puts a link at `path` to `target`, replacing a stale link there.
int placeLink(const std::string &path, const std::string &target) {
    if (::symlink(target.c_str(), path.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return EEXIST;
    if (::unlink(path.c_str()) != 0) return errno;
    return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// The exit status of a tool as the code in the failure texts.
std::uint32_t toolFailureCode(const CommandResult &result) {
    if (!result.started) return static_cast<std::uint32_t>(ENOENT);
    return static_cast<std::uint32_t>(result.exitCode < 0 ? 255 : result.exitCode);
}

bool systemctl(const std::vector<std::string> &args, std::uint32_t &code) {
    std::vector<std::string> command{"systemctl"};
    command.insert(command.end(), args.begin(), args.end());
    CommandResult result = runCommand(command);
    if (result.started && result.exitCode == 0) return true;
    code = toolFailureCode(result);
    return false;
}

bool updateCatalog(std::uint32_t &code) {
    CommandResult result = runCommand({"journalctl", "--update-catalog"});
    if (result.started && result.exitCode == 0) return true;
    code = toolFailureCode(result);
    return false;
}

// The unit's state as the stop wait of uninstall sees it.
enum class UnitState { Unknown, Running, StopPending, Stopped };

UnitState queryUnitState() {
    CommandResult result = runCommand({"systemctl", "is-active", unitName()});
    if (!result.started) return UnitState::Unknown;
    std::string state = result.output.substr(0, result.output.find('\n'));
    if (state == "inactive" || state == "failed") return UnitState::Stopped;
    if (state == "deactivating") return UnitState::StopPending;
    if (state == "active" || state == "activating" || state == "reloading") return UnitState::Running;
    return UnitState::Unknown;
}

// A numeric User= as systemd reads it: no leading zero, within 32 bits, and
// neither of the two values that mean "no user" ((uid_t)-1 and the 16-bit -1).
bool validUserId(const std::string &digits) {
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return false;
    const unsigned long long uid = std::stoull(digits);
    return uid < 0xFFFFFFFFull && uid != 0xFFFFull;
}

bool validUserName(const std::string &name) {
    if (name.empty() || name.size() > 32) return false;
    bool digits = true;
    for (char c : name) digits = digits && c >= '0' && c <= '9';
    if (digits) return validUserId(name);
    auto isStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto isBody = [&](char c) { return isStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    if (!isStart(name[0])) return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (isBody(name[i])) continue;
        if (name[i] == '$' && i + 1 == name.size()) continue;
        return false;
    }
    return true;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are none.
std::size_t utf8SequenceLength(const std::string &s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5) length = 0;
    if (length == 0 || i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (c == 0xE0 && d < 0xA0) return 0;
    if (c == 0xED && d >= 0xA0) return 0;
    if (c == 0xF0 && d < 0x90) return 0;
    if (c == 0xF4 && d >= 0x90) return 0;
    return length;
}

// The service manager's database is the root folder: it must be there.
bool openServiceManager(const InstallEnvironment &env) {
    struct stat st {};
    const std::string rootFolder = env.root.empty() ? std::string("/") : env.root;
    int code = ::stat(rootFolder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (code == 0) return true;
    fmt::print(env.out, "OpenSCManager failed w/err 0x{:08x}\n", code);
    return false;
}

} // namespace

std::string unitName() { return std::string(kServiceName) + ".service"; }

InstallEnvironment InstallEnvironment::fromProcess() {
    InstallEnvironment env;
    if (const char *root = std::getenv("VELCARO_SERVICE_ROOT")) env.root = root;
    return env;
}

std::string quoteExecWord(const std::string &word, bool firstWord) {
    std::string out = "\"";
    for (std::size_t i = 0; i < word.size();) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 0x80) {
            std::size_t length = utf8SequenceLength(word, i);
            if (length) {
                out.append(word, i, length);
                i += length;
                continue;
            }
            out += fmt::format("\\x{:02x}", c);
        } else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '%') out += "%%";
        else if (c == '$' && !firstWord) out += "$$";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
        ++i;
    }
    out += '"';
    return out;
}

std::string execStartLine(const std::string &programPath, const std::optional<std::string> &configPath) {
    std::string line = quoteExecWord(programPath, true) + " " + kDefaultServiceArguments;
    if (configPath) line += " -config " + quoteExecWord(*configPath, false);
    return line;
}

std::string unitUser(const std::string &account) {
    if (equalsNoCase(account, kDefaultAccount)) return "root";
    return validUserName(account) ? account : std::string();
}

bool programPathAccepted(const std::string &programPath) {
    // systemd refuses these in the name of an executable, quoted or not.
    for (char c : programPath) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string unitFileText(const std::string &programPath, const std::optional<std::string> &configPath,
                         const std::string &user) {
    return fmt::format("# {}\n"
                       "[Unit]\n"
                       "Description={}\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "ExecStart={}\n"
                       "User={}\n"
                       // The service logs to "logs/" under its working directory:
                       // give it one that its account owns.
                       "StateDirectory=Velcaro-Service\n"
                       "WorkingDirectory=%S/Velcaro-Service\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n",
                       kDescription, kDisplayName, execStartLine(programPath, configPath), user);
}

CommandResult runCommand(const std::vector<std::string> &args) {
    CommandResult result;
    if (args.empty()) return result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.started = true;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool installService(const std::optional<std::string> &configPath, int startType,
                    const std::string &account, const std::optional<std::string> &password,
                    const InstallEnvironment &env) {
    // Linux accounts start services without a password; it is dropped here.
    (void)password;
    std::FILE *out = env.out;

    std::string program = env.programPath;
    if (program.empty()) {
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n < 0) {
            fmt::print(out, "GetModuleFileName failed w/err 0x{:08x}\n", errno);
            return false;
        }
        program.assign(buffer, static_cast<std::size_t>(n));
    }

    if (!openServiceManager(env)) return false;

    // What systemd would refuse to load is refused here, before anything is
    // written, rather than installed as a unit that never starts.
    const std::string user = unitUser(account);
    if (user.empty()) throw std::invalid_argument("the account is not a user name or user id that systemd accepts");
    if (!programPathAccepted(program))
        throw std::invalid_argument(
            "the program path holds a quote, a backslash or a control character, which systemd does not accept");

    // The service: the unit file, its start-type link and systemd's reload.
    // On any failure the unit is taken away again, as if it never was. The
    // file is written beside its place and renamed there, never through what
    // stands at its name.
    const std::string unit = unitPath(env.root);
    auto createFailed = [&](int code) {
        fmt::print(out, "CreateService failed with error code: 0x{:08x}\n", static_cast<unsigned>(code));
        return false;
    };
    if (int code = makeFolders(joinRoot(env.root, kUnitFolder))) return createFailed(code);
    std::string unitTemp;
    int fd = openTempBeside(unit, unitTemp);
    if (fd < 0) return createFailed(errno);
    int code = finishTemp(fd, unitFileText(program, configPath, user));
    if (code == 0) code = placeTemp(unitTemp, unit, false);
    if (code != 0) {
        ::unlink(unitTemp.c_str());
        return createFailed(code);
    }
    if (startType == 2) {
        code = makeFolders(joinRoot(env.root, kWantsFolder));
        if (code == 0) code = placeLink(wantsLinkPath(env.root), std::string(kUnitFolder) + "/" + unitName());
    } else if (startType == 4) {
        code = makeFolders(joinRoot(env.root, kAdminUnitFolder));
        if (code == 0) code = placeLink(maskLinkPath(env.root), "/dev/null");
    }
    const bool managed = systemdRuns(env.root);
    std::uint32_t toolCode = 0;
    if (code == 0 && managed && !systemctl({"daemon-reload"}, toolCode)) code = static_cast<int>(toolCode);
    if (code != 0) {
        if (startType == 2) removeLink(wantsLinkPath(env.root));
        if (startType == 4) removeLink(maskLinkPath(env.root));
        removeFile(unit);
        return createFailed(code);
    }

    // The event source: the catalog with the message table, written beside
    // its place and renamed over it. The service stays installed when this
    // fails; uninstall removes it.
    auto keyFailed = [&](int keyCode) {
        fmt::print(out, "Cannot register service with Windows Event Log. Error creating key: {}\n", keyCode);
        return false;
    };
    if (int folderCode = makeFolders(joinRoot(env.root, kCatalogFolder))) return keyFailed(folderCode);
    const std::string catalog = catalogPath(env.root);
    std::string catalogTemp;
    int catalogFd = openTempBeside(catalog, catalogTemp);
    if (catalogFd < 0) return keyFailed(errno);
    int writeCode = finishTemp(catalogFd, catalogText());
    if (writeCode != 0) {
        ::unlink(catalogTemp.c_str());
    } else if (int placeCode = placeTemp(catalogTemp, catalog, true)) {
        ::unlink(catalogTemp.c_str());
        return keyFailed(placeCode);
    }
    if (writeCode == 0 && managed && !updateCatalog(toolCode)) writeCode = static_cast<int>(toolCode);
    if (writeCode != 0) {
        fmt::print(out,
                   "Cannot register service with Windows Event Log. Error creating value "
                   "\"EventMessageFile\": {}\n",
                   writeCode);
        return false;
    }

    fmt::print(out, "{} is installed.\n", kServiceName);
    return true;
}

bool uninstallService(const InstallEnvironment &env) {
    std::FILE *out = env.out;
    if (!openServiceManager(env)) return false;
    struct stat st {};
    const std::string unit = unitPath(env.root);
    if (::lstat(unit.c_str(), &st) != 0) {
        fmt::print(out, "OpenService failed w/err 0x{:08x}\n", errno);
        return false;
    }
    if (::access(joinRoot(env.root, kUnitFolder).c_str(), W_OK) != 0) {
        fmt::print(out, "OpenService failed w/err 0x{:08x}\n", errno);
        return false;
    }

    bool ok = true;
    const bool managed = systemdRuns(env.root);
    // Stop a running service first; one that is not running refuses the stop
    // and the removal goes on.
    std::uint32_t toolCode = 0;
    if (managed && queryUnitState() == UnitState::Running &&
        systemctl({"stop", "--no-block", unitName()}, toolCode)) {
        fmt::print(out, "Stopping {}.", kServiceName);
        std::fflush(out);
        UnitState known = UnitState::StopPending;
        for (int query = 0; query < env.stopQueryLimit; ++query) {
            std::this_thread::sleep_for(env.stopQueryInterval);
            UnitState state = queryUnitState();
            if (state == UnitState::Unknown) break;
            known = state;
            if (state != UnitState::StopPending) break;
            fmt::print(out, ".");
            std::fflush(out);
        }
        if (known == UnitState::Stopped) {
            fmt::print(out, "\n{} is stopped.\n", kServiceName);
        } else {
            fmt::print(out, "\n{} failed to stop.\n", kServiceName);
            ok = false;
        }
    }

    int code = removeFile(unit);
    if (code == 0) code = removeLink(wantsLinkPath(env.root));
    if (code == 0) code = removeLink(maskLinkPath(env.root));
    if (code == 0 && managed && !systemctl({"daemon-reload"}, toolCode)) code = static_cast<int>(toolCode);
    if (code != 0) {
        fmt::print(out, "DeleteService failed w/err 0x{:08x}\n", static_cast<unsigned>(code));
        return false;
    }

    int catalogCode = 0;
    const std::string catalog = catalogPath(env.root);
    bool hadCatalog = ::lstat(catalog.c_str(), &st) == 0;
    catalogCode = removeFile(catalog);
    if (catalogCode == 0 && hadCatalog && managed && !updateCatalog(toolCode))
        catalogCode = static_cast<int>(toolCode);
    // The service is gone either way: the failure has no line end, and the
    // removal text follows it on the same line.
    if (catalogCode != 0) {
        fmt::print(out, "Service cannot be unregistered with Windows Event Log. Error deleting key: {}",
                   catalogCode);
        ok = false;
    }

    fmt::print(out, "{} is removed.\n", kServiceName);
    return ok;
}

} // namespace svc
