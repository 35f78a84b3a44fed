// Vector, plane and colour helpers of the D3DX math library.
#include <d3dx9math.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- 2D ----
FLOAT D3DXVec2Length(const D3DXVECTOR2* pV) { return std::sqrt(pV->x * pV->x + pV->y * pV->y); }
// Cheaper than the length when only comparing magnitudes, since no square root is taken.
FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* pV) { return pV->x * pV->x + pV->y * pV->y; }
FLOAT D3DXVec2Dot(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    return pV1->x * pV2->x + pV1->y * pV2->y;
}
// Returns the z part of the 2D cross product; for (1,0) and (0,1) it is 1*1 - 0*0 = 1, and
// swapping the arguments flips the sign.
FLOAT D3DXVec2CCW(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    return pV1->x * pV2->y - pV1->y * pV2->x;
}

D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    *pOut = D3DXVECTOR2(pV1->x + pV2->x, pV1->y + pV2->y);
    return pOut;
}

D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    *pOut = D3DXVECTOR2(pV1->x - pV2->x, pV1->y - pV2->y);
    return pOut;
}

// Works per component, so the result can mix coordinates of both inputs: (1,5) and (3,2) give
// (1,2).
D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    *pOut = D3DXVECTOR2(std::min(pV1->x, pV2->x), std::min(pV1->y, pV2->y));
    return pOut;
}

D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    *pOut = D3DXVECTOR2(std::max(pV1->x, pV2->x), std::max(pV1->y, pV2->y));
    return pOut;
}

D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, FLOAT s) {
    *pOut = D3DXVECTOR2(pV->x * s, pV->y * s);
    return pOut;
}

// s = 0 gives V1 and s = 1 gives V2; s is not clamped, so values outside 0..1 extrapolate. Halfway
// between (0,0) and (4,8) at s = 0.25 is (1,2).
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2, FLOAT s) {
    *pOut = D3DXVECTOR2(pV1->x + s * (pV2->x - pV1->x), pV1->y + s * (pV2->y - pV1->y));
    return pOut;
}

// A zero-length input yields the zero vector instead of the NaNs that 0/0 would produce.
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV) {
    FLOAT len = D3DXVec2Length(pV);
    if (len == 0.0f)
        *pOut = D3DXVECTOR2(0.0f, 0.0f);
    else
        *pOut = D3DXVECTOR2(pV->x / len, pV->y / len);
    return pOut;
}

// Treats the input as the row vector (x, y, 0, 1) times M, so the fourth row adds translation; w
// is returned as computed, not divided out.
D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT x = pV->x, y = pV->y;
    *pOut = D3DXVECTOR4(x * m._11 + y * m._21 + m._41, x * m._12 + y * m._22 + m._42,
                        x * m._13 + y * m._23 + m._43, x * m._14 + y * m._24 + m._44);
    return pOut;
}

// Divides by the transformed w to project back to w = 1; with w = 2, a result of (4,6) becomes
// (2,3). A w of zero is not checked.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
    D3DXVECTOR4 t;
    D3DXVec2Transform(&t, pV, pM);
    *pOut = D3DXVECTOR2(t.x / t.w, t.y / t.w);
    return pOut;
}

// Treats the input as (x, y, 0, 0), so the translation row and the fourth column play no part, as
// a direction needs.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT x = pV->x, y = pV->y;
    *pOut = D3DXVECTOR2(x * m._11 + y * m._21, x * m._12 + y * m._22);
    return pOut;
}

// ---- 3D ----
FLOAT D3DXVec3Length(const D3DXVECTOR3* pV) { return std::sqrt(D3DXVec3LengthSq(pV)); }
// Same as Length without the square root; Vec3Length is built on it.
FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* pV) { return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z; }
FLOAT D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z;
}

