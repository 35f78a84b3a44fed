// The adapter list and the creation of the one device with its fallbacks.
#include "Engine/D3DApplication.h"

#include <dxerr.h>
#include <qf_desktop_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/D3DHelpers.h"
#include "Engine/Log.h"
#include "Engine/MouseInput.h"
#include "Engine/Timer.h"

namespace {

// Caps how many distinct modes one adapter keeps while it is scanned; further modes that are not
// duplicates are dropped.
const DWORD kMaxCandidateModes = 115;
// Caps the formats gathered per adapter, the desktop's format included; a mode whose format finds
// no free slot gets no mode record later, because no format entry matches it.
const DWORD kMaxCandidateFormats = 21;

}  // namespace

// Orders modes by width ascending, then height ascending, then by format with the larger enum
// value first; for example 800x600 sorts before 800x720, which sorts before 1024x768. It returns
// -1, 0 or 1 and is the sort key for BuildDeviceList.
int CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
{
    if (a.Width != b.Width)
        return a.Width < b.Width ? -1 : 1;
    if (a.Height != b.Height)
        return a.Height < b.Height ? -1 : 1;
    if (a.Format != b.Format)
        return a.Format > b.Format ? -1 : 1;
    return 0;
}

// Builds the device line for the log, for example HAL with hardware vertex processing and
// description "X" gives "HAL (hw vp): X". Pure counts only together with the hardware flag. A
// non-HAL type gets the "simulated" wording, and only HAL with a non-null description gets ": "
// and the description.
std::string BuildDeviceStatsText(D3DDEVTYPE type, DWORD behavior, const char* description)
{
    std::string text = type == D3DDEVTYPE_REF ? "REF" : type == D3DDEVTYPE_HAL ? "HAL" : "SW";
    const bool hal = type == D3DDEVTYPE_HAL;
    if ((behavior & D3DCREATE_PUREDEVICE) && (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING))
        text += hal ? " (pure hw vp)" : " (simulated pure hw vp)";
    else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        text += hal ? " (hw vp)" : " (simulated hw vp)";
    else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
        text += hal ? " (mixed vp)" : " (simulated mixed vp)";
    else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        text += " (sw vp)";
    if (hal && description) {
        text += ": ";
        text += description;
    }
    return text;
}

// Returns the first table entry with at least m_dwMinDepthBits and m_dwMinStencilBits that the
// adapter accepts as a depth-stencil surface and that matches the render target format. For
// example a stencil minimum of 1 skips D32 and D24X8 and tries D24S8 first. On false, *depthFormat
// is left unwritten.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* depthFormat)
{
    struct Candidate {
        D3DFORMAT format;
        DWORD depth;
        DWORD stencil;
    };
    // Table order is the preference: more depth bits first, and among the 24-bit formats the one
    // without stencil first.
    static const Candidate kCandidates[] = {
        {D3DFMT_D32, 32, 0},   {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
        {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},  {D3DFMT_D15S1, 15, 1},
    };
    // Without the Direct3D object no format can be checked, so no depth format is found.
    if (!m_pD3D)
        return false;
    for (const Candidate& c : kCandidates) {
        if (m_dwMinDepthBits > c.depth || m_dwMinStencilBits > c.stencil)
            continue;
        if (SUCCEEDED(m_pD3D->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                                c.format)) &&
            SUCCEEDED(m_pD3D->CheckDepthStencilMatch(adapter, type, format, format, c.format))) {
            *depthFormat = c.format;
            return true;
        }
    }
    return false;
}

