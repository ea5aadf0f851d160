// The reader command layer against the reader simulator, over real termios
// on a pseudo-terminal, and over the HID seam with the fake reader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "FakeHidReader.h"
#include "LogCapture.h"
#include "ReaderSimulator.h"
#include "ZNTTXVDevice.h"

using namespace std::chrono_literals;
using znt::test::Block16;
using znt::test::Bytes;
using znt::test::CardRead;
using znt::test::Delivery;
using znt::test::FakeHidReader;
using znt::test::LogCapture;
using znt::test::ReaderModel;
using znt::test::ReaderSimulator;
using znt::test::ReplyOverride;

namespace {

// A set reply with no data bytes: 0x00 sits at index 9, the byte the command layer reads as the
// status, and SET_REFUSED differs only in putting 0x01 there and in its last byte.
const Bytes SET_OK = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03};
const Bytes SET_REFUSED = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02};

// Sixteen consecutive byte values starting at first, wrapping modulo 256, so block(0x40) is
// 0x40..0x4F and two blocks with different starts never compare equal.
Block16 block(uint8_t first) {
    Block16 b{};
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// "TXC", three digits, six of 0-9 and A-Z.
bool isNewSerial(const std::string &s) {
    // Accepts exactly 12 characters beginning with TXC; positions 3 to 5 must be digits and
    // positions 6 to 11 digits or A-Z, so "TXC001ABCDEF" passes while "TXC0A1ABCDEF" fails at
    // position 4.
    if (s.size() != 12 || s.compare(0, 3, "TXC") != 0) return false;
    for (std::size_t i = 3; i < 12; ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (!digit && (i < 6 || s[i] < 'A' || s[i] > 'Z')) return false;
    }
    return true;
}

class ReaderCommands : public ::testing::Test {
protected:
    // Opening already sends commands of its own (the serial number query, and a write when the
    // reader has none), so the records are cleared after the open and each test sees only its own
    // traffic.
    void SetUp() override {
        ASSERT_TRUE(dev.openUART(sim.path(), 921600));
        model().clearRecords();
    }
    ReaderModel &model() { return sim.model(); }
    // Every frame built here uses command byte 0x10, the byte that all the set/get commands in the
    // table share; sendCloudData is the one case spelled out with 0x31.
    Bytes cmdFrame(uint8_t para, const Bytes &data = {}) { return ReaderModel::commandFrame(0x10, para, data); }
    // Nothing more reaches the reader for a while.
    bool nothingSent() {
        // The 30 ms wait gives the simulator time to record stray bytes before the check, so an
        // empty record means nothing was sent, not merely nothing yet.
        std::this_thread::sleep_for(30ms);
        return model().hostBytes().empty();
    }

    ReaderSimulator sim;
    ZNTTXVDevice dev;
};

} // namespace

TEST_F(ReaderCommands, SendsTheFramesOfTheCommandTable) {
    const Block16 info = block(0x40);
    std::array<uint8_t, 32> key{};
    key.fill(0x33);
    Block16 out1{}, out2{};
    struct Case {
        const char *what;
        std::function<void()> run;
        Bytes expected;
    } cases[] = {
        {"getFirmVersion", [&] { dev.getFirmVersion(); },
         {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x02, 0x10, 0x01, 0x13}},
        {"setLED", [&] { dev.setLED(1, 8); },
         {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x10, 0x17, 0x01, 0x08, 0x0A}},
        {"setRAZTransfer", [&] { dev.setRAZTransfer(2); },
         {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x10, 0x14, 0x02, 0x05}},
        {"getZNTSerialNum", [&] { dev.getZNTSerialNum(); }, cmdFrame(0x02)},
        {"getSamInfo", [&] { dev.getSamInfo(out1.data()); }, cmdFrame(0x08)},
        {"setZNTSerialNum", [&] { dev.setZNTSerialNum("TXC001ABCDEF"); },
         cmdFrame(0x12, Bytes{'T', 'X', 'C', '0', '0', '1', 'A', 'B', 'C', 'D', 'E', 'F'})},
        {"setSamInfo", [&] { dev.setSamInfo(info.data()); }, cmdFrame(0x18, Bytes(info.begin(), info.end()))},
        {"setZNTClientKey", [&] { dev.setZNTClientKey(key.data()); }, cmdFrame(0x20, Bytes(key.begin(), key.end()))},
        {"getZNTClientKey", [&] { dev.getZNTClientKey(out1.data(), out2.data()); }, cmdFrame(0x21)},
        {"getZNTUserAcct", [&] { dev.getZNTUserAcct(); }, cmdFrame(0x22)},
        {"sendCloudData", [&] { const uint8_t d[] = {9, 8, 7}; dev.sendCloudData(d, 3); },
         {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x05, 0x31, 0x00, 0x09, 0x08, 0x07, 0x32}},
    };
    // Records are cleared per case so each comparison sees only that call's frame; waitUntil polls
    // until at least the expected byte count has arrived, because the simulator records on its own
    // thread.
    for (const Case &c : cases) {
        model().clearRecords();
        c.run();
        ASSERT_TRUE(model().waitUntil([&] { return model().hostBytes().size() >= c.expected.size(); }, 1s)) << c.what;
        EXPECT_EQ(model().hostBytes(), c.expected) << c.what;
    }
}

