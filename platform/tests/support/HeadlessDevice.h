// A windowed Direct3D 9 device on the headless display, and reading its
// render targets back as RGBA values, for the pixel tests of the layer.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/HeadlessDeviceCreate.h"

namespace qftest {

struct Rgba {
    int r, g, b, a;
};

inline Rgba FromBgra(const uint8_t* p) { return {p[2], p[1], p[0], p[3]}; }

inline void ExpectNear(const Rgba& got, const Rgba& want, int tol, const std::string& what = std::string())
{
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_NEAR(got.a, want.a, tol) << what;
}

// Pixel (x, y) of a read-back image width pixels wide; outside it fails the
// test and gives (-1, -1, -1, -1) instead of reading past the end.
inline Rgba PixelAt(const std::vector<Rgba>& px, UINT width, UINT x, UINT y)
{
    const size_t at = static_cast<size_t>(y) * width + x;
    if (x >= width || at >= px.size()) {
        ADD_FAILURE() << "pixel " << x << "," << y << " outside the image";
        return {-1, -1, -1, -1};
    }
    return px[at];
}

// The pixels of a render target (the back buffer included), row 0 at the
// top, through a system-memory copy as an application takes a screenshot.
// Any failure fails the test and leaves the pixels at (-1, -1, -1, -1).
inline std::vector<Rgba> ReadRenderTarget(IDirect3DDevice9* dev, IDirect3DSurface9* rt)
{
    D3DSURFACE_DESC desc = {};
    if (!rt || rt->GetDesc(&desc) != D3D_OK) {
        ADD_FAILURE() << "no render target to read";
        return {};
    }
    std::vector<Rgba> px(static_cast<size_t>(desc.Width) * desc.Height, Rgba{-1, -1, -1, -1});
    IDirect3DSurface9* sys = nullptr;
    D3DLOCKED_RECT lr;
    if (dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys,
                                         nullptr) == D3D_OK &&
        dev->GetRenderTargetData(rt, sys) == D3D_OK && sys->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                px[static_cast<size_t>(y) * desc.Width + x] =
                    FromBgra(static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch + x * 4);
        sys->UnlockRect();
    } else {
        ADD_FAILURE() << "render target read-back failed";
    }
    if (sys)
        sys->Release();
    return px;
}

inline std::vector<Rgba> ReadBackBuffer(IDirect3DDevice9* dev)
{
    IDirect3DSurface9* bb = nullptr;
    if (dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) != D3D_OK) {
        ADD_FAILURE() << "no back buffer";
        return {};
    }
    std::vector<Rgba> px = ReadRenderTarget(dev, bb);
    bb->Release();
    return px;
}

// A test owning one device; SetUp of the test calls
// ASSERT_TRUE(OpenDevice(...)) before it sets its own states.
class HeadlessDeviceTest : public ::testing::Test {
protected:
    bool OpenDevice(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8,
                    D3DFORMAT depthFormat = D3DFMT_UNKNOWN)
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) {
            ADD_FAILURE() << "Direct3DCreate9 failed";
            return false;
        }
        width_ = width;
        height_ = height;
        const HRESULT hr = CreateHeadlessDevice(d3d, width, height, format, depthFormat, &dev);
        EXPECT_EQ(hr, D3D_OK);
        return hr == D3D_OK && dev;
    }
    void TearDown() override
    {
        if (dev)
            dev->Release();
        dev = nullptr;
        if (d3d)
            d3d->Release();
        d3d = nullptr;
    }

    // Always width x height pixels, so that tests may index them directly
    // even when the read-back failed.
    std::vector<Rgba> ReadBack()
    {
        std::vector<Rgba> px = ReadBackBuffer(dev);
        px.resize(static_cast<size_t>(width_) * height_, Rgba{-1, -1, -1, -1});
        return px;
    }
    std::vector<Rgba> ReadBack(IDirect3DSurface9* rt) { return ReadRenderTarget(dev, rt); }

    // A managed A8R8G8B8 texture of one level, texels row by row.
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, const std::vector<D3DCOLOR>& texels)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (texels.size() < static_cast<size_t>(w) * h) {
            ADD_FAILURE() << "fewer texels than the texture holds";
            return t;
        }
        D3DLOCKED_RECT lr;
        if (t && t->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
            for (UINT y = 0; y < h; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                            &texels[static_cast<size_t>(y) * w], w * 4);
            t->UnlockRect(0);
        }
        return t;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;

private:
    UINT width_ = 0;
    UINT height_ = 0;
};

}  // namespace qftest
