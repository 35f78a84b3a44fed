// The framework: construction, the creation sequence, monitors and windows,
// the base message handling, the error box and the clean-up.
#include "Engine/D3DApplication.h"

#include <qf_desktop_api.h>
#include <mmsystem.h>
#include <dxerr.h>
#include <qf_adapter_api.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Engine/AppTimer.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/SystemReport.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"
#include "Engine/UsageStatistics.h"

namespace {

// The one application that the static window procedure forwards messages to. The constructor sets
// it, and the destructor clears it only while it still points at that object, so the most recently
// constructed instance receives the messages.
CD3DApplication* g_pD3DApp = nullptr;
// Called after every ReportError log line. While it is null, errors are only logged.
CD3DApplication::ErrorHook g_ErrorHook = nullptr;

// The source path written into the "Error in" lines.
const char kSourcePath[] = "src\\D3DApplication\\d3dapp";

// Accepts one to ten ASCII digits with no sign or spaces, and rejects values above INT_MAX. For
// example, "007" gives 7, and "4294967295" fails even though it has ten digits. On failure *out is
// left untouched.
bool ParseDecimal(const std::string& text, DWORD* out)
{
    // The ten-digit limit keeps v at or below 9999999999, so the long long accumulator cannot
    // overflow.
    if (text.empty() || text.size() > 10)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT_MAX)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

}  // namespace

// Looks for "/TESTINGMODE=a,b,c" anywhere in the command line, since the pattern is wrapped in .*?
// and .* with (?s) so that line breaks are matched too. groups[0] is the whole match and groups 1
// to 3 are the numbers. For example, "/s /TESTINGMODE=12,5,3" gives 12 shots, a first delay of 5
// and an interval of 3.
TestingSwitch ParseTestingSwitch(const std::string& commandLine)
{
    TestingSwitch result;
    static const Utils::CPatternMatcher pattern("(?s).*?/TESTINGMODE=(\\d+),(\\d+),(\\d+).*");
    std::vector<std::string> groups;
    // Fewer than four groups (the whole match plus three captures) means no switch, and the
    // default result has found false.
    if (!pattern.Matches(commandLine, groups) || groups.size() < 4)
        return result;
    // Numbers beyond the 32-bit range are not a switch at all rather than a
    // wrapped count of shots or seconds.
    if (!ParseDecimal(groups[1], &result.shots) || !ParseDecimal(groups[2], &result.firstDelay) ||
        !ParseDecimal(groups[3], &result.interval))
        return TestingSwitch();
    // found is set only after all three numbers have parsed. A single bad number discards the
    // other two as well.
    result.found = true;
    return result;
}

// Refresh rates divisible by 25 get a 25 fps cap and all others get 30. For example, 50, 75 and
// 100 Hz give 25, while 60 or 144 Hz give 30. A reported rate of 0 is divisible by 25 and also
// gives 25.
float FrameCapForRefreshRate(DWORD refreshRate)
{
    return (refreshRate % 25 == 0) ? 25.0f : 30.0f;
}

// The hook is a single global shared by every instance, not a per-object setting.
void CD3DApplication::SetErrorHook(ErrorHook hook) { g_ErrorHook = hook; }

// Testing mode passes without any display, so frames can be written to files with no screen.
// Otherwise the absence of a display prints the usage hint to stderr and returns false.
bool CD3DApplication::CheckDisplay()
{
    // Without a display the frames would be rendered for nobody, at the
    // full cost, until the process is killed.
    if (m_bTestingMode || QfHasDisplay())
        return true;
    std::fprintf(stderr,
                 "%s: no display to show the valley on (neither DISPLAY nor WAYLAND_DISPLAY leads to one); "
                 "to write frames to JPEG files instead, start it with /TESTINGMODE=<shots>,<first delay s>,"
                 "<interval s>\n",
                 GetApplicationName().c_str());
    return false;
}

// Returns null before any instance is constructed and after the registered instance is destroyed.
CD3DApplication* CD3DApplication::GetApplication() { return g_pD3DApp; }

// Callers pass __LINE__. The hook runs after the log line, but this function never ends the
// program itself: each caller decides whether to go on or exit.
void CD3DApplication::ReportError(unsigned line)
{
    LogPrint("Error in %s, line %u\n", kSourcePath, line);
    if (g_ErrorHook)
        g_ErrorHook();
}