TEST_F(ReaderCommands, SetCommandsSucceedOnlyWithStatusZero) {
    const Block16 info = block(1);
    const std::array<uint8_t, 32> key{};
    struct Case {
        const char *what;
        uint8_t para;
        std::function<bool()> run;
    } cases[] = {
        {"setZNTSerialNum", 0x12, [&] { return dev.setZNTSerialNum("TXC123ABCDEF"); }},
        {"setRAZTransfer", 0x14, [&] { return dev.setRAZTransfer(1); }},
        {"setLED", 0x17, [&] { return dev.setLED(0, 9); }},
        {"setSamInfo", 0x18, [&] { return dev.setSamInfo(info.data()); }},
        {"setZNTClientKey", 0x20, [&] { return dev.setZNTClientKey(key.data()); }},
    };
    for (const Case &c : cases) {
        // Each override lasts one reply (the trailing 1), so the three runs below each get exactly
        // the reply set up just before them.
        model().overrideReply(c.para, {.raw = SET_OK}, 1);
        EXPECT_TRUE(c.run()) << c.what;
        // The capture begins after the accepted call, so the empty-log check covers only the
        // refused reply and the data reply.
        LogCapture log;
        model().overrideReply(c.para, {.raw = SET_REFUSED}, 1);
        EXPECT_FALSE(c.run()) << c.what;
        EXPECT_TRUE(log.lines().empty()) << c.what << ": a refused reply logs nothing";
        // A reply with data is no answer to a set command.
        model().overrideReply(c.para, {.data = Bytes{0}}, 1);
        EXPECT_FALSE(c.run()) << c.what;
    }
}

TEST_F(ReaderCommands, SerialNumberMustBePrintable) {
    Block16 serial{};
    std::copy_n("TXC123ABCDEF", 12, serial.begin());
    // A control byte inside the stored serial makes the whole read empty, not cut at that byte.
    serial[5] = 0x07;
    model().setSerialBytes(serial);
    EXPECT_EQ(dev.getZNTSerialNum(), "");

    for (std::size_t i = 0; i < 16; ++i) serial[i] = static_cast<uint8_t>('A' + i);
    // A NUL at index 6 ends the text there, so sixteen letters read back as "ABCDEF".
    serial[6] = 0;
    model().setSerialBytes(serial);
    EXPECT_EQ(dev.getZNTSerialNum(), "ABCDEF");

    EXPECT_TRUE(dev.setZNTSerialNum("TXC999ZZZZZZ"));
    EXPECT_EQ(dev.getZNTSerialNum(), "TXC999ZZZZZZ");
    // Fifteen data bytes give LEN 18 (data plus 3); a serial reply of that size is refused and the
    // read returns an empty string.
    model().overrideReply(0x02, {.data = Bytes(15, 'A')}, 1);
    EXPECT_EQ(dev.getZNTSerialNum(), "") << "LEN 18";
}

TEST_F(ReaderCommands, FirmwareVersionText) {
    struct Case {
        std::string firmware;
        std::string expected;
    } cases[] = {
        {"TXV-R5 V2.01", "TXV-R5 V2.01"},
        {std::string(37, 'V'), std::string(31, 'V')}, // LEN 40
        {"", ""},                                     // LEN 3
        {std::string("TXV\0junk", 8), "TXV"},
    };
    // The case list runs from an ordinary string, to a 37-character one whose read stops at 31
    // characters, to an empty reply, to text with a NUL inside that ends at the NUL.
    for (const Case &c : cases) {
        model().setFirmware(c.firmware);
        EXPECT_EQ(dev.getFirmVersion(), c.expected) << c.firmware.size();
    }
    // A reply whose status is not zero yields an empty version even though the model holds valid
    // firmware text.
    model().overrideReply(0x01, {.sw3 = 0x6A}, 1);
    model().setFirmware("TXV");
    EXPECT_EQ(dev.getFirmVersion(), "");
}

