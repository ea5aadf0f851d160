// Small text helpers of the service program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace svc {

// The non-empty pieces of `text` between line feeds, in order.
std::vector<std::string> splitLines(std::string_view text);

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t limit);

// ASCII comparison without regard to letter case.
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace svc
