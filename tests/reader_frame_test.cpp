// Reader frames (building, finding, checking) and the read loop the byte
// devices share, driven by a scripted byte source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// A reply frame is the data plus 11 bytes, and the sw3 value lands at index 9.
Bytes frame(uint8_t sw3, const Bytes &data = {}) { return ReaderModel::replyFrame(sw3, data); }

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int check(const Bytes &bytes) {
    // Returns the offset of the first valid frame in the bytes, or -1 when there is none.
    return ZNTTXVDevice::check_recieve_data(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// A byte source on a clock of its own (ms from the read's start). Each
// scripted piece becomes available at its time; a poll takes what is
// available, up to its room (the rest stays for the next poll), or else
// waits as told and moves the clock on. wakeEveryMs above 0 cuts every quiet
// wait to that length, as signals or spurious wake-ups do. The poll with
// index failAt fails.
class TimedSource : public IODevice::BytePoller {
public:
    struct Piece {
        int atMs;
        Bytes bytes;
    };
    explicit TimedSource(std::deque<Piece> pieces = {}, int failAt = -1, int wakeEveryMs = 0)
        : pieces_(std::move(pieces)), failAt_(failAt), wakeEveryMs_(wakeEveryMs) {}

    // Every call records its room. The poll whose index equals failAt returns -5. When no piece
    // arrives within waitMs, the clock moves on by the wait (or by wakeEveryMs if that is shorter)
    // and the poll returns 0. Otherwise the clock jumps to the piece's arrival time, and at most
    // one piece, cut to room, is copied per poll.
    int poll(uint8_t *dest, unsigned room, int waitMs) override {
        rooms.push_back(room);
        if (polls++ == failAt_) return -5;
        if (pieces_.empty() || pieces_.front().atMs > nowMs + waitMs) {
            nowMs += wakeEveryMs_ > 0 ? std::min(waitMs, wakeEveryMs_) : waitMs;
            return 0;
        }
        Piece &next = pieces_.front();
        nowMs = std::max(nowMs, next.atMs);
        const std::size_t n = std::min<std::size_t>(room, next.bytes.size());
        std::copy(next.bytes.begin(), next.bytes.begin() + static_cast<long>(n), dest);
        next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<long>(n));
        if (next.bytes.empty()) pieces_.pop_front();
        return static_cast<int>(n);
    }
    // The reported time comes only from nowMs, so collectFrame's limits are measured against this
    // scripted clock and the test never sleeps.
    Clock::time_point now() override { return Clock::time_point{} + std::chrono::milliseconds(nowMs); }

    int polls = 0;
    int nowMs = 0;
    std::vector<unsigned> rooms;

private:
    std::deque<Piece> pieces_;
    int failAt_;
    int wakeEveryMs_;
};

// The bytes cut into pieces of `size`, the first at firstMs, then one every gapMs.
std::deque<TimedSource::Piece> paced(const Bytes &bytes, int firstMs, std::size_t size, int gapMs) {
    std::deque<TimedSource::Piece> pieces;
    // For example, 200 bytes in pieces of 92 from 0 ms with a 1 ms gap give pieces of 92, 92 and
    // 16 bytes at 0, 1 and 2 ms.
    for (std::size_t pos = 0, k = 0; pos < bytes.size(); pos += size, ++k) {
        const std::size_t n = std::min(size, bytes.size() - pos);
        pieces.push_back({firstMs + static_cast<int>(k) * gapMs,
                          Bytes(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n))});
    }
    return pieces;
}

// A reply frame of exactly `total` bytes.
Bytes frameOfSize(std::size_t total) {
    // The total must be at least 11; the data bytes are i*7 cut to 8 bits, so no run of them looks
    // like a preamble.
    Bytes data(total - 11);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    return frame(0x60, data);
}

unsigned collect(TimedSource &source, uint8_t *buf, unsigned length, int limitMs, int *result = nullptr) {
    unsigned count = 0;
    // Returns the byte count and passes collectFrame's own result out through result, for the
    // tests that check a failing poll.
    int r = IODevice::collectFrame(&ZNTTXVDevice::check_recieve_data, &ZNTTXVDevice::pending_frame_end, source,
                                   buf, length, limitMs, count);
    if (result) *result = r;
    return count;
}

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
        // The buffer is first filled with 0xEE so that the zero checks below prove build_cmd_frame
        // cleared the rest.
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
    // MAX_DATA bytes give LEN 0x0FF8 = 4088 (data plus command and parameter bytes); the whole
    // frame is LEN plus 8 = 4096, exactly the buffer size.
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0x00, data.data(), ZNTTXVDevice::MAX_DATA), 4096);
    EXPECT_EQ(buf[5], 0x0F);
    EXPECT_EQ(buf[6], 0xF8);
}

