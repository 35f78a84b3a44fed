#include "Engine/CBufferManager.h"
#include "Engine/GeometryTests.h"

#include <gtest/gtest.h>

namespace {

TEST(RayIntersectsBox, Cases)
{
    const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
    struct Case {
        D3DXVECTOR3 origin, direction;
        bool hit;
    } cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, true},
        {{-5, 0, 0}, {-1, 0, 0}, false},   // outside, moving away
        {{0, 0, 0}, {0, 0, -1}, true},     // inside
        {{0, 0, 0}, {0, 0, 0}, true},      // inside, no direction
        {{-5, 3, 0}, {1, 0, 0}, false},    // parallel outside the y slab
        {{-5, 1, 0}, {1, 0, 0}, true},     // on the slab edge
        {{1, 0, 0}, {1, 0, 0}, true},      // touching at t = 0
        // A direction component of 1e-5 still takes the slab formula: from
        // x = 1.5 towards the box, a hit far along the ray.
        {{1.5f, 0, 0}, {-1e-5f, 0, 0}, true},
        // Below 1e-5 the ray counts as parallel to the slab: from outside it
        // is a miss, from inside a hit.
        {{1.5f, 0, 0}, {-0.99e-5f, 0, 0}, false},
        {{0.5f, 0, 0}, {0.99e-5f, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RayIntersectsBox(c.origin, c.direction, lo, hi), c.hit)
            << c.origin.x << "," << c.origin.y << " dir " << c.direction.x;
}

TEST(SphereIntersectsBox, ScalingAlongZSetsTheRadius)
{
    const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, identity, D3DXVECTOR3(0, 0, 0), 0.0f));
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, identity, D3DXVECTOR3(3, 0, 0), 2.0f));
    EXPECT_FALSE(SphereIntersectsBox(lo, hi, identity, D3DXVECTOR3(3.1f, 0, 0), 2.0f));
    // World scales z by 2: a world radius of 2 is 1 in object space, and the
    // centre (3, 0, 0) stays at x = 3, two units from the box.
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 1, 1, 2);
    EXPECT_FALSE(SphereIntersectsBox(lo, hi, scale, D3DXVECTOR3(3, 0, 0), 2.0f));
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, scale, D3DXVECTOR3(3, 0, 0), 4.0f));
}

TEST(FvfOffsets, Table)
{
    struct Case {
        DWORD fvf;
        BYTE expected[6];
        UINT size;
    } cases[] = {
        {0x152, {1, 12, 1, 24, 1, 28}, 36},
        {0x52, {1, 12, 0, 24, 0, 24}, 28},
        {0x142, {0, 12, 1, 12, 1, 16}, 24},
        {0x1D2, {1, 12, 1, 24, 1, 32}, 40},
        {0x102, {0, 12, 0, 12, 1, 12}, 20},
    };
    for (const Case& c : cases) {
        FvfOffsets out;
        GetFvfOffsets(&out, c.fvf);
        const BYTE got[6] = {out.HasNormal, out.NormalOffset, out.HasDiffuse,
                             out.DiffuseOffset, out.TexCoordCount, out.TexCoordOffset};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], c.expected[i]) << std::hex << c.fvf << " field " << i;
        EXPECT_EQ(GetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
    }
    EXPECT_EQ(GetFVFVertexSize(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), 28u);
    EXPECT_EQ(GetFVFVertexSize(0x2C4), 40u);
}

} // namespace