// Each value is written through the device and then checked in the model, or set in the model and
// then read back, so both directions of every provisioning command are covered.
TEST_F(ReaderCommands, ProvisioningValuesReachTheReaderAndBack) {
    Block16 info{};
    EXPECT_TRUE(dev.getSamInfo(info.data()));
    EXPECT_EQ(info, model().samInfo());

    EXPECT_TRUE(dev.setSamInfo(block(0x50).data()));
    EXPECT_EQ(model().samInfo(), block(0x50));

    std::array<uint8_t, 32> key{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_TRUE(dev.setZNTClientKey(key.data()));
    EXPECT_EQ(model().clientKeyWritten(), key);

    model().setClientKeyBlocks(block(1), block(0x80));
    Block16 b1{}, b2{};
    EXPECT_TRUE(dev.getZNTClientKey(b1.data(), b2.data()));
    EXPECT_EQ(b1, block(1));
    EXPECT_EQ(b2, block(0x80));

    model().setAccount("shop-0042");
    EXPECT_EQ(dev.getZNTUserAcct(), "shop-0042");

    EXPECT_TRUE(dev.setLED(0, 9));
    EXPECT_TRUE(dev.setLED(1, 8));
    EXPECT_EQ(model().ledState(9), 0);
    EXPECT_EQ(model().ledState(8), 1);
    EXPECT_TRUE(dev.setRAZTransfer(1));
    EXPECT_EQ(model().transferModes(), std::vector<uint8_t>{1});
}

TEST_F(ReaderCommands, WrongLengthRepliesAreRefused) {
    Block16 out{}, out2{};
    // Each override replies with a length the reader never sends: 15 bytes instead of a 16-byte
    // block, 16 bytes where getZNTClientKey fills two blocks, and a nonzero status for the account
    // read.
    model().overrideReply(0x08, {.data = Bytes(15, 1)}, 1);
    EXPECT_FALSE(dev.getSamInfo(out.data()));
    model().overrideReply(0x21, {.data = Bytes(16, 1)}, 1);
    EXPECT_FALSE(dev.getZNTClientKey(out.data(), out2.data()));
    model().overrideReply(0x22, {.sw3 = 0x01}, 1);
    EXPECT_EQ(dev.getZNTUserAcct(), "");
}

TEST_F(ReaderCommands, AbsentBuffersSendNothing) {
    Block16 out{};
    // Every null buffer is refused before any frame is built; nothingSent then shows that none of
    // these calls put a byte on the line.
    EXPECT_FALSE(dev.getSamInfo(nullptr));
    EXPECT_FALSE(dev.setSamInfo(nullptr));
    EXPECT_FALSE(dev.setZNTClientKey(nullptr));
    EXPECT_FALSE(dev.getZNTClientKey(nullptr, out.data()));
    EXPECT_FALSE(dev.getZNTClientKey(out.data(), nullptr));
    EXPECT_EQ(dev.sendCloudData(nullptr, 5), -1);
    EXPECT_TRUE(nothingSent());
}

TEST_F(ReaderCommands, SerialNumberTextIsCheckedAndCut) {
    LogCapture log;
    // An empty serial number fails inside build_cmd_frame, which refuses zero-length data given by
    // a non-null pointer, and nothing goes out.
    EXPECT_FALSE(dev.setZNTSerialNum(""));
    EXPECT_TRUE(log.contains("[error] [ZNTTXVDevice::build_cmd_frame] data len is invalid for no-null data!! data_len = 0"));
    EXPECT_TRUE(nothingSent());

    // A 20-character text is not refused; only its first 16 characters are sent.
    EXPECT_TRUE(dev.setZNTSerialNum("ABCDEFGHIJKLMNOPQRST"));
    auto commands = model().commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].data, Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}));
}

