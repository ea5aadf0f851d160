// The cloud messages: the DQ frame and one class per kind of frame.
//
// DQ frame (big-endian numbers):
//   0  2  L: bytes from offset 2 to the last body byte
//   2  1  cmdCla, always 0x12
//   3  1  cmdIns: 0x09 authentication, 0x0A keepalive, 0x31 read, 0x32 exchange
//   4  L-2 body
//   L+2 1 EDC: XOR of bytes 0 to L+1 as sent
// With an 8-byte frame key, bytes 2 to L+1 are XORed with key[(i-2) % 8]
// (never in an authentication frame that is sent; in every frame received).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UserInfoUtil.h"

class DQMessage {
public:
    static constexpr std::uint8_t CMD_CLA = 0x12;
    static constexpr std::uint8_t INS_AUTH = 0x09;
    static constexpr std::uint8_t INS_KEEPALIVE = 0x0A;
    static constexpr std::uint8_t INS_READ = 0x31;
    static constexpr std::uint8_t INS_EXCHANGE = 0x32;
    static constexpr std::size_t KEY_SIZE = 8;

    virtual ~DQMessage() = 0;

    // Writes the whole frame into `frame` (`capacity` bytes, cleared to zero
    // by the caller) and returns its length L + 3, or 0 when it makes none.
    // `key` is the 8-byte frame key or null.
    virtual int encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key);
    // Reads the class's body from a received, descrambled frame that starts
    // at its length field and holds L + 3 bytes.
    virtual int decodeData(const std::uint8_t *frame, std::uint16_t len);

    // Scrambles bytes 2 to pos - 1 (unless this is an authentication frame)
    // and writes the EDC at pos. The last step of every encode.
    void encodeEdc(std::uint8_t *frame, std::size_t pos, const std::uint8_t *key) const;

    // The message in the first `size` bytes of `frame`, or null. A frame
    // whose length field claims more than `size` bytes is rejected, never
    // read past; bytes after the frame are ignored.
    static std::unique_ptr<DQMessage> decode(const std::uint8_t *frame, std::size_t size, const std::uint8_t *key);

    std::uint8_t cmdIns;

protected:
    explicit DQMessage(std::uint8_t ins) : cmdIns(ins) {}
};

// The compiler and build time: "LINUX_GCC%d_%s_%s" (or "LINUX_CLANG%d_%s_%s"
// from clang) with major * 100 + minor of the compiler version, __DATE__
// ("Sep  2 2024") and __TIME__ ("15:54:38"); at most 127 characters.
std::string clientBuildString();
// The running program's file name without its folder.
std::string processNameString();

class DQAuthReqMessage : public DQMessage {
public:
    DQAuthReqMessage();
    int encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) override;

    std::string clearField;
    std::string blockKey;
    std::string blockText;
    std::uint64_t blockValue = 0;
    std::uint8_t tailType = 1;
    std::uint8_t tailByte = 0;
    std::string tailItem1;
    std::string tailItem2;
    std::string tailItem3;
    std::string tailItem4;
};

class DQAuthRspMessage : public DQMessage {
public:
    DQAuthRspMessage() : DQMessage(INS_AUTH) {}
    int decodeData(const std::uint8_t *frame, std::uint16_t len) override;

    std::uint8_t status = 0;
    std::array<std::uint8_t, 16> authData{};
};

class DQKeepaliveReqMessage : public DQMessage {
public:
    // Stamped with the local time now; throws std::runtime_error when the
    // local time cannot be determined.
    DQKeepaliveReqMessage();
    int encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) override;

    // Milliseconds since 2020-01-01 00:00:00, both local time, whole seconds.
    std::uint64_t timestampMs = 0;
};

class DQKeepaliveRspMessage : public DQMessage {
public:
    DQKeepaliveRspMessage() : DQMessage(INS_KEEPALIVE) {}
    int decodeData(const std::uint8_t *frame, std::uint16_t len) override;

    std::uint8_t status = 0;
    std::uint64_t firstValue = 0;
    std::uint64_t secondValue = 0;
};

class DQReadReqMessage : public DQMessage {
public:
    static constexpr std::size_t DATA_SIZE = 46;

    DQReadReqMessage() : DQMessage(INS_READ) { readData.reserve(512); }
    int encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) override;

    std::uint16_t readWord = 0xFF03;
    std::array<std::uint8_t, 12> readBlock{};
    std::uint8_t readByte = 0;
    std::vector<std::uint8_t> readData;
};

class DQReadRspMessage : public DQMessage {
public:
    DQReadRspMessage() : DQMessage(INS_READ) {}
    int decodeData(const std::uint8_t *frame, std::uint16_t len) override;

    std::uint8_t status = 0;
    std::vector<std::uint8_t> payload;
    // The identity record of status 0x90.
    std::shared_ptr<UserInfo> userInfo;
    std::array<std::uint8_t, 8> recordHead{};
    std::array<std::uint8_t, 8> recordPrefix{};
    std::array<std::uint8_t, 2> recordFlags{};
};

class DQExchangeRspMessage : public DQMessage {
public:
    DQExchangeRspMessage() : DQMessage(INS_EXCHANGE) {}
    int decodeData(const std::uint8_t *frame, std::uint16_t len) override;

    std::uint8_t status = 0;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint16_t> codes;
    std::shared_ptr<UserInfo> userInfo;
    std::array<std::uint8_t, 8> recordHead{};
    std::array<std::uint8_t, 8> recordPrefix{};
    std::array<std::uint8_t, 2> recordFlags{};
};
