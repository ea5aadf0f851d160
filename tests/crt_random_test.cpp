/*
 * Three tests check znt::crtRand after znt::crtSrand. After seed 1 its draws match a fixed
 * sequence. A seed set in another thread leaves this thread's state alone. And 100000 draws from a
 * large seed all lie from 0 to CRT_RAND_MAX.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CrtRandom.h"

TEST(CrtRandom, FollowsTheRuntimeSequence) {
    // The first draws after srand(1), as the Windows runtime gives them.
    znt::crtSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected) EXPECT_EQ(znt::crtRand(), e);
}

TEST(CrtRandom, StateIsPerThread) {
    znt::crtSrand(1);
    int other = -1;
    std::thread t([&] {
        znt::crtSrand(1);
        (void)znt::crtRand();
        other = znt::crtRand();
    });
    t.join();
    EXPECT_EQ(other, 18467);
    EXPECT_EQ(znt::crtRand(), 41);
}

TEST(CrtRandom, DrawsStayWithin15Bits) {
    znt::crtSrand(0xDEADBEEF);
    for (int i = 0; i < 100000; ++i) {
        int v = znt::crtRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, znt::CRT_RAND_MAX);
    }
}
