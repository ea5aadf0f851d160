// The agent end to end: a thread body runs on its own thread against the
// reader simulator (pty or the HID seam) and the test cloud peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include "CloudPeer.h"
#include "FakeHidReader.h"
#include "LogCapture.h"
#include "ReaderModel.h"
#include "ReaderSimulator.h"
#include "RecordingHandler.h"
#include "OSUtil.h"
#include "SamId.h"
#include "SessionResolver.h"
#include "ZNTClient.h"

using namespace std::chrono_literals;
using namespace znt::test;

namespace {

const char *const kCardRead = "读卡成功!";

// The cloud's answer to a payload: marked so the reader side can tell that
// it got this answer, intact, for this frame.
Payload cloudReply(const Payload &in) {
    Payload out{0xC0, static_cast<std::uint8_t>(in.size())};
    for (std::uint8_t b : in) out.push_back(static_cast<std::uint8_t>(b ^ 0x5A));
    return out;
}

CloudPeer::Handler replying() {
    return [](const Payload &in) { return Answer::frame(cloudReply(in)); };
}

std::vector<Bytes> cardPayloads() {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 4; ++i) {
        Bytes p(40 + 300 * i);
        for (std::size_t j = 0; j < p.size(); ++j) p[j] = static_cast<std::uint8_t>(j * 7 + i);
        payloads.push_back(p);
    }
    return payloads;
}

ReplyOverride withStatus(std::uint8_t sw3) {
    ReplyOverride change;
    change.sw3 = sw3;
    return change;
}

bool waitForLog(const LogCapture &log, const std::string &text, std::size_t times = 1,
                std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (log.count(text) < times) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A folder with an empty sysfs tree, so port scans and reader restarts never
// touch the machine's own devices.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/znt-client-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        path = name;
        mkdir((path + "/sys").c_str(), 0700);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

class AgentTest : public ::testing::Test {
protected:
    AgentTest() : handler(std::make_shared<RecordingHandler>()) {
        client.handler = handler;
        client.sysfsRoot = dir.path + "/sys";
        client.clientKeyFile = dir.path + "/client.key";
        client.loadPause = 20ms;
        client.serverHost = "127.0.0.1";
    }

    // The agent's log tells what went wrong.
    void TearDown() override {
        if (HasFailure())
            for (const auto &line : log.lines()) std::printf("  log: %s\n", line.c_str());
    }

    // Plays a card read in the relay loop. The cycle's start line comes after
    // its last reader command has been answered and the reply read, so the
    // frames can only reach the relay loop, however late either thread runs.
    [[nodiscard]] bool playCard(ReaderModel &model, std::vector<Bytes> payloads = cardPayloads()) {
        if (!waitForLog(log, "ReadAgentThread start")) return false;
        CardRead read;
        read.payloads = std::move(payloads);
        model.playCardRead(read);
        return true;
    }

    static std::vector<Bytes> expectedAnswers(const std::vector<Bytes> &payloads) {
        std::vector<Bytes> out;
        for (const Bytes &p : payloads) out.push_back(cloudReply(p));
        return out;
    }

    LogCapture log;
    SessionResolver names;  // default servers that fail without leaving the machine
    TempDir dir;
    std::shared_ptr<RecordingHandler> handler;
    ZNTClient client;
};

class UartAgentTest : public AgentTest {
protected:
    UartAgentTest() { client.uartPort = sim.path(); }
    // Each case of a table begins with a new handler, an empty log and no
    // reader records.
    void startCase() {
        handler = std::make_shared<RecordingHandler>();
        client.handler = handler;
        log.clear();
        sim.model().clearRecords();
    }
    ReaderSimulator sim;
};

TEST_F(UartAgentTest, RelaysACardReadEndToEnd) {
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    {
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(playCard(sim.model()));
        ASSERT_TRUE(handler->waitFor(kCardRead)) << "no card read";
        // The session was closed after 0x90: the next card connects again.
        ASSERT_TRUE(playCard(sim.model(), {{0x01, 0x02, 0x03}}));
        ASSERT_TRUE(handler->waitFor(kCardRead, 2));
        ASSERT_TRUE(agent.stop());
    }
    auto payloads = cardPayloads();
    auto expected = expectedAnswers(payloads);
    expected.push_back(cloudReply({0x01, 0x02, 0x03}));
    payloads.push_back({0x01, 0x02, 0x03});
    EXPECT_EQ(sim.model().cloudAnswers(), expected);
    EXPECT_EQ(peer.frames(), payloads);
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_FALSE(client.session.is_open());
    EXPECT_EQ(client.mode, 2);
    EXPECT_EQ(client.uartPortInUse, sim.path());

    auto messages = handler->messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0].text, "load RAZ-UART [" + sim.path() + "] device SUCC!");
    EXPECT_EQ(messages[1].text, "Firm version : TXV-R5 V2.01");
    EXPECT_EQ(messages[2].text, "SAM ID : 05.01-20150101-1234567890-0987654321");
    EXPECT_EQ(messages[3].text, kCardRead);
    for (const auto &m : messages) EXPECT_EQ(m.code, 0) << m.text;
    auto events = handler->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].kind, RecordingHandler::Event::DeviceOpened) << "after the load message";
    EXPECT_EQ(events[1].text, "TXC123ABCDEF");
    EXPECT_EQ(events.back().kind, RecordingHandler::Event::AgentStopped);
    EXPECT_EQ(sim.model().transferModes(), std::vector<uint8_t>{1});
    EXPECT_TRUE(log.contains("SAM ID : : 05.01-20150101-1234567890-0987654321"));
    EXPECT_TRUE(log.contains("ReadAgentThread start, Device Serial : TXC123ABCDEF [acct0001], "
                             "Firm Version : TXV-R5 V2.01"));
    EXPECT_TRUE(log.contains("restartRAZ failed, 0, CR_OK"));
    EXPECT_TRUE(log.contains("RAZ-UART [" + sim.path() + "] thread end!"));
    // The body leaves the reader idle: LED 8 off, LED 9 on.
    EXPECT_EQ(sim.model().ledState(8), 0);
    EXPECT_EQ(sim.model().ledState(9), 1);
}

