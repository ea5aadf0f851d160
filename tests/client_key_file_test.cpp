/*
 * Tests readClientKeyFile, which turns a key file into 16 bytes and a reason text. The tests
 * require that only a regular file, not a symbolic link, with no rights for group or others and
 * holding exactly 32 hex digits with at most one line end, is accepted. On refusal the key buffer
 * must be zeroed, and the reason must not quote the file's digits. Each test works in its own
 * temporary folder, which TearDown removes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ClientKeyFile.h"

using namespace std::chrono_literals;

namespace {

class ClientKeyFileTest : public ::testing::Test {
protected:
    // mkdtemp fills the X characters in place. A failed ASSERT here stops the test before its body
    // runs.
    void SetUp() override {
        char dirTemplate[] = "/tmp/znt-keyfile-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        path = dir + "/client.key";
    }
    // Removes only the two names a test can create, then the folder. rmdir fails if anything else
    // was left in it.
    void TearDown() override {
        std::remove(path.c_str());
        std::remove((dir + "/link.key").c_str());
        rmdir(dir.c_str());
    }
    // trunc empties a file left by an earlier case of the same test. The stream closes at the
    // brace, before chmod sets the mode.
    void write(const std::string &text, mode_t mode) {
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string dir, path;
};

// The digits mix upper and lower case. Three line endings (none, \n and \r\n) are each tried with
// modes 0600 and 0400, six reads in all, and each must give the bytes 0 to 15.
TEST_F(ClientKeyFileTest, ReadsExactlyThirtyTwoHexDigitsOfAnOwnerOnlyFile) {
    const std::string digits = "000102030405060708090a0B0c0D0e0F";
    for (const std::string &ending : {std::string(), std::string("\n"), std::string("\r\n")}) {
        for (mode_t mode : {0600, 0400}) {
            write(digits + ending, mode);
            std::uint8_t key[16];
            std::string reason;
            ASSERT_TRUE(readClientKeyFile(path, key, reason)) << reason;
            for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], i);
        }
    }
}

// Each case presets the key to 0xAA, so finding every byte at 0 afterwards shows the buffer was
// cleared on refusal. The reason must not contain 112233, a run of the file's digits. Write rights
// for the group alone (0620) are refused just as read rights are.
TEST_F(ClientKeyFileTest, RefusesUnsafeOrMalformedFilesWithoutShowingTheirContents) {
    const std::string secret = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
        const char *reason;
    } cases[] = {
        {"group can read", secret, 0640, "group or others"},
        {"others can read", secret, 0604, "group or others"},
        {"group can write", secret, 0620, "group or others"},
        {"too short", secret.substr(0, 30), 0600, "32 hexadecimal digits"},
        {"too long", secret + "00", 0600, "32 hexadecimal digits"},
        {"not hex", "zz" + secret.substr(2), 0600, "32 hexadecimal digits"},
        {"empty", "", 0600, "32 hexadecimal digits"},
        {"leading blank", " " + secret, 0600, "32 hexadecimal digits"},
        {"trailing blank", secret + " ", 0600, "32 hexadecimal digits"},
        {"two line ends", secret + "\n\n", 0600, "32 hexadecimal digits"},
        {"carriage return alone", secret + "\r", 0600, "32 hexadecimal digits"},
        {"a second line", secret + "\n" + secret, 0600, "32 hexadecimal digits"},
        {"a zero byte", secret.substr(0, 31) + std::string(1, '\0'), 0600, "32 hexadecimal digits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text, c.mode);
        std::uint8_t key[16];
        std::fill(std::begin(key), std::end(key), 0xAA);
        std::string reason;
        EXPECT_FALSE(readClientKeyFile(path, key, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find("112233"), std::string::npos);
        for (std::uint8_t b : key) EXPECT_EQ(b, 0);
    }
}

// A missing file and an empty path both fail. A link to a valid file is refused and named as a
// link, and a folder gets the exact reason "not a regular file".
TEST_F(ClientKeyFileTest, RefusesMissingFilesLinksAndOtherKinds) {
    std::uint8_t key[16];
    std::string reason;
    EXPECT_FALSE(readClientKeyFile(path, key, reason));
    EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
    EXPECT_FALSE(readClientKeyFile("", key, reason));

    write("00112233445566778899AABBCCDDEEFF", 0600);
    std::string link = dir + "/link.key";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(readClientKeyFile(link, key, reason));
    EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
    EXPECT_FALSE(readClientKeyFile(dir, key, reason)) << "a folder";
    EXPECT_EQ(reason, "not a regular file");
}

// A FIFO with no writer would block an open for reading, and a read from it
// would wait for data: neither may happen.
TEST_F(ClientKeyFileTest, AFifoIsRefusedAtOnce) {
    // The read runs on another thread, so a blocking open cannot hang the test binary.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [this] {
        std::uint8_t key[16];
        std::string reason;
        bool read = readClientKeyFile(path, key, reason);
        return std::make_pair(read, reason);
    });
    // After 10 seconds, opening the FIFO for writing without blocking gives any open still waiting
    // for a writer its partner, so the thread can end.
    if (result.wait_for(10s) != std::future_status::ready) {
        // Free the blocked reader so that the test ends.
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the reader blocked on the FIFO";
    }
    auto [read, reason] = result.get();
    EXPECT_FALSE(read);
    EXPECT_EQ(reason, "not a regular file");
}

} // namespace
