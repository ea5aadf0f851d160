// The client's device and provisioning operations, called on the test's own
// thread against readers on pseudo-terminals and the HID seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Aes128.h"
#include "FakeHidReader.h"
#include "LogCapture.h"
#include "ReaderModel.h"
#include "ReaderSimulator.h"
#include "RecordingHandler.h"
#include "SamId.h"
#include "ZNTClient.h"

using namespace znt::test;

namespace {

// The fixture writes this key to the client key file, and encryptedHalf encrypts with it. The
// client therefore has to read that file to recover the halves.
const std::uint8_t kDecryptionKey[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                         0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};

// What the reader returns for a key half: the text, zero padded to a block,
// encrypted under the decryption key.
Block16 encryptedHalf(const std::string &text) {
    // Text longer than 16 bytes is cut to 16, and shorter text is followed by zero bytes. The
    // tests expect the decrypted half to end at the first zero, so "x" comes back as "x" and "" as
    // an empty string.
    Block16 block{};
    std::memcpy(block.data(), text.data(), std::min<std::size_t>(text.size(), 16));
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    aes128ExpandKey(roundKeys, kDecryptionKey);
    aes128EncryptBlock(block.data(), roundKeys);
    return block;
}

// Changes only the reply's status byte SW3; these tests pass 0x01 to make the reader refuse the
// overridden command.
ReplyOverride withStatus(std::uint8_t sw3) {
    ReplyOverride change;
    change.sw3 = sw3;
    return change;
}

class ClientDeviceTest : public ::testing::Test {
protected:
    // Each test gets its own folder from mkdtemp, and the key file and sysfs root point into it,
    // so the defaults under /etc and /sys are not used. mkdtemp replaces the X characters in
    // place, which is why name is a writable array.
    ClientDeviceTest() {
        char name[] = "/tmp/znt-clientdev-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        dir = name;
        client.clientKeyFile = dir + "/client.key";
        client.sysfsRoot = dir;
    }
    // Deletes the folder and everything in it; the single quotes keep the path as one shell word.
    ~ClientDeviceTest() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Writes the key as 32 lower-case hex digits and a newline, then applies mode. The inner
    // braces close the stream before chmod, so the file is complete when its rights change.
    void writeKeyFile(mode_t mode) {
        std::string hex;
        for (std::uint8_t b : kDecryptionKey) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        { std::ofstream(client.clientKeyFile) << hex << "\n"; }
        ASSERT_EQ(chmod(client.clientKeyFile.c_str(), mode), 0);
    }

