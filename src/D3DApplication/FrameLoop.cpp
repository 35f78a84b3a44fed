// The main thread's loop: messages, frames ahead of the limiter, presents on
// every head, the fade from the splash picture, and the testing mode.
#include "Engine/D3DApplication.h"

#include <d3dx9tex.h>
#include <dxerr.h>
#include <mmsystem.h>
#include <shlobj.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Engine/AppTimer.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"
#include "Engine/Screenshot.h"
#include "Engine/Timer.h"

namespace {

std::string g_ScreenshotFolder;

}  // namespace

void CD3DApplication::SetScreenshotFolder(const std::string& folder) { g_ScreenshotFolder = folder; }

// Picks the centred part of the main back buffer that has the other head's aspect ratio, so
// StretchRect fills that head without distortion. For a 1920x1080 main and a 1280x1024 head, w =
// 1080/1024*1280 = 1350, which is less than 1920, so the columns from 285 to 1635 are taken at
// full height. A head of zero width or height gets the whole main rectangle.
RECT CopyRectForHead(UINT mainWidth, UINT mainHeight, UINT headWidth, UINT headHeight)
{
    RECT r = {0, 0, static_cast<LONG>(mainWidth), static_cast<LONG>(mainHeight)};
    if (headWidth == 0 || headHeight == 0)
        return r;
    const float w = static_cast<float>(mainHeight) / headHeight * headWidth;
    if (w < mainWidth) {
        r.left = static_cast<LONG>((mainWidth - w) / 2);
        r.right = static_cast<LONG>((mainWidth - w) / 2 + w);
    } else {
        const float h = static_cast<float>(mainWidth) / headWidth * headHeight;
        r.top = static_cast<LONG>((mainHeight - h) / 2);
        r.bottom = static_cast<LONG>((mainHeight - h) / 2 + h);
    }
    return r;
}

// Clamps to 0..1 and rounds to the nearest of 256 steps. NaN fails the greater-than test and
// becomes 0. For example, 0.5 gives 127.5 + 0.5, which truncates to 128.
BYTE FadeComponentByte(float value)
{
    if (!(value > 0.0f))
        value = 0.0f;
    if (value > 1.0f)
        value = 1.0f;
    return static_cast<BYTE>(value * 255.0f + 0.5f);
}

// t is the time since the last due frame. A cap of zero or below gives period 0, so every call is
// due and the carry is 0. With a cap of 60 the period is 0.016667 s: t = 0.02 is due with carry
// 0.00333, while t = 0.01 is not due and leaves carry untouched.
bool FrameLimiterStep(double t, float frameRateCap, float* carry)
{
    const double period = frameRateCap > 0.0f ? 1.0 / frameRateCap : 0.0;
    if (t < period)
        return false;
    *carry = period > 0.0 ? static_cast<float>(std::fmod(t, period)) : 0.0f;
    return true;
}

// The finer timer resolution is held only around the sleep, so Sleep(1) lasts close to one
// millisecond. Each begin is paired with an end, and a resolution of 0 leaves the system setting
// alone.
void CD3DApplication::SleepAtTimerResolution(DWORD milliseconds)
{
    if (m_dwTimerResolution)
        timeBeginPeriod(m_dwTimerResolution);
    Sleep(milliseconds);
    if (m_dwTimerResolution)
        timeEndPeriod(m_dwTimerResolution);
}

bool CD3DApplication::IsFrameDue()
{
    // Created on the first call and reused by every later call.
    if (!m_pLimiterTimer)
        m_pLimiterTimer = new CMultimediaTimer();
    const double t = m_pLimiterTimer->GetTime();
    float carry = 0.0f;
    if (!FrameLimiterStep(t, m_fFrameRateCap, &carry))
        return false;
    // Restart at now, keeping the part of the elapsed time beyond whole
    // periods, so the long-run rate stays at the cap without catching up.
    m_pLimiterTimer->SetTime(0.0f);
    m_pLimiterTimer->m_Offset = carry;
    return true;
}

// Only wallpaper mode limits rendering. It does not render while the monitor is off or while a
// screensaver runs over the desktop. If the screensaver query itself fails, rendering goes on.
bool CD3DApplication::CanRender()
{
    if (!m_bWallpaperMode)
        return true;
    if (!m_bMonitorOn)
        return false;
    BOOL running = FALSE;
    if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0))
        return true;
    return !running;
}

