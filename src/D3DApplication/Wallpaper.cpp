// The animated wallpaper's control: start, stop, restart and exit, the watch
// of the user's desktop picture, the messages that drive them, its set-up and
// end, and the start-up entry of the desktop session.
#include "Engine/ScreensaverApp.h"

#include <dwmapi.h>
#include <qf_desktop_api.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Engine/LanguageTable.h"
#include "Engine/Log.h"
#include "Engine/Timer.h"

void RefreshDesktopHost();

#ifndef QF_INSTALL_BINDIR
#define QF_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

// The start-up entry's file: $XDG_CONFIG_HOME/autostart/<name>.desktop.
const char* kStartupEntryName = "quillfern-wallpaper";

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool CompositionOn()
{
    BOOL on = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

}  // namespace

// ---- start-up entry ----

std::string CScreensaverApp::GetWallpaperCommandLine()
{
    char path[1024] = {};
    GetModuleFileNameA(nullptr, path, 1023);
    return "\"" + std::string(path) + "\" /w";
}

void CScreensaverApp::ReadStartupEntry()
{
    char stored[2048] = {};
    if (!QfReadStartupEntry(kStartupEntryName, stored, sizeof(stored)))
        return;  // no entry: the flag keeps its value
    const std::string text = stored;
    m_bStartWithWindows = !text.empty() && Lower(text) == Lower(GetWallpaperCommandLine());
}

void CScreensaverApp::WriteStartupEntry()
{
    if (!m_bWriteStartupEntry)
        return;
    const std::string text = m_bStartWithWindows ? GetWallpaperCommandLine() : std::string();
    // The session lists the entry by its name: the wallpaper's title, or the
    // entry's own name while the title is not known yet (the start-up
    // switch is handled during construction).
    const std::string title = m_strWallpaperName.empty() ? kStartupEntryName : m_strWallpaperName;
    // A failed write is ignored: the menu shows what the next read finds.
    QfWriteStartupEntry(kStartupEntryName, title.c_str(), text.c_str());
}

// ---- programs started from the wallpaper ----

bool CScreensaverApp::StartProgram(const std::string& path, std::string commandLine, PROCESS_INFORMATION* process)
{
    // The program is named on its own: no blank in the path can make
    // another program run.
    STARTUPINFOA si = STARTUPINFOA();
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi = PROCESS_INFORMATION();
    if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (process) {
        *process = pi;
    } else {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return true;
}

std::string CScreensaverApp::GetSettingsProgramPath()
{
    // The settings program sits beside the player once installed; in the
    // build tree it is in the settings folder next to the player's; else
    // the installation's and the system's program folders have it.
    static const char kName[] = "quillfern-screensaver";
    std::vector<std::string> candidates;
    char self[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, self, sizeof(self))) {
        const std::string own = self;
        const size_t slash = own.find_last_of("\\/");
        if (slash != std::string::npos) {
            const std::string folder = own.substr(0, slash + 1);
            candidates.push_back(folder + kName);
            candidates.push_back(folder + "../settings/" + kName);
        }
    }
    for (const char* folder : {QF_INSTALL_BINDIR, "/usr/bin", "/usr/games", "/usr/local/bin"})
        candidates.push_back(std::string(folder) + "/" + kName);
    for (const std::string& path : candidates) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return path;
    }
    // None found: the first place is named in the log's failure line.
    return candidates.empty() ? std::string(kName) : candidates.front();
}

void CScreensaverApp::OpenSettings()
{
    const std::string path = GetSettingsProgramPath();
    const std::string commandLine = "\"" + path + "\" /c";
    LogPrint("Starting %s ... ", commandLine.c_str());
    if (StartProgram(path, commandLine, nullptr))
        LogPrint("succeeded\n");
    else
        LogPrint("failed (%u)\n", GetLastError());
}

// ---- control ----

void CScreensaverApp::StartWallpaper()
{
    const bool composition = CompositionOn();
    LogPrint("Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
    D3DDISPLAYMODE mode = {};
    bool changed = false;
    if (m_pD3D && m_dwCurrentAdapter < m_dwAdapterCount &&
        SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_dwCurrentAdapter, &mode)))
        changed = mode.Width != m_uWallpaperWidth || mode.Height != m_uWallpaperHeight;
    // The desktop windows need a window manager that keeps them behind the
    // icons; when it is gone (or the display changed) a new process picks
    // the way that works now.
    if (changed || (m_bDesktopChildWallpaper && QfWallpaperTechnique() != QF_WALLPAPER_WINDOW)) {
        RestartWallpaper();
    } else {
        m_pGlobalTimer->SetTime(m_pGlobalTimer->GetTime());
        m_bRenderingActive = 1;
        if (m_bDesktopChildWallpaper) {
            ShowDesktopWindows(SW_SHOWNA);
        } else if (m_pDesktopLockable) {
            QfSaveRootBackground();
        }
    }
    if (AreWallpaperSoundsLoaded() && GetSoundsInWallpaper() && *SoundsMutedByStop()) {
        ToggleWallpaperSoundsMute();
        *SoundsMutedByStop() = false;
    }
    if (HasWallpaperMusic() && GetMusicInWallpaper() && *MusicMutedByStop()) {
        ToggleWallpaperMusicMute();
        *MusicMutedByStop() = false;
    }
}

