// The Direct3D application framework: owns Direct3D, the device, one window
// per monitor, the adapter and monitor lists and the frame loop. It knows
// nothing of scenes; the screensaver application and the scene application
// fill in its virtual operations.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>

class CTimer;
class CMultimediaTimer;
class CRenderToTexture;
class GoogleAnalytics;

// Framework result codes shown by ShowErrorMessage.
enum : HRESULT {
    D3DAPPERR_NODIRECT3D = static_cast<HRESULT>(0x82000001),
    D3DAPPERR_NOCOMPATIBLEDEVICES = static_cast<HRESULT>(0x82000003),
    D3DAPPERR_NOWINDOWABLEDEVICES = static_cast<HRESULT>(0x82000004),
    D3DAPPERR_NOHARDWAREDEVICE = static_cast<HRESULT>(0x82000005),
    D3DAPPERR_HALNOTCOMPATIBLE = static_cast<HRESULT>(0x82000006),
    D3DAPPERR_NOWINDOWEDHAL = static_cast<HRESULT>(0x82000007),
    D3DAPPERR_NODESKTOPHAL = static_cast<HRESULT>(0x82000008),
    D3DAPPERR_NOHALTHISMODE = static_cast<HRESULT>(0x82000009),
    D3DAPPERR_NONZEROREFCOUNT = static_cast<HRESULT>(0x8200000A),
    D3DAPPERR_MEDIANOTFOUND = static_cast<HRESULT>(0x8200000B),
    D3DAPPERR_RESETFAILED = static_cast<HRESULT>(0x8200000C),
    D3DAPPERR_WALLPAPERFAILED = static_cast<HRESULT>(0x8200000D),
};

struct ModeRecord {
    DWORD width = 0;
    DWORD height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD behavior = 0;
    D3DFORMAT depthStencilFormat = D3DFMT_UNKNOWN;
};

struct DeviceRecord {
    static const DWORD kMaxModes = 150;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DCAPS9 caps{};
    const char* description = "";
    BOOL canDoWindowed = FALSE;
    DWORD modeCount = 0;
    ModeRecord modes[kMaxModes];
    DWORD currentMode = 0;
    BOOL windowed = FALSE;
};

struct AdapterRecord {
    static const DWORD kMaxDevices = 5;
    D3DADAPTER_IDENTIFIER9 identifier{};
    D3DDISPLAYMODE desktopMode{};
    DWORD deviceCount = 0;
    DeviceRecord devices[kMaxDevices];
    DWORD currentDevice = 0;
};

struct MonitorRecord {
    char adapterDescription[128] = {};
    char monitorName[128] = {};
    HMONITOR monitor = nullptr;
    RECT rect{};
    int adapterIndex = -1;
    HWND window = nullptr;
    DWORD refreshRate = 0;
};

// The numbers of the testing switch "/TESTINGMODE=shots,first delay,interval".
struct TestingSwitch {
    bool found = false;
    DWORD shots = 0;
    DWORD firstDelay = 0;
    DWORD interval = 0;
};
// Finds the switch anywhere in the command line (case-sensitive). Numbers
// that do not fit a 32-bit signed integer make the switch count as absent.
TestingSwitch ParseTestingSwitch(const std::string& commandLine);

// 25 frames per second for refresh rates that are multiples of 25, else 30.
float FrameCapForRefreshRate(DWORD refreshRate);
// Sort order of candidate display modes: width, height ascending, then format
// in descending numeric order. Negative, 0 or positive like strcmp.
int CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
// The centred part of the main back buffer with the head's aspect ratio.
RECT CopyRectForHead(UINT mainWidth, UINT mainHeight, UINT headWidth, UINT headHeight);
// A colour component of the fade quad as a byte (clamped, x 255 + 0.5).
BYTE FadeComponentByte(float value);
// The frame limiter's decision on a timer reading: due when t >= period; the
// offset to carry into the next period is t modulo the period.
bool FrameLimiterStep(double t, float frameRateCap, float* carry);
// The device text after device creation ("HAL (hw vp): <description>").
std::string BuildDeviceStatsText(D3DDEVTYPE type, DWORD behavior, const char* description);

class CD3DApplication {
public:
    explicit CD3DApplication(const std::string& commandLine);
    virtual ~CD3DApplication();
    CD3DApplication(const CD3DApplication&) = delete;
    CD3DApplication& operator=(const CD3DApplication&) = delete;

