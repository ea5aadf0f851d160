// The session's message send and receive against a cloud peer over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CloudPeer.h"
#include "DQFrames.h"
#include "DQMessage.h"
#include "IdentityFixtures.h"
#include "LogCapture.h"
#include "SessionResolver.h"
#include "ZNTSocketSession.h"

namespace {

using namespace znt::test;
using namespace std::chrono_literals;

// The zero key leaves every frame unscrambled, so the peer sees exactly the encoded bytes.
const std::uint8_t ZERO_KEY[8] = {};

// The DQ frame without its outer length and check byte: what the peer's
// Answer::frame wraps again.
Payload inner(const Bytes &frame) { return Payload(frame.begin() + 2, frame.end() - 1); }

// Gives the exact bytes session.send should write for a request; a refused encode gives an empty
// frame.
Bytes encodedFrame(DQMessage &m) {
    Bytes buf(8192, 0);
    buf.resize(static_cast<std::size_t>(m.encode(buf.data(), buf.size(), ZERO_KEY)));
    return buf;
}

template <typename T> T *as(const std::unique_ptr<DQMessage> &m) { return dynamic_cast<T *>(m.get()); }

// Each test gets a fresh resolver, log capture and session; the session is declared last, so it is
// built after both and destroyed before them.
class SessionMessages : public ::testing::Test {
protected:
    SessionResolver names; // no lookup leaves the machine
    LogCapture log;
    ZNTSocketSession session;

