// The session's framed byte exchange against a cloud peer over loopback.
#include <gtest/gtest.h>

#include "CloudPeer.h"
#include "LogCapture.h"
#include "SessionResolver.h"
#include "ZNTSocketSession.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using znt::test::Answer;
using znt::test::CloudPeer;
using znt::test::LogCapture;
using znt::test::Payload;
using znt::test::SessionResolver;
using namespace std::chrono_literals;

namespace {

// Byte `i` is `seed + 7*i` mod 256: seed 1 gives 1, 8, 15 and so on. Different seeds give each
// exchange different bytes.
Payload pattern(std::size_t size, std::uint8_t seed = 1) {
    Payload bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Lets a test look at the buffers that must not keep card data.
struct InspectedSession : ZNTSocketSession {
    bool buffersClear() const {
        auto zero = [](const auto &a) {
            return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
        };
        return zero(sendBuf) && zero(recvBuf) && zero(sessionKey);
    }
};

class SessionFrame : public ::testing::Test {
protected:
    // The table makes any lookup beyond the loopback peer fail at once.
    SessionResolver names;
    LogCapture log;
    InspectedSession session;

    // Each test connects to its peer by dotted loopback address and port text.
    void connectTo(const CloudPeer &peer) {
        ASSERT_TRUE(session.connect("127.0.0.1", peer.portText()));
        ASSERT_TRUE(session.is_open());
    }
};

// A frame is a two-byte length with the high byte first, then the payload, then an EDC byte.
// `send` counts the three framing bytes (5 gives 8); `recieve` returns the payload length only.
TEST_F(SessionFrame, RoundTripFramesThePayloadBothWays) {
    CloudPeer peer(CloudPeer::answers({Answer::frame({0x90, 0x00, 0x11})}));
    connectTo(peer);

    const Payload hello{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(session.send(hello.data(), 5), 8);
    std::uint8_t answer[4096];
    ASSERT_EQ(session.recieve(answer, sizeof answer), 3);
    EXPECT_EQ(Payload(answer, answer + 3), (Payload{0x90, 0x00, 0x11}));

    // The EDC is the XOR of both length bytes and every payload byte.
    const std::uint8_t edc = 0x00 ^ 0x05 ^ 'h' ^ 'e' ^ 'l' ^ 'l' ^ 'o';
    EXPECT_EQ(peer.bytes(), (Payload{0x00, 0x05, 'h', 'e', 'l', 'l', 'o', edc}));
    EXPECT_EQ(peer.badFrames(), 0u);
    EXPECT_TRUE(session.is_open());
    EXPECT_TRUE(log.lines().empty());
}

// Twenty exchanges of 50 to 1000 bytes, each answered with the same bytes, all on one connection.
TEST_F(SessionFrame, ManyExchangesShareOneConnection) {
    CloudPeer peer;
    connectTo(peer);
    std::uint8_t answer[4096];
    for (std::uint8_t i = 1; i <= 20; ++i) {
        Payload payload = pattern(i * 50u, i);
        ASSERT_EQ(session.send(payload.data(), static_cast<unsigned>(payload.size())),
                  static_cast<int>(payload.size() + 3));
        ASSERT_EQ(session.recieve(answer, sizeof answer), static_cast<int>(payload.size()));
        ASSERT_TRUE(std::equal(payload.begin(), payload.end(), answer));
    }
    EXPECT_EQ(peer.connections(), 1u);
}

// The send buffer holds 8192 bytes, so the largest payload is 8189 (8189 + 3 = 8192). Rejected
// sends return -1 and put nothing on the wire: the peer receives exactly 8192 + 3 bytes.
// `0xFFFFFFFE + 3` taken in 32 bits would be 1.
TEST_F(SessionFrame, SendSizesAtTheFrameLimit) {
    CloudPeer peer(CloudPeer::answers({}));
    connectTo(peer);
    const Payload big = pattern(8190);

    // The largest payload that fits: one 8192-byte frame.
    EXPECT_EQ(session.send(big.data(), 8189), 8192);
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames().at(0), Payload(big.begin(), big.begin() + 8189));

    // One more byte cannot be framed: nothing goes out, the socket stays.
    EXPECT_EQ(session.send(big.data(), 8190), -1);
    EXPECT_TRUE(log.contains("[error] [ZNTSocketSession::send] Message length is too long! "
                             "msglen = 8190, sndbuf size = 8192"));
    EXPECT_TRUE(session.is_open());

    // A length that would wrap around when the framing is added.
    EXPECT_EQ(session.send(big.data(), 0xFFFFFFFEu), -1);

    // The empty payload is the three bytes 00 00 00.
    EXPECT_EQ(session.send(nullptr, 0), 3);
    ASSERT_TRUE(peer.waitForFrames(2));
    const Payload wire = peer.bytes();
    ASSERT_EQ(wire.size(), 8192u + 3u);
    EXPECT_EQ(Payload(wire.end() - 3, wire.end()), (Payload{0, 0, 0}));
}

// `capacity` is the length passed to `recieve`, and `result` is its expected return.
struct ReceiveCase {
    const char *name;
    Answer answer;
    unsigned capacity;
    int result;
    const char *logLine; // nullptr: no log line
};

// Two 3-byte frames arrive as 12 bytes against a length of 3 and are rejected. A length field of
// 8190 or 65535 cannot fit the 8192 received bytes. A 4097-byte payload is over a 4096 capacity,
// while exactly 4096 is accepted.
TEST_F(SessionFrame, ReceiveChecksTheFrame) {
    const Payload p4097 = pattern(4097);
    const Payload p8189 = pattern(8189);
    const ReceiveCase cases[] = {
        {"empty payload", Answer::frame({}), 4096, 0, nullptr},
        {"full buffer", Answer::frame(p8189), 8192, 8189, nullptr},
        {"two frames in one piece", Answer::twoFrames({1, 2, 3}, {4, 5, 6}), 4096, -1,
         "data length check failed! datalen = 3, rcvlen = 12"},
        {"bad EDC", Answer::badEdc({1, 2, 3}), 4096, -1, "EDC check failed!"},
        {"length field 8190", Answer::oversize(8190), 8192, -1,
         "data length check failed! datalen = 8190, rcvlen = 8192"},
        {"length field 65535", Answer::oversize(65535), 8192, -1,
         "data length check failed! datalen = 65535, rcvlen = 8192"},
        {"payload over capacity", Answer::frame(p4097), 4096, -1,
         "Buffer is too small! datalen = 4097, buflen = 4096"},
        {"payload at capacity", Answer::frame(pattern(4096)), 4096, 4096, nullptr},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        CloudPeer peer(CloudPeer::answers({c.answer}));
        connectTo(peer);
        const std::uint8_t ping = 0x60;
        ASSERT_EQ(session.send(&ping, 1), 4);

        // The 16 spare `0xAA` bytes past `capacity` show any write beyond it, and any write at all
        // on failure.
        std::vector<std::uint8_t> buffer(c.capacity + 16, 0xAA);
        EXPECT_EQ(session.recieve(buffer.data(), c.capacity), c.result);
        if (c.result < 0) {
            // A failed receive leaves the caller's buffer as it was.
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                                    [](std::uint8_t b) { return b == 0xAA; }));
            ASSERT_NE(c.logLine, nullptr);
            EXPECT_EQ(log.count(c.logLine), 1u) << ::testing::PrintToString(log.lines());
        } else {
            // Strips the two length bytes and the trailing EDC to get the payload the peer sent.
            const Payload sent(c.answer.bytes.begin() + 2, c.answer.bytes.end() - 1);
            EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
            // Nothing written past the payload.
            EXPECT_EQ(buffer[static_cast<std::size_t>(c.result)], 0xAA);
            EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
        }
        // Checks that fail on the data leave the connection to the caller.
        EXPECT_TRUE(session.is_open());
        session.close();
    }
}