// Rebuilds the adapter records from scratch. Each adapter gets only a HAL device whose mode list
// is filtered, de-duplicated and sorted, and an adapter is kept only if that device has at least
// one usable mode. The records are packed: a skipped adapter leaves no record, and the next
// adapter is written into the same slot. The first record then starts on the desktop's mode.
HRESULT CD3DApplication::BuildDeviceList()
{
    m_dwAdapterCount = 0;
    const UINT adapters = m_pD3D->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < adapters && m_dwAdapterCount < kMaxAdapters; ++ordinal) {
        AdapterRecord& a = m_Adapters[m_dwAdapterCount];
        // Clears whatever an earlier pass or a skipped adapter left in this slot, so counts and
        // modes do not carry over.
        a = AdapterRecord();
        m_pD3D->GetAdapterIdentifier(ordinal, 0, &a.identifier);
        m_pD3D->GetAdapterDisplayMode(ordinal, &a.desktopMode);

        D3DFORMAT formats[kMaxCandidateFormats];
        DWORD formatCount = 0;
        // The desktop format is always slot 0, so usable[0] later tells whether the device can run
        // on the desktop's format, which decides windowed support.
        formats[formatCount++] = a.desktopMode.Format;
        D3DDISPLAYMODE modes[kMaxCandidateModes];
        DWORD modeCount = 0;
        // Only 16-bit and 32-bit modes are enumerated; other formats reach the list only as the
        // desktop format.
        for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
            const UINT n = m_pD3D->GetAdapterModeCount(ordinal, f);
            for (UINT m = 0; m < n; ++m) {
                D3DDISPLAYMODE mode;
                if (FAILED(m_pD3D->EnumAdapterModes(ordinal, f, m, &mode)))
                    continue;
                // Modes smaller than 640x480 are never offered.
                if (mode.Width < 640 || mode.Height < 480)
                    continue;
                // The same size and format at different refresh rates is kept once; zeroing the
                // rate below makes the record stand for any rate.
                bool known = false;
                for (DWORD k = 0; k < modeCount && !known; ++k)
                    known = modes[k].Width == mode.Width && modes[k].Height == mode.Height &&
                            modes[k].Format == mode.Format;
                if (known || modeCount >= kMaxCandidateModes)
                    continue;
                mode.RefreshRate = 0;
                modes[modeCount++] = mode;
                // A mode's format joins the format list the first time it is seen, if a slot is
                // free.
                if (formatCount < kMaxCandidateFormats &&
                    std::find(formats, formats + formatCount, mode.Format) == formats + formatCount)
                    formats[formatCount++] = mode.Format;
            }
        }
        // Sorted so that the mode records below come out smallest first, which is also where
        // FindModeIndex's fallback of 0 lands.
        std::sort(modes, modes + modeCount,
                  [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) { return CompareDisplayModes(x, y) < 0; });

        DeviceRecord& d = a.devices[0];
        d = DeviceRecord();
        d.deviceType = D3DDEVTYPE_HAL;
        m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &d.caps);
        d.description = "HAL";
        // Packs the shader version as major*10+minor from the low two bytes, for example major 2
        // minor 0 gives 20. The minimum is compared in the same form, and an adapter below it is
        // skipped entirely.
        const DWORD psVersion = ((d.caps.PixelShaderVersion >> 8) & 0xFF) * 10 + (d.caps.PixelShaderVersion & 0xFF);
        if (psVersion < m_dwMinPixelShaderVersion)
            continue;

        bool usable[kMaxCandidateFormats] = {};
        DWORD behavior[kMaxCandidateFormats] = {};
        D3DFORMAT depth[kMaxCandidateFormats] = {};
        for (DWORD i = 0; i < formatCount; ++i) {
            // The format must work as both display and back-buffer format in full screen (windowed
            // FALSE), or its modes are unusable.
            if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, formats[i], formats[i], FALSE)))
                continue;
            DWORD b = 0;
            // Hardware vertex processing needs the T&L cap, a vertex shader major version above 0
            // when m_bHwVertexProcessingNeedsShaders is set, and CheckDeviceCaps' approval.
            // Otherwise software processing is tried, and with neither the format is dropped.
            if ((d.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                (!m_bHwVertexProcessingNeedsShaders || ((d.caps.VertexShaderVersion >> 8) & 0xFF) > 0) &&
                SUCCEEDED(CheckDeviceCaps(&d.caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[i])))
                b = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            else if (SUCCEEDED(CheckDeviceCaps(&d.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[i])))
                b = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            if (!b)
                continue;
            // With a depth buffer wanted, a format with no fitting depth format is unusable.
            // Without one, depth[i] keeps its zero value.
            if (m_bUseDepthBuffer && !FindDepthStencilFormat(ordinal, D3DDEVTYPE_HAL, formats[i], &depth[i]))
                continue;
            usable[i] = true;
            behavior[i] = b;
        }
        // Mode records follow the sorted order, each carrying its format's vertex processing and
        // depth format, and stop at DeviceRecord::kMaxModes.
        for (DWORD m = 0; m < modeCount; ++m) {
            for (DWORD i = 0; i < formatCount; ++i) {
                if (!usable[i] || formats[i] != modes[m].Format || d.modeCount >= DeviceRecord::kMaxModes)
                    continue;
                ModeRecord& r = d.modes[d.modeCount++];
                r.width = modes[m].Width;
                r.height = modes[m].Height;
                r.format = modes[m].Format;
                r.behavior = behavior[i];
                r.depthStencilFormat = depth[i];
            }
        }
        // Windowed is possible only when the desktop's own format passed the checks.
        if (usable[0]) {
            d.canDoWindowed = TRUE;
            d.windowed = TRUE;
        }
        // An adapter with no mode record is not counted, so its slot is reused.
        if (d.modeCount == 0)
            continue;
        a.deviceCount = 1;
        ++m_dwAdapterCount;
    }
    // No adapter at all leaves nothing to create a device on.
    if (m_dwAdapterCount == 0)
        return D3DAPPERR_NOCOMPATIBLEDEVICES;

    D3DDISPLAYMODE desktop;
    m_pD3D->GetAdapterDisplayMode(0, &desktop);
    AdapterRecord& first = m_Adapters[0];
    first.currentDevice = 0;
    DeviceRecord& dev = first.devices[0];
    // Starts the first record on the mode that matches ordinal 0's desktop; when nothing matches,
    // FindModeIndex's 0 selects the smallest kept mode.
    DWORD index = FindModeIndex(0, desktop.Width, desktop.Height, desktop.Format);
    dev.currentMode = index < dev.modeCount ? index : 0;
    // Full screen is the screensaver's way; PrepareCreation decides the final
    // choice before the device is made. A device that cannot show the
    // desktop's format is never windowed.
    if (!dev.canDoWindowed)
        m_bWindowedMode = 0;
    return S_OK;
}

