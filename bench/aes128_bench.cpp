// One block at a time, as the client and the cloud messages use the cipher.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Aes128.h"

namespace {

// Times the key schedule alone; DoNotOptimize keeps the expanded round keys observed so the call
// cannot be dropped as dead work.
void BM_ExpandKey(benchmark::State &state) {
    std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    for (auto _ : state) {
        aes128ExpandKey(roundKeys, key);
        benchmark::DoNotOptimize(roundKeys);
    }
}
BENCHMARK(BM_ExpandKey);

// One body serves both directions through the cipher pointer; the keys are expanded once before
// the loop, so only the per-block cost is timed.
void BM_Block(benchmark::State &state, void (*cipher)(std::uint8_t *, const std::uint8_t *)) {
    std::uint8_t key[16] = {};
    std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
    aes128ExpandKey(roundKeys, key);
    std::uint8_t block[16] = {};
    for (auto _ : state) {
        cipher(block, roundKeys);
        benchmark::DoNotOptimize(block);
    }
    // Throughput counts 16 bytes per iteration, one block each.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}
BENCHMARK_CAPTURE(BM_Block, encrypt, aes128EncryptBlock);
BENCHMARK_CAPTURE(BM_Block, decrypt, aes128DecryptBlock);

} // namespace

BENCHMARK_MAIN();
