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

namespace qftest {

constexpr UINT kSize = 16;

struct Rgba {
    int r, g, b, a;
};

inline void ExpectNear(const Rgba& got, const Rgba& want, int tol, const std::string& what = std::string())
{
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_NEAR(got.a, want.a, tol) << what;
}

inline Rgba At(const std::vector<Rgba>& px, UINT x, UINT y) { return px[y * kSize + x]; }

// Model-space vertex of the test quads: position, colour, texture coordinate.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &dev),
                  D3D_OK);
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
        Clear(D3DCOLOR_ARGB(255, 0, 0, 0));
    }
    void TearDown() override
    {
        if (decl)
            decl->Release();
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }

    void Clear(D3DCOLOR color) { dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0); }

    // Back buffer pixels as (r, g, b, a), row 0 at the top.
    std::vector<Rgba> ReadBack()
    {
        std::vector<Rgba> px(kSize * kSize, Rgba{-1, -1, -1, -1});
        IDirect3DSurface9* bb = nullptr;
        IDirect3DSurface9* sys = nullptr;
        EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr;
        if (bb && sys && dev->GetRenderTargetData(bb, sys) == D3D_OK &&
            sys->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (UINT y = 0; y < kSize; ++y)
                for (UINT x = 0; x < kSize; ++x) {
                    const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4;
                    px[y * kSize + x] = {p[2], p[1], p[0], p[3]};
                }
            sys->UnlockRect();
        } else {
            ADD_FAILURE() << "back buffer read-back failed";
        }
        if (sys)
            sys->Release();
        if (bb)
            bb->Release();
        return px;
    }

    // Quad over model space (x0..x1, y0..y1) at z, uv 0..1 across it.
    void DrawQuad(D3DCOLOR color, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1, float z = 0.5f)
    {
        // (x0, y1) is the top left corner in clip space; v grows downwards.
        const Vertex v[4] = {{x0, y1, z, color, 0, 0},
                             {x1, y1, z, color, 1, 0},
                             {x0, y0, z, color, 0, 1},
                             {x1, y0, z, color, 1, 1}};
        ASSERT_EQ(dev->SetVertexDeclaration(decl), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }

    // D3DXCompileShader into a device shader; fails the test with the messages.
    IDirect3DVertexShader9* CompileVs(const char* src, const char* profile = "vs_2_0", DWORD flags = 0)
    {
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
        HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", profile,
                                       flags, &code, &errors, nullptr);
        std::vector<DWORD> out;
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "") << src;
        if (SUCCEEDED(hr) && code) {
            out.resize(code->GetBufferSize() / 4);
            std::memcpy(out.data(), code->GetBufferPointer(), out.size() * 4);
        }
        if (code)
            code->Release();
        if (errors)
            errors->Release();
        return out;
    }

    IDirect3DTexture9* MakeTexture(UINT w, UINT h, const std::vector<D3DCOLOR>& texels)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        if (t && t->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
            for (UINT y = 0; y < h; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * w], w * 4);
            t->UnlockRect(0);
        }
        return t;
    }

    // Cube of 1 x 1 faces, one colour a face in D3DCUBEMAP_FACES order.
    IDirect3DCubeTexture9* MakeCube(const D3DCOLOR (&faces)[6])
    {
        IDirect3DCubeTexture9* cube = nullptr;
        EXPECT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
        for (int f = 0; cube && f < 6; ++f) {
            D3DLOCKED_RECT lr;
            if (cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0) == D3D_OK) {
                std::memcpy(lr.pBits, &faces[f], 4);
                cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
            }
        }
        return cube;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
};

}  // namespace qftest
