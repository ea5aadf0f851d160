// DQ frames as the cloud service sends them: length, class and instruction
// bytes, body, XOR check byte, scrambled with the frame key when one is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace znt::test {

inline std::vector<std::uint8_t> dqFrame(std::uint8_t ins, const std::vector<std::uint8_t> &body,
                                         const std::uint8_t *key = nullptr, std::uint8_t cla = 0x12) {
    const std::size_t len = 2 + body.size();
    std::vector<std::uint8_t> f = {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), cla, ins};
    f.insert(f.end(), body.begin(), body.end());
    if (key)
        for (std::size_t i = 2; i < f.size(); ++i) f[i] ^= key[(i - 2) % 8];
    std::uint8_t edc = 0;
    for (std::uint8_t b : f) edc ^= b;
    f.push_back(edc);
    return f;
}

} // namespace znt::test