// For (1,0,0) x (0,1,0) the three terms give (0*0-0*1, 0*0-1*0, 1*1-0*0) = (0,0,1).
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(pV1->y * pV2->z - pV1->z * pV2->y, pV1->z * pV2->x - pV1->x * pV2->z,
                        pV1->x * pV2->y - pV1->y * pV2->x);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(pV1->x + pV2->x, pV1->y + pV2->y, pV1->z + pV2->z);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(pV1->x - pV2->x, pV1->y - pV2->y, pV1->z - pV2->z);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(std::min(pV1->x, pV2->x), std::min(pV1->y, pV2->y), std::min(pV1->z, pV2->z));
    return pOut;
}

D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(std::max(pV1->x, pV2->x), std::max(pV1->y, pV2->y), std::max(pV1->z, pV2->z));
    return pOut;
}

D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, FLOAT s) {
    *pOut = D3DXVECTOR3(pV->x * s, pV->y * s, pV->z * s);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, FLOAT s) {
    *pOut = D3DXVECTOR3(pV1->x + s * (pV2->x - pV1->x), pV1->y + s * (pV2->y - pV1->y),
                        pV1->z + s * (pV2->z - pV1->z));
    return pOut;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
    FLOAT len = D3DXVec3Length(pV);
    if (len == 0.0f)
        *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    else
        *pOut = D3DXVECTOR3(pV->x / len, pV->y / len, pV->z / len);
    return pOut;
}

// Cubic Hermite interpolation: at s = 0 the weights are h1 = 1 and the rest 0, giving V1; at s = 1
// only h3 is 1, giving V2. The tangents only shape the curve in between; at s = 0.5 the weights
// are 0.5, 0.125, 0.5 and -0.125.
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pT1,
                             const D3DXVECTOR3* pV2, const D3DXVECTOR3* pT2, FLOAT s) {
    FLOAT s2 = s * s, s3 = s2 * s;
    FLOAT h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    FLOAT h2 = s3 - 2.0f * s2 + s;
    FLOAT h3 = -2.0f * s3 + 3.0f * s2;
    FLOAT h4 = s3 - s2;
    *pOut = D3DXVECTOR3(h1 * pV1->x + h2 * pT1->x + h3 * pV2->x + h4 * pT2->x,
                        h1 * pV1->y + h2 * pT1->y + h3 * pV2->y + h4 * pT2->y,
                        h1 * pV1->z + h2 * pT1->z + h3 * pV2->z + h4 * pT2->z);
    return pOut;
}

namespace {
// One axis of a Catmull-Rom segment; at s = 0 it returns p1, and at s = 1 the terms collapse to
// p2, so p0 and p3 only set the slopes at the ends. s2 and s3 come in precomputed so the three
// axes share them.
FLOAT CatmullRom1(FLOAT p0, FLOAT p1, FLOAT p2, FLOAT p3, FLOAT s, FLOAT s2, FLOAT s3) {
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
}
}  // namespace

D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
                                const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT s) {
    FLOAT s2 = s * s, s3 = s2 * s;
    *pOut = D3DXVECTOR3(CatmullRom1(pV0->x, pV1->x, pV2->x, pV3->x, s, s2, s3),
                        CatmullRom1(pV0->y, pV1->y, pV2->y, pV3->y, s, s2, s3),
                        CatmullRom1(pV0->z, pV1->z, pV2->z, pV3->z, s, s2, s3));
    return pOut;
}

// Returns V1 + f(V2 - V1) + g(V3 - V1): f = g = 0 gives V1, f = 1 and g = 0 gives V2, f = 0 and g
// = 1 gives V3.
D3DXVECTOR3* D3DXVec3BaryCentric(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                 const D3DXVECTOR3* pV3, FLOAT f, FLOAT g) {
    *pOut = D3DXVECTOR3(pV1->x + f * (pV2->x - pV1->x) + g * (pV3->x - pV1->x),
                        pV1->y + f * (pV2->y - pV1->y) + g * (pV3->y - pV1->y),
                        pV1->z + f * (pV2->z - pV1->z) + g * (pV3->z - pV1->z));
    return pOut;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT x = pV->x, y = pV->y, z = pV->z;
    *pOut = D3DXVECTOR4(x * m._11 + y * m._21 + z * m._31 + m._41, x * m._12 + y * m._22 + z * m._32 + m._42,
                        x * m._13 + y * m._23 + z * m._33 + m._43, x * m._14 + y * m._24 + z * m._34 + m._44);
    return pOut;
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    D3DXVECTOR4 t;
    D3DXVec3Transform(&t, pV, pM);
    *pOut = D3DXVECTOR3(t.x / t.w, t.y / t.w, t.z / t.w);
    return pOut;
}

