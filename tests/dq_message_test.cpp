/*
 * Tests the DQ frame codec: request classes encode into a caller's buffer, and DQMessage::decode
 * turns a frame back into a class chosen by its instruction byte and length. A frame is a two-byte
 * big-endian length L, the class byte 0x12, the instruction byte, the body and a check byte that
 * XORs every byte before it, so a frame holds L + 3 bytes. A non-zero 8-byte key XORs the bytes
 * between the length and the check byte. The helpers below encode into a large buffer trimmed to
 * the returned length, decode from an exact copy of a frame and downcast the result to test its
 * class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <cctype>
#include <string>
#include <vector>

#include "DQFrames.h"
#include "DQMessage.h"
#include "IdentityFixtures.h"
#include "LogCapture.h"

namespace {

using namespace znt::test;

const std::uint8_t ZERO_KEY[8] = {};
const std::uint8_t KEY[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// Encodes into an 8192-byte zeroed buffer and trims it to the returned count, so an encode that
// refuses and returns 0 gives an empty frame.
Bytes encoded(DQMessage &m, const std::uint8_t *key) {
    Bytes buf(8192, 0);
    int n = m.encode(buf.data(), buf.size(), key);
    EXPECT_GE(n, 0);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Decodes with the zero key unless told otherwise; the copy means the decoder gets exactly the
// frame's bytes and nothing after them.
std::unique_ptr<DQMessage> decoded(const Bytes &frame, const std::uint8_t *key = ZERO_KEY) {
    Bytes exact = frame; // heap copy of exactly the frame's bytes
    exact.shrink_to_fit();
    return DQMessage::decode(exact.data(), exact.size(), key);
}

// Gives null both when decode returned nothing and when the message is of another class.
template <typename T> T *as(const std::unique_ptr<DQMessage> &m) { return dynamic_cast<T *>(m.get()); }

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Local time now minus 2020-01-01 00:00:00 local time, in seconds.
long long localSecondsSince2020() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // timegm reads the local broken-down time as if it were UTC, so the difference counts local
    // wall-clock seconds rather than UTC seconds.
    return static_cast<long long>(timegm(&local)) - 1577836800LL;
}

TEST(KeepaliveRequest, FrameWithAndWithoutScrambling) {
    DQKeepaliveReqMessage m;
    m.timestampMs = 0x0102030405060708ULL;
    // L = 10 covers class, instruction and the 8-byte big-endian timestamp; the check byte 0x1A is
    // 0x0A ^ 0x12 ^ 0x0A ^ (0x01 ^ ... ^ 0x08), that is 0x12 ^ 0x08.
    const Bytes clear = {0x00, 0x0A, 0x12, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x1A};
    EXPECT_EQ(encoded(m, ZERO_KEY), clear);

    Bytes scrambled = clear;
    // Only bytes 2 to 11 take the key, each with key byte (i - 2) % 8; the length bytes stay clear
    // and the check byte is taken over the scrambled bytes.
    for (std::size_t i = 2; i < 12; ++i) scrambled[i] ^= KEY[(i - 2) % 8];
    std::uint8_t edc = 0;
    for (std::size_t i = 0; i < 12; ++i) edc ^= scrambled[i];
    scrambled[12] = edc;
    Bytes withKey = encoded(m, KEY);
    EXPECT_EQ(withKey, scrambled);
    EXPECT_EQ(withKey[2], 0x12 ^ 0xA1);
    EXPECT_EQ(withKey[10], 0x07 ^ 0xA1); // key bytes 0 and 1 again at 10 and 11
    EXPECT_EQ(withKey[11], 0x08 ^ 0xB2);

    // Decoding with the same key gives a request stamped at decode time.
    auto back = decoded(withKey, KEY);
    auto *req = as<DQKeepaliveReqMessage>(back);
    ASSERT_TRUE(req);
    // The 2000 ms margin covers the whole-second stamp and a second boundary falling between the
    // two clock reads.
    EXPECT_NEAR(static_cast<double>(req->timestampMs), localSecondsSince2020() * 1000.0, 2000.0);
}

TEST(KeepaliveRequest, WithoutKeyIsLeftUnscrambledWithoutEdc) {
    DQKeepaliveReqMessage m;
    m.timestampMs = 0x0102030405060708ULL;
    LogCapture log;
    // With a null key the 13-byte frame still comes out, but unscrambled and with its check byte
    // left at 0, and an error is logged.
    Bytes f = encoded(m, nullptr);
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[2], 0x12);
    EXPECT_EQ(f[4], 0x01);
    EXPECT_EQ(f[12], 0x00);
    EXPECT_TRUE(log.contains("[error] [DQMessage::encodeEdc] key param invalid!"));
}

TEST(KeepaliveRequest, StampedWithLocalTimeInWholeSeconds) {
    DQKeepaliveReqMessage m;
    // A fresh request is stamped from local time in whole seconds, so its milliseconds are always
    // 0.
    EXPECT_EQ(m.timestampMs % 1000, 0u);
    EXPECT_NEAR(static_cast<double>(m.timestampMs), localSecondsSince2020() * 1000.0, 2000.0);
}

// FIPS-197 C.1: key 00..0F, plaintext 00112233..FF.
DQAuthReqMessage fipsAuthRequest() {
    DQAuthReqMessage m;
    m.clearField = "0123456789ABCDEFGHIJ"; // only the first 16 bytes travel
    m.blockKey = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16);
    m.blockText = std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8);
    m.blockValue = 0xFFEEDDCCBBAA9988ULL;
    return m;
}
const Bytes FIPS_CIPHER = {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30,
                           0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5, 0x5A};

// With tail type 0 the frame is 37 bytes: L = 34, class, instruction 0x09, 16 bytes of clearField,
// one 16-byte block and the check byte. It is the same under the zero key, KEY and no key, and
// nothing is logged.
TEST(AuthRequest, WithoutTailIs37BytesAndNeverScrambled) {
    DQAuthReqMessage m = fipsAuthRequest();
    m.tailType = 0;
    for (const std::uint8_t *key : {ZERO_KEY, KEY, static_cast<const std::uint8_t *>(nullptr)}) {
        LogCapture log;
        Bytes f = encoded(m, key);
        ASSERT_EQ(f.size(), 37u);
        EXPECT_EQ(f[0], 0x00);
        EXPECT_EQ(f[1], 34);
        EXPECT_EQ(f[2], 0x12);
        EXPECT_EQ(f[3], 0x09);
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 20), bytesOf("0123456789ABCDEF"));
        // The test expects the block to be blockText followed by blockValue with its lowest byte
        // first, enciphered under blockKey.
        EXPECT_EQ(Bytes(f.begin() + 20, f.begin() + 36), FIPS_CIPHER);
        std::uint8_t edc = 0;
        for (std::size_t i = 0; i < 36; ++i) edc ^= f[i];
        EXPECT_EQ(f[36], edc);
        EXPECT_FALSE(log.contains("key param invalid!"));
    }
}

// A clearField shorter than 16 bytes is padded with zeros, and an empty key and text give an
// all-zero key and block.
TEST(AuthRequest, ShortTextsAreZeroFilled) {
    DQAuthReqMessage m;
    m.tailType = 0;
    m.clearField = "ab";
    m.blockKey = "";
    m.blockText = "";
    Bytes f = encoded(m, ZERO_KEY);
    Bytes clear(16, 0);
    clear[0] = 'a';
    clear[1] = 'b';
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 20), clear);
    // AES-128 of the zero block under the zero key.
    const Bytes zeroCipher = {0x66, 0xE9, 0x4B, 0xD4, 0xEF, 0x8A, 0x2C, 0x3B,
                              0x88, 0x4C, 0xFA, 0x59, 0xCA, 0x34, 0x2B, 0x2E};
    EXPECT_EQ(Bytes(f.begin() + 20, f.begin() + 36), zeroCipher);
}

// Takes the bytes between the fixed 36-byte head and the check byte and XORs byte i with byte i %
// 8 of mask, lowest byte first; with 0x8877665544332211 the first tail byte takes 0x11 and the
// second 0x22.
Bytes tailOf(const Bytes &frame, std::uint64_t mask) {
    Bytes tail(frame.begin() + 36, frame.end() - 1);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] ^= static_cast<std::uint8_t>(mask >> (8 * (i % 8)));
    return tail;
}

// The default tail is tailType, tailByte, then length-prefixed blockText, tailItem1, tailItem2 and
// tailItem3, and L grows by the tail's size.
TEST(AuthRequest, DefaultTailCarriesBuildTextAndProgramName) {
    DQAuthReqMessage m;
    EXPECT_EQ(m.tailType, 1);
    EXPECT_EQ(m.tailItem1, clientBuildString());
    EXPECT_EQ(m.tailItem3, processNameString());
    m.blockText = "TXT";
    Bytes f = encoded(m, KEY);
    Bytes tail = {0x01, 0x00, 3, 'T', 'X', 'T'};
    tail.push_back(static_cast<std::uint8_t>(m.tailItem1.size()));
    tail.insert(tail.end(), m.tailItem1.begin(), m.tailItem1.end());
    tail.push_back(0); // tailItem2, empty, still sent because tailItem3 follows
    tail.push_back(static_cast<std::uint8_t>(m.tailItem3.size()));
    tail.insert(tail.end(), m.tailItem3.begin(), m.tailItem3.end());
    ASSERT_EQ(f.size(), 37 + tail.size());
    EXPECT_EQ(f[0] * 256 + f[1], static_cast<int>(34 + tail.size()));
    // blockValue 0: the tail reads in clear.
    EXPECT_EQ(Bytes(f.begin() + 36, f.end() - 1), tail);

    // A non-zero blockValue masks the tail with its bytes lowest first, so tail byte 8 at frame
    // index 44 reuses mask byte 0x11, and the check byte is taken over the masked bytes.
    m.blockValue = 0x8877665544332211ULL;
    Bytes masked = encoded(m, KEY);
    EXPECT_EQ(masked[36], 0x01 ^ 0x11);
    EXPECT_EQ(masked[37], 0x00 ^ 0x22);
    EXPECT_EQ(masked[44], tail[8] ^ 0x11);
    EXPECT_EQ(tailOf(masked, m.blockValue), tail);
    std::uint8_t edc = 0;
    for (std::size_t i = 0; i + 1 < masked.size(); ++i) edc ^= masked[i];
    EXPECT_EQ(masked.back(), edc);
}

TEST(AuthRequest, TailForms) {
    // Each case sets tail type and texts; the expected bytes follow the four fixed tail bytes.
    struct Case {
        const char *what;
        std::uint8_t type;
        const char *items[4];
        // From the cases: types 1 and 2 write items 1 to 3 as length and text, dropping empty
        // items at the end but always keeping item 1; type 3 writes only non-empty items as
        // number, length and text, including item 4; type 7 writes nothing more.
        Bytes tail; // after type, tailByte and blockText "B"
    } cases[] = {
        {"type 1, item 1 only", 1, {"one", "", "", "four"}, {3, 'o', 'n', 'e'}},
        {"type 1, empty item 1 still sent", 1, {"", "", "", ""}, {0}},
        {"type 2, items 1 and 2", 2, {"a", "bc", "", ""}, {1, 'a', 2, 'b', 'c'}},
        {"type 2, all three", 2, {"a", "b", "c", "d"}, {1, 'a', 1, 'b', 1, 'c'}},
        {"type 3, item 4 only", 3, {"", "", "", "dd"}, {4, 2, 'd', 'd'}},
        {"type 3, items 1 and 3", 3, {"a", "", "ccc", ""}, {1, 1, 'a', 3, 3, 'c', 'c', 'c'}},
        {"type 7, nothing after the block text", 7, {"a", "b", "c", "d"}, {}},
    };
    for (const auto &c : cases) {
        DQAuthReqMessage m;
        m.tailType = c.type;
        m.tailByte = 0x5C;
        m.blockText = "B";
        m.tailItem1 = c.items[0];
        m.tailItem2 = c.items[1];
        m.tailItem3 = c.items[2];
        m.tailItem4 = c.items[3];
        m.blockValue = 0x0102030405060708ULL;
        // The fixed start of every tail: type, tailByte 0x5C, blockText length 1 and 'B'.
        Bytes expected = {c.type, 0x5C, 1, 'B'};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // The zero key leaves the frame as it is, so tailOf only has to undo the blockValue mask.
        EXPECT_EQ(tailOf(encoded(m, ZERO_KEY), m.blockValue), expected) << c.what;
    }
}

TEST(AuthRequest, TailTextOver255BytesIsRefused) {
    DQAuthReqMessage m;
    m.tailItem3 = std::string(256, 'x');
    LogCapture log;
    Bytes buf(8192, 0);
    // A 256-byte text does not fit its one-byte length, so encode returns 0, writes no byte of the
    // buffer and logs the length.
    EXPECT_EQ(m.encode(buf.data(), buf.size(), ZERO_KEY), 0);
    EXPECT_EQ(buf, Bytes(8192, 0));
    EXPECT_TRUE(log.contains("Tail text too long! len = 256"));
    m.tailItem3 = std::string(255, 'x');
    // Index 36 + 3 skips type, tailByte and the empty blockText's length byte; + 1 + item 1 passes
    // item 1; + 1 passes empty item 2's length byte, landing on item 3's length, which must read
    // 255.
    EXPECT_EQ(encoded(m, ZERO_KEY).at(36 + 3 + 1 + m.tailItem1.size() + 1), 255);
}

// The 255-byte limit is checked only for texts the chosen tail type writes; a long text it leaves
// out passes and does not reach the frame.
TEST(AuthRequest, OnlyTheTextsTheTailSendsAreLimited) {
    const std::string longText(300, 'L');
    struct Case {
        const char *what;
        std::uint8_t type;
        std::string DQAuthReqMessage::*field;
        bool refused;
    } cases[] = {
        {"type 0 sends no tail: block text", 0, &DQAuthReqMessage::blockText, false},
        {"type 0 sends no tail: item 1", 0, &DQAuthReqMessage::tailItem1, false},
        {"type 1 never sends item 4", 1, &DQAuthReqMessage::tailItem4, false},
        {"type 7 sends only the block text: item 1", 7, &DQAuthReqMessage::tailItem1, false},
        {"type 1 sends the block text", 1, &DQAuthReqMessage::blockText, true},
        {"type 2 sends item 2", 2, &DQAuthReqMessage::tailItem2, true},
        {"type 3 sends item 4", 3, &DQAuthReqMessage::tailItem4, true},
        {"type 7 sends the block text", 7, &DQAuthReqMessage::blockText, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DQAuthReqMessage m;
        m.tailType = c.type;
        m.*c.field = longText;
        LogCapture log;
        Bytes buf(8192, 0);
        const int length = m.encode(buf.data(), buf.size(), ZERO_KEY);
        EXPECT_EQ(log.contains("Tail text too long! len = 300"), c.refused);
        if (c.refused) {
            EXPECT_EQ(length, 0);
            continue;
        }
        ASSERT_GT(length, 0);
        // The long text itself is nowhere in the frame.
        const Bytes frame(buf.begin(), buf.begin() + length);
        // Searching for the text's first 16 'L' bytes shows that no run of it was written anywhere
        // in the frame.
        EXPECT_EQ(std::search(frame.begin(), frame.end(), longText.begin(), longText.begin() + 16), frame.end());
    }
}

TEST(ReadRequest, Frames) {
    DQReadReqMessage m;
    // The default frame has L = 17: readWord 0xFF03 lowest byte first as 03 FF, 12 zero bytes of
    // readBlock, readByte 0, no data and check byte 0xCE.
    const Bytes plain = {0x00, 0x11, 0x12, 0x31, 0x03, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xCE};
    EXPECT_EQ(encoded(m, ZERO_KEY), plain);

    m.readWord = 0x1234;
    m.readBlock = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.readByte = 0x77;
    m.readData.assign(46, 0xCC);
    // With 46 data bytes L becomes 63 and the frame 66 bytes: word at 4 and 5, block at 6 to 17,
    // byte at 18, data at 19 to 64.
    Bytes f = encoded(m, ZERO_KEY);
    ASSERT_EQ(f.size(), 66u);
    EXPECT_EQ(f[1], 63);
    EXPECT_EQ(f[4], 0x34);
    EXPECT_EQ(f[5], 0x12);
    EXPECT_EQ(f[6], 1);
    EXPECT_EQ(f[17], 12);
    EXPECT_EQ(f[18], 0x77);
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 65), Bytes(46, 0xCC));
    auto back = decoded(f);
    auto *req = as<DQReadReqMessage>(back);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->readWord, 0xFF03); // a decoded request keeps its defaults
    EXPECT_TRUE(req->readData.empty());
}

TEST(ReadRequest, OtherDataLengthsAreRefused) {
    // readData may only be empty or exactly 46 bytes; 1, 45 and 47 are refused with 0, an
    // untouched buffer and a log that names the length.
    for (std::size_t size : {1u, 45u, 47u}) {
        DQReadReqMessage m;
        m.readData.assign(size, 0xAB);
        LogCapture log;
        Bytes buf(8192, 0);
        EXPECT_EQ(m.encode(buf.data(), buf.size(), ZERO_KEY), 0);
        EXPECT_EQ(buf, Bytes(8192, 0));
        EXPECT_TRUE(log.contains("[error] [DQReadReqMessage::encode] Invalid data (data_len = " +
                                 std::to_string(size) + ": ["));
    }
}

TEST(Encode, TooSmallBufferWritesNothing) {
    DQReadReqMessage read;
    DQKeepaliveReqMessage keepalive;
    DQAuthReqMessage auth;
    for (DQMessage *m : {static_cast<DQMessage *>(&read), static_cast<DQMessage *>(&keepalive),
                         static_cast<DQMessage *>(&auth)}) {
        // 12 bytes is one short of the smallest request frame, the 13-byte keepalive, so each
        // request returns 0 and leaves the buffer untouched.
        Bytes buf(12, 0);
        EXPECT_EQ(m->encode(buf.data(), buf.size(), ZERO_KEY), 0);
        EXPECT_EQ(buf, Bytes(12, 0));
    }
}

TEST(Encode, ResponsesWriteNothing) {
    DQAuthRspMessage auth;
    DQKeepaliveRspMessage keepalive;
    DQReadRspMessage read;
    DQExchangeRspMessage exchange;
    for (DQMessage *m : {static_cast<DQMessage *>(&auth), static_cast<DQMessage *>(&keepalive),
                         static_cast<DQMessage *>(&read), static_cast<DQMessage *>(&exchange)}) {
        Bytes buf(64, 0);
        // Response classes encode nothing and return 0, whatever the buffer size.
        EXPECT_EQ(m->encode(buf.data(), buf.size(), ZERO_KEY), 0);
        EXPECT_EQ(buf, Bytes(64, 0));
    }
    DQReadReqMessage request;
    Bytes frame = dqFrame(0x31, Bytes(15, 0));
    // On a request class, decodeData of a read response frame also returns 0.
    EXPECT_EQ(request.decodeData(frame.data(), 17), 0);
}

TEST(Decode, FrameChecks) {
    struct Case { const char *what; Bytes frame; const char *log; } cases[] = {
        {"bad check byte", [] { Bytes f = dqFrame(0x0A, Bytes(8, 1)); f.back() ^= 0x40; return f; }(),
         "[error] [DQMessage::decode] Error EDC failed! edc : 18, byteBuf : 82, len = 10"},
        {"bad class byte", dqFrame(0x0A, Bytes(8, 0), nullptr, 0x13), "Error cmdCla 13"},
        {"unknown instruction", dqFrame(0x33, Bytes(8, 0)), "Error cmdIns 33"},
        {"keepalive of L 11", dqFrame(0x0A, Bytes(9, 0)), "Error message length! cmdIns = 0A, len = 11"},
        {"authentication below a status and its data", dqFrame(0x09, Bytes(5, 0)),
         "Error message length! cmdIns = 09, len = 7"},
        {"read response without status", dqFrame(0x31, {}), "Error message length! cmdIns = 31, len = 2"},
        {"exchange response without status", dqFrame(0x32, {}), "Error message length! cmdIns = 32, len = 2"},
        {"no command bytes", Bytes{0x00, 0x01, 0x12, 0x13}, "Error frame length! len = 1, rcvlen = 4"},
        {"only a length", Bytes{0x00}, "Error frame length! len = 0, rcvlen = 1"},
        {"nothing", Bytes{}, "Error frame length! len = 0, rcvlen = 0"},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_FALSE(decoded(c.frame)) << c.what;
        // On failure the first captured log line is printed to show what was logged instead.
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

TEST(Decode, FrameClaimingMoreThanArrivedIsRefused) {
    Bytes f = dqFrame(0x32, {0x33, 0x00, 0x01, 0x00, 0x00});
    // Every frame with one or more bytes cut from its end claims more than arrived and is refused
    // on length.
    for (std::size_t cut = 1; cut < f.size(); ++cut) {
        Bytes part(f.begin(), f.end() - static_cast<std::ptrdiff_t>(cut));
        LogCapture log;
        EXPECT_FALSE(decoded(part)) << cut;
        EXPECT_TRUE(log.contains("Error frame length!")) << cut;
    }
    // Bytes after the frame are left alone.
    Bytes longer = f;
    longer.insert(longer.end(), {0xDE, 0xAD});
    auto m = decoded(longer);
    ASSERT_TRUE(as<DQExchangeRspMessage>(m));
    // The payload is the body after its status byte; the two extra bytes are not taken in.
    EXPECT_EQ(as<DQExchangeRspMessage>(m)->payload, (Bytes{0x00, 0x01, 0x00, 0x00}));
}

TEST(Decode, ZeroKeyLeavesTheFrameAndAKeyIsUndone) {
    Bytes body = {0x00, 'p', 'a', 'y', 'l', 'o', 'a', 'd', '!', '!'};
    for (const std::uint8_t *key : {ZERO_KEY, KEY}) {
        // dqFrame scrambles with the given key, and decoding with the same key undoes it; the zero
        // key changes no byte.
        auto m = decoded(dqFrame(0x31, body, key), key);
        auto *rsp = as<DQReadRspMessage>(m);
        ASSERT_TRUE(rsp);
        EXPECT_EQ(rsp->status, 0x00);
        EXPECT_EQ(rsp->payload, Bytes(body.begin() + 1, body.end()));
    }
    // Without a key the frame is read as it came.
    auto m = decoded(dqFrame(0x31, body), nullptr);
    ASSERT_TRUE(as<DQReadRspMessage>(m));
}

// A status 0 auth response takes the 16 bytes after the status as authData.
TEST(Decode, AuthenticationFrames) {
    Bytes body(17, 0);
    for (int i = 1; i <= 16; ++i) body[i] = static_cast<std::uint8_t>(i);
    auto m = decoded(dqFrame(0x09, body));
    auto *rsp = as<DQAuthRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->cmdIns, 0x09);
    EXPECT_EQ(rsp->status, 0);
    EXPECT_EQ(rsp->authData[0], 1);
    EXPECT_EQ(rsp->authData[15], 16);

    body[0] = 0x05;
    LogCapture log;
    // A non-zero status leaves authData zero and logs the status in hex.
    m = decoded(dqFrame(0x09, body));
    rsp = as<DQAuthRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->status, 5);
    EXPECT_EQ(rsp->authData, (std::array<std::uint8_t, 16>{}));
    EXPECT_TRUE(log.contains("[error] [DQAuthRspMessage::decodeData] status : 05"));

    // L = 20: logged with a dump of the frame, still a response.
    log.clear();
    m = decoded(dqFrame(0x09, Bytes(18, 0)));
    EXPECT_TRUE(as<DQAuthRspMessage>(m));
    EXPECT_TRUE(log.contains("Error message length! cmdIns = 09, len = 20, data : \n0000: 00 14 12 09"));

    // L of 34 or more: a request, with its defaults.
    m = decoded(dqFrame(0x09, Bytes(32, 0xEE)));
    auto *req = as<DQAuthReqMessage>(m);
    ASSERT_TRUE(req);
    EXPECT_TRUE(req->blockText.empty());
    EXPECT_EQ(req->tailType, 1);
}

TEST(Decode, KeepaliveResponse) {
    // The keepalive response body is a status and two big-endian 64-bit values, sent scrambled
    // under KEY.
    Bytes body = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    auto m = decoded(dqFrame(0x0A, body, KEY), KEY);
    auto *rsp = as<DQKeepaliveRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->status, 0);
    EXPECT_EQ(rsp->firstValue, 0x0102030405060708ULL);
    EXPECT_EQ(rsp->secondValue, 0x1020304050607080ULL);
}

TEST(Decode, ReadResponses) {
    // A status other than 0 or 0x90 keeps no payload, and decodeData returns 0 on such a frame.
    auto m = decoded(dqFrame(0x31, {0x5A, 1, 2, 3}));
    auto *rsp = as<DQReadRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->status, 0x5A);
    EXPECT_TRUE(rsp->payload.empty());
    EXPECT_EQ(rsp->decodeData(dqFrame(0x31, {0x5A, 1, 2, 3}).data(), 6), 0);

    // Status 0 keeps L - 3 bytes and reads no identity from them.
    Bytes body = {0x00};
    body.resize(30, 0x41);
    // Body 30 gives L = 32, so the payload holds 32 - 3 = 29 bytes.
    m = decoded(dqFrame(0x31, body));
    rsp = as<DQReadRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->payload.size(), 29u);
    EXPECT_FALSE(rsp->userInfo);
    EXPECT_EQ(rsp->recordHead, (std::array<std::uint8_t, 8>{}));
}

// A status 0x90 body: head, prefix, flags, then the record.
Bytes identityBody(std::uint8_t flag0, std::uint8_t flag1, const Bytes &record) {
    // Status 0x90, 8-byte head 1 to 8, 8-byte prefix 0xA0 to 0xA7, then the two flag bytes.
    Bytes body = {0x90, 1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, flag0, flag1};
    body.insert(body.end(), record.begin(), record.end());
    return body;
}

TEST(Decode, ReadResponseWithRawRecordReachingTheLastBodyByte) {
    Bytes record;
    appendField(record, rawBlock(residentCard()));
    // Flags 0x80 0x00 with a raw block field; the record runs to the body's last byte.
    Bytes frame = dqFrame(0x31, identityBody(0x80, 0x00, record));
    auto m = decoded(frame);
    auto *rsp = as<DQReadRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->status, 0x90);
    // frame.size() - 6 equals L - 3, the whole body after the status byte.
    EXPECT_EQ(rsp->payload.size(), frame.size() - 6);
    ASSERT_TRUE(rsp->userInfo);
    EXPECT_EQ(rsp->userInfo->idNumber, "110101199001011234");
    // prefixHex is the prefix bytes written as upper-case hex.
    EXPECT_EQ(rsp->userInfo->prefixHex, "A0A1A2A3A4A5A6A7");
    EXPECT_EQ(*rsp->userInfo->rawWlt, wltPhoto());
    EXPECT_EQ(rsp->recordHead, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rsp->recordPrefix, (std::array<std::uint8_t, 8>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(rsp->recordFlags, (std::array<std::uint8_t, 2>{0x80, 0x00}));
}

TEST(Decode, IdentityFieldsEndBeforeTheCheckByte) {
    // The last field's length claims one byte more than the body holds: it
    // is cut at the body's end, and the check byte is not taken into it.
    Bytes record;
    appendField(record, std::string_view("Name"));
    // A hand-built second field: two length bytes claiming 5, followed by only four bytes.
    record.push_back(0x00);
    record.push_back(0x05);
    record.insert(record.end(), {'M', 'A', 'L', 'E'});
    auto m = decoded(dqFrame(0x32, identityBody(0x00, 0x06, record)));
    auto *rsp = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(rsp);
    ASSERT_TRUE(rsp->userInfo);
    EXPECT_EQ(rsp->userInfo->name, "Name");
    EXPECT_EQ(rsp->userInfo->sexText, "MALE");
}

TEST(Decode, ExchangeResponses) {
    // With status 0x33 and nine bytes after it, the test expects the first two bytes of each of
    // the two four-byte groups as codes, 0x1234 and 0xABCD.
    auto m = decoded(dqFrame(0x32, {0x33, 0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD, 0xEE, 0xEE, 0x99}));
    auto *rsp = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->payload.size(), 9u);
    EXPECT_EQ(rsp->codes, (std::vector<std::uint16_t>{0x1234, 0xABCD}));

    // With only four bytes after status 0x33 the bytes stay in the payload but no codes are taken.
    m = decoded(dqFrame(0x32, {0x33, 0x12, 0x34, 0xFF, 0xFF}));
    rsp = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_TRUE(rsp->codes.empty());
    EXPECT_EQ(rsp->payload, (Bytes{0x12, 0x34, 0xFF, 0xFF}));

    // Status 0 takes no codes even when the bytes are there.
    m = decoded(dqFrame(0x32, {0x00, 0x12, 0x34, 0xFF, 0xFF, 0xAB, 0xCD}));
    rsp = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_TRUE(rsp->codes.empty());
    EXPECT_EQ(rsp->payload.size(), 6u);

    Bytes record;
    appendField(record, std::string_view("810000198512120021"));
    // A status 0x90 exchange response with flags 0x00 0x40 reads its identity, and no codes are
    // taken.
    m = decoded(dqFrame(0x32, identityBody(0x00, 0x40, record)));
    rsp = as<DQExchangeRspMessage>(m);
    ASSERT_TRUE(rsp && rsp->userInfo);
    EXPECT_EQ(rsp->userInfo->cardType, "J");
    EXPECT_TRUE(rsp->codes.empty());
}

TEST(Decode, IdentityThatFailsLeavesNoRecord) {
    Bytes record;
    // A single 1279-byte field fails the identity read, which leaves userInfo empty while the
    // status stays 0x90.
    appendField(record, Bytes(1279, 0));
    auto m = decoded(dqFrame(0x31, identityBody(0x80, 0x00, record)));
    auto *rsp = as<DQReadRspMessage>(m);
    ASSERT_TRUE(rsp);
    EXPECT_FALSE(rsp->userInfo);
    EXPECT_EQ(rsp->status, 0x90);
}

TEST(Decode, EveryRequestComesBackAsItsClass) {
    DQAuthReqMessage auth;
    DQKeepaliveReqMessage keepalive;
    DQReadReqMessage read;
    // The default auth request has L of 34 or more, so it decodes as a request; keepalive and read
    // come back through a KEY round trip.
    EXPECT_TRUE(as<DQAuthReqMessage>(decoded(encoded(auth, ZERO_KEY))));
    EXPECT_TRUE(as<DQKeepaliveReqMessage>(decoded(encoded(keepalive, KEY), KEY)));
    EXPECT_TRUE(as<DQReadReqMessage>(decoded(encoded(read, KEY), KEY)));
}

// Whether each character fits its place in the shape: 'A' upper-case
// letter, 'a' lower-case letter, '9' digit, '#' blank or digit, else itself.
bool hasShape(const std::string &text, const std::string &shape) {
    // Texts of another length never match, whatever their characters.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok;
        switch (shape[i]) {
        case 'A': ok = std::isupper(c); break;
        case 'a': ok = std::islower(c); break;
        case '9': ok = std::isdigit(c); break;
        case '#': ok = c == ' ' || std::isdigit(c); break;
        // Any other shape character must match the text literally, as the space, colons and
        // underscore do.
        default: ok = c == static_cast<unsigned char>(shape[i]);
        }
        if (!ok) return false;
    }
    return true;
}

TEST(BuildText, NamesCompilerDateAndTime) {
    // The build text is a compiler tag, major version times 100 plus minor, then the build date
    // and time.
    const std::string text = clientBuildString();
#if defined(__clang__)
    const std::string head = "LINUX_CLANG" + std::to_string(__clang_major__ * 100 + __clang_minor__) + "_";
#else
    const std::string head = "LINUX_GCC" + std::to_string(__GNUC__ * 100 + __GNUC_MINOR__) + "_";
#endif
    ASSERT_EQ(text.substr(0, head.size()), head);
    // "Sep  2 2024_15:54:38"
    EXPECT_TRUE(hasShape(text.substr(head.size()), "Aaa #9 9999_99:99:99")) << text;
}

// The program name is compared with this test binary's file name, with no folder or extension.
TEST(ProgramName, IsTheFileNameWithoutFolder) { EXPECT_EQ(processNameString(), "dq_message_test"); }

} // namespace
