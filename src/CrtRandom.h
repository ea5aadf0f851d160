// The C runtime's rand()/srand() as the reader tools expect them: draws of
// 0..32767 from the classic LCG, with its state per thread (each thread has
// its own sequence, seeded separately). glibc's rand() gives 31 bits and a
// different sequence, so the agent uses this one instead.
#pragma once

#include <cstdint>

namespace znt {

constexpr int CRT_RAND_MAX = 0x7FFF;

void crtSrand(std::uint32_t seed);
int crtRand();

} // namespace znt
