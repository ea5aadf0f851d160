// The session's byte receive fed with arbitrary peer bytes: the first input
// byte picks the caller's capacity, the rest is what the peer sends before it
// ends the stream. The bytes go through a real socket pair and the session's
// own read, so the read completion, the frame checks and the copy all run as
// in the agent. The outcome is checked against an independent reading of the
// frame rule.
#include "ZNTSocketSession.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct FuzzSession : ZNTSocketSession {
    bool adopt(int fd) {
        boost::system::error_code error;
        socket.assign(boost::asio::ip::tcp::v4(), fd, error);
        return !error;
    }
};

constexpr unsigned kCapacities[] = {0, 1, 64, 4096, 8192};
constexpr std::size_t kMaxPeerBytes = 65536;

[[noreturn]] void mismatch(const char *what, int result, long expected) {
    std::fprintf(stderr, "receive mismatch: %s (result %d, expected %ld)\n", what, result,
                 expected);
    std::abort();
}

// What the receive must return for these peer bytes: the session reads at
// most one buffer, all the bytes are there before it reads, then the stream
// ends.
long expectedResult(const std::uint8_t *bytes, std::size_t size, unsigned capacity) {
    const std::size_t buffer = ZNTSession::BUF_SIZE;
    if (size < 3) return -1;
    const std::size_t length = (std::size_t{bytes[0]} << 8) | bytes[1];
    const std::size_t frame = length + 3;
    const std::size_t read = size < buffer ? size : buffer;
    // Short of the frame (the stream ends), surplus behind it, or a frame
    // larger than the buffer.
    if (frame != read) return -1;
    std::uint8_t edc = 0;
    for (std::size_t i = 0; i < length + 2; ++i) edc ^= bytes[i];
    if (edc != bytes[length + 2]) return -1;
    if (length > capacity) return -1;
    return static_cast<long>(length);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size - 1 > kMaxPeerBytes) return 0;
    const unsigned capacity = kCapacities[data[0] % 5];
    const std::uint8_t *peerBytes = data + 1;
    const std::size_t peerSize = size - 1;

    static FuzzSession session;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    int room = 4 * static_cast<int>(kMaxPeerBytes);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (!session.adopt(pair[0])) std::abort();
    for (std::size_t sent = 0; sent < peerSize;) {
        ssize_t n = ::write(pair[1], peerBytes + sent, peerSize - sent);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);

    // A guard byte pattern around the caller's buffer shows any stray write.
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> buffer(capacity + 32, kGuard);
    const int result = session.recieve(buffer.data(), capacity);
    const long expected = expectedResult(peerBytes, peerSize, capacity);
    if (result != expected) mismatch("result", result, expected);
    const std::size_t copied = result > 0 ? static_cast<std::size_t>(result) : 0;
    if (copied > 0 && std::memcmp(buffer.data(), peerBytes + 2, copied) != 0)
        mismatch("payload", result, expected);
    for (std::size_t i = copied; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) mismatch("bytes beyond the payload", result, expected);

    session.close();
    ::close(pair[1]);
    return 0;
}
