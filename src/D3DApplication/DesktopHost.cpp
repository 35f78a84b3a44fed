// The wallpaper's way onto the desktop: desktop windows behind the icons
// where the window manager stacks them there, else every frame read back and
// shown as the desktop's background picture.
#include "Engine/D3DApplication.h"

#include <dxerr.h>
#include <qf_desktop_api.h>

#include "Engine/Log.h"

void CD3DApplication::FindDesktopHost()
{
    // The desktop windows' host is the desktop itself, where the window
    // manager keeps desktop-type windows below all others.
    m_hDesktopParent = QfWallpaperTechnique() == QF_WALLPAPER_WINDOW ? GetDesktopWindow() : nullptr;
}

void RefreshDesktopHost() { QfRefreshDesktopWindows(); }

void CD3DApplication::ShowDesktopWindows(int command)
{
    ShowWindow(m_hMainWnd, command);
    for (DWORD i = 0; i < m_dwMonitorCount; ++i)
        if (m_Monitors[i].window && m_Monitors[i].window != m_hMainWnd)
            ShowWindow(m_Monitors[i].window, command);
    RefreshDesktopHost();
}

HRESULT CD3DApplication::InitDesktopPresenter()
{
    m_bDesktopTargetReady = 1;
    ReleaseDesktopPresenter();
    // The frame comes back from the device in this surface; the picture the
    // user had is kept for the end of the run.
    const HRESULT hr = m_pd3dDevice->CreateOffscreenPlainSurface(m_PresentParams.BackBufferWidth,
                                                                 m_PresentParams.BackBufferHeight, D3DFMT_A8R8G8B8,
                                                                 D3DPOOL_SYSTEMMEM, &m_pDesktopLockable, nullptr);
    if (FAILED(hr)) {
        m_bDesktopTargetReady = 0;
        LogPrint("Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    if (!QfSaveRootBackground()) {
        ReleaseDesktopPresenter();
        m_bDesktopTargetReady = 0;
        LogPrint("Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(E_FAIL));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CD3DApplication::PresentToDesktop()
{
    auto fail = [this](const char* what, HRESULT hr) {
        if (!m_bWallpaperErrorLogged) {
            m_bWallpaperErrorLogged = 1;
            LogPrint("Wallpaper render error: %s\n", what);
        }
        return FAILED(hr) ? hr : E_FAIL;
    };
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (FAILED(hr))
        return fail("failed to test cooperative level.", hr);
    if (!m_pDesktopLockable)
        return fail("render to desktop is not initialized.", E_FAIL);
    hr = m_pd3dDevice->GetFrontBufferData(0, m_pDesktopLockable);
    if (FAILED(hr))
        return fail("failed to get render target data.", hr);
    D3DLOCKED_RECT locked;
    hr = m_pDesktopLockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr))
        return fail("failed to lock rect.", hr);
    D3DSURFACE_DESC desc;
    m_pDesktopLockable->GetDesc(&desc);
    const bool shown = locked.Pitch == static_cast<INT>(desc.Width * 4) &&
                       QfPresentRootBackground(locked.pBits, desc.Width, desc.Height);
    m_pDesktopLockable->UnlockRect();
    return shown ? S_OK : fail("failed to show the frame as the desktop background.", E_FAIL);
}

void CD3DApplication::ReleaseDesktopPresenter()
{
    if (m_pDesktopLockable) {
        m_pDesktopLockable->Release();
        m_pDesktopLockable = nullptr;
    }
}