TEST_F(ReaderCommands, CloudDataIsWrittenAsCommand31) {
    const Bytes answer = {1, 2, 3, 4, 5};
    EXPECT_EQ(dev.sendCloudData(answer.data(), 5), 0);
    ASSERT_TRUE(model().waitUntil([&] { return model().cloudAnswers().size() == 1; }, 1s));
    EXPECT_EQ(model().cloudAnswers()[0], answer);

    std::vector<uint8_t> big(4087, 0x77);
    LogCapture log;
    // 4087 data bytes plus 10 bytes of framing make 4097, one more than the 4096-byte buffer, so
    // the frame is refused with the sizes logged.
    EXPECT_EQ(dev.sendCloudData(big.data(), 4087), -1);
    EXPECT_TRUE(log.contains("buffer len is too small!! buf_len = 4096,  result data len : 4097"));
    log.clear();
    // Zero and negative lengths are refused without a log line, unlike an oversized length.
    EXPECT_EQ(dev.sendCloudData(big.data(), 0), -1);
    EXPECT_EQ(dev.sendCloudData(big.data(), -3), -1);
    EXPECT_TRUE(log.lines().empty());
    model().clearRecords();
    // 4086 bytes is the largest payload whose frame still fits the 4096-byte buffer.
    EXPECT_EQ(dev.sendCloudData(big.data(), 4086), 0);
    ASSERT_TRUE(model().waitUntil([&] { return model().cloudAnswers().size() == 1; }, 2s));
    EXPECT_EQ(model().cloudAnswers()[0].size(), 4086u);
}

TEST_F(ReaderCommands, RepliesWithoutAValidFrameFail) {
    Block16 out{};
    {
        LogCapture log;
        // A 16-byte block plus 11 bytes of framing is the 27-byte rxlen in the logs; the bad check
        // byte fails check_recieve_data, which logs its own error besides the caller's.
        model().overrideReply(0x08, {.badCheck = true}, 1);
        EXPECT_FALSE(dev.getSamInfo(out.data()));
        EXPECT_TRUE(log.contains("[error] [ZNTTXVDevice::getSamInfo] rbuf (rxlen = 27): "));
        EXPECT_TRUE(log.contains("check data failed! ret = -1, len = 27"));
        EXPECT_TRUE(log.contains("Recieve invalid! rcv_len = 27"));
    }
    {
        // A LEN that runs past the bytes: the read waits for the rest until its limit.
        LogCapture log;
        // The reply declares LEN 200 but only 27 bytes come, so the read keeps waiting until its
        // limit and then hands back the partial bytes without a check failure.
        model().overrideReply(0x22, {.len = 200}, 1);
        EXPECT_EQ(dev.getZNTUserAcct(), "");
        EXPECT_TRUE(log.contains("[error] [ZNTTXVDevice::getZNTUserAcct] rbuf (rxlen = 27): "));
        EXPECT_FALSE(log.contains("check data failed")) << "an incomplete frame is not a bad one";
    }
    {
        LogCapture log;
        // A silent reader gives the firmware read nothing at all, and that read logs no invalid
        // reply.
        model().overrideReply(0x01, {.silent = true}, 1);
        EXPECT_EQ(dev.getFirmVersion(), "");
        EXPECT_TRUE(log.lines().empty()) << "nothing read, and the firmware read does not log invalid replies";
    }
}

TEST_F(ReaderCommands, StrayAndSplitRepliesAreFound) {
    Block16 out{};
    // Three stray bytes before the reply are skipped: the frame is found at its offset and the
    // block is still read correctly.
    model().overrideReply(0x08, {.delivery = Delivery{.strayBefore = {0x00, 0xAA, 0x55}}}, 1);
    EXPECT_TRUE(dev.getSamInfo(out.data()));
    EXPECT_EQ(out, model().samInfo());
    // Pieces of 5 bytes 25 ms apart stay below the 50 ms gap after which a stalled frame is given
    // up, so the whole version frame is assembled.
    model().setDelivery({.pieceSize = 5, .pieceGapMs = 25});
    EXPECT_EQ(dev.getFirmVersion(), model().firmware());
}

TEST_F(ReaderCommands, LostReaderFailsEveryCommand) {
    // After unplugging, every command fails with its failure value instead of blocking.
    sim.unplug();
    Block16 out{};
    EXPECT_EQ(dev.getFirmVersion(), "");
    EXPECT_FALSE(dev.getSamInfo(out.data()));
    EXPECT_EQ(dev.sendCloudData(out.data(), 16), -1);
}

