/*
 * Provides three numeric helpers: three-dimensional gradient noise over a doubled permutation
 * table, a square root read from a table of mantissa bits, and the angle between two vectors. The
 * noise takes the integer cell and the fraction of each coordinate, hashes the eight cell corners
 * through the table, and blends their gradient dot products with a fade curve.
 */
#include "Engine/MathHelpers.h"

#include <cmath>
#include <cstring>

namespace {

// The reference permutation of the improved noise; the table holds it twice
// so that corner hashes never need a wrap.
const int kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,
    69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,
    94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136,
    171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161,
    1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126,
    255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// Indices built below reach at most 511: p[X]+Y is at most 510, the next lookup plus Z at most
// 510, and the far corners add 1.
struct TNoiseTable {
    int p[512];
    TNoiseTable() {
        for (int i = 0; i < 256; ++i) p[i] = p[i + 256] = kPermutation[i];
    }
};

const TNoiseTable& GetNoiseTable() {
    // Filled on first use; thread-safe, so worker threads may call the noise.
    static const TNoiseTable table;
    return table;
}

// Computes 6t^5 - 15t^4 + 10t^3, whose first and second derivatives are zero at 0 and 1, so
// neighbouring cells join smoothly; Fade(0.5) is 0.5.
inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float LerpF(float t, float a, float b) { return a + t * (b - a); }

// The low four bits select one of twelve edge directions, with four repeats; for example, hash 13
// gives u = y and v = z, so the result is -y + z.
inline float Grad(int hash, float x, float y, float z) {
    int h = hash & 15;
    float u = h < 8 ? x : y;
    float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

uint32_t g_SqrtTable[65536];
bool g_SqrtTableFilled = false;

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

struct TSqrtTableInit {
    TSqrtTableInit() { InitFastSqrtTable(); }
} g_SqrtTableInit;

}  // namespace

float ImprovedNoise3(float x, float y, float z) {
    const int* p = GetNoiseTable().p;
    float fx = std::floor(x);
    float fy = std::floor(y);
    float fz = std::floor(z);
    // Masking wraps cells every 256 and handles negative coordinates too: floor(-0.5) is -1, and
    // -1 & 255 is 255.
    int X = static_cast<int>(fx) & 255;
    int Y = static_cast<int>(fy) & 255;
    int Z = static_cast<int>(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    float u = Fade(x);
    float v = Fade(y);
    float w = Fade(z);
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;

    return LerpF(w,
                 LerpF(v, LerpF(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                       LerpF(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
                 LerpF(v, LerpF(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                       LerpF(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

void InitFastSqrtTable() {
    if (g_SqrtTableFilled) return;
    // Entry i covers mantissas whose top 15 bits equal i. The first half holds sqrt(2(1+f)) for
    // odd e-127, and the second half holds sqrt(1+f) for even e-127. Both values lie in [1, 2), so
    // storing only their mantissa bits is enough.
    for (uint32_t i = 0; i < 32768; ++i) {
        float even = std::sqrt(2.0f * (1.0f + static_cast<float>(i) / 32768.0f));
        float odd = std::sqrt(1.0f + static_cast<float>(i) / 32768.0f);
        g_SqrtTable[i] = FloatBits(even) & 0x7FFFFF;
        g_SqrtTable[32768 + i] = FloatBits(odd) & 0x7FFFFF;
    }
    g_SqrtTableFilled = true;
}

float FastSqrt(float x) {
    // Example: 4.0 has e 129, so half is 1, the exponent is 128 and the index is 32768, whose
    // entry has a zero mantissa, giving 2.0. For 0.5, e 126 gives half -1 and index 0, giving
    // sqrt(2)/2.
    uint32_t bits = FloatBits(x);
    if (bits == 0) return 0.0f;
    // Also covers calls made before this file's static initialiser has run.
    if (!g_SqrtTableFilled) InitFastSqrtTable();
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF);
    // floor((e - 127) / 2) for negative exponents too.
    int32_t half = (e - 127) >= 0 ? (e - 127) / 2 : -((128 - e) / 2);
    uint32_t exponent = static_cast<uint32_t>(127 + half) & 0xFF;
    uint32_t index = static_cast<uint32_t>(e & 1) * 32768 + ((bits >> 8) & 0x7FFF);
    return BitsFloat((exponent << 23) | g_SqrtTable[index]);
}

// atan2 of the cross-product length and the dot product gives the angle in [0, pi], accurate near
// both ends. When signed, the angle is negated if the cross product points against n: a=(1,0,0),
// b=(0,1,0), n=(0,0,-1) gives -pi/2.
float AngleBetweenXYZ(float ax, float ay, float az, float bx, float by, float bz, bool isSigned, float nx,
                      float ny, float nz) {
    float cx = ay * bz - az * by;
    float cy = az * bx - ax * bz;
    float cz = ax * by - ay * bx;
    float d = ax * bx + ay * by + az * bz;
    float s = 1.0f;
    if (isSigned && cx * nx + cy * ny + cz * nz < 0.0f) s = -1.0f;
    float l = std::sqrt(cx * cx + cy * cy + cz * cz) * s;
    if (!isSigned) l = std::fabs(l);
    return static_cast<float>(std::atan2(l, d));
}
