/*
 * Runs a loopback TCP server on its own thread that splits each connection's byte stream into
 * length-prefixed, XOR-checked frames, records them under one mutex, and replies with the Answer a
 * handler returns. The constructor binds, listens and creates an eventfd, then starts serve(),
 * which polls the eventfd, the listener and every open connection. For each connection, readFrom()
 * reassembles frames and answer() writes the reply or ends the connection. Other threads copy the
 * records under the mutex and block on the condition variable, which the serve thread notifies
 * after each accept and each complete frame. stop() must signal the eventfd before joining, since
 * serve() polls without a timeout.
 */
#include "CloudPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace znt::test {

namespace {

// Bytes a frame adds around its payload: two length bytes plus the trailing check byte, so a
// 5-byte payload goes out as 8 bytes.
constexpr std::size_t kOverhead = 3;
// How long one write may wait for room before the peer drops the connection.
constexpr int kWriteWaitMs = 1000;
// Caps on kept frames and kept payload bytes; 16u << 20 is 16 MiB, which also caps the raw byte
// record in readFrom.
constexpr std::size_t kKeptFrames = 65536;
constexpr std::size_t kKeptBytes = 16u << 20;

// Throws with the current errno, so it must run right after the failing call, before anything else
// can change errno.
[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// XOR of every byte in the range, 0 for an empty range; it builds the check byte in encode and
// verifies it in readFrom, over the length bytes plus the payload.
std::uint8_t xorOf(const std::uint8_t *data, std::size_t count) {
    std::uint8_t edc = 0;
    for (std::size_t i = 0; i < count; ++i) edc ^= data[i];
    return edc;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket bound to 127.0.0.1:port; returns the fd and the bound port.
int boundSocket(std::uint16_t port, std::uint16_t &boundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    // SO_REUSEADDR lets a test bind a port again while connections of an earlier peer on it still
    // linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        fail("bind");
    }
    // Reads the port back because port 0 asks the kernel for a free one, and callers must connect
    // to the number it chose.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return fd;
}

// Writes everything, waiting a bounded time for room each time.
bool writeAll(int fd, const std::uint8_t *data, std::size_t count) {
    while (count > 0) {
        // MSG_NOSIGNAL turns a write to a departed client into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Accepted sockets are non-blocking, so a full send buffer shows up here; waiting at most
        // kWriteWaitMs for POLLOUT and then returning false keeps a client that never reads from
        // holding the serve thread forever.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, kWriteWaitMs) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- answers

Answer Answer::frame(const Payload &payload) {
    return raw(CloudPeer::encode(payload));
}

Answer Answer::raw(std::vector<std::uint8_t> bytes) {
    Answer answer;
    answer.bytes = std::move(bytes);
    return answer;
}

Answer Answer::silence() {
    return Answer{};
}

Answer Answer::halfFrame(const Payload &payload) {
    std::vector<std::uint8_t> wire = CloudPeer::encode(payload);
    // Integer halving of the wire size: a 4-byte payload encodes to 7 bytes and 3 are sent, the
    // two length bytes and one payload byte, so the receiver keeps waiting for the rest.
    wire.resize(wire.size() / 2);
    return raw(std::move(wire));
}

Answer Answer::twoFrames(const Payload &first, const Payload &second) {
    std::vector<std::uint8_t> wire = CloudPeer::encode(first);
    std::vector<std::uint8_t> more = CloudPeer::encode(second);
    wire.insert(wire.end(), more.begin(), more.end());
    return raw(std::move(wire));
}

Answer Answer::badEdc(const Payload &payload) {
    std::vector<std::uint8_t> wire = CloudPeer::encode(payload);
    // Flipping every bit of the last byte guarantees it no longer equals the XOR of the bytes
    // before it.
    wire.back() ^= 0xFF;
    return raw(std::move(wire));
}

Answer Answer::oversize(std::uint16_t length) {
    Payload filler(length);
    // Filler counts up and wraps at 256; encode still writes the true length, so the frame itself
    // stays well formed.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<std::uint8_t>(i);
    return frame(filler);
}

Answer Answer::reset() {
    Answer answer;
    answer.kind = Kind::Reset;
    return answer;
}

Answer Answer::close() {
    Answer answer;
    answer.kind = Kind::Close;
    return answer;
}

Answer Answer::then(Answer first, std::chrono::milliseconds pause, Answer next) {
    // Longer chains nest in `next`: then(a, p, then(b, q, c)).
    if (first.next) throw std::logic_error("the first answer already has a follow-up");
    first.pause = pause;
    // Copies of this Answer share one chain through the shared_ptr, and the const keeps any holder
    // from altering it.
    first.next = std::make_shared<const Answer>(std::move(next));
    return first;
}

// ---------------------------------------------------------------- peer

struct CloudPeer::Connection {
    // Set to -1 once the connection is closed; serve() erases such entries at the end of the
    // round.
    int fd = -1;
    // Received bytes not yet forming a whole frame, kept per connection so a frame split across
    // reads is reassembled.
    std::vector<std::uint8_t> pending;
};

CloudPeer::Handler CloudPeer::echo() {
    return [](const Payload &payload) { return Answer::frame(payload); };
}

CloudPeer::Handler CloudPeer::answers(std::vector<Answer> script) {
    // Every copy of the returned handler shares this queue, so each frame consumes one answer
    // whichever copy runs; with a two-answer script, the third and later frames get silence.
    auto queue = std::make_shared<std::deque<Answer>>(script.begin(), script.end());
    return [queue](const Payload &) {
        if (queue->empty()) return Answer::silence();
        Answer next = std::move(queue->front());
        queue->pop_front();
        return next;
    };
}

std::vector<std::uint8_t> CloudPeer::encode(const Payload &payload) {
    // The length field is two bytes, so 65535 is the largest payload.
    if (payload.size() > 0xFFFF) throw std::length_error("payload too long for a frame");
    std::vector<std::uint8_t> wire;
    wire.reserve(payload.size() + kOverhead);
    // High byte first: a 300-byte payload starts 0x01 0x2C.
    wire.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    wire.push_back(static_cast<std::uint8_t>(payload.size()));
    wire.insert(wire.end(), payload.begin(), payload.end());
    // The check byte covers the two length bytes and the payload, the same range readFrom
    // verifies.
    wire.push_back(xorOf(wire.data(), wire.size()));
    return wire;
}

CloudPeer::CloudPeer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
    listener_ = boundSocket(port, port_);
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        fail("listen");
    }
    // Non-blocking eventfd that stop() writes to so that serve()'s poll returns.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        ::close(listener_);
        fail("eventfd");
    }
    // Started last so serve() finds listener_ and wake_ set; the lambda captures this, and the
    // destructor's stop() joins the thread before the members go.
    thread_ = std::thread([this] { serve(); });
}

CloudPeer::~CloudPeer() {
    stop();
}

void CloudPeer::stop() {
    // A second call finds the thread already joined and returns, so the descriptors are closed
    // once.
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    // Makes the eventfd readable so serve() leaves its loop; the descriptors close only after the
    // join, so serve() never polls a closed fd.
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    ::close(wake_);
    ::close(listener_);
    wake_ = listener_ = -1;
}

void CloudPeer::serve() {
    std::vector<std::unique_ptr<Connection>> open;
    std::vector<pollfd> polled;
    for (;;) {
        // Rebuilt each round: slot 0 is the eventfd, slot 1 the listener, and slot i+2 belongs to
        // open[i], an order the loop below relies on.
        polled.assign({{wake_, POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const auto &c : open) polled.push_back({c->fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the eventfd, even an error flag, ends serving.
        if (polled[0].revents) break;
        if (polled[1].revents & POLLIN) {
            // accept4 makes the connection non-blocking, which writeAll's poll and readFrom's
            // EAGAIN case depend on.
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                auto connection = std::make_unique<Connection>();
                connection->fd = fd;
                open.push_back(std::move(connection));
                std::lock_guard lock(mutex_);
                ++connections_;
                changed_.notify_all();
            }
        }
        // Connections accepted in this round were not polled yet.
        for (std::size_t i = 2; i < polled.size(); ++i) {
            if (!polled[i].revents) continue;
            Connection &connection = *open[i - 2];
            // After a Reset answer the socket has a zero linger set, so this close sends RST
            // instead of FIN.
            if (!readFrom(connection)) {
                if (connection.fd >= 0) ::close(connection.fd);
                connection.fd = -1;
            }
        }
        // Removal waits until every slot is handled, since erasing earlier would shift open
        // against the polled indexes.
        std::erase_if(open, [](const auto &c) { return c->fd < 0; });
    }
    // On stop, connections still open are closed without further reads.
    for (const auto &c : open) ::close(c->fd);
}

bool CloudPeer::readFrom(Connection &connection) {
    std::uint8_t chunk[16384];
    ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    // EAGAIN, EWOULDBLOCK and EINTR keep the connection; any other error, or n == 0 when the
    // client closed its side, drops it.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    {
        std::lock_guard lock(mutex_);
        // Once bytes_ holds kKeptBytes, keep is 0 and later bytes are left out of the record,
        // while framing below still gets all n bytes.
        const std::size_t keep = std::min(static_cast<std::size_t>(n), kKeptBytes - bytes_.size());
        bytes_.insert(bytes_.end(), chunk, chunk + keep);
    }
    std::vector<std::uint8_t> &pending = connection.pending;
    pending.insert(pending.end(), chunk, chunk + n);
    while (pending.size() >= 2) {
        // A length field of 0x00 0x05 needs 8 buffered bytes (length plus kOverhead) before the
        // frame is taken.
        const std::size_t length = (std::size_t{pending[0]} << 8) | pending[1];
        if (pending.size() < length + kOverhead) break;
        const bool edcOk = xorOf(pending.data(), length + 2) == pending[length + 2];
        Payload payload(pending.begin() + 2, pending.begin() + 2 + static_cast<long>(length));
        // The frame leaves pending whether or not its check byte matched, so parsing continues
        // with the next frame.
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length + kOverhead));
        {
            std::lock_guard lock(mutex_);
            if (!edcOk)
                ++badFrames_;
            else if (++framesSeen_ <= kKeptFrames && keptFrameBytes_ + length <= kKeptBytes) {
                keptFrameBytes_ += length;
                frames_.push_back(payload);
            }
            changed_.notify_all();
        }
        // The handler runs outside the mutex and only for good frames; a false from answer() drops
        // whatever is still pending along with the connection.
        if (edcOk && !answer(connection, handler_(payload))) return false;
    }
    return true;
}

bool CloudPeer::answer(Connection &connection, const Answer &reply) {
    switch (reply.kind) {
    case Answer::Kind::Write:
        // Empty bytes means silence: nothing is sent and the connection stays open.
        if (!reply.bytes.empty() && !writeAll(connection.fd, reply.bytes.data(), reply.bytes.size()))
            return false;
        if (!reply.next) return true;
        // The pause blocks the whole serve thread, so other connections and a stop() wait until it
        // ends.
        std::this_thread::sleep_for(reply.pause);
        return answer(connection, *reply.next);
    case Answer::Kind::Reset: {
        // Linger on with a zero timeout makes the close in serve() abort the connection with RST.
        linger abort{1, 0};
        ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return false;
    }
    case Answer::Kind::Close:
        // Returning false makes serve() close the fd, an orderly end of stream.
        return false;
    }
    return false;
}

std::vector<Payload> CloudPeer::frames() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can read it while the serve thread keeps appending.
    return frames_;
}

std::vector<std::uint8_t> CloudPeer::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t CloudPeer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t CloudPeer::badFrames() const {
    std::lock_guard lock(mutex_);
    return badFrames_;
}

bool CloudPeer::waitForFrames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Bad frames count too, so the wait ends once count frames arrived whatever their check bytes;
    // an already reached count returns true at once.
    return changed_.wait_for(lock, limit,
                             [&] { return framesSeen_ + badFrames_ >= count; });
}

bool CloudPeer::waitForConnections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

// ---------------------------------------------------------------- ports

ClosedPort::ClosedPort() {
    fd_ = boundSocket(0, port_);
}

ClosedPort::~ClosedPort() {
    release();
}

void ClosedPort::release() {
    // Setting fd_ to -1 makes a second call, and the destructor's, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

StalledPort::StalledPort() {
    fd_ = boundSocket(0, port_);
    if (::listen(fd_, 0) != 0) {
        ::close(fd_);
        fail("listen");
    }
}

StalledPort::~StalledPort() {
    ::close(fd_);
}

} // namespace znt::test
