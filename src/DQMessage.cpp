/*
 * Builds outgoing cloud frames and parses incoming ones. decode checks the length field and the
 * EDC on the received bytes, descrambles a copy with the frame key and checks the class byte. It
 * then picks a message class from the instruction byte and the length, and lets that class's
 * decodeData read the copy. Each encode writes its fields at fixed offsets and ends with
 * encodeEdc, which scrambles the frame and writes the EDC. The authentication request also carries
 * one AES-128-encrypted block and an optional tail masked with blockValue.
 */
#include "DQMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/current_process_name.hpp>

#include "Aes128.h"
#include "ZNTLog.h"

namespace {

// 34 = class and instruction (2) + clear field (16) + encrypted block (16); the tail follows at
// offset 36.
constexpr std::size_t AUTH_BASE_LEN = 34;     // L of an authentication request without tail
// 19 = class, instruction, status and 16 bytes of authData.
constexpr std::size_t AUTH_RSP_LEN = 19;
// 10 = class, instruction and an 8-byte timestamp; the response's 19 is class, instruction, status
// and two 8-byte values.
constexpr std::size_t KEEPALIVE_REQ_LEN = 10;
constexpr std::size_t KEEPALIVE_RSP_LEN = 19;
// 17 = class, instruction, a 2-byte readWord, a 12-byte readBlock and readByte; 63 adds the 46
// bytes of readData.
constexpr std::size_t READ_REQ_LEN = 17;
constexpr std::size_t READ_REQ_DATA_LEN = 63;
constexpr std::size_t STATUS_LEN = 3;         // the smallest L that holds a status byte
constexpr std::size_t TAIL_TEXT_MAX = 255;    // a tail text's length travels in one byte

void putBe16(std::uint8_t *p, std::size_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint64_t be64(const std::uint8_t *p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return value;
}

// The first `count` bytes of the text, zero-filled.
void putZeroFilled(std::uint8_t *out, const std::string &text, std::size_t count) {
    // out must hold count bytes; a longer text is cut, and a shorter one is padded with zeros.
    std::memset(out, 0, count);
    std::memcpy(out, text.data(), std::min(text.size(), count));
}

void copyPayload(std::vector<std::uint8_t> &payload, const std::uint8_t *frame, std::uint16_t len) {
    // The body after the status byte: L - 3 bytes from offset 5 up to L + 1, just before the EDC.
    // Callers check L >= 3 first.
    payload.assign(frame + 5, frame + 5 + (len - 3));
}

// The identity record runs from position 5 to the last body byte, L + 1, so
// the bound of its positions is L + 2 (the EDC's place).
template <typename Response> void decodeIdentity(Response &m, const std::uint8_t *frame, std::uint16_t len) {
    // The record's head, prefix and flags are written into the message's own arrays.
    m.userInfo = UserInfoUtil::decodeUserInfo(frame, static_cast<std::size_t>(len) + 2, m.recordHead.data(),
                                              m.recordPrefix.data(), m.recordFlags.data());
}

} // namespace

// A pure virtual destructor still needs a body, since every derived destructor calls it.
DQMessage::~DQMessage() = default;

// The base makes no frame, and 0 means no frame.
int DQMessage::encode(std::uint8_t *, std::size_t, const std::uint8_t *) { return 0; }

int DQMessage::decodeData(const std::uint8_t *, std::uint16_t) { return 0; }

void DQMessage::encodeEdc(std::uint8_t *frame, std::size_t pos, const std::uint8_t *key) const {
    // Authentication frames are not scrambled, so only they may pass a null key; any other frame
    // with a null key is logged and nothing is written.
    if (cmdIns != INS_AUTH && !key) {
        ZNT_ERROR("key param invalid!");
        return;
    }
    // The length bytes are never scrambled. Every later byte enters the EDC after scrambling, so
    // the EDC covers the frame as sent. Byte 2 takes key[0], and byte 10 takes key[0] again.
    std::uint8_t edc = frame[0] ^ frame[1];
    for (std::size_t i = 2; i < pos; ++i) {
        if (cmdIns != INS_AUTH) frame[i] ^= key[(i - 2) % KEY_SIZE];
        edc ^= frame[i];
    }
    frame[pos] = edc;
}

std::unique_ptr<DQMessage> DQMessage::decode(const std::uint8_t *frame, std::size_t size, const std::uint8_t *key) {
    // Two length bytes, the two command bytes and the EDC must have arrived.
    const std::size_t len = size >= 2 ? be16(frame) : 0;
    // len < 2 leaves no room for class and instruction. Example: size 10 with len 8 needs 11 bytes
    // and is rejected.
    if (size < 2 || len < 2 || len + 3 > size) {
        ZNT_ERROR("Error frame length! len = {}, rcvlen = {}", len, size);
        return nullptr;
    }
    std::uint8_t edc = 0;
    // The EDC is checked on the bytes as received, before descrambling, which matches encodeEdc.
    for (std::size_t i = 0; i < len + 2; ++i) edc ^= frame[i];
    if (edc != frame[len + 2]) {
        ZNT_ERROR("Error EDC failed! edc : {}, byteBuf : {}, len = {}", unsigned{edc}, unsigned{frame[len + 2]},
                  len);
        return nullptr;
    }
    // Descrambling works on a copy of exactly L + 3 bytes and leaves the caller's buffer as
    // received.
    std::vector<std::uint8_t> plain(frame, frame + len + 3);
    if (key)
        for (std::size_t i = 2; i < len + 2; ++i) plain[i] ^= key[(i - 2) % KEY_SIZE];
    const std::uint8_t cla = plain[2];
    const std::uint8_t ins = plain[3];
    if (cla != CMD_CLA) {
        ZNT_ERROR("Error cmdCla {0:02X}", cla);
        return nullptr;
    }
    auto lengthError = [&] {
        ZNT_ERROR("Error message length! cmdIns = {:02X}, len = {}, data : {}", ins, len,
                  znt::log::hexDump(plain.data(), plain.size()));
    };

    std::unique_ptr<DQMessage> message;
    switch (ins) {
    case INS_AUTH:
        // Example: L = 19 is a response. L = 25 is logged yet decoded as a response from its first
        // 19 bytes. L = 12 is rejected, and L >= 34 is a request.
        if (len == AUTH_RSP_LEN) {
            message = std::make_unique<DQAuthRspMessage>();
        } else if (len < AUTH_BASE_LEN) {
            lengthError();
            // Shorter than status and authData: nothing to take it from.
            if (len < AUTH_RSP_LEN) return nullptr;
            message = std::make_unique<DQAuthRspMessage>();
        } else {
            message = std::make_unique<DQAuthReqMessage>();
        }
        break;
    case INS_KEEPALIVE:
        if (len == KEEPALIVE_REQ_LEN) {
            message = std::make_unique<DQKeepaliveReqMessage>();
        } else if (len == KEEPALIVE_RSP_LEN) {
            message = std::make_unique<DQKeepaliveRspMessage>();
        } else {
            lengthError();
            return nullptr;
        }
        break;
    case INS_READ:
        // A read response whose L is 17 or 63 is taken as a request.
        if (len == READ_REQ_LEN || len == READ_REQ_DATA_LEN) {
            message = std::make_unique<DQReadReqMessage>();
        } else if (len < STATUS_LEN) {
            lengthError();
            return nullptr;
        } else {
            message = std::make_unique<DQReadRspMessage>();
        }
        break;
    case INS_EXCHANGE:
        if (len < STATUS_LEN) {
            lengthError();
            return nullptr;
        }
        message = std::make_unique<DQExchangeRspMessage>();
        break;
    default:
        ZNT_ERROR("Error cmdIns {0:02X}", ins);
        return nullptr;
    }
    // len came from 16 bits, so the cast loses nothing; the return value of decodeData is not used
    // here.
    message->decodeData(plain.data(), static_cast<std::uint16_t>(len));
    return message;
}

std::string clientBuildString() {
    char text[128];
#if defined(__clang__)
    std::snprintf(text, sizeof text, "LINUX_CLANG%d_%s_%s", __clang_major__ * 100 + __clang_minor__, __DATE__,
                  __TIME__);
#elif defined(__GNUC__)
    std::snprintf(text, sizeof text, "LINUX_GCC%d_%s_%s", __GNUC__ * 100 + __GNUC_MINOR__, __DATE__, __TIME__);
#else
    std::snprintf(text, sizeof text, "LINUX_CC%d_%s_%s", 0, __DATE__, __TIME__);
#endif
    return text;
}

std::string processNameString() { return boost::log::attributes::current_process_name().get(); }

// tailItem1 and tailItem3 start non-empty, so a default tail of type 1 sends four texts.
DQAuthReqMessage::DQAuthReqMessage()
    : DQMessage(INS_AUTH), tailItem1(clientBuildString()), tailItem3(processNameString()) {}

int DQAuthReqMessage::encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) {
    // Only the texts that this tail type sends carry a length byte; the
    // others may be of any length. Empty texts are never sent and pass.
    std::vector<const std::string *> sent;
    // Type 1 or 2 sends blockText and items 1 to 3, and type 3 also sends item 4. Any other
    // non-zero type sends blockText only, and type 0 sends no tail.
    if (tailType == 1 || tailType == 2) sent = {&blockText, &tailItem1, &tailItem2, &tailItem3};
    else if (tailType == 3) sent = {&blockText, &tailItem1, &tailItem2, &tailItem3, &tailItem4};
    else if (tailType != 0) sent = {&blockText};
    for (const std::string *text : sent) {
        if (text->size() > TAIL_TEXT_MAX) {
            ZNT_ERROR("Tail text too long! len = {}", text->size());
            return 0;
        }
    }
    // Type, tailByte, blockText and at most four items with tag and length.
    std::uint8_t tail[3 + TAIL_TEXT_MAX + 4 * (2 + TAIL_TEXT_MAX)];
    std::size_t n = 0;
    auto putText = [&](const std::string &text) {
        tail[n++] = static_cast<std::uint8_t>(text.size());
        std::memcpy(tail + n, text.data(), text.size());
        n += text.size();
    };
    if (tailType != 0) {
        tail[n++] = tailType;
        tail[n++] = tailByte;
        putText(blockText);
        if (tailType == 1 || tailType == 2) {
            putText(tailItem1);
            // Item 1 always goes, even when empty. Item 2 goes whenever item 3 follows, so item 3
            // keeps its position.
            if (!tailItem2.empty() || !tailItem3.empty()) putText(tailItem2);
            if (!tailItem3.empty()) putText(tailItem3);
        } else if (tailType == 3) {
            const std::string *items[] = {&tailItem1, &tailItem2, &tailItem3, &tailItem4};
            for (std::uint8_t k = 1; k <= 4; ++k) {
                // Type 3 tags each item with its number, 1 to 4, so empty items can be skipped.
                if (items[k - 1]->empty()) continue;
                tail[n++] = k;
                putText(*items[k - 1]);
            }
        }
        // Tail byte i is XORed with byte i % 8 of blockValue, low byte first: tail[0] with the low
        // byte, tail[9] with the next.
        for (std::size_t i = 0; i < n; ++i) tail[i] ^= static_cast<std::uint8_t>(blockValue >> (8 * (i % 8)));
    }
    // Example: type 0 gives n = 0, L = 34 and a 37-byte frame.
    const std::size_t len = AUTH_BASE_LEN + n;
    if (len + 3 > capacity) {
        ZNT_ERROR("Buffer is too small! datalen = {}, buflen = {}", len + 3, capacity);
        return 0;
    }

    putBe16(frame, len);
    frame[2] = CMD_CLA;
    frame[3] = cmdIns;
    putZeroFilled(frame + 4, clearField, 16);

    std::uint8_t aesKey[AES128_KEY_SIZE];
    std::uint8_t block[AES128_BLOCK_SIZE];
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    // The AES key is blockKey's first 16 bytes. The block is blockText's first 8 bytes, then
    // blockValue, low byte first.
    putZeroFilled(aesKey, blockKey, sizeof aesKey);
    putZeroFilled(block, blockText, 8);
    for (int i = 0; i < 8; ++i) block[8 + i] = static_cast<std::uint8_t>(blockValue >> (8 * i));
    aes128ExpandKey(roundKeys, aesKey);
    aes128EncryptBlock(block, roundKeys);
    std::memcpy(frame + 20, block, sizeof block);

    std::memcpy(frame + 36, tail, n);
    // This authentication frame is not scrambled; the EDC goes at L + 2.
    encodeEdc(frame, len + 2, key);
    return static_cast<int>(len + 3);
}