// The object registers itself globally first, so the window procedure can reach it as soon as
// windows exist. The adapter table of kMaxAdapters records allocated here is freed with delete[]
// in the destructor.
CD3DApplication::CD3DApplication(const std::string& commandLine)
{
    g_pD3DApp = this;
    m_Adapters = new AdapterRecord[kMaxAdapters];
    TestingSwitch sw = ParseTestingSwitch(commandLine);
    // A switch that is present but fails to parse is logged, testing mode stays off and the
    // program runs normally.
    if (!sw.found && commandLine.find("/TESTINGMODE=") != std::string::npos)
        LogPrint("Testing switch ignored: its three numbers must be decimal and fit 32 bits\n");
    if (sw.found) {
        m_bTestingMode = 1;
        // Shot names have room for two digits and grow to three, as the
        // screenshot key's do: more than 999 shots only fill the disk.
        m_dwTestShots = sw.shots;
        // Requests above kMaxTestShots are logged and clamped rather than rejected.
        if (m_dwTestShots > kMaxTestShots) {
            LogPrint("Testing mode: %u shots asked for, %u taken\n", static_cast<unsigned>(m_dwTestShots),
                     static_cast<unsigned>(kMaxTestShots));
            m_dwTestShots = kMaxTestShots;
        }
        m_dwTestFirstDelay = sw.firstDelay;
        m_dwTestInterval = sw.interval;
        SetDebugTimerMode();
    }
    m_pGlobalTimer = GetGlobalTimer();
    // The application timer is owned here and deleted in the destructor.
    m_pAppTimer = new CMultimediaTimer();
    // The outside screensaver manager's events; absent ones stay null.
    m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Tarvexa screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Tarvexa screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Tarvexa screensaver manager event restart timer");
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Tarvexa screensaver manager event monitor power off");
}

// Teardown order: usage statistics first, then the event handles, the LCD handle, the splash
// texture and the timers, and finally the adapter table and the global pointer.
CD3DApplication::~CD3DApplication()
{
    // The client's end hit is its last one.
    m_pUsageStats.reset();
    // Each handle is nulled after closing, so running this loop again would not close a handle
    // twice.
    for (HANDLE* h : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                      &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent}) {
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
    }
    // The LCD handle marks "not open" with INVALID_HANDLE_VALUE, unlike the null-checked events
    // above.
    if (m_hLcdDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hLcdDevice);
        m_hLcdDevice = INVALID_HANDLE_VALUE;
    }
    if (m_pSplashTexture) {
        m_pSplashTexture->Release();
        m_pSplashTexture = nullptr;
    }
    // Deleting a null pointer does nothing, so timers that were never created need no check.
    delete m_pLimiterTimer;
    delete m_pFrameRateTimer;
    delete m_pAppTimer;
    m_pAppTimer = nullptr;
    // The global timer belongs to the timer module, which hands out a new one
    // after this release.
    m_pGlobalTimer = nullptr;
    ReleaseGlobalTimers();
    delete[] m_Adapters;
    // Destroying an older instance leaves a newer registered instance hooked up.
    if (g_pD3DApp == this)
        g_pD3DApp = nullptr;
}

// This is the procedure registered in the window class. Messages that arrive when no application
// is registered get default handling.
LRESULT CALLBACK CD3DApplication::D3DWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_pD3DApp)
        return g_pD3DApp->HandleMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs the start-up sequence in order: idle time, timer resolution, system report, Direct3D,
