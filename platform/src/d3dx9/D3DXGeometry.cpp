// Ray and bounding-volume helpers of the D3DX math library.
#include <d3dx9math.h>

#include <cmath>
#include <cstring>

namespace {
// Positions may sit inside larger vertices and need not be aligned.
D3DXVECTOR3 PositionAt(const D3DXVECTOR3* first, DWORD stride, DWORD i) {
    D3DXVECTOR3 v;
    // Vertex i starts i*stride bytes after the first; the index is widened to size_t before
    // multiplying, and memcpy reads the three floats without any alignment requirement.
    std::memcpy(&v, reinterpret_cast<const BYTE*>(first) + (size_t)i * stride, sizeof(v));
    return v;
}
}  // namespace

// u and v are the barycentric weights of p1 and p2 at the hit, and dist is measured in
// ray-direction lengths from pRayPos. Example: triangle (0,0,0),(1,0,0),(0,1,0) with a ray from
// (0.25,0.25,-1) along (0,0,1) gives det -1, u 0.25, v 0.25, dist 1, so TRUE.
BOOL D3DXIntersectTri(const D3DXVECTOR3* p0, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2,
                      const D3DXVECTOR3* pRayPos, const D3DXVECTOR3* pRayDir, FLOAT* pU, FLOAT* pV,
                      FLOAT* pDist) {
    D3DXVECTOR3 e1 = *p1 - *p0, e2 = *p2 - *p0, pv, tv, qv;
    D3DXVec3Cross(&pv, pRayDir, &e2);
    FLOAT det = D3DXVec3Dot(&e1, &pv);
    // Only an exactly zero det, meaning a ray parallel to the triangle's plane, is rejected; a
    // negative det passes, so both windings are hit.
    if (det == 0.0f) return FALSE;
    FLOAT invDet = 1.0f / det;
    tv = *pRayPos - *p0;
    FLOAT u = D3DXVec3Dot(&tv, &pv) * invDet;
    if (u < 0.0f || u > 1.0f) return FALSE;
    D3DXVec3Cross(&qv, &tv, &e1);
    FLOAT v = D3DXVec3Dot(pRayDir, &qv) * invDet;
    if (v < 0.0f || u + v > 1.0f) return FALSE;
    FLOAT dist = D3DXVec3Dot(&e2, &qv) * invDet;
    // Hits behind the ray's start are refused, and the outputs are written only on a hit.
    if (dist < 0.0f) return FALSE;
    if (pU) *pU = u;
    if (pV) *pV = v;
    if (pDist) *pDist = dist;
    return TRUE;
}

// The center is the vertex mean and the radius is the distance to the farthest vertex from it, so
// every point is enclosed but the sphere need not be the smallest one; (0,0,0) and (2,0,0) give
// center (1,0,0) and radius 1. With no vertices the result is the origin with radius 0.
HRESULT D3DXComputeBoundingSphere(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                                  D3DXVECTOR3* pCenter, FLOAT* pRadius) {
    if (!pFirstPosition || !pCenter || !pRadius) return D3DERR_INVALIDCALL;
    D3DXVECTOR3 c(0, 0, 0);
    FLOAT r = 0.0f;
    if (NumVertices > 0) {
        for (DWORD i = 0; i < NumVertices; ++i) c += PositionAt(pFirstPosition, dwStride, i);
        c /= (FLOAT)NumVertices;
        // Squared lengths are compared, so only one square root is taken at the end.
        FLOAT r2 = 0.0f;
        for (DWORD i = 0; i < NumVertices; ++i) {
            D3DXVECTOR3 d = PositionAt(pFirstPosition, dwStride, i) - c;
            FLOAT l2 = D3DXVec3LengthSq(&d);
            if (l2 > r2) r2 = l2;
        }
        r = std::sqrt(r2);
    }
    *pCenter = c;
    *pRadius = r;
    return S_OK;
}

HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                               D3DXVECTOR3* pMin, D3DXVECTOR3* pMax) {
    if (!pFirstPosition || !pMin || !pMax) return D3DERR_INVALIDCALL;
    D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
    if (NumVertices > 0) {
        // Seeding from the first vertex rather than from zero keeps the origin out of the box
        // unless a vertex lies there; with no vertices both corners are the origin.
        lo = hi = PositionAt(pFirstPosition, dwStride, 0);
        for (DWORD i = 1; i < NumVertices; ++i) {
            D3DXVECTOR3 p = PositionAt(pFirstPosition, dwStride, i);
            D3DXVec3Minimize(&lo, &lo, &p);
            D3DXVec3Maximize(&hi, &hi, &p);
        }
    }
    *pMin = lo;
    *pMax = hi;
    return S_OK;
}

BOOL D3DXSphereBoundProbe(const D3DXVECTOR3* pCenter, FLOAT Radius, const D3DXVECTOR3* pRayPosition,
                          const D3DXVECTOR3* pRayDirection) {
    // Solve |P + tD - C|^2 = r^2 for some t >= 0.
    D3DXVECTOR3 m = *pRayPosition - *pCenter;
    // a, b and c are the quadratic's coefficients with b halved, so the discriminant is b*b - a*c;
    // a unit sphere at the origin and a ray from (0,0,-5) along (0,0,1) give a 1, b -5, c 24 and
    // discriminant 1, a hit.
    FLOAT a = D3DXVec3LengthSq(pRayDirection);
    FLOAT b = D3DXVec3Dot(&m, pRayDirection);
    FLOAT c = D3DXVec3LengthSq(&m) - Radius * Radius;
    if (c <= 0.0f) return TRUE;               // starts inside
    // A zero direction from outside the sphere also counts as a miss.
    if (b > 0.0f || a == 0.0f) return FALSE;  // points away
    return b * b - a * c >= 0.0f ? TRUE : FALSE;
}

BOOL D3DXBoxBoundProbe(const D3DXVECTOR3* pMin, const D3DXVECTOR3* pMax, const D3DXVECTOR3* pRayPosition,
                       const D3DXVECTOR3* pRayDirection) {
    // Slab test along the ray's forward half.
    FLOAT tmin = 0.0f, tmax = HUGE_VALF;
    // The D3DX vector types convert to a pointer to their x, y, z floats, so the three axes can be
    // looped over by index.
    const FLOAT* lo = *pMin;
    const FLOAT* hi = *pMax;
    const FLOAT* o = *pRayPosition;
    const FLOAT* d = *pRayDirection;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of planes hits only if its start already lies between them.
        if (d[i] == 0.0f) {
            if (o[i] < lo[i] || o[i] > hi[i]) return FALSE;
            continue;
        }
        // Entry and exit distances for this axis; tmin starting at 0 limits the test to the
        // forward half. Example: box 0..1 on each axis and a ray from (-1,0.5,0.5) along (1,0,0)
        // give 1 and 2 on x, while y and z are parallel and inside, so TRUE.
        FLOAT t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
        if (t1 > t2) {
            FLOAT t = t1;
            t1 = t2;
            t2 = t;
        }
        if (t1 > tmin) tmin = t1;
        if (t2 < tmax) tmax = t2;
        // The intervals of the axes no longer overlap, so no point of the forward ray is inside
        // all three slabs.
        if (tmin > tmax) return FALSE;
    }
    return TRUE;
}
