#include "uPublic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "DeskLog.h"
#include "FolderTrust.h"
#include "PrivateProfile.h"
#include "SafeFile.h"
#include "WideText.h"

namespace fs = std::filesystem;

namespace porvan {

std::atomic<bool> readingEnabled{false};
std::atomic<bool> sdkFailed{false};

// ---- program folder ------------------------------------------------------

namespace {

// The folder's real path once checked, and the folder it was found from.
struct TrustedFolder {
    fs::path configured, real;
};
std::mutex trustedFolderMutex;
std::optional<TrustedFolder> trustedFolder;

} // namespace

fs::path configuredProgramFolder() {
    if (const char *env = std::getenv(kProgramFolderEnv); env && *env) return fs::path(env);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

FolderTrust trustProgramFolder() {
    const fs::path configured = configuredProgramFolder();
    FolderTrust trust = checkFolderTrust(configured);
    if (trust.trusted) {
        std::lock_guard lock(trustedFolderMutex);
        trustedFolder = TrustedFolder{configured, trust.folder};
    }
    return trust;
}

fs::path programFolder() {
    fs::path configured = configuredProgramFolder();
    // Every file is opened by the checked real path: every folder on it is
    // root's or this user's and nobody else may write it (or, root's sticky
    // ones, rename or remove what is not theirs), and it holds no link, so
    // nobody else can rename, replace or re-point any part of it; the path
    // names the folder that was checked at every open. The path it was
    // found by (a link, PORVAN_HOME with "..") is never used again.
    std::lock_guard lock(trustedFolderMutex);
    if (trustedFolder && trustedFolder->configured == configured) return trustedFolder->real;
    return configured;
}

fs::path programFile(std::string_view name) { return programFolder() / fs::path(std::string(name)); }

// ---- dates and times ---------------------------------------------------------

bool isValidDate(int year, int month, int day) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool isValid(const DateTime &t) {
    return isValidDate(t.year, t.month, t.day) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60;
}

std::string formatDate(const DateTime &t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::string formatTime(const DateTime &t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string formatDateTime(const DateTime &t) { return formatDate(t) + " " + formatTime(t); }

namespace {


std::function<DateTime()> &clockSlot() {
    static std::function<DateTime()> clock;
    return clock;
}
std::mutex clockMutex;

} // namespace

bool parseDigits(std::string_view text, std::size_t pos, std::size_t n, int &out) {
    if (pos + n > text.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

std::optional<DateTime> parseDate(std::string_view text) {
    DateTime t;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parseDigits(text, 0, 4, t.year) ||
        !parseDigits(text, 5, 2, t.month) || !parseDigits(text, 8, 2, t.day) || !isValid(t))
        return std::nullopt;
    return t;
}

std::optional<DateTime> parseDateTime(std::string_view text) {
    if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    auto t = parseDate(text.substr(0, 10));
    if (!t || !parseDigits(text, 11, 2, t->hour) || !parseDigits(text, 14, 2, t->minute) || !parseDigits(text, 17, 2, t->second) ||
        !isValid(*t))
        return std::nullopt;
    return t;
}

std::optional<DateTime> parsePackedDate(std::string_view text) {
    DateTime t;
    if (text.size() != 8 || !parseDigits(text, 0, 4, t.year) || !parseDigits(text, 4, 2, t.month) ||
        !parseDigits(text, 6, 2, t.day) || !isValid(t))
        return std::nullopt;
    return t;
}

DateTime now() {
    {
        std::lock_guard lock(clockMutex);
        if (clockSlot()) return clockSlot()();
    }
    std::time_t s = std::time(nullptr);
    std::tm tm{};
    localtime_r(&s, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void setClock(std::function<DateTime()> clock) {
    std::lock_guard lock(clockMutex);
    clockSlot() = std::move(clock);
}

// ---- file utilities ----------------------------------------------------------

bool EnsureFileExists(const fs::path &path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    fs::path folder = path.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) return false;
    }
    // O_EXCL: a dangling link at the name is not followed to create its target.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST;
    return ::close(fd) == 0;
}

namespace {

// What a read gave: the bytes, or nothing and a log line saying why.
std::string readOrLogged(const fs::path &path, FileRead kind, std::string &bytes, const std::string &why) {
    switch (kind) {
    case FileRead::Ok: return std::move(bytes);
    case FileRead::Missing: return {};
    case FileRead::Refused:
    case FileRead::TooLarge: deskLog().warn("{} refused: {}", path.string(), why); return {};
    case FileRead::Failed: deskLog().warn("{} not read: {}", path.string(), why); return {};
    }
    return {};
}

} // namespace

std::string ReadFileToString(const fs::path &path, std::size_t limit) {
    std::string bytes, why;
    const FileRead kind = readRegularFile(path, limit, bytes, why);
    return readOrLogged(path, kind, bytes, why);
}

std::string ReadFileStart(const fs::path &path, std::size_t n) {
    std::string bytes, why;
    const FileRead kind = readRegularFileStart(path, n, bytes, why);
    return readOrLogged(path, kind, bytes, why);
}

bool WriteStringToFile(const fs::path &path, std::string_view bytes, bool append, unsigned mode) {
    std::string why;
    bool ok = append ? appendToFile(path, bytes, mode, why) : createFileAnew(path, bytes, mode, why);
    if (!ok) deskLog().warn("{} not written: {}", path.string(), why);
    return ok;
}

// ---- ini files ---------------------------------------------------------------

namespace {

// How long a writer waits for another process's read-modify-write.
constexpr std::chrono::seconds kIniLockWait{5};

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A line of the file being rewritten, with its own line end.
struct IniLine {
    std::string text;
    std::string end;
};

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Sets key in the first section of that name, keeping everything else; the
// lines are read as the profile reader reads them, so what is written here
// is what it finds.
void setKey(std::vector<IniLine> &lines, std::string_view section, std::string_view key, std::string_view value,
            const std::string &lineEnd) {
    using Kind = velcaro::ProfileLine::Kind;
    const std::wstring wideSection(velcaro::trimProfileText(velcaro::widen(section)));
    const std::wstring wideKey(velcaro::trimProfileText(velcaro::widen(key)));
    std::string entry = std::string(key) + "=" + std::string(value);
    bool inSection = false;
    std::optional<std::size_t> lastOfSection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const velcaro::ProfileLine line = velcaro::parseProfileLine(lines[i].text);
        if (line.kind == Kind::Section) {
            if (inSection) break; // first section of that name only
            inSection = velcaro::profileNamesEqual(line.name, wideSection);
            if (inSection) lastOfSection = i;
            continue;
        }
        if (!inSection) continue;
        if (line.kind != Kind::Blank) lastOfSection = i;
        if (line.kind == Kind::Entry && velcaro::profileNamesEqual(line.name, wideKey)) {
            lines[i].text = entry;
            return;
        }
    }
    auto at = lines.end();
    std::vector<IniLine> added;
    if (lastOfSection) {
        at = lines.begin() + static_cast<std::ptrdiff_t>(*lastOfSection + 1);
    } else {
        if (!lines.empty() && velcaro::parseProfileLine(lines.back().text).kind != Kind::Blank)
            added.push_back({"", lineEnd});
        added.push_back({"[" + std::string(section) + "]", lineEnd});
    }
    added.push_back({std::move(entry), lineEnd});
    lines.insert(at, added.begin(), added.end());
}

// The file an ini name stands for. The folder is trusted, so a link there
// is its owner's choice (an administrator's shared settings): the file it
// leads to is read and replaced in its own folder, when every step to it
// and its folder pass the program folder's checks. A link that leads to no
// regular file stands for itself. nullopt: the link is refused (logged),
// the file neither read nor written.
std::optional<fs::path> iniTarget(const fs::path &file) {
    const LinkTarget target = resolveLinkTarget(file);
    switch (target.kind) {
    case LinkTarget::Itself: return file;
    case LinkTarget::Target: return target.real;
    case LinkTarget::Refused: break;
    }
    deskLog().warn("{} refused: {}; neither read nor written (first-run values hold)", file.string(), target.refusal);
    return std::nullopt;
}

// The file's text and mode for a read-modify-write; false when the file is
// there but must not be replaced (too large to be ours, unreadable).
bool readForRewrite(const fs::path &file, std::string &text, std::optional<mode_t> &mode, std::string &why) {
    struct stat st {};
    switch (readRegularFile(file, kIniFileLimit, text, why, &st)) {
    case FileRead::Ok: break;
    case FileRead::Missing: return true;
    case FileRead::TooLarge:
    case FileRead::Failed: return false;
    case FileRead::Refused:
        // A FIFO or device in its place, or a link to one: written as a new file.
        deskLog().warn("{} refused: {}; written anew", file.string(), why);
        return true;
    }
    mode = st.st_mode & 07777;
    return true;
}

} // namespace

std::optional<std::string> IniFileText(const fs::path &file) {
    const std::optional<fs::path> target = iniTarget(file);
    if (!target) return std::nullopt;
    return ReadFileToString(*target, kIniFileLimit);
}

std::string IniReadText(std::string_view section, std::string_view key, const fs::path &file) {
    if (section.empty() || key.empty()) return {};
    try {
        if (!EnsureFileExists(file)) return {};
        std::wstring value = velcaro::getProfileStringFromText(velcaro::widen(section), velcaro::widen(key), L"",
                                                               65536, IniFileText(file).value_or(""));
        return std::string(trimBlanks(velcaro::narrow(value)));
    } catch (...) {
        return {};
    }
}

bool IniWriteKeys(std::string_view section, std::initializer_list<IniKey> keys, const fs::path &file,
                  const IniWriteOptions &options) {
    std::string why;
    try {
        if (section.empty() || hasLineBreak(section)) why = "no section name, or one holding a line break";
        for (const IniKey &k : keys) {
            if (!why.empty()) break;
            if (k.key.empty() || hasLineBreak(k.key) || k.key.find('=') != std::string_view::npos)
                why = "a key is empty or holds a line break or '='";
            // The value is not named: it may be a password.
            else if (hasLineBreak(k.value)) why = "the value of " + std::string(k.key) + " holds a line break";
        }
        if (why.empty() && !file.parent_path().empty()) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (ec) why = "no folder: " + ec.message();
        }
        if (why.empty()) {
            const std::optional<fs::path> resolved = iniTarget(file);
            if (!resolved) return false; // logged
            const fs::path &target = *resolved;
            fs::path lockFile = target;
            lockFile += ".lock";
            FileLock lock(lockFile, kIniLockWait, options.cancel);
            std::string text;
            std::optional<mode_t> found;
            if (!lock.locked()) {
                why = "not locked: " + lock.error();
            } else if (!readForRewrite(target, text, found, why)) {
                why = "the file there is not replaced: " + why;
            } else if (options.onlyWithoutSection &&
                       velcaro::profileHasSection(velcaro::widen(section), text)) {
                return true;
            } else {
                std::vector<IniLine> lines;
                for (const velcaro::ProfileTextLine &l : velcaro::splitProfileLines(text))
                    lines.push_back({std::string(l.text), std::string(l.end)});
                // New lines end as the file's first line does.
                const std::string lineEnd = lines.empty() || lines.front().end.empty() ? "\n" : lines.front().end;
                for (const IniKey &k : keys) setKey(lines, section, k.key, k.value, lineEnd);
                std::string out = velcaro::hasByteOrderMark(text) ? "\xEF\xBB\xBF" : "";
                for (const auto &l : lines) out += l.text + (l.end.empty() ? lineEnd : l.end);
                const mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : found.value_or(sharedFileMode());
                if (replaceFileAtomically(target, out, mode, why)) return true;
            }
        }
    } catch (const std::exception &e) {
        why = e.what();
    }
    deskLog().error("{} not written: {}", file.string(), why);
    return false;
}

bool IniWriteText(std::string_view section, std::string_view key, std::string_view value, const fs::path &file) {
    return IniWriteKeys(section, {{key, value}}, file);
}

// ---- window shape ------------------------------------------------------------

std::vector<PixelRect> ShapeRegionFromBitmap(const ShapeBitmap &bitmap) {
    std::vector<PixelRect> region;
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height)
        return region;
    const std::uint32_t background = bitmap.at(0, 0);
    for (int x = 0; x < bitmap.width; ++x) {
        int y = 0;
        while (y < bitmap.height) {
            while (y < bitmap.height && bitmap.at(x, y) == background) ++y;
            int start = y;
            while (y < bitmap.height && bitmap.at(x, y) != background) ++y;
            if (y > start) region.push_back(PixelRect{x, start, 1, y - start});
        }
    }
    return region;
}

} // namespace porvan