TEST(BuildCmdFrame, RefusesWhatCannotBeBuilt) {
    LogCapture log;
    uint8_t buf[ZNTTXVDevice::BUFFER_SIZE];
    std::vector<uint8_t> data(70000, 1);
    // The data vector is large, but only the given length counts: 4087 + 10 = 4097 exceeds the
    // buffer, so the result is 0 and the sizes are logged.
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0, data.data(), 4087), 0);
    EXPECT_TRUE(log.contains(
        "[error] [ZNTTXVDevice::build_cmd_frame] buffer len is too small!! buf_len = 4096,  result data len : 4097"));
    // A length beyond 16 bits is refused, not cut to its low bits.
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x31, 0, data.data(), 65536 + 20), 0);
    EXPECT_TRUE(log.contains("result data len : 65566"));
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x10, 0x12, data.data(), 0), 0);
    EXPECT_TRUE(log.contains("data len is invalid for no-null data!! data_len = 0"));
    // A null output buffer, or null data with a nonzero length, also gives 0.
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(nullptr, 0x10, 0x01, nullptr, 0), 0);
    EXPECT_EQ(ZNTTXVDevice::build_cmd_frame(buf, 0x10, 0x12, nullptr, 5), 0);
}

TEST(XorBytes, CoversTheGivenRange) {
    const uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x04, 0xFF};
    // The second argument is the start and the third the count: bytes 1..3 give 01^02^04 = 07, and
    // byte 0 alone gives FF.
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
    // A fresh capture per case: a nullptr expectation means the call logs nothing, otherwise the
    // given text must appear in some line.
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
    // A reply one byte short in a buffer that still holds the last reply's
    // check byte after it: not complete, whatever that byte is. (First: a
    // look past the count below would end an ASan run before these.)
    for (const Bytes &whole : {frame(0x00), frame(0x90, {7, 7, 7}), frame(0x60, Bytes(300, 0x42))}) {
        // Cutting the last byte of a complete frame must give -1 even when the bytes are there in
        // memory.
        EXPECT_EQ(ZNTTXVDevice::check_recieve_data(whole.data(), static_cast<unsigned>(whole.size() - 1)), -1);
        const Bytes stale = concat({1, 2}, whole);
        // With two stray bytes in front, the full buffer yields offset 2, and the same buffer one
        // byte short yields -1.
        EXPECT_EQ(check(stale), 2);
        EXPECT_EQ(ZNTTXVDevice::check_recieve_data(stale.data(), static_cast<unsigned>(stale.size() - 1)), -1);
    }
    // A frame that would be valid with one more byte than the count.
    Bytes bytes = frame(0x00, {7, 7, 7});
    // The copy holds exactly the bytes up to the count, so under a sanitizer any read of the
    // missing check byte is caught.
    std::vector<uint8_t> heap(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(ZNTTXVDevice::check_recieve_data(heap.data(), static_cast<unsigned>(heap.size())), -1);
    EXPECT_EQ(ZNTTXVDevice::check_recieve_data(nullptr, 100), -1);
}

