#include "iniunit.h"

#include <climits>
#include <mutex>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "DeskLog.h"
#include "PrivateProfile.h"
#include "WideText.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {
namespace {

// Each ini write reads the file, changes its keys and replaces the file,
// under a file lock that keeps other processes out. The port scan writes
// from the polling thread while the configuration page may save from the UI
// thread: they queue here rather than poll for the file lock.
std::mutex &settingsFileMutex() {
    static std::mutex m;
    return m;
}

fs::path settingsPath() { return programFile(kSettingsFileName); }


// The value as the ini-file class reads a string (surrounding blanks and one
// pair of quotes dropped): the default only when the key is missing, a
// present but empty key reads as empty. text is the file's, read once.
std::string readString(const std::string &text, const char *key, std::string_view defaultValue) {
    // A unique default tells a missing key from any text the file can hold.
    static const std::wstring missing = L"\x1F<missing>\x1F";
    std::wstring value = velcaro::getProfileStringFromText(velcaro::widen(kSettingsSection), velcaro::widen(key),
                                                           missing, 2048, text);
    if (value == missing) return std::string(defaultValue);
    return velcaro::narrow(value);
}

// Decimal digits with an optional sign, or hexadecimal after "$" or "0x",
// within 32 bits, as the ini-file class converts; anything else is no number.
std::optional<int> toInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    long long value = 0;
    for (char c : s) {
        unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                : 99u;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    if (base == 16) { // hexadecimal covers the whole 32-bit pattern
        auto bits = static_cast<std::uint32_t>(value);
        int v = static_cast<int>(bits);
        return negative ? static_cast<int>(0u - bits) : v;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

int readInteger(const std::string &text, const char *key, int defaultValue) {
    return toInteger(readString(text, key, "")).value_or(defaultValue);
}

bool readBool(const std::string &text, const char *key, bool defaultValue) {
    return readInteger(text, key, defaultValue ? 1 : 0) != 0;
}

const char *boolText(bool b) { return b ? "1" : "0"; }

// A missing file reads as the defaults; one in the way must be a regular
// file this process may read.
bool readableOrMissing(const fs::path &file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) return true;
    return !ec && fs::is_regular_file(st) && ::access(file.c_str(), R_OK) == 0;
}

// SaveReadInfo, RemainMsg, CycRead, then e_CycTime: the order of the file,
// written in one replacement of it.
bool writeSettings(const fs::path &file, bool saveReadInfo, bool remainMsg, bool cycRead,
                   const std::string &cycTime, const IniWriteOptions &options = {}) {
    return IniWriteKeys(kSettingsSection,
                        {{"SaveReadInfo", boolText(saveReadInfo)},
                         {"RemainMsg", boolText(remainMsg)},
                         {"CycRead", boolText(cycRead)},
                         {"e_CycTime", cycTime}},
                        file, options);
}

} // namespace

void IniStruct::IniStructInit(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime) {
    path = settingsPath();
    firstRun_ = FirstRun{saveReadInfo, remainMsg, cycRead, cycTime};
    std::lock_guard lock(settingsFileMutex());
    // A file with settings is never changed; one without the section (left
    // empty by a start that failed, say on a full disk) is no settings file.
    IniWriteOptions firstRun;
    firstRun.onlyWithoutSection = true;
    writeSettings(path, saveReadInfo, remainMsg, cycRead, cycTime, firstRun);
}

void IniStruct::IniStructLoad() {
    if (path.empty()) path = settingsPath();
    // The defaults of an unreadable file are no settings the operator gave:
    // a save that failed on it, or a look at it, changes nothing in force.
    if (loaded_ && !readableOrMissing(path)) {
        deskLog().warn("settings: {} cannot be read; the settings in force stay", path.string());
        return;
    }
    loaded_ = true;
    const std::optional<std::string> found = IniFileText(path);
    if (!found && firstRun_) {
        SaveReadInfo = firstRun_->saveReadInfo;
        RemainMsg = firstRun_->remainMsg;
        CycRead = firstRun_->cycRead;
        e_CycTime = firstRun_->cycTime;
        return;
    }
    const std::string text = found.value_or("");
    CycRead = readBool(text, "CycRead", true);
    RemainMsg = readBool(text, "RemainMsg", true);
    SaveReadInfo = readBool(text, "SaveReadInfo", true);
    e_CycTime = readString(text, "e_CycTime", "0");
}

bool IniStruct::IniStructSave(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime,
                              const std::atomic<bool> *cancel) {
    if (path.empty()) path = settingsPath();
    std::lock_guard lock(settingsFileMutex());
    IniWriteOptions options;
    options.cancel = cancel;
    return writeSettings(path, saveReadInfo, remainMsg, cycRead, cycTime, options);
}

bool IniStruct::IniStructSavePort(int port) {
    path = settingsPath();
    std::lock_guard lock(settingsFileMutex());
    return IniWriteKeys(kSettingsSection, {{"PortNum", std::to_string(port)}}, path);
}

void IniStruct::IniStructLoadPort() {
    if (path.empty()) path = settingsPath();
    PortNum = readInteger(IniFileText(path).value_or(""), "PortNum", 1);
}

} // namespace porvan
