// SAM id and hex text parsing on arbitrary text.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SamId.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);

    std::uint8_t info[16];
    if (samIdToSamInfo(text, info, sizeof info)) {
        // An accepted id reads back as itself, with the agent's full stop.
        std::string again = samInfoToSamId(info);
        std::string expected = text;
        expected[2] = '.';
        if (again != expected) std::abort();
        std::string next = nextSamId(text, 1);
        if (next.size() != 36 || next.compare(0, 14, text, 0, 14) != 0) std::abort();
    } else {
        nextSamId(text, 1);
    }

    std::uint8_t out[32];
    int n = hexStringToBytes(text, out);
    if (n < -1 || n > 32) std::abort();
    if (n > 0) {
        // The bytes print back as the digits read, in upper case.
        std::string hex = bytesToHexString(out, static_cast<unsigned>(n));
        if (hex.size() != 2u * n) std::abort();
        for (int i = 0; i < 2 * n; ++i)
            if (hex[i] != std::toupper(static_cast<unsigned char>(text[i]))) std::abort();
    }
    return 0;
}