D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT x = pV->x, y = pV->y, z = pV->z;
    *pOut = D3DXVECTOR3(x * m._11 + y * m._21 + z * m._31, x * m._12 + y * m._22 + z * m._32,
                        x * m._13 + y * m._23 + z * m._33);
    return pOut;
}

namespace {
// Strides are in bytes, so the vectors may sit inside larger vertex records. Each element is
// copied in and out with memcpy, which removes any alignment demand. Only sizeof(Out) bytes of
// each output record are written, leaving the rest of the stride as it was. The offset product is
// widened to size_t before the multiply.
template <typename Out, typename Fn>
Out* TransformArray(Out* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, UINT n, Fn fn) {
    auto* dst = reinterpret_cast<BYTE*>(pOut);
    auto* src = reinterpret_cast<const BYTE*>(pV);
    for (UINT i = 0; i < n; ++i) {
        D3DXVECTOR3 v;
        std::memcpy(&v, src + (size_t)i * VStride, sizeof(v));
        Out r;
        fn(&r, &v);
        std::memcpy(dst + (size_t)i * OutStride, &r, sizeof(r));
    }
    return pOut;
}
}  // namespace

D3DXVECTOR4* D3DXVec3TransformArray(D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride,
                                    const D3DXMATRIX* pM, UINT n) {
    return TransformArray(pOut, OutStride, pV, VStride, n,
                          [pM](D3DXVECTOR4* o, const D3DXVECTOR3* v) { D3DXVec3Transform(o, v, pM); });
}

D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                         UINT VStride, const D3DXMATRIX* pM, UINT n) {
    return TransformArray(pOut, OutStride, pV, VStride, n,
                          [pM](D3DXVECTOR3* o, const D3DXVECTOR3* v) { D3DXVec3TransformCoord(o, v, pM); });
}

D3DXVECTOR3* D3DXVec3TransformNormalArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                          UINT VStride, const D3DXMATRIX* pM, UINT n) {
    return TransformArray(pOut, OutStride, pV, VStride, n,
                          [pM](D3DXVECTOR3* o, const D3DXVECTOR3* v) { D3DXVec3TransformNormal(o, v, pM); });
}

namespace {
// World x view x projection, a null part counting as identity.
D3DXMATRIX CombinedTransform(const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                             const D3DXMATRIX* pWorld) {
    // With row vectors, the world matrix must come first, then view, then projection; a null part
    // is skipped, which equals multiplying by identity.
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    if (pWorld) m = *pWorld;
    if (pView) D3DXMatrixMultiply(&m, &m, pView);
    if (pProjection) D3DXMatrixMultiply(&m, &m, pProjection);
    return m;
}
}  // namespace

// The combined transform with the divide by w yields x and y in -1..1; the viewport then maps x =
// -1..1 to X..X+Width (with Width 800, x = 0 lands on 400). y is flipped because screen rows grow
// downward, and z in 0..1 is mapped to MinZ..MaxZ. A null viewport leaves the coordinates
// unmapped.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                             const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                             const D3DXMATRIX* pWorld) {
    D3DXMATRIX m = CombinedTransform(pProjection, pView, pWorld);
    D3DXVECTOR3 v;
    D3DXVec3TransformCoord(&v, pV, &m);
    if (pViewport) {
        v.x = (FLOAT)pViewport->X + (1.0f + v.x) * (FLOAT)pViewport->Width * 0.5f;
        v.y = (FLOAT)pViewport->Y + (1.0f - v.y) * (FLOAT)pViewport->Height * 0.5f;
        v.z = pViewport->MinZ + v.z * (pViewport->MaxZ - pViewport->MinZ);
    }
    *pOut = v;
    return pOut;
}