// A reset, an end of stream or a stream ending mid-frame each fail the receive and log the error
// twice. The socket stays open. In the mid-frame case, the second ping makes the peer play its
// close after the single byte, which the log reports as `rcv len = 1`.
TEST_F(SessionFrame, PeerErrorsFailTheReceiveButLeaveTheSocketOpen) {
    struct Case {
        const char *name;
        Answer answer;
        const char *error;
    } cases[] = {
        {"reset", Answer::reset(), "rcv len = 0, error = Connection reset by peer"},
        {"end of stream", Answer::close(), "rcv len = 0, error = End of file"},
        {"end of stream mid-frame", Answer::raw({0x00}), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::vector<Answer> script{c.answer};
        if (c.error == nullptr) script.push_back(Answer::close());
        CloudPeer peer(CloudPeer::answers(script));
        connectTo(peer);
        const std::uint8_t ping = 0x60;
        session.send(&ping, 1);
        if (c.error == nullptr) {
            // A second frame makes the peer end the stream after its one byte.
            session.send(&ping, 1);
            ASSERT_TRUE(peer.waitForFrames(2));
        }
        std::uint8_t buffer[16];
        EXPECT_EQ(session.recieve(buffer, sizeof buffer), -1);
        const char *expected = c.error ? c.error : "rcv len = 1, error = End of file";
        EXPECT_EQ(log.count(expected), 2u) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("[error] [ZNTSocketSession::recieve] recvieve data error! "
                                 "rcvlen = -1"));
        EXPECT_TRUE(session.is_open());
        if (std::string(c.name) == "reset") {
            // A later receive on the dead connection fails too, within its
            // limit (the reactor may wait for an event that never comes).
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(session.recieve(buffer, sizeof buffer), -1);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        }
        session.close();
    }
}