// Frames up to the largest the reader sends, at the pace of a 921600-baud
// line (92 bytes a millisecond): each one is relayed whole.
TEST_F(UartAgentTest, LargeFramesAtLineSpeedAreRelayedWhole) {
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    std::vector<Bytes> payloads;
    for (std::size_t frameSize : {1024u, 2048u, 4000u}) {
        Bytes p(frameSize - 11);
        for (std::size_t j = 0; j < p.size(); ++j) p[j] = static_cast<std::uint8_t>(j * 13 + frameSize);
        payloads.push_back(p);
    }
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(waitForLog(log, "ReadAgentThread start"));
    CardRead read;
    read.payloads = payloads;
    read.delivery = Delivery{.pieceSize = 92, .pieceGapMs = 1};
    sim.model().playCardRead(read);
    ASSERT_TRUE(handler->waitFor(kCardRead));
    ASSERT_TRUE(agent.stop());
    EXPECT_EQ(peer.frames(), payloads);
    EXPECT_EQ(sim.model().cloudAnswers(), expectedAnswers(payloads));
    EXPECT_FALSE(log.contains("Read frame data length invalid!"));
}

// A frame whose rest does not come ends its read after the gap: the relay
// reports the cut frame and goes on.
TEST_F(UartAgentTest, FrameStalledMidwayIsReportedAndTheLoopGoesOn) {
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    Bytes payload(1013);
    for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(j);
    const Bytes frame = ReaderModel::replyFrame(0x60, payload);
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(waitForLog(log, "ReadAgentThread start"));
    sim.model().send(Bytes(frame.begin(), frame.begin() + 512));
    ASSERT_TRUE(handler->waitFor("读卡接收Nubexa数据长度错误!"));
    EXPECT_TRUE(waitForLog(log, "Read frame data length invalid! retlen = 512, dbuf = "));
    EXPECT_EQ(peer.connections(), 0u);
    sim.model().send(ReaderModel::replyFrame(0x60, {0x42}), Delivery{.delayMs = 100});
    ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 5s));
    EXPECT_EQ(sim.model().cloudAnswers().front(), cloudReply({0x42}));
}