    // Virtual operations in the order of their slots.
    virtual HRESULT PreInitDevice() { return S_OK; }
    virtual HRESULT CheckDeviceCaps(const D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
    virtual HRESULT PrepareCreation() { return S_OK; }
    virtual HRESULT InitDeviceObjects() { return S_OK; }
    virtual HRESULT RestoreDeviceObjects() { return S_OK; }
    virtual HRESULT UpdateFrame() { return S_OK; }
    virtual HRESULT RenderFrame() { return S_OK; }
    virtual HRESULT ReleaseDeviceObjects() { return S_OK; }
    virtual HRESULT DeleteResources() { return S_OK; }
    virtual HRESULT FinalCleanup() { return S_OK; }
    virtual bool IsFrameDue();
    virtual bool CanRender();
    virtual void CheckMonitorPower();
    virtual void OnIdle() {}
    virtual void ChooseDisplayMode(DWORD) {}
    virtual HRESULT CreateApplication(HINSTANCE instance);
    virtual int RunApplication();
    virtual int RunTestingMode();
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual std::string GetLocalizedText(const std::string& text) { return text; }
    virtual void OnMonitorPowerChange(bool) {}
    virtual void OnResumeFromSuspend() {}
    virtual std::string GetApplicationName() { return "Undefined"; }
    virtual std::string GetSceneName() { return "Undefined"; }
    virtual std::string GetVersionText() { return "0.0"; }
    virtual std::string GetLanguageCode() { return "en"; }
    virtual std::string GetBuildHash() { return std::string(); }

    void EnumerateMonitors();
    // The adapter's video memory in bytes: the amount found for the
    // monitor's adapter at start-up, else DirectDraw's total; 0 when unknown.
    UINT GetDirectDrawVideoMemory();
    HRESULT Cleanup();
    HRESULT ShowErrorMessage(HRESULT code);
    static LRESULT CALLBACK D3DWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static CD3DApplication* GetApplication();

    // Device creation.
    HRESULT BuildDeviceList();
    bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* depthFormat);
    DWORD FindModeIndex(DWORD adapter, DWORD width, DWORD height, D3DFORMAT format);
    HRESULT InitDevice();
    // The window of the first monitor on the adapter; null when none has one.
    HWND MonitorWindowOfAdapter(DWORD adapter) const;
    // After the adapter-group device failed: a windowed device with one
    // additional swap chain per other adapter, else a single-head device.
    HRESULT CreateMultiHeadFallback(HRESULT failure, UINT adapter, D3DDEVTYPE type, DWORD behavior);
    // The multi-head device's depth surface and main-chain render target.
    void PrepareMultiHeadTargets(D3DFORMAT depthFormat);
    // The wallpaper on several monitors: a desktop window on each monitor
    // besides the main window's, and after the device a windowed swap chain
    // for each, which gets a copy of every frame (CopyToOtherHeads).
    void CreateDesktopHeadWindows();
    void CreateDesktopHeadChains();
    // Whether frames are copied to other heads: a multi-head device, or
    // additional swap chains.
    bool HasOtherHeads() const { return m_bMultiHead || m_wAdditionalSwapChainCount; }

    // Frame loop.
    HRESULT ProcessFrame();
    HRESULT PresentFrame();
    HRESULT CopyToOtherHeads();
    void DrawFadeQuad(IDirect3DDevice9* device, const float colour[4], UINT width, UINT height);
    void SleepAtTimerResolution(DWORD milliseconds);

    // Usage statistics: the start hit and the keep-alive of each idle pass.
    void StartUsageStatistics();
    void UpdateUsageHeartbeat();

    // Power and monitor management.
    void SetUpPowerManagement(float idleSeconds);
    // The monitor-off countdown at the application time now (seconds).
    void MonitorOffStep(double now);
    // The sleep countdown at the system time now (milliseconds).
    void SleepStep(DWORD nowMs);
    // The power reactions of HandleMessage: true with the result when the
    // message is answered here.
    bool HandlePowerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // The hook called after each "Error in %s, line %u" log line.
    typedef void (*ErrorHook)();
    static void SetErrorHook(ErrorHook hook);
    // Where testing-mode frames go (the screenshot folder when empty).
    static void SetScreenshotFolder(const std::string& folder);
    // False, after one line on the terminal that says so and how to write
    // frames instead, when nothing could be shown: no display and no testing
    // mode. The player then exits with an error.
    bool CheckDisplay();

