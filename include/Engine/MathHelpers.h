// Small numeric helpers shared by the scene parts: smooth 3D noise, a fast
// square root by table, and the signed angle between two vectors.
#pragma once

#include <cstdint>

// Improved gradient noise, roughly within -1..1 and 0 at integer lattice
// points; a pure function of its arguments (period 256 on every axis).
float ImprovedNoise3(float x, float y, float z);

// The square root of a positive x through a table of 65536 roots, taking 15
// bits of x's fraction into account. Negative and denormal inputs are not
// supported; 0 gives 0.
float FastSqrt(float x);

// Fills the square-root table; done once by a static initialiser at start-up,
// safe to call again.
void InitFastSqrtTable();

// The angle in radians between a and b; when signed, negative where a x b
// points against normal. V is any vector with float members x, y and z
// (D3DXVECTOR3 in the engine).
float AngleBetweenXYZ(float ax, float ay, float az, float bx, float by, float bz, bool isSigned, float nx,
                      float ny, float nz);

template <typename V>
inline float AngleBetween(const V& a, const V& b, bool isSigned, const V& normal) {
    return AngleBetweenXYZ(a.x, a.y, a.z, b.x, b.y, b.z, isSigned, normal.x, normal.y, normal.z);
}

inline float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

template <typename T>
inline T Lerp(float t, const T& a, const T& b) {
    return a + (b - a) * t;
}