D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                               const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                               const D3DXMATRIX* pWorld) {
    // When the inverse call reports failure, nullptr is returned and pOut is left untouched.
    D3DXMATRIX m = CombinedTransform(pProjection, pView, pWorld);
    if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
    D3DXVECTOR3 v = *pV;
    if (pViewport) {
        // These three lines undo the viewport mapping in Project, so Unproject(Project(p)) returns
        // p for the same matrices and viewport.
        v.x = 2.0f * (v.x - (FLOAT)pViewport->X) / (FLOAT)pViewport->Width - 1.0f;
        v.y = 1.0f - 2.0f * (v.y - (FLOAT)pViewport->Y) / (FLOAT)pViewport->Height;
        v.z = (v.z - pViewport->MinZ) / (pViewport->MaxZ - pViewport->MinZ);
    }
    D3DXVec3TransformCoord(pOut, &v, &m);
    return pOut;
}

// ---- 4D ----
FLOAT D3DXVec4Length(const D3DXVECTOR4* pV) { return std::sqrt(D3DXVec4LengthSq(pV)); }
// Goes through Dot with the vector against itself.
FLOAT D3DXVec4LengthSq(const D3DXVECTOR4* pV) { return D3DXVec4Dot(pV, pV); }
FLOAT D3DXVec4Dot(const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z + pV1->w * pV2->w;
}

D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    *pOut = *pV1 + *pV2;
    return pOut;
}

D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    *pOut = *pV1 - *pV2;
    return pOut;
}

D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    *pOut = D3DXVECTOR4(std::min(pV1->x, pV2->x), std::min(pV1->y, pV2->y), std::min(pV1->z, pV2->z),
                        std::min(pV1->w, pV2->w));
    return pOut;
}

D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    *pOut = D3DXVECTOR4(std::max(pV1->x, pV2->x), std::max(pV1->y, pV2->y), std::max(pV1->z, pV2->z),
                        std::max(pV1->w, pV2->w));
    return pOut;
}

D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, FLOAT s) {
    *pOut = *pV * s;
    return pOut;
}

// Same formula as the 2D and 3D versions, written with the vector operators.
D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2, FLOAT s) {
    *pOut = *pV1 + (*pV2 - *pV1) * s;
    return pOut;
}

D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV) {
    FLOAT len = D3DXVec4Length(pV);
    if (len == 0.0f)
        *pOut = D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
    else
        *pOut = D3DXVECTOR4(pV->x / len, pV->y / len, pV->z / len, pV->w / len);
    return pOut;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT x = pV->x, y = pV->y, z = pV->z, w = pV->w;
    *pOut = D3DXVECTOR4(
        x * m._11 + y * m._21 + z * m._31 + w * m._41, x * m._12 + y * m._22 + z * m._32 + w * m._42,
        x * m._13 + y * m._23 + z * m._33 + w * m._43, x * m._14 + y * m._24 + z * m._34 + w * m._44);
    return pOut;
}

// ---- planes ----
FLOAT D3DXPlaneDot(const D3DXPLANE* pP, const D3DXVECTOR4* pV) {
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d * pV->w;
}

// Treats the point as (x, y, z, 1); for a normalized plane this is the signed distance, positive
// on the side the normal points to.
FLOAT D3DXPlaneDotCoord(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d;
}

// Treats the vector as (x, y, z, 0), so d drops out and only the angle to the normal counts.
FLOAT D3DXPlaneDotNormal(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z;
}

D3DXPLANE* D3DXPlaneScale(D3DXPLANE* pOut, const D3DXPLANE* pP, FLOAT s) {
    *pOut = *pP * s;
    return pOut;
}

// Only the normal's length is measured, but d is divided too, so the plane stays the same set of
// points. A zero normal gives the all-zero plane.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP) {
    FLOAT len = std::sqrt(pP->a * pP->a + pP->b * pP->b + pP->c * pP->c);
    if (len == 0.0f)
        *pOut = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
    else
        *pOut = *pP / len;
    return pOut;
}

