/*
 * Checks the engine's math helpers against fixed expectations. The 3D gradient noise must be zero
 * at integer lattice points, repeat every 256 units, reach both signs, stay near the unit range
 * and match known reference values. The fast square root must be exact at perfect squares and
 * close elsewhere, and the angle helper's sign must depend on a flag and a reference axis. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Engine/MathHelpers.h"

namespace {
// Minimal aggregate with x, y, z members, enough for AngleBetween to read.
struct V3 {
    float x, y, z;
};
}  // namespace

TEST(ImprovedNoise, ZeroOnLatticeAndPeriodic) {
    EXPECT_EQ(ImprovedNoise3(0, 0, 0), 0.0f);
    EXPECT_EQ(ImprovedNoise3(3, -7, 12), 0.0f);
    float minimum = 0, maximum = 0;
    std::mt19937 rng(3);
    // Coordinates on a 1/64 grid stay exact when 256 is added.
    std::uniform_int_distribution<int> d(-3200, 3200);
    for (int i = 0; i < 2000; ++i) {
        // Integers in [-3200, 3200] divided by 64 give coordinates in [-50, 50] at steps of 1/64.
        float x = d(rng) / 64.0f, y = d(rng) / 64.0f, z = d(rng) / 64.0f;
        float n = ImprovedNoise3(x, y, z);
        EXPECT_FLOAT_EQ(n, ImprovedNoise3(x + 256.0f, y, z - 256.0f));
        minimum = std::min(minimum, n);
        maximum = std::max(maximum, n);
    }
    // Requiring both sides past ±0.3 rejects a flat or one-signed noise, while ±1.1 keeps the
    // output near the unit range.
    EXPECT_GT(maximum, 0.3f);
    EXPECT_LT(minimum, -0.3f);
    EXPECT_LE(maximum, 1.1f);
    EXPECT_GE(minimum, -1.1f);
}

TEST(ImprovedNoise, MatchesReferenceValue) {
    // Values of the published reference implementation; a wrong permutation
    // entry or a swapped corner shows here.
    EXPECT_NEAR(ImprovedNoise3(3.14f, 42.0f, 7.0f), 0.136920f, 1e-4f);
    EXPECT_NEAR(ImprovedNoise3(0.5f, 0.5f, 0.5f), -0.25f, 1e-6f);
    EXPECT_NEAR(ImprovedNoise3(1.25f, -2.5f, 0.75f), 0.175927f, 1e-5f);
    // Smooth: nearby points give nearby values.
    EXPECT_NEAR(ImprovedNoise3(1.2f, 3.4f, 5.6f), ImprovedNoise3(1.2001f, 3.4f, 5.6f), 1e-3f);
}

TEST(FastSqrt, ExactOnPowersAndCloseElsewhere) {
    EXPECT_EQ(FastSqrt(4.0f), 2.0f);
    EXPECT_EQ(FastSqrt(1.0f), 1.0f);
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);
    EXPECT_EQ(FastSqrt(0.25f), 0.5f);
    // Relative tolerance: for 7.7e9 the root is about 87750, so an error up to about 8.8 passes.
    for (float x : {2.0f, 3.0f, 0.3f, 10.0f, 1234.5f, 1e-6f, 7.7e9f})
        EXPECT_NEAR(FastSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-4f) << x;
}

TEST(AngleBetween, SignedAndUnsigned) {
    const float halfPi = 1.5707963f;
    V3 a{1, 0, 0}, b{0, 1, 0}, up{0, 0, 1}, down{0, 0, -1};
    // The unsigned angle stays positive for either axis; the signed one from x to y is +pi/2 seen
    // from +z and -pi/2 seen from -z.
    EXPECT_NEAR(AngleBetween(a, b, false, up), halfPi, 1e-6f);
    EXPECT_NEAR(AngleBetween(a, b, true, up), halfPi, 1e-6f);
    EXPECT_NEAR(AngleBetween(a, b, true, down), -halfPi, 1e-6f);
    EXPECT_NEAR(AngleBetween(a, b, false, down), halfPi, 1e-6f);
    V3 c{-1, -0.1f, 0};
    // c lies just past -x, so the angle from a is pi minus atan(0.1), about 3.04.
    EXPECT_GT(AngleBetween(a, c, false, up), 3.0f);
    // Sign treats zero as positive.
    EXPECT_EQ(Sign(0.0f), 1.0f);
    EXPECT_EQ(Sign(-2.0f), -1.0f);
    // The fraction comes first: 2 + 0.25 * (6 - 2) = 3.
    EXPECT_FLOAT_EQ(Lerp(0.25f, 2.0f, 6.0f), 3.0f);
}
