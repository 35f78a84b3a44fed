// A headless 16x16 device registered with the render-state cache, for the
// effect tests that build shaders or draw.
#pragma once

#include "Engine/CRenderStateManager.h"
#include "Engine/Log.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace effects_test {

// Channels as 0 to 255 ints, taken from the bytes of an A8R8G8B8 pixel.
struct Rgba {
    int r, g, b, a;
};

// SetUp creates a 16x16 windowed HAL device with no focus window and hands it to the render-state
// cache singleton before the test body runs. TearDown releases the textures and buffers the device
// made, then destroys the cache, then the device, then the Direct3D object.
class DeviceFixture : public ::testing::Test {
protected:
    static constexpr UINT kSize = 16;

    void SetUp() override
    {
        // A failed ASSERT in SetUp ends the test early. TearDown still runs, which is why it
        // checks dev and d3d for null.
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
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        CRenderStateManager::GetInstance()->SetDevice(dev);
    }

    void TearDown() override
    {
        // Every object the helpers pushed into owned is released exactly once here, and the list
        // is then cleared.
        for (IUnknown* object : owned)
            object->Release();
        owned.clear();
        // The cache singleton is destroyed so the next test's GetInstance starts from a fresh
        // cache.
        CRenderStateManager::DestroyInstance();
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }

    // A 2x2 texture of one colour.
    IDirect3DTexture9* SolidTexture(int r, int g, int b, int a = 255)
    {
        IDirect3DTexture9* texture = nullptr;
        // The managed pool makes the texture lockable for the fill below.
        EXPECT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        // On failure nothing is tracked, and the caller gets nullptr.
        if (!texture)
            return nullptr;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Rows step by Pitch, which may exceed 2 * 4 bytes. A8R8G8B8 is laid out in memory
                // as B, G, R, A, hence the byte order below.
                unsigned char* p = static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4;
                p[0] = static_cast<unsigned char>(b);
                p[1] = static_cast<unsigned char>(g);
                p[2] = static_cast<unsigned char>(r);
                p[3] = static_cast<unsigned char>(a);
            }
        texture->UnlockRect(0);
        owned.push_back(texture);
        return texture;
    }

    IDirect3DVertexBuffer9* Buffer(const void* data, UINT bytes)
    {
        IDirect3DVertexBuffer9* buffer = nullptr;
        // A plain managed buffer with usage 0 and no FVF. The caller must pass at least bytes of
        // data, because memcpy copies exactly that many.
        EXPECT_EQ(dev->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        if (!buffer)
            return nullptr;
        void* p = nullptr;
        EXPECT_EQ(buffer->Lock(0, bytes, &p, 0), D3D_OK);
        std::memcpy(p, data, bytes);
        buffer->Unlock();
        owned.push_back(buffer);
        return buffer;
    }

    // The back buffer is created without the lockable flag, so its pixels are copied into a
    // lockable system-memory surface with GetRenderTargetData. If either surface is missing, a
    // zero-filled image is returned.
    std::vector<Rgba> ReadBack()
    {
        IDirect3DSurface9* bb = nullptr;
        IDirect3DSurface9* sys = nullptr;
        std::vector<Rgba> px(kSize * kSize);
        EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
                  D3D_OK);
        if (!bb || !sys)
            return px;
        EXPECT_EQ(dev->GetRenderTargetData(bb, sys), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < kSize; ++y)
            for (UINT x = 0; x < kSize; ++x) {
                const unsigned char* p = static_cast<const unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4;
                // Reorders the B, G, R, A bytes into r, g, b, a.
                px[y * kSize + x] = {p[2], p[1], p[0], p[3]};
            }
        sys->UnlockRect();
        sys->Release();
        bb->Release();
        return px;
    }

    // The pixel at (8, 8), which is index 8 * 16 + 8 = 136.
    Rgba Center() { return ReadBack()[(kSize / 2) * kSize + kSize / 2]; }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    std::vector<IUnknown*> owned;
};

// What the log gained since a mark.
class LogMark {
public:
    // Records the log's length at construction. Since() returns only the text appended after that
    // point, or an empty string if the log is no longer than it was.
    LogMark() : m_Size(g_Log.GetText().size()) {}
    std::string Since() const
    {
        const std::string text = g_Log.GetText();
        return text.size() > m_Size ? text.substr(m_Size) : std::string();
    }

private:
    size_t m_Size;
};

} // namespace effects_test
