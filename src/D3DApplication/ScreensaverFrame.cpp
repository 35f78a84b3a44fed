// Device objects, the loading screen, frame drawing with its overlays, and
// the release of everything at shut-down.
#include "Engine/ScreensaverApp.h"
#include "Engine/Material.h"
#include "Engine/SoundDevice.h"

#include <dxerr.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>

#include "Engine/BitmapFont.h"
#include "Engine/CBufferManager.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/DXUtil.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/ScreenMessages.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"
#include "ScreensaverState.h"

namespace {

// Registry path under HKEY_LOCAL_MACHINE. It is read for the video-recording and frame-limit
// switches. With the screensaver's name appended, it is also the key that DeleteResources writes
// ShowFPS and WidescreenMode to.
const char kMakerKey[] = "Software\\Tarvexa";

// The process-wide length of the debug overlay's vectors.
float g_DebugVectorsLength = 0.01f;

}  // namespace

// ---- device objects ----

HRESULT CScreensaverApp::InitDeviceObjects()
{
    // The debug object is created only when none exists yet. DeleteResources deletes it and resets
    // the pointer.
    if (!m_pDebugInfo)
        m_pDebugInfo = new CDebugInfo();
    // The console handler captures this pointer by value, not this, so it acts on the object that
    // exists when the handler is registered.
    CDebugInfo* debug = m_pDebugInfo;
    m_Tuning.AddChangeHandler3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                               [debug](float x, float y, float h) {
                                   // Tuning values arrive as floats and are truncated to whole
                                   // pixels, e.g. 12.7 becomes 12.
                                   debug->SetConsole(static_cast<int>(x), static_cast<int>(y), static_cast<int>(h));
                               });
    m_Tuning.AddChangeHandler("Debug.VectorsLength", [](float v) { g_DebugVectorsLength = v; });
    // Makes sure the leaf exists, with -0.00001 as its default, before a change handler is
    // attached to it.
    if (!m_Tuning.FindLeaf("MultipassDepthBias"))
        m_Tuning.GetValueRefWithDefault("MultipassDepthBias", -0.00001f);
    m_Tuning.AddChangeHandler("MultipassDepthBias", [this](float v) {
        m_fMultipassDepthBias = v;
        // The materials' passes after the first read the program-wide value.
        SetMultipassDepthBias(v);
    });

    // The sound loader's progress reports come here once sound objects
    // exist (SoundObject's loading-progress handler set to this object).

    m_pd3dDevice->GetViewport(&m_FullViewport);
    m_LetterboxViewport = m_FullViewport;
    // Width over height of the full viewport. A zero height gives 1 instead of dividing by zero.
    // E.g. 5760x1080 gives 5.33.
    const float a = m_FullViewport.Height ? static_cast<float>(m_FullViewport.Width) / m_FullViewport.Height : 1.0f;
    // Viewports wider than 3:1 are letterboxed to 3:1. The flag makes RenderFrame draw the scene
    // in the letterbox viewport.
    if (a > 3.0f) {
        m_fTargetAspectRatio = 3.0f;
        m_bUltraWide = true;
    }
    // Replaces the plain copy taken above. It is used only when widescreen emulation or the
    // ultra-wide flag is on.
    m_LetterboxViewport = ScreensaverRules::LetterboxViewport(m_FullViewport, m_fTargetAspectRatio, GetMonitorAspect());

    // Emulation is always off in wallpaper mode. Otherwise it follows WidescreenMode together with
    // the stored monitor aspect code.
    m_bWidescreenEmulation = false;
    if (!m_bWallpaperMode && GetSettingInt("WidescreenMode")) {
        const int code = GetSettingInt("MonitorAspectRatio");
        // Codes 0 and 1 switch emulation on directly and code 4 measures the current monitor. Any
        // other code leaves it off.
        if (code == 0 || code == 1) {
            m_bWidescreenEmulation = true;
        } else if (code == 4) {
            const int cur = GetSettingInt("CurMonitor");
            // The monitor index is checked against kMaxMonitors before m_Monitors is read.
            if (cur >= 0 && static_cast<DWORD>(cur) < kMaxMonitors) {
                const RECT& r = m_Monitors[cur].rect;
                const LONG h = r.bottom - r.top;
                // Only monitors narrower than 1.59:1 get emulation. 1280x1024 gives 1.25 and
                // qualifies; 1920x1080 gives 1.78 and doesn't. A zero height is skipped.
                if (h > 0 && static_cast<float>(r.right - r.left) / h < 1.59f)
                    m_bWidescreenEmulation = true;
            }
        }
    }
    // Drawing uses the letterbox target whenever either letterboxing mode is on, and the monitor's
    // own aspect otherwise.
    m_fAspectRatio = (m_bWidescreenEmulation || m_bUltraWide) ? m_fTargetAspectRatio : GetMonitorAspect();
    // The threshold just under 1.6 lets a 16:10 monitor count as wide despite float rounding. A
    // wide monitor gets no W hot key below.
    m_bWideMonitor = GetMonitorAspect() > 1.599999f;

    SetupFont();
    m_pRenderStateManager = CRenderStateManager::GetInstance();

    const int gammaControl = GetSettingInt("GammaControl");
    // GammaControl maps linearly: 0 gives 0.5, 50 gives 1.0, 100 gives 1.5. At 50 the ramp is left
    // alone. At or below 1.0 a scale ramp is applied, above it a curve.
    m_fGamma = gammaControl * 0.01f + 0.5f;
    if (gammaControl != 50)
        ApplyGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? GammaScale : GammaCurve, m_fGamma);

    // A GraphicsQuality integer setting takes precedence, and level 2 or higher means high-quality
    // textures. Without it, HighQualityTextures is used as stored.
    if (m_Settings.HasItem("GraphicsQuality", CSettingsItem::KIND_INT))
        m_iHighQualityTextures = GetSettingInt("GraphicsQuality") >= 2;
    else
        m_iHighQualityTextures = GetSettingInt("HighQualityTextures");
    // The texture maps ask ModifyTextureSize once the map module registers
    // its modifier with this object.

    if (!m_bWallpaperMode && !m_bWindowedMode && !m_bShowCursor)
        SetCursor(nullptr);

    ApplyTextureFiltering();

    // Every hot key shares one handler that forwards the key code to HandleHotKey. The order of
    // the AddHotKey calls is the order in which DrawHotKeyList and ShowHelp list the keys.
    auto handler = [this](int key) { return HandleHotKey(key); };
    AddHotKey(VK_F1, WM_KEYDOWN, "F1", GetLocalizedText("- Help"), handler);
    if (!m_bWideMonitor)
        AddHotKey('W', WM_KEYDOWN, "W", GetLocalizedText("- Widescreen emulation"), handler);
    if (m_bFrameRateKeyEnabled)
        AddHotKey('F', WM_KEYDOWN, "F", GetLocalizedText("- Show FPS"), handler);
    AddHotKey('M', WM_KEYDOWN, "M", GetLocalizedText("- Mute"), handler);
    AddHotKey('P', WM_KEYDOWN, "P", GetLocalizedText("- Take a screenshot to My Pictures"), handler);
    if (!m_bWallpaperMode)
        AddHotKey('S', WM_KEYDOWN, "S", GetLocalizedText("- Open settings"), handler);
    // F9 is added only when the registry read succeeds and the text is exactly "1". A failed read
    // or any other text leaves the key out.
    std::string recording;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", recording,
                                     m_bUse64BitView)) &&
        recording == "1")
        AddHotKey(VK_F9, WM_KEYDOWN, "F9", GetLocalizedText("- Start/stop video recording"), handler);

    if (!m_bWallpaperMode) {
        std::string limit;
        // The limit is read only outside wallpaper mode. If the value can't be read,
        // m_fFrameRateCap keeps whatever it already holds.
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "CustomFPSLimit", limit, m_bUse64BitView))) {
            int n = 0;
            // A text that holds no usable number is logged and treated like
            // 0: the framework's default limit.
            if (!ScreensaverRules::ParseFrameLimit(limit, &n)) {
                LogPrint("CustomFPSLimit \"%s\" is not a number; the default limit is used\n", limit.c_str());
                n = 0;
            }
            // A positive number is the cap itself, e.g. 30 gives 30 frames per second. Zero or a
            // negative number falls back to a cap derived from the refresh rate.
            m_fFrameRateCap = n > 0 ? static_cast<float>(n) : FrameCapForRefreshRate(static_cast<DWORD>(m_fRefreshRate));
        }
    }

    // The wallpaper's start-up entry, tray icon and desktop picture watch.
    SetUpWallpaper();

    // The capture target matches the back buffer's size. If it can't be created, capture is
    // switched off and the loading screen presents to the screen as usual.
    if (m_bCaptureLoadingScreen) {
        m_pLoadingCapture = new CRenderToTexture();
        if (FAILED(m_pLoadingCapture->Create(m_pd3dDevice, false, m_BackBufferDesc.Width, m_BackBufferDesc.Height,
                                             D3DFMT_A8R8G8B8, nullptr))) {
            delete m_pLoadingCapture;
            m_pLoadingCapture = nullptr;
            m_bCaptureLoadingScreen = false;
        }
    }

    LoadScene();

    // Sound is set up only when a setup is pending. InitSound clears both flags, so it runs once.
    if (m_bSoundSetupPending || m_bMusicSetupPending) {
        LogPrint("Sound initialization...\n");
        InitSound();
        LogPrint("Sound initialization completed\n");
    }
    // In wallpaper mode the sound subsystem mutes sounds and music here
    // when the wallpaper's sound switches are off.

    m_iShowFPS = (m_bFrameRateKeyEnabled && GetSettingInt("ShowFPS")) ? 1 : 0;

    // A mismatch between the counted and the expected progress steps is logged with its signed
    // difference, e.g. 95 of 100 logs -5.
    if (m_uProgressCount != m_uProgressTotal)
        LogPrint("Loading index: %u of %u (diff. %i)\n", m_uProgressCount, m_uProgressTotal,
                 static_cast<int>(m_uProgressCount - m_uProgressTotal));
    // The huge increment pushes the count past the total, which forces a final 100 % frame. If 100
    // % was already drawn, the call only releases the logo texture.
    DrawLoadingScreen(100000);

    // The loading screen's capture becomes the splash the first frames fade
    // from.
    if (m_pLoadingCapture && m_pLoadingCapture->IsValid()) {
        // Ownership of the capture passes to m_pSplash. Clearing m_pLoadingCapture keeps
        // DeleteResources from deleting the same object through both pointers.
        m_pSplash = m_pLoadingCapture;
        m_pLoadingCapture = nullptr;
        m_fFadeLevel = 0.0f;
    }

    // A close asked for while loading ends through the normal clean-up.
    if (m_bCloseRequestedWhileLoading && m_hMainWnd)
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    // Returns S_OK whether or not capture or sound setup succeeded.
    return S_OK;
}

