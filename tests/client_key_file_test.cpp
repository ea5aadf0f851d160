#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "ClientKeyFile.h"

namespace {

class ClientKeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/znt-keyfile-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        path = dir + "/client.key";
    }
    void TearDown() override {
        std::remove(path.c_str());
        std::remove((dir + "/link.key").c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &text, mode_t mode) {
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string dir, path;
};

TEST_F(ClientKeyFileTest, ReadsHexDigitsOfAnOwnerOnlyFile) {
    for (mode_t mode : {0600, 0400}) {
        write("  000102030405060708090a0B0c0D0e0F\n", mode);
        std::uint8_t key[16];
        std::string reason;
        ASSERT_TRUE(readClientKeyFile(path, key, reason)) << reason;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], i);
    }
}

TEST_F(ClientKeyFileTest, RefusesUnsafeOrMalformedFilesWithoutShowingTheirContents) {
    const std::string secret = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
    } cases[] = {
        {"group can read", secret, 0640},
        {"others can read", secret, 0604},
        {"group can write", secret, 0620},
        {"too short", secret.substr(0, 30), 0600},
        {"too long", secret + "00", 0600},
        {"not hex", "zz" + secret.substr(2), 0600},
        {"empty", "", 0600},
    };
    for (const Case &c : cases) {
        write(c.text, c.mode);
        std::uint8_t key[16];
        std::fill(std::begin(key), std::end(key), 0xAA);
        std::string reason;
        EXPECT_FALSE(readClientKeyFile(path, key, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_EQ(reason.find("112233"), std::string::npos) << c.what;
        for (std::uint8_t b : key) EXPECT_EQ(b, 0) << c.what;
    }
}

TEST_F(ClientKeyFileTest, RefusesMissingFilesAndLinks) {
    std::uint8_t key[16];
    std::string reason;
    EXPECT_FALSE(readClientKeyFile(path, key, reason));
    EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
    EXPECT_FALSE(readClientKeyFile("", key, reason));

    write("00112233445566778899AABBCCDDEEFF", 0600);
    std::string link = dir + "/link.key";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(readClientKeyFile(link, key, reason));
    EXPECT_FALSE(readClientKeyFile(dir, key, reason)) << "a folder";
}

} // namespace
