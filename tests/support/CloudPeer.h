// A stand-in for the cloud service: a TCP server on 127.0.0.1 with a thread
// of its own. It reads the session's frames (two length bytes high byte
// first, the payload, the XOR check byte), records every payload and answers
// each frame as its handler says.
//
//   CloudPeer peer;                                    // echoes each payload
//   CloudPeer peer(CloudPeer::answers({Answer::frame({0x90}), Answer::silence()}));
//   CloudPeer peer([](const Payload &in) { return Answer::frame(reply(in)); });
//   session.connect("127.0.0.1", peer.portText());
//   peer.frames();      // payloads received, in order, over all connections
//   peer.bytes();       // every byte received, as it came
//   peer.connections(); // connections accepted
//   peer.stop();        // or let it go out of scope; returns within a second
//
// Faults, one per answer: silence() keeps the connection and says nothing;
// halfFrame() sends the first half of a frame and stalls; twoFrames() sends
// two frames in one write; badEdc() spoils the check byte; oversize() sends a
// whole frame whose length field is too large for the session's buffer;
// reset() aborts the connection (RST); close() ends the stream; raw() sends
// the bytes given; then() gives one answer and, after a pause, another (a
// late frame, or a reset after a good answer). A refused connect:
// ClosedPort. A connect or a write that hangs: StalledPort.
//
// The handler runs on the peer's thread, one frame at a time. All other
// members may be called from any thread. The records keep the first 65536
// frames (16 MiB of payload at most) and 16 MiB of bytes, so that a long
// benchmark run stays small.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace znt::test {

using Payload = std::vector<std::uint8_t>;

struct Answer {
    enum class Kind { Write, Reset, Close };
    Kind kind = Kind::Write;
    std::vector<std::uint8_t> bytes; // what Write sends; empty for silence
    // Given after `pause`, unless this answer ended the connection. The
    // peer's thread waits meanwhile.
    std::shared_ptr<const Answer> next;
    std::chrono::milliseconds pause{0};

    static Answer frame(const Payload &payload);
    static Answer raw(std::vector<std::uint8_t> bytes);
    static Answer silence();
    static Answer halfFrame(const Payload &payload);
    static Answer twoFrames(const Payload &first, const Payload &second);
    static Answer badEdc(const Payload &payload);
    // A well-formed frame of `length` filler bytes (8190 and up cannot fit).
    static Answer oversize(std::uint16_t length = 8190);
    static Answer reset();
    static Answer close();
    static Answer then(Answer first, std::chrono::milliseconds pause, Answer next);
};

class CloudPeer {
public:
    using Handler = std::function<Answer(const Payload &payload)>;

    // Listens on 127.0.0.1:port (0 picks a free port) and starts serving.
    explicit CloudPeer(Handler handler = echo(), std::uint16_t port = 0);
    ~CloudPeer();
    CloudPeer(const CloudPeer &) = delete;
    CloudPeer &operator=(const CloudPeer &) = delete;

    // Answers each payload with a frame of the same payload.
    static Handler echo();
    // Uses the answers in order, one per frame; silence once they run out.
    static Handler answers(std::vector<Answer> script);
    // The wire form of a payload.
    static std::vector<std::uint8_t> encode(const Payload &payload);

    std::uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

    std::vector<Payload> frames() const;
    std::vector<std::uint8_t> bytes() const;
    std::size_t connections() const;
    // Frames whose check byte was wrong; not in frames() and not answered.
    std::size_t badFrames() const;
    // Bounded waits; true when the count was reached in time.
    bool waitForFrames(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    bool waitForConnections(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // Closes the listener and every connection and joins the thread.
    void stop();

private:
    struct Connection;
    void serve();
    // False when the connection has to go.
    bool readFrom(Connection &connection);
    bool answer(Connection &connection, const Answer &reply);

    Handler handler_;
    int listener_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Payload> frames_;
    std::size_t framesSeen_ = 0;
    std::size_t keptFrameBytes_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::size_t connections_ = 0;
    std::size_t badFrames_ = 0;
};

// A loopback port that refuses connections: bound, never listening, so no
// one else takes it while the object lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    std::uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // Frees the port (for a peer that takes it over).
    void release();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback listener with no room in its queue that never accepts: the
// first connection completes but is never read, so writes on it stall once
// the kernel's buffers are full; every later connect hangs.
class StalledPort {
public:
    StalledPort();
    ~StalledPort();
    StalledPort(const StalledPort &) = delete;
    StalledPort &operator=(const StalledPort &) = delete;

    std::uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace znt::test