void CScreensaverApp::InitSound()
{
    // The sound subsystem creates DirectSound, loads the scene's sounds and
    // starts the music player here; until then both stay off.
    m_bSoundSetupPending = 0;
    m_bMusicSetupPending = 0;
    // While this stays 0, RenderFrame skips UpdateSounds.
    m_bDirectSoundOn = 0;
    m_bMusicOn = 0;
}

void CScreensaverApp::ApplySoundVolume(int)
{
    // The sound subsystem sets every sound's volume (percent x the stored
    // "SoundsVolumePercentage") here.
}

// ---- loading screen ----

int CScreensaverApp::OnLoadingProgress()
{
    // Each progress report adds one step to m_uProgressCount, though the screen is redrawn only
    // when DrawLoadingScreen's throttle allows it.
    DrawLoadingScreen(1);
    MSG msg;
    // Pumps the whole message queue so the window stays responsive during long loads. WM_CLOSE and
    // WM_QUIT are only recorded here, and InitDeviceObjects posts WM_CLOSE once loading is done.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_CLOSE) {
            // Loading goes on; the close follows through the normal
            // clean-up, so the gamma ramp and the settings are restored.
            m_bCloseRequestedWhileLoading = true;
            continue;
        }
        // A quit message is held back the same way instead of ending the load midway.
        if (msg.message == WM_QUIT) {
            m_bCloseRequestedWhileLoading = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

void CScreensaverApp::DrawLoadingScreen(unsigned increment)
{
    // The state is created lazily on the first call. Its colours are read from tuning only once,
    // even across later calls.
    if (!m_pLoading)
        m_pLoading.reset(new LoadingState());
    LoadingState& s = *m_pLoading;
    if (!s.coloursRead) {
        s.coloursRead = true;
        // Each colour reads the R, G and B leaves under LoadingColors.<name>, creating any that
        // are absent with the same default. Each component is turned into a byte, and alpha is
        // always 255.
        auto colour = [this](const char* name, float def) {
            const std::string base = std::string("LoadingColors.") + name;
            float r = m_Tuning.GetValueRefWithDefault(base + ".R", def);
            float g = m_Tuning.GetValueRefWithDefault(base + ".G", def);
            float b = m_Tuning.GetValueRefWithDefault(base + ".B", def);
            return D3DCOLOR_ARGB(255, ScreensaverRules::ColorComponentByte(r), ScreensaverRules::ColorComponentByte(g),
                                 ScreensaverRules::ColorComponentByte(b));
        };
        s.help = colour("Help", 0.549f);
        s.progressText = colour("ProgressText", 0.431f);
        s.lineBackground = colour("ProgressLineBackground", 0.549f);
        s.lineForeground = colour("ProgressLineForeground", 1.0f);
    }
    // Without a device, the colours are still read, but nothing is drawn and the progress count
    // doesn't advance.
    if (!m_pd3dDevice)
        return;
    // A device that is lost but can be reset is restored, and drawing goes on. Any other failure
    // skips this draw.
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (hr == D3DERR_DEVICENOTRESET) {
        LogPrint("DrawLoadingScreen: RestoreDeviceObjects\n");
        RestoreDeviceObjects();
    } else if (FAILED(hr)) {
        LogPrint("DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(hr));
        return;
    }
    RECT wr = {0, 0, 0, 0};
    GetWindowRect(m_hMainWnd, &wr);
    // Text and the progress bar are placed in window units (W, H); the logo is placed in
    // back-buffer units (Bw, Bh).
    const float W = static_cast<float>(wr.right - wr.left), H = static_cast<float>(wr.bottom - wr.top);
    const float Bw = static_cast<float>(m_BackBufferDesc.Width), Bh = static_cast<float>(m_BackBufferDesc.Height);
    // A negative limit means it is unset. It is then fixed at three quarters of the window height
    // seen on that call.
    if (s.logoLimit < 0.0f)
        s.logoLimit = H * 0.75f;

    m_uProgressCount += increment;
    unsigned p = ScreensaverRules::LoadingPercent(m_uProgressCount, m_uProgressTotal);
    // Past the total, or with a total of 0, the screen shows 100 %. Once 100 or more has been
    // drawn, later calls only release the logo and return; a lastPercent of 255 counts as not
    // drawn.
    if (m_uProgressCount > m_uProgressTotal || m_uProgressTotal == 0) {
        if (s.lastPercent != 255 && s.lastPercent >= 100) {
            if (s.logo) {
                s.logo->Release();
                s.logo = nullptr;
            }
            return;
        }
        p = 100;
    }
    const double now = timeGetTime() / 1000.0;
    // Placing the last draw one second back lets the first call pass the 0.05 s gap.
    if (!s.lastDrawSet) {
        s.lastDraw = now - 1.0;
        s.lastDrawSet = true;
    }
    // Redraws at most every 0.05 s, and only when the percent has changed. 100 is always drawn.
    // E.g. 41 % arriving 30 ms after 40 % was drawn is skipped.
    if (!(p == 100 || (now - s.lastDraw > 0.05 && p != s.lastPercent && p <= 100)))
        return;
    s.lastDraw = now;
    s.lastPercent = p;

    // Only the final 100 % frame goes into the capture target, and then it goes there instead of
    // to the screen.
    const bool capture = p == 100 && m_pLoadingCapture && m_pLoadingCapture->IsValid();
    if (capture)
        m_pLoadingCapture->Begin(true);

    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // The logo load is attempted only once. If it fails, logo stays null and the screen is drawn
    // without it.
    if (!s.logoLoaded) {
        s.logoLoaded = true;
        D3DXIMAGE_INFO info = D3DXIMAGE_INFO();
        // The logo is the program's own resource; a "logo.jpg" in the
        // current folder is never taken instead.
        if (SUCCEEDED(rs->CreateTextureFromResource(MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                                    1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, &info, nullptr, &s.logo)) &&
            s.logo) {
            // Scales against a 1920x1080 reference: by height when wider than tall, by width
            // otherwise. On a 2560x1440 back buffer k is 1.333, so a 600x200 logo becomes 800x266,
            // centred horizontally with its top at mid-height.
            const float k = m_fAspectRatio > 1.0f ? Bh / 1080.0f : Bw / 1920.0f;
            const LONG w = static_cast<LONG>(info.Width * k), h = static_cast<LONG>(info.Height * k);
            s.logoRect.left = static_cast<LONG>((Bw - w) * 0.5f);
            s.logoRect.right = s.logoRect.left + w;
            s.logoRect.top = static_cast<LONG>(Bh * 0.5f);
            s.logoRect.bottom = s.logoRect.top + h;
            // A logo that would reach below the limit collapses to zero height at the limit, so it
            // never overlaps the text and bar.
            if (s.logoRect.bottom > s.logoLimit)
                s.logoRect.top = s.logoRect.bottom = static_cast<LONG>(s.logoLimit);
        }
    }

    // The clear writes all four channels, which sets alpha opaque for the capture. Everything
    // drawn after it writes colour only (mask 7), so that alpha is kept.
    rs->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    rs->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    m_pd3dDevice->BeginScene();
    if (s.logo)
        DrawTexturedRectAlpha(m_pd3dDevice, &s.logoRect, s.logo, 255, false, true, 0xFFFFFFFF);

    m_pText->Clear();
    // The text is centred at half the width and 78.3 % of the window height, at 1.5 times the font
    // scale.
    const std::string loading = ScreensaverRules::FormatLoadingText(GetLocalizedText("Loading... %.1i%%"), p);
    const D3DXCOLOR textColour(s.progressText);
    m_pText->AddTextAligned(loading.c_str(), D3DXVECTOR2(W * 0.5f, H * 0.7833333f), D3DXVECTOR2(0.5f, 0.5f),
                            textColour, m_fFontScale * 1.5f);
    if (!m_bWallpaperMode)
        DrawHotKeyList(s.help, 37, 645, 15);

    // The states are popped only after End or Present, so the fixed-function setup below doesn't
    // leak into later drawing.
    rs->PushStates();
    // The bar spans 41.25 % to 58.75 % of the width. xf advances 0.175 % of W per percent, so 100
    // lands on x1. For W 1920: x0 is 792, x1 is 1128, and 50 % reaches 960.
    const float x0 = W * 0.4125f, x1 = W * 0.5875f, y0 = H * 0.8316667f, y1 = y0 + Bh * 0.002f;
    const float xf = x0 + p * W * 0.00175f;
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Pretransformed vertices with a diffuse colour and no shaders, so quad corners are given in
    // screen pixels.
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    static const WORD idx[6] = {0, 1, 2, 0, 2, 3};
    auto quad = [this](float l, float t, float r, float b, DWORD c) {
        const Vertex v[4] = {{l, t, 0, 1, c}, {r, t, 0, 1, c}, {r, b, 0, 1, c}, {l, b, 0, 1, c}};
        m_pd3dDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(Vertex));
    };
    // The background is drawn first, then the foreground over its left part up to xf.
    quad(x0, y0, x1, y1, s.lineBackground);
    quad(x0, y0, xf, y1, s.lineForeground);
    // Drawn before the text is rendered, so the text ends up on top of it.
    OnDrawLoadingScreen();
    m_pText->Render();
    m_pd3dDevice->EndScene();
    // A captured frame is not presented; it becomes the splash. Otherwise the other heads get a
    // copy before Present.
    if (capture) {
        m_pLoadingCapture->End();
    } else {
        if (HasOtherHeads())
            CopyToOtherHeads();
        m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    rs->PopStates();
}

void CScreensaverApp::DrawHotKeyList(D3DCOLOR colour, unsigned x, unsigned y, unsigned lineHeight)
{
    // Reference positions are multiplied by the text scales, and help texts start 20 units right
    // of the key names. Spacing adds twice the text scale, e.g. lineHeight 15, sy 1.5 and s 1 give
    // 24 px.
    const float s = GetTextScale();
    const float sx = m_fTextScaleX, sy = m_fTextScaleY;
    const int x1 = static_cast<int>(x * sx);
    const int x2 = static_cast<int>(sx * 20 + x1);
    int line = static_cast<int>(y * sy);
    const int d = static_cast<int>(lineHeight * sy + 2 * s);
    const D3DXCOLOR c(colour);
    for (const THotKeyInfo& k : m_HotKeys) {
        // Keys lacking either text are not listed and take no line.
        if (k.keyText.empty() || k.helpText.empty())
            continue;
        m_pText->AddTextAligned(k.keyText.c_str(), D3DXVECTOR2(static_cast<float>(x1), static_cast<float>(line)),
                                D3DXVECTOR2(0, 1), c, m_fFontScale);
        m_pText->AddTextAligned(k.helpText.c_str(), D3DXVECTOR2(static_cast<float>(x2), static_cast<float>(line)),
                                D3DXVECTOR2(0, 1), c, m_fFontScale);
        line += d;
    }
}

// ---- frame drawing ----

HRESULT CScreensaverApp::RenderFrame()
{
    // Tuning leaves are read once, on the first frame. A leaf that isn't found reads as 0, which
    // keeps the editor off and the shadow offsets zero.
    if (!m_pFrame) {
        m_pFrame.reset(new FrameState());
        FrameState& f = *m_pFrame;
        auto leaf = [this](const char* name) {
            TuningControl::CLeaf* l = m_Tuning.FindLeaf(name);
            return l ? l->GetFirstValue().GetValue() : 0.0f;
        };
        f.editorDraw = leaf("Tuning.EnableDraw") > 0.5f;
        f.editorControl = leaf("EnableControl") > 0.5f;
        f.shadowX = leaf("NamesTextShadowShiftX");
        f.shadowY = leaf("NamesTextShadowShiftY");
        // Each component keeps only its low byte, e.g. 300 becomes 44.
        f.overlay = D3DCOLOR_ARGB(255, static_cast<int>(leaf("LogoColorR")) & 0xFF,
                                  static_cast<int>(leaf("LogoColorG")) & 0xFF, static_cast<int>(leaf("LogoColorB")) & 0xFF);
    }
    FrameState& f = *m_pFrame;
    if (m_bWallpaperMode && m_bDesktopTargetReady) {
        // If the wallpaper value changes while rendering, this wallpaper stops and a tray balloon
        // says so.
        if (m_bRenderingActive && CheckWallpaperValueChanged()) {
            StopWallpaper();
            ShowBalloon("Wallpaper has been stopped.");
        }
        // The menu greys Start or Stop by the running state, which the
        // framework also sets (when the first frames come).
        if (m_bTrayShowsStopped != IsWallpaperStopped())
            UpdateTrayMenu();
    }
    // Start time of the average FPS that DeleteResources logs.
    if (f.firstFrame)
        m_fStatsStart = static_cast<float>(m_pStatsTimer->GetTime());

    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // A failed BeginScene skips drawing and the frame statistics for this frame, but the
    // first-frame memory log below still runs.
    if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
        rs->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        // The stencil buffer is cleared only when stencil bits were asked for.
        if (m_dwMinStencilBits > 0)
            flags |= D3DCLEAR_STENCIL;
        const bool letterbox = m_bWidescreenEmulation || m_bUltraWide;
        // With letterboxing and a non-zero background, the whole target is cleared to 0 and then
        // only the letterbox area gets the background. A background of 0 already matches the bars,
        // so one clear suffices.
        if (letterbox && m_BackgroundColor != 0) {
            m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_LetterboxViewport);
            m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, m_BackgroundColor, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_FullViewport);
        } else {
            m_pd3dDevice->Clear(0, nullptr, flags, m_BackgroundColor, 1.0f, 0);
        }
        rs->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
        m_bInputCloseArmed = true;
        // The scene is drawn inside the letterbox. The overlays after it use the full viewport
        // again.
        if (letterbox)
            m_pd3dDevice->SetViewport(&m_LetterboxViewport);
        RenderScene();
        if (letterbox)
            m_pd3dDevice->SetViewport(&m_FullViewport);
        if (m_bDirectSoundOn)
            UpdateSounds();
        // The tuning panel needs both leaves set above 0.5 and the panel to be allowed.
        if (f.editorDraw && m_bTuningPanelAllowed && f.editorControl) {
            m_pd3dDevice->SetPixelShader(nullptr);
            // Creates the FontScale leaf with 1.0 if it is absent, before the draw settings are
            // built from the Tuning branch.
            if (!m_Tuning.FindLeaf("Tuning.FontScale"))
                m_Tuning.GetValueRefWithDefault("Tuning.FontScale", 1.0f);
            TuningControl::CDrawSettings settings = m_Tuning.BuildDrawSettings("Tuning");
            settings.fontScale *= m_fFontScale;
            m_Tuning.Draw(*m_pText, settings);
        }
        const float sx = m_fTextScaleX, sy = m_fTextScaleY;
        if (m_iShowFPS) {
            char fps[64];
            // The text is drawn twice: in black at (8, 8) scaled, then in the overlay colour
            // shifted back by the shadow offsets. The black copy shows as a shadow.
            std::snprintf(fps, sizeof(fps), "FPS: %4.1f", m_fFramesPerSecond);
            m_pText->AddText(fps, D3DXVECTOR2(8 * sx, 8 * sy), D3DXCOLOR(0xFF000000), m_fFontScale);
            m_pText->AddText(fps, D3DXVECTOR2(8 * sx - f.shadowX * sx, 8 * sy - f.shadowY * sy), D3DXCOLOR(f.overlay),
                             m_fFontScale);
        }
        ScreenMessageList& messages = GetScreenMessageList();
        // Screen messages use the same shadow offsets, scaled like the FPS text.
        messages.shadowOffsetX = f.shadowX * sx;
        messages.shadowOffsetY = f.shadowY * sy;
        DrawScreenMessages(*m_pText);
        // Render is followed by Clear, so the next frame's text starts from an empty list.
        m_pText->Render();
        m_pText->Clear();
        m_pd3dDevice->EndScene();

        ++m_iFramesDrawn;
        const float rate = m_fFramesPerSecond;
        // Rates of 1 FPS or less are left out of the extremes. The first rate above that seeds
        // both the lowest and the highest.
        if (rate > 1.0f) {
            if (f.firstMeasured) {
                f.firstMeasured = false;
                m_fLowestFPS = m_fHighestFPS = rate;
            } else {
                m_fLowestFPS = std::min(m_fLowestFPS, rate);
                m_fHighestFPS = std::max(m_fHighestFPS, rate);
            }
        }
    }
    // Logged once, after the first frame, with byte counts shown in MiB (divided by 1048576).
    if (f.firstFrame) {
        f.firstFrame = false;
        const double mb = 1048576.0;
        LogPrint("Total video memory used: %.1f\n", rs->GetTotalBytes() / mb);
        LogPrint(" vertex buffers: %.1f\n", rs->GetVertexBufferBytes() / mb);
        LogPrint(" index buffers: %.1f\n", rs->GetIndexBufferBytes() / mb);
        LogPrint(" created textures: %.1f\n", rs->GetCreatedTextureBytes() / mb);
        LogPrint(" loaded textures: %.1f\n", rs->GetLoadedTextureBytes() / mb);
    }
    // In wallpaper mode the desktop-picture watch is tested here once the
    // animated wallpaper subsystem installs it.
    return S_OK;
}

