// Identity record fixtures: card texts laid out as the cards publish them,
// WLT photo bytes and length-prefixed record fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace znt::test {

using Bytes = std::vector<std::uint8_t>;

// The 256-byte UTF-16LE card text, every unit a blank until a field is put.
struct CardText {
    std::array<std::uint8_t, 256> bytes{};
    CardText() {
        for (std::size_t i = 0; i < bytes.size(); i += 2) bytes[i] = ' ';
    }
    // Writes the text at the byte offset, blank-padded to `count` bytes.
    CardText &put(std::size_t offset, std::u16string_view text, std::size_t count) {
        EXPECT_LE(text.size() * 2, count);
        for (std::size_t i = 0; i < count / 2; ++i) {
            char16_t unit = i < text.size() ? text[i] : u' ';
            bytes[offset + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
            bytes[offset + 2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
        }
        return *this;
    }
    CardText &zero(std::size_t offset, std::size_t count) {
        std::memset(bytes.data() + offset, 0, count);
        return *this;
    }
};

// A resident card as published: name 30, sex 2, nation 4, birth 16,
// address 70, number 36, authority 30, validity 16 + 16, reserved 36.
inline CardText residentCard() {
    CardText t;
    t.put(0, u"张三", 30)
        .put(30, u"1", 2)
        .put(32, u"01", 4)
        .put(36, u"19900101", 16)
        .put(52, u"北京市东城区景山前街4号", 70)
        .put(122, u"110101199001011234", 36)
        .put(158, u"北京市公安局东城分局", 30)
        .put(188, u"20150101", 16)
        .put(204, u"20350101", 16);
    return t;
}

inline Bytes wltPhoto(std::size_t size = 1024) {
    Bytes photo(size);
    for (std::size_t i = 0; i < size; ++i) photo[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return photo;
}

inline void appendField(Bytes &f, const Bytes &data) {
    f.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    f.insert(f.end(), data.begin(), data.end());
}
inline void appendField(Bytes &f, std::string_view text) { appendField(f, Bytes(text.begin(), text.end())); }

inline Bytes rawBlock(const CardText &text, const Bytes &photo = wltPhoto()) {
    Bytes block(text.bytes.begin(), text.bytes.end());
    block.insert(block.end(), photo.begin(), photo.end());
    return block;
}

} // namespace znt::test
