#include "iniunit.h"

#include <climits>
#include <mutex>
#include <optional>
#include <string_view>

#include "DeskLog.h"
#include "PrivateProfile.h"
#include "WideText.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {
namespace {

// Each ini write reads the file, changes one key and replaces the file. The
// port scan writes from the polling thread while the configuration page may
// save from the UI thread: without one lock around both, either could put
// back a file without the other's keys.
std::mutex &settingsFileMutex() {
    static std::mutex m;
    return m;
}

fs::path settingsPath() { return programFile(kSettingsFileName); }


// The value as the ini-file class reads a string (surrounding blanks and one
// pair of quotes dropped): the default only when the key is missing, a
// present but empty key reads as empty.
std::string readString(const fs::path &file, const char *key, std::string_view defaultValue) {
    // A unique default tells a missing key from any text the file can hold.
    static const std::wstring missing = L"\x1F<missing>\x1F";
    std::wstring value = velcaro::getPrivateProfileString(velcaro::widen(kSettingsSection), velcaro::widen(key),
                                                          missing, 2048, file);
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

int readInteger(const fs::path &file, const char *key, int defaultValue) {
    return toInteger(readString(file, key, "")).value_or(defaultValue);
}

bool readBool(const fs::path &file, const char *key, bool defaultValue) {
    return readInteger(file, key, defaultValue ? 1 : 0) != 0;
}

bool writeKey(const fs::path &file, const char *key, const std::string &value) {
    if (IniWriteText(kSettingsSection, key, value, file)) return true;
    deskLog().warn("settings: cannot write {} to {}", key, file.string());
    return false;
}

const char *boolText(bool b) { return b ? "1" : "0"; }

// SaveReadInfo, RemainMsg, CycRead, then e_CycTime: the order of the file.
bool writeSettings(const fs::path &file, bool saveReadInfo, bool remainMsg, bool cycRead,
                   const std::string &cycTime) {
    bool ok = writeKey(file, "SaveReadInfo", boolText(saveReadInfo));
    ok = writeKey(file, "RemainMsg", boolText(remainMsg)) && ok;
    ok = writeKey(file, "CycRead", boolText(cycRead)) && ok;
    ok = writeKey(file, "e_CycTime", cycTime) && ok;
    return ok;
}

} // namespace

void IniStruct::IniStructInit(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime) {
    path = settingsPath();
    std::lock_guard lock(settingsFileMutex());
    std::error_code ec;
    if (fs::exists(path, ec) || ec) return; // an existing file is never changed
    writeSettings(path, saveReadInfo, remainMsg, cycRead, cycTime);
}

void IniStruct::IniStructLoad() {
    if (path.empty()) path = settingsPath();
    CycRead = readBool(path, "CycRead", true);
    RemainMsg = readBool(path, "RemainMsg", true);
    SaveReadInfo = readBool(path, "SaveReadInfo", true);
    e_CycTime = readString(path, "e_CycTime", "0");
}

bool IniStruct::IniStructSave(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime) {
    if (path.empty()) path = settingsPath();
    std::lock_guard lock(settingsFileMutex());
    return writeSettings(path, saveReadInfo, remainMsg, cycRead, cycTime);
}

bool IniStruct::IniStructSavePort(int port) {
    path = settingsPath();
    std::lock_guard lock(settingsFileMutex());
    return writeKey(path, "PortNum", std::to_string(port));
}

void IniStruct::IniStructLoadPort() {
    if (path.empty()) path = settingsPath();
    PortNum = readInteger(path, "PortNum", 1);
}

} // namespace porvan
