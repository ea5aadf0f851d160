/*
 * Implements the TCP cloud session by framing data in the fixed sendBuf and recvBuf, starting one
 * asynchronous operation and running the session's I/O context on the caller's thread through
 * run_timed. Each completion leaves its outcome in lastError, recvLen or lastMessage for the
 * calling method to read once the run returns. connect looks up a "host:port" key and, if the
 * lookup fails, tries the first fallback address. It caches endpoints only after a connection
 * succeeds, and if connecting fails it walks every cached list. recieve checks the length and EDC
 * itself, while recieve_message hands the frame bytes to DQMessage::decode.
 */
#include "ZNTSocketSession.h"

#include "DQMessage.h"
#include "ZNTLog.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace {

// Reads the big-endian length at the front of a frame; for example, the bytes 0x01 0x2C give 300.
std::size_t frameLength(const std::uint8_t *frame) {
    return (static_cast<std::size_t>(frame[0]) << 8) | frame[1];
}

// For an empty payload the length bytes are 0x00 0x00, so the EDC byte of that frame is 0.
std::uint8_t xorOf(const std::uint8_t *begin, std::size_t count) {
    std::uint8_t edc = 0;
    for (std::size_t i = 0; i < count; ++i) edc ^= begin[i];
    return edc;
}

// Only used to time the name lookup in connect, so it must be read immediately before and after
// the lookup.
std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// The socket is bound to the base class's ioContext, so its operations make progress only while
// run_timed runs that context.
ZNTSocketSession::ZNTSocketSession() : socket(ioContext) {}

ZNTSocketSession::~ZNTSocketSession() {
    close();
}

bool ZNTSocketSession::is_open() const {
    return socket.is_open();
}

void ZNTSocketSession::close_socket() {
    boost::system::error_code ignored;
    socket.close(ignored);
}

void ZNTSocketSession::close() {
    close_socket();
    clear_buffers();
}

// restart is required because a context that ran out of work stays stopped, and a later run_for
// would return at once. On timeout, closing the socket makes the pending operation complete with
// an abort error. The unbounded run then lets that completion write lastError and the other fields
// before the caller reads them.
void ZNTSocketSession::run_timed(std::chrono::steady_clock::duration limit) {
    ioContext.restart();
    ioContext.run_for(limit);
    if (!ioContext.stopped()) {
        // Closing aborts the pending operation; its completion still runs.
        close_socket();
        ioContext.run();
    }
}

// async_connect tries the endpoints in order, and the whole list shares one CONNECT_LIMIT, so a
// slow first endpoint uses up time the later ones would have had. An empty list completes with an
// error.
void ZNTSocketSession::connect_endpoints(const EndpointList &endpoints) {
    boost::asio::async_connect(
        socket, endpoints,
        bind_handler([this](const boost::system::error_code &error,
                            const boost::asio::ip::tcp::endpoint &) { lastError = error; }));
    run_timed(CONNECT_LIMIT);
}

bool ZNTSocketSession::connect(std::string host, std::string port) {
    clear_buffers();
    if (port.empty()) port = DEFAULT_PORT;
    if (host.empty()) host = next_default_host();
    const std::string key = host + ":" + port;

    // endpoints points either into the cache or at fresh, so a cached list is used without being
    // copied.
    EndpointList fresh;
    const EndpointList *endpoints = &fresh;
    const auto cached = endpointCache.find(key);
    if (cached != endpointCache.end()) {
        endpoints = &cached->second;
    } else {
        const std::int64_t start = wallClockMs();
        fresh = lookup(host, port, lastError);
        // After a failed lookup the host is replaced by the first fallback address and looked up
        // once. A second failure closes the socket and gives up.
        if (lastError) {
            ZNT_ERROR("resolve failed, server = {}:{}, error = {}", host, port, lastError.message());
            host = servers().fallbackAddresses[0];
            fresh = lookup(host, port, lastError);
            if (lastError) {
                ZNT_ERROR("resolve failed, server = {}:{}, error = {}", host, port,
                          lastError.message());
                close_socket();
                return false;
            }
        } else {
            // A lookup that took over a second only warns. A quick lookup of a name that is not a
            // dotted IPv4 address also looks up the default servers the cache lacks.
            const std::int64_t elapsed = wallClockMs() - start;
            if (elapsed > 1000)
                ZNT_WARN("resolve_spend_time [{} ms], [{}:{}]", elapsed, host, port);
            else if (!is_ipv4_address(host))
                resolve_server_endpoints();
        }
    }

    connect_endpoints(*endpoints);
    if (lastError) {
        ZNT_ERROR("connect failed, error = {}", lastError.message());
        // connect_server_endpoints overwrites lastError, so a true result here means some cached
        // list connected.
        if (connect_server_endpoints()) return true;
        // A socket left open but unconnected would read as connected to the
        // caller, which then never connects again.
        close_socket();
        return false;
    }
    // key was built before any fallback swap, so endpoints of the fallback address are cached
    // under the host that was asked for. Later connects to that host then skip the lookup.
    if (endpoints == &fresh) endpointCache[key] = std::move(fresh);
    return true;
}

