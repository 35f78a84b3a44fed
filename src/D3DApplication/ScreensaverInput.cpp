// Keys, hot keys, window messages, and what happens after the loop ends.
#include "Engine/ScreensaverApp.h"

#include <shellapi.h>

#include <cstdio>
#include <exception>

#include "Engine/Log.h"
#include "Engine/Screenshot.h"
#include "Engine/Timer.h"

// The device check comes first, then the wallpaper handler. Only a window that is not a
// desktop-child wallpaper runs the switch below. Every message that is not returned early also
// gets the reload check and then reaches the base class handler.
LRESULT CScreensaverApp::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Until the device exists, no handler here runs and each message gets default window
    // processing.
    if (!m_pd3dDevice)
        return DefWindowProcA(window, message, wParam, lParam);

    LRESULT wallpaperResult = 0;
    // When the wallpaper handler claims a message, its result is returned at once and nothing
    // below sees that message.
    if (HandleWallpaperMessage(window, message, wParam, lParam, &wallpaperResult))
        return wallpaperResult;

    // Clearing m_bRenderingActive before posting WM_CLOSE stops the render loop from drawing
    // further frames while the close message waits in the queue.
    auto closing = [this, window]() {
        m_bRenderingActive = 0;
        PostMessageA(window, WM_CLOSE, 0, 0);
    };
    // A desktop-child wallpaper ignores focus, cursor and input messages; only WM_DESTROY ends it.
    if (!m_bDesktopChildWallpaper) {
        switch (message) {
        case WM_DESTROY: closing(); break;
        case WM_ACTIVATEAPP:
            if (wParam == 0) {
                // Losing the foreground ends the screensaver. The other
                // window's title is not logged: it is the user's data.
                LogPrint("WM_ACTIVATE received. Another window took the foreground\n");
                closing();
            }
            break;
        case WM_SETCURSOR:
            // The cursor is hidden only in a full-screen screensaver run without the cursor
            // setting. TRUE is returned in every case, so the default handler never sets the
            // cursor itself.
            if (!m_bWallpaperMode && !m_bWindowedMode && !m_bShowCursor)
                SetCursor(nullptr);
            return TRUE;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // In wallpaper mode, keys and mouse buttons never end the run.
            if (!m_bWallpaperMode)
                OnKeyOrButton(window, message, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
            if (!m_bWallpaperMode)
                OnMouseMove(window, message, wParam, lParam);
            break;
        case WM_USER: OnUserMessage(window, message, wParam, lParam); break;
        case WM_SYSCOMMAND:
            // The low four bits of a system command carry system data, so they are masked off
            // before comparing. Returning 0 swallows close and screensaver-start commands before
            // they reach the base handler.
            if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE)
                return 0;
            break;
        default: break;
        }
    } else if (message == WM_DESTROY) {
        closing();
    }
    // A zero m_uReloadMessage means no reload message is registered. The guard keeps message 0
    // from matching it. In wallpaper mode a reload also rereads the startup entry, and it
    // refreshes the tray menu once the desktop target is ready.
    if (m_uReloadMessage && message == m_uReloadMessage) {
        LoadStoredSettings();
        if (m_bWallpaperMode) {
            ReadStartupEntry();
            if (m_bDesktopTargetReady)
                UpdateTrayMenu();
        }
    }
    return CD3DApplication::HandleMessage(window, message, wParam, lParam);
}

// Hot keys are tried first, unless a Ctrl key is held. The first handler that returns true
// consumes the input. Otherwise, once closing is armed, any key or button except a Print Screen
// key-down ends the run.
bool CScreensaverApp::OnKeyOrButton(HWND window, UINT message, WPARAM key, LPARAM)
{
    const bool ctrl = (GetKeyState(VK_LCONTROL) & 0x8000) || (GetKeyState(VK_RCONTROL) & 0x8000);
    if (!ctrl) {
        // An entry matches only when both the code and the message kind agree. For button
        // messages, wParam holds the mouse-key flags.
        for (const THotKeyInfo& k : m_HotKeys) {
            if (k.keyCode == static_cast<int>(key) && k.message == static_cast<int>(message) && k.handler &&
                k.handler(k.argument))
                return true;
        }
    }
    // The user-steered camera claims its keys here once the scene model
    // provides it.
    if (!m_bInputCloseArmed)
        return true;
    // A Print Screen key-down is left alone and does not close the screensaver.
    if (key == VK_SNAPSHOT && message == WM_KEYDOWN)
        return false;
    m_bRenderingActive = 0;
    PostMessageA(window, WM_CLOSE, 0, 0);
    return false;
}

// -1 marks an unset reference. The first position seen becomes the reference. Only a later
// position that differs from it closes the run. Example: a first message at (300,200) just sets
// the reference; a second one at (301,200) posts WM_CLOSE.
bool CScreensaverApp::OnMouseMove(HWND window, UINT, WPARAM, LPARAM lParam)
{
    if (!m_bInputCloseArmed)
        return true;
    if (GetSettingInt("DisableOnMouseActivate") != 0)
        return false;
    // The cast to short sign-extends each 16-bit half, so positions left of or above the primary
    // monitor stay negative.
    const LONG x = static_cast<short>(LOWORD(lParam));
    const LONG y = static_cast<short>(HIWORD(lParam));
    if (m_MouseReference.x == -1)
        m_MouseReference.x = x;
    if (m_MouseReference.y == -1)
        m_MouseReference.y = y;
    if (x == m_MouseReference.x && y == m_MouseReference.y)
        return false;
    m_bRenderingActive = 0;
    PostMessageA(window, WM_CLOSE, 0, 0);
    return false;
}

