// Cloud messages from any bytes. The first input byte chooses the frame key
// (0: none, 1: all zero, else the next 8 input bytes); the rest is the frame
// as received, copied into a buffer of exactly its size so that a read past
// what arrived is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "DQMessage.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    std::uint8_t key[DQMessage::KEY_SIZE] = {};
    const std::uint8_t *keyArg = nullptr;
    if (mode == 1) {
        keyArg = key;
    } else if (mode > 1) {
        if (size < sizeof key) return 0;
        std::memcpy(key, data, sizeof key);
        data += sizeof key;
        size -= sizeof key;
        keyArg = key;
    }
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(frame.get(), data, size);
    auto message = DQMessage::decode(frame.get(), size, keyArg);
    if (message) {
        // A decoded request must encode again into a frame of its own.
        std::uint8_t out[8192] = {};
        const int n = message->encode(out, sizeof out, keyArg);
        if (n < 0 || n > static_cast<int>(sizeof out)) __builtin_trap();
    }
    return 0;
}