// Silence lasts until the receive limit of about two seconds. Unlike peer errors, the timeout
// closes the session.
TEST_F(SessionFrame, SilentPeerTimesOutAndClosesTheSession) {
    CloudPeer peer(CloudPeer::answers({Answer::silence()}));
    connectTo(peer);
    const std::uint8_t ping = 0x60;
    ASSERT_EQ(session.send(&ping, 1), 4);

    std::uint8_t buffer[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.recieve(buffer, sizeof buffer), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);

    EXPECT_EQ(log.count("rcv len = 0, error = Operation canceled"), 2u)
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("recvieve data error! rcvlen = -1"));
    EXPECT_FALSE(session.is_open());
}

TEST_F(SessionFrame, HalfAFrameThenStallTimesOut) {
    CloudPeer peer(CloudPeer::answers({Answer::halfFrame(pattern(10))}));
    connectTo(peer);
    const std::uint8_t ping = 0x60;
    session.send(&ping, 1);
    std::uint8_t buffer[64];
    EXPECT_EQ(session.recieve(buffer, sizeof buffer), -1);
    // Six bytes had arrived when time ran out; this timeout closes the session too.
    EXPECT_EQ(log.count("rcv len = 6, error = Operation canceled"), 2u)
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(session.is_open());
}

// Nobody reads, so full 8192-byte sends repeat until one falls short. At most 20000 are tried. The
// short send returns what went out before the limit, from 0 to 8191, and closes the session.
TEST_F(SessionFrame, SendThatCannotCompleteTimesOutAndCloses) {
    znt::test::StalledPort stalled;
    ASSERT_TRUE(session.connect("127.0.0.1", stalled.portText()));
    const Payload big = pattern(8189);
    // Nobody reads: the kernel's buffers fill up and one send runs out of time.
    int last = 8192;
    for (int i = 0; i < 20000 && last == 8192; ++i) last = session.send(big.data(), 8189);
    EXPECT_GE(last, 0);
    EXPECT_LT(last, 8192);
    EXPECT_TRUE(log.contains("[error] [ZNTSocketSession::send] send failed, error = "
                             "Operation canceled"));
    EXPECT_FALSE(session.is_open());
}