TEST_F(AgentTest, RelaysACardReadOverHid) {
    FakeHidReader hid(client.vid, client.pid);
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    {
        AgentRunner agent(client, &ZNTClient::readHIDAgentThread);
        ASSERT_TRUE(playCard(hid.model()));
        ASSERT_TRUE(handler->waitFor(kCardRead)) << "no card read";
        ASSERT_TRUE(agent.stop());
    }
    EXPECT_EQ(hid.model().cloudAnswers(), expectedAnswers(cardPayloads()));
    EXPECT_EQ(peer.frames(), cardPayloads());
    EXPECT_FALSE(client.session.is_open());
    EXPECT_EQ(client.mode, 1);
    EXPECT_EQ(hid.model().transferModes(), std::vector<uint8_t>{2});
    auto messages = handler->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Load RAZ-HID device SUCC!");
    EXPECT_EQ(messages[1].text, "Firm version : TXV-R5 V2.01");
    EXPECT_TRUE(log.contains("Device firm version : TXV-R5 V2.01"));
    EXPECT_TRUE(log.contains("Device Serial Number : TXC123ABCDEF"));
    EXPECT_TRUE(log.contains("RAZ-HID thread end!"));
    EXPECT_FALSE(log.contains("restartRAZ"));
    EXPECT_EQ(hid.model().ledState(8), 0);
    EXPECT_EQ(hid.model().ledState(9), 1);
}

// A cloud answer that is not a usable frame: reported, nothing is written
// into the reader, and the session is closed, so that nothing the peer sends
// late or on its own, and no rest of a frame, is taken for the answer to the
// reader's next frame: that one goes over a new connection.
TEST_F(UartAgentTest, FailedReceivesAreReportedAndTheNextFrameConnectsAfresh) {
    Payload big(9000, 0x3C);
    struct Case {
        const char *what;
        Answer answer;
    } cases[] = {
        {"silent peer", Answer::silence()},
        {"bad check byte, then the answer late", Answer::then(Answer::badEdc({1, 2, 3}), 100ms,
                                                              Answer::frame({0xEE}))},
        {"empty answer, then a frame of its own", Answer::then(Answer::frame({}), 100ms,
                                                               Answer::frame({0xEE}))},
        {"half a frame", Answer::halfFrame({1, 2, 3, 4})},
        {"two frames at once", Answer::twoFrames({0xEE}, {0xEF})},
        {"frame too long for the session", Answer::frame(big)},
        {"answer too long for the buffer", Answer::frame(Payload(4097, 0x3D))},
        {"reset", Answer::reset()},
        {"end of stream", Answer::close()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startCase();
        CloudPeer peer(CloudPeer::answers({c.answer, Answer::frame({0x77})}));
        client.serverPort = peer.portText();
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(playCard(sim.model(), {{0x10, 0x11}}));
        ASSERT_TRUE(handler->waitFor("读卡接收Nubexa数据错误!"));
        EXPECT_TRUE(sim.model().cloudAnswers().empty());
        for (const auto &m : handler->messages()) {
            if (m.text == "读卡接收Nubexa数据错误!") {
                EXPECT_EQ(m.code, -1);
            }
        }
        EXPECT_TRUE(log.contains("recieve data from Nubexa error! rcvlen = "));

        sim.model().send(ReaderModel::replyFrame(0x60, {0x20, 0x21}));
        ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 5s));
        EXPECT_EQ(sim.model().cloudAnswers(), std::vector<Bytes>{{0x77}});
        EXPECT_EQ(peer.connections(), 2u);
        EXPECT_EQ(peer.frames(), (std::vector<Payload>{{0x10, 0x11}, {0x20, 0x21}}));
        ASSERT_TRUE(agent.stop());
        client.session.close();
    }
}

