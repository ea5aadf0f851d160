// What every unit of the desk program takes for granted: where its files
// lie, the flags shared by the user-interface and polling threads, the
// window messages between them, the fixed date and time texts, and the
// small file and ini-file utilities.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FolderTrust.h"

namespace porvan {

// ---- program folder ------------------------------------------------------

// Environment variable that moves the program folder (tests and demos).
inline constexpr const char *kProgramFolderEnv = "PORVAN_HOME";

// The folder as found: $PORVAN_HOME when set, else the folder of the
// running program file.
std::filesystem::path configuredProgramFolder();
// Checks the folder as found (checkFolderTrust); when it is trusted,
// programFolder() gives the real path that was checked from then on. The
// program does this first, before it opens anything in the folder.
FolderTrust trustProgramFolder();
// The checked real path once trustProgramFolder() passed for the folder as
// found now; before that, the folder as found.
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

// Modes of the files the program creates: the usual one (under the umask)
// for what the operator takes away, owner-only for personal data and secrets.
inline constexpr unsigned kSharedFileMode = 0666;
inline constexpr unsigned kPrivateFileMode = 0600;

// Read bounds: every read has one. An ini file of this program is a few
// hundred bytes; a file read without a bound of its own gets the default.
inline constexpr std::size_t kIniFileLimit = 1 << 20;
inline constexpr std::size_t kDefaultReadLimit = 16 << 20;

bool EnsureFileExists(const std::filesystem::path &path);
// The key's value in section, trimmed; empty when section or key is empty
// (the file is then not created) or on any error.
std::string IniReadText(std::string_view section, std::string_view key, const std::filesystem::path &file);
// Writes the key, keeping every other section, key and their order.
// Returns whether the file was written (callers may ignore it).
bool IniWriteText(std::string_view section, std::string_view key, std::string_view value,
                  const std::filesystem::path &file);

struct IniKey {
    std::string_view key, value;
};
struct IniWriteOptions {
    // The file's mode; unset: the mode of the regular file there, or the
    // usual one for a new file.
    std::optional<unsigned> mode;
    // Write only when the file has no such section yet (first-run values);
    // a missing, empty or refused file has none.
    bool onlyWithoutSection = false;
    // Set while the wait for another program's lock on the file is to go
    // on: once it is set, nothing is written.
    const std::atomic<bool> *cancel = nullptr;
};
// Writes the keys in their order into section with one replacement of the
// file (a new file renamed over it), under an flock on file + ".lock" held
// around the read-modify-write, so that writers in other processes lose no
// update. A link at file is followed to the regular file it leads to, which
// is replaced in its own folder (its lock beside it), when that folder and
// every step to it pass the program folder's checks (else nothing is
// written); a link to anything else is replaced itself. A key, value or
// section holding a line break (or a key holding '=') is refused. False
// when nothing was written (logged with the reason); with
// onlyWithoutSection, true also when the section was there already.
bool IniWriteKeys(std::string_view section, std::initializer_list<IniKey> keys, const std::filesystem::path &file,
                  const IniWriteOptions &options = {});
// The file's text for the ini readers (through a link at its name): empty
// when it is missing, or when it is no regular file of at most
// kIniFileLimit bytes (logged); nullopt when the name is a link refused by
// resolveLinkTarget (logged), which IniWriteKeys then does not write either.
std::optional<std::string> IniFileText(const std::filesystem::path &file);

// The whole file, or empty when it is missing, cannot be read to the end, or
// is no regular file (a link, FIFO or device) or larger than limit (both
// logged). Never blocks on a FIFO, never follows a link at its name.
std::string ReadFileToString(const std::filesystem::path &path, std::size_t limit = kDefaultReadLimit);
// The first n bytes of a regular file of any size (all of a shorter one),
// refused and logged as ReadFileToString.
std::string ReadFileStart(const std::filesystem::path &path, std::size_t n);
// Replace (append false) or append; true only when every byte was written
// and the file closed cleanly. Replace removes what is at the name (a link
// itself, never its target) and creates the file anew with mode (less the
// umask); append refuses a link, FIFO or device at the name.
bool WriteStringToFile(const std::filesystem::path &path, std::string_view bytes, bool append,
                       unsigned mode = kSharedFileMode);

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