// device list, monitors, wallpaper choices, windows, logging, preparation, device, statistics,
// power management and the timer. A missing Direct3D or wallpaper host returns E_FAIL. No
// compatible device, no main window or a failed device creation calls std::exit(1) and never
// returns. m_bAppReady is set only on full success.
HRESULT CD3DApplication::CreateApplication(HINSTANCE instance)
{
    m_hInstance = instance;

    // Idle time is taken before any start-up work and passed to SetUpPowerManagement at the end.
    // The subtraction is done in DWORD, so it still gives the elapsed milliseconds across a
    // tick-count wrap. For example, 90000 ms becomes 90.0 seconds.
    LASTINPUTINFO lii = {sizeof(LASTINPUTINFO), 0};
    float idle = 0.0f;
    if (GetLastInputInfo(&lii))
        idle = static_cast<DWORD>(GetTickCount() - lii.dwTime) * 0.001f;
    else
        LogPrint("PM: GetLastInputInfo call failed! Error code: %u\n", GetLastError());

    TIMECAPS tc;
    // If the query fails, m_dwTimerResolution keeps its previous value.
    if (timeGetDevCaps(&tc, sizeof(tc)) == TIMERR_NOERROR) {
        m_dwTimerResolution = tc.wPeriodMin;
        LogPrint("Multimedia timer resolution: %u\n", m_dwTimerResolution);
    }
    LogSystemReport();

    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D) {
        ShowErrorMessage(D3DAPPERR_NODIRECT3D);
        return E_FAIL;
    }

    HRESULT hr = BuildDeviceList();
    // Every adapter's identity is logged for diagnosis before Direct3D is released and the program
    // exits. Any other failure is only reported, and start-up goes on with whatever device list
    // was built.
    if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
        LogPrint("\nNo hardware-accelerated Direct3D devices");
        for (UINT i = 0; i < m_pD3D->GetAdapterCount(); ++i) {
            D3DADAPTER_IDENTIFIER9 id;
            LogPrint("\n");
            LogPrint("\nDevice %u:", i);
            LogPrint("\n");
            if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(i, 0, &id)))
                LogAdapterIdentifier(id);
        }
        m_pD3D->Release();
        m_pD3D = nullptr;
        ShowErrorMessage(D3DAPPERR_NOHARDWAREDEVICE);
        // Ended by a failure: the exit code says so to whoever started it.
        std::exit(1);
    } else if (FAILED(hr)) {
        ReportError(__LINE__);
    }

    // Monitors are matched to adapters by device name, so the device list must exist first.
    EnumerateMonitors();
    // Capabilities come from the first device of the first adapter. With no devices, m_DeviceCaps
    // keeps its prior contents.
    if (m_dwAdapterCount > 0 && m_Adapters[0].deviceCount > 0)
        m_DeviceCaps = m_Adapters[0].devices[0].caps;

    if (m_bWallpaperMode) {
        // Desktop windows behind the icons need a window manager that
        // stacks them there; without one the frames become the desktop's
        // background picture, drawn on the first adapter. With desktop
        // windows, the other monitors get desktop windows of their own at
        // device creation instead of black screens or a multi-head device.
        m_bDesktopChildWallpaper = QfWallpaperTechnique() == QF_WALLPAPER_WINDOW ? 1 : 0;
        if (!m_bDesktopChildWallpaper)
            m_dwCurrentAdapter = 0;
        m_bMultiHead = 0;
        m_bShowBlackScreens = 0;
    }
    // Multi-head needs an adapter group of at least two.
    if (m_DeviceCaps.NumberOfAdaptersInGroup < 2)
        m_bMultiHead = 0;
    // The adapter index is checked against the monitor count. For example, index 2 with two
    // monitors falls back to 0.
    if (m_dwCurrentAdapter >= m_dwMonitorCount)
        m_dwCurrentAdapter = 0;

    if (m_bWallpaperMode && m_bDesktopChildWallpaper) {
        // Desktop-window wallpaper needs a host window found before the windows are created. If
        // none is found, the error box is shown and start-up returns E_FAIL.
        FindDesktopHost();
        if (!m_hDesktopParent) {
            ShowErrorMessage(D3DAPPERR_WALLPAPERFAILED);
            return E_FAIL;
        }
    }
    // Windows are created only while m_hMainWnd is still null.
    if (!m_hMainWnd)
        CreateWindows();

    if (m_pD3D && m_dwAdapterCount > 0) {
        LogPrint("\n");
        // The first adapter is logged even when the current adapter is another one.
        LogAdapterIdentifier(m_Adapters[0].identifier);
        LogPrint("\n");
        LogCapabilities(m_DeviceCaps);
        LogPrint("\n");
    }

    if (!m_hFocusWnd)
        m_hFocusWnd = m_hMainWnd;
    // The main window can still be null here when no monitor record matches the current adapter or
    // every window creation failed.
    if (!m_hMainWnd) {
        LogPrint("Failed to create window.\n");
        // Reported through the error hook, so the user sees why the
        // program ends.
        ReportError(__LINE__);
        std::exit(1);
    }
    // Style and rectangles are read back from the created window, replacing the style
    // CreateWindows stored.
    m_dwWndStyle = static_cast<DWORD>(GetWindowLongA(m_hMainWnd, GWL_STYLE));
    GetWindowRect(m_hMainWnd, &m_rcWndBounds);
    GetClientRect(m_hMainWnd, &m_rcWndClient);

    // A failed preparation releases Direct3D, and the check below turns that into the
    // missing-Direct3D error box.
    if (FAILED(PrepareCreation())) {
        if (m_pD3D) {
            m_pD3D->Release();
            m_pD3D = nullptr;
        }
        ReportError(__LINE__);
    }

    // A failed preparation leaves no Direct3D: device creation needs it, so
    // this ends like a missing Direct3D instead of dereferencing nothing.
    if (!m_pD3D) {
        ShowErrorMessage(D3DAPPERR_NODIRECT3D);
        return E_FAIL;
    }

    // On failure the device is switched to windowed and reset if it exists. Out-of-memory codes
    // get the message box, a lost device ends silently, and anything else is reported. Every
    // failing path exits with 1.
    hr = InitDevice();
    if (FAILED(hr)) {
        m_PresentParams.Windowed = TRUE;
        if (m_pd3dDevice)
            m_pd3dDevice->Reset(&m_PresentParams);
        // CloseWindow minimizes the window; it does not destroy it.
        CloseWindow(m_hMainWnd);
        if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
            ShowErrorMessage(hr);
        else if (hr != D3DERR_DEVICELOST)
            ReportError(__LINE__);
        std::exit(1);
    }

    // The GL renderer is known once the device's context was current.
    D3DADAPTER_IDENTIFIER9 renderer;
    // Adapter 0 is queried whatever the current adapter is.
    if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(0, 0, &renderer)))
        LogPrint("Renderer: %s (%s)\n", renderer.Description, renderer.Driver);
    if (!IsUsageStatisticsDisabled())
        StartUsageStatistics();
    SetUpPowerManagement(idle);
    // The ready flag is set last, so WM_SETCURSOR handling treats the application as ready only
    // after every step above succeeded.
    AppTimer(1);
    m_bAppReady = 1;
    return S_OK;
}

