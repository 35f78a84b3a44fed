// The adapter list, the depth format choice and the fallback chain of
// device creation, against a Direct3D whose answers the test decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "Engine/D3DApplication.h"
#include "Engine/CRenderStateManager.h"
#include "FakeDirect3D.h"
#include "d3dx9/StubDevice9.h"

namespace {

class Framework : public CD3DApplication {
public:
    explicit Framework(FakeDirect3D* d3d) : CD3DApplication("") { m_pD3D = d3d; }
    ~Framework() override { m_pD3D = nullptr; }
};

D3DDISPLAYMODE Mode(UINT w, UINT h, UINT rate, D3DFORMAT f) { return {w, h, rate, f}; }

}  // namespace

TEST(DeviceList, ModesDeduplicatedFilteredAndSorted)
{
    FakeDirect3D d3d;
    FakeDirect3D::Adapter a;
    a.modes = {Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(1024, 768, 75, D3DFMT_X8R8G8B8),
               Mode(640, 400, 60, D3DFMT_X8R8G8B8),  Mode(800, 600, 60, D3DFMT_R5G6B5),
               Mode(800, 600, 60, D3DFMT_X8R8G8B8),  Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
    d3d.adapters.push_back(a);
    Framework app(&d3d);
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    ASSERT_EQ(1u, app.m_dwAdapterCount);
    const DeviceRecord& d = app.m_Adapters[0].devices[0];
    ASSERT_EQ(4u, d.modeCount);  // the refresh-rate twin and 640 x 400 are gone
    EXPECT_EQ(640u, d.modes[0].width);
    EXPECT_EQ(800u, d.modes[1].width);
    EXPECT_EQ(D3DFMT_R5G6B5, d.modes[1].format);  // larger format number first
    EXPECT_EQ(D3DFMT_X8R8G8B8, d.modes[2].format);
    EXPECT_EQ(1024u, d.modes[3].width);
    EXPECT_EQ(3u, d.currentMode);  // the desktop mode
    EXPECT_EQ(D3DFMT_D32, d.modes[0].depthStencilFormat);
    EXPECT_TRUE(d.canDoWindowed);
}

TEST(DeviceList, AdaptersWithoutUsableModesOrShadersAreDropped)
{
    FakeDirect3D d3d;
    FakeDirect3D::Adapter small, oldShaders;
    small.modes = {Mode(320, 240, 60, D3DFMT_X8R8G8B8)};
    oldShaders.modes = {Mode(800, 600, 60, D3DFMT_X8R8G8B8)};
    oldShaders.pixelShader = D3DPS_VERSION(1, 4);
    d3d.adapters = {small, oldShaders};
    Framework app(&d3d);
    app.m_dwMinPixelShaderVersion = 20;
    EXPECT_EQ(D3DAPPERR_NOCOMPATIBLEDEVICES, app.BuildDeviceList());
    app.m_dwMinPixelShaderVersion = 0;
    EXPECT_EQ(S_OK, app.BuildDeviceList());
    EXPECT_EQ(1u, app.m_dwAdapterCount);
}

TEST(DepthFormat, PreferenceByDepthAndStencilNeeds)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    Framework app(&d3d);
    D3DFORMAT f = D3DFMT_UNKNOWN;
    app.m_dwMinDepthBits = 16;
    app.m_dwMinStencilBits = 0;
    ASSERT_TRUE(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &f));
    EXPECT_EQ(D3DFMT_D32, f);
    app.m_dwMinStencilBits = 1;
    ASSERT_TRUE(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &f));
    EXPECT_EQ(D3DFMT_D24S8, f);
    d3d.depthFormats = {D3DFMT_D15S1, D3DFMT_D16};
    EXPECT_FALSE(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &f));  // D15S1 needs depth <= 15
    app.m_dwMinDepthBits = 15;
    ASSERT_TRUE(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &f));
    EXPECT_EQ(D3DFMT_D15S1, f);
}

