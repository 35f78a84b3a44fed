// Who keeps a device alive: references the application holds on it or on
// anything it made, never the device's own bindings or implicit surfaces.
#include "D3D9Fixture.h"

#include "d3d9/Device.h"

namespace {

using qf::d3d9::Device;

class DeviceLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        before = Device::liveDevices.load();
    }
    void TearDown() override
    {
        if (d3d)
            d3d->Release();
    }
    IDirect3DDevice9* Create()
    {
        IDirect3DDevice9* dev = nullptr;
        EXPECT_EQ(qftest::CreateHeadlessDevice(d3d, 8, 8, D3DFMT_A8R8G8B8, D3DFMT_D24S8, &dev), D3D_OK);
        return dev;
    }
    int Live() const { return Device::liveDevices.load() - before; }

    IDirect3D9* d3d = nullptr;
    int before = 0;
};

TEST_F(DeviceLifetimeTest, BoundResourcesAndImplicitSurfacesDoNotKeepTheDevice)
{
    IDirect3DDevice9* dev = Create();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(Live(), 1);
    // Bind one of everything, release the application's references, and
    // leave the bindings in place.
    IDirect3DTexture9* tex = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    EXPECT_EQ(dev->SetTexture(0, tex), D3D_OK);
    EXPECT_EQ(dev->SetStreamSource(0, vb, 0, 16), D3D_OK);
    EXPECT_EQ(dev->SetIndices(ib), D3D_OK);
    EXPECT_EQ(dev->SetRenderTarget(1, rt), D3D_OK);
    EXPECT_EQ(dev->SetFVF(D3DFVF_XYZ), D3D_OK);
    // Each object the application holds is one reference on the device.
    EXPECT_EQ(dev->AddRef(), 6u);
    dev->Release();
    tex->Release();
    vb->Release();
    ib->Release();
    rt->Release();
    // A bound object survives the application's release and can be fetched again.
    IDirect3DBaseTexture9* again = nullptr;
    ASSERT_EQ(dev->GetTexture(0, &again), D3D_OK);
    ASSERT_EQ(again, tex);
    EXPECT_EQ(again->GetLevelCount(), 1u);
    again->Release();
    EXPECT_EQ(dev->Release(), 0u);
    EXPECT_EQ(Live(), 0);
}

TEST_F(DeviceLifetimeTest, HeldResourcesAndImplicitSurfacesKeepTheDeviceUntilReleased)
{
    IDirect3DDevice9* dev = Create();
    ASSERT_NE(dev, nullptr);
    IDirect3DSurface9* bb = nullptr;
    IDirect3DSurface9* ds = nullptr;
    IDirect3DSwapChain9* sc = nullptr;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    ASSERT_EQ(dev->GetDepthStencilSurface(&ds), D3D_OK);
    ASSERT_EQ(dev->GetSwapChain(0, &sc), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(dev->Release(), 3u);  // back buffer and chain count once (the chain), depth, texture
    EXPECT_EQ(Live(), 1);
    // The held surfaces still work after the application let go of the device.
    D3DSURFACE_DESC desc;
    ASSERT_EQ(bb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 8u);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(tex->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, dev);
    owner->Release();
    bb->Release();
    EXPECT_EQ(Live(), 1);
    sc->Release();
    EXPECT_EQ(Live(), 1);
    ds->Release();
    EXPECT_EQ(Live(), 1);
    tex->Release();
    EXPECT_EQ(Live(), 0);
}

TEST_F(DeviceLifetimeTest, ResetRefusesWhileTheBackBufferIsHeld)
{
    IDirect3DDevice9* dev = Create();
    ASSERT_NE(dev, nullptr);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    bb->Release();
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev->Release(), 0u);
    EXPECT_EQ(Live(), 0);
}

TEST_F(DeviceLifetimeTest, RepeatedDevicesAllGoAway)
{
    for (int i = 0; i < 20; ++i) {
        IDirect3DDevice9* dev = Create();
        ASSERT_NE(dev, nullptr);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0);
        EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(dev->Release(), 0u);
        EXPECT_EQ(Live(), 0);
    }
}

}  // namespace
