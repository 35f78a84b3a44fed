/*
 * Geometric queries used by the engine: a ray against an axis-aligned box by the slab method, a
 * sphere against a box placed by a world matrix, and the byte layout of flexible vertex formats.
 * The ray test narrows one shared [tNear, tFar] interval across the three axes. The sphere test
 * moves the sphere into the box's own space before measuring.
 */
#include "Engine/GeometryTests.h"

#include "Engine/CBufferManager.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>

namespace {

bool SlabStep(float o, float d, float lo, float hi, float& tNear, float& tFar)
{
    // A ray almost parallel to this axis (|d| below 1e-5) is not divided; it hits the slab only if
    // its origin lies between lo and hi.
    if (std::fabs(d) >= 1e-5f) {
        if ((o < lo && d < 0) || (o > hi && d > 0))
            return false;
        const float t1 = (hi - o) / d;
        const float t2 = (lo - o) / d;
        tNear = std::max(tNear, std::min(t1, t2));
        tFar = std::min(tFar, std::max(t1, t2));
        // The interval is empty once tNear passes tFar, and a negative tFar puts the whole box
        // behind the origin. Example: o = 0, d = 1, lo = 2, hi = 4 gives t in [2, 4].
        return !(tNear > tFar || tFar < 0);
    }
    return !(o < lo || o > hi);
}

} // namespace

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax)
{
    float tNear = -3.4028235e38f;
    float tFar = 3.4028235e38f;
    return SlabStep(origin.x, direction.x, boxMin.x, boxMax.x, tNear, tFar) &&
           SlabStep(origin.y, direction.y, boxMin.y, boxMax.y, tNear, tFar) &&
           SlabStep(origin.z, direction.z, boxMin.z, boxMax.z, tNear, tFar);
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
                         const D3DXVECTOR3& centre, float radius)
{
    static const D3DXVECTOR3 kUp(0, 0, 1);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &world);
    D3DXVECTOR3 c, e;
    D3DXVec3TransformCoord(&c, &centre, &inverse);
    // The radius is carried into box space by moving a point radius units along z and transforming
    // it, so a scaled world matrix scales the radius too.
    const D3DXVECTOR3 edge(centre.x + radius * kUp.x, centre.y + radius * kUp.y, centre.z + radius * kUp.z);
    D3DXVec3TransformCoord(&e, &edge, &inverse);
    const float rx = e.x - c.x, ry = e.y - c.y, rz = e.z - c.z;
    const float r2 = rx * rx + ry * ry + rz * rz;

    const float cs[3] = {c.x, c.y, c.z};
    const float mins[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float maxs[3] = {boxMax.x, boxMax.y, boxMax.z};
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
        if (cs[i] < mins[i])
            d2 += (cs[i] - mins[i]) * (cs[i] - mins[i]);
        else if (cs[i] > maxs[i])
            d2 += (cs[i] - maxs[i]) * (cs[i] - maxs[i]);
    }
    return d2 <= r2;
}

FvfOffsets* GetFvfOffsets(FvfOffsets* out, DWORD fvf)
{
    const bool normal = (fvf & D3DFVF_NORMAL) != 0;
    const BYTE texCount = static_cast<BYTE>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    out->HasNormal = normal ? 1 : 0;
    out->NormalOffset = 12;
    out->HasDiffuse = ((fvf & D3DFVF_DIFFUSE) && texCount) ? 1 : 0;
    out->DiffuseOffset = normal ? 24 : 12;
    out->TexCoordCount = texCount;
    out->TexCoordOffset = normal ? 24 : 12;
    if (texCount) {
        if (fvf & D3DFVF_DIFFUSE)
            out->TexCoordOffset += 4;
        if (fvf & D3DFVF_SPECULAR)
            out->TexCoordOffset += 4;
    }
    return out;
}

UINT GetFVFVertexSize(DWORD fvf)
{
    return D3DXGetFVFVertexSize(fvf);
}
