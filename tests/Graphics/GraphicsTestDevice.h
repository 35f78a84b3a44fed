// A headless device of a chosen size registered with the render-state cache,
// and read-back helpers for the render-core and effect pixel tests.
#pragma once

#include "Engine/CBufferManager.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/Log.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace graphics_test {

struct Pixel {
    int r, g, b, a;
    bool Near(int R, int G, int B, int tolerance = 3) const
    {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

struct Image {
    UINT width = 0, height = 0;
    std::vector<Pixel> pixels;
    const Pixel& At(UINT x, UINT y) const { return pixels[y * width + x]; }
    // Sum of the red channel over the image.
    long long RedSum() const
    {
        long long sum = 0;
        for (const Pixel& p : pixels)
            sum += p.r;
        return sum;
    }
};

class DeviceTest : public ::testing::Test {
protected:
    virtual UINT Width() const { return 32; }
    virtual UINT Height() const { return 32; }
    // Tests that bracket their own draws leave the scene closed.
    virtual bool StartInScene() const { return true; }

    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        pp = {};
        pp.BackBufferWidth = Width();
        pp.BackBufferHeight = Height();
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        CRenderStateManager::GetInstance()->SetDevice(dev);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        if (StartInScene())
            dev->BeginScene();
    }

    void TearDown() override
    {
        if (dev && StartInScene())
            dev->EndScene();
        for (IUnknown* object : owned)
            object->Release();
        owned.clear();
        // The program-wide objects holding resources of this device go with
        // it, through the same calls as their exit steps.
        DestroyDebugInfo();
        CRenderToTexture::ClearDepthBufferCache();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CRenderStateManager::DestroyInstance();
        // Whatever the engine created on the device is gone by now: a
        // reference left over is a texture, buffer or singleton kept alive.
        if (dev) {
            EXPECT_EQ(dev->Release(), 0u) << "the device is still referenced after the test";
        }
        dev = nullptr;
        if (d3d)
            d3d->Release();
        d3d = nullptr;
    }

    // A managed A8R8G8B8 texture filled by a function of (x, y) giving ARGB.
    template <class F>
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, F colourAt)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        if (!texture)
            return nullptr;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const DWORD c = colourAt(x, y);
                std::memcpy(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        texture->UnlockRect(0);
        owned.push_back(texture);
        return texture;
    }
    IDirect3DTexture9* SolidTexture(DWORD argb)
    {
        return MakeTexture(4, 4, [argb](UINT, UINT) { return argb; });
    }

    // A managed vertex buffer holding a copy of the bytes.
    IDirect3DVertexBuffer9* Buffer(const void* data, UINT bytes)
    {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(dev->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        if (!buffer)
            return nullptr;
        void* p = nullptr;
        EXPECT_EQ(buffer->Lock(0, bytes, &p, 0), D3D_OK);
        if (p)
            std::memcpy(p, data, bytes);
        buffer->Unlock();
        owned.push_back(buffer);
        return buffer;
    }

    // Any render-target surface read back through a system-memory copy.
    Image ReadSurface(IDirect3DSurface9* surface)
    {
        Image image;
        D3DSURFACE_DESC desc;
        if (!surface || FAILED(surface->GetDesc(&desc)))
            return image;
        IDirect3DSurface9* sys = nullptr;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                   nullptr),
                  D3D_OK);
        if (!sys)
            return image;
        EXPECT_EQ(dev->GetRenderTargetData(surface, sys), D3D_OK);
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            image.width = desc.Width;
            image.height = desc.Height;
            image.pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x) {
                    const unsigned char* p = static_cast<const unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4;
                    image.pixels[y * desc.Width + x] = {p[2], p[1], p[0], p[3]};
                }
            sys->UnlockRect();
        }
        sys->Release();
        return image;
    }
    Image ReadTexture(IDirect3DTexture9* texture)
    {
        IDirect3DSurface9* surface = nullptr;
        if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)))
            return Image();
        Image image = ReadSurface(surface);
        surface->Release();
        return image;
    }
    Image ReadBack()
    {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        Image image = ReadSurface(bb);
        if (bb)
            bb->Release();
        return image;
    }
    Pixel Center()
    {
        const Image image = ReadBack();
        return image.pixels.empty() ? Pixel{-1, -1, -1, -1} : image.At(image.width / 2, image.height / 2);
    }
    IDirect3DSurface9* CurrentTarget()
    {
        IDirect3DSurface9* target = nullptr;
        dev->GetRenderTarget(0, &target);
        if (target)
            target->Release();
        return target;
    }
    IDirect3DSurface9* BackBuffer()
    {
        IDirect3DSurface9* bb = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        if (bb)
            bb->Release();
        return bb;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    std::vector<IUnknown*> owned;
};

// An uncompressed 32-bit top-down TGA image of one colour.
inline std::vector<uint8_t> SolidTga(int w, int h, DWORD argb)
{
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = static_cast<uint8_t>(w);
    out[13] = static_cast<uint8_t>(w >> 8);
    out[14] = static_cast<uint8_t>(h);
    out[15] = static_cast<uint8_t>(h >> 8);
    out[16] = 32;
    out[17] = 0x28;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(argb >> (8 * k)));
    return out;
}

// What the log gained since a mark.
class LogMark {
public:
    LogMark() : m_Size(g_Log.GetText().size()) {}
    std::string Since() const
    {
        const std::string text = g_Log.GetText();
        return text.size() > m_Size ? text.substr(m_Size) : std::string();
    }

private:
    size_t m_Size;
};

} // namespace graphics_test
