// UARTDevice on real termios: a pseudo-terminal with the reader simulator on
// its other end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <memory>
#include <ostream>
#include <thread>

#include <termios.h>

#include "IODevice.h"
#include "LogCapture.h"
#include "ReaderSimulator.h"
#include "ZNTTXVDevice.h"

using namespace std::chrono_literals;
using znt::test::Bytes;
using znt::test::Delivery;
using znt::test::LogCapture;
using znt::test::ReaderModel;
using znt::test::ReaderSimulator;

namespace {

using Clock = std::chrono::steady_clock;

class UartDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device->init(sim.path(), 115200)); }

    int read(int limitMs, bool logInvalid = false) {
        return device->read_timeout(buf, sizeof buf, limitMs, logInvalid);
    }
    // Waits until the simulator has put all its output on the line.
    void settle() {
        ASSERT_TRUE(sim.model().waitUntil([&] { return !sim.model().outputPending(); }, 1s));
        std::this_thread::sleep_for(20ms);
    }

    ReaderSimulator sim;
    std::shared_ptr<UARTDevice> device =
        std::make_shared<UARTDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    uint8_t buf[4096] = {};
};

// The relay loop's read: 300 ms, then again while nothing came.
constexpr int kRelayReadMs = 300;

// A reply frame of exactly `total` bytes.
Bytes frameOfSize(std::size_t total) {
    Bytes data(total - 11);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    return ReaderModel::replyFrame(0x60, data);
}

struct Pace {
    const char *name;
    std::size_t piece; // 0: an eighth of the frame
    int gapMs;
};

void PrintTo(const Pace &pace, std::ostream *os) { *os << pace.name; }

// 92 bytes a millisecond is the line at 921600 baud; the other pace is a
// serial bridge handing on its bytes in small bursts with pauses. The
// pauses stay well below the frame gap (the read loop's own tests take the
// gap to the millisecond).
const Pace kLineSpeed{"at921600", 92, 1};
const Pace kBursts{"inBursts", 0, 10};

// Late enough to stretch a pause of the deliveries here into a frame gap.
constexpr auto kLateSimulator = 30ms;
constexpr int kAttempts = 4;

class PacedFrame : public UartDevice, public ::testing::WithParamInterface<std::tuple<std::size_t, Pace>> {};

} // namespace

TEST_F(UartDevice, OpensRaw8N1AtTheListedRate) {
    termios tio = sim.lineSettings();
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(device->name(), "UART0000");

    ASSERT_TRUE(device->init(sim.path(), 921600));
    tio = sim.lineSettings();
    EXPECT_EQ(cfgetospeed(&tio), B921600);
    // A rate outside the list keeps the port at 115200 and is no error.
    ASSERT_TRUE(device->init(sim.path(), 128000));
    tio = sim.lineSettings();
    EXPECT_EQ(cfgetospeed(&tio), B115200);
}

TEST_F(UartDevice, PortIsForOneHolderAtATime) {
    auto other = std::make_shared<UARTDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_FALSE(other->init(sim.path(), 115200));
    device->close();
    EXPECT_TRUE(other->init(sim.path(), 115200));
}