TEST_F(ReaderCommands, PlaysAScriptedCardRead) {
    const std::vector<Bytes> payloads = {{0x01, 0x02, 0x03}, Bytes(300, 0x44)};
    model().playCardRead({.payloads = payloads, .finalData = {0x0F}});
    auto io = dev.getIODevice();
    ASSERT_TRUE(io);
    uint8_t buf[4096];
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // Each payload frame is the payload plus 11 bytes of framing, with 0x60 at index 9 and the
        // check byte last, so the payload sits between index 10 and n-1.
        int n = io->read_timeout(buf, sizeof buf, 300, false);
        ASSERT_EQ(n, static_cast<int>(payloads[i].size() + 11));
        EXPECT_EQ(buf[9], 0x60);
        EXPECT_EQ(Bytes(buf + 10, buf + n - 1), payloads[i]);
        // Nothing more until the host answers.
        EXPECT_EQ(io->read_timeout(buf, sizeof buf, 30, false), 0);
        const uint8_t answer[] = {0xC0, static_cast<uint8_t>(i)};
        EXPECT_EQ(dev.sendCloudData(answer, 2), 0);
    }
    // Once every payload has been answered, the reader ends with one frame carrying status 0x90
    // and the final data.
    int n = io->read_timeout(buf, sizeof buf, 300, false);
    EXPECT_EQ(Bytes(buf, buf + n), ReaderModel::replyFrame(0x90, {0x0F}));
    EXPECT_TRUE(model().cardReadDone());
    EXPECT_EQ(model().cloudAnswers(), (std::vector<Bytes>{{0xC0, 0}, {0xC0, 1}}));
}

TEST_F(ReaderCommands, CardReadCanWaitForACommand) {
    // With afterPara the card read starts only after command 0x22 has arrived and a further 20 ms
    // have passed, so a read before that finds nothing.
    model().playCardRead({.payloads = {{0x05}}, .afterPara = 0x22, .startDelayMs = 20});
    auto io = dev.getIODevice();
    uint8_t buf[64];
    EXPECT_EQ(io->read_timeout(buf, sizeof buf, 50, false), 0);
    EXPECT_EQ(dev.getZNTUserAcct(), "acct0001");
    // One payload byte plus 11 bytes of framing gives 12.
    EXPECT_EQ(io->read_timeout(buf, sizeof buf, 300, false), 12);
    EXPECT_EQ(buf[9], 0x60);
}

TEST(ReaderOpen, NewSerialNumberForAReaderWithout) {
    struct Case {
        const char *what;
        Block16 serial;
    } cases[] = {
        {"16 zero bytes", Block16{}},
        {"unprintable", [] { Block16 b{}; b.fill('A'); b[3] = 0x07; return b; }()},
    };
    for (const Case &c : cases) {
        ReaderSimulator sim;
        sim.model().setSerialBytes(c.serial);
        ZNTTXVDevice dev;
        ASSERT_TRUE(dev.openUART(sim.path(), 921600)) << c.what;
        auto commands = sim.model().commands();
        // A reader without a valid serial gets three commands at open: a query (0x02), a write of
        // a new serial (0x12), then a second query.
        ASSERT_EQ(commands.size(), 3u) << c.what;
        EXPECT_EQ(commands[0].para, 0x02);
        EXPECT_EQ(commands[1].para, 0x12);
        EXPECT_EQ(commands[2].para, 0x02);
        const std::string written(commands[1].data.begin(), commands[1].data.end());
        // The written serial must match the pattern isNewSerial checks, and it must agree with
        // both the device's cached copy and the model's stored serial.
        EXPECT_TRUE(isNewSerial(written)) << written;
        EXPECT_EQ(dev.getCachedSerialNum(), written);
        EXPECT_EQ(sim.model().serialNumber(), written);
    }
}

TEST(ReaderOpen, ReaderWithASerialNumberKeepsIt) {
    ReaderSimulator sim;
    ZNTTXVDevice dev;
    // The model's default serial is valid, so the open writes none (no 0x12 command), and the open
    // works at 115200 as well.
    ASSERT_TRUE(dev.openUART(sim.path(), 115200));
    EXPECT_EQ(sim.model().commandCount(0x10, 0x12), 0u);
    EXPECT_EQ(dev.getCachedSerialNum(), "TXC123ABCDEF");
}

