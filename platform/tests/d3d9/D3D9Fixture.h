// The headless device every pixel test of the layer draws on.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/HeadlessDevice.h"

namespace {

// The render target and the depth buffer are both kSize by kSize pixels.
constexpr UINT kSize = 16;

using qftest::ExpectNear;
using qftest::Rgba;

class D3D9Test : public qftest::HeadlessDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8));
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Depth contents start undefined, as on Direct3D.
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    }

    // Reads the whole target back and returns pixel (8, 8).
    Rgba Center() { return qftest::PixelAt(ReadBack(), kSize, kSize / 2, kSize / 2); }

    // Full-screen quad of pre-transformed vertices.
    struct TLVertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u, v;
    };
    void DrawScreenQuad(D3DCOLOR diffuse, float z = 0.5f)
    {
        // Direct3D 9 puts pixel centres on whole coordinates. Edges at -0.5 and 15.5 therefore
        // cover exactly the 16 pixels in each direction, with u and v running from 0 to 1 across
        // them.
        const float s = static_cast<float>(kSize) - 0.5f;
        TLVertex v[4] = {{-0.5f, -0.5f, z, 1, diffuse, 0, 0},
                         {s, -0.5f, z, 1, diffuse, 1, 0},
                         {-0.5f, s, z, 1, diffuse, 0, 1},
                         {s, s, z, 1, diffuse, 1, 1}};
        // This FVF matches the layout of TLVertex: a position with rhw, then the diffuse colour,
        // then one pair of texture coordinates.
        ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    }
};

}  // namespace