int CScreensaverApp::GetScreenMessage()
{
    ScreenMessageList& list = GetScreenMessageList();
    // Alpha of the front message in the list, or 0 when the list is empty.
    return list.messages.empty() ? 0 : list.messages.front().currentAlpha;
}

void CScreensaverApp::ShowHelp()
{
    // The frame state may not exist yet if help is asked for before the first frame.
    if (!m_pFrame)
        m_pFrame.reset(new FrameState());
    FrameState& f = *m_pFrame;
    const float s = GetTextScale();
    const float sx = m_fTextScaleX, sy = m_fTextScaleY;
    ScreenMessageList& list = GetScreenMessageList();
    // The help timer is reset each time the list is shown, so t is the time since then.
    const float t = static_cast<float>(f.helpTimer->GetTime());
    // Within 7 s of showing, a second press adds nothing. If all rows are fully shown, it shifts
    // every message and the timer forward by the time left. E.g. with fades of 1 s, start 0.4 and
    // duration 6.0, a press at t 3 gives a shift of 2.6, and fading begins at once.
    if (!f.helpFirstUse && t <= 7.0f) {
        const float fi = list.fadeInTime, fo = list.fadeOutTime;
        if (t > f.helpStart + fi && t < f.helpDuration + f.helpStart - fo) {
            const float shift = f.helpDuration - (t - (fi + f.helpStart)) - fo;
            for (ScreenMessage& m : list.messages)
                m.startTime -= shift;
            f.helpTimer->SetTime(t + shift);
        }
        // Presses during the fade-in or fade-out are ignored.
        return;
    }
    f.helpFirstUse = false;
    const int x1 = static_cast<int>(37 * sx);
    const int x2 = static_cast<int>(sx * 20 + x1);
    // Rows start 100 units below m_iHelpTop, scaled and truncated to whole pixels.
    float y = static_cast<float>(static_cast<int>((m_iHelpTop + 100) * sy));
    const int d = static_cast<int>(sy * 15 + 2 * s);
    auto leaf = [this](const char* name) {
        TuningControl::CLeaf* l = m_Tuning.FindLeaf(name);
        return l ? static_cast<int>(l->GetFirstValue().GetValue()) : 0;
    };
    const D3DXCOLOR colour(D3DCOLOR_ARGB(255, leaf("LogoColorR") & 0xFF, leaf("LogoColorG") & 0xFF,
                                         leaf("LogoColorB") & 0xFF));
    // Each row appears 0.1 s after the one above and stays 0.25 s less. With four rows the delays
    // are 0 to 0.3 s and the ends are 7, 6.85, 6.7 and 6.55 s, so rows vanish from the bottom up.
    float delay = 0.0f, duration = 7.0f;
    for (const THotKeyInfo& k : m_HotKeys) {
        if (k.keyText.empty() || k.helpText.empty())
            continue;
        AddScreenMessage(k.keyText, static_cast<float>(x1), y, colour, m_fFontScale, delay, duration);
        AddScreenMessage(k.helpText, static_cast<float>(x2), y, colour, m_fFontScale, delay, duration);
        y += d;
        delay += 0.1f;
        duration -= 0.25f;
    }
    // Both values stop one step past the last row, e.g. 0.4 and 6.0 for four rows. The dismissal
    // above relies on them.
    f.helpStart = delay;
    f.helpDuration = duration;
    f.helpTimer->SetTime(0.0f);
}

