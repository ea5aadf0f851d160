/*
 * Small text helpers with no state: splitting on line feeds, cutting to a byte limit at a UTF-8
 * boundary, and comparing ASCII without regard to case.
 */
#include "ServiceText.h"

namespace svc {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Looping while start <= size keeps a last piece that has no line feed after it, and empty
    // pieces are dropped, so "a\n\nb\n" gives {"a","b"}.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[limit] is the first byte left out; if it is a continuation byte, the sequence it
    // belongs to is dropped whole, e.g. a two-byte letter cut at limit 1 leaves end 0.
    std::size_t end = limit;
    // Back off over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace svc