TEST(PendingFrameEnd, EndOfTheFrameThatHasBegun) {
    const Bytes f = frame(0x60, {1, 2, 3, 4}); // 15 bytes
    Bytes badCheck = frame(0x00);
    badCheck.back() ^= 1;
    struct Case {
        const char *what;
        Bytes bytes;
        unsigned expected;
    } cases[] = {
        {"nothing", {}, 0},
        {"bytes without a preamble", Bytes(30, 0x55), 0},
        {"first preamble byte at the end", {0x01, 0x02, 0xAA}, 2 + 11},
        {"preamble without LEN", {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00}, 11},
        {"LEN known, data still to come", Bytes(f.begin(), f.begin() + 9), 15},
        {"after stray bytes", concat({9, 9}, Bytes(f.begin(), f.begin() + 12)), 2 + 15},
        {"LEN below 3 still needs 11 bytes", {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x00, 0x00}, 11},
        {"complete frame", concat(f, {7}), 15},
        {"wrong check byte is passed over", concat(badCheck, Bytes(f.begin(), f.begin() + 8)), 11 + 15},
        {"LEN beyond any buffer", {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0xFF, 0xFF}, 0xFFFF + 8},
        {"almost a preamble", {0xAA, 0xAA, 0xAA, 0x96, 0x68, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        // Each result is the offset of the first possible frame start plus the length that frame
        // must reach, with LEN plus 8 but never less than 11 bytes, and 0 when no preamble can
        // begin; a frame with a bad check byte is skipped.
        EXPECT_EQ(ZNTTXVDevice::pending_frame_end(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected)
            << c.what;
    }
    // A null buffer gives 0 whatever the count.
    EXPECT_EQ(ZNTTXVDevice::pending_frame_end(nullptr, 20), 0u);
}

TEST(CollectFrame, LimitIsMeasuredNotCounted) {
    struct Case {
        int limitMs, wakeEveryMs, polls, endMs;
    } cases[] = {
        {300, 0, 1, 300}, {300, 1, 300, 300}, {300, 7, 43, 300}, {200, 0, 1, 200},
        {15, 0, 1, 15},   {0, 0, 1, 0},       {-5, 0, 1, 0},
    };
    // With no bytes the read ends exactly at the limit however often it wakes: a 7 ms wake gives
    // 42 waits of 7 ms (294) and one of 6, so 43 polls ending at 300. A limit of zero or below
    // still polls once, without waiting.
    for (const Case &c : cases) {
        TimedSource source({}, -1, c.wakeEveryMs);
        uint8_t buf[64];
        EXPECT_EQ(collect(source, buf, sizeof buf, c.limitMs), 0u);
        EXPECT_EQ(source.polls, c.polls) << "limit " << c.limitMs << ", wake every " << c.wakeEveryMs;
        EXPECT_EQ(source.nowMs, c.endMs) << "limit " << c.limitMs << ", wake every " << c.wakeEveryMs;
    }
}

TEST(CollectFrame, EndsAtTheFirstPollThatCompletesAFrame) {
    Bytes f = frame(0x00, {1, 2});
    // The 13-byte frame comes as 4 bytes at 0 ms and 9 at 20 ms; the read ends at 20 ms with the
    // second poll and never takes the frame waiting at 30 ms.
    TimedSource source({{0, Bytes(f.begin(), f.begin() + 4)}, {20, Bytes(f.begin() + 4, f.end())}, {30, frame(0x90)}});
    uint8_t buf[64];
    unsigned count = collect(source, buf, sizeof buf, 300);
    EXPECT_EQ(source.polls, 2);
    EXPECT_EQ(source.nowMs, 20);
    EXPECT_EQ(Bytes(buf, buf + count), f);
}

TEST(CollectFrame, FrameBegunAtAnyPhaseArrivesWhole) {
    // 92 bytes a millisecond is 921600 baud; 200-byte bursts 40 ms apart
    // are a USB serial bridge with gaps, each shorter than the frame gap.
    struct Pace {
        std::size_t piece;
        int gapMs;
    } paces[] = {{92, 1}, {200, 40}, {7, 49}};
    // Each size is tried with each pace and with a first byte anywhere from 0 up to the 300 ms
    // limit itself, and every frame must come out whole.
    for (std::size_t size : {64u, 1024u, 2048u, 4096u}) {
        const Bytes f = frameOfSize(size);
        for (const Pace &pace : paces) {
            for (int phase : {0, 100, 200, 250, 290, 299, 300}) {
                TimedSource source(paced(f, phase, pace.piece, pace.gapMs));
                std::vector<uint8_t> buf(4096);
                unsigned count = collect(source, buf.data(), 4096, 300);
                ASSERT_EQ(Bytes(buf.begin(), buf.begin() + count), f)
                    << size << " bytes in pieces of " << pace.piece << " every " << pace.gapMs << " ms from "
                    << phase << " ms";
            }
        }
    }
}

TEST(CollectFrame, StalledFrameEndsAfterTheGap) {
    const Bytes f = frameOfSize(1024);
    const Bytes half(f.begin(), f.begin() + 512);
    struct Case {
        const char *what;
        std::deque<TimedSource::Piece> pieces;
        unsigned count;
        int endMs;
    } cases[] = {
        // The rest would come 200 ms later: the read gives up 50 ms after the last byte.
        {"stall past the limit", {{280, half}, {480, Bytes(f.begin() + 512, f.end())}}, 512, 330},
        {"gap of 51 ms past the limit", {{290, half}, {341, Bytes(f.begin() + 512, f.end())}}, 512, 340},
        // Within the limit a read waits as any read does, and no longer.
        {"stall within the limit", {{100, half}, {480, Bytes(f.begin() + 512, f.end())}}, 512, 300},
        {"stall just before the limit", {{270, half}, {480, Bytes(f.begin() + 512, f.end())}}, 512, 320},
    };
    for (Case &c : cases) {
        TimedSource source(std::move(c.pieces));
        std::vector<uint8_t> buf(4096);
        EXPECT_EQ(collect(source, buf.data(), 4096, 300), c.count) << c.what;
        EXPECT_EQ(source.nowMs, c.endMs) << c.what;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), half) << c.what;
    }
}

TEST(CollectFrame, OnlyAFrameThatCanStillCompleteKeepsTheReadGoing) {
    const Bytes f = frameOfSize(100);
    struct Case {
        const char *what;
        std::deque<TimedSource::Piece> pieces;
        unsigned bufferLength, count;
        int endMs;
    } cases[] = {
        {"no preamble", {{295, Bytes(20, 0x55)}, {310, Bytes(20, 0x55)}}, 4096, 20, 300},
        {"frame larger than the buffer", {{295, Bytes(f.begin(), f.begin() + 20)}, {310, Bytes(f.begin() + 20, f.end())}},
         64, 20, 300},
        {"frame that fits", {{295, Bytes(f.begin(), f.begin() + 20)}, {310, Bytes(f.begin() + 20, f.end())}},
         100, 100, 310},
        {"preamble cut off at the limit", {{299, {0xAA, 0xAA}}, {320, Bytes(f.begin() + 2, f.end())}}, 4096, 100, 320},
    };
    // Bytes without a preamble, or a frame that cannot fit the buffer, end the read at the limit;
    // a frame that fits, or a cut-off preamble at 299, keeps the read going until the rest
    // arrives.
    for (Case &c : cases) {
        TimedSource source(std::move(c.pieces));
        std::vector<uint8_t> buf(c.bufferLength);
        EXPECT_EQ(collect(source, buf.data(), c.bufferLength, 300), c.count) << c.what;
        EXPECT_EQ(source.nowMs, c.endMs) << c.what;
    }
}

TEST(CollectFrame, ReadsUpToTheFreeSpaceAndStopsWhenFull) {
    std::deque<TimedSource::Piece> pieces;
    // Forty 255-byte pieces, one a millisecond: 16 full pieces make 4080 bytes, so the 17th poll
    // is offered only 16 bytes of room.
    for (int i = 0; i < 40; ++i) pieces.push_back({i, Bytes(255, 0x55)});
    TimedSource source(pieces);
    std::vector<uint8_t> buf(4096 + 16, 0xEE);
    LogCapture log;
    EXPECT_EQ(collect(source, buf.data(), 4096, 300), 4096u);
    ASSERT_EQ(source.polls, 17); // 16 full pieces, then 16 bytes of the 17th
    EXPECT_EQ(source.rooms.front(), 4096u);
    EXPECT_EQ(source.rooms.back(), 16u);
    EXPECT_EQ(buf[4095], 0x55);
    // The byte just past the given length stays untouched, so the read never writes beyond its
    // length.
    EXPECT_EQ(buf[4096], 0xEE);

    // A single piece larger than the buffer fills it in one poll.
    TimedSource big({{0, Bytes(5000, 0x55)}});
    EXPECT_EQ(collect(big, buf.data(), 4096, 300), 4096u);
    EXPECT_EQ(big.polls, 1) << "one read takes all the room there is";
}

TEST(CollectFrame, FailingPollEndsAtOnce) {
    // The second poll fails; the 3 bytes already read are kept in the count, and the failure code
    // comes back as the result.
    TimedSource source({{0, Bytes{1, 2, 3}}}, 1);
    uint8_t buf[64];
    int result = 0;
    EXPECT_EQ(collect(source, buf, sizeof buf, 300, &result), 3u);
    EXPECT_EQ(result, -5);
    EXPECT_EQ(source.polls, 2);
    EXPECT_EQ(source.nowMs, 0);
}

TEST(DeliverFrame, MovesAFrameAfterStrayBytesToTheStart) {
    Bytes bytes = concat({9, 9, 9}, frame(0x60, {5, 6}));
    unsigned count = static_cast<unsigned>(bytes.size());
    // The frame found 3 bytes in is moved to the front; count shrinks to the frame's 13 bytes, and
    // the return is the offset that was skipped.
    EXPECT_EQ(IODevice::deliverFrame(&ZNTTXVDevice::check_recieve_data, bytes.data(), count), 3);
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + count), frame(0x60, {5, 6}));

    Bytes junk(12, 0x42);
    count = 12;
    // With no frame in the bytes the result is negative, and count and the bytes keep their
    // values.
    EXPECT_LT(IODevice::deliverFrame(&ZNTTXVDevice::check_recieve_data, junk.data(), count), 0);
    EXPECT_EQ(count, 12u);
}