// Solves V1 + t(V2 - V1) on the plane; a zero denominator means the line is parallel and returns
// nullptr. t is not clamped, so the point may lie beyond the segment. For the plane y = 0 and V1 =
// (0,2,0), V2 = (0,-2,0): denom = -4, t = -2 / -4 = 0.5, giving (0,0,0).
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* pOut, const D3DXPLANE* pP, const D3DXVECTOR3* pV1,
                                    const D3DXVECTOR3* pV2) {
    D3DXVECTOR3 dir = *pV2 - *pV1;
    FLOAT denom = D3DXPlaneDotNormal(pP, &dir);
    if (denom == 0.0f) return nullptr;
    FLOAT t = -D3DXPlaneDotCoord(pP, pV1) / denom;
    *pOut = *pV1 + dir * t;
    return pOut;
}

// d = -dot(point, normal) makes the given point evaluate to zero. The normal is used as given, not
// normalized.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint, const D3DXVECTOR3* pNormal) {
    *pOut = D3DXPLANE(pNormal->x, pNormal->y, pNormal->z, -D3DXVec3Dot(pPoint, pNormal));
    return pOut;
}

// The winding V1 to V2 to V3 decides which way the normal faces; collinear points give a zero
// normal and so the all-zero plane.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                               const D3DXVECTOR3* pV3) {
    D3DXVECTOR3 e1 = *pV2 - *pV1, e2 = *pV3 - *pV1, n;
    D3DXVec3Cross(&n, &e1, &e2);
    D3DXVec3Normalize(&n, &n);
    return D3DXPlaneFromPointNormal(pOut, pV1, &n);
}

// Treats (a, b, c, d) as a row vector multiplied by M, exactly as Vec4Transform does.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM) {
    D3DXVECTOR4 v(pP->a, pP->b, pP->c, pP->d);
    D3DXVec4Transform(&v, &v, pM);
    *pOut = D3DXPLANE(v.x, v.y, v.z, v.w);
    return pOut;
}

// ---- colours ----
D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* pOut, const D3DXCOLOR* pC) {
    *pOut = D3DXCOLOR(1.0f - pC->r, 1.0f - pC->g, 1.0f - pC->b, pC->a);
    return pOut;
}

// Channels may leave 0..1; none of these helpers clamp.
D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2) {
    *pOut = *pC1 + *pC2;
    return pOut;
}

D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2) {
    *pOut = *pC1 - *pC2;
    return pOut;
}

D3DXCOLOR* D3DXColorScale(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s) {
    *pOut = *pC * s;
    return pOut;
}

// Multiplies each channel including alpha, so a half-transparent colour times another halves alpha
// again.
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2) {
    *pOut = D3DXCOLOR(pC1->r * pC2->r, pC1->g * pC2->g, pC1->b * pC2->b, pC1->a * pC2->a);
    return pOut;
}

D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2, FLOAT s) {
    *pOut = *pC1 + (*pC2 - *pC1) * s;
    return pOut;
}

// s = 0 gives the grey, s = 1 returns the colour unchanged, and s above 1 pushes the channels
// further from grey; alpha is kept. The three weights add up to 1.
D3DXCOLOR* D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s) {
    // Interpolate between the grey of the colour's luminance and the colour.
    FLOAT grey = pC->r * 0.2125f + pC->g * 0.7154f + pC->b * 0.0721f;
    *pOut = D3DXCOLOR(grey + s * (pC->r - grey), grey + s * (pC->g - grey), grey + s * (pC->b - grey), pC->a);
    return pOut;
}

// Scales each channel's distance from mid-grey: c = 0 gives 0.5 everywhere, c = 1 leaves the
// colour as it is; alpha is kept.
D3DXCOLOR* D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT c) {
    *pOut = D3DXCOLOR(0.5f + c * (pC->r - 0.5f), 0.5f + c * (pC->g - 0.5f), 0.5f + c * (pC->b - 0.5f), pC->a);
    return pOut;
}
