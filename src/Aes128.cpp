/*
 * Implements AES-128 on one 16-byte state stored column by column, with byte r + 4*c holding row r
 * of column c. The S-box and its inverse are built by constexpr functions and checked by
 * static_assert, so a wrong table fails the build. aes128ExpandKey must fill the caller's 176
 * bytes before either block function reads them. Encryption and decryption then run the round
 * steps below in opposite orders over the same round keys.
 */
#include "Aes128.h"

#include <array>

namespace {

using Table = std::array<std::uint8_t, 256>;

// Multiplies x by 2 in the AES field: shift left, and reduce when the top bit falls out.
constexpr std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Rotates left by n bits; called here only with n from 1 to 4.
constexpr std::uint8_t rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box is the multiplicative inverse in GF(2^8) followed by the
// affine map of FIPS-197 5.1.1, built at compile time so the table cannot
// carry a typo. p walks the field by powers of 3 while q walks it by powers
// of 1/3, so q is always the inverse of p.
constexpr Table makeSBox() {
    Table box{};
    std::uint8_t p = 1, q = 1;
    do {
        p = static_cast<std::uint8_t>(p ^ xtime(p));
        q = static_cast<std::uint8_t>(q ^ (q << 1));
        q = static_cast<std::uint8_t>(q ^ (q << 2));
        q = static_cast<std::uint8_t>(q ^ (q << 4));
        if (q & 0x80) q ^= 0x09;
        box[p] = static_cast<std::uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^
                                           rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    box[0] = 0x63; // 0 has no inverse and maps as 0
    return box;
}

constexpr Table makeInvSBox(const Table &box) {
    Table inv{};
    // Every index gets written because the S-box is a permutation of 0..255.
    for (int i = 0; i < 256; ++i) inv[box[i]] = static_cast<std::uint8_t>(i);
    return inv;
}

constexpr Table SBOX = makeSBox();
constexpr Table INV_SBOX = makeInvSBox(SBOX);
constexpr std::uint8_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// Fixed entries are checked at compile time against the standard table.
static_assert(SBOX[0x00] == 0x63 && SBOX[0x53] == 0xED && SBOX[0xFF] == 0x16);
static_assert(INV_SBOX[0x63] == 0x00 && INV_SBOX[0x16] == 0xFF);

void addRoundKey(std::uint8_t *state, const std::uint8_t *roundKey) {
    for (int i = 0; i < 16; ++i) state[i] ^= roundKey[i];
}

void subBytes(std::uint8_t *state, const Table &box) {
    for (int i = 0; i < 16; ++i) state[i] = box[state[i]];
}

// Row r of the state is rotated left by r columns (right when inverse).
void shiftRows(std::uint8_t *state, bool inverse) {
    // Works from a copy, since rotating in place would overwrite bytes that a later column still
    // needs. Example, forward, r = 1, c = 0: from = 1, so state[1] takes copy[5].
    std::uint8_t copy[16];
    for (int i = 0; i < 16; ++i) copy[i] = state[i];
    for (int r = 1; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            state[r + 4 * c] = copy[r + 4 * from];
        }
    }
}

void mixColumns(std::uint8_t *state) {
    for (int c = 0; c < 4; ++c) {
        std::uint8_t *col = state + 4 * c;
        // All four bytes are read before any is changed. col[i] ^= all ^ 2(a_i ^ a_{i+1}) equals
        // 2a_i ^ 3a_{i+1} ^ a_{i+2} ^ a_{i+3}, the MixColumns row, with no separate multiply by 3.
        std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        col[0] ^= all ^ xtime(a0 ^ a1);
        col[1] ^= all ^ xtime(a1 ^ a2);
        col[2] ^= all ^ xtime(a2 ^ a3);
        col[3] ^= all ^ xtime(a3 ^ a0);
    }
}

} // namespace

void aes128ExpandKey(std::uint8_t *roundKeys, const std::uint8_t *key) {
    for (int i = 0; i < 16; ++i) roundKeys[i] = key[i];
    // Words 4 to 43 give 44 words, 176 bytes. Each word is the word four back XOR the previous
    // word; every fourth word first rotates, substitutes and takes a round constant. i = 4 takes
    // RCON[0], and i = 40 takes RCON[9].
    for (int i = 4; i < 44; ++i) {
        std::uint8_t temp[4];
        for (int k = 0; k < 4; ++k) temp[k] = roundKeys[4 * (i - 1) + k];
        if (i % 4 == 0) {
            std::uint8_t first = temp[0];
            // Rotation and substitution happen in one step; first keeps temp[0] from being lost
            // when it is overwritten.
            temp[0] = static_cast<std::uint8_t>(SBOX[temp[1]] ^ RCON[i / 4 - 1]);
            temp[1] = SBOX[temp[2]];
            temp[2] = SBOX[temp[3]];
            temp[3] = SBOX[first];
        }
        for (int k = 0; k < 4; ++k)
            roundKeys[4 * i + k] = static_cast<std::uint8_t>(roundKeys[4 * (i - 4) + k] ^ temp[k]);
    }
}

void aes128EncryptBlock(std::uint8_t *block, const std::uint8_t *roundKeys) {
    addRoundKey(block, roundKeys);
    for (int r = 1; r <= 10; ++r) {
        subBytes(block, SBOX);
        shiftRows(block, false);
        // The last round has no MixColumns.
        if (r != 10) mixColumns(block);
        addRoundKey(block, roundKeys + 16 * r);
    }
}

void aes128DecryptBlock(std::uint8_t *block, const std::uint8_t *roundKeys) {
    addRoundKey(block, roundKeys + 16 * 10);
    for (int r = 9; r >= 1; --r) {
        shiftRows(block, true);
        subBytes(block, INV_SBOX);
        addRoundKey(block, roundKeys + 16 * r);
        // InvMixColumns comes after the round key here because the round keys are used as
        // expanded, not transformed.
        aes128InvMixColumns(block);
    }
    shiftRows(block, true);
    subBytes(block, INV_SBOX);
    addRoundKey(block, roundKeys);
}

void aes128InvMixColumns(std::uint8_t *state) {
    for (int c = 0; c < 4; ++c) {
        std::uint8_t *col = state + 4 * c;
        // Multiples 2, 4 and 8 of each byte by repeated doubling; 9, 11, 13
        // and 14 are sums of them.
        std::uint8_t x1[4], x2[4], x4[4], x8[4];
        for (int r = 0; r < 4; ++r) {
            x1[r] = col[r];
            x2[r] = xtime(x1[r]);
            x4[r] = xtime(x2[r]);
            x8[r] = xtime(x4[r]);
        }
        // All multiples come from x1 before col changes, so writing col[r] does not disturb the
        // later rows.
        for (int r = 0; r < 4; ++r) {
            int r1 = (r + 1) % 4, r2 = (r + 2) % 4, r3 = (r + 3) % 4;
            col[r] = static_cast<std::uint8_t>((x8[r] ^ x4[r] ^ x2[r]) ^    // 14
                                               (x8[r1] ^ x2[r1] ^ x1[r1]) ^ // 11
                                               (x8[r2] ^ x4[r2] ^ x1[r2]) ^ // 13
                                               (x8[r3] ^ x1[r3]));          // 9
        }
    }
}