// An empty cache is filled first, and lists are tried in the map's byte order of their keys. When
// none connects, lastError holds the last failure.
bool ZNTSocketSession::connect_server_endpoints() {
    if (endpointCache.empty()) resolve_server_endpoints();
    for (const auto &entry : endpointCache) {
        connect_endpoints(entry.second);
        if (!lastError) return true;
        ZNT_ERROR("connect failed, error = {}", lastError.message());
    }
    return false;
}

int ZNTSocketSession::write_send_buffer(std::size_t length) {
    // A frame that the socket takes at once is written directly: a turn of
    // the I/O context for it would look at the descriptors once more before
    // the completion runs. What it does not take goes out asynchronously
    // within the send limit.
    boost::system::error_code error;
    std::size_t written = 0;
    // Non-blocking mode is set once and stays on the socket. If setting it fails, that error is
    // returned with nothing written.
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    if (!error) written = socket.write_some(boost::asio::buffer(sendBuf.data(), length), error);
    // Would-block only means the socket took nothing now, so it is cleared and the remaining bytes
    // go to async_write.
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) error.clear();
    if (error || written == length) {
        lastError = error;
        return static_cast<int>(written);
    }
    // rest lives on this stack frame. The completion can still write it because run_timed returns
    // only after that completion has run, even on timeout.
    std::size_t rest = 0;
    boost::asio::async_write(
        socket, boost::asio::buffer(sendBuf.data() + written, length - written),
        bind_handler([this, &rest](const boost::system::error_code &error, std::size_t count) {
            lastError = error;
            rest = count;
        }));
    run_timed(SEND_LIMIT);
    // After a timeout or error this is the byte count written before the abort, which is less than
    // length.
    return static_cast<int>(written + rest);
}

ZNTSocketSession::IdleState ZNTSocketSession::idle_state() {
    IdleState state;
    if (!socket.is_open()) return state;
    // In non-blocking mode the peek is the one system call: nothing waiting
    // comes back as would-block instead of a wait for readiness.
    if (!socket.non_blocking()) socket.non_blocking(true, state.ended);
    // If non-blocking mode could not be set, that error is reported as ended and nothing is
    // peeked.
    if (state.ended) return state;
    boost::system::error_code error;
    // Peeked into recvBuf, which every receive and close overwrites.
    state.unread = socket.receive(boost::asio::buffer(recvBuf),
                                  boost::asio::socket_base::message_peek, error);
    // Would-block only means no byte is waiting. Any other error, including end of stream on a
    // zero-byte read, marks the connection ended.
    if (error != boost::asio::error::would_block && error != boost::asio::error::try_again)
        state.ended = error;
    return state;
}

int ZNTSocketSession::send(const std::uint8_t *data, unsigned length) {
    // Counted in size_t: a length near the top of unsigned must not wrap.
    if (static_cast<std::size_t>(length) + FRAME_OVERHEAD > BUF_SIZE) {
        ZNT_ERROR("Message length is too long! msglen = {}, sndbuf size = {}", length, BUF_SIZE);
        return -1;
    }
    // Example: a length of 300 gives 0x01 0x2C, the payload at offsets 2 to 301 and the EDC at
    // 302, a 303-byte frame.
    sendBuf[0] = static_cast<std::uint8_t>(length >> 8);
    sendBuf[1] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(&sendBuf[2], data, length);
    sendBuf[2 + length] = xorOf(sendBuf.data(), 2 + length);

    const int written = write_send_buffer(length + FRAME_OVERHEAD);
    if (lastError) ZNT_ERROR("send failed, error = {}", lastError.message());
    return written;
}