TEST(DeviceCreation, FallbackChainInOrder)
{
    FakeDirect3D d3d;
    FakeDirect3D::Adapter a;
    a.modes = {Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
    d3d.adapters.push_back(a);
    Framework app(&d3d);
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    app.m_bVSync = 0;
    app.m_bWindowedMode = 0;
    app.m_bShowBlackScreens = 0;
    EXPECT_EQ(D3DERR_NOTAVAILABLE, app.InitDevice());
    ASSERT_EQ(4u, d3d.attempts.size());
    EXPECT_EQ(static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE), d3d.attempts[0].PresentationInterval);
    EXPECT_FALSE(d3d.attempts[0].Windowed);
    EXPECT_EQ(1024u, d3d.attempts[0].BackBufferWidth);
    EXPECT_EQ(static_cast<UINT>(D3DPRESENT_INTERVAL_ONE), d3d.attempts[1].PresentationInterval);
    EXPECT_FALSE(d3d.attempts[1].Windowed);
    EXPECT_TRUE(d3d.attempts[2].Windowed);
    EXPECT_EQ(640u, d3d.attempts[3].BackBufferWidth);
    EXPECT_EQ(480u, d3d.attempts[3].BackBufferHeight);
    EXPECT_EQ(D3DFMT_R5G6B5, d3d.attempts[3].BackBufferFormat);
    EXPECT_EQ(D3DSWAPEFFECT_COPY, d3d.attempts[3].SwapEffect);

    // A lost device stops the chain at once.
    d3d.attempts.clear();
    d3d.createResult = D3DERR_DEVICELOST;
    EXPECT_EQ(D3DERR_DEVICELOST, app.InitDevice());
    EXPECT_EQ(1u, d3d.attempts.size());
}

// Two adapters in one group, led by the first.
class GroupDirect3D : public FakeDirect3D {
public:
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override
    {
        FakeDirect3D::GetDeviceCaps(a, t, caps);
        caps->AdapterOrdinalInGroup = a;
        caps->NumberOfAdaptersInGroup = a == 0 ? 2 : 0;
        return S_OK;
    }
};

TEST(DeviceCreation, MultiHeadFallsBackToAWindowedDeviceThenToOneHead)
{
    GroupDirect3D d3d;
    FakeDirect3D::Adapter a;
    a.modes = {Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
    d3d.adapters = {a, a};
    Framework app(&d3d);
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    d3d.GetDeviceCaps(0, D3DDEVTYPE_HAL, &app.m_DeviceCaps);
    app.m_bMultiHead = 1;
    app.m_bShowBlackScreens = 1;
    app.m_bWindowedMode = 0;
    app.m_bAntialiasing = 1;
    app.m_dwCurrentAdapter = 1;
    EXPECT_EQ(D3DERR_NOTAVAILABLE, app.InitDevice());
    ASSERT_EQ(4u, d3d.attempts.size());
    // The group device, made on the group's master although the second
    // monitor is the current one; no vsync in multi-head mode.
    EXPECT_EQ(0u, d3d.attemptAdapters[0]);
    EXPECT_TRUE(d3d.attemptFlags[0] & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_FALSE(d3d.attempts[0].Windowed);
    EXPECT_FALSE(d3d.attempts[0].EnableAutoDepthStencil);
    EXPECT_EQ(static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE), d3d.attempts[0].PresentationInterval);
    // A windowed device on the current adapter for the additional chains,
    // then the same without multi-head mode.
    for (size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1u, d3d.attemptAdapters[i]);
        EXPECT_FALSE(d3d.attemptFlags[i] & D3DCREATE_ADAPTERGROUP_DEVICE);
        EXPECT_TRUE(d3d.attempts[i].Windowed);
        EXPECT_TRUE(d3d.attempts[i].EnableAutoDepthStencil);
        EXPECT_EQ(static_cast<UINT>(D3DPRESENT_INTERVAL_ONE), d3d.attempts[i].PresentationInterval);
        EXPECT_EQ(D3DMULTISAMPLE_NONE, d3d.attempts[i].MultiSampleType);
    }
    // Already windowed with interval one: the last single-head fallback.
    EXPECT_EQ(640u, d3d.attempts[3].BackBufferWidth);
    EXPECT_FALSE(d3d.attemptFlags[3] & D3DCREATE_ADAPTERGROUP_DEVICE);
    EXPECT_EQ(0, app.m_bMultiHead);
    EXPECT_EQ(0, app.m_bVSync);
}

