// Deterministic pseudo-random numbers and noise. Everything is integer hashing
// so that the generator writes the same bytes on every machine and run.
#pragma once

#include <cstdint>

namespace valley {

inline uint32_t Hash32(uint32_t x) {
    x ^= x >> 16; x *= 0x7feb352dU;
    x ^= x >> 15; x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
inline uint32_t Hash3(int32_t a, int32_t b, uint32_t seed) {
    return Hash32((uint32_t)a * 0x9E3779B1U ^ Hash32((uint32_t)b * 0x85EBCA77U ^ Hash32(seed)));
}
// [0, 1)
inline float HashFloat(int32_t a, int32_t b, uint32_t seed) { return (Hash3(a, b, seed) >> 8) * (1.0f / 16777216.0f); }

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    float Uniform() { return (Next() >> 40) * (1.0f / 16777216.0f); }
    float Range(float a, float b) { return a + (b - a) * Uniform(); }
    int Int(int n) { return (int)(Next() % (uint64_t)n); }

private:
    uint64_t s_;
};

// Smooth value noise in [-1, 1] over a lattice of spacing 1; `period` > 0 makes it
// tile with that many cells (textures that wrap without a seam).
float ValueNoise(float x, float y, uint32_t seed, int period = 0);
// Fractal sum of `octaves` layers, result roughly in [-1, 1].
float Fbm(float x, float y, uint32_t seed, int octaves, int period = 0, float gain = 0.5f);
// Ridged variant (sharp crests), result in [0, 1].
float Ridged(float x, float y, uint32_t seed, int octaves, int period = 0);
// Cellular distance to the nearest feature point (0..~1.2), for stones and shingles.
float Cellular(float x, float y, uint32_t seed, int period, float* cellId = nullptr);

}  // namespace valley
