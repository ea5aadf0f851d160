// Identity records from any bytes with any end bound. The first two input
// bytes choose the bound; the record bytes up to it are copied into a buffer
// of exactly that size, so a read past the bound is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "UserInfoUtil.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t bound = (static_cast<std::size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    const std::size_t end = bound % (size + 1);
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[end ? end : 1]);
    if (end) std::memcpy(frame.get(), data, end);
    std::uint8_t head[8], prefix[8], flags[2];
    auto info = UserInfoUtil::decodeUserInfo(frame.get(), end, head, prefix, flags);
    if (info && info->photo && info->photo->size() != info->photoLength) __builtin_trap();
    return 0;
}
