/*
 * Drives a reader through an IODevice by packing each command into sbuf as a frame and writing it
 * with a 200 ms limit. The frame is the fixed preamble, a two-byte big-endian LEN, a command, a
 * parameter, the data and a XOR check byte. The answer is read into rbuf, and exchange locates it
 * with check_recieve_data, the same check handed with pending_frame_end to the HID or UART device
 * when it is created. The status byte SW3 and the reply data are therefore taken from one verified
 * frame. Opening a device purges it and caches its serial number; a UART reader that reports none
 * is given a random one.
 */
#include "ZNTTXVDevice.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CrtRandom.h"
#include "ZNTLog.h"

namespace {

// Every frame in both directions starts with these five bytes, and the reply search compares them
// byte for byte.
constexpr uint8_t PREAMBLE[5] = {0xAA, 0xAA, 0xAA, 0x96, 0x69};
// Reader commands go out under CMD_READER, with the operation chosen by the parameter byte;
// sendCloudData uses CMD_CLOUD_DATA.
constexpr uint8_t CMD_READER = 0x10;
constexpr uint8_t CMD_CLOUD_DATA = 0x31;
constexpr int WRITE_LIMIT_MS = 200;
// Smallest reply frame the check looks at: preamble, LEN, SW1-SW3, check byte.
constexpr unsigned MIN_REPLY = 11;

// Cuts the text at the first zero byte, or keeps all count bytes when none is zero.
std::string textUntilZero(const uint8_t *bytes, std::size_t count) {
    const uint8_t *end = std::find(bytes, bytes + count, 0);
    return std::string(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(end - bytes));
}

// The reply-without-frame line carries the operation that sent the command.
void logNoFrame(const char *prettyFunction, unsigned count, const uint8_t *bytes) {
    const std::string function = znt::log::qualifiedName(prettyFunction);
    spdlog::default_logger_raw()->log(spdlog::source_loc{__FILE__, __LINE__, function.c_str()},
                                      spdlog::level::err, "rbuf (rxlen = {}): {}", count,
                                      znt::log::hexDump(bytes, count));
}

} // namespace

ZNTTXVDevice::~ZNTTXVDevice() { release(); }

// The device is closed before the pointer is dropped, so any other holder of the shared_ptr keeps
// an object that is already closed.
void ZNTTXVDevice::release() {
    if (ioDevice) {
        ioDevice->close();
        ioDevice.reset();
    }
}

uint8_t ZNTTXVDevice::xorBytes(const uint8_t *bytes, unsigned offset, unsigned count) {
    // Over a pointer and a size_t count, so that the compiler can take the
    // bytes many at a time (an unsigned offset + k might wrap, which keeps
    // it to one byte a step): every frame of up to 4 KiB passes here.
    const uint8_t *from = bytes + offset;
    const std::size_t n = count;
    uint8_t x = 0;
    for (std::size_t k = 0; k < n; ++k) x ^= from[k];
    return x;
}

// Layout for n data bytes: bytes 0–4 are the preamble, 5–6 hold LEN = n + 2, 7 is cmd, 8 is para,
// the data follows from byte 9, and the check byte sits at 9 + n. For example, n = 16 gives LEN 18
// and a check byte at 25.
int ZNTTXVDevice::build_cmd_frame(uint8_t *buffer, uint8_t cmd, uint8_t para, const uint8_t *data, unsigned n) {
    // A non-null pointer with zero length is rejected too, so a command without data must pass
    // null.
    if (data != nullptr && n == 0) {
        ZNT_ERROR("data len is invalid for no-null data!! data_len = {}", n);
        return 0;
    }
    // Absent data with a length would be read from nowhere.
    if (data == nullptr && n != 0) {
        ZNT_ERROR("data len is invalid for null data!! data_len = {}", n);
        return 0;
    }
    // Counted in 64 bits, so an n near UINT_MAX cannot wrap past the size check.
    const unsigned long long frameLength = static_cast<unsigned long long>(n) + FRAME_OVERHEAD;
    if (buffer == nullptr || frameLength > BUFFER_SIZE) {
        ZNT_ERROR("buffer len is too small!! buf_len = {},  result data len : {}", BUFFER_SIZE, frameLength);
        return 0;
    }
    std::memset(buffer, 0, BUFFER_SIZE);
    std::memcpy(buffer, PREAMBLE, sizeof PREAMBLE);
    const unsigned len = n + 2;
    buffer[5] = static_cast<uint8_t>(len >> 8);
    buffer[6] = static_cast<uint8_t>(len & 0xFF);
    buffer[7] = cmd;
    buffer[8] = para;
    if (n > 0) std::memcpy(buffer + 9, data, n);
    // The check covers LEN, cmd, para and the data (n + 4 bytes from offset 5), but not the
    // preamble.
    buffer[9 + n] = xorBytes(buffer, 5, n + 4);
    return static_cast<int>(frameLength);
}