TEST(ReaderOpen, CachedSerialNumberIsAskedAgainWhileEmpty) {
    ReaderSimulator sim;
    sim.model().setSilent(true);
    ZNTTXVDevice dev;
    // A mute reader still opens; the unanswered query counts as no serial, so one write is sent.
    ASSERT_TRUE(dev.openUART(sim.path(), 115200)) << "a mute reader still opens";
    EXPECT_EQ(sim.model().commandCount(0x10, 0x12), 1u) << "it was given a serial number, unanswered";
    sim.model().setSilent(false);
    // The cache was left empty by the silent open, so this call asks the reader again and fills
    // it.
    EXPECT_EQ(dev.getCachedSerialNum(), "TXC123ABCDEF");
    sim.model().setSerialNumber("TXC000OTHER1");
    // Once filled, the cache keeps its value and does not follow later changes on the reader.
    EXPECT_EQ(dev.getCachedSerialNum(), "TXC123ABCDEF") << "kept once filled";
}

TEST(ReaderOpen, WithoutByteDeviceEveryCommandFails) {
    ZNTTXVDevice dev;
    // A failed open leaves no IO device, and every command then returns its failure value without
    // sending.
    EXPECT_FALSE(dev.openUART("/dev/no-such-reader-port", 921600));
    EXPECT_FALSE(dev.getIODevice());
    Block16 out{};
    EXPECT_EQ(dev.getFirmVersion(), "");
    EXPECT_EQ(dev.getZNTSerialNum(), "");
    EXPECT_EQ(dev.getZNTUserAcct(), "");
    EXPECT_EQ(dev.getCachedSerialNum(), "");
    EXPECT_FALSE(dev.getSamInfo(out.data()));
    EXPECT_FALSE(dev.setLED(1, 8));
    EXPECT_EQ(dev.sendCloudData(out.data(), 16), -1);
}

TEST(ReaderOpen, ReopenAndDestructionReleaseThePort) {
    ReaderSimulator sim;
    {
        ZNTTXVDevice dev;
        ASSERT_TRUE(dev.openUART(sim.path(), 921600));
        auto first = dev.getIODevice();
        // A second open on the same path must succeed, so the port held by the first open is
        // closed before the new one opens, and a different IO device results.
        ASSERT_TRUE(dev.openUART(sim.path(), 921600)) << "the held port is closed first";
        EXPECT_NE(dev.getIODevice(), first);
    }
    // After the device is destroyed, a fresh UARTDevice with the same frame callbacks must be able
    // to open the same path.
    UARTDevice other(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_TRUE(other.init(sim.path(), 115200));
}

TEST(ReaderOverHid, CommandsGoThroughReports) {
    FakeHidReader hid;
    // The fake pads reports; the open reads the serial and names the IO device from the fake's
    // identity.
    hid.setPadReports(true);
    ZNTTXVDevice dev;
    ASSERT_TRUE(dev.openHID(0x0483, 0x5751));
    EXPECT_EQ(dev.getCachedSerialNum(), "TXC123ABCDEF");
    EXPECT_EQ(dev.getIODevice()->name(), "TXV0000001");
    EXPECT_EQ(dev.getFirmVersion(), "TXV-R5 V2.01");
    Block16 info{};
    EXPECT_TRUE(dev.getSamInfo(info.data()));
    EXPECT_EQ(info, hid.model().samInfo());
    EXPECT_TRUE(dev.setLED(1, 8));
    std::vector<uint8_t> answer(100, 0x12);
    // 100 data bytes plus 10 bytes of framing make a 110-byte frame, sent as two 65-byte reports;
    // the returned count is the report bytes written, 130.
    EXPECT_EQ(dev.sendCloudData(answer.data(), 100), 2 * 65);
    EXPECT_EQ(hid.model().cloudAnswers().at(0), Bytes(answer.begin(), answer.end()));
    // Only the UART open writes a new serial number; the HID open never sends 0x12.
    EXPECT_EQ(hid.model().commandCount(0x10, 0x12), 0u) << "a HID reader is not given a serial number";
}

TEST(ReaderOverHid, AbsentReaderDoesNotOpen) {
    FakeHidReader hid;
    hid.setPresent(false);
    LogCapture log;
    ZNTTXVDevice dev;
    EXPECT_FALSE(dev.openHID(0x0483, 0x5751));
    EXPECT_FALSE(dev.getIODevice());
    // A failed hid_open is logged with its errno, and no IO device is left behind.
    EXPECT_TRUE(log.contains("Error hid_open() errno is : 19"));
}
