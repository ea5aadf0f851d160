// The client key is a secret: the reader layer's log lines about a key
// command that failed show its length but never the bytes sent.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "FakeHidReader.h"
#include "LogCapture.h"
#include "ReaderSimulator.h"
#include "ZNTTXVDevice.h"

using namespace znt::test;

namespace {

constexpr std::array<std::uint8_t, 32> kKey = {0x5A, 0xC3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                               0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B,
                                               0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1};
// Any eight key bytes in a row, as the hex dump writes them.
const std::string kKeyPart = "77 88 99 aa bb cc dd ee";

ReplyOverride silent() {
    ReplyOverride change;
    change.silent = true;
    return change;
}

TEST(ClientKeyLog, SerialReplyMissingShowsNoKey) {
    ReaderSimulator sim;
    ZNTTXVDevice device;
    ASSERT_TRUE(device.openUART(sim.path(), 921600));
    LogCapture log;
    sim.model().overrideReply(0x20, silent());
    EXPECT_FALSE(device.setZNTClientKey(kKey.data()));
    EXPECT_EQ(sim.model().clientKeyWritten(), kKey) << "the key went out";
    EXPECT_TRUE(log.contains("snd_len = 42")) << "the failure is still logged";
    EXPECT_FALSE(log.contains(kKeyPart));

    // Only that write is kept out: the next command's line shows its frame.
    sim.model().overrideReply(0x18, silent());
    const std::uint8_t samInfo[16] = {5, 0, 1, 0};
    EXPECT_FALSE(device.setSamInfo(samInfo));
    EXPECT_TRUE(log.contains("snd_len = 26"));
    EXPECT_TRUE(log.contains("aa aa aa 96 69 00 12 10 18 05 00 01 00"));
}

TEST(ClientKeyLog, HidWriteFailureShowsNoKey) {
    FakeHidReader hid;
    ZNTTXVDevice device;
    ASSERT_TRUE(device.openHID(0x0483, 0x5751));
    LogCapture log;
    hid.failWrite(0, -1);
    EXPECT_FALSE(device.setZNTClientKey(kKey.data()));
    EXPECT_TRUE(log.contains("hid_write() return")) << "the failure is still logged";
    EXPECT_FALSE(log.contains(kKeyPart));

    hid.model().overrideReply(0x20, silent());
    EXPECT_FALSE(device.setZNTClientKey(kKey.data()));
    EXPECT_TRUE(log.contains("snd_len = 42"));
    EXPECT_FALSE(log.contains(kKeyPart));
}

} // namespace