namespace {

// A device that exists and answers "not implemented" to everything.
struct InertDevice : public StubDevice9 {
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

}  // namespace

// Without black screens the other monitor still gets the window that device
// creation makes for the group's head; when the group falls back to one
// head, that window is shown maximized all the same, as with the group.
TEST(DeviceCreation, AfterTheMultiHeadFallbackTheOtherMonitorsWindowIsShownMaximized)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);
    GroupDirect3D d3d;
    FakeDirect3D::Adapter a;
    a.modes = {Mode(1024, 768, 60, D3DFMT_X8R8G8B8)};
    d3d.adapters = {a, a};
    InertDevice device;
    d3d.device = &device;
    Framework app(&d3d);
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    d3d.GetDeviceCaps(0, D3DDEVTYPE_HAL, &app.m_DeviceCaps);
    for (DWORD m = 0; m < 2; ++m) {
        app.m_Monitors[m].adapterIndex = static_cast<int>(m);
        app.m_Monitors[m].monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(m + 1));
        app.m_Monitors[m].rect = {static_cast<LONG>(m) * 1024, 0, static_cast<LONG>(m + 1) * 1024, 768};
    }
    app.m_dwMonitorCount = 2;
    app.m_dwWndStyle = WS_POPUP;
    app.m_bMultiHead = 1;
    app.m_bShowBlackScreens = 0;
    app.m_bWindowedMode = 0;
    // The group fails, the windowed device's additional chain fails (the
    // stand-in makes none), the single head succeeds.
    d3d.succeedingAttempts = {1, 2};
    ASSERT_EQ(S_OK, app.InitDevice());
    EXPECT_EQ(3u, d3d.attempts.size());
    EXPECT_EQ(0, app.m_bMultiHead);
    HWND other = app.m_Monitors[1].window;
    ASSERT_NE(nullptr, other);
    EXPECT_TRUE(IsWindowVisible(other));
    EXPECT_TRUE(IsZoomed(other));
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    app.m_pd3dDevice = nullptr;
    DestroyWindow(other);
}

TEST(DeviceCreation, PerfHudAdapterGetsTheReferenceDevice)
{
    FakeDirect3D d3d;
    FakeDirect3D::Adapter a, hud;
    a.modes = hud.modes = {Mode(800, 600, 60, D3DFMT_X8R8G8B8)};
    hud.description = "NVIDIA PerfHUD";
    d3d.adapters = {a, hud};
    Framework app(&d3d);
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    app.m_bShowBlackScreens = 0;
    app.InitDevice();
    ASSERT_FALSE(d3d.attempts.empty());
    EXPECT_EQ(1u, d3d.attemptAdapters[0]);
    EXPECT_EQ(D3DDEVTYPE_REF, d3d.attemptTypes[0]);
}

// A multi-head device without its shared depth surface cannot draw: the
// start fails, and says so with a non-zero exit code.
TEST(DeviceCreationDeathTest, MultiHeadDepthSurfaceFailureEndsWithExitCodeOne)
{
    FakeDirect3D d3d;
    Framework app(&d3d);
    // Its depth surfaces all fail.
    InertDevice device;
    app.m_pd3dDevice = &device;
    app.m_bUseDepthBuffer = 1;
    // No report dialog in the test: another test may have set the hook.
    CD3DApplication::SetErrorHook(nullptr);
    EXPECT_EXIT(app.PrepareMultiHeadTargets(D3DFMT_D24S8), ::testing::ExitedWithCode(1), "");
    app.m_pd3dDevice = nullptr;
}
