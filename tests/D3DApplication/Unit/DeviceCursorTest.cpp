// The device cursor made from an icon or cursor: its pixels, size and hot
// spot as the device receives them, on the headless device's surfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Engine/D3DHelpers.h"
#include "d3dx9/StubDevice9.h"

namespace {

// Surfaces come from the real headless device; the cursor image it is given
// is read back here (and still checked by the real device).
struct CursorDevice : public StubDevice9 {
    IDirect3DDevice9* real = nullptr;
    UINT width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint32_t> pixels;

    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool, IDirect3DSurface9** out,
                                        HANDLE* shared) override
    {
        return real->CreateOffscreenPlainSurface(w, h, f, pool, out, shared);
    }
    HRESULT SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* s) override
    {
        D3DSURFACE_DESC desc = {};
        D3DLOCKED_RECT locked = {};
        if (FAILED(s->GetDesc(&desc)) || FAILED(s->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            return E_FAIL;
        width = desc.Width;
        height = desc.Height;
        hotX = x;
        hotY = y;
        pixels.clear();
        for (UINT row = 0; row < height; ++row)
            for (UINT col = 0; col < width; ++col)
                pixels.push_back(static_cast<const uint32_t*>(
                    static_cast<const void*>(static_cast<const uint8_t*>(locked.pBits) + row * locked.Pitch))[col]);
        s->UnlockRect();
        return real->SetCursorProperties(x, y, s);
    }
    uint32_t At(UINT x, UINT y) const { return pixels[y * width + x]; }
};

class DeviceCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        ASSERT_EQ(D3D_OK, d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device.real));
    }
    void TearDown() override
    {
        if (device.real)
            device.real->Release();
        if (d3d)
            d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    CursorDevice device;
};

}  // namespace

// Opaque where the AND mask is clear, with alpha 255; transparent where it is
// set; rows stay in their order; an icon's hot spot is its centre.
TEST_F(DeviceCursor, ColourIconTakesItsColoursWhereTheMaskIsClear)
{
    const uint32_t colour[] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
    const uint8_t mask[] = {0x40, 0, 0x80, 0};  // rows "01" and "10", padded to 2 bytes
    ICONINFO info = {TRUE, 0, 0, CreateBitmap(2, 2, 1, 1, mask), CreateBitmap(2, 2, 1, 32, colour)};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(nullptr, icon);
    ASSERT_EQ(S_OK, SetDeviceCursorFromIcon(&device, icon));
    ASSERT_EQ(2u, device.width);
    ASSERT_EQ(2u, device.height);
    EXPECT_EQ(0xFF112233u, device.At(0, 0));
    EXPECT_EQ(0u, device.At(1, 0));
    EXPECT_EQ(0u, device.At(0, 1));
    EXPECT_EQ(0xFFAABBCCu, device.At(1, 1));
    EXPECT_EQ(1u, device.hotX);
    EXPECT_EQ(1u, device.hotY);
    DestroyIcon(icon);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
}

// A black-and-white cursor of 2 x 4 is a 2 x 2 device cursor: the AND mask
// above the XOR mask, black or white where not transparent, its own hot spot.
TEST_F(DeviceCursor, MonochromeCursorIsHalfItsMaskHigh)
{
    const uint8_t masks[] = {0x00, 0, 0x80, 0, 0x40, 0, 0x80, 0};  // AND "00" "10", XOR "01" "10"
    ICONINFO info = {FALSE, 1, 0, CreateBitmap(2, 4, 1, 1, masks), nullptr};
    HICON cursor = CreateIconIndirect(&info);
    ASSERT_NE(nullptr, cursor);
    ASSERT_EQ(S_OK, SetDeviceCursorFromIcon(&device, cursor));
    ASSERT_EQ(2u, device.width);
    ASSERT_EQ(2u, device.height);
    EXPECT_EQ(0xFF000000u, device.At(0, 0));
    EXPECT_EQ(0xFFFFFFFFu, device.At(1, 0));
    EXPECT_EQ(0u, device.At(0, 1));
    EXPECT_EQ(0xFF000000u, device.At(1, 1));
    EXPECT_EQ(1u, device.hotX);
    EXPECT_EQ(0u, device.hotY);
    DestroyIcon(cursor);
    DeleteObject(info.hbmMask);
}

// The main window's class cursor, the standard arrow: 32 x 32 with the hot
// spot at the black tip and the far corner transparent.
TEST_F(DeviceCursor, StandardArrowAndFailures)
{
    ASSERT_EQ(S_OK, SetDeviceCursorFromIcon(&device, LoadCursorA(nullptr, IDC_ARROW)));
    ASSERT_EQ(32u, device.width);
    ASSERT_EQ(32u, device.height);
    EXPECT_EQ(0u, device.hotX);
    EXPECT_EQ(0u, device.hotY);
    EXPECT_EQ(0xFF000000u, device.At(0, 0));
    EXPECT_EQ(0xFFFFFFFFu, device.At(1, 3));
    EXPECT_EQ(0u, device.At(31, 31));

    EXPECT_EQ(E_FAIL, SetDeviceCursorFromIcon(&device, nullptr));
    EXPECT_EQ(E_FAIL, SetDeviceCursorFromIcon(&device, reinterpret_cast<HICON>(uintptr_t{0x7FFF0})));
    EXPECT_EQ(E_FAIL, SetDeviceCursorFromIcon(nullptr, LoadCursorA(nullptr, IDC_ARROW)));
}