void CScreensaverApp::StopWallpaper()
{
    m_bRenderingActive = 0;
    if (m_bDesktopChildWallpaper) {
        ShowDesktopWindows(SW_HIDE);
    } else if (m_pDesktopLockable) {
        QfRestoreRootBackground();
    }
    if (AreWallpaperSoundsLoaded() && GetSoundsInWallpaper()) {
        ToggleWallpaperSoundsMute();
        *SoundsMutedByStop() = true;
    }
    if (HasWallpaperMusic() && GetMusicInWallpaper()) {
        ToggleWallpaperMusicMute();
        *MusicMutedByStop() = true;
    }
}

void CScreensaverApp::RestartWallpaper()
{
    const std::string commandLine = GetWallpaperCommandLine();
    LogPrint("Restarting %s ... ", commandLine.c_str());
    char path[1024] = {};
    GetModuleFileNameA(nullptr, path, 1023);
    if (StartProgram(path, commandLine, nullptr)) {
        LogPrint("succeeded\n");
    } else {
        LogPrint("failed (%u)\n", GetLastError());
        ShellExecuteA(GetDesktopWindow(), "open", path, "/w", nullptr, SW_SHOWNORMAL);
    }
    // The new process writes the same log.
    g_Log.CloseFile();
    m_bRenderingActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::ExitWallpaper()
{
    m_bRenderingActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

bool CScreensaverApp::CheckWallpaperValueChanged()
{
    const DWORD now = GetTickCount();
    if (static_cast<int>(now - m_dwNextPictureCheck) < 0)
        return false;
    m_dwNextPictureCheck = now + 1000;
    char picture[1024] = {};
    QfReadDesktopPicture(picture, sizeof(picture));
    if (m_strDesktopWallPaper == picture)
        return false;
    m_strDesktopWallPaper = picture;
    return true;
}

// ---- tray icon ----

void CScreensaverApp::AddTrayIcon()
{
    const std::string tip = m_strWallpaperName.substr(0, 127);
    // The program's own icon; the notification area takes files or theme
    // names, so it goes there as a picture file. Without one, the theme's
    // icon for wallpapers.
    char iconFile[1024] = {};
    const HICON icon = LoadIconA(m_hInstance, MAKEINTRESOURCEA(100));
    const char* iconName = icon && QfWriteIconFile(icon, "quillfern-wallpaper", iconFile, sizeof(iconFile))
                               ? iconFile
                               : "preferences-desktop-wallpaper";
    if (!QfTrayAdd(m_hMainWnd, "quillfern_wallpaper", iconName, tip.c_str()))
        LogPrint("No notification area icon; the wallpaper runs without one\n");
    m_uTaskbarCreatedMsg = RegisterWindowMessageA("TaskbarCreated");
    UpdateTrayMenu();
}

void CScreensaverApp::UpdateTrayMenu()
{
    // The menu as the flags are now, in the table's order and language.
    const char* keys[8] = {"Start",        "Stop",        "Restart",
                           "Enable sounds", "Enable music", "Settings...",
                           "Run at startup", "Exit"};
    std::string texts[8];
    for (int i = 0; i < 8; ++i)
        texts[i] = GetTrayText(keys[i]);
    const bool stopped = IsWallpaperStopped();
    m_bTrayShowsStopped = stopped;
    const QF_TRAY_ITEM items[] = {
        {1002, texts[0].c_str(), FALSE, stopped, FALSE, FALSE},
        {1003, texts[1].c_str(), FALSE, !stopped, FALSE, FALSE},
        {0, nullptr, TRUE, TRUE, FALSE, FALSE},
        {1007, texts[2].c_str(), FALSE, TRUE, FALSE, FALSE},
        {0, nullptr, TRUE, TRUE, FALSE, FALSE},
        {1008, texts[3].c_str(), FALSE, TRUE, TRUE, GetSoundsInWallpaper()},
        {1009, texts[4].c_str(), FALSE, TRUE, TRUE, GetMusicInWallpaper()},
        {0, nullptr, TRUE, TRUE, FALSE, FALSE},
        {1004, texts[5].c_str(), FALSE, TRUE, FALSE, FALSE},
        {0, nullptr, TRUE, TRUE, FALSE, FALSE},
        {1006, texts[6].c_str(), FALSE, TRUE, TRUE, GetRunAtStartup()},
        {0, nullptr, TRUE, TRUE, FALSE, FALSE},
        {1001, texts[7].c_str(), FALSE, TRUE, FALSE, FALSE},
    };
    QfTraySetMenu(items, sizeof(items) / sizeof(items[0]));
}

void CScreensaverApp::RemoveTrayIcon() { QfTrayRemove(); }

std::string CScreensaverApp::GetTrayText(const char* key)
{
    // The desktop shows UTF-8; the localized texts are in the language's
    // code page.
    return ConvertCodePageToUtf8(GetLocalizedText(key), GetLanguageTable().GetCurrentCodepage());
}

void CScreensaverApp::ShowBalloon(const char* textKey)
{
    const std::string title = m_strWallpaperName.substr(0, 63);
    const std::string text = GetLocalizedText(textKey).substr(0, 255);
    LogPrint("%s\n", text.c_str());
    QfTrayNotify(title.c_str(), GetTrayText(textKey).c_str(), 3000);
}

// ---- set-up, messages, end ----

void CScreensaverApp::SetUpWallpaper()
{
    if (!m_bWallpaperMode || !m_bDesktopTargetReady)
        return;
    if (m_dwCurrentAdapter < m_dwAdapterCount) {
        m_uWallpaperWidth = m_Adapters[m_dwCurrentAdapter].desktopMode.Width;
        m_uWallpaperHeight = m_Adapters[m_dwCurrentAdapter].desktopMode.Height;
    }
    ReadStartupEntry();
    AddTrayIcon();
    // Asking arms the platform's watch of the compositing manager.
    CompositionOn();
    // The watch starts from the picture the user has now.
    m_dwNextPictureCheck = GetTickCount();
    CheckWallpaperValueChanged();
}

bool CScreensaverApp::HandleWallpaperMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                             LRESULT* result)
{
    if (!m_bWallpaperMode || !m_bDesktopTargetReady)
        return false;
    const bool handled = HandleWallpaperCommand(window, message, wParam, lParam, result);
    // The menu shows the states as they are after the command.
    if (handled)
        UpdateTrayMenu();
    return handled;
}

bool CScreensaverApp::HandleWallpaperCommand(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result)
{
    *result = 0;
    switch (message) {
    case WM_DWMCOMPOSITIONCHANGED:
        LogPrint("WM_DWMCOMPOSITIONCHANGED\n");
        // A compositing manager that came or went leaves an X11 desktop
        // window and the root background working as they were: the
        // wallpaper goes on (in its place next to the icons). Only a desktop
        // that no longer keeps desktop windows stops it.
        if (!m_bDesktopChildWallpaper || QfWallpaperTechnique() == QF_WALLPAPER_WINDOW) {
            LogPrint("The wallpaper keeps drawing: its window works with and without a compositing manager\n");
            if (m_bDesktopChildWallpaper)
                RefreshDesktopHost();
            return true;
        }
        ShowBalloon("Wallpaper has been stopped.");
        m_bRenderingActive = 0;
        ShowDesktopWindows(SW_HIDE);
        return true;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 1001: ExitWallpaper(); return true;
        case 1002: StartWallpaper(); return true;
        case 1003: StopWallpaper(); return true;
        case 1004: OpenSettings(); return true;
        case 1006:
            MarkRunAtStartupChanged();
            SetRunAtStartup(!GetRunAtStartup());
            WriteStartupEntry();
            return true;
        case 1007: RestartWallpaper(); return true;
        case 1008: ToggleSoundsInWallpaper(); return true;
        case 1009: ToggleMusicInWallpaper(); return true;
        default: return false;
        }
    case WM_SETTINGCHANGE:
        if (wParam != 20)  // SPI_SETDESKWALLPAPER
            return false;
        m_dwNextPictureCheck = GetTickCount();  // looked at now, not on the next second
        if (m_bRenderingActive && CheckWallpaperValueChanged()) {
            StopWallpaper();
            ShowBalloon("Wallpaper has been stopped.");
        }
        return true;
    default: return false;
    }
}

void CScreensaverApp::EndWallpaper()
{
    if (!m_bWallpaperMode || !m_bDesktopTargetReady)
        return;
    WriteStartupEntry();
    RemoveTrayIcon();
    if (m_pDesktopLockable) {
        QfRestoreRootBackground();
        ReleaseDesktopPresenter();
    }
}