// Returns the offset of the first preamble whose frame is complete and carries a correct check
// byte. A frame spans LEN + 8 bytes, and its check byte sits at LEN + 7, covering the LEN field
// and the LEN bytes after it. For example, LEN 3 at offset 0 needs 11 bytes with the check byte at
// 10, which is MIN_REPLY.
int ZNTTXVDevice::check_recieve_data(const uint8_t *bytes, unsigned count) {
    if (bytes == nullptr || count < MIN_REPLY) return -1;
    // Capped so that any offset found still fits the int result.
    count = std::min<unsigned>(count, INT_MAX);
    int found = -1;
    for (unsigned i = 0; i + MIN_REPLY <= count; ++i) {
        if (std::memcmp(bytes + i, PREAMBLE, sizeof PREAMBLE) != 0) continue;
        const unsigned len = (static_cast<unsigned>(bytes[i + 5]) << 8) | bytes[i + 6];
        // Not complete yet: wait for more bytes rather than look further.
        if (static_cast<unsigned long long>(i) + len + 8 > count) return -1;
        if (xorBytes(bytes, i + 5, len + 2) == bytes[i + len + 7]) {
            found = static_cast<int>(i);
            break;
        }
    }
    // A frame found past offset 0 means leading bytes were skipped, which only warns. When no
    // frame is found the whole buffer is logged as an error.
    if (found > 0) {
        ZNT_WARN("check data warning! ret = {}, len = {}, data : {}", found, count, znt::log::hexDump(bytes, count));
    } else if (found < 0) {
        ZNT_ERROR("check data failed! ret = {}, len = {}, data : {}", -1, count, znt::log::hexDump(bytes, count));
    }
    return found;
}

// Returns the end offset of the first frame that has begun but is incomplete, which exceeds count,
// or of the first complete valid frame, which is at most count. It returns 0 when there is
// neither. For example, four bytes that match the first four preamble bytes give 11. Seven bytes
// with LEN 20 give max(11, 28) = 28.
unsigned ZNTTXVDevice::pending_frame_end(const uint8_t *bytes, unsigned count) {
    if (bytes == nullptr) return 0;
    // The same walk as check_recieve_data: the first preamble whose frame is
    // not complete is the frame that has begun; a complete one with a wrong
    // check byte is passed over. A preamble cut off by the end counts too.
    for (unsigned i = 0; i < count; ++i) {
        const unsigned have = std::min<unsigned>(count - i, sizeof PREAMBLE);
        if (std::memcmp(bytes + i, PREAMBLE, have) != 0) continue;
        // Until the LEN field has arrived, the frame is assumed to be at least MIN_REPLY bytes
        // long.
        unsigned long long end = static_cast<unsigned long long>(i) + MIN_REPLY;
        unsigned len = 0;
        if (count - i >= 7) {
            len = (static_cast<unsigned>(bytes[i + 5]) << 8) | bytes[i + 6];
            end = std::max(end, static_cast<unsigned long long>(i) + len + 8);
        }
        if (end > count) return static_cast<unsigned>(std::min<unsigned long long>(end, UINT_MAX));
        // len is known here: with fewer than 7 bytes from i, end = i + 11 exceeds count, and the
        // line above has already returned.
        if (xorBytes(bytes, i + 5, len + 2) == bytes[i + len + 7]) return static_cast<unsigned>(end);
    }
    return 0;
}