// The driver version's two DWORDs split into four 16-bit words. For example, a HighPart of
// 0x00060014 and a LowPart of 0x00100A5B log Product ID 6, Version 20.16 and Build 2651.
void CD3DApplication::LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id)
{
    LogPrint("Adapter description: %s\n", id.Description);
    // Memory is logged in whole MiB, so 268435456 bytes shows as 256.
    LogPrint("Free video memory: %uMB\n", GetDirectDrawVideoMemory() / 1048576u);
    LogPrint("Chipset VendorId: %u(%x)\n", id.VendorId, id.VendorId);
    LogPrint("Chipset DeviceId: %u(%x)\n", id.DeviceId, id.DeviceId);
    LogPrint("Chipset SubSysId: %u(%x)\n", id.SubSysId, id.SubSysId);
    LogPrint("Chipset Revision: %u(%x)\n", id.Revision, id.Revision);
    LogPrint("Driver description: %s\n", id.Driver);
    LogPrint("Driver WHQLLevel: %u\n", id.WHQLLevel);
    const DWORD high = static_cast<DWORD>(id.DriverVersion.HighPart);
    const DWORD low = id.DriverVersion.LowPart;
    LogPrint("Product ID: %u\n", HIWORD(high));
    LogPrint("Version: %u.%u\n", LOWORD(high), HIWORD(low));
    LogPrint("Build: %u\n", LOWORD(low));
}

// A failed fallback query returns 0.
UINT CD3DApplication::GetDirectDrawVideoMemory()
{
    // The memory found for the monitor's adapter at start-up wins; -1 (not
    // asked) and 0 (not found) fall back to DirectDraw's total video memory
    // of the primary display driver, asked afresh on every call.
    if (m_iAdapterRam != -1 && m_iAdapterRam != 0)
        return static_cast<UINT>(m_iAdapterRam);
    DWORD total = 0;
    if (FAILED(QfGetAvailableVidMem(&total)))
        return 0;
    return total;
}

// Each listed format is checked as a texture on adapter 0's HAL device with the given usage and
// adapter format. Supported names are logged and counted. Without Direct3D the count is 0.
UINT CD3DApplication::LogSupportedTextureFormats(DWORD usage, D3DFORMAT adapterFormat)
{
    static const D3DFORMAT kFormats[] = {
        D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
        D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
        D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
        D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
        D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
    };
    UINT count = 0;
    for (D3DFORMAT f : kFormats) {
        if (m_pD3D &&
            SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, f))) {
            LogPrint("%s\n", GetD3DFormatName(f));
            ++count;
        }
    }
    return count;
}

