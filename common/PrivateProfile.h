// Reading of private-profile INI files with the rules of the Windows
// profile calls that the settings rely on: section and key names match
// without regard to case, a missing file, section or key gives the default,
// surrounding blanks and one pair of matching quotes around a value are
// dropped, and integers read as the Windows calls read them.
//
// The file is read as UTF-8 (a leading byte-order mark is skipped).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velcaro {

// ---- the grammar, shared by every reader and writer of these files ----

// A line of a file's bytes and the line end after it ("\r\n", "\n", "\r",
// or empty for a last line without one).
struct ProfileTextLine {
    std::string_view text;
    std::string_view end;
};
// The file's lines: they end at CR, LF or CR LF; a leading byte-order mark
// belongs to no line.
std::vector<ProfileTextLine> splitProfileLines(std::string_view fileBytes);
// Whether the bytes begin with a UTF-8 byte-order mark.
bool hasByteOrderMark(std::string_view fileBytes);

// What one line is. Blanks around a line, a name and a value do not count.
struct ProfileLine {
    enum class Kind { Blank, Section, Entry, Other };
    Kind kind = Kind::Blank;
    std::wstring name;  // a section: between '[' and the last ']'; an entry: its key, before the first '='
    std::wstring value; // an entry: after the first '='
};
ProfileLine parseProfileLine(std::string_view lineBytes);
// Section and key names match without regard to case.
bool profileNamesEqual(std::wstring_view a, std::wstring_view b);
// A name or value without the blanks around it.
std::wstring_view trimProfileText(std::wstring_view text);

// ---- reading ----

// The value of key in section, at most size - 1 characters of it (a buffer
// of size characters with its terminating zero); the default, cut the same
// way, when the file, the section or the key is missing. A size of 0 gives
// the empty text.
std::wstring getPrivateProfileString(std::wstring_view section, std::wstring_view key,
                                     std::wstring_view defaultValue, std::size_t size,
                                     const std::filesystem::path &file);

// The same over a file's bytes already read (a caller that must bound or
// vet its reads reads the file itself).
std::wstring getProfileStringFromText(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view defaultValue, std::size_t size, std::string_view fileBytes);
// Whether the file's bytes hold a section of that name.
bool profileHasSection(std::wstring_view section, std::string_view fileBytes);

// The value as an integer: leading blanks, an optional sign, then digits
// (decimal, or hexadecimal after "0x"), up to the first other character;
// no digits read as 0 and a negative value reads as 0. A missing or empty
// value gives the default.
unsigned getPrivateProfileInt(std::wstring_view section, std::wstring_view key, int defaultValue,
                              const std::filesystem::path &file);

} // namespace velcaro
