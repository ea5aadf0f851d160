// What every unit of the desk program takes for granted: where its files
// lie, the flags shared by the user-interface and polling threads, the
// window messages between them, the fixed date and time texts, and the
// small file and ini-file utilities.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porvan {

// ---- program folder ------------------------------------------------------

// Environment variable that moves the program folder (tests and demos).
inline constexpr const char *kProgramFolderEnv = "PORVAN_HOME";

// The folder of the running program file, or $PORVAN_HOME when set.
std::filesystem::path programFolder();
// A file in the program folder.
std::filesystem::path programFile(std::string_view name);

// ---- shared flags ----------------------------------------------------------

// The polling thread reads cards only while set; written by the UI thread.
extern std::atomic<bool> readingEnabled;
// Set and cleared by the reader wrapper; ends the polling thread.
extern std::atomic<bool> sdkFailed;

// ---- window messages -------------------------------------------------------

inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_POLLRESULT = WM_USER + 100;  // lParam 0 no reader, 1 card, 2 no card/failed
inline constexpr unsigned WM_THREADENDED = WM_USER + 101; // posted when the polling thread ends
inline constexpr unsigned WM_SELFTEST = WM_USER + 102;    // run the self test
inline constexpr unsigned WM_ADDRESSREAD = WM_USER + 103; // additional address read; store the card
inline constexpr unsigned WM_REFRESHHISTORY = WM_USER + 505; // from the import program

inline constexpr std::intptr_t kPollNoReader = 0;
inline constexpr std::intptr_t kPollCardRead = 1;
inline constexpr std::intptr_t kPollNoCard = 2;

// The main form's side of the window messages. send() returns after the
// handler ran; post() queues and returns at once.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual std::intptr_t send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual void post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// ---- dates and times ---------------------------------------------------------

// Fixed formats: the user's locale is never changed or consulted.
inline constexpr const char *kDateFormat = "yyyy-MM-dd";
inline constexpr const char *kTimeFormat = "HH:mm:ss";
inline constexpr const char *kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    friend auto operator<=>(const DateTime &, const DateTime &) = default;
};

bool isValidDate(int year, int month, int day);
bool isValid(const DateTime &t);
std::string formatDate(const DateTime &t);     // "yyyy-MM-dd"
std::string formatTime(const DateTime &t);     // "HH:mm:ss"
std::string formatDateTime(const DateTime &t); // "yyyy-MM-dd HH:mm:ss"
// Strict parsers: exactly the fixed format and a real calendar date.
std::optional<DateTime> parseDate(std::string_view text);
std::optional<DateTime> parseDateTime(std::string_view text);
// Exactly n ASCII digits at text[pos], as a decimal number.
bool parseDigits(std::string_view text, std::size_t pos, std::size_t n, int &out);
// 8 ASCII digits yyyymmdd, a real date.
std::optional<DateTime> parsePackedDate(std::string_view text);

// Local wall-clock time; tests put a clock of their own in its place
// (an empty function restores the system clock).
DateTime now();
void setClock(std::function<DateTime()> clock);

// ---- file and ini utilities (none raises) ------------------------------------

bool EnsureFileExists(const std::filesystem::path &path);
// The key's value in section, trimmed; empty when section or key is empty
// (the file is then not created) or on any error.
std::string IniReadText(std::string_view section, std::string_view key, const std::filesystem::path &file);
// Writes the key, keeping every other section, key and their order.
// Returns whether the file was written (callers may ignore it).
bool IniWriteText(std::string_view section, std::string_view key, std::string_view value,
                  const std::filesystem::path &file);
// The whole file, or empty when it is missing or cannot be read to the end.
std::string ReadFileToString(const std::filesystem::path &path);
// Replace (append false) or append; true only when every byte was written
// and the file closed cleanly.
bool WriteStringToFile(const std::filesystem::path &path, std::string_view bytes, bool append);

// ---- window shape ------------------------------------------------------------

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

// A bitmap as the shape computation sees it: width x height pixels, row major.
struct ShapeBitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The window region that keeps every pixel not of the top-left pixel's
// colour: one 1-pixel-wide rectangle per vertical run of kept pixels.
// (The window side, ShapeWindowFromBitmap, lives with the Qt layer.)
std::vector<PixelRect> ShapeRegionFromBitmap(const ShapeBitmap &bitmap);

} // namespace porvan
