/*
 * Checks the project's AES-128 routines: key expansion into a round-key array, encryption and
 * decryption of one block in place, and the inverse MixColumns step. Results are compared with the
 * FIPS-197 example values. Many seeded random keys and blocks are also checked against libcrypto's
 * ECB cipher. Each test expands a key once through expand, then passes that round-key array to the
 * block functions, which only read it.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Aes128.h"

namespace {

using Block = std::array<std::uint8_t, 16>;
using RoundKeys = std::array<std::uint8_t, AES128_ROUND_KEYS_SIZE>;

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, so "abc" gives the
// single byte 0xab.
std::vector<std::uint8_t> fromHex(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Copies the first 16 parsed bytes, so the text must give at least 16 bytes; every call here
// passes exactly 32 digits.
Block block(const std::string &hex) {
    auto bytes = fromHex(hex);
    Block b{};
    std::memcpy(b.data(), bytes.data(), b.size());
    return b;
}

// KeyScheduleOfAppendixC1 reads the filled array as 11 consecutive 16-byte round keys.
RoundKeys expand(const Block &key) {
    RoundKeys rk{};
    aes128ExpandKey(rk.data(), key.data());
    return rk;
}

// FIPS-197 Appendix C.1.
const Block C1_KEY = block("000102030405060708090a0b0c0d0e0f");
const Block C1_PLAIN = block("00112233445566778899aabbccddeeff");
const Block C1_CIPHER = block("69c4e0d86a7b0430d8cdb78070b4c55a");

// Round key r sits at byte offset 16 * r. Round 0 is the cipher key itself, and round 10 starts at
// byte 160.
TEST(Aes128, KeyScheduleOfAppendixC1) {
    const char *rounds[11] = {
        "000102030405060708090a0b0c0d0e0f", "d6aa74fdd2af72fadaa678f1d6ab76fe",
        "b692cf0b643dbdf1be9bc5006830b3fe", "b6ff744ed2c2c9bf6c590cbf0469bf41",
        "47f7f7bc95353e03f96c32bcfd058dfd", "3caaa3e8a99f9deb50f3af57adf622aa",
        "5e390f7df7a69296a7553dc10aa31f6b", "14f9701ae35fe28c440adf4d4ea9c026",
        "47438735a41c65b9e016baf4aebf7ad2", "549932d1f08557681093ed9cbe2c974e",
        "13111d7fe3944a17f307a78b4d2b30c5",
    };
    RoundKeys rk = expand(C1_KEY);
    for (int r = 0; r < 11; ++r) {
        Block expected = block(rounds[r]);
        EXPECT_EQ(0, std::memcmp(rk.data() + 16 * r, expected.data(), 16)) << "round key " << r;
    }
}

// A round trip on one block, changed in place: encrypting gives the appendix ciphertext, and
// decrypting with the same round keys undoes it.
TEST(Aes128, EncryptsAndDecryptsAppendixC1) {
    RoundKeys rk = expand(C1_KEY);
    Block b = C1_PLAIN;
    aes128EncryptBlock(b.data(), rk.data());
    EXPECT_EQ(b, C1_CIPHER);
    aes128DecryptBlock(b.data(), rk.data());
    EXPECT_EQ(b, C1_PLAIN);
}

// Besides the appendix values, columns of four equal bytes are used. The MixColumns coefficients
// 2, 3, 1, 1 XOR to 1 in GF(2^8), so such a column maps to itself, and the inverse must keep it
// too.
TEST(Aes128, InvMixColumnsUndoesMixColumns) {
    // Round 1 of Appendix C.1: m_col is MixColumns of s_row.
    Block state = block("5f72641557f5bc92f7be3b291db9f91a");
    aes128InvMixColumns(state.data());
    EXPECT_EQ(state, block("6353e08c0960e104cd70b751bacad0e7"));
    // Columns that MixColumns leaves as they are.
    Block fixed = block("01010101c6c6c6c6000000002d2d2d2d");
    Block copy = fixed;
    aes128InvMixColumns(copy.data());
    EXPECT_EQ(copy, fixed);
}

// Shows that a key of zero bytes expands like any other, and that decrypting its ciphertext
// restores the zero block.
TEST(Aes128, AllZeroKeyIsValid) {
    Block zero{};
    RoundKeys rk = expand(zero);
    Block b{};
    aes128EncryptBlock(b.data(), rk.data());
    EXPECT_EQ(b, block("66e94bd4ef8a2c3b884cfa59ca342b2e"));
    aes128DecryptBlock(b.data(), rk.data());
    EXPECT_EQ(b, zero);
}

// The block sits at offset 16 of a 48-byte buffer filled with 0xA5. Bytes 0 to 15 and 32 to 47
// must keep that fill after both calls, so neither call writes past its 16 bytes.
TEST(Aes128, TouchesOnlyTheSixteenBytesOfTheBlock) {
    RoundKeys rk = expand(C1_KEY);
    // Guard bytes before and after, as in the client's 32-byte buffer.
    std::array<std::uint8_t, 48> buffer;
    buffer.fill(0xA5);
    std::memcpy(buffer.data() + 16, C1_PLAIN.data(), 16);
    aes128EncryptBlock(buffer.data() + 16, rk.data());
    EXPECT_EQ(0, std::memcmp(buffer.data() + 16, C1_CIPHER.data(), 16));
    aes128DecryptBlock(buffer.data() + 16, rk.data());
    EXPECT_EQ(0, std::memcmp(buffer.data() + 16, C1_PLAIN.data(), 16));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], 0xA5) << i;
        EXPECT_EQ(buffer[32 + i], 0xA5) << 32 + i;
    }
    // The round keys are read only.
    EXPECT_EQ(rk, expand(C1_KEY));
}

// libcrypto's AES-128-ECB without padding is the independent reference.
Block openssl(const Block &key, const Block &in, bool encrypt) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Block out{};
    int len = 0;
    // Each step runs only if every step before it succeeded, so ok turns false at the first
    // failure. The context is freed either way, the failure is recorded, and the zero-filled out
    // is returned.
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                                       encrypt ? 1 : 0) == 1;
    // With padding on, a 16-byte input would make EVP_CipherFinal_ex add or expect a second block.
    // With it off, Final must produce 0 bytes, which tail == 0 checks.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &len, in.data(), 16) == 1 && len == 16;
    int tail = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1 && tail == 0;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    return out;
}

TEST(Aes128, AgreesWithLibcryptoOnRandomKeysAndBlocks) {
    // A fixed seed makes the 2000 cases the same on every run, so the case number in a failure
    // message can be reproduced.
    std::mt19937 gen(20240501);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 2000; ++n) {
        Block key, plain;
        for (auto &b : key) b = static_cast<std::uint8_t>(byte(gen));
        for (auto &b : plain) b = static_cast<std::uint8_t>(byte(gen));
        RoundKeys rk = expand(key);

        Block ours = plain;
        aes128EncryptBlock(ours.data(), rk.data());
        ASSERT_EQ(ours, openssl(key, plain, true)) << "case " << n;
        aes128DecryptBlock(ours.data(), rk.data());
        ASSERT_EQ(ours, plain) << "case " << n;

        // Any block deciphers as libcrypto deciphers it.
        Block mine = plain;
        // Deciphering the plaintext as though it were ciphertext tests the inverse cipher on
        // inputs that no encryption produced.
        aes128DecryptBlock(mine.data(), rk.data());
        ASSERT_EQ(mine, openssl(key, plain, false)) << "case " << n;
    }
}

} // namespace