    BYTE m_bWallpaperMode = 0;
    BYTE m_bDesktopTargetReady = 0;
    BYTE m_bDesktopChildWallpaper = 0;
    HWND m_hDesktopParent = nullptr;
    // The wallpaper's way onto the desktop: the host of the desktop windows,
    // or the presenter that shows each frame as the desktop's background.
    void FindDesktopHost();
    HRESULT InitDesktopPresenter();
    HRESULT PresentToDesktop();
    void ReleaseDesktopPresenter();
    // Shows or hides (SW_SHOWNA, SW_HIDE) the wallpaper's desktop windows,
    // every monitor's, and puts them back next to the icons.
    void ShowDesktopWindows(int command);
    IDirect3DSurface9* m_pDesktopLockable = nullptr;
    BYTE m_bWallpaperErrorLogged = 0;
    DWORD m_dwFrameCount = 0;
    float m_fRefreshRate = 30.0f;
    float m_fFrameRateCap = 100000.0f;
    BYTE m_bVSync = 1;
    DWORD m_dwMinPixelShaderVersion = 0;
    BYTE m_bAntialiasing = 0;
    DWORD m_dwAntialiasingQuality = 1;
    CTimer* m_pGlobalTimer = nullptr;
    CMultimediaTimer* m_pAppTimer = nullptr;
    static const DWORD kMaxAdapters = 10;
    AdapterRecord* m_Adapters = nullptr;  // kMaxAdapters records
    DWORD m_dwAdapterCount = 0;
    int m_bRenderingActive = 0;
    int m_bAppReady = 0;
    int m_bWindowedMode = 0;
    static const DWORD kMaxMonitors = 9;
    MonitorRecord m_Monitors[kMaxMonitors];
    DWORD m_dwMonitorCount = 0;
    DWORD m_dwCurrentAdapter = 0;
    int m_bShowBlackScreens = 1;
    int m_bMultiHead = 0;
    int m_iAdapterRam = -1;
    DWORD m_dwMonitorOffTimeout = 0;
    float m_fMonitorOffCountdown = 0.0f;
    int m_bMonitorOffByApp = 0;
    HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
    HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
    HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
    HANDLE m_hMonitorPowerOffEvent = nullptr;
    BYTE m_bMonitorOn = 1;
    DWORD m_dwSleepTimeout = 0;
    float m_fSleepCountdown = 0.0f;
    int m_bDisableMonitorSleep = 0;
    void* m_hPowerNotify = nullptr;
    HANDLE m_hLcdDevice = INVALID_HANDLE_VALUE;
    BYTE m_bResetBeforeRelease = 0;
    DWORD m_dwTimerResolution = 0;
    BYTE m_bTestingMode = 0;
    DWORD m_dwTestShots = 0;  // at most kMaxTestShots
    static constexpr DWORD kMaxTestShots = 999;
    DWORD m_dwTestFirstDelay = 0;
    DWORD m_dwTestInterval = 0;
    D3DPRESENT_PARAMETERS m_PresentParams{};
    D3DPRESENT_PARAMETERS* m_pPresentParamsArray = nullptr;
    // One set per head of a multi-head device, in adapter order.
    D3DPRESENT_PARAMETERS m_HeadPresentParams[kMaxAdapters] = {};
    HWND m_hMainWnd = nullptr;
    HWND m_hFocusWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pd3dDevice = nullptr;
    D3DCAPS9 m_DeviceCaps{};
    D3DSURFACE_DESC m_BackBufferDesc{};
    DWORD m_dwBehaviorFlags = 0;
    DWORD m_dwWndStyle = 0;
    RECT m_rcWndBounds{};
    RECT m_rcWndClient{};
    static const int kMaxSwapChains = 10;
    IDirect3DSwapChain9* m_AdditionalSwapChains[kMaxSwapChains] = {};
    uint16_t m_wAdditionalSwapChainCount = 0;
    float m_fFramesPerSecond = 0.0f;
    char m_szDeviceStats[90] = {};
    float m_fTextScaleX = 0.0f;
    float m_fTextScaleY = 0.0f;
    DWORD m_dwWndWidth = 400;
    DWORD m_dwWndHeight = 300;
    std::string m_strWndTitle = "D3D9 Application";
    int m_bUseDepthBuffer = 1;
    DWORD m_dwMinDepthBits = 16;
    DWORD m_dwMinStencilBits = 0;
    int m_bShowCursor = 0;
    int m_bHwVertexProcessingNeedsShaders = 1;
    CRenderToTexture* m_pSplash = nullptr;
    float m_FadeColor[4] = {0, 0, 0, 0};
    float m_fFadeLevel = 1.0f;
    std::shared_ptr<GoogleAnalytics> m_pUsageStats;
    float m_fLastHeartbeat = 0.0f;
    std::string m_strUsageScreenName;
    HINSTANCE m_hInstance = nullptr;

protected:
    // The frame limiter's clock (made at first use).
    CMultimediaTimer* m_pLimiterTimer = nullptr;
    // The frame-rate count of ProcessFrame.
    CMultimediaTimer* m_pFrameRateTimer = nullptr;
    DWORD m_dwFrameRateCounter = 0;
    double m_fLastFrameRateTime = 0.0;
    bool m_bPresentedLastPass = true;
    bool m_bFirstFrame = true;
    IDirect3DTexture9* m_pSplashTexture = nullptr;

    void CreateWindows();
    // The formats adapter 0 supports with a display format, one name a line:
    // textures (usage 0) or render-target textures (D3DUSAGE_RENDERTARGET),
    // and depth/stencil surfaces. Each returns how many it logged.
    UINT LogSupportedTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
    UINT LogSupportedDepthFormats(D3DFORMAT adapterFormat);
    void LogCapabilities(const D3DCAPS9& caps);
    void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id);
    void ReportError(unsigned line);
    HRESULT TakeTestingShot(DWORD index);
};