// This works the same as the texture check, but for depth-stencil surfaces. The names are kept in
// the table because the formats are checked as surfaces.
UINT CD3DApplication::LogSupportedDepthFormats(D3DFORMAT adapterFormat)
{
    static const struct {
        D3DFORMAT format;
        const char* name;
    } kFormats[] = {
        {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"}, {D3DFMT_D32, "D3DFMT_D32"},
        {D3DFMT_D15S1, "D3DFMT_D15S1"},               {D3DFMT_D24S8, "D3DFMT_D24S8"},
        {D3DFMT_D16, "D3DFMT_D16"},                   {D3DFMT_D24X8, "D3DFMT_D24X8"},
        {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},           {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
        {D3DFMT_D24FS8, "D3DFMT_D24FS8"},
    };
    UINT count = 0;
    for (const auto& f : kFormats) {
        if (m_pD3D && SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                          D3DRTYPE_SURFACE, f.format))) {
            LogPrint("%s\n", f.name);
            ++count;
        }
    }
    return count;
}

// The macros stringize the field name, so each line reads "Field = value". Shader versions keep
// the major number in bits 8 to 15 and the minor in bits 0 to 7, so 0xFFFE0300 logs as 3.0.
void CD3DApplication::LogCapabilities(const D3DCAPS9& c)
{
#define QF_CAP_U(f) LogPrint(#f " = %u\n", static_cast<unsigned>(c.f))
#define QF_CAP_I(f) LogPrint(#f " = %i\n", static_cast<int>(c.f))
#define QF_CAP_F(f) LogPrint(#f " = %f\n", static_cast<double>(c.f))
    QF_CAP_U(Caps);
    QF_CAP_U(Caps2);
    QF_CAP_U(Caps3);
    QF_CAP_U(CursorCaps);
    QF_CAP_U(DevCaps);
    QF_CAP_U(PrimitiveMiscCaps);
    QF_CAP_U(RasterCaps);
    QF_CAP_U(ZCmpCaps);
    QF_CAP_U(SrcBlendCaps);
    QF_CAP_U(DestBlendCaps);
    QF_CAP_U(AlphaCmpCaps);
    QF_CAP_U(ShadeCaps);
    QF_CAP_U(TextureCaps);
    QF_CAP_U(TextureFilterCaps);
    QF_CAP_U(CubeTextureFilterCaps);
    QF_CAP_U(VolumeTextureFilterCaps);
    QF_CAP_U(TextureAddressCaps);
    QF_CAP_U(VolumeTextureAddressCaps);
    QF_CAP_U(LineCaps);
    QF_CAP_U(MaxTextureWidth);
    QF_CAP_U(MaxTextureHeight);
    QF_CAP_U(MaxVolumeExtent);
    QF_CAP_U(MaxTextureRepeat);
    QF_CAP_U(MaxTextureAspectRatio);
    QF_CAP_U(MaxAnisotropy);
    QF_CAP_F(MaxVertexW);
    LogPrint("GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", c.GuardBandLeft, c.GuardBandTop, c.GuardBandRight,
             c.GuardBandBottom);
    QF_CAP_F(ExtentsAdjust);
    QF_CAP_U(StencilCaps);
    QF_CAP_U(FVFCaps);
    QF_CAP_U(TextureOpCaps);
    QF_CAP_U(MaxTextureBlendStages);
    QF_CAP_U(MaxSimultaneousTextures);
    QF_CAP_U(VertexProcessingCaps);
    QF_CAP_U(MaxActiveLights);
    QF_CAP_U(MaxUserClipPlanes);
    QF_CAP_U(MaxVertexBlendMatrices);
    QF_CAP_U(MaxVertexBlendMatrixIndex);
    QF_CAP_F(MaxPointSize);
    QF_CAP_U(MaxPrimitiveCount);
    QF_CAP_U(MaxVertexIndex);
    QF_CAP_U(MaxStreams);
    QF_CAP_U(MaxStreamStride);
    LogPrint("VertexShaderVersion = %u.%u\n", (c.VertexShaderVersion >> 8) & 0xFF, c.VertexShaderVersion & 0xFF);
    QF_CAP_U(MaxVertexShaderConst);
    LogPrint("PixelShaderVersion = %u.%u\n", (c.PixelShaderVersion >> 8) & 0xFF, c.PixelShaderVersion & 0xFF);
    QF_CAP_F(PixelShader1xMaxValue);
    QF_CAP_U(DevCaps2);
    QF_CAP_U(MasterAdapterOrdinal);
    QF_CAP_U(AdapterOrdinalInGroup);
    QF_CAP_U(NumberOfAdaptersInGroup);
    QF_CAP_U(DeclTypes);
    QF_CAP_U(NumSimultaneousRTs);
    QF_CAP_U(StretchRectFilterCaps);
    QF_CAP_U(VS20Caps.Caps);
    QF_CAP_I(VS20Caps.DynamicFlowControlDepth);
    QF_CAP_I(VS20Caps.NumTemps);
    QF_CAP_I(VS20Caps.StaticFlowControlDepth);
    QF_CAP_U(PS20Caps.Caps);
    QF_CAP_I(PS20Caps.DynamicFlowControlDepth);
    QF_CAP_I(PS20Caps.NumTemps);
    QF_CAP_I(PS20Caps.StaticFlowControlDepth);
    QF_CAP_I(PS20Caps.NumInstructionSlots);
    QF_CAP_U(VertexTextureFilterCaps);
    QF_CAP_U(MaxVShaderInstructionsExecuted);
    QF_CAP_U(MaxPShaderInstructionsExecuted);
    QF_CAP_U(MaxVertexShader30InstructionSlots);
    QF_CAP_U(MaxPixelShader30InstructionSlots);
#undef QF_CAP_U
#undef QF_CAP_I
#undef QF_CAP_F
}

