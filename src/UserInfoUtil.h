// Identity records carried by the cloud's read and exchange answers.
//
// An answer with status 0x90 carries, after its status byte, an 8-byte head,
// an 8-byte prefix, two flag bytes and then either the card's own data block
// (256-byte UTF-16 card text + 1024-byte WLT photo: the raw form) or a list of
// length-prefixed text fields chosen by the flags (the flagged form).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ByteBlock = std::shared_ptr<std::vector<std::uint8_t>>;

struct UserInfo {
    std::string prefixHex;
    std::string name;
    std::string sexText;
    std::string nationText;
    std::string birthDate;
    std::string address;
    std::string idNumber;
    std::string issuer;
    std::string validFrom;
    std::string validTo;
    std::string extraText;
    ByteBlock photo;
    std::uint32_t photoLength = 0;
    std::uint8_t photoKind = 0; // 0 none, 1 WLT photo, 2 other photo block
    std::string cardType;
    std::string issueCount;
    std::string passNumber;
    std::string englishName;
    std::string cardVersion;
    std::string sexCode;
    std::string nationCode;
    std::array<std::uint8_t, 256> rawText{};
    ByteBlock rawWlt;
    bool flagBit = false;
};

namespace UserInfoUtil {

// Every position is counted from the frame's first byte; `end` is the number
// of bytes of the frame that may be read (positions below it). No byte at or
// beyond `end` is ever read: a length that runs past it is cut at it.

// Decodes the record that starts at position 5 of a response frame. Hands
// back the 8-byte head, the 8-byte prefix and the two flag bytes.
std::shared_ptr<UserInfo> decodeUserInfo(const std::uint8_t *frame, std::size_t end,
                                         std::uint8_t recordHead[8], std::uint8_t recordPrefix[8],
                                         std::uint8_t recordFlags[2]);

// The same from the record prefix on (the prefix at `pos`, normally 13).
std::shared_ptr<UserInfo> decodeUserInfo(const std::uint8_t *frame, std::size_t pos, std::size_t end,
                                         std::uint8_t recordPrefix[8], std::uint8_t recordFlags[2]);

// Decodes the card's data block of `len` bytes at `pos` (all of them readable).
std::shared_ptr<UserInfo> decodeUserInfoRaw(const std::uint8_t *frame, std::size_t pos, std::size_t len);

// "1" -> "男", "2" -> "女", anything else -> "".
std::string sexCodeToText(const std::string &code);

// GB 3304 nation code ("01", " 1", "56", "97", "98"; also 81) -> its name.
std::string nationCodeToText(const std::string &code);

} // namespace UserInfoUtil