    void connectTo(const CloudPeer &peer) { ASSERT_TRUE(session.connect("127.0.0.1", peer.portText())); }
    // Sends the peer a byte to answer and receives its answer as a message.
    std::unique_ptr<DQMessage> askPeer() { return askPeer(session); }
    // Returns null when no usable frame arrives, which the fault cases rely on.
    static std::unique_ptr<DQMessage> askPeer(ZNTSocketSession &s) {
        const std::uint8_t ask[] = {0x01};
        s.send(ask, sizeof ask);
        return s.recieve_message();
    }
};

// Three requests go out in turn, and each is answered by the peer's next scripted frame, whose
// instruction byte must match the request's.
TEST_F(SessionMessages, EachRequestGoesOutAsItsFrameAndItsAnswerComesBack) {
    Bytes authAnswer = dqFrame(0x09, [] {
        Bytes body(17, 0);
        // Byte 16 would be 0xF0 + 16 = 0x100, which truncates to 0x00, so authData[15] is expected
        // as 0x00.
        for (int i = 1; i <= 16; ++i) body[i] = static_cast<std::uint8_t>(0xF0 + i);
        return body;
    }());
    // Status 0, then two big-endian 64-bit values, 7 and 0x0100.
    Bytes keepaliveAnswer = dqFrame(0x0A, {0x00, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0x01, 0x00});
    // Status 0x90 with head 1 to 8 and prefix 9 to 16, so prefixHex reads "090A0B0C0D0E0F10".
    Bytes record = {0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x80, 0x00};
    appendField(record, rawBlock(residentCard()));
    Bytes readAnswer = dqFrame(0x31, record);
    CloudPeer peer(CloudPeer::answers(
        {Answer::frame(inner(authAnswer)), Answer::frame(inner(keepaliveAnswer)), Answer::frame(inner(readAnswer))}));
    connectTo(peer);

    DQAuthReqMessage auth;
    auth.clearField = "client";
    auth.blockKey = "0123456789abcdef";
    auth.blockText = "SAMTEXT";
    auth.blockValue = 0x1122334455667788ULL;
    DQKeepaliveReqMessage keepalive;
    DQReadReqMessage read;
    read.readData.assign(46, 0x5A);
    DQMessage *requests[] = {&auth, &keepalive, &read};

    Bytes sent;
    for (DQMessage *request : requests) {
        Bytes frame = encodedFrame(*request);
        sent.insert(sent.end(), frame.begin(), frame.end());
        // send returns the number of bytes written, which must be the whole encoded frame.
        EXPECT_EQ(session.send(*request), static_cast<int>(frame.size()));
        std::unique_ptr<DQMessage> answer = session.recieve_message();
        ASSERT_TRUE(answer) << static_cast<int>(request->cmdIns);
        EXPECT_EQ(answer->cmdIns, request->cmdIns);
        if (auto *rsp = as<DQAuthRspMessage>(answer)) {
            EXPECT_EQ(rsp->status, 0);
            EXPECT_EQ(rsp->authData[0], 0xF1);
            EXPECT_EQ(rsp->authData[15], 0x00);
        } else if (auto *rsp = as<DQKeepaliveRspMessage>(answer)) {
            EXPECT_EQ(rsp->firstValue, 7u);
            EXPECT_EQ(rsp->secondValue, 0x0100u);
        } else if (auto *rsp = as<DQReadRspMessage>(answer)) {
            EXPECT_EQ(rsp->status, 0x90);
            ASSERT_TRUE(rsp->userInfo);
            EXPECT_EQ(rsp->userInfo->idNumber, "110101199001011234");
            EXPECT_EQ(rsp->userInfo->validTo, "20350101");
            EXPECT_EQ(rsp->userInfo->prefixHex, "090A0B0C0D0E0F10");
        } else {
            ADD_FAILURE() << "unexpected answer class";
        }
    }
    // The peer saw the frames exactly as encoded, and each reads back as
    // the request it was.
    EXPECT_EQ(peer.bytes(), sent);
    EXPECT_EQ(peer.badFrames(), 0u);
    // Walks the concatenated frames, each L + 3 bytes long, decoding each from its own start.
    std::size_t at = 0;
    for (DQMessage *request : requests) {
        auto back = DQMessage::decode(sent.data() + at, sent.size() - at, ZERO_KEY);
        ASSERT_TRUE(back);
        EXPECT_EQ(typeid(*back), typeid(*request));
        at += static_cast<std::size_t>(sent[at] << 8 | sent[at + 1]) + 3;
    }
    EXPECT_TRUE(session.is_open());
}

TEST_F(SessionMessages, EveryClassArrivesAsItself) {
    DQAuthReqMessage authRequest;
    DQKeepaliveReqMessage keepaliveRequest;
    DQReadReqMessage readRequest;
    Bytes flagged = {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x42};
    appendField(flagged, std::string_view("Name"));
    appendField(flagged, std::string_view("910000198512120021"));
    // Each frame is fed back as a peer answer; the class must follow from instruction and length
    // alone, so exchange responses with status 0x33 and 0x90 both come back as
    // DQExchangeRspMessage.
    struct Case { Bytes frame; const std::type_info &type; } cases[] = {
        {encodedFrame(authRequest), typeid(DQAuthReqMessage)},
        {dqFrame(0x09, Bytes(17, 0)), typeid(DQAuthRspMessage)},
        {encodedFrame(keepaliveRequest), typeid(DQKeepaliveReqMessage)},
        {dqFrame(0x0A, Bytes(17, 0)), typeid(DQKeepaliveRspMessage)},
        {encodedFrame(readRequest), typeid(DQReadReqMessage)},
        {dqFrame(0x31, {0x00, 'o', 'k'}), typeid(DQReadRspMessage)},
        {dqFrame(0x32, {0x33, 0x00, 0x2A, 0, 0}), typeid(DQExchangeRspMessage)},
        {dqFrame(0x32, flagged), typeid(DQExchangeRspMessage)},
    };
    std::vector<Answer> script;
    for (const auto &c : cases) script.push_back(Answer::frame(inner(c.frame)));
    CloudPeer peer(CloudPeer::answers(script));
    connectTo(peer);
    for (const auto &c : cases) {
        auto m = askPeer();
        ASSERT_TRUE(m) << c.type.name();
        EXPECT_EQ(typeid(*m), c.type);
    }
    // The script has run out: silence, and the socket closes at the limit.
    EXPECT_FALSE(session.recieve_message());
    EXPECT_FALSE(session.is_open());
}

TEST_F(SessionMessages, ExchangeCodesAndIdentityThroughThePeer) {
    Bytes flagged = {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x42};
    appendField(flagged, std::string_view("Name"));
    appendField(flagged, std::string_view("910000198512120021"));
    // A nine-byte status 0x33 body yields codes 0x002A and 0x0102; the second answer carries an
    // identity record.
    CloudPeer peer(CloudPeer::answers({Answer::frame(inner(dqFrame(0x32, {0x33, 0x00, 0x2A, 0, 0, 0x01, 0x02, 0, 0, 0}))),
                                       Answer::frame(inner(dqFrame(0x32, flagged)))}));
    connectTo(peer);
    auto m = askPeer();
    auto *codes = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->codes, (std::vector<std::uint16_t>{0x002A, 0x0102}));
    m = askPeer();
    auto *identity = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(identity && identity->userInfo);
    EXPECT_EQ(identity->userInfo->name, "Name");
    EXPECT_EQ(identity->userInfo->cardType, "Y");
    EXPECT_FALSE(identity->userInfo->flagBit);
}

