#include "IODevice.h"

#include <algorithm>
#include <climits>
#include <cstring>

int IODevice::collectFrame(FrameCheck check, BytePoller &poller, uint8_t *buffer,
                           unsigned bufferLength, int timeoutMs, unsigned &count) {
    count = 0;
    if (buffer == nullptr) bufferLength = 0;
    // Counts stay representable in the int results of read_timeout.
    bufferLength = std::min<unsigned>(bufferLength, INT_MAX);
    // The limit is a number of polls, not a measured time.
    long long elapsed = 0;
    do {
        elapsed += POLL_MS;
        const uint8_t *data = nullptr;
        int got = poller.poll(data);
        if (got < 0) return got;
        if (got == 0 || data == nullptr) continue;
        unsigned room = bufferLength - count;
        unsigned take = std::min(static_cast<unsigned>(got), room);
        if (take > 0) {
            std::memcpy(buffer + count, data, take);
            count += take;
            if (check(buffer, count) >= 0) break;
        }
        if (take < static_cast<unsigned>(got)) break; // buffer full
    } while (elapsed < timeoutMs);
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