// Between two answers the peer sends a frame nobody asked for, or ends the
// connection: the next request finds that before it goes out, logs it and
// goes over a new connection, so the stray frame never reaches the reader
// and the card read goes on.
TEST_F(UartAgentTest, WhatComesBetweenTwoAnswersMakesTheNextRequestConnectAfresh) {
    struct Case {
        const char *what;
        Answer fault;
        std::string logLine;
    } cases[] = {
        {"unsolicited frame", Answer::frame({0xEE, 0xEF}),
         "[warning] [ZNTClient::readAgentThread] Stale data on the Nubexa connection, reconnect! "
         "len = 5"},
        {"two unsolicited frames", Answer::twoFrames({0xEE}, Payload(300, 0xEF)),
         "Stale data on the Nubexa connection, reconnect! len = 307"},
        {"end of stream", Answer::close(),
         "[warning] [ZNTClient::readAgentThread] Nubexa connection ended by the peer, reconnect! "
         "error = End of file"},
        {"reset", Answer::reset(),
         "Nubexa connection ended by the peer, reconnect! error = Connection reset by peer"},
    };
    const std::vector<Bytes> payloads{{0x10}, {0x20, 0x21}, {0x30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startCase();
        // The fault comes 50 ms after the first answer, well before the
        // reader's next frame (300 ms after it took that answer).
        auto first = std::make_shared<bool>(true);
        CloudPeer peer([first, fault = c.fault](const Payload &in) {
            Answer reply = Answer::frame(cloudReply(in));
            if (!std::exchange(*first, false)) return reply;
            return Answer::then(reply, 50ms, fault);
        });
        client.serverPort = peer.portText();
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(waitForLog(log, "ReadAgentThread start"));
        CardRead read;
        read.payloads = payloads;
        read.delivery.delayMs = 300;
        sim.model().playCardRead(read);
        ASSERT_TRUE(handler->waitFor(kCardRead));
        ASSERT_TRUE(agent.stop());

        EXPECT_EQ(sim.model().cloudAnswers(), expectedAnswers(payloads));
        EXPECT_EQ(peer.frames(), payloads);
        EXPECT_EQ(peer.connections(), 2u);
        EXPECT_EQ(log.count(c.logLine), 1u);
        for (const auto &m : handler->messages()) EXPECT_EQ(m.code, 0) << m.text;
        client.session.close();
    }
}

// The reader's command frame holds at most 4086 bytes of the answer; a
// longer one (up to the 4096 the relay receives) is reported, not dropped
// silently.
TEST_F(UartAgentTest, AnAnswerTooLongForTheReaderIsReported) {
    struct Case {
        std::size_t size;
        bool relayed;
    } cases[] = {{4086, true}, {4087, false}, {4096, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        startCase();
        const Payload longAnswer(c.size, 0x5B);
        CloudPeer peer(CloudPeer::answers({Answer::frame(longAnswer), Answer::frame({0x77})}));
        client.serverPort = peer.portText();
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(playCard(sim.model(), {{0x10}}));
        if (c.relayed) {
            ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 5s));
            EXPECT_EQ(sim.model().cloudAnswers(), std::vector<Bytes>{longAnswer});
            EXPECT_EQ(handler->count("读卡接收Nubexa数据长度错误!"), 0u);
        } else {
            ASSERT_TRUE(handler->waitFor("读卡接收Nubexa数据长度错误!"));
            EXPECT_EQ(handler->messages().back().code, -1);
            EXPECT_TRUE(log.contains("Nubexa data too long for the reader! rcvlen = " + std::to_string(c.size) +
                                     ", max = 4086"));
            sim.model().send(ReaderModel::replyFrame(0x60, {0x20}));
            ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 5s));
            EXPECT_EQ(sim.model().cloudAnswers(), std::vector<Bytes>{{0x77}});
            EXPECT_EQ(peer.connections(), 2u);
        }
        ASSERT_TRUE(agent.stop());
        client.session.close();
    }
}

TEST_F(UartAgentTest, RefusedCloudDropsTheFrameAndALaterCardConnectsAgain) {
    auto refused = std::make_unique<ClosedPort>();
    client.serverPort = refused->portText();
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(playCard(sim.model(), {{0x10, 0x11}}));
    ASSERT_TRUE(handler->waitFor("读卡连接Nubexa错误!"));
    EXPECT_TRUE(log.contains("Connect Nubexa error!"));
    EXPECT_EQ(handler->messages().back().code, -1);

    // The cloud comes up on that port. Once a status frame has closed the
    // session, the reader's next frame is relayed.
    std::uint16_t port = refused->port();
    refused->release();
    CloudPeer peer(replying(), port);
    sim.model().send(ReaderModel::replyFrame(0x41, {}));
    ASSERT_TRUE(handler->waitFor("读卡通信数据状态错误! 0x41"));
    EXPECT_EQ(handler->messages().back().code, 0x41);
    sim.model().send(ReaderModel::replyFrame(0x60, {0x30}));
    ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 10s));
    ASSERT_TRUE(agent.stop());
    EXPECT_EQ(sim.model().cloudAnswers(), std::vector<Bytes>{cloudReply({0x30})});
    EXPECT_EQ(peer.frames(), std::vector<Payload>{{0x30}}) << "the refused frame was dropped";
}

