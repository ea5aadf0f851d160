#include "IODevice.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using Clock = IODevice::BytePoller::Clock;

// Whole milliseconds from now until `until`, rounded up: a wait that ends
// early would only wake the loop to wait again.
int waitUntil(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    return static_cast<int>(std::min<long long>((ns + 999999) / 1000000, INT_MAX));
}

} // namespace

int IODevice::collectFrame(FrameCheck check, FrameEnd frameEnd, BytePoller &poller, uint8_t *buffer,
                           unsigned bufferLength, int timeoutMs, unsigned &count) {
    count = 0;
    if (buffer == nullptr) bufferLength = 0;
    // Counts stay representable in the int results of read_timeout.
    bufferLength = std::min<unsigned>(bufferLength, INT_MAX);
    // Measured, not counted in wake-ups: poll() returns at the first byte,
    // so a frame arriving at line speed would use up any number of polls.
    const Clock::time_point start = poller.now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    Clock::time_point lastByte = start;
    unsigned frameNeeds = 0; // bytes the frame that has begun needs in all; 0: none begun
    bool polled = false;
    while (count < bufferLength) {
        const Clock::time_point now = poller.now();
        int waitMs = 0;
        if (now < deadline) {
            waitMs = waitUntil(now, deadline);
        } else if (polled) {
            // Past the limit only a frame that is still arriving and can fit
            // keeps the read going, and only while its bytes keep coming.
            if (frameNeeds <= count || frameNeeds > bufferLength) break;
            const Clock::time_point gapEnd = lastByte + std::chrono::milliseconds(FRAME_GAP_MS);
            if (now >= gapEnd) break;
            waitMs = waitUntil(now, gapEnd);
        }
        polled = true;
        const int got = poller.poll(buffer + count, bufferLength - count, waitMs);
        if (got < 0) return got;
        if (got == 0) continue;
        count += std::min(static_cast<unsigned>(got), bufferLength - count);
        lastByte = poller.now();
        if (check(buffer, count) >= 0) break;
        frameNeeds = frameEnd ? frameEnd(buffer, count) : 0;
    }
    return 0;
}

int IODevice::deliverFrame(FrameCheck check, uint8_t *buffer, unsigned &count) {
    if (buffer == nullptr) {
        count = 0;
        return -1;
    }
    int offset = check(buffer, count);
    if (offset > 0 && static_cast<unsigned>(offset) < count) {
        std::memmove(buffer, buffer + offset, count - offset);
        count -= offset;
    }
    return offset;
}

void SentBytes::remember(const uint8_t *data, unsigned length) {
    secret = false;
    snd_len = static_cast<int>(std::min<unsigned>(length, INT_MAX));
    unsigned kept = std::min(length, KEPT);
    if (kept > 0 && data != nullptr) std::memcpy(snd_data, data, kept);
}

void SentBytes::rememberSecret(unsigned length) {
    snd_len = static_cast<int>(std::min<unsigned>(length, INT_MAX));
    std::memset(snd_data, 0, sizeof snd_data);
    secret = true;
}

unsigned SentBytes::keptCount() const {
    if (secret) return 0;
    return std::min(static_cast<unsigned>(std::max(snd_len, 0)), KEPT);
}