// ---- shut-down ----

HRESULT CScreensaverApp::DeleteResources()
{
    // The scene application, which owns the music player, has stopped it
    // (at once, without a fade) before this runs.
    const float now = static_cast<float>(m_pStatsTimer->GetTime());
    // The average is frames over seconds since the first frame, e.g. 1800 frames in 60 s logs
    // 30.0. It is skipped when no frames were drawn or no time has passed, which also avoids
    // dividing by zero.
    if (m_iFramesDrawn > 0 && now > m_fStatsStart) {
        LogPrint("\n");
        LogPrint("Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", m_iFramesDrawn / (now - m_fStatsStart),
                 m_fLowestFPS, m_fHighestFPS);
        LogPrint("\n");
    }
    // Only toggles that changed are written, under the screensaver's own key, as the texts "2: 0"
    // or "2: 1".
    const std::string productKey = std::string(kMakerKey) + "\\" + m_strScreensaverName;
    char text[32];
    if (m_bShowFPSChanged) {
        std::snprintf(text, sizeof(text), "2: %u", m_iShowFPS ? 1u : 0u);
        WriteRegistryString(HKEY_LOCAL_MACHINE, productKey.c_str(), "ShowFPS", text, m_bUse64BitView);
    }
    if (m_bWidescreenChanged) {
        std::snprintf(text, sizeof(text), "2: %u", m_bWidescreenEmulation ? 1u : 0u);
        WriteRegistryString(HKEY_LOCAL_MACHINE, productKey.c_str(), "WidescreenMode", text, m_bUse64BitView);
    }
    LogPrint("Deleting resources...\n");
    // The scene goes first, then the sounds, then DirectSound, then the managers.
    DeleteScene();
    LogPrint("Delete m_pMainScene\n");
    LogPrint("Delete sounds\n");
    DeleteSounds();
    LogPrint("Releasing DirectSound\n");
    ReleaseDirectSound();
    LogPrint("Releasing managers\n");
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    EffectManager::ReleaseInstance();
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // Works on a copy of the list. Each copied pointer is invalidated only while it is still in
    // the manager's current list, so objects that leave the list during the loop are skipped.
    std::vector<CDeviceObject*> objects = rs->GetDeviceObjects();
    for (CDeviceObject* o : objects)
        if (std::find(rs->GetDeviceObjects().begin(), rs->GetDeviceObjects().end(), o) != rs->GetDeviceObjects().end())
            o->InvalidateDeviceObjects();
    // The logo is still held only if the final loading call didn't already release it.
    if (m_pLoading && m_pLoading->logo) {
        m_pLoading->logo->Release();
        m_pLoading->logo = nullptr;
    }
    // After the hand-over in InitDeviceObjects, at most one of these two pointers holds the
    // capture target.
    delete m_pSplash;
    m_pSplash = nullptr;
    delete m_pLoadingCapture;
    m_pLoadingCapture = nullptr;
    m_pFont->FreeFontData();
    delete m_pDebugInfo;
    m_pDebugInfo = nullptr;
    // The gamma ramp saved at its first change goes back to the device.
    if (const D3DGAMMARAMP* saved = GetSavedGammaRamp())
        if (m_pd3dDevice)
            m_pd3dDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, saved);
    LogPrint("Deleting resources completed\n");
    // Handles are closed and then nulled, so a second call skips them.
    if (m_hQuitEvent) {
        CloseHandle(m_hQuitEvent);
        m_hQuitEvent = nullptr;
    }
    if (m_hDesktopChangeEvent) {
        CloseHandle(m_hDesktopChangeEvent);
        m_hDesktopChangeEvent = nullptr;
    }
    if (m_hDesktopKey) {
        RegCloseKey(m_hDesktopKey);
        m_hDesktopKey = nullptr;
    }
    // A wallpaper started to replace this one waits for the mutex: it may
    // take over as soon as this one has let go of the screen, not only once
    // the process has ended (which can take longer than it waits).
    if (m_hSingleInstanceMutex) {
        // Releasing the mutex before closing the handle lets a waiting instance take over at once.
        ReleaseMutex(m_hSingleInstanceMutex);
        CloseHandle(m_hSingleInstanceMutex);
        m_hSingleInstanceMutex = nullptr;
    }
    // Returns S_OK regardless of the outcome of the registry writes and releases.
    return S_OK;
}