TEST_F(UartAgentTest, ReaderFramesWithErrorsAreReportedAndTheLoopGoesOn) {
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    const Bytes preamble{0xAA, 0xAA, 0xAA, 0x96, 0x69};
    Bytes lenBeyond = preamble;  // LEN 256 in a 20-byte read
    lenBeyond.insert(lenBeyond.end(), {0x01, 0x00, 0x00, 0x00, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes badCheck = ReaderModel::replyFrame(0x60, {0x01, 0x02});
    badCheck.back() ^= 0x40;
    Bytes noCheck = ReaderModel::replyFrame(0x60, {0x01, 0x02});
    noCheck.pop_back();
    struct Case {
        const char *what;
        Bytes bytes;
        std::int32_t code;
        std::string text;
        std::string logLine;
    } cases[] = {
        {"one byte", {0xAA}, -1, "读取设备数据错误!", "Read device data error! retlen = 1, dbuf = AA"},
        {"ten bytes", {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x00, 0x00, 0x90}, -1, "读取设备数据错误!",
         "Read device data error! retlen = 10, dbuf = AAAAAA96690003000090"},
        {"status 0x6A", ReaderModel::replyFrame(0x6A, {0x01, 0x02}), 106, "读卡通信数据状态错误! 0x6A",
         "Read frame status error! retlen = 13, dbuf = "},
        {"0x60 with LEN 3", ReaderModel::replyFrame(0x60, {}), -1, "读卡接收Nubexa数据长度错误!",
         "Read frame data length invalid! retlen = 11, dbuf = "},
        {"0x60 with LEN beyond the read", lenBeyond, -1, "读卡接收Nubexa数据长度错误!",
         "Read frame data length invalid! retlen = 20, dbuf = "},
        {"0x60 with a wrong check byte", badCheck, -1, "读取设备数据错误!",
         "Read frame check byte error! retlen = 13, dbuf = "},
        {"0x60 without its check byte", noCheck, -1, "读取设备数据错误!",
         "Read frame check byte error! retlen = 12, dbuf = "},
    };
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    // Logged after the cycle's last command: what comes now reaches the relay loop.
    ASSERT_TRUE(waitForLog(log, "ReadAgentThread start"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t before = handler->count(c.text);
        sim.model().send(c.bytes);
        ASSERT_TRUE(handler->waitFor(c.text, before + 1));
        EXPECT_EQ(handler->messages().back().code, c.code);
        EXPECT_TRUE(waitForLog(log, c.logLine)) << c.logLine;
    }
    // Nothing of these went to the cloud, and the loop still relays.
    EXPECT_EQ(peer.connections(), 0u);
    sim.model().send(ReaderModel::replyFrame(0x60, {0x42}));
    ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().cloudAnswers().empty(); }, 5s));
    EXPECT_EQ(sim.model().cloudAnswers().front(), cloudReply({0x42}));
    EXPECT_EQ(handler->stoppedCount(), 0u) << "no error here ends the device cycle";
}

TEST_F(UartAgentTest, StatusErrorClosesTheSession) {
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(playCard(sim.model(), {{0x01}}));
    ASSERT_TRUE(peer.waitForFrames(1));
    ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().cardReadDone(); }, 5s));
    ASSERT_TRUE(handler->waitFor(kCardRead));
    sim.model().send(ReaderModel::replyFrame(0x60, {0x02}));
    ASSERT_TRUE(peer.waitForFrames(2));
    // A reader speaks again only once it has the answer: the write that
    // brings it discards what is waiting on the line.
    ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().cloudAnswers().size() == 2; }, 5s));
    sim.model().send(ReaderModel::replyFrame(0x6A, {}));
    ASSERT_TRUE(handler->waitFor("读卡通信数据状态错误! 0x6A"));
    sim.model().send(ReaderModel::replyFrame(0x60, {0x03}));
    ASSERT_TRUE(peer.waitForFrames(3));
    EXPECT_EQ(peer.connections(), 3u);
}

TEST_F(UartAgentTest, ReaderUnpluggedMidReadEndsTheCycleAndReloads) {
    CloudPeer peer(CloudPeer::answers({Answer::frame({0x01})}));
    client.serverPort = peer.portText();
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(playCard(sim.model(), {{0x01}, {0x02}}));
    ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().cloudAnswers().size() == 1; }, 10s));
    sim.unplug();
    ASSERT_TRUE(handler->waitForStopped());
    EXPECT_TRUE(waitForLog(log, "ReadAgentThread end"));
    EXPECT_TRUE(waitForLog(log, "Try to reload RAZ-UART device ..."));
    std::string failed = "load RAZ-UART [" + sim.path() + "] device failed!";
    ASSERT_TRUE(handler->waitFor(failed, 2));
    ASSERT_TRUE(agent.stop());
    EXPECT_EQ(handler->stoppedCount(), 1u);
    bool readFailed = log.contains("Read UART device failed! retlen = 0") ||
                      log.contains("Read device data error! retlen = -");
    EXPECT_TRUE(readFailed);
}

