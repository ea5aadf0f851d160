// Widening of the core's narrow texts (UTF-8, the system code page here)
// for the dialog's controls.
#pragma once

#include <string>
#include <string_view>

namespace velcaro {

// A malformed sequence gives U+FFFD for its first byte.
std::wstring widen(std::string_view utf8);

// UTF-8 of a wide text; a value that is no character gives U+FFFD.
std::string narrow(std::wstring_view text);

// The first characters of a narrow text that fit into a buffer of size
// bytes with its terminating zero, never cutting a character in two.
std::string fitNarrow(std::string text, std::size_t size);

} // namespace velcaro