// The PM_NOREMOVE peek makes sure the thread has a message queue before the loop starts. Clearing
// msg.message afterwards lets the loop start whatever that peek returned.
int CD3DApplication::RunApplication()
{
    if (m_bTestingMode)
        return RunTestingMode();
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    msg.message = 0;
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            OnIdle();
            CheckMonitorPower();
            UpdateUsageHeartbeat();
            // A new frame is rendered only after the previous one was presented, so while the
            // limiter holds back, the frame already rendered waits rather than being replaced. A
            // failed frame stops rendering and asks the main window to close.
            if (m_bRenderingActive && m_bAppReady) {
                if (m_bPresentedLastPass) {
                    if (FAILED(ProcessFrame())) {
                        m_bRenderingActive = 0;
                        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
                    }
                }
                // Only a vsync request the device did not take as interval
                // ONE skips the limiter; otherwise the limiter paces frames.
                const bool due = (m_bVSync && m_PresentParams.PresentationInterval != D3DPRESENT_INTERVAL_ONE) ||
                                 IsFrameDue();
                if (due && m_bRenderingActive && CanRender()) {
                    PresentFrame();
                    m_bPresentedLastPass = true;
                } else {
                    SleepAtTimerResolution(1);
                    m_bPresentedLastPass = false;
                }
                MonitorOffStep(AppTimer(APPTIMER_GETAPPTIME));
            } else {
                // With rendering off or the application not ready, each idle pass rests 100 ms.
                SleepAtTimerResolution(100);
            }
            SleepStep(timeGetTime());
        }
        // One rest per pass while the monitor is off: the messages that
        // switch it on again must still be dispatched.
        if (m_bMonitorOffByApp)
            SleepAtTimerResolution(500);
    }
    // This is the exit code carried by WM_QUIT.
    return static_cast<int>(msg.wParam);
}

// A lost device pauses the global timer and returns S_OK, so the loop just tries again later. A
// device that needs a reset gets its objects restored and also returns S_OK. Any other failure is
// returned, and the loop then closes the window.
HRESULT CD3DApplication::ProcessFrame()
{
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (hr == D3DERR_DEVICELOST) {
        m_pGlobalTimer->Pause();
        SleepAtTimerResolution(100);
        return S_OK;
    }
    if (hr == D3DERR_DEVICENOTRESET) {
        RestoreDeviceObjects();
        return S_OK;
    }
    if (FAILED(hr)) {
        LogPrint("TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    m_pGlobalTimer->Update();
    hr = UpdateFrame();
    if (FAILED(hr))
        return hr;
    hr = RenderFrame();
    if (FAILED(hr))
        return hr;

    // The fade overlay is drawn until its alpha, (1 - m_fFadeLevel) * 255, would fall below one
    // 8-bit step. At that point the splash picture is freed, once.
    const float fadeEnd = 254.0f / 255.0f;
    if (m_fFadeLevel < fadeEnd) {
        m_FadeColor[3] = 1.0f - m_fFadeLevel;
        // The splash texture, when loaded, fades out over the viewport. Without it, a flat quad in
        // m_FadeColor does the fade.
        if (m_pSplash && m_pSplash->IsValid() && m_pSplash->GetTexture()) {
            D3DVIEWPORT9 vp;
            m_pd3dDevice->GetViewport(&vp);
            RECT r = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
                      static_cast<LONG>(vp.Y + vp.Height)};
            if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
                DrawTexturedRectAlpha(m_pd3dDevice, &r, m_pSplash->GetTexture(),
                                      static_cast<BYTE>((1.0f - m_fFadeLevel) * 255.0f), false, true, 0xFFFFFFFF);
                m_pd3dDevice->EndScene();
            }
        } else {
            DrawFadeQuad(m_pd3dDevice, m_FadeColor, m_BackBufferDesc.Width, m_BackBufferDesc.Height);
        }
    } else if (m_pSplash) {
        LogPrint("Deleting splash screen\n");
        delete m_pSplash;
        m_pSplash = nullptr;
    }

    if (!m_pFrameRateTimer)
        m_pFrameRateTimer = new CMultimediaTimer();
    ++m_dwFrameRateCounter;
    ++m_dwFrameCount;
    const double now = m_pFrameRateTimer->GetTime();
    // The rate is worked out once more than a second has passed: for example, 75 frames over 1.25
    // s gives 60 fps.
    if (now - m_fLastFrameRateTime > 1.0) {
        m_fFramesPerSecond = static_cast<float>(m_dwFrameRateCounter / (now - m_fLastFrameRateTime));
        m_fLastFrameRateTime = now;
        m_dwFrameRateCounter = 0;
    }
    // On the first rendered frame the global timer is resumed and the application timer is zeroed,
    // so animation time is counted from the first frame on screen.
    if (m_bFirstFrame) {
        m_bFirstFrame = false;
        m_pGlobalTimer->Resume();
        m_pAppTimer->SetTime(0.0f);
    }
    return S_OK;
}

