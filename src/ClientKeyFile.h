// The client-key decryption key: a 16-byte secret setting of the agent,
// kept in a regular file that only its owner may read, as exactly 32
// hexadecimal digits with an optional line end. Never a constant of the
// program and never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the key from path into key without blocking and without following a
// link at path. On failure returns false with a reason fit for a log line
// next to the path (it never holds the file's contents) and leaves key
// zeroed.
bool readClientKeyFile(const std::string &path, std::uint8_t key[16], std::string &reason);

// Overwrites secret bytes in a way the compiler does not drop.
void wipeSecret(void *data, std::size_t size);
