// HIDDevice through the HID seam, with the in-process fake reader.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "FakeHidReader.h"
#include "HidApi.h"
#include "IODevice.h"
#include "LogCapture.h"
#include "ZNTTXVDevice.h"

using znt::test::Bytes;
using znt::test::Delivery;
using znt::test::FakeHidReader;
using znt::test::LogCapture;
using znt::test::ReaderModel;

namespace {

// Each test starts with a HIDDevice already opened by SetUp, and the test stops if init fails. hid
// is declared before device, so it is built first and destroyed after the device.
class HidDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device->init(0x0483, 0x5751)); }

    // Reads into the fixture's 4096-byte buf. With logInvalid set, a read that ends without a
    // whole frame logs a "recieve invalid!" warning, and the tests use that warning as evidence.
    int read(int limitMs, bool logInvalid = false) { return device->read_timeout(buf, sizeof buf, limitMs, logInvalid); }
    // Sends with a fixed 200 ms limit. The return value counts report bytes, not payload bytes.
    int write(const Bytes &data) { return device->write_timeout(data.data(), static_cast<unsigned>(data.size()), 200); }
    // Gives the bytes 1, 2, ..., n, wrapping after 255, so each position can be spotted in a
    // report or a dump: index 224 holds 0xE1.
    static Bytes counting(std::size_t n) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i + 1);
        return data;
    }

    FakeHidReader hid;
    // The two ZNTTXVDevice functions are handed to HIDDevice. The tests below show reads ending as
    // soon as a reply frame is complete.
    std::shared_ptr<HIDDevice> device =
        std::make_shared<HIDDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    uint8_t buf[4096] = {};
};

using Clock = std::chrono::steady_clock;

// A reply frame of exactly `total` bytes.
Bytes frameOfSize(std::size_t total) {
    // total must be at least 11, because replyFrame adds 11 bytes around the data (an empty reply
    // is 11 bytes). The data bytes i*7+1 vary, so a misplaced byte shows up.
    Bytes data(total - 11);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    return ReaderModel::replyFrame(0x60, data);
}

} // namespace

// The name comes from the USB serial number. close sets it back to HID00000 and closes the reader
// exactly once.
TEST_F(HidDevice, NamedAfterItsUsbSerialNumber) {
    EXPECT_EQ(device->name(), "TXV0000001");
    device->close();
    EXPECT_EQ(device->name(), "HID00000");
    EXPECT_EQ(hid.closeCalls(), 1);
    EXPECT_FALSE(hid.isOpen());
}

// 127 characters of three UTF-8 bytes each make 381 bytes. Only whole characters that fit in 254
// bytes are kept: 84 characters, or 252 bytes, and the first character stays intact.
TEST_F(HidDevice, LongOrWideSerialNumberStaysWithin254Bytes) {
    hid.setSerialNumberString(std::wstring(127, L'\u4E2D')); // three UTF-8 bytes each
    ASSERT_TRUE(device->init(0x0483, 0x5751));
    EXPECT_EQ(device->name().size(), 252u);
    EXPECT_EQ(device->name().substr(0, 3), "\xE4\xB8\xAD");
}