// The other heads get their copy before the main Present. Timer resolution is raised around
// Present, like the sleeps. Present's result is not checked, and the method always returns S_OK.
HRESULT CD3DApplication::PresentFrame()
{
    if (HasOtherHeads())
        CopyToOtherHeads();
    if (m_dwTimerResolution)
        timeBeginPeriod(m_dwTimerResolution);
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    if (m_dwTimerResolution)
        timeEndPeriod(m_dwTimerResolution);
    // Without desktop windows the presented frame becomes the desktop's
    // background; a failure is logged once and the loop carries on.
    if (m_bWallpaperMode && m_bDesktopTargetReady && m_pDesktopLockable)
        PresentToDesktop();
    return S_OK;
}

HRESULT CD3DApplication::CopyToOtherHeads()
{
    IDirect3DSwapChain9* mainChain = nullptr;
    // With additional swap chains the main picture is the device's chain 0. In an adapter group,
    // the chain index matches the head, so the current adapter's chain is used.
    const UINT mainIndex = m_wAdditionalSwapChainCount ? 0 : m_dwCurrentAdapter;
    if (FAILED(m_pd3dDevice->GetSwapChain(mainIndex, &mainChain)) || !mainChain) {
        LogPrint("m_pd3dDevice->GetSwapChain FAILED: \n");
        return S_OK;
    }
    IDirect3DSurface9* mainBack = nullptr;
    if (FAILED(mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mainBack)) || !mainBack) {
        LogPrint("pMainSwapChain->GetBackBuffer FAILED: \n");
        mainChain->Release();
        return S_OK;
    }
    D3DSURFACE_DESC mainDesc;
    mainBack->GetDesc(&mainDesc);
    // The head count comes from the adapter count with additional chains, or from the group size
    // otherwise. The filter is linear only when StretchRect supports linear minify or magnify
    // filtering.
    const UINT heads = m_wAdditionalSwapChainCount ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    const D3DTEXTUREFILTERTYPE filter =
        (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
            ? D3DTEXF_LINEAR
            : D3DTEXF_POINT;
    UINT nextChain = 0;
    // The current adapter is skipped. Additional chains are used in order until they run out; they
    // belong to m_AdditionalSwapChains and are not released here. Chains fetched with GetSwapChain
    // hold a reference, so they are released after use. Only additional chains are presented here,
    // because group chains are shown by the device's own Present.
    for (UINT i = 0; i < heads; ++i) {
        if (i == m_dwCurrentAdapter)
            continue;
        IDirect3DSwapChain9* chain = nullptr;
        bool owned = false;
        if (m_wAdditionalSwapChainCount) {
            if (nextChain >= m_wAdditionalSwapChainCount)
                break;
            chain = m_AdditionalSwapChains[nextChain++];
        } else {
            if (FAILED(m_pd3dDevice->GetSwapChain(i, &chain)) || !chain) {
                LogPrint("m_pd3dDevice->GetSwapChain FAILED: \n");
                continue;
            }
            owned = true;
        }
        IDirect3DSurface9* back = nullptr;
        if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) {
            LogPrint("pSwapChain->GetBackBuffer FAILED: \n");
            if (owned)
                chain->Release();
            continue;
        }
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        RECT src = CopyRectForHead(mainDesc.Width, mainDesc.Height, desc.Width, desc.Height);
        if (FAILED(m_pd3dDevice->StretchRect(mainBack, &src, back, nullptr, filter)))
            LogPrint("m_pd3dDevice->StretchRect FAILED: \n");
        else if (m_wAdditionalSwapChainCount)
            chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
        back->Release();
        if (owned)
            chain->Release();
    }
    mainBack->Release();
    mainChain->Release();
    return S_OK;
}

