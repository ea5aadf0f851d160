#include "CrtRandom.h"

namespace znt {

namespace {
// An unseeded thread starts as if seeded with 1, as the runtime's does.
thread_local std::uint32_t state = 1;
} // namespace

void crtSrand(std::uint32_t seed) { state = seed; }

int crtRand() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

} // namespace znt
