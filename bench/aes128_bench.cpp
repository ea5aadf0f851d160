// One block at a time, as the client and the cloud messages use the cipher.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Aes128.h"

namespace {

void BM_ExpandKey(benchmark::State &state) {
    std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    for (auto _ : state) {
        aes128ExpandKey(roundKeys, key);
        benchmark::DoNotOptimize(roundKeys);
    }
}
BENCHMARK(BM_ExpandKey);

void BM_EncryptBlock(benchmark::State &state) {
    std::uint8_t key[16] = {};
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    aes128ExpandKey(roundKeys, key);
    std::uint8_t block[16] = {};
    for (auto _ : state) {
        aes128EncryptBlock(block, roundKeys);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_EncryptBlock);

void BM_DecryptBlock(benchmark::State &state) {
    std::uint8_t key[16] = {};
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    aes128ExpandKey(roundKeys, key);
    std::uint8_t block[16] = {};
    for (auto _ : state) {
        aes128DecryptBlock(block, roundKeys);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_DecryptBlock);

} // namespace

BENCHMARK_MAIN();