// Asio calls this before each read with the bytes received so far. Until both length bytes are in,
// it allows up to a full buffer. After that it asks for exactly what the frame lacks: with length
// 10 and total 5 it returns 8 (13 − 5). An error returns 0, which ends the read.
std::size_t ZNTSocketSession::read_complete_condition(const boost::system::error_code &error,
                                                      std::size_t total) {
    if (error) {
        ZNT_ERROR("rcv len = {}, error = {}", total, error.message());
        lastError = error;
        return 0;
    }
    if (total < 2) return BUF_SIZE;
    const std::size_t want = frameLength(recvBuf.data()) + FRAME_OVERHEAD;
    return total < want ? want - total : 0;
}

void ZNTSocketSession::handle_read_raw(const boost::system::error_code &error, std::size_t total) {
    if (error) {
        ZNT_ERROR("rcv len = {}, error = {}", total, error.message());
        lastError = error;
        recvLen = -1;
        return;
    }
    recvLen = static_cast<int>(total);
}

int ZNTSocketSession::recieve(std::uint8_t *buffer, unsigned capacity) {
    recvLen = 0;
    start_frame_read([this](const boost::system::error_code &error, std::size_t total) {
        handle_read_raw(error, total);
    });
    run_timed(RECEIVE_LIMIT);

    // recvLen is -1 after an error and 0 if nothing completed; neither, nor one or two bytes, can
    // hold a frame.
    if (recvLen < 3) {
        ZNT_ERROR("recvieve data error! rcvlen = {}", recvLen);
        return -1;
    }
    const std::size_t length = frameLength(recvBuf.data());
    // Also rejects a frame that cannot fit the buffer: the read stops at
    // BUF_SIZE bytes, which is then less than length + 3.
    if (length + FRAME_OVERHEAD != static_cast<std::size_t>(recvLen)) {
        ZNT_ERROR("data length check failed! datalen = {}, rcvlen = {}", length, recvLen);
        return -1;
    }
    // The EDC covers the two length bytes and the payload, which is length + 2 bytes ahead of the
    // EDC byte.
    if (xorOf(recvBuf.data(), length + 2) != recvBuf[length + 2]) {
        ZNT_ERROR("EDC check failed!");
        return -1;
    }
    // Capacity is checked only after the frame is verified, so a buffer that is too small discards
    // a frame that was otherwise good.
    if (length > capacity) {
        ZNT_ERROR("Buffer is too small! datalen = {}, buflen = {}", length, capacity);
        return -1;
    }
    if (length > 0) std::memcpy(buffer, &recvBuf[2], length);
    return static_cast<int>(length);
}

int ZNTSocketSession::send(DQMessage &message) {
    // The buffer is zeroed and handed whole to encode with the all-zero sessionKey. encode's
    // result is clamped to BUF_SIZE before the write.
    sendBuf.fill(0);
    const int length = message.encode(sendBuf.data(), sendBuf.size(), sessionKey.data());
    // A message that makes no frame (rejected data) writes nothing.
    if (length <= 0) return 0;
    const int written = write_send_buffer(std::min(static_cast<std::size_t>(length), BUF_SIZE));
    if (lastError) ZNT_ERROR("send failed, error = {}", lastError.message());
    return written;
}

void ZNTSocketSession::handle_read(const boost::system::error_code &error, std::size_t total) {
    if (error) {
        ZNT_ERROR("rcv len = {}, error = {}", total, error.message());
        lastError = error;
        return;
    }
    // A frame longer than the buffer ended the read at BUF_SIZE bytes.
    const std::size_t length = total >= 2 ? frameLength(recvBuf.data()) : 0;
    // length + 3 above BUF_SIZE means the read stopped at a full buffer before the frame's end.
    if (length + FRAME_OVERHEAD > BUF_SIZE) {
        ZNT_ERROR("Message is too long! datalen = {}, rcvbuf size = {}", length, BUF_SIZE);
        return;
    }
    // Decode reads no further than the bytes that arrived.
    lastMessage = DQMessage::decode(recvBuf.data(), total, sessionKey.data()).release();
}

std::unique_ptr<DQMessage> ZNTSocketSession::recieve_message() {
    // Reset first, so that a failed or timed-out read returns null instead of the previous
    // message.
    lastMessage = nullptr;
    start_frame_read([this](const boost::system::error_code &error, std::size_t total) {
        handle_read(error, total);
    });
    run_timed(MESSAGE_LIMIT);
    std::unique_ptr<DQMessage> message(lastMessage);
    lastMessage = nullptr;
    return message;
}