// A nonzero wParam silences the sound (volume 0), and zero restores it to 100.
bool CScreensaverApp::OnUserMessage(HWND, UINT, WPARAM wParam, LPARAM)
{
    // Music volumes follow here once the music player exists.
    ApplySoundVolume(wParam ? 0 : 100);
    return false;
}

// True means the key is consumed. False lets OnKeyOrButton go on to its close check.
bool CScreensaverApp::HandleHotKey(int key)
{
    switch (key) {
    case 'F':
        if (!m_bFrameRateKeyEnabled)
            return false;
        // The changed flag tells the drawing code that the frame-rate display was toggled.
        m_iShowFPS = !m_iShowFPS;
        m_bShowFPSChanged = true;
        return true;
    case 'M':
        // Sounds and music mute together here once the sound subsystem
        // exists.
        return true;
    case 'P':
        // The scene stands still while the picture is taken. A picture that
        // cannot be taken or written (no folder, a full disk) costs a log
        // line, not the run.
        m_pGlobalTimer->Pause();
        // Failures thrown by TakeScreenshot are caught and logged, so the timer always reaches
        // Resume below.
        try {
            TakeScreenshot(m_dwCurrentAdapter, m_bMultiHead != 0, m_pd3dDevice, GetApplicationName(), nullptr);
        } catch (const std::exception& e) {
            LogPrint("%s\n", e.what());
        }
        m_pGlobalTimer->Resume();
        return true;
    case 'S':
        // Returning false lets the key go on to close the run. The settings program then starts in
        // RunApplication after the loop ends.
        m_bResetBeforeRelease = 1;
        m_bLaunchSettingsAtExit = true;
        return false;
    case 'W': {
        // The toggle is refused on a wide monitor, and also while Tuning.EnableDraw is at least
        // 0.5. It switches between the target ratio and the monitor's own ratio.
        if (m_bWideMonitor)
            return false;
        TuningControl::CLeaf* draw = m_Tuning.FindLeaf("Tuning.EnableDraw");
        if (draw && draw->GetFirstValue().GetValue() >= 0.5f)
            return false;
        m_bWidescreenEmulation = !m_bWidescreenEmulation;
        m_fAspectRatio = m_bWidescreenEmulation ? m_fTargetAspectRatio : GetMonitorAspect();
        // The scene's cameras take the new aspect ratio through the scene
        // model's object walk once it exists.
        m_bWidescreenChanged = true;
        return true;
    }
    case VK_F1: ShowHelp(); return true;
    // F9 is consumed with no action, so pressing it does not close the run.
    case VK_F9: return true;
    default: return false;
    }
}

// Only key-downs of F1 and F2 are claimed; every other key and message is left to the other
// handlers.
bool CScreensaverApp::OnDebugKey(HWND, UINT message, WPARAM key, LPARAM)
{
    if (message != WM_KEYDOWN)
        return false;
    // Camera selection by key comes with the scene model's cameras.
    return key == VK_F1 || key == VK_F2;
}

// The handler is inactive unless the EnableControl leaf is above zero. While it is active, it
// claims every message. Escape saves changed values to values.txt and closes the run. The key is
// still passed on to the tuning control afterward.
bool CScreensaverApp::OnTuningKey(HWND window, UINT message, WPARAM key, LPARAM)
{
    TuningControl::CLeaf* control = m_Tuning.FindLeaf("EnableControl");
    // Negating the comparison also rejects a NaN value.
    if (!control || !(control->GetFirstValue().GetValue() > 0.0f))
        return false;
    if (message == WM_KEYDOWN) {
        if (key == VK_ESCAPE) {
            if (m_Tuning.IsModified())
                m_Tuning.Save("values.txt");
            m_bRenderingActive = 0;
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        m_Tuning.OnKey(static_cast<int>(key));
    }
    return true;
}

// The base class result is returned unchanged. The wallpaper ends first, and then the settings
// program may start.
int CScreensaverApp::RunApplication()
{
    const int result = CD3DApplication::RunApplication();
    EndWallpaper();
    if (m_bLaunchSettingsAtExit) {
        const std::string path = GetSettingsProgramPath();
        LogPrint("Opening settings window: %s ... ", path.c_str());
        PROCESS_INFORMATION pi = PROCESS_INFORMATION();
        // The path is quoted on the command line, so a path that contains spaces stays a single
        // argument.
        if (StartProgram(path, "\"" + path + "\"", &pi)) {
            LogPrint("succeeded\n");
            // The wait lasts at most 60000 ms (60 s), on the new program's primary thread.
            WaitForSingleObject(pi.hThread, 60000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            // GetLastError is read straight after the failed start, before any other call can
            // change it.
            LogPrint("failed (%u)\n", GetLastError());
        }
    }
    return result;
}