TEST_F(AgentTest, HidLoadFailuresAreReportedEveryFifthTime) {
    FakeHidReader hid(client.vid, client.pid);
    hid.setPresent(false);
    client.loadPause = 2ms;
    AgentRunner agent(client, &ZNTClient::readHIDAgentThread);
    ASSERT_TRUE(handler->waitFor("Load RAZ-HID device failed!", 3));
    ASSERT_TRUE(agent.stop());
    auto messages = handler->messages();
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(hid.openCalls() / 5));
    for (const auto &m : messages) {
        EXPECT_EQ(m.code, -1);
        EXPECT_EQ(m.text, "Load RAZ-HID device failed!");
    }
    EXPECT_EQ(log.count("[info] [ZNTClient::readHIDAgentThread] Load RAZ-HID device failed!"),
              messages.size());
}

// Counts the agent's scans of the serial ports as a sink of the log: each
// scan lists sysfs class/tty once, an open of that folder that inotify
// reports. The opens are counted when a line is logged, on the logging
// thread, so each warning is marked with the exact number of scans before it.
class ScanCountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit ScanCountingSink(const std::string &ttyFolder) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // Opens and closes alternate in the queue, so no two opens merge into one event.
        ::inotify_add_watch(fd_, ttyFolder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~ScanCountingSink() override { ::close(fd_); }

    // The number of scans made when each "Can't find RAZ UART port" came.
    std::vector<std::size_t> warnings() const {
        std::lock_guard<std::mutex> lock(marksMutex_);
        return warnings_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & IN_OPEN) ++scans_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (msg.level == spdlog::level::warn && text == "Can't find RAZ UART port") {
            std::lock_guard<std::mutex> lock(marksMutex_);
            warnings_.push_back(scans_);
        }
    }
    void flush_() override {}

private:
    int fd_ = -1;
    std::size_t scans_ = 0;
    mutable std::mutex marksMutex_;
    std::vector<std::size_t> warnings_;
};

TEST_F(AgentTest, NoSerialPortFoundWarnsAfterEveryThreeHundredScans) {
    client.loadPause = 1ms;  // uartPort empty: every pass scans the (empty) port list
    const std::string ttyFolder = client.sysfsRoot + "/class/tty";
    ASSERT_EQ(std::system(("mkdir -p '" + ttyFolder + "'").c_str()), 0);
    auto scans = std::make_shared<ScanCountingSink>(ttyFolder);
    spdlog::default_logger()->sinks().push_back(scans);
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(waitForLog(log, "[warning] [ZNTClient::readUARTAgentThread] Can't find RAZ UART port", 3, 30s));
    ASSERT_TRUE(agent.stop());
    // The 300th failed scan warns, and then every 300th after it; no other.
    auto warnings = scans->warnings();
    ASSERT_GE(warnings.size(), 3u);
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i], 300 * (i + 1)) << i;
    EXPECT_EQ(log.count("Can't find RAZ UART port"), warnings.size());
    EXPECT_TRUE(handler->events().empty());
    EXPECT_TRUE(log.contains("RAZ-UART [] thread end!"));
}

TEST_F(AgentTest, ScanFindsTheReaderWhenNoPortIsSet) {
    // A sysfs tree with two serial ports; their device nodes are a silent
    // line and the simulator.
    ReaderSimulator mute, sim;
    mute.model().setSilent(true);
    CloudPeer peer(replying());
    client.serverPort = peer.portText();
    const std::string sys = client.sysfsRoot, dev = dir.path + "/dev";
    std::string script = "mkdir -p '" + dev + "'";
    for (const char *name : {"ttyUSB0", "ttyUSB1"}) {
        script += " && mkdir -p '" + sys + "/class/tty/" + name + "' '" + sys + "/devices/" + name + "'";
        script += " && ln -s '" + sys + "/devices/" + name + "' '" + sys + "/class/tty/" + name + "/device'";
    }
    script += " && ln -s '" + mute.path() + "' '" + dev + "/ttyUSB0' && ln -s '" + sim.path() + "' '" + dev +
              "/ttyUSB1'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    client.devRoot = dev;
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(playCard(sim.model(), {{0x05}}));
    ASSERT_TRUE(handler->waitFor(kCardRead));
    ASSERT_TRUE(agent.stop());
    EXPECT_EQ(client.uartPortInUse, dev + "/ttyUSB1");
    EXPECT_EQ(handler->messages().front().text, "load RAZ-UART [" + dev + "/ttyUSB1] device SUCC!");
    EXPECT_GT(mute.model().commandCount(0x10, 0x02), 0u) << "the silent port was probed first";
}