    LogCapture log;
    std::string dir;
    ZNTClient client;
};

// A fresh client has opened nothing, started no thread and holds the defaults listed here. The
// second client checks the three paths that the fixture overrode on the first. Construction must
// log nothing.
TEST_F(ClientDeviceTest, ConstructionTouchesNothingAndSetsTheDefaults) {
    EXPECT_FALSE(client.session.is_open());
    EXPECT_EQ(client.device, nullptr);
    EXPECT_TRUE(client.serverHost.empty());
    EXPECT_TRUE(client.serverPort.empty());
    EXPECT_FALSE(client.running);
    EXPECT_FALSE(client.stopRequested);
    EXPECT_FALSE(client.agentThread.joinable());
    EXPECT_EQ(client.mode, 0);
    EXPECT_EQ(client.vid, 0x0400);
    EXPECT_EQ(client.pid, 0x9665);
    EXPECT_EQ(client.baud, 921600);
    EXPECT_TRUE(client.uartPort.empty());
    EXPECT_EQ(client.handler, nullptr);
    ZNTClient defaults;
    EXPECT_EQ(defaults.clientKeyFile, "/etc/velcaro/client.key");
    EXPECT_EQ(defaults.sysfsRoot, "/sys");
    EXPECT_EQ(defaults.devRoot, "/dev");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ClientDeviceTest, LoadOpensTheReaderAndCachesItsIdentity) {
    ReaderSimulator sim;
    sim.model().setFirmware("TXV-R7 V3.00");
    sim.model().setSerialNumber("TXC777XYZ123");
    // The load reads firmware and serial number from the reader and keeps both in the client's
    // fields.
    ASSERT_TRUE(client.loadUARTDevice(sim.path(), 921600));
    ASSERT_NE(client.device, nullptr);
    EXPECT_EQ(client.firmVersion, "TXV-R7 V3.00");
    EXPECT_EQ(client.serialNum, "TXC777XYZ123");
    // The reader's active state: LED 9 off, then LED 8 on.
    using Led = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(sim.model().ledHistory(), (std::vector<Led>{{0, 9}, {1, 8}}));
    EXPECT_FALSE(log.contains("Device firm version")) << "only the HID load logs its identity";

    // A failed load drops the reader but keeps the cached texts.
    EXPECT_FALSE(client.loadUARTDevice(dir + "/no-such-port", 921600));
    EXPECT_EQ(client.device, nullptr);
    EXPECT_EQ(client.serialNum, "TXC777XYZ123");
}

// The fake HID reader answers with its default identity, TXV-R5 V2.01 and TXC123ABCDEF.
// setPresent(false) makes the next open fail, and that failed load leaves device null.
TEST_F(ClientDeviceTest, HidLoadLogsTheReadersIdentity) {
    FakeHidReader hid(client.vid, client.pid);
    ASSERT_TRUE(client.loadHIDDevice(client.vid, client.pid));
    EXPECT_TRUE(log.contains("[info] [ZNTClient::loadHIDDevice] Device firm version : TXV-R5 V2.01"));
    EXPECT_TRUE(log.contains("[info] [ZNTClient::loadHIDDevice] Device Serial Number : TXC123ABCDEF"));
    hid.setPresent(false);
    EXPECT_FALSE(client.loadHIDDevice(client.vid, client.pid));
    EXPECT_EQ(client.device, nullptr);
}

// Every firmware text that passes holds TXV in some mix of letter cases, and the ones without it
// fail. Each case gets its own simulator. A failed probe must also leave no reader open, and a
// path that does not exist fails.
TEST_F(ClientDeviceTest, ProbeAcceptsTxvReadersOnly) {
    struct Case {
        const char *firmware;
        bool passes;
    } cases[] = {
        {"TXV-R5 V2.01", true}, {"txv-lower", true}, {"TxV", true},
        {"ABC-R5", false},      {"TX", false},       {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firmware);
        ReaderSimulator sim;
        sim.model().setFirmware(c.firmware);
        EXPECT_EQ(client.probeUARTDevice(sim.path(), 921600), c.passes);
        EXPECT_EQ(client.device != nullptr, c.passes) << "a failed probe leaves no reader open";
    }
    EXPECT_FALSE(client.probeUARTDevice(dir + "/no-such-port", 921600));
}

// Ports are probed in the given order, and only passing ones are listed, each with the serial
// number it reported. The client keeps the last probe's reader: open after the passing third port,
// null after a scan that ends on the failing first port.
TEST_F(ClientDeviceTest, ScanListsEveryPassingPortInOrder) {
    ReaderSimulator first, second, third;
    first.model().setFirmware("OTHER");
    second.model().setSerialNumber("TXC000SECOND");
    third.model().setSerialNumber("TXC000THIRD0");
    auto found = client.scanUARTDevices({first.path(), second.path(), third.path()});
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(found, (std::vector<Pair>{{second.path(), "TXC000SECOND"}, {third.path(), "TXC000THIRD0"}}));
    ASSERT_NE(client.device, nullptr) << "the reader of the last port probed";
    EXPECT_EQ(client.serialNum, "TXC000THIRD0");

    found = client.scanUARTDevices({second.path(), first.path()});
    EXPECT_EQ(found, (std::vector<Pair>{{second.path(), "TXC000SECOND"}}));
    EXPECT_EQ(client.device, nullptr) << "the last probe failed";
    EXPECT_TRUE(client.scanUARTDevices({}).empty());
}

// The decrypted halves come back as text ending at the zero padding. A 15-character half has one
// zero after it, while a 16-character half fills the block and needs none.
TEST_F(ClientDeviceTest, LoadDecryptsTheClientKeyWithTheProtectedKey) {
    writeKeyFile(0600);
    ReaderSimulator sim;
    sim.model().setClientKeyBlocks(encryptedHalf("first-half-0123"), encryptedHalf("second-half-4567"));
    ASSERT_TRUE(client.loadUARTDevice(sim.path(), 921600));
    EXPECT_EQ(client.clientKey1, "first-half-0123");
    EXPECT_EQ(client.clientKey2, "second-half-4567") << "16 characters: the whole block";
    EXPECT_TRUE(client.loadClientKey());

    // Changing the blocks in the model and loading again shows that loadClientKey asks the reader
    // each time rather than reusing the earlier halves.
    sim.model().setClientKeyBlocks(encryptedHalf(""), encryptedHalf("x"));
    EXPECT_TRUE(client.loadClientKey());
    EXPECT_EQ(client.clientKey1, "") << "a block whose first byte is zero";
    EXPECT_EQ(client.clientKey2, "x");
}

// For every cause of failure, the halves keep their earlier values and loadClientKey returns
// false, yet loadUARTDevice still succeeds. A mode of 0 means no key file is written. The file is
// removed at the top of each case so that cases do not leak into each other.
TEST_F(ClientDeviceTest, KeyLoadFailuresKeepTheHalvesAndTheLoadStillSucceeds) {
    struct Case {
        const char *what;
        mode_t keyFileMode;  // 0: no key file
        bool refuseKeyCommand;
        const char *logged;
    } cases[] = {
        {"reader refuses the key command", 0600, true, nullptr},
        {"no key file", 0, false, "Client key decryption key unavailable"},
        {"key file readable by the group", 0640, false, "group or others"},
        {"key file readable by others", 0604, false, "group or others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(client.clientKeyFile.c_str());
        if (c.keyFileMode) writeKeyFile(c.keyFileMode);
        log.clear();
        ReaderSimulator sim;
        sim.model().setClientKeyBlocks(encryptedHalf("new1"), encryptedHalf("new2"));
        if (c.refuseKeyCommand) sim.model().overrideReply(0x21, withStatus(0x01));
        client.clientKey1 = "old1";
        client.clientKey2 = "old2";
        EXPECT_TRUE(client.loadUARTDevice(sim.path(), 921600));
        EXPECT_EQ(client.clientKey1, "old1");
        EXPECT_EQ(client.clientKey2, "old2");
        EXPECT_FALSE(client.loadClientKey());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
            EXPECT_TRUE(log.contains(client.clientKeyFile));
        }
        // The decryption key never reaches a log line.
        for (const auto &line : log.lines()) {
            // Searches for the first eight hex digits of the key file's text, in both letter
            // cases.
            EXPECT_EQ(line.find("2b7e1516"), std::string::npos) << line;
            EXPECT_EQ(line.find("2B7E1516"), std::string::npos) << line;
        }
    }
    // With the reader dropped, loadClientKey has no reader to ask and fails.
    client.device.reset();
    EXPECT_FALSE(client.loadClientKey()) << "no reader";
}

// With a serial reader open, the key goes to it and the HID reader is never opened. With none
// open, setClientKey opens the HID reader at the client's vid and pid. A refused 0x20 command, or
// an absent HID reader, makes it return false.
TEST_F(ClientDeviceTest, SetClientKeyWritesToTheOpenReaderOrTheHidOne) {
    std::uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    ReaderSimulator sim;
    FakeHidReader hid(client.vid, client.pid);
    ASSERT_TRUE(client.loadUARTDevice(sim.path(), 921600));
    EXPECT_TRUE(client.setClientKey(key));
    ASSERT_TRUE(sim.model().clientKeyWritten().has_value());
    EXPECT_EQ(std::memcmp(sim.model().clientKeyWritten()->data(), key, 32), 0);
    EXPECT_EQ(hid.openCalls(), 0);

    client.device.reset();
    EXPECT_TRUE(client.setClientKey(key)) << "opens the HID reader first";
    EXPECT_EQ(hid.openCalls(), 1);
    ASSERT_TRUE(hid.model().clientKeyWritten().has_value());

    hid.model().overrideReply(0x20, withStatus(0x01));
    EXPECT_FALSE(client.setClientKey(key));
    client.device.reset();
    hid.setPresent(false);
    EXPECT_FALSE(client.setClientKey(key));
}

// With no reader, the serial number is empty and setSamId fails. Once a reader is loaded, each
// getDeviceSerialNum call sends command 0x10 with PARA 0x02, so a number changed in the model
// after the load is seen.
TEST_F(ClientDeviceTest, SerialNumberAndSamIdOnAStoppedAgent) {
    EXPECT_EQ(client.getDeviceSerialNum(), "");
    EXPECT_FALSE(client.setSamId("05.01-20190812-0000000001-0305419896")) << "no reader";

    ReaderSimulator sim;
    ASSERT_TRUE(client.loadUARTDevice(sim.path(), 921600));
    sim.model().setSerialNumber("TXC999NEW000");
    std::size_t asked = sim.model().commandCount(0x10, 0x02);
    EXPECT_EQ(client.getDeviceSerialNum(), "TXC999NEW000") << "asked of the reader";
    EXPECT_EQ(sim.model().commandCount(0x10, 0x02), asked + 1);

    // Each rejected id differs from the accepted one in a single field or by a trailing blank.
    // 4294967296 is one past the largest 32-bit value, so that third field cannot fit in four
    // bytes.
    for (const char *bad : {"05.01-20200229-0000000001-0305419896", "05.04-20190812-0000000001-0305419896",
                            "05.01-20190812-4294967296-0305419896", "05.01-20190812-0000000001-0305419896 "}) {
        EXPECT_FALSE(client.setSamId(bad)) << bad;
    }
    EXPECT_EQ(sim.model().commandCount(0x10, 0x18), 0u) << "a rejected id is not written";
    ASSERT_TRUE(client.setSamId("05.01-20190812-0000000001-0305419896"));
    // The third field, 0000000001, lands at offset 8 as 01 00 00 00. The last field, 0305419896,
    // which is 0x12345678, lands at offset 12 as 78 56 34 12: both are four-byte little-endian
    // values.
    const Block16 expected{0x05, 0x00, 0x01, 0x00, 0x5C, 0x16, 0x34, 0x01,
                           0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(sim.model().samInfo(), expected);
    sim.model().overrideReply(0x18, withStatus(0x01));
    EXPECT_FALSE(client.setSamId("05.01-20190812-0000000002-0305419896"));
}

// With no device open, the cycle logs an error and returns before any handler call.
TEST_F(ClientDeviceTest, DeviceCycleWithoutAReaderReturnsAtOnce) {
    auto handler = std::make_shared<RecordingHandler>();
    client.handler = handler;
    client.readAgentThread();
    EXPECT_TRUE(log.contains("[error] [ZNTClient::readAgentThread] Read Device is not open!"));
    EXPECT_TRUE(handler->events().empty()) << "no handler call, not even onAgentStopped";
}

// Records are cleared after the load, so the history holds only what the destructor sends: LED 9
// on, then LED 8 off, the reverse of the load's pair.
TEST_F(ClientDeviceTest, DestructorLeavesAnOpenReaderIdle) {
    ReaderSimulator sim;
    {
        ZNTClient owned;
        owned.clientKeyFile = client.clientKeyFile;
        ASSERT_TRUE(owned.loadUARTDevice(sim.path(), 921600));
        sim.model().clearRecords();
    }
    using Led = std::pair<uint8_t, uint8_t>;
    EXPECT_EQ(sim.model().ledHistory(), (std::vector<Led>{{1, 9}, {0, 8}}));
}

} // namespace