// The serial number query fails with errno 5, which is logged only as a warning. init still
// succeeds, and the device keeps the default name.
TEST(HidDeviceOpen, MissingSerialNumberStillOpens) {
    FakeHidReader hid;
    hid.setSerialNumberString(std::nullopt);
    LogCapture log;
    HIDDevice device(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_TRUE(device.init(0x0483, 0x5751));
    EXPECT_TRUE(log.contains("[warning] [HIDDevice::init] Error hid_get_serial_number_string() errno is : 5, "));
    EXPECT_EQ(device.name(), "HID00000");
}

// The failed open is logged with errno 19. After that, read and write return -1 without a handle.
// A present reader with another product id is still refused.
TEST(HidDeviceOpen, AbsentReaderFails) {
    FakeHidReader hid;
    hid.setPresent(false);
    LogCapture log;
    HIDDevice device(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_FALSE(device.init(0x0483, 0x5751));
    EXPECT_TRUE(log.contains("[error] [HIDDevice::init] Error hid_open() errno is : 19, No such device"));
    uint8_t b[8] = {};
    EXPECT_EQ(device.read_timeout(b, 8, 10, false), -1);
    EXPECT_EQ(device.write_timeout(b, 8, 10), -1);
    hid.setPresent(true);
    EXPECT_FALSE(device.init(0x0483, 0x1234)) << "other product id";
}

// Each report is 65 bytes: id 0, then 64 payload bytes. 130 bytes split as 64+64+2, and the last
// report is padded with 62 zeros. The return is 3*65=195, not 130. A zero-length write sends
// nothing and returns 0.
TEST_F(HidDevice, WriteGoesOutIn65ByteReports) {
    const Bytes data = counting(130);
    EXPECT_EQ(write(data), 3 * 65);
    auto reports = hid.writtenReports();
    ASSERT_EQ(reports.size(), 3u);
    const std::size_t carried[] = {64, 64, 2};
    std::size_t pos = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(reports[r].size(), 65u);
        EXPECT_EQ(reports[r][0], 0) << "report id";
        EXPECT_EQ(Bytes(reports[r].begin() + 1, reports[r].begin() + 1 + carried[r]),
                  Bytes(data.begin() + pos, data.begin() + pos + carried[r]));
        EXPECT_EQ(Bytes(reports[r].begin() + 1 + carried[r], reports[r].end()), Bytes(64 - carried[r], 0));
        pos += carried[r];
    }

    hid.clearRecords();
    EXPECT_EQ(device->write_timeout(data.data(), 0, 200), 0);
    EXPECT_TRUE(hid.writtenReports().empty());
}

// The second report of this write fails, so the write returns -1 and sends nothing more. The
// remembered last write stays the earlier 10-byte one, as snd_len = 10 in the next invalid-read
// warning shows.
TEST_F(HidDevice, FailedReportEndsTheWriteAndKeepsThePreviousRecord) {
    ASSERT_EQ(write(counting(10)), 65);
    hid.failWrite(1, -1);
    LogCapture log;
    EXPECT_EQ(write(counting(130)), -1);
    EXPECT_EQ(hid.writtenReports().size(), 2u) << "the first report of the failed write went out";
    EXPECT_TRUE(log.contains("[error] [HIDDevice::write_timeout] hid_write() return : wlen = -1, slen = 64, data :"));

    log.clear();
    EXPECT_EQ(read(10, true), 0);
    EXPECT_TRUE(log.contains("recieve invalid! rcv_len = 0,  rcv_data : , snd_len = 10, snd_data : "));
}

// snd_len reports all 300 bytes, but the dump holds only the first 256. The 00E0 line shows bytes
// 225 and 226 (e1 e2), and there is no line at 0100.
TEST_F(HidDevice, LastWriteIsRememberedUpTo256Bytes) {
    ASSERT_GT(write(counting(300)), 0);
    LogCapture log;
    EXPECT_EQ(read(10, true), 0);
    ASSERT_EQ(log.count("snd_len = 300"), 1u);
    const std::string line = log.lines()[0];
    EXPECT_NE(line.find("00E0: e1 e2"), std::string::npos);
    EXPECT_EQ(line.find("0100: "), std::string::npos);
}

// Every limit, 0 included, takes one hid read that waits out the whole limit. That read returns 0
// and logs the invalid-read warning.
TEST_F(HidDevice, LimitIsMeasured) {
    for (int limitMs : {0, 15, 200}) {
        hid.clearRecords();
        LogCapture log;
        const auto start = Clock::now();
        EXPECT_EQ(read(limitMs, true), 0);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(limitMs));
        EXPECT_EQ(hid.readCalls(), 1) << "one report read waits out the limit " << limitMs;
        EXPECT_TRUE(log.contains("[warning] [HIDDevice::read_timeout] recieve invalid! rcv_len = 0,"));
    }
}

// One report a millisecond, as a full-speed USB reader sends them, beginning
// anywhere within the read: the read that sees the frame's start delivers it
// whole, however many reports it takes.
TEST_F(HidDevice, FrameArrivesWholeWhereverItBegins) {
    // Pieces of 64 bytes come 1 ms apart, so a 4096-byte frame takes 64 pieces, about 63 ms. Begun
    // at 299 ms, it ends about 62 ms past the 300 ms limit, and the read must keep going until
    // then. Each round must drain the output so the next round starts clean.
    for (std::size_t size : {64u, 1024u, 4096u}) {
        const Bytes frame = frameOfSize(size);
        for (int phase : {0, 150, 250, 290, 299}) {
            hid.model().send(frame, Delivery{.delayMs = phase, .pieceSize = 64, .pieceGapMs = 1});
            int got = 0;
            for (int reads = 0; reads < 3 && got == 0; ++reads) got = read(300);
            ASSERT_EQ(got, static_cast<int>(size)) << size << " bytes begun at " << phase << " ms";
            EXPECT_EQ(Bytes(buf, buf + got), frame) << size << " bytes begun at " << phase << " ms";
            ASSERT_FALSE(hid.model().outputPending());
        }
    }
}