// reply.data points into rbuf, so it holds only until the next exchange reads into rbuf again.
bool ZNTTXVDevice::exchange(const char *function, uint8_t para, const uint8_t *data, unsigned n, int readMs,
                            bool logInvalid, Reply &reply) {
    const int frameLength = build_cmd_frame(sbuf, CMD_READER, para, data, n);
    if (frameLength == 0) return false;
    if (!ioDevice) return false;
    ioDevice->write_timeout(sbuf, static_cast<unsigned>(frameLength), WRITE_LIMIT_MS);
    const int got = ioDevice->read_timeout(rbuf, BUFFER_SIZE, readMs, logInvalid);
    if (got <= 0) return false;
    // Capped in case the device reports more bytes than rbuf holds.
    const unsigned count = std::min(static_cast<unsigned>(got), BUFFER_SIZE);
    const int at = check_recieve_data(rbuf, count);
    if (at < 0) {
        logNoFrame(function, count, rbuf);
        return false;
    }
    // The check guarantees the whole frame, LEN + 8 bytes, lies within count.
    const uint8_t *frame = rbuf + at;
    reply.len = (static_cast<unsigned>(frame[5]) << 8) | frame[6];
    // LEN counts SW1–SW3 at frame bytes 7–9 and then the data from byte 10, so the data is len − 3
    // bytes. A smaller LEN holds no SW3.
    if (reply.len < 3) return false;
    reply.sw3 = frame[9];
    reply.data = frame + 10;
    return true;
}

bool ZNTTXVDevice::setCommand(const char *function, uint8_t para, const uint8_t *data, unsigned n) {
    Reply reply;
    // Success needs an answer of exactly the three status bytes with SW3 zero, so a reply that
    // carries data counts as failure.
    return exchange(function, para, data, n, 200, true, reply) && reply.len == 3 && reply.sw3 == 0x00;
}

std::string ZNTTXVDevice::text16(const char *function, uint8_t para, int readMs, bool logInvalid,
                                 bool printableOnly) {
    Reply reply;
    if (!exchange(function, para, nullptr, 0, readMs, logInvalid, reply)) return {};
    // LEN 19 is the three status bytes followed by 16 data bytes.
    if (reply.len != 19 || reply.sw3 != 0x00) return {};
    if (printableOnly) {
        for (int k = 0; k < 16; ++k) {
            const uint8_t c = reply.data[k];
            // Any control or non-ASCII byte other than zero rejects the whole answer; zero bytes
            // end the text.
            if (c != 0x00 && (c < 0x20 || c > 0x7E)) return {};
        }
    }
    return textUntilZero(reply.data, 16);
}

void ZNTTXVDevice::adopt(std::shared_ptr<IODevice> device) {
    // The device is purged before it is stored, and the serial number is read through it at once.
    // cachedSerialNum therefore belongs to the newly opened reader, or is empty if the reader gave
    // none.
    device->purge();
    ioDevice = std::move(device);
    cachedSerialNum = getZNTSerialNum();
}

bool ZNTTXVDevice::openHID(uint16_t vendorId, uint16_t productId) {
    // Releasing first means that when init fails, no device is left open.
    release();
    auto device = std::make_shared<HIDDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    if (!device->init(vendorId, productId)) return false;
    adopt(std::move(device));
    return true;
}

bool ZNTTXVDevice::openUART(const std::string &portName, int baud) {
    release();
    auto device = std::make_shared<UARTDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    if (!device->init(portName, baud)) return false;
    adopt(std::move(device));
    if (cachedSerialNum.empty()) {
        // A reader without a usable serial number gets a new one.
        znt::crtSrand(static_cast<uint32_t>(std::time(nullptr)));
        char text[32];
        std::snprintf(text, sizeof text, "TXC%03d", znt::crtRand() % 1000);
        static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string serial = text;
        for (int k = 0; k < 6; ++k) serial += alphabet[znt::crtRand() % 36];
        setZNTSerialNum(serial);
        cachedSerialNum = getZNTSerialNum();
    }
    return true;
}

