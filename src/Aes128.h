// AES-128 (FIPS-197, 10 rounds) on single 16-byte blocks, worked in place.
// No chaining mode, no padding: callers pass one block and a 16-byte key.
// Nothing is allocated; the round keys live in the caller's 176 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t AES128_KEY_SIZE = 16;
constexpr std::size_t AES128_BLOCK_SIZE = 16;
constexpr std::size_t AES128_ROUND_KEYS_SIZE = 176; // 11 round keys of 16 bytes

// Key schedule: round key r at bytes 16*r .. 16*r+15 of roundKeys.
void aes128ExpandKey(std::uint8_t *roundKeys, const std::uint8_t *key);

// Encrypt / decrypt the 16 bytes at block in place; bytes beyond them are
// never touched.
void aes128EncryptBlock(std::uint8_t *block, const std::uint8_t *roundKeys);
void aes128DecryptBlock(std::uint8_t *block, const std::uint8_t *roundKeys);

// The inverse MixColumns step on a 16-byte state (byte r + 4*c is row r of
// column c), in place.
void aes128InvMixColumns(std::uint8_t *state);