// --- stopping

TEST_F(UartAgentTest, StopRequestedBeforeTheBodyBeganIsRepeatedUntilItEnds) {
    client.stopRequested = true;  // cleared by the body's first step
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(agent.stop());
    EXPECT_FALSE(client.running);
    EXPECT_TRUE(log.contains("thread end!"));
}

TEST_F(UartAgentTest, StopDuringARelayEndsAfterThatRelay) {
    CloudPeer peer(CloudPeer::answers({Answer::silence()}));
    client.serverPort = peer.portText();
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    ASSERT_TRUE(playCard(sim.model(), {{0x01}}));
    ASSERT_TRUE(peer.waitForFrames(1));
    client.stopRequested = true;
    ASSERT_TRUE(agent.stop(10s));
    EXPECT_EQ(handler->count("读卡接收Nubexa数据错误!"), 1u);
    EXPECT_EQ(handler->stoppedCount(), 1u);
    EXPECT_FALSE(client.running);
}

TEST_F(AgentTest, StopDuringTheLoadPauseEndsAfterThePause) {
    client.uartPort = dir.path + "/no-such-port";
    client.loadPause = 1000ms;
    AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
    std::string failed = "load RAZ-UART [" + client.uartPort + "] device failed!";
    ASSERT_TRUE(handler->waitFor(failed));
    ASSERT_TRUE(agent.stop());
    EXPECT_EQ(handler->count(failed), 1u);
    EXPECT_EQ(handler->messages().front().code, -1);
    EXPECT_TRUE(log.contains("RAZ-UART [" + client.uartPort + "] thread end!"));
}

TEST_F(AgentTest, DestructorEndsTheBodyFirstAndLeavesTheReaderIdle) {
    ReaderSimulator sim;
    CloudPeer peer(replying());
    auto owned = std::make_unique<ZNTClient>();
    owned->handler = handler;
    owned->sysfsRoot = client.sysfsRoot;
    owned->clientKeyFile = client.clientKeyFile;
    owned->loadPause = 20ms;
    owned->uartPort = sim.path();
    owned->agentThread = boost::thread([c = owned.get()] { c->readUARTAgentThread(); });
    ASSERT_TRUE(handler->waitFor("Firm version : TXV-R5 V2.01"));
    owned.reset();
    EXPECT_EQ(handler->stoppedCount(), 1u);
    EXPECT_TRUE(log.contains("RAZ-UART [" + sim.path() + "] thread end!"));
    auto leds = sim.model().ledHistory();
    ASSERT_GE(leds.size(), 2u);
    using Led = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(leds[leds.size() - 2], Led(1, 9));
    EXPECT_EQ(leds.back(), Led(0, 8));
}

TEST_F(AgentTest, DestructorRightAfterAStartDoesNotHang) {
    // The thread may not have begun its body when the destructor runs; the
    // request is repeated until the body has seen it.
    for (int i = 0; i < 20; ++i) {
        auto owned = std::make_unique<ZNTClient>();
        owned->sysfsRoot = client.sysfsRoot;
        owned->loadPause = 1ms;
        owned->uartPort = dir.path + "/no-such-port";
        owned->mode = 2;
        ASSERT_TRUE(owned->restartAgentThread());
        owned.reset();
    }
    EXPECT_EQ(log.count("thread end!"), 20u);
}