// Walks display devices by index until the query fails, skipping mirroring drivers and stopping at
// kMaxMonitors. A device that is not attached to the desktop does not advance m_dwMonitorCount, so
// its half-filled record is overwritten by the next device.
void CD3DApplication::EnumerateMonitors()
{
    m_dwMonitorCount = 0;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; ++i) {
        device = DISPLAY_DEVICEA();
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (m_dwMonitorCount >= kMaxMonitors)
            break;
        DISPLAY_DEVICEA monitor = DISPLAY_DEVICEA();
        monitor.cb = sizeof(monitor);
        // The result of the monitor query is not checked. A failed query leaves the zeroed struct,
        // which gives an empty monitor name.
        EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0);
        MonitorRecord& rec = m_Monitors[m_dwMonitorCount];
        // Resetting the record keeps fields from an earlier enumeration from surviving.
        rec = MonitorRecord();
        std::snprintf(rec.adapterDescription, sizeof(rec.adapterDescription), "%s", device.DeviceString);
        std::snprintf(rec.monitorName, sizeof(rec.monitorName), "%s", monitor.DeviceString);
        // -1 means no Direct3D adapter has this device name.
        rec.adapterIndex = -1;
        for (DWORD a = 0; a < m_dwAdapterCount; ++a) {
            if (std::strcmp(m_Adapters[a].identifier.DeviceName, device.DeviceName) == 0) {
                rec.adapterIndex = static_cast<int>(a);
                break;
            }
        }
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA mode = DEVMODEA();
        mode.dmSize = sizeof(mode);
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
        // Each monitor where its settings place it: the primary one is at
        // the origin on Windows, but an X screen may put it anywhere.
        const LONG left = mode.dmPosition.x, top = mode.dmPosition.y;
        // For example, a position of (1920, 0) at 1280x1024 gives the rectangle {1920, 0, 3200,
        // 1024}.
        rec.rect = {left, top, left + static_cast<LONG>(mode.dmPelsWidth), top + static_cast<LONG>(mode.dmPelsHeight)};
        // A rectangle that hits no monitor gives a null handle, and CreateWindows skips such
        // records.
        rec.monitor = MonitorFromRect(&rec.rect, MONITOR_DEFAULTTONULL);
        rec.refreshRate = mode.dmDisplayFrequency;
        LogPrint("Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_dwMonitorCount, rec.rect.left, rec.rect.right,
                 rec.rect.top, rec.rect.bottom, rec.refreshRate);
        ++m_dwMonitorCount;
    }
}