// The look before a request: it tells what waits on the connection without
// taking a byte of it, and what ended it.
TEST_F(SessionFrame, IdleStateTellsWhatCameBetweenTwoExchanges) {
    // `unread` is the number of bytes waiting, capped at `ZNTSession::BUF_SIZE` as the
    // three-buffer write shows. `stale()` is true when bytes wait or the stream has ended. A frame
    // of its own counts 5 bytes: 2 length, 2 payload, 1 EDC.
    struct Case {
        const char *name;
        Answer after;      // what the peer does 20 ms after its answer
        std::size_t unread;
        const char *ended; // the error's text, or none
    } cases[] = {
        {"nothing", Answer::silence(), 0, nullptr},
        {"a frame of its own", Answer::frame({0xEE, 0xEF}), 5, nullptr},
        {"more than a buffer", Answer::raw(Payload(3 * ZNTSession::BUF_SIZE, 0x11)),
         ZNTSession::BUF_SIZE, nullptr},
        {"end of stream", Answer::close(), 0, "End of file"},
        {"reset", Answer::reset(), 0, "Connection reset by peer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers the ping with a one-byte frame, then plays `c.after` 20 ms later.
        CloudPeer peer(CloudPeer::answers({Answer::then(Answer::frame({0x01}), 20ms, c.after)}));
        connectTo(peer);
        const std::uint8_t ping = 0x60;
        ASSERT_EQ(session.send(&ping, 1), 4);
        std::uint8_t buffer[64];
        ASSERT_EQ(session.recieve(buffer, sizeof buffer), 1);

        ZNTSocketSession::IdleState state = session.idle_state();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        if (c.unread > 0 || c.ended) {
            // First waits for anything to show up, then for a large write to arrive in full.
            while (!state.stale() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
                state = session.idle_state();
            }
            // The rest of a large write may still be on its way.
            while (state.unread > 0 && state.unread < c.unread &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
                state = session.idle_state();
            }
        } else {
            // Nothing is expected, so a fixed wait gives a late arrival the chance to show.
            std::this_thread::sleep_for(100ms);
            state = session.idle_state();
        }
        EXPECT_EQ(state.unread, c.unread);
        EXPECT_EQ(state.ended.failed(), c.ended != nullptr);
        if (c.ended) { EXPECT_EQ(state.ended.message(), c.ended); }
        EXPECT_EQ(state.stale(), c.unread > 0 || c.ended);
        EXPECT_TRUE(session.is_open()) << "the caller decides";
        if (std::string(c.name) == "a frame of its own") {
            // Looking took nothing: the frame is still there to be read.
            EXPECT_EQ(session.recieve(buffer, sizeof buffer), 2);
            EXPECT_EQ(Payload(buffer, buffer + 2), (Payload{0xEE, 0xEF}));
        }
        session.close();
        // Closing clears what was waiting.
        EXPECT_FALSE(session.idle_state().stale()) << "a closed session holds nothing";
    }
    // Looking at the idle state never writes to the log.
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// A session never connected fails both calls at once. `send` returns 0 and `recieve` returns -1,
// each logging a bad descriptor.
TEST_F(SessionFrame, ClosedSessionFailsAtOnce) {
    const std::uint8_t ping = 0x60;
    EXPECT_EQ(session.send(&ping, 1), 0);
    EXPECT_TRUE(log.contains("send failed, error = Bad file descriptor"));
    std::uint8_t buffer[16];
    EXPECT_EQ(session.recieve(buffer, sizeof buffer), -1);
    EXPECT_EQ(log.count("rcv len = 0, error = Bad file descriptor"), 2u);
    EXPECT_FALSE(session.is_open());
}

// Only a real exchange makes the buffers non-zero. Closing zeroes them, and closing again on a
// closed session is quiet and leaves it closed.
TEST_F(SessionFrame, CloseClearsTheBuffersOpenOrNot) {
    CloudPeer peer;
    connectTo(peer);
    const Payload secret = pattern(100);
    session.send(secret.data(), 100);
    std::uint8_t buffer[128];
    ASSERT_EQ(session.recieve(buffer, sizeof buffer), 100);
    EXPECT_FALSE(session.buffersClear());

    session.close();
    EXPECT_FALSE(session.is_open());
    EXPECT_TRUE(session.buffersClear());
    session.close();
    EXPECT_FALSE(session.is_open());
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
