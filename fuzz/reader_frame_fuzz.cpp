// Reader frames from a hostile line: the frame check on raw bytes, and the
// shared read loop fed by a byte source that hands the bytes out in pieces.
//
// Input: [limit/2 ms] [piece size, bit 7: the source fails at its end]
//        [buffer length, 2 bytes big-endian, mod 4097] [line bytes...]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "IODevice.h"
#include "ZNTTXVDevice.h"

namespace {

// One piece a millisecond after each poll that waits, on a clock of its own
// so that quiet waits cost no real time; once the bytes run out it stays
// quiet or fails.
class PieceSource : public IODevice::BytePoller {
public:
    PieceSource(const uint8_t *data, std::size_t size, std::size_t piece, bool failAtEnd)
        : data_(data), size_(size), piece_(piece == 0 ? size : piece), failAtEnd_(failAtEnd) {}

    int poll(uint8_t *dest, unsigned room, int waitMs) override {
        if (pos_ >= size_) {
            if (failAtEnd_) return -1;
            nowMs_ += waitMs;
            return 0;
        }
        if (waitMs < 1) return 0;
        nowMs_ += 1;
        std::size_t n = piece_ < size_ - pos_ ? piece_ : size_ - pos_;
        if (n > room) n = room;
        // Through a copy of the piece's exact size, so reading past it is caught.
        current_.reset(new uint8_t[n ? n : 1]);
        std::memcpy(current_.get(), data_ + pos_, n);
        std::memcpy(dest, current_.get(), n);
        pos_ += n;
        return static_cast<int>(n);
    }
    Clock::time_point now() override { return Clock::time_point{} + std::chrono::milliseconds(nowMs_); }

private:
    const uint8_t *data_;
    std::size_t size_, piece_, pos_ = 0;
    bool failAtEnd_;
    long long nowMs_ = 0;
    std::unique_ptr<uint8_t[]> current_;
};

unsigned frameLen(const uint8_t *frame) { return ((static_cast<unsigned>(frame[5]) << 8) | frame[6]) + 8; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The frame check logs every miss with a hex dump; keep the runs fast.
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 4 || size > 64 * 1024) return 0;
    const int limitMs = data[0] * 2;
    const std::size_t piece = data[1] & 0x7F;
    const bool failAtEnd = (data[1] & 0x80) != 0;
    const unsigned bufferLength = ((static_cast<unsigned>(data[2]) << 8) | data[3]) % 4097;
    const uint8_t *line = data + 4;
    const std::size_t lineSize = size - 4;

    // The check on the raw bytes, in a heap copy of their exact size.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[lineSize ? lineSize : 1]);
    if (lineSize) std::memcpy(raw.get(), line, lineSize);
    const int at = ZNTTXVDevice::check_recieve_data(raw.get(), static_cast<unsigned>(lineSize));
    if (at >= 0 && static_cast<std::size_t>(at) + frameLen(raw.get() + at) > lineSize) __builtin_trap();

    // The read loop into a buffer of exactly bufferLength bytes.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferLength ? bufferLength : 1]);
    PieceSource source(line, lineSize, piece, failAtEnd);
    unsigned count = 0;
    const int failed = IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end,
                                              source, buffer.get(), bufferLength, limitMs, count);
    if (count > bufferLength || (failed < 0 && !failAtEnd)) __builtin_trap();
    const int found = IODevice::deliverFrame(&ZNTTXVDevice::check_recieve_data, buffer.get(), count);
    if (count > bufferLength) __builtin_trap();
    if (found >= 0) {
        // A delivered frame lies whole at the start of the buffer.
        if (ZNTTXVDevice::check_recieve_data(buffer.get(), count) != 0) __builtin_trap();
        if (frameLen(buffer.get()) > count) __builtin_trap();
    }
    // A frame that the line begins with and that fits is never cut: its
    // pieces come a millisecond apart, so the read waits for all of them.
    if (at == 0 && limitMs > 0 && std::max(frameLen(raw.get()), 11u) <= bufferLength && found != 0) __builtin_trap();
    return 0;
}
