// Installation and removal of the agent service. On Linux the service is a
// systemd unit that `install` writes, with the journal catalog that holds the
// message table, and `uninstall` removes. systemctl and journalctl are called
// only when systemd runs (<root>/run/systemd/system exists).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace svc {

// Settings collected by the install options.
struct InstallSettings {
    int startType = 2;
    std::string account = "LocalSystem";
    std::optional<std::string> password;
    // The -config path of the service arguments; none means "serve" alone.
    std::optional<std::string> configPath;
};

// Parses the install options from argv[2] on. Throws std::invalid_argument
// with the error text on a bad option.
InstallSettings parseInstallOptions(int argc, char **argv);

// Where install and uninstall work, and how they talk.
struct InstallEnvironment {
    // Root folder of the unit and catalog folders and of the systemd check;
    // empty is "/".
    std::string root;
    // The program file registered in the unit; empty is the own file name.
    std::string programPath;
    std::FILE *out = stdout;
    // The stop wait of uninstall: a query each interval, at most `stopQueryLimit` queries.
    std::chrono::milliseconds stopQueryInterval{1000};
    int stopQueryLimit = 120;

    // The environment of this process: the root from VELCARO_SERVICE_ROOT.
    static InstallEnvironment fromProcess();
};

// Paths below the root, as the unit and its links name them.
inline constexpr const char *kUnitFolder = "/usr/local/lib/systemd/system";
inline constexpr const char *kCatalogFolder = "/usr/local/lib/systemd/catalog";
inline constexpr const char *kAdminUnitFolder = "/etc/systemd/system";
inline constexpr const char *kWantsFolder = "/etc/systemd/system/multi-user.target.wants";
inline constexpr const char *kSystemdRunningMark = "/run/systemd/system";
// The unit file name: the service name with the unit suffix.
std::string unitName();

// The ExecStart value: the program path and each service argument, quoted and
// escaped so that no value can add arguments, directives or expansions.
std::string execStartLine(const std::string &programPath, const std::optional<std::string> &configPath);
// One word in double quotes with systemd's escapes; `firstWord` keeps '$'
// as it is (systemd does not expand variables in the executable path).
std::string quoteExecWord(const std::string &word, bool firstWord);
// The whole unit file; the start type shows in the links, not in the file.
std::string unitFileText(const std::string &programPath, const std::optional<std::string> &configPath,
                         const std::string &user);
// The unit's User= for an account: "LocalSystem" is root. Empty when the
// account is no user name or numeric user id that systemd accepts.
std::string unitUser(const std::string &account);
// False when the program path holds a character that systemd refuses in the
// name of an executable (quotes, backslash, control characters).
bool programPathAccepted(const std::string &programPath);

// Each reports on `env.out` and returns false when a step failed. The
// password has no place in a unit file: it is never written or shown.
// installService throws std::invalid_argument with the reason, before
// anything is written, for an account or program path that systemd refuses.
bool installService(const std::optional<std::string> &configPath, int startType,
                    const std::string &account, const std::optional<std::string> &password,
                    const InstallEnvironment &env = InstallEnvironment::fromProcess());
bool uninstallService(const InstallEnvironment &env = InstallEnvironment::fromProcess());

// The result of one run of a system tool.
struct CommandResult {
    bool started = false; // false when the tool could not be run
    int exitCode = -1;    // exit status, or -1 when it did not exit normally
    std::string output;   // its standard output
};
// Runs `args[0]` (looked up on PATH) with the arguments, standard input from
// /dev/null, and collects its standard output.
CommandResult runCommand(const std::vector<std::string> &args);

} // namespace svc
