/*
 * Converts between UTF-8 bytes and wide text, one code point per wchar_t, and cuts UTF-8 to a byte
 * budget. widen decodes strictly and gives U+FFFD for each bad byte, narrow encodes each character
 * in one to four bytes, and fitNarrow cuts only on character boundaries.
 */
#include "WideText.h"

namespace velcaro {

std::wstring widen(std::string_view bytes) {
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the number of continuation bytes: 110xxxxx one, 1110xxxx
        // two, 11110xxx three; a stray continuation byte or 0xF8 and above gives -1.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        // All continuation bytes must lie inside the text, so a sequence cut off at the end fails.
        bool ok = extra >= 0 && i + extra < bytes.size();
        char32_t cp = 0;
        if (ok) {
            // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
            // four.
            cp = extra == 0 ? lead : lead & (0x3F >> extra);
            for (int k = 1; ok && k <= extra; ++k) {
                auto c = static_cast<unsigned char>(bytes[i + k]);
                ok = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
            // Overlong forms, values past U+10FFFF and surrogates fail: C0 80 decodes to 0, below
            // the two-byte minimum 0x80.
            ok = ok && cp >= minimum[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            out.push_back(L'\uFFFD');
            // Only one byte is consumed on failure, so each following continuation byte gives its
            // own U+FFFD.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // No surrogate or out-of-range value gets encoded; each becomes U+FFFD first.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string fitNarrow(std::string text, std::size_t size) {
    if (size == 0) return {};
    if (text.size() <= size - 1) return text;
    std::size_t end = size - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

} // namespace velcaro