// Creates one window per monitor record whose adapter index equals the current adapter.
// m_hMainWnd, the frame cap, the refresh rate and the adapter RAM are overwritten per window, so
// the last window created determines them.
void CD3DApplication::CreateWindows()
{
    WNDCLASSEXA wc = WNDCLASSEXA();
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = D3DWindowProc;
    wc.hInstance = m_hInstance;
    wc.hIcon = LoadIconA(m_hInstance, MAKEINTRESOURCEA(100));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // The windows over the other monitors are never drawn into: the class
    // background is what makes them black.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);

    // Wallpaper drawn as the desktop's background picture uses a window created without
    // WS_VISIBLE.
    DWORD style = WS_POPUP | WS_VISIBLE;
    if (m_bWallpaperMode && !m_bDesktopChildWallpaper)
        style = WS_POPUP;
    m_dwWndStyle = style;
    // AdjustWindowRect turns the requested client size into an outer size for this style. It is
    // used only for windowed mode on adapter 0.
    RECT windowed = {0, 0, static_cast<LONG>(m_dwWndWidth), static_cast<LONG>(m_dwWndHeight)};
    AdjustWindowRect(&windowed, style, FALSE);

    for (DWORD i = 0; i < m_dwMonitorCount; ++i) {
        MonitorRecord& mon = m_Monitors[i];
        if (!mon.monitor || mon.adapterIndex != static_cast<int>(m_dwCurrentAdapter))
            continue;
        RECT r = mon.rect;
        // A windowed window on adapter 0 keeps its monitor's top-left corner but shrinks to the
        // adjusted size. Every other window covers its whole monitor.
        if (mon.adapterIndex == 0 && m_bWindowedMode && !m_bWallpaperMode) {
            r.right = r.left + (windowed.right - windowed.left);
            r.bottom = r.top + (windowed.bottom - windowed.top);
        }
        m_fFrameRateCap = FrameCapForRefreshRate(mon.refreshRate);
        m_fRefreshRate = static_cast<float>(mon.refreshRate);
        // The wallpaper lies below every other window, never on top.
        DWORD exStyle = (m_bWindowedMode || m_bDesktopChildWallpaper) ? 0 : WS_EX_TOPMOST;
        // A desktop window gets its kind before it is first shown: window
        // managers read it only then.
        const DWORD createStyle = m_bDesktopChildWallpaper ? style & ~static_cast<DWORD>(WS_VISIBLE) : style;
        HWND w = CreateWindowExA(exStyle, "Direct3D Window", m_strWndTitle.c_str(), createStyle, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, nullptr, nullptr, m_hInstance, nullptr);
        // A failed creation is skipped without a log line. The check after the loop catches the
        // case where no window was made at all.
        if (!w)
            continue;
        if (m_bDesktopChildWallpaper) {
            QfMakeDesktopWindow(w);
            ShowWindow(w, SW_SHOWNA);
            QfRefreshDesktopWindows();
        }
        mon.window = w;
        m_hMainWnd = w;
        SendMessageA(w, WM_SETICON, ICON_BIG, static_cast<LPARAM>(GetClassLongPtrA(w, GCLP_HICON)));
        // The query writes 0 when it finds nothing, so the last monitor's
        // answer stands; the 32-bit count is kept bit for bit in the signed
        // member and read back unsigned.
        UINT adapterRam = 0;
        GetAdapterRamFromWmi(mon.monitor, &adapterRam);
        m_iAdapterRam = static_cast<int>(adapterRam);
    }
}

