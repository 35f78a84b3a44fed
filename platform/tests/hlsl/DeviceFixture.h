// A 16 x 16 headless device with read-back and quad helpers, shared by the
// pixel tests of compiled shaders and effects.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/HeadlessDevice.h"

namespace qftest {

// Width and height of the headless target. At indexes ReadBack results with this row width, so (8,
// 8) is the centre pixel.
constexpr UINT kSize = 16;

inline Rgba At(const std::vector<Rgba>& px, UINT x, UINT y) { return PixelAt(px, kSize, x, y); }

// Model-space vertex of the test quads: position, colour, texture coordinate.
struct Vertex {
    // The layout must match the declaration in SetUp: position at byte 0, colour at 12 and uv at
    // 16, 24 bytes per vertex.
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

class DeviceFixture : public HeadlessDeviceTest {
protected:
    // With lighting, culling and depth testing off, a quad shows its colours whatever its winding
    // and z. The declaration is created once here and bound again on each DrawQuad.
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8));
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END(),
        };
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
        // Each test starts on opaque black, so undrawn pixels read (0, 0, 0, 255).
        Clear(D3DCOLOR_ARGB(255, 0, 0, 0));
    }
    void TearDown() override
    {
        if (decl)
            decl->Release();
        decl = nullptr;
        HeadlessDeviceTest::TearDown();
    }

    // Depth is cleared to 1.0 along with the colour, even though depth testing is off by default.
    void Clear(D3DCOLOR color) { dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0); }

    // Quad over model space (x0..x1, y0..y1) at z, uv 0..1 across it.
    void DrawQuad(D3DCOLOR color, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1, float z = 0.5f)
    {
        // (x0, y1) is the top left corner in clip space; v grows downwards.
        const Vertex v[4] = {{x0, y1, z, color, 0, 0},
                             {x1, y1, z, color, 1, 0},
                             {x0, y0, z, color, 0, 1},
                             {x1, y0, z, color, 1, 1}};
        // The declaration is bound on every draw, so the quad layout holds even after a shader or
        // effect changed the bound one.
        ASSERT_EQ(dev->SetVertexDeclaration(decl), D3D_OK);
        // Four strip vertices in the order top left, top right, bottom left, bottom right make two
        // triangles covering the rectangle.
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }

    // D3DXCompileShader into a device shader; fails the test with the messages.
    IDirect3DVertexShader9* CompileVs(const char* src, const char* profile = "vs_2_0", DWORD flags = 0)
    {
        // Empty code means compilation failed and the test already recorded it, so a null shader
        // is returned without calling the device.
        std::vector<DWORD> code = Compile(src, profile, flags);
        IDirect3DVertexShader9* vs = nullptr;
        if (!code.empty()) {
            EXPECT_EQ(dev->CreateVertexShader(code.data(), &vs), D3D_OK);
        }
        return vs;
    }
    IDirect3DPixelShader9* CompilePs(const char* src, const char* profile = "ps_2_0", DWORD flags = 0)
    {
        std::vector<DWORD> code = Compile(src, profile, flags);
        IDirect3DPixelShader9* ps = nullptr;
        if (!code.empty()) {
            EXPECT_EQ(dev->CreatePixelShader(code.data(), &ps), D3D_OK);
        }
        return ps;
    }
    std::vector<DWORD> Compile(const char* src, const char* profile, DWORD flags)
    {
        LPD3DXBUFFER code = nullptr;
        LPD3DXBUFFER errors = nullptr;
        // The entry point is always "main", so sources passed here must define main.
        HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", profile,
                                       flags, &code, &errors, nullptr);
        std::vector<DWORD> out;
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "") << src;
        if (SUCCEEDED(hr) && code) {
            // The buffer size is in bytes and shader code is DWORD tokens, so it is divided by 4.
            out.resize(code->GetBufferSize() / 4);
            std::memcpy(out.data(), code->GetBufferPointer(), out.size() * 4);
        }
        if (code)
            code->Release();
        if (errors)
            errors->Release();
        return out;
    }

    // Cube of 1 x 1 faces, one colour a face in D3DCUBEMAP_FACES order.
    IDirect3DCubeTexture9* MakeCube(const D3DCOLOR (&faces)[6])
    {
        IDirect3DCubeTexture9* cube = nullptr;
        // Edge length 1 with one level, so each face has one texel and every lookup direction
        // returns that face's colour.
        EXPECT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
        for (int f = 0; cube && f < 6; ++f) {
            D3DLOCKED_RECT lr;
            // Face index f is cast straight to D3DCUBEMAP_FACES, so faces[0] goes to +X, then -X,
            // +Y, -Y, +Z, -Z. Each texel is one ARGB DWORD.
            if (cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0) == D3D_OK) {
                std::memcpy(lr.pBits, &faces[f], 4);
                cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
            }
        }
        return cube;
    }

    // Owned by the fixture and released in TearDown before the device closes.
    IDirect3DVertexDeclaration9* decl = nullptr;
};

}  // namespace qftest