TEST_F(SessionMessages, RejectedRequestWritesNothing) {
    CloudPeer peer(CloudPeer::answers({}));
    connectTo(peer);
    DQReadReqMessage bad;
    // 45 data bytes are refused before any write, so send returns 0 and no send failure is logged.
    bad.readData.assign(45, 1);
    EXPECT_EQ(session.send(bad), 0);
    EXPECT_TRUE(log.contains("Invalid data (data_len = 45: ["));
    EXPECT_FALSE(log.contains("send failed"));
    DQReadReqMessage good;
    ASSERT_EQ(session.send(good), 20);
    ASSERT_TRUE(peer.waitForFrames(1));
    // Only the good 20-byte frame reaches the peer, so nothing of the refused request went out.
    EXPECT_EQ(peer.bytes(), encodedFrame(good));
}

TEST_F(SessionMessages, SendOnAClosedSessionFails) {
    DQKeepaliveReqMessage keepalive;
    // Without a connect the send returns 0 and logs the failure.
    EXPECT_EQ(session.send(keepalive), 0);
    EXPECT_TRUE(log.contains("[error] [ZNTSocketSession::send] send failed, error = "));
}

TEST_F(SessionMessages, FaultyAnswersGiveNoMessage) {
    // Each case runs against its own peer and session; openAfter is whether the session should
    // still be open after the failed receive.
    struct Case { const char *what; Answer answer; const char *logged; bool openAfter; } cases[] = {
        {"bad check byte", Answer::badEdc(inner(dqFrame(0x31, {0x00}))), "Error EDC failed!", true},
        {"frame longer than the buffer", Answer::oversize(8190), "Message is too long! datalen = 8190", true},
        {"unknown class byte", Answer::frame(inner(dqFrame(0x31, {0x00}, nullptr, 0x21))), "Error cmdCla 21", true},
        {"stream ends", Answer::close(), "rcv len = 0, error = ", true},
        {"half a frame, then silence", Answer::halfFrame(inner(dqFrame(0x31, Bytes(20, 0)))), "rcv len = ", false},
        {"silence", Answer::silence(), "rcv len = 0, error = ", false},
    };
    for (const auto &c : cases) {
        CloudPeer peer(CloudPeer::answers({c.answer}));
        ZNTSocketSession s;
        ASSERT_TRUE(s.connect("127.0.0.1", peer.portText()));
        log.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(askPeer(s)) << c.what;
        // Every fault must give up within 1.5 seconds rather than wait on the socket indefinitely.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_EQ(s.is_open(), c.openAfter) << c.what;
    }
}

TEST_F(SessionMessages, TwoFramesInOnePieceGiveTheFirst) {
    CloudPeer peer(CloudPeer::answers(
        {Answer::twoFrames(inner(dqFrame(0x31, {0x00, 'a'})), inner(dqFrame(0x31, {0x00, 'b'})))}));
    connectTo(peer);
    auto m = askPeer();
    auto *rsp = as<DQReadRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->payload, (Bytes{'a'}));
}

} // namespace
