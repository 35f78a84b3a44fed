/*
 * Builds noise from HashFloat values at integer lattice cells. ValueNoise blends four corner
 * hashes. Fbm and Ridged sum octaves of ValueNoise, doubling both the frequency and the period at
 * each octave. Cellular returns the distance to the nearest jittered point among the 3x3
 * surrounding cells. Hashing wrapped cell indices makes the result tile when a period is given.
 */
#include "Noise.h"

#include <cmath>

namespace valley {

namespace {
// C++ `%` keeps the sign of the dividend, so a negative remainder is shifted up: Wrap(-1, 4) gives
// -1 + 4 = 3.
inline int Wrap(int i, int period) {
    if (period <= 0) return i;
    int r = i % period;
    return r < 0 ? r + period : r;
}
// Quintic 6t^5 - 15t^4 + 10t^3; its first and second derivatives are zero at t = 0 and t = 1, so
// cell borders show no creases.
inline float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
}  // namespace

float ValueNoise(float x, float y, uint32_t seed, int period) {
    float fx = std::floor(x), fy = std::floor(y);
    int ix = (int)fx, iy = (int)fy;
    float tx = Fade(x - fx), ty = Fade(y - fy);
    int x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
    int y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
    float a = HashFloat(x0, y0, seed), b = HashFloat(x1, y0, seed);
    float c = HashFloat(x0, y1, seed), d = HashFloat(x1, y1, seed);
    // Bilinear blend of the corners; the hashes lie in [0, 1), so v does too, and v * 2 - 1 maps
    // it into [-1, 1).
    float v = (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
    return v * 2 - 1;
}

float Fbm(float x, float y, uint32_t seed, int octaves, int period, float gain) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own seed so that the layers do not repeat one another.
        sum += amp * ValueNoise(x, y, seed + o * 1013, period);
        norm += amp;
        amp *= gain;
        x *= 2; y *= 2;
        // Doubling the period along with the coordinates keeps the octave's repeat span the same:
        // period p at x and period 2p at 2x cover the same distance.
        if (period > 0) period *= 2;
    }
    // Dividing by the sum of amplitudes keeps the range; with 3 octaves and gain 0.5, norm = 1 +
    // 0.5 + 0.25 = 1.75.
    return sum / norm;
}

float Ridged(float x, float y, uint32_t seed, int octaves, int period) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // 1 - |n| peaks at 1 where the noise crosses zero, and squaring narrows those peaks into
        // crests; every term lies in [0, 1].
        float n = 1 - std::fabs(ValueNoise(x, y, seed + o * 7919, period));
        sum += amp * n * n;
        norm += amp;
        amp *= 0.5f;
        x *= 2; y *= 2;
        if (period > 0) period *= 2;
    }
    return sum / norm;
}

float Cellular(float x, float y, uint32_t seed, int period, float* cellId) {
    int ix = (int)std::floor(x), iy = (int)std::floor(y);
    float best = 1e9f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int cx = ix + dx, cy = iy + dy;
            int wx = Wrap(cx, period), wy = Wrap(cy, period);
            // The point is jittered inside its cell by two hashes of the wrapped indices, while
            // its position uses the unwrapped cell. Distances therefore stay continuous across the
            // tile edge.
            float px = cx + HashFloat(wx, wy, seed), py = cy + HashFloat(wx, wy, seed + 17);
            float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < best) {
                best = d;
                // A third hash gives the value of the closest cell, so it is constant across each
                // cell.
                if (cellId) *cellId = HashFloat(wx, wy, seed + 31);
            }
        }
    return best;
}

}  // namespace valley