std::string ZNTTXVDevice::getCachedSerialNum() {
    // An empty cache triggers a new read on each call until the reader answers.
    if (cachedSerialNum.empty()) cachedSerialNum = getZNTSerialNum();
    return cachedSerialNum;
}

std::string ZNTTXVDevice::getFirmVersion() {
    Reply reply;
    if (!exchange(__PRETTY_FUNCTION__, 0x01, nullptr, 0, 300, false, reply)) return {};
    if (reply.len <= 3 || reply.sw3 != 0x00) return {};
    // The data is len − 3 bytes, capped at 31 and cut at the first zero; requiring len > 3
    // guarantees at least one byte.
    return textUntilZero(reply.data, std::min(reply.len - 3, 31u));
}

// The serial number must be printable and is given 300 ms; the user account accepts any bytes
// within 200 ms.
std::string ZNTTXVDevice::getZNTSerialNum() { return text16(__PRETTY_FUNCTION__, 0x02, 300, false, true); }

std::string ZNTTXVDevice::getZNTUserAcct() { return text16(__PRETTY_FUNCTION__, 0x22, 200, true, false); }

bool ZNTTXVDevice::getSamInfo(uint8_t *info) {
    if (info == nullptr) return false;
    Reply reply;
    if (!exchange(__PRETTY_FUNCTION__, 0x08, nullptr, 0, 200, true, reply)) return false;
    if (reply.len != 19 || reply.sw3 != 0x00) return false;
    // info must hold at least 16 bytes.
    std::memcpy(info, reply.data, 16);
    return true;
}

bool ZNTTXVDevice::setSamInfo(const uint8_t *info) {
    if (info == nullptr) return false;
    return setCommand(__PRETTY_FUNCTION__, 0x18, info, 16);
}

bool ZNTTXVDevice::setZNTClientKey(const uint8_t *key) {
    if (key == nullptr) return false;
    // The key is a secret: no log line may show the frame that carries it.
    if (ioDevice) ioDevice->keepNextWriteSecret();
    // key must hold 32 bytes.
    return setCommand(__PRETTY_FUNCTION__, 0x20, key, 32);
}

bool ZNTTXVDevice::getZNTClientKey(uint8_t *block1, uint8_t *block2) {
    if (block1 == nullptr || block2 == nullptr) return false;
    Reply reply;
    if (!exchange(__PRETTY_FUNCTION__, 0x21, nullptr, 0, 200, true, reply)) return false;
    // LEN 35 is the three status bytes and 32 key bytes, split into two 16-byte blocks.
    if (reply.len != 35 || reply.sw3 != 0x00) return false;
    std::memcpy(block1, reply.data, 16);
    std::memcpy(block2, reply.data + 16, 16);
    return true;
}

bool ZNTTXVDevice::setZNTSerialNum(const std::string &serialNum) {
    // Longer serial numbers are cut to 16 bytes. An empty one passes a non-null pointer with n =
    // 0, which build_cmd_frame rejects.
    const auto n = static_cast<unsigned>(std::min<std::size_t>(serialNum.size(), 16));
    return setCommand(__PRETTY_FUNCTION__, 0x12, reinterpret_cast<const uint8_t *>(serialNum.data()), n);
}

bool ZNTTXVDevice::setLED(uint8_t state, uint8_t led) {
    const uint8_t data[2] = {state, led};
    return setCommand(__PRETTY_FUNCTION__, 0x17, data, 2);
}

bool ZNTTXVDevice::setRAZTransfer(uint8_t mode) { return setCommand(__PRETTY_FUNCTION__, 0x14, &mode, 1); }

// Unlike the reader commands, this reads no answer and returns the write result directly.
int ZNTTXVDevice::sendCloudData(const uint8_t *data, int length) {
    if (data == nullptr || length <= 0) return -1;
    const int frameLength = build_cmd_frame(sbuf, CMD_CLOUD_DATA, 0x00, data, static_cast<unsigned>(length));
    if (frameLength == 0) return -1;
    if (!ioDevice) return -1;
    return ioDevice->write_timeout(sbuf, static_cast<unsigned>(frameLength), WRITE_LIMIT_MS);
}
