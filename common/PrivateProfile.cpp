/*
 * Answers Windows-style profile queries over the UTF-8 text of an INI file. splitProfileLines cuts
 * the bytes into lines, and parseProfileLine widens each line and classifies it. findValue then
 * walks the lines to the first matching section and key. The public readers either read the whole
 * file first or take bytes already read, and profileString then drops quotes, applies the default
 * and cuts to the buffer. getPrivateProfileInt builds on the string reader and parses the number
 * itself; nothing is cached, so every call parses the text again.
 */
#include "PrivateProfile.h"

#include <cstdint>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <optional>

#include "WideText.h"

namespace velcaro {
namespace {

// Only these six characters count as blanks, so trimming does not depend on the locale.
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

std::wstring_view trim(std::wstring_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
    // Lengths must match before characters are compared one by one after std::towlower: "Key"
    // equals "KEY" but not "Keys".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

struct Found {
    bool section = false;               // the section is there
    std::optional<std::wstring> value;  // the key's raw value in it
};

// The raw value of the first key of that name in the first section of that
// name; no value when the section or key (with its '=') is missing. An
// empty key asks for the section only.
Found findValue(std::wstring_view section, std::wstring_view key, std::string_view bytes) {
    section = trim(section);
    key = trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const ProfileTextLine &raw : splitProfileLines(bytes)) {
        ProfileLine line = parseProfileLine(raw.text);
        if (line.kind == ProfileLine::Kind::Section) {
            // Only the first section of a name is searched.
            if (inSection) return {true, std::nullopt};
            inSection = !sectionSeen && equalNoCase(line.name, section);
            sectionSeen = sectionSeen || inSection;
            // With an empty key the caller only asks whether the section exists, so the first
            // match answers at once.
            if (inSection && key.empty()) return {true, std::nullopt};
            continue;
        }
        // Lines before any section, blank lines and lines without '=' are skipped.
        if (!inSection || line.kind != ProfileLine::Kind::Entry) continue;
        // The first matching key wins; a later duplicate in the same section is never reached.
        if (equalNoCase(line.name, key)) return {true, std::move(line.value)};
    }
    // Reaching the end means the section was absent, or it was the last section and lacked the
    // key.
    return {sectionSeen, std::nullopt};
}

std::optional<std::string> readWholeFile(const std::filesystem::path &file) {
    // Binary mode keeps CR LF pairs intact for splitProfileLines; a file that cannot be opened
    // gives no value, which callers turn into the default.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value as the profile calls give it: found (quotes dropped) or the
// default, cut to the buffer.
std::wstring profileString(std::optional<std::wstring> found, std::wstring_view defaultValue, std::size_t size) {
    // A zero-size buffer has no room even for the terminator, so even the default is dropped.
    if (size == 0) return {};
    std::wstring value;
    if (found) {
        value = std::move(*found);
        // One matching pair is dropped only when at least two characters are there: "ab" in double
        // quotes gives ab, while a lone quote or mismatched quotes stay as written.
        if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
    } else {
        // The default keeps its leading blanks and loses only trailing spaces, not tabs.
        value = std::wstring(defaultValue);
        while (!value.empty() && value.back() == L' ') value.pop_back();
    }
    // One place is kept for the terminating zero: size 4 and value hello give hel.
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
}

} // namespace

bool hasByteOrderMark(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

std::vector<ProfileTextLine> splitProfileLines(std::string_view bytes) {
    // The mark is dropped before splitting so it never joins the first line's text.
    if (hasByteOrderMark(bytes)) bytes.remove_prefix(3);
    std::vector<ProfileTextLine> lines;
    while (!bytes.empty()) {
        std::size_t eol = bytes.find_first_of("\r\n");
        // A last line without a line end gets an empty end; text that ends in a line end adds no
        // empty line after it, and empty bytes give no lines.
        if (eol == std::string_view::npos) {
            lines.push_back({bytes, {}});
            break;
        }
        // CR LF counts as one end, a lone CR or LF as one each, so a CR LF b CR c gives lines a, b
        // and c.
        std::size_t next = eol + (bytes[eol] == '\r' && eol + 1 < bytes.size() && bytes[eol + 1] == '\n' ? 2 : 1);
        lines.push_back({bytes.substr(0, eol), bytes.substr(eol, next - eol)});
        bytes.remove_prefix(next);
    }
    return lines;
}

ProfileLine parseProfileLine(std::string_view lineBytes) {
    // Line ends never fall inside a UTF-8 sequence: a line widens as it
    // would within the whole text.
    const std::wstring wide = widen(lineBytes);
    std::wstring_view line = trim(wide);
    ProfileLine parsed;
    // An empty or all-blank line stays Kind::Blank.
    if (line.empty()) return parsed;
    if (line.front() == L'[') {
        // The last ']' closes the name, so [a]b] names a]b and anything after it is ignored; a '['
        // with no ']' falls through to the entry test.
        if (std::size_t close = line.rfind(L']'); close != std::wstring_view::npos) {
            parsed.kind = ProfileLine::Kind::Section;
            parsed.name = trim(line.substr(1, close - 1));
            return parsed;
        }
    }
    // The first '=' splits name from value, so a value may itself hold '='.
    std::size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) {
        parsed.kind = ProfileLine::Kind::Other;
        return parsed;
    }
    parsed.kind = ProfileLine::Kind::Entry;
    parsed.name = trim(line.substr(0, eq));
    parsed.value = trim(line.substr(eq + 1));
    return parsed;
}

bool profileNamesEqual(std::wstring_view a, std::wstring_view b) { return equalNoCase(a, b); }

std::wstring_view trimProfileText(std::wstring_view text) { return trim(text); }

std::wstring getPrivateProfileString(std::wstring_view section, std::wstring_view key,
                                     std::wstring_view defaultValue, std::size_t size,
                                     const std::filesystem::path &file) {
    std::optional<std::string> bytes = readWholeFile(file);
    // A missing file takes the same path as a missing key: no value, so the default.
    return profileString(bytes ? findValue(section, key, *bytes).value : std::nullopt, defaultValue, size);
}

std::wstring getProfileStringFromText(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view defaultValue, std::size_t size, std::string_view fileBytes) {
    return profileString(findValue(section, key, fileBytes).value, defaultValue, size);
}

bool profileHasSection(std::wstring_view section, std::string_view fileBytes) {
    // A blank section name is refused here, though findValue would match a section written as [].
    return !trim(section).empty() && findValue(section, L"", fileBytes).section;
}

unsigned getPrivateProfileInt(std::wstring_view section, std::wstring_view key, int defaultValue,
                              const std::filesystem::path &file) {
    // At most 29 characters are parsed, the 30-character buffer keeping one for the zero.
    std::wstring text = getPrivateProfileString(section, key, L"", 30, file);
    // A missing, empty or quoted-empty value gives the default.
    if (text.empty()) return static_cast<unsigned>(defaultValue);
    std::size_t i = 0;
    while (i < text.size() && text[i] <= L' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    unsigned base = 10;
    // Only "0x" or "0X" switches to hexadecimal: "0x1F" reads as 31, while "1F" reads as 1.
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        unsigned digit = c >= L'0' && c <= L'9'   ? static_cast<unsigned>(c - L'0')
                         : c >= L'a' && c <= L'f' ? static_cast<unsigned>(c - L'a' + 10)
                         : c >= L'A' && c <= L'F' ? static_cast<unsigned>(c - L'A' + 10)
                                                  : 99u;
        // 99 marks any non-digit, and a letter past the base also stops: in decimal "12a" reads as
        // 12.
        if (digit >= base) break;
        value = value * base + digit;  // wraps in 32 bits as the platform's does
    }
    // The sign is applied with 32-bit wrap and the result read as signed: "-5" gives -5 and so 0,
    // and 0xFFFFFFFF reads as -1 and so also gives 0.
    auto result = static_cast<std::int32_t>(negative ? 0u - value : value);
    return result < 0 ? 0u : static_cast<unsigned>(result);
}

} // namespace velcaro
