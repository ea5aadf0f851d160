// Reader frames (building, finding, checking) and the read loop the byte
// devices share, driven by a scripted byte source.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "IODevice.h"
#include "LogCapture.h"
#include "ReaderModel.h"
#include "ZNTTXVDevice.h"

using znt::test::Bytes;
using znt::test::LogCapture;
using znt::test::ReaderModel;

namespace {

Bytes frame(uint8_t sw3, const Bytes &data = {}) { return ReaderModel::replyFrame(sw3, data); }

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int check(const Bytes &bytes) {
    return ZNTTXVDevice::check_recieve_data(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Hands out one scripted piece per poll; an empty piece is a quiet poll, and
// a poll past the script is quiet too.
class ScriptedSource : public IODevice::BytePoller {
public:
    explicit ScriptedSource(std::deque<Bytes> pieces = {}, int failAt = -1)
        : pieces_(std::move(pieces)), failAt_(failAt) {}
    int poll(const uint8_t *&data) override {
        if (polls++ == failAt_) return -5;
        if (pieces_.empty()) return 0;
        current_ = std::move(pieces_.front());
        pieces_.pop_front();
        data = current_.data();
        return static_cast<int>(current_.size());
    }
    int polls = 0;

private:
    std::deque<Bytes> pieces_;
    Bytes current_;
    int failAt_;
};

} // namespace

TEST(BuildCmdFrame, FramesOfTheCommandTable) {
    struct Case {
        uint8_t cmd, para;
        Bytes data;
        Bytes expected;
    } cases[] = {
        {0x10, 0x01, {}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x02, 0x10, 0x01, 0x13}},
        {0x10, 0x17, {1, 8}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x10, 0x17, 0x01, 0x08, 0x0A}},
        {0x10, 0x14, {2}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x10, 0x14, 0x02, 0x05}},
    };
    for (const Case &c : cases) {
        uint8_t buf[ZNTTXVDevice::BUFFER_SIZE];
        std::fill(std::begin(buf), std::end(buf), 0xEE);
        int n = ZNTTXVDevice::build_cmd_frame(buf, c.cmd, c.para, c.data.empty() ? nullptr : c.data.data(),
                                              static_cast<unsigned>(c.data.size()));
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Bytes(buf, buf + n), c.expected);
        EXPECT_EQ(buf[n], 0) << "the rest of the buffer is cleared";
        EXPECT_EQ(buf[ZNTTXVDevice::BUFFER_SIZE - 1], 0);
    }
}

TEST(BuildCmdFrame, LargestFrameFillsTheBuffer) {
    std::vector<uint8_t> data(ZNTTXVDevice::MAX_DATA, 0x5A);
    uint8_t buf[ZNTTXVDevice::BUFFER_SIZE];
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0x00, data.data(), ZNTTXVDevice::MAX_DATA), 4096);
    EXPECT_EQ(buf[5], 0x0F);
    EXPECT_EQ(buf[6], 0xF8);
}

TEST(BuildCmdFrame, RefusesWhatCannotBeBuilt) {
    LogCapture log;
    uint8_t buf[ZNTTXVDevice::BUFFER_SIZE];
    std::vector<uint8_t> data(70000, 1);
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0, data.data(), 4087), 0);
    EXPECT_TRUE(log.contains(
        "[error] [ZNTTXVDevice::build_cmd_frame] buffer len is too small!! buf_len = 4096,  result data len : 4097"));
    // A length beyond 16 bits is refused, not cut to its low bits.
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0, data.data(), 65536 + 20), 0);
    EXPECT_TRUE(log.contains("result data len : 65566"));
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x10, 0x12, data.data(), 0), 0);
    EXPECT_TRUE(log.contains("data len is invalid for no-null data!! data_len = 0"));
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(nullptr, 0x10, 0x01, nullptr, 0), 0);
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x10, 0x12, nullptr, 5), 0);
}

TEST(XorBytes, CoversTheGivenRange) {
    const uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x04, 0xFF};
    EXPECT_EQ(ZNTTXVDevice::xorBytes(bytes, 1, 3), 0x07);
    EXPECT_EQ(ZNTTXVDevice::xorBytes(bytes, 0, 1), 0xFF);
}