LRESULT CD3DApplication::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT powerResult = 0;
    if (HandlePowerMessage(window, message, wParam, lParam, &powerResult))
        return powerResult;
    // Desktop-window wallpaper swallows activation, focus and painting. It returns MA_NOACTIVATE
    // for mouse activation and HTTRANSPARENT for hit tests, so clicks pass through to what lies
    // below. Only WM_CLOSE falls through to the close path.
    if (m_bDesktopChildWallpaper) {
        switch (message) {
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_NCPAINT: return 0;
        // Validating the region without BeginPaint stops WM_PAINT from repeating.
        case WM_PAINT: ValidateRect(window, nullptr); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_MOUSEACTIVATE: return 3;
        case WM_WINDOWPOSCHANGING:
            // Every move is forced to keep its stacking order and not activate the window. A null
            // lParam is tolerated.
            if (lParam)
                reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
            return 0;
        case WM_NCHITTEST: return -1;
        case WM_CLOSE: break;
        default: return DefWindowProcA(window, message, wParam, lParam);
        }
    } else {
        switch (message) {
        case WM_SETCURSOR:
            // In full screen the cursor is hidden unless it is enabled or wallpaper mode is on.
            // Returning 1 keeps default handling from restoring the arrow.
            if (m_bRenderingActive && m_bAppReady && !m_bWindowedMode) {
                if (!m_bWallpaperMode && !m_bShowCursor)
                    SetCursor(nullptr);
                return 1;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_NCHITTEST:
            // Reporting the whole window as client area means there is no caption or border to
            // drag or resize in full screen.
            if (!m_bWindowedMode)
                return HTCLIENT;
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_SYSCOMMAND:
            // The low four bits of wParam are masked off before comparison. The keyboard menu,
            // sizing and moving are swallowed only in full screen.
            switch (wParam & 0xFFF0) {
            case SC_KEYMENU:
            case SC_SIZE:
            case SC_MOVE:
                if (!m_bWindowedMode)
                    return 1;
                break;
            default: break;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_CLOSE: break;
        default: return DefWindowProcA(window, message, wParam, lParam);
        }
    }
    // WM_CLOSE.
    Cleanup();
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
}

// The flags are cleared first, so rendering and cursor handling stop. Device objects and extra
// swap chains are released before the device. Direct3D is released only inside the device branch,
// so without a device m_pD3D stays. FinalCleanup always runs, and its result is returned.
HRESULT CD3DApplication::Cleanup()
{
    g_Log.SetLineLimit(-1);
    m_bRenderingActive = 0;
    m_bAppReady = 0;
    if (m_pd3dDevice) {
        ReleaseDeviceObjects();
        DeleteResources();
        // A multi-head device is reset with the parameters of every head.
        if (m_bResetBeforeRelease)
            m_pd3dDevice->Reset(m_pPresentParamsArray ? m_pPresentParamsArray : &m_PresentParams);
        if (m_hMainWnd) {
            ShowWindow(m_hMainWnd, SW_HIDE);
            UpdateWindow(m_hMainWnd);
        }
        for (int i = 0; i < m_wAdditionalSwapChainCount; ++i) {
            if (m_AdditionalSwapChains[i]) {
                m_AdditionalSwapChains[i]->Release();
                m_AdditionalSwapChains[i] = nullptr;
            }
        }
        m_wAdditionalSwapChainCount = 0;
        LogPrint("Release m_pd3dDevice\n");
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        LogPrint("Release m_pD3D\n");
        if (m_pD3D) {
            m_pD3D->Release();
            m_pD3D = nullptr;
        }
    }
    LogPrint("FinalCleanup\n");
    return FinalCleanup();
}

// The text is chosen by the exact HRESULT value, and unknown codes get the generic text. The exit
// notice is appended and a blocking error box is shown. The code is returned unchanged, so callers
// can write "return ShowErrorMessage(...)".
HRESULT CD3DApplication::ShowErrorMessage(HRESULT code)
{
    static const char kHelp[] = "the help pages of the installation";
    static const char kMail[] = "the support address of the installation";
    std::string text;
    switch (static_cast<uint32_t>(code)) {
    // This is E_OUTOFMEMORY, one of the two codes that a failed device creation passes in.
    case 0x8007000Eu: text = GetLocalizedText("Not enough memory."); break;
    case 0x82000001u:
        text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
               "installed on your\nsystem";
        break;
    case 0x82000003u:
        text = GetLocalizedText("Could not find any compatible Direct3D devices.\nPlease refer to ") + kHelp;
        break;
    case 0x82000004u:
        text = "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
               "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
        break;
    case 0x82000005u:
        text = GetLocalizedText("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + kHelp;
        break;
    case 0x82000006u:
        text = "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
        break;
    case 0x82000007u: text = "Your Direct3D hardware accelerator cannot\nrender into a window.\n"; break;
    case 0x82000008u:
        text = "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
               "settings.\n";
        break;
    case 0x82000009u:
        text = "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
               "the current desktop display\nsettings.\n";
        break;
    case 0x8200000Au:
        text = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
        break;
    case 0x8200000Bu: text = "Could not load required media."; break;
    case 0x8200000Cu: text = "Could not reset the Direct3D device."; break;
    case 0x8200000Du: text = GetLocalizedText("Could not initialize wallpaper mode. Please write us at ") + kMail; break;
    // This is D3DERR_OUTOFVIDEOMEMORY, the other code that a failed device creation passes in.
    case 0x8876017Cu: text = GetLocalizedText("Not enough video memory for selected mode."); break;
    default: text = "Generic application error. Enable\ndebug output for detailed information."; break;
    }
    text += "\n\n";
    text += GetLocalizedText("This screensaver will now exit.");
    MessageBoxA(nullptr, text.c_str(), m_strWndTitle.c_str(), MB_ICONERROR | MB_OK);
    if (m_hMainWnd) {
        m_bRenderingActive = 0;
        // The close is posted, not sent, so Cleanup runs only when the message loop dispatches it,
        // after this function has returned.
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
    return code;
}
