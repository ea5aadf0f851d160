#include "uPublic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "PrivateProfile.h"
#include "WideText.h"

namespace fs = std::filesystem;

namespace porvan {

std::atomic<bool> readingEnabled{false};
std::atomic<bool> sdkFailed{false};

// ---- program folder ------------------------------------------------------

fs::path programFolder() {
    if (const char *env = std::getenv(kProgramFolderEnv); env && *env) return fs::path(env);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST;
    return ::close(fd) == 0;
}

std::string ReadFileToString(const fs::path &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear(); // never hand out part of a file
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool WriteStringToFile(const fs::path &path, std::string_view bytes, bool append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// ---- ini files ---------------------------------------------------------------

namespace {


std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) return false;
    }
    return true;
}

// Lines of text without their line ends.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trimBlanks(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trimBlanks(line.substr(1, close - 1));
}

// Writes to a temporary file beside the target and renames it over the
// target, keeping the target's mode: a failed write never leaves half a file.
bool replaceFileAtomically(const fs::path &file, std::string_view bytes) {
    struct stat st {};
    mode_t mode = 0666;
    bool existed = ::stat(file.c_str(), &st) == 0;
    if (existed) mode = st.st_mode & 07777;
    fs::path tmp = file;
    tmp += ".tmpXXXXXX";
    std::string name = tmp.string();
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    if (existed) ok = ok && ::fchmod(fd, mode) == 0;
    else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ok && ::fchmod(fd, mode & ~mask) == 0;
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(name.c_str(), file.c_str()) == 0) return true;
    ::unlink(name.c_str());
    return false;
}

} // namespace

std::string IniReadText(std::string_view section, std::string_view key, const fs::path &file) {
    if (section.empty() || key.empty()) return {};
    try {
        if (!EnsureFileExists(file)) return {};
        std::wstring value = velcaro::getPrivateProfileString(velcaro::widen(section), velcaro::widen(key), L"",
                                                              65536, file);
        return std::string(trimBlanks(velcaro::narrow(value)));
    } catch (...) {
        return {};
    }
}

bool IniWriteText(std::string_view section, std::string_view key, std::string_view value, const fs::path &file) {
    try {
        if (section.empty() || key.empty() || !EnsureFileExists(file)) return false;
        std::vector<std::string> lines = splitLines(ReadFileToString(file));
        std::string entry = std::string(key) + "=" + std::string(value);
        bool inSection = false;
        std::optional<std::size_t> lastOfSection;
        bool done = false;
        for (std::size_t i = 0; i < lines.size() && !done; ++i) {
            if (auto name = sectionOf(lines[i])) {
                if (inSection) break; // first section of that name only
                inSection = equalNoCase(*name, section);
                if (inSection) lastOfSection = i;
                continue;
            }
            if (!inSection) continue;
            std::string_view line = trimBlanks(lines[i]);
            if (!line.empty()) lastOfSection = i;
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && equalNoCase(trimBlanks(line.substr(0, eq)), key)) {
                lines[i] = entry;
                done = true;
            }
        }
        if (!done) {
            if (lastOfSection) {
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastOfSection + 1), entry);
            } else {
                if (!lines.empty() && !trimBlanks(lines.back()).empty()) lines.emplace_back();
                lines.push_back("[" + std::string(section) + "]");
                lines.push_back(entry);
            }
        }
        std::string text;
        for (const auto &l : lines) text += l + "\n";
        return replaceFileAtomically(file, text);
    } catch (...) {
        return false;
    }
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