int DQAuthRspMessage::decodeData(const std::uint8_t *frame, std::uint16_t len) {
    if (len < AUTH_RSP_LEN) return -1;
    status = frame[4];
    // authData (bytes 5 to 20) is taken only on status 0; any other status is only logged.
    if (status == 0) std::memcpy(authData.data(), frame + 5, authData.size());
    else ZNT_ERROR("status : {0:02X}", status);
    return 0;
}

DQKeepaliveReqMessage::DQKeepaliveReqMessage() : DQMessage(INS_KEEPALIVE) {
    using namespace boost::posix_time;
    // Built once; the whole seconds since the epoch are scaled to milliseconds.
    static const ptime epoch(boost::gregorian::date(2020, 1, 1));
    const time_duration since = second_clock::local_time() - epoch;
    timestampMs = static_cast<std::uint64_t>(since.total_seconds()) * 1000;
}

int DQKeepaliveReqMessage::encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) {
    if (capacity < KEEPALIVE_REQ_LEN + 3) return 0;
    putBe16(frame, KEEPALIVE_REQ_LEN);
    frame[2] = CMD_CLA;
    frame[3] = cmdIns;
    for (int i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(timestampMs >> (56 - 8 * i));
    encodeEdc(frame, KEEPALIVE_REQ_LEN + 2, key);
    return KEEPALIVE_REQ_LEN + 3;
}

int DQKeepaliveRspMessage::decodeData(const std::uint8_t *frame, std::uint16_t len) {
    if (len < KEEPALIVE_RSP_LEN) return -1;
    status = frame[4];
    // The values take bytes 5 to 12 and 13 to 20; the second ends at L + 1 = 20.
    firstValue = be64(frame + 5);
    secondValue = be64(frame + 13);
    return 0;
}

int DQReadReqMessage::encode(std::uint8_t *frame, std::size_t capacity, const std::uint8_t *key) {
    std::size_t len;
    if (readData.empty()) {
        len = READ_REQ_LEN;
    } else if (readData.size() == DATA_SIZE) {
        len = READ_REQ_DATA_LEN;
    } else {
        ZNT_ERROR("Invalid data (data_len = {}: [{}]", readData.size(),
                  znt::log::hexDump(readData.data(), readData.size()));
        return 0;
    }
    if (capacity < len + 3) return 0;
    putBe16(frame, len);
    frame[2] = CMD_CLA;
    frame[3] = cmdIns;
    // readWord goes low byte first, unlike the big-endian length field.
    frame[4] = static_cast<std::uint8_t>(readWord);
    frame[5] = static_cast<std::uint8_t>(readWord >> 8);
    std::memcpy(frame + 6, readBlock.data(), readBlock.size());
    frame[18] = readByte;
    // readData fills bytes 19 to 64, and 64 is L + 1 for L = 63.
    if (!readData.empty()) std::memcpy(frame + 19, readData.data(), readData.size());
    encodeEdc(frame, len + 2, key);
    return static_cast<int>(len + 3);
}

int DQReadRspMessage::decodeData(const std::uint8_t *frame, std::uint16_t len) {
    if (len < STATUS_LEN) return -1;
    status = frame[4];
    payload.clear();
    // Any other status leaves payload empty, so the result is 0 for it.
    if (status == 0x00 || status == 0x90) copyPayload(payload, frame, len);
    if (status == 0x90) decodeIdentity(*this, frame, len);
    return static_cast<int>(payload.size());
}

int DQExchangeRspMessage::decodeData(const std::uint8_t *frame, std::uint16_t len) {
    if (len < STATUS_LEN) return -1;
    status = frame[4];
    try {
        // The payload is kept for every status; an allocation failure returns -1.
        copyPayload(payload, frame, len);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (status == 0x00) return 0;
    if (status == 0x90) {
        decodeIdentity(*this, frame, len);
        return 0;
    }
    // For any other status, big-endian 16-bit codes at offsets 5, 9, 13 and on are appended while
    // at + 3 <= L. Example: L = 8 gives one code, from bytes 5 and 6.
    for (std::size_t at = 5; at + 3 <= len; at += 4) codes.push_back(be16(frame + at));
    return 0;
}