TEST(CheckRecieveData, FindsTheFirstValidFrame) {
    struct Case {
        const char *what;
        Bytes bytes;
        int expected;
        const char *logged; // nullptr: no line at all
    } cases[] = {
        {"10 bytes are too few", Bytes(10, 0xAA), -1, nullptr},
        {"frame at 0", frame(0x00), 0, nullptr},
        {"frame after 3 stray bytes", concat({1, 2, 3}, frame(0x00)), 3,
         "[warning] [ZNTTXVDevice::check_recieve_data] check data warning! ret = 3, len = 14, data : "},
        {"no preamble", Bytes(20, 0x55), -1,
         "[error] [ZNTTXVDevice::check_recieve_data] check data failed! ret = -1, len = 20, data : "},
        {"bad check byte, then a good frame",
         concat([] { Bytes b = frame(0x00); b.back() ^= 1; return b; }(), frame(0x90)), 11, "check data warning! ret = 11"},
        // A preamble whose LEN runs past the bytes means: not complete yet,
        // even though a complete frame follows.
        {"LEN past the end", concat({0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x01, 0x00}, frame(0x00)), -1, nullptr},
        {"frame with data", frame(0x60, {1, 2, 3, 4}), 0, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(check(c.bytes), c.expected) << c.what;
        if (c.logged == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << c.what;
        } else {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << (log.lines().empty() ? "" : log.lines()[0]);
        }
    }
}

TEST(CheckRecieveData, NeverLooksPastTheCount) {
    // A frame that would be valid with one more byte than the count.
    Bytes bytes = frame(0x00, {7, 7, 7});
    std::vector<uint8_t> heap(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(ZNTTXVDevice::check_recieve_data(heap.data(), static_cast<unsigned>(heap.size())), -1);
    EXPECT_EQ(ZNTTXVDevice::check_recieve_data(nullptr, 100), -1);
}

TEST(CollectFrame, PollsCountTheLimit) {
    struct Case {
        int limitMs, polls;
    } cases[] = {{0, 1}, {-5, 1}, {10, 1}, {15, 2}, {200, 20}, {300, 30}};
    for (const Case &c : cases) {
        ScriptedSource source;
        uint8_t buf[64];
        unsigned count = 99;
        EXPECT_EQ(IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, source, buf, sizeof buf, c.limitMs, count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(source.polls, c.polls) << "limit " << c.limitMs;
    }
}

TEST(CollectFrame, EndsAtTheFirstPollThatCompletesAFrame) {
    Bytes f = frame(0x00, {1, 2});
    ScriptedSource source({Bytes(f.begin(), f.begin() + 4), {}, Bytes(f.begin() + 4, f.end()), frame(0x90)});
    uint8_t buf[64];
    unsigned count = 0;
    IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, source, buf, sizeof buf, 300, count);
    EXPECT_EQ(source.polls, 3);
    EXPECT_EQ(Bytes(buf, buf + count), f);
}

TEST(CollectFrame, OverflowTakesOnlyWhatFits) {
    std::deque<Bytes> pieces(40, Bytes(255, 0x55));
    ScriptedSource source(pieces);
    std::vector<uint8_t> buf(4096 + 16, 0xEE);
    unsigned count = 0;
    LogCapture log;
    IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, source, buf.data(), 4096, 300, count);
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(source.polls, 17); // 16 full polls, then 16 of the 17th poll's bytes
    EXPECT_EQ(buf[4095], 0x55);
    EXPECT_EQ(buf[4096], 0xEE);
}

TEST(CollectFrame, FailingPollEndsAtOnce) {
    ScriptedSource source({Bytes{1, 2, 3}}, 2);
    uint8_t buf[64];
    unsigned count = 0;
    EXPECT_EQ(IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, source, buf, sizeof buf, 300, count), -5);
    EXPECT_EQ(source.polls, 3);
    EXPECT_EQ(count, 3u);
}

TEST(DeliverFrame, MovesAFrameAfterStrayBytesToTheStart) {
    Bytes bytes = concat({9, 9, 9}, frame(0x60, {5, 6}));
    unsigned count = static_cast<unsigned>(bytes.size());
    EXPECT_EQ(IODevice::deliverFrame(&ZNTTXVDevice::check_recieve_data, bytes.data(), count), 3);
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + count), frame(0x60, {5, 6}));

    Bytes junk(12, 0x42);
    count = 12;
    EXPECT_LT(IODevice::deliverFrame(&ZNTTXVDevice::check_recieve_data, junk.data(), count), 0);
    EXPECT_EQ(count, 12u);
}