// Draws a screen-sized quad in a single colour and alpha, blended over the frame. The render and
// texture-stage states go through the state manager and are restored by PopStates. The viewport,
// texture, shaders and FVF are set on the device directly and stay as left here.
void CD3DApplication::DrawFadeQuad(IDirect3DDevice9* device, const float colour[4], UINT width, UINT height)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    D3DVIEWPORT9 vp = {0, 0, width, height, 0.0f, 1.0f};
    device->SetViewport(&vp);
    device->SetTexture(0, nullptr);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    rs->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Packs as ARGB, with colour[3] as alpha: an alpha of 0.25 becomes 64.
    const DWORD c = (static_cast<DWORD>(FadeComponentByte(colour[3])) << 24) |
                    (static_cast<DWORD>(FadeComponentByte(colour[0])) << 16) |
                    (static_cast<DWORD>(FadeComponentByte(colour[1])) << 8) | FadeComponentByte(colour[2]);
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The pretransformed corners start at -1, so the quad reaches past the top and left edges.
    const Vertex v[4] = {{-1, -1, 0, 1, c}, {w, -1, 0, 1, c}, {w, h, 0, 1, c}, {-1, h, 0, 1, c}};
    static const WORD idx[6] = {0, 1, 2, 0, 2, 3};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    if (SUCCEEDED(device->BeginScene())) {
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(Vertex));
        device->EndScene();
    }
    rs->PopStates();
}

// The file is named from the application name and the index with at least two digits (1 gives
// "01", 123 gives "123"). The front buffer is read into a system-memory surface and saved as JPEG.
// Any failure is logged and returned.
HRESULT CD3DApplication::TakeTestingShot(DWORD index)
{
    std::string folder = g_ScreenshotFolder.empty() ? GetScreenshotFolder() : g_ScreenshotFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    char name[MAX_PATH];
    std::snprintf(name, sizeof(name), "%s%.2i.jpg", GetApplicationName().c_str(), static_cast<int>(index));
    const std::string file = folder + name;
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = m_pd3dDevice->CreateOffscreenPlainSurface(m_BackBufferDesc.Width, m_BackBufferDesc.Height,
                                                           D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr);
    if (SUCCEEDED(hr))
        hr = m_pd3dDevice->GetFrontBufferData(0, surface);
    if (SUCCEEDED(hr))
        hr = D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr);
    if (surface)
        surface->Release();
    if (FAILED(hr))
        LogPrint("Failed to save screenshot %s: %s\n", file.c_str(), DXGetErrorStringA(hr));
    else
        LogPrint("Screenshot saved: %s\n", file.c_str());
    return hr;
}

int CD3DApplication::RunTestingMode()
{
    // Delays count frames, 25 per unit of the delay settings. For example, a delay of 10 renders
    // 250 frames, followed by two present-only passes, before the shot.
    m_pGlobalTimer->SetSpeed(0.04f);
    for (DWORD shot = 1; shot <= m_dwTestShots; ++shot) {
        // 64 bits: a delay of more than 171,798,691 s would wrap to a few
        // frames in 32.
        const uint64_t frames = static_cast<uint64_t>(shot == 1 ? m_dwTestFirstDelay : m_dwTestInterval) * 25;
        for (uint64_t f = 0; f < frames + 2; ++f) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    // Ended from outside: the device, its objects and the
                    // single-instance mutex go as on every other way out.
                    Cleanup();
                    return 1;
                }
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // Without a device nothing can be rendered or captured, so the run ends with 1.
            if (!m_pd3dDevice)
                return 1;
            // The last two passes only present again, so the shot shows a
            // finished frame.
            if (f < frames && FAILED(ProcessFrame()))
                break;
            PresentFrame();
        }
        // A shot that cannot be written ends the run: the following ones
        // would fail the same way, for ever when the count is large.
        if (m_pd3dDevice && FAILED(TakeTestingShot(shot))) {
            Cleanup();
            return 1;
        }
    }
    Cleanup();
    return 0;
}