TEST_F(UartAgentTest, RestartAgentThreadUsesTheLastMode) {
    EXPECT_FALSE(client.restartAgentThread()) << "no body has run yet";
    client.mode = 2;
    ASSERT_TRUE(client.restartAgentThread());
    std::string loaded = "load RAZ-UART [" + sim.path() + "] device SUCC!";
    ASSERT_TRUE(handler->waitFor(loaded));
    EXPECT_TRUE(client.restartAgentThread()) << "a body runs";
    // While it runs the serial number comes from the cache, not the reader.
    ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().commandCount(0x10, 0x22) > 0; }, 10s));
    std::size_t serialReads = sim.model().commandCount(0x10, 0x02);
    EXPECT_EQ(client.getDeviceSerialNum(), "TXC123ABCDEF");
    EXPECT_EQ(sim.model().commandCount(0x10, 0x02), serialReads);

    while (client.agentThread.joinable() && !client.agentThread.try_join_for(boost::chrono::milliseconds(5)))
        client.stopRequested = true;
    EXPECT_EQ(handler->count(loaded), 1u) << "the second call started nothing";
    ASSERT_TRUE(client.restartAgentThread());
    ASSERT_TRUE(handler->waitFor(loaded, 2));
}

// Called the moment a body has cleared running, while its thread is still
// ending: the call must start a new body, not report one that is gone.
TEST_F(AgentTest, RestartRightAfterABodyEndedStartsANewOne) {
    client.handler.reset();
    client.uartPort = dir.path + "/no-such-port";
    client.loadPause = 1ms;
    client.mode = 2;
    // A tight spin, to call at the first moment, yet bounded.
    auto waitFor = [](const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done())
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    };
    ASSERT_TRUE(client.restartAgentThread());
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(waitFor([&] { return client.running.load(); })) << "nothing runs after try " << i;
        client.stopRequested = true;
        ASSERT_TRUE(waitFor([&] { return !client.running.load(); }));
        ASSERT_TRUE(client.restartAgentThread());
    }
    ASSERT_TRUE(waitFor([&] { return client.running.load(); }));
    while (!client.agentThread.try_join_for(boost::chrono::milliseconds(5))) client.stopRequested = true;
    EXPECT_EQ(log.count("thread end!"), 2001u);
}

// --- the client key written at the start of a device cycle

TEST_F(UartAgentTest, UpdateKeyIsWrittenAtTheStartOfEveryCycle) {
    const std::string keyHex = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    client.updateKeyHex = keyHex;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(handler->waitFor("更新密钥成功", cycle));
        ASSERT_TRUE(agent.stop());
    }
    EXPECT_EQ(sim.model().commandCount(0x10, 0x20), 2u);
    auto written = sim.model().clientKeyWritten();
    ASSERT_TRUE(written.has_value());
    std::uint8_t expected[32];
    ASSERT_EQ(hexStringToBytes(keyHex, expected), 32);
    EXPECT_TRUE(std::equal(written->begin(), written->end(), expected));
    EXPECT_EQ(client.updateKeyHex, keyHex) << "kept for the next cycle";
    for (const auto &line : log.lines()) EXPECT_EQ(line.find(keyHex), std::string::npos) << line;
}

TEST_F(UartAgentTest, UpdateKeyFailuresAndAMissingSamInfo) {
    const std::string key64(64, 'a');
    struct Case {
        const char *what;
        std::string keyHex;
        bool refuseKey;
        std::string message;
    } cases[] = {
        {"63 digits", key64.substr(1), false, "更新密钥格式不合法 : [63 characters]"},
        {"a non-hex digit", "x" + key64.substr(1), false, "更新密钥格式不合法 : [64 characters]"},
        {"reader refuses", key64, true, "更新密钥错误"},
    };
    sim.model().overrideReply(0x08, withStatus(0x01));  // getSamInfo fails
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startCase();
        if (c.refuseKey) sim.model().overrideReply(0x20, withStatus(0x01));
        client.updateKeyHex = c.keyHex;
        AgentRunner agent(client, &ZNTClient::readUARTAgentThread);
        ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().commandCount(0x10, 0x22) > 0; }, 10s));
        ASSERT_TRUE(agent.stop());
        EXPECT_EQ(handler->count(c.message), 1u);
        for (const auto &m : handler->messages()) {
            EXPECT_EQ(m.code, 0) << m.text;
            EXPECT_EQ(m.text.find("SAM ID"), std::string::npos);
            EXPECT_EQ(m.text.find(c.keyHex), std::string::npos) << "the key is a secret";
        }
        EXPECT_EQ(sim.model().commandCount(0x10, 0x20), c.refuseKey ? 1u : 0u);
        EXPECT_FALSE(log.contains("SAM ID"));
        EXPECT_TRUE(log.contains(c.message));
        for (const auto &line : log.lines()) EXPECT_EQ(line.find(c.keyHex), std::string::npos) << line;
    }
}

} // namespace