TEST(UartDeviceOpen, MissingOrOversizePortFails) {
    LogCapture log;
    UARTDevice device(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_FALSE(device.init("/dev/does-not-exist-reader", 115200));
    EXPECT_TRUE(log.lines().empty());
    uint8_t buf[16];
    EXPECT_EQ(device.read_timeout(buf, sizeof buf, 50, true), -1);
    EXPECT_EQ(device.write_timeout(buf, sizeof buf, 50), -1);

    // "/dev/" and 250 characters fit the 256-byte path (with its terminator).
    EXPECT_FALSE(device.init(std::string(250, 'x'), 115200));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(device.init(std::string(251, 'x'), 115200));
    EXPECT_TRUE(log.contains("[error] [UARTDevice::init] Port name does not fit the device path! name len = 251"));
    // Not a tty at all.
    EXPECT_FALSE(device.init("/dev/null", 115200));
}

TEST(UartDeviceOpen, DevicePathOfAPortName) {
    EXPECT_EQ(UARTDevice::devicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(UARTDevice::devicePath("ttyusb0"), "/dev/ttyusb0");
    EXPECT_EQ(UARTDevice::devicePath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(UARTDevice::devicePath(std::string(250, 'a')).size(), 255u);
    EXPECT_EQ(UARTDevice::devicePath(std::string(251, 'a')), "");
    EXPECT_EQ(UARTDevice::devicePath("/" + std::string(255, 'a')), "");
    EXPECT_EQ(UARTDevice::devicePath(std::string("tty\0S0", 6)), "") << "a NUL would cut the path";
}

TEST_F(UartDevice, FrameAfterStrayBytesArrivesAtOffsetZero) {
    LogCapture log;
    Bytes reply = ReaderModel::replyFrame(0x00, {});
    sim.model().send(reply, Delivery{.strayBefore = {0x01, 0x02, 0x03}});
    EXPECT_EQ(read(300), 11);
    EXPECT_EQ(Bytes(buf, buf + 11), reply);
    EXPECT_TRUE(log.contains("check data warning! ret = 3"));
}

TEST_F(UartDevice, SplitFrameIsCollected) {
    Bytes reply = ReaderModel::replyFrame(0x60, {1, 2, 3, 4, 5, 6, 7, 8});
    sim.model().send(reply, Delivery{.pieceSize = 4, .pieceGapMs = 30});
    LogCapture log;
    EXPECT_EQ(read(300), static_cast<int>(reply.size()));
    EXPECT_EQ(Bytes(buf, buf + reply.size()), reply);
    EXPECT_FALSE(log.contains("check data failed")) << "incomplete frames are no failure";
}

TEST_F(UartDevice, SilentPortGivesNothingAfterTheLimit) {
    LogCapture log;
    auto start = Clock::now();
    EXPECT_EQ(read(200, true), 0);
    EXPECT_GE(Clock::now() - start, 200ms) << "the limit is measured";
    EXPECT_TRUE(log.contains("[warning] [UARTDevice::read_timeout] " + sim.path() +
                             " Recieve invalid! rcv_len = 0,  rcv_data : "));
    log.clear();
    EXPECT_EQ(read(100, false), 0);
    EXPECT_TRUE(log.lines().empty());
}

// The frame begins anywhere within a read, also in its last milliseconds,
// and runs past the read's limit: the read that sees its start delivers it
// whole. A try in which the simulator ran late enough to leave a real stall
// on the line proves nothing and is made again.
TEST_P(PacedFrame, ArrivesWholeWhereverItBegins) {
    const auto [size, pace] = GetParam();
    const Bytes frame = frameOfSize(size);
    const Delivery paced{.pieceSize = pace.piece ? pace.piece : size / 8, .pieceGapMs = pace.gapMs};
    for (int phase : {0, 100, 200, 250, 280, 290, 295, 299}) {
        for (int attempt = 1;; ++attempt) {
            Delivery delivery = paced;
            delivery.delayMs = phase;
            sim.model().takeLateness();
            sim.model().send(frame, delivery);
            int got = 0;
            for (int reads = 0; reads < 3 && got == 0; ++reads) got = read(kRelayReadMs);
            if (Bytes(buf, buf + std::max(got, 0)) == frame) break;
            const auto late = sim.model().takeLateness();
            ASSERT_TRUE(late >= kLateSimulator && attempt < kAttempts)
                << "frame begun at " << phase << " ms: " << got << " of " << size << " bytes, simulator late by "
                << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms";
            settle();
            device->purge();
        }
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacedFrame,
                         ::testing::Combine(::testing::Values(64, 1024, 2048, 4096),
                                            ::testing::Values(kLineSpeed, kBursts)),
                         [](const auto &info) {
                             return std::to_string(std::get<0>(info.param)) + "bytes_" + std::get<1>(info.param).name;
                         });

TEST_F(UartDevice, FrameStalledMidwayEndsAfterTheGap) {
    const Bytes frame = frameOfSize(1024);
    const Bytes half(frame.begin(), frame.begin() + 512);
    for (int attempt = 1;; ++attempt) {
        // The first half comes near the end of the read, the rest 300 ms later.
        sim.model().takeLateness();
        sim.model().send(half, Delivery{.delayMs = 280, .pieceSize = 92, .pieceGapMs = 1});
        sim.model().send(Bytes(frame.begin() + 512, frame.end()), Delivery{.delayMs = 300});
        LogCapture log;
        int got = 0;
        for (int reads = 0; reads < 3 && got == 0; ++reads) got = read(kRelayReadMs, true);
        if (got == 512 && Bytes(buf, buf + 512) == half) {
            EXPECT_TRUE(log.contains("[warning] [UARTDevice::read_timeout] " + sim.path() +
                                     " Recieve invalid! rcv_len = 512, "));
            break;
        }
        const auto late = sim.model().takeLateness();
        ASSERT_TRUE(late >= kLateSimulator && attempt < kAttempts)
            << got << " bytes; simulator late by "
            << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms";
        settle();
        device->purge();
    }
}

TEST_F(UartDevice, BytesWithoutFrameStopAtTheBufferEnd) {
    sim.model().send(Bytes(5000, 0x55));
    settle();
    uint8_t big[4096 + 8];
    std::fill(std::begin(big), std::end(big), 0xEE);
    LogCapture log;
    EXPECT_EQ(device->read_timeout(big, 4096, 1000, false), 4096);
    EXPECT_EQ(big[4095], 0x55);
    EXPECT_EQ(big[4096], 0xEE);
}

TEST_F(UartDevice, WriteReachesTheReaderAndIsRemembered) {
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(device->write_timeout(data.data(), 300, 200), 0);
    ASSERT_TRUE(sim.model().waitUntil([&] { return sim.model().hostBytes().size() == 300; }, 1s));
    EXPECT_EQ(sim.model().hostBytes(), data);

    LogCapture log;
    EXPECT_EQ(read(20, true), 0);
    ASSERT_EQ(log.count("snd_len = 300, snd_data : "), 1u);
    // The line shows the first 256 bytes: its dump ends on byte 0xFF's line.
    const std::string line = log.lines()[0];
    EXPECT_NE(line.find("00E0: e0 e1"), std::string::npos) << line;
    EXPECT_NE(line.find("fe ff"), std::string::npos);
    EXPECT_EQ(line.find("0100: "), std::string::npos);

    EXPECT_EQ(device->write_timeout(data.data(), 0, 200), -1) << "nothing written";
}

TEST_F(UartDevice, WriteDiscardsPendingInput) {
    sim.model().send({0x10, 0x20, 0x30});
    settle();
    uint8_t any = 0;
    EXPECT_EQ(device->write_timeout(&any, 1, 200), 0);
    EXPECT_EQ(read(50), 0);
}

TEST_F(UartDevice, PurgeDiscardsPendingInput) {
    sim.model().send(ReaderModel::replyFrame(0x90, {}));
    settle();
    device->purge();
    EXPECT_EQ(read(30), 0);
}

TEST_F(UartDevice, UnpluggedPortEndsReadsAtOnce) {
    sim.unplug();
    auto start = Clock::now();
    EXPECT_EQ(read(300), 0);
    EXPECT_LT(Clock::now() - start, 100ms) << "a hang-up is not a quiet line";
    uint8_t any = 0;
    EXPECT_EQ(device->write_timeout(&any, 1, 200), -1);
}

TEST_F(UartDevice, ClosedDeviceRefusesIo) {
    device->close();
    EXPECT_EQ(read(10), -1);
    EXPECT_EQ(device->write_timeout(buf, 1, 10), -1);
    device->purge();
    device->close();
    EXPECT_TRUE(device->init(sim.path(), 115200));
}