// Linear search over every device of the adapter record. It returns the mode's index within the
// device that matched, and returns 0 both for an out-of-range adapter and for no match, which
// cannot be told apart from a match at index 0.
DWORD CD3DApplication::FindModeIndex(DWORD adapter, DWORD width, DWORD height, D3DFORMAT format)
{
    if (adapter >= m_dwAdapterCount)
        return 0;
    const AdapterRecord& a = m_Adapters[adapter];
    for (DWORD d = 0; d < a.deviceCount; ++d)
        for (DWORD m = 0; m < a.devices[d].modeCount; ++m) {
            const ModeRecord& r = a.devices[d].modes[m];
            if (r.width == width && r.height == height && r.format == format)
                return m;
        }
    return 0;
}

// Creates the device. It clamps the current selection, fills the present parameters for wallpaper,
// windowed or full screen, and makes the other monitors' windows. It then tries the creation,
// falling back through multi-head, vsync, windowed and a 640x480x16 mode, and on success wires the
// device into the state manager, mouse, multi-head targets, wallpaper and cursor before
// InitDeviceObjects.
HRESULT CD3DApplication::InitDevice()
{
    // Clamps a stale adapter or mode index to 0 so the record references below stay inside the
    // arrays.
    if (m_dwCurrentAdapter >= m_dwAdapterCount)
        m_dwCurrentAdapter = 0;
    AdapterRecord& A = m_Adapters[m_dwCurrentAdapter];
    DeviceRecord& D = A.devices[A.currentDevice];
    if (D.currentMode >= D.modeCount)
        D.currentMode = 0;
    ModeRecord& M = D.modes[D.currentMode];

    PreInitDevice();
    // A multi-head run never waits for vsync.
    if (m_bMultiHead)
        m_bVSync = 0;

    m_PresentParams = D3DPRESENT_PARAMETERS();
    m_PresentParams.Windowed = m_bWindowedMode ? TRUE : FALSE;
    m_PresentParams.BackBufferCount = 1;
    m_PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Multi-head gets no automatic depth buffer; PrepareMultiHeadTargets makes one shared surface
    // instead.
    m_PresentParams.EnableAutoDepthStencil = (!m_bMultiHead && m_bUseDepthBuffer) ? TRUE : FALSE;
    m_PresentParams.AutoDepthStencilFormat = M.depthStencilFormat;
    m_PresentParams.hDeviceWindow = m_hMainWnd;
    // The requested quality is clamped to the highest level the check reports, for example 4 with
    // 3 levels becomes 2. If the check fails or reports 0 levels, the request is passed as it is.
    if (m_bAntialiasing) {
        m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
        DWORD levels = 0;
        m_PresentParams.MultiSampleQuality = m_dwAntialiasingQuality;
        if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_dwCurrentAdapter, D.deviceType, A.desktopMode.Format,
                                                         m_PresentParams.Windowed, D3DMULTISAMPLE_NONMASKABLE,
                                                         &levels)) &&
            levels > 0)
            m_PresentParams.MultiSampleQuality = std::min<DWORD>(m_dwAntialiasingQuality, levels - 1);
    }
    m_PresentParams.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // Wallpaper with a ready desktop target renders at the desktop's size and format whatever mode
    // is selected.
    if (m_bWallpaperMode && m_bDesktopTargetReady) {
        m_PresentParams.BackBufferWidth = A.desktopMode.Width;
        m_PresentParams.BackBufferHeight = A.desktopMode.Height;
        m_PresentParams.BackBufferFormat = A.desktopMode.Format;
    } else if (m_bWindowedMode) {
        // Windowed back buffers follow the main window's client area and the desktop format.
        RECT client = {0, 0, 0, 0};
        GetClientRect(m_hMainWnd, &client);
        m_PresentParams.BackBufferWidth = static_cast<UINT>(client.right - client.left);
        m_PresentParams.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
        m_PresentParams.BackBufferFormat = A.desktopMode.Format;
    } else {
        m_PresentParams.BackBufferWidth = M.width;
        m_PresentParams.BackBufferHeight = M.height;
        m_PresentParams.BackBufferFormat = M.format;
        // A rate of 0 leaves the refresh rate to the adapter's default for the mode.
        m_PresentParams.FullScreen_RefreshRateInHz = 0;
    }

    UINT adapter = m_dwCurrentAdapter;
    D3DDEVTYPE type = D.deviceType;
    DWORD behavior = M.behavior;
    // An adapter whose description contains "PerfHUD" replaces the choice: the first such one is
    // used with the reference type and hardware vertex processing.
    for (DWORD i = 0; i < m_dwAdapterCount; ++i) {
        if (std::strstr(m_Adapters[i].identifier.Description, "PerfHUD")) {
            adapter = i;
            type = D3DDEVTYPE_REF;
            behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            break;
        }
    }

    // Black windows over (or the heads of) the other monitors; for the
    // wallpaper, desktop windows there.
    bool skippedOwn = false;
    // Decided once: a multi-head fallback clears m_bMultiHead, and the
    // windows made here are shown all the same.
    const bool otherWindows = m_bShowBlackScreens || m_bMultiHead;
    if (m_bWallpaperMode && m_bDesktopChildWallpaper)
        CreateDesktopHeadWindows();
    else if (otherWindows) {
        for (DWORD i = 0; i < m_dwMonitorCount; ++i) {
            MonitorRecord& mon = m_Monitors[i];
            if (!mon.monitor)
                continue;
            // The first monitor on the current adapter is left to the main window; any further
            // monitors on that adapter still get windows.
            if (!skippedOwn && mon.adapterIndex == static_cast<int>(m_dwCurrentAdapter)) {
                skippedOwn = true;
                continue;
            }
            mon.window = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWndTitle.c_str(), m_dwWndStyle,
                                         mon.rect.left, mon.rect.top, mon.rect.right - mon.rect.left,
                                         mon.rect.bottom - mon.rect.top, nullptr, nullptr, m_hInstance, nullptr);
        }
    }

    // Kept before the group redirect so a failed group device can fall back to this adapter.
    const UINT singleAdapter = adapter;
    // Multi-head: one set of present parameters per head of the group; the
    // other heads show their adapter's own mode in their monitor's window.
    const DWORD heads = std::min<DWORD>(m_DeviceCaps.NumberOfAdaptersInGroup, DWORD{kMaxAdapters});
    if (m_bMultiHead) {
        behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
        for (DWORD h = 0; h < heads; ++h) {
            D3DPRESENT_PARAMETERS& head = m_HeadPresentParams[h];
            head = m_PresentParams;
            // The current adapter's head, and a head with no adapter record, keep the copy of the
            // main parameters.
            if (h == m_dwCurrentAdapter || h >= m_dwAdapterCount)
                continue;
            ChooseDisplayMode(h);
            head.hDeviceWindow = MonitorWindowOfAdapter(h);
            const DeviceRecord& hd = m_Adapters[h].devices[m_Adapters[h].currentDevice];
            if (hd.currentMode < hd.modeCount) {
                head.BackBufferWidth = hd.modes[hd.currentMode].width;
                head.BackBufferHeight = hd.modes[hd.currentMode].height;
                head.BackBufferFormat = hd.modes[hd.currentMode].format;
            }
        }
        // With a window on adapter 0's monitor, that window becomes the focus window for the
        // group.
        if (HWND first = MonitorWindowOfAdapter(0))
            m_hFocusWnd = first;
        m_pPresentParamsArray = m_HeadPresentParams;
        // Direct3D makes a group device only on the group's master adapter;
        // the current adapter's head is then chosen as the render target.
        adapter = m_DeviceCaps.MasterAdapterOrdinal;
    } else {
        m_pPresentParamsArray = &m_PresentParams;
    }

    // Every creation attempt keeps the FPU precision flag.
    behavior |= D3DCREATE_FPU_PRESERVE;
    HRESULT hr = m_pD3D->CreateDevice(adapter, type, m_hFocusWnd, behavior, m_pPresentParamsArray, &m_pd3dDevice);
    // From here each failure moves on to the next fallback, except a lost device, which falls
    // through to the final error return.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && m_bMultiHead) {
        adapter = singleAdapter;
        behavior &= ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
        hr = CreateMultiHeadFallback(hr, adapter, type, behavior);
    }
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && m_PresentParams.PresentationInterval != D3DPRESENT_INTERVAL_ONE) {
        LogPrint("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
        LogPrint("       Trying to create device with D3DPRESENT_INTERVAL_ONE\n");
        m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        hr = m_pD3D->CreateDevice(adapter, type, m_hFocusWnd, behavior, m_pPresentParamsArray, &m_pd3dDevice);
    }
    // The windowed retry also sets m_bWindowedMode, so the cursor setup below treats the device as
    // windowed.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && !m_PresentParams.Windowed) {
        LogPrint("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
        LogPrint("       Trying to create device in windowed mode\n");
        m_PresentParams.Windowed = TRUE;
        m_bWindowedMode = 1;
        hr = m_pD3D->CreateDevice(adapter, type, m_hFocusWnd, behavior, m_pPresentParamsArray, &m_pd3dDevice);
    }
    // The last try uses the current adapter's record type and behaviour, not any PerfHUD override,
    // at 640x480 16-bit with a copy swap. On success, the first record's mode index points at that
    // mode, or at 0 when it is not listed.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
        LogPrint("ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
        LogPrint("       Trying to create device in 640x480x16 mode\n");
        m_PresentParams.BackBufferWidth = 640;
        m_PresentParams.BackBufferHeight = 480;
        m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
        m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
        hr = m_pD3D->CreateDevice(m_dwCurrentAdapter, D.deviceType, m_hFocusWnd, M.behavior | D3DCREATE_FPU_PRESERVE,
                                  m_pPresentParamsArray, &m_pd3dDevice);
        if (SUCCEEDED(hr))
            m_Adapters[0].devices[0].currentMode = FindModeIndex(0, 640, 480, D3DFMT_R5G6B5);
    }
    if (FAILED(hr)) {
        LogPrint("Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
        return hr;
    }

    // The other monitors' windows appear only now, after a device exists.
    if (m_bWallpaperMode && m_bDesktopChildWallpaper)
        CreateDesktopHeadChains();
    else if (otherWindows)
        for (DWORD i = 0; i < m_dwMonitorCount; ++i)
            if (m_Monitors[i].window && m_Monitors[i].window != m_hMainWnd)
                ShowWindow(m_Monitors[i].window, SW_MAXIMIZE);

    CRenderStateManager::GetInstance()->SetDevice(m_pd3dDevice);
    if (MouseInput* mouse = GetMouseInput()) {
        if (mouse->device) {
            mouse->device->SetDataFormat(&c_dfDIMouse);
            mouse->device->Acquire();
        }
    }
    // The caps are refreshed from the real device and later feed the group size of the next
    // creation.
    m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps);
    m_dwBehaviorFlags = M.behavior;
    // Text scales against 1024x768, for example a 1920x1080 back buffer gives 1.875 and 1.40625.
    m_fTextScaleX = m_PresentParams.BackBufferWidth / 1024.0f;
    m_fTextScaleY = m_PresentParams.BackBufferHeight / 768.0f;

    std::snprintf(m_szDeviceStats, sizeof(m_szDeviceStats), "%s",
                  BuildDeviceStatsText(D.deviceType, M.behavior, A.identifier.Description).c_str());
    LogPrint("Using device: %s\n", m_szDeviceStats);
    LogPrint("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    LogPrint("\n");

    // The back buffer the valley is drawn into: the current adapter's head
    // of a group device.
    const UINT mainChain = (m_bMultiHead && !m_wAdditionalSwapChainCount) ? m_dwCurrentAdapter : 0;
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(mainChain, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
        back->GetDesc(&m_BackBufferDesc);
        back->Release();
    }
    // Only when multi-head survived creation; the last fallback of CreateMultiHeadFallback clears
    // it.
    if (m_bMultiHead)
        PrepareMultiHeadTargets(M.depthStencilFormat);

    if (m_bWallpaperMode) {
        // The desktop windows show the frames as they are; otherwise each
        // frame goes to the desktop's background, and without that way
        // there is no wallpaper.
        if (m_bDesktopChildWallpaper) {
            m_bDesktopTargetReady = 1;
        } else {
            hr = InitDesktopPresenter();
            if (FAILED(hr)) {
                MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
                std::exit(1);
            }
        }
    }

    // A pointer image is set on the device only in full screen; windowed keeps the system pointer.
    if (m_bShowCursor && !m_bWindowedMode) {
        // Without an image the device keeps the window's own pointer.
        SetDeviceCursorFromIcon(m_pd3dDevice, reinterpret_cast<HICON>(GetClassLongPtrA(m_hMainWnd, GCLP_HCURSOR)));
        m_pd3dDevice->ShowCursor(TRUE);
    }

    hr = InitDeviceObjects();
    // The timer starts paused at 0 whether or not the device objects load.
    m_pGlobalTimer->SetTime(0.0f);
    m_pGlobalTimer->Pause();
    LogPrint("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    // On failure the device objects and resources are released and the device is dropped, so a
    // later InitDevice starts without a device.
    if (FAILED(hr)) {
        LogPrint("Error: InitDeviceObjects FAILED!\n");
        ReleaseDeviceObjects();
        DeleteResources();
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        return hr;
    }
    m_bRenderingActive = 1;
    return S_OK;
}

// Returns the window of the first monitor record on that adapter, or nullptr when there is none or
// it has no window yet.
HWND CD3DApplication::MonitorWindowOfAdapter(DWORD adapter) const
{
    for (DWORD i = 0; i < m_dwMonitorCount; ++i)
        if (m_Monitors[i].adapterIndex == static_cast<int>(adapter))
            return m_Monitors[i].window;
    return nullptr;
}

// Replaces a failed group device with a windowed device on one adapter plus an extra swap chain
// for each other adapter. If any chain fails, all chains are released and a plain single device is
// tried with multi-head turned off.
HRESULT CD3DApplication::CreateMultiHeadFallback(HRESULT failure, UINT adapter, D3DDEVTYPE type, DWORD behavior)
{
    LogPrint("ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(failure));
    m_bWindowedMode = 1;
    // The windows take their new sizes before the device measures them. A
    // quit taken on the way is posted again for the loop to see.
    MSG msg;
    // Handles at most 10000 pending messages so the resizes land; a WM_QUIT is re-posted and ends
    // the loop.
    for (int i = 0; i < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Every head becomes a window of its display's size with a windowed
    // chain of its own.
    const UINT adapters = std::min<UINT>(m_pD3D->GetAdapterCount(), UINT{kMaxAdapters});
    for (UINT a = 0; a < adapters; ++a) {
        D3DDISPLAYMODE mode;
        if (FAILED(m_pD3D->GetAdapterDisplayMode(a, &mode)))
            continue;
        D3DPRESENT_PARAMETERS& head = m_HeadPresentParams[a];
        // An adapter outside the group had no parameters of its own yet.
        if (head.SwapEffect == 0) {
            head = m_PresentParams;
            head.hDeviceWindow = nullptr;
        }
        if (!head.hDeviceWindow)
            head.hDeviceWindow = a == m_dwCurrentAdapter ? m_hMainWnd : MonitorWindowOfAdapter(a);
        if (head.hDeviceWindow)
            SetWindowPos(head.hDeviceWindow, nullptr, 0, 0, static_cast<int>(mode.Width),
                         static_cast<int>(mode.Height),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                             SWP_NOSENDCHANGING);
        // Every head becomes windowed at its display's current size with vsync.
        head.Windowed = TRUE;
        head.BackBufferWidth = mode.Width;
        head.BackBufferHeight = mode.Height;
        head.BackBufferFormat = mode.Format;
        head.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }

    const AdapterRecord& A = m_Adapters[m_dwCurrentAdapter];
    RECT client = {0, 0, 0, 0};
    GetClientRect(m_hMainWnd, &client);
    // The main chain is windowed at the client size without multisampling, since the extra chains
    // copy its frames.
    m_PresentParams.Windowed = TRUE;
    m_PresentParams.EnableAutoDepthStencil = m_bUseDepthBuffer ? TRUE : FALSE;
    m_PresentParams.BackBufferWidth = static_cast<UINT>(client.right - client.left);
    m_PresentParams.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
    m_PresentParams.BackBufferFormat = A.desktopMode.Format;
    m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_PresentParams.MultiSampleQuality = 0;
    m_pPresentParamsArray = &m_PresentParams;
    if (HWND own = MonitorWindowOfAdapter(m_dwCurrentAdapter))
        m_hFocusWnd = own;

    HRESULT hr = m_pD3D->CreateDevice(adapter, type, m_hFocusWnd, behavior, &m_PresentParams, &m_pd3dDevice);
    // A lost device is returned at once, before any chain is made.
    if (hr == D3DERR_DEVICELOST)
        return hr;
    m_wAdditionalSwapChainCount = 0;
    // Chains stop at kMaxSwapChains. The first failure releases every chain made so far and leaves
    // hr failed, which ends the loop.
    for (UINT a = 0; SUCCEEDED(hr) && a < adapters; ++a) {
        if (a == m_dwCurrentAdapter || m_wAdditionalSwapChainCount >= kMaxSwapChains)
            continue;
        IDirect3DSwapChain9* chain = nullptr;
        hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_HeadPresentParams[a], &chain);
        if (SUCCEEDED(hr)) {
            m_AdditionalSwapChains[m_wAdditionalSwapChainCount++] = chain;
            continue;
        }
        LogPrint("ERROR: Failed to create additional swap chain\n");
        for (uint16_t i = 0; i < m_wAdditionalSwapChainCount; ++i) {
            m_AdditionalSwapChains[i]->Release();
            m_AdditionalSwapChains[i] = nullptr;
        }
        m_wAdditionalSwapChainCount = 0;
    }
    if (SUCCEEDED(hr))
        return hr;

    LogPrint("ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
    LogPrint("       Trying to create device when multi head mode is disabled\n");
    // The windowed device of the failed attempt goes before the next one.
    if (m_pd3dDevice) {
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    m_bMultiHead = 0;
    return m_pD3D->CreateDevice(adapter, type, m_hFocusWnd, behavior, &m_PresentParams, &m_pd3dDevice);
}

// Gives the heads one depth surface sized to the current adapter's monitor, or to the back buffer
// when no monitor record matches, and points rendering at the current adapter's back buffer.
// Failing to make the depth surface ends the process.
void CD3DApplication::PrepareMultiHeadTargets(D3DFORMAT depthFormat)
{
    if (m_bUseDepthBuffer) {
        // The heads share one depth surface as large as the main monitor.
        RECT r = {0, 0, static_cast<LONG>(m_PresentParams.BackBufferWidth),
                  static_cast<LONG>(m_PresentParams.BackBufferHeight)};
        for (DWORD i = 0; i < m_dwMonitorCount; ++i)
            if (m_Monitors[i].adapterIndex == static_cast<int>(m_dwCurrentAdapter)) {
                r = m_Monitors[i].rect;
                break;
            }
        IDirect3DSurface9* depth = nullptr;
        const HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
            static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), depthFormat,
            m_PresentParams.MultiSampleType, m_PresentParams.MultiSampleQuality, TRUE, &depth, nullptr);
        if (FAILED(hr)) {
            LogPrint("ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
            // Without it nothing can be drawn: the run ends as a failed
            // start, told through the error hook and the exit code.
            ReportError(__LINE__);
            std::exit(1);
        }
        // The device holds the surface once it is set, so this reference is dropped.
        m_pd3dDevice->SetDepthStencilSurface(depth);
        depth->Release();
    }
    // With adapter 0 current, the device's default render target is already the right one.
    if (m_dwCurrentAdapter == 0)
        return;
    // The valley is drawn on the current adapter's head; the others get
    // copies of it.
    IDirect3DSwapChain9* chain = nullptr;
    // With extra chains the main window's chain is 0; a group device's head chain is at the
    // adapter's index.
    HRESULT hr = m_pd3dDevice->GetSwapChain(m_wAdditionalSwapChainCount ? 0 : m_dwCurrentAdapter, &chain);
    if (FAILED(hr) || !chain) {
        LogPrint("ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
        return;
    }
    IDirect3DSurface9* back = nullptr;
    hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (FAILED(hr) || !back) {
        LogPrint("ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
    } else {
        hr = m_pd3dDevice->SetRenderTarget(0, back);
        if (FAILED(hr))
            LogPrint("ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
        back->Release();
    }
    chain->Release();
}

// Gives every monitor without a window a hidden desktop window the size of its rectangle. A window
// the desktop will not accept is destroyed, and that monitor keeps its desktop.
void CD3DApplication::CreateDesktopHeadWindows()
{
    // Every monitor without a window yet (the main window is the current
    // adapter's): made hidden, so that the window manager first sees it as
    // a desktop window, like the main one. Never topmost.
    for (DWORD i = 0; i < m_dwMonitorCount; ++i) {
        MonitorRecord& mon = m_Monitors[i];
        if (!mon.monitor || mon.window)
            continue;
        HWND w = CreateWindowExA(0, "Direct3D Window", m_strWndTitle.c_str(),
                                 m_dwWndStyle & ~static_cast<DWORD>(WS_VISIBLE), mon.rect.left, mon.rect.top,
                                 mon.rect.right - mon.rect.left, mon.rect.bottom - mon.rect.top, nullptr, nullptr,
                                 m_hInstance, nullptr);
        // Where the desktop takes no further desktop window (a layer shell,
        // whose frames reach one surface only), the monitor keeps its
        // desktop as it is.
        if (w && !QfMakeDesktopWindow(w)) {
            DestroyWindow(w);
            w = nullptr;
        }
        if (!w) {
            LogPrint("No wallpaper window for monitor %u\n", i);
            continue;
        }
        mon.window = w;
    }
}

// Makes a windowed swap chain for each monitor window other than the main one and shows it without
// activating it. A monitor whose chain fails loses its window. The desktop is refreshed once if
// any window appeared.
void CD3DApplication::CreateDesktopHeadChains()
{
    m_wAdditionalSwapChainCount = 0;
    bool shown = false;
    for (DWORD i = 0; i < m_dwMonitorCount; ++i) {
        MonitorRecord& mon = m_Monitors[i];
        if (!mon.window || mon.window == m_hMainWnd)
            continue;
        // A windowed chain of the monitor's size; the copy of each frame
        // needs no depth and no multisampling of its own.
        D3DPRESENT_PARAMETERS pp = m_PresentParams;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = FALSE;
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = 0;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferWidth = static_cast<UINT>(mon.rect.right - mon.rect.left);
        pp.BackBufferHeight = static_cast<UINT>(mon.rect.bottom - mon.rect.top);
        pp.hDeviceWindow = mon.window;
        IDirect3DSwapChain9* chain = nullptr;
        // Past kMaxSwapChains the chain counts as failed, so that monitor's window is removed like
        // any other failure.
        HRESULT hr = m_wAdditionalSwapChainCount < kMaxSwapChains
                         ? m_pd3dDevice->CreateAdditionalSwapChain(&pp, &chain)
                         : E_OUTOFMEMORY;
        if (FAILED(hr) || !chain) {
            // That monitor keeps the desktop as it was rather than an empty
            // window.
            LogPrint("ERROR: Failed to create additional swap chain\n");
            DestroyWindow(mon.window);
            mon.window = nullptr;
            continue;
        }
        m_AdditionalSwapChains[m_wAdditionalSwapChainCount++] = chain;
        ShowWindow(mon.window, SW_SHOWNA);
        shown = true;
    }
    if (shown)
        QfRefreshDesktopWindows();
}