// The first half is 8 pieces from 280 ms, with the last at about 287 ms. The read goes past the
// 300 ms limit and stops after 50 quiet ms. It returns the 512 bytes it has and warns, without
// waiting for the second part.
TEST_F(HidDevice, FrameStalledMidwayEndsAfterTheGap) {
    const Bytes frame = frameOfSize(1024);
    hid.model().send(Bytes(frame.begin(), frame.begin() + 512), Delivery{.delayMs = 280, .pieceSize = 64, .pieceGapMs = 1});
    hid.model().send(Bytes(frame.begin() + 512, frame.end()), Delivery{.delayMs = 300});
    LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(read(300, true), 512);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(320)) << "past the limit the read waits for 50 ms without a byte";
    EXPECT_LT(took, std::chrono::milliseconds(550)) << "and not for the rest of the frame";
    EXPECT_TRUE(log.contains("[warning] [HIDDevice::read_timeout] recieve invalid! rcv_len = 512, "));
}

// The three stray bytes before the frame are dropped, so the 11-byte frame is copied to the start
// of buf.
TEST_F(HidDevice, FrameAfterStrayBytesArrivesAtOffsetZero) {
    Bytes reply = ReaderModel::replyFrame(0x00, {});
    hid.model().send(reply, Delivery{.strayBefore = {0x01, 0x02, 0x03}});
    EXPECT_EQ(read(300), 11);
    EXPECT_EQ(Bytes(buf, buf + 11), reply);
}

// 150 data bytes plus 11 make 161 bytes = 64+64+33, so three reports. The read stops right after
// the frame completes, with no fourth quiet read.
TEST_F(HidDevice, FrameOverSeveralReports) {
    Bytes reply = ReaderModel::replyFrame(0x60, counting(150));
    hid.model().send(reply);
    EXPECT_EQ(read(300), static_cast<int>(reply.size()));
    EXPECT_EQ(hid.readCalls(), 3);
    EXPECT_EQ(Bytes(buf, buf + reply.size()), reply);
}

// The stray bytes fill the first padded report, which is dropped. The second report is kept whole,
// with the frame plus 53 padding bytes, hence 64.
TEST_F(HidDevice, PaddedReportsKeepTheirPadding) {
    hid.setPadReports(true);
    Bytes reply = ReaderModel::replyFrame(0x90, {});
    hid.model().send(reply, Delivery{.strayBefore = {7, 7}});
    // Two reports of 64 bytes; the frame begins at offset 64.
    EXPECT_EQ(read(300), 64);
    EXPECT_EQ(Bytes(buf, buf + 11), reply);
}

// 0x55 bytes never form a frame, so only the end of the buffer stops the read. The 0xEE left at
// big[4096] shows nothing is written past the 4096-byte length given.
TEST_F(HidDevice, BytesWithoutFrameStopAtTheBufferEnd) {
    hid.model().send(Bytes(5000, 0x55));
    uint8_t big[4096 + 8];
    std::fill(std::begin(big), std::end(big), 0xEE);
    LogCapture log;
    EXPECT_EQ(device->read_timeout(big, 4096, 1000, false), 4096);
    // 64 reports fill the buffer exactly, which ends the read.
    EXPECT_EQ(hid.readCalls(), 64);
    EXPECT_EQ(big[4096], 0xEE);
}

// Once the reader is unplugged, a failed report read returns -1 and does not return the bytes
// gathered so far. Writes fail too.
TEST_F(HidDevice, FailedReportReadDropsWhatCame) {
    hid.model().send({1, 2, 3});
    ASSERT_EQ(read(10), 3);
    hid.unplug();
    LogCapture log;
    EXPECT_EQ(read(300), -1);
    EXPECT_EQ(device->write_timeout(buf, 4, 200), -1);
    EXPECT_TRUE(log.contains("[error] [HIDDevice::read_timeout] hid_read_timeout() return :-1"));
}

// purge reads until one read comes back quiet or ten reads are done, whichever comes first: 3
// reports plus the quiet read make 4, while 15 reports are cut off at 10.
TEST_F(HidDevice, PurgeReadsAtMostTenReports) {
    for (int i = 0; i < 3; ++i) hid.model().send({static_cast<uint8_t>(i)});
    hid.clearRecords();
    device->purge();
    EXPECT_EQ(hid.readCalls(), 4) << "three reports, then a quiet read";
    for (int i = 0; i < 15; ++i) hid.model().send({static_cast<uint8_t>(i)});
    hid.clearRecords();
    device->purge();
    EXPECT_EQ(hid.readCalls(), 10);
}

// survivor is the newest FakeHidReader, and dev opens through it. Once survivor is destroyed,
// dev's reads fail as if the reader were unplugged.
TEST_F(HidDevice, DeviceOutlivingTheFakeSeesAnUnpluggedReader) {
    auto survivor = std::make_shared<FakeHidReader>();
    auto dev = std::make_shared<HIDDevice>(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    ASSERT_TRUE(dev->init(0x0483, 0x5751));
    survivor.reset();
    EXPECT_EQ(dev->read_timeout(buf, sizeof buf, 10, false), -1);
    // Devices made now use the fixture's fake again.
    HIDDevice next(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end);
    EXPECT_TRUE(next.init(0x0483, 0x5751));
}
