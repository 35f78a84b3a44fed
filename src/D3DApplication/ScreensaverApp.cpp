// The screensaver application: construction, shared helpers, start-up,
// stored settings, display modes, filtering, font and installed files.
#include "Engine/ScreensaverApp.h"
#include "Engine/Map.h"

#include <mmsystem.h>
#include <qf_host_api.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winver.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Engine/BitmapFont.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/CrashReport.h"
#include "Engine/LanguageTable.h"
#include "Engine/Log.h"
#include "Engine/MouseInput.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"
#include "ScreensaverState.h"

namespace {

// Builds the screensaver or animated-wallpaper application on CD3DApplication. It holds pure
// helper rules in ScreensaverRules, registry-backed settings, a start-up with a single-instance
// check, the display-mode choice, sampler setup, font loading and a search for installed files.
// The constructor reads command-line switches, registry flags and the file version.
// CreateApplication then runs the start-up steps in order (error screens, instance mutex, log,
// crash handler, tuning, settings) before handing over to the base class, and PrepareCreation
// reloads the settings and picks the display mode before the device is made. GetSettingInt treats
// a missing or non-integer setting as 0.
const char kMakerKey[] = "Software\\Tarvexa";

// The settings key of one product, below the maker key.
std::string ProductKey(const std::string& screensaverName) { return std::string(kMakerKey) + "\\" + screensaverName; }

}  // namespace

// ---- rules ----

namespace ScreensaverRules {

// Codes 0 to 3 and 5 give fixed width-to-height ratios (code 2 gives 16/9), code 4 gives the
// monitor's own ratio, and any other code gives the ratio already in use.
float MonitorAspectForCode(int code, float monitorAspect, float inUse)
{
    switch (code) {
    case 0: return 1.25f;
    case 1: return 1.3333334f;
    case 2: return 1.7777778f;
    case 3: return 1.6f;
    case 4: return monitorAspect;
    case 5: return 2.3333333f;
    default: return inUse;
    }
}

// The thresholds are inclusive: a back buffer 1024 pixels wide gets scales[2], and anything wider
// than 1280 gets 1.0.
float TextScaleForWidth(UINT w, const float scales[4])
{
    if (w <= 640)
        return scales[0];
    if (w <= 800)
        return scales[1];
    if (w <= 1024)
        return scales[2];
    if (w <= 1280)
        return scales[3];
    return 1.0f;
}

// Shrinks the viewport to the target ratio and centres it; p corrects for non-square pixels when
// the monitor's ratio differs from the resolution's. For 1280x1024 on a 1.25 monitor (p = 1) with
// a 16/9 target, the height becomes 720 and Y moves down by 152. For 1920x1080 on a 16/9 monitor
// with a 1.25 target, the width becomes 1350 and X moves right by 285. A zero-size viewport or a
// non-positive target is returned unchanged.
D3DVIEWPORT9 LetterboxViewport(const D3DVIEWPORT9& full, float target, float monitorAspect)
{
    D3DVIEWPORT9 vp = full;
    if (full.Width == 0 || full.Height == 0 || target <= 0.0f)
        return vp;
    const float W = static_cast<float>(full.Width), H = static_cast<float>(full.Height);
    const float a = W / H;
    const float p = monitorAspect * H / W;
    if (target > a) {
        vp.Height = static_cast<DWORD>(W / target * p);
        vp.Y = full.Y + static_cast<DWORD>((H - vp.Height) * 0.5f);
    } else {
        vp.Width = static_cast<DWORD>(H * target / p);
        vp.X = full.X + static_cast<DWORD>((W - vp.Width) * 0.5f);
    }
    return vp;
}

bool ParseFrameLimit(const std::string& text, int* value)
{
    // Accepts leading blanks, one sign and at least one digit, and ignores anything after the
    // digits, so "60fps" gives 60 and "fps" fails. On every failure, value is left untouched.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Stopping just above INT_MAX keeps the long long from overflowing and still lets
        // "-2147483648" through. "2147483648" passes this check but fails the range test below.
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *value = static_cast<int>(v);
    return true;
}

void ModifyTextureSize(bool highQuality, UINT& width, UINT& height)
{
    if (highQuality)
        return;
    // Halving stops at one texel: a 1 x 1 texture stays 1 x 1.
    width = width > 1 ? width >> 1 : width;
    height = height > 1 ? height >> 1 : height;
}

BYTE ColorComponentByte(float c)
{
    // NaN and non-positive values give 0; 0.5 rounds to 128.
    if (c >= 1.0f)
        return 255;
    if (!(c > 0.0f))
        return 0;
    return static_cast<BYTE>(c * 255.0f + 0.5f);
}

unsigned LoadingPercent(unsigned count, unsigned total)
{
    if (total == 0)
        return 100;
    // A total of 0 counts as done, and 3 of 4 gives 75. The product is taken in 64 bits, so a
    // large count cannot overflow it.
    unsigned long long p = static_cast<unsigned long long>(count) * 100ull / total;
    return static_cast<unsigned>(static_cast<BYTE>(p));
}

std::string LanguageCodeForRegistryText(const std::string& text)
{
    // Only these exact texts select another language. Anything else, including an empty value from
    // a failed read, means English.
    if (text == "3: de")
        return "de";
    if (text == "3: fr")
        return "fr";
    if (text == "3: ru")
        return "ru";
    return "en";
}

bool StartedByExplorer(const std::vector<ProcessEntry>& processes, DWORD self)
{
    // One pass handles either order in the list. If this process comes first, its parent id is
    // kept and compared with the next explorer.exe; if an explorer.exe comes first, that first id
    // is compared when this process appears. Names are compared without regard to case, and no
    // match means false.
    DWORD parent = 0, explorer = 0;
    for (const ProcessEntry& p : processes) {
        if (p.id == self) {
            if (explorer)
                return p.parent == explorer;
            parent = p.parent;
        }
        std::string lower = p.name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "explorer.exe") {
            if (parent)
                return p.id == parent;
            if (!explorer)
                explorer = p.id;
        }
    }
    return false;
}

std::string FormatLoadingText(const std::string& localized, unsigned percent)
{
    // The text is data (it may come from a translation): its first integer
    // conversion takes the percentage and "%%" becomes "%"; everything else
    // is copied as it stands.
    std::string out;
    // For "Loading %d%%" and 42 the result is "Loading 42%". Digits, '.' and '-' after '%' are
    // taken as part of a conversion. Any other '%' and all later conversions are copied as plain
    // text, so "%s" stays "%s".
    bool numberDone = false;
    for (size_t i = 0; i < localized.size(); ++i) {
        char c = localized[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < localized.size() && localized[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < localized.size() && (std::isdigit(static_cast<unsigned char>(localized[j])) ||
                                        localized[j] == '.' || localized[j] == '-'))
            ++j;
        if (!numberDone && j < localized.size() && (localized[j] == 'i' || localized[j] == 'd' || localized[j] == 'u')) {
            out += std::to_string(percent);
            numberDone = true;
            i = j;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace ScreensaverRules

// ---- construction ----

CScreensaverApp::CScreensaverApp(const std::string& commandLine)
    : CD3DApplication(commandLine), m_pFont(new BitmapFont()), m_pText(new CachedText()),
      m_pStatsTimer(new CLocalTimer())
{
    m_bUse64BitView = IsWow64();
    // The switches are plain substring matches anywhere in the command line: "/w" selects
    // wallpaper mode and "/a" autorun.
    m_bWallpaperMode = commandLine.find("/w") != std::string::npos ? 1 : 0;
    const bool autorun = commandLine.find("/a") != std::string::npos;
    m_strScreensaverName = m_strApplicationName + " 3D Screensaver";
    m_iScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    m_iScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (m_bWallpaperMode)
        m_fFrameRateCap = 25.0f;

    std::string text;
    // The frame-rate key flag is read only outside wallpaper mode and is true only for the exact
    // text "1". A failed read leaves the member as it was.
    if (!m_bWallpaperMode && SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "EnableShowFPS", text,
                                                          m_bUse64BitView)))
        m_bFrameRateKeyEnabled = text == "1";
    text.clear();
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVSync", text, m_bUse64BitView)))
        m_bVSync = text == "1" ? 1 : 0;

    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, sizeof(path))) {
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(path, &handle);
        if (size) {
            std::vector<BYTE> block(size + 1);
            VS_FIXEDFILEINFO* info = nullptr;
            UINT len = 0;
            if (GetFileVersionInfoA(path, handle, size, block.data()) &&
                VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &len) && info) {
                char version[32];
                // The high double word of the file version holds the major and minor numbers:
                // 0x00030002 gives "3.2".
                std::snprintf(version, sizeof(version), "%u.%u", info->dwFileVersionMS >> 16,
                              info->dwFileVersionMS & 0xFFFF);
                m_strVersionText = version;
            }
        }
    }
    if (m_bWallpaperMode && autorun) {
        // Started to switch the start with the session on: the entry is
        // written before the wallpaper starts.
        m_bStartWithWindows = true;
        m_bWriteStartupEntry = true;
        WriteStartupEntry();
        m_bStartWithWindows = false;
        m_bWriteStartupEntry = false;
    }
}

CScreensaverApp::~CScreensaverApp()
{
    // The text cache goes before the font it was given in SetupFont.
    m_HotKeys.clear();
    m_pText.reset();
    m_pFont.reset();
    // A run ended by WM_QUIT leaves without the device objects' deletion.
    delete m_pLoadingCapture;
    m_pLoadingCapture = nullptr;
    delete m_pSplash;
    m_pSplash = nullptr;
    delete m_pDebugInfo;
    m_pDebugInfo = nullptr;
}

int CScreensaverApp::GetSettingInt(const char* name)
{
    if (!m_Settings.HasItem(name, CSettingsItem::KIND_INT))
        return 0;
    return m_Settings.GetItem(name).GetInt();
}

float CScreensaverApp::GetMonitorAspect()
{
    // Uses the ratio of the current monitor's rectangle and falls back to m_fAspectRatio when the
    // rectangle is empty. An adapter index past kMaxMonitors reads monitor 0.
    float monitor = m_fAspectRatio;
    const MonitorRecord& mon = m_Monitors[m_dwCurrentAdapter < kMaxMonitors ? m_dwCurrentAdapter : 0];
    const LONG w = mon.rect.right - mon.rect.left, h = mon.rect.bottom - mon.rect.top;
    if (w > 0 && h > 0)
        monitor = static_cast<float>(w) / static_cast<float>(h);
    return ScreensaverRules::MonitorAspectForCode(GetSettingInt("MonitorAspectRatio"), monitor,
                                                  m_fAspectRatio);
}

float CScreensaverApp::GetTextScale()
{
    return ScreensaverRules::TextScaleForWidth(m_BackBufferDesc.Width, m_TextScales);
}

bool CScreensaverApp::IsStartedByExplorer()
{
    // Collects every process id, parent id and executable name, then leaves the decision to
    // StartedByExplorer. A failed snapshot means false.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return false;
    std::vector<ScreensaverRules::ProcessEntry> list;
    PROCESSENTRY32 e;
    e.dwSize = sizeof(e);
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
        list.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
    CloseHandle(snap);
    return ScreensaverRules::StartedByExplorer(list, GetCurrentProcessId());
}

void CScreensaverApp::ModifyTextureSize(UINT& width, UINT& height)
{
    ScreensaverRules::ModifyTextureSize(m_iHighQualityTextures != 0, width, height);
}

// ---- services: language, build hash, hot keys, device restore ----

std::string CScreensaverApp::GetLanguageCode()
{
    std::string text;
    // A failed read leaves the text empty, which means English.
    ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(m_strScreensaverName).c_str(), "Language", text,
                       m_bUse64BitView);
    return ScreensaverRules::LanguageCodeForRegistryText(text);
}

void CScreensaverApp::SelectLanguageOnce()
{
    // Runs once per application object, while the table's selection is process-wide. A code page
    // of 0 leaves the ANSI code page alone.
    if (m_bLanguageSelected)
        return;
    LanguageTable& table = GetLanguageTable();
    table.SelectLanguage(GetLanguageCode());
    table.SelectTextBlock("Screensaver");
    // Translations come in the language's code page: message boxes and
    // window titles read the program's texts in it.
    if (const unsigned codePage = table.GetCurrentCodepage())
        QfSetAnsiCodePage(codePage);
    m_bLanguageSelected = true;
}

std::string CScreensaverApp::GetLocalizedText(const std::string& text)
{
    SelectLanguageOnce();
    return GetLanguageTable().Translate(text);
}

std::string CScreensaverApp::GetBuildHash()
{
    // The value is cached after the first read. When the resource is missing or empty, the lookup
    // runs again on each call.
    if (m_strBuildHash.empty()) {
        HRSRC res = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
        HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
        const char* data = h ? static_cast<const char*>(LockResource(h)) : nullptr;
        if (data) {
            DWORD size = SizeofResource(nullptr, res);
            // strnlen stops at the first NUL within the resource, and trailing line breaks are
            // trimmed.
            m_strBuildHash.assign(data, strnlen(data, size));
            while (!m_strBuildHash.empty() && (m_strBuildHash.back() == '\n' || m_strBuildHash.back() == '\r'))
                m_strBuildHash.pop_back();
        }
    }
    return m_strBuildHash;
}

void CScreensaverApp::AddHotKey(int keyCode, int message, const std::string& keyText, const std::string& helpText,
                                std::function<bool(int)> handler)
{
    THotKeyInfo info;
    info.keyCode = keyCode;
    info.message = message;
    info.handler = std::move(handler);
    info.keyText = keyText;
    info.helpText = helpText;
    info.argument = keyCode;
    m_HotKeys.push_back(std::move(info));
}

HRESULT CScreensaverApp::RestoreDeviceObjects()
{
    // The global timer resumes only when the reset succeeds. Filtering and render states are
    // applied again because a reset device has lost them.
    if (CRenderStateManager::GetInstance()->ResetDevice(&m_PresentParams))
        m_pGlobalTimer->Resume();
    ApplyTextureFiltering();
    return S_OK;
}

// ---- stored settings ----

void CScreensaverApp::DeclareSettings()
{
    struct Default {
        const char* name;
        int value;
    };
    // Each call restores these defaults. LoadStoredSettings runs it before the registry is read.
    static const Default kDefaults[] = {
        {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},     {"ShowFPS", 0},
        {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
        {"MusicVolumePercentage", 100}, {"DisableSound", 0},         {"DisableMusic", 0},
        {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},       {"HighQualityTextures", 1},
    };
    for (const Default& d : kDefaults)
        m_Settings.GetItem(d.name) = CSettingsItem(d.value);
}

int CScreensaverApp::LoadStoredSettings()
{
    LogPrint("Reading m_Settings\n");
    DeclareSettings();
    // Logs a quality that is present before the stored settings are read.
    if (m_Settings.HasItem("GraphicsQuality", CSettingsItem::KIND_INT))
        LogPrint("Autodetected graphics quality: %i\n", m_Settings.GetItem("GraphicsQuality").GetInt());
    if (!m_Settings.Load(HKEY_LOCAL_MACHINE, ProductKey(m_strScreensaverName).c_str()))
        LogPrint("Warning: Can't load m_Settings!\n");
    // The qualities run from 0 to 4; every part reads the stored value, so a
    // value from elsewhere is held to that range here, once for all of them.
    if (m_Settings.HasItem("GraphicsQuality", CSettingsItem::KIND_INT)) {
        const int quality = m_Settings.GetItem("GraphicsQuality").GetInt();
        // For example, 7 becomes 4 and -1 becomes 0.
        if (quality < 0 || quality > 4)
            m_Settings.GetItem("GraphicsQuality") = CSettingsItem(quality < 0 ? 0 : 4);
    }
    // Always returns 0; a failed load is only logged.
    return 0;
}

// ---- start-up ----

namespace {

// The framework's error hook: a failure it logged as "Error in ..." is
// reported as a crash is. The user is told that the screensaver must close
// and may send the log (there is no crash dump: nothing crashed); the
// process then ends with exit code 1.
void ReportFrameworkError() { SendErrorReport({g_Log.GetFileName()}, std::string()); }

}  // namespace

HRESULT CScreensaverApp::CreateApplication(HINSTANCE instance)
{
    SetCrashReportName(m_strScreensaverName);
    const std::string commandLine = GetCommandLineA() ? GetCommandLineA() : "";
    // CheckSceneFile passes this switch when it restarts the program. That run only shows the
    // message and exits with code 0.
    if (commandLine.find("/SHOWNORES") != std::string::npos) {
        MessageBoxA(nullptr, GetLocalizedText("Can't find the resource file! Please reinstall screensaver.").c_str(),
                    GetLocalizedText("Error!").c_str(), MB_ICONERROR);
        std::exit(0);
    }
    if (commandLine.find("/SHOWEXCEPTION") != std::string::npos) {
        LoadStoredSettings();
        ShowCrashReport(m_strApplicationName);
    }

    const bool wallpaper = m_bWallpaperMode != 0;
    const std::string mutexName = wallpaper ? "Tarvexa Animated Wallpaper mutex" : m_strScreensaverName + " mutex";
    const std::string eventName = wallpaper ? "Tarvexa Animated Wallpaper event" : m_strScreensaverName + " event";
    // Asks for ownership at creation. When the mutex already exists, the handle refers to it
    // without ownership, which GetLastError reports.
    m_hSingleInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName.c_str());
    if (m_hSingleInstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another screensaver runs: this start is not needed, which is no
        // failure of the program (the entry ends with exit code 0).
        if (!wallpaper)
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        // Ask the running wallpaper to end, and take the mutex when it is
        // gone. Bounded: a wallpaper that neither ends nor can be asked
        // (no event) must not keep the new one waiting forever.
        HANDLE other = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
        DWORD wait = WAIT_TIMEOUT;
        // Up to 100 waits of 100 ms each, about ten seconds, with the other instance's event set
        // before each wait. An abandoned mutex also ends the loop, and this process then owns it.
        for (int attempt = 0; attempt < 100 && wait == WAIT_TIMEOUT; ++attempt) {
            if (other)
                SetEvent(other);
            wait = WaitForSingleObject(m_hSingleInstanceMutex, 100);
        }
        if (other)
            CloseHandle(other);
        if (wait == WAIT_TIMEOUT) {
            LogPrint("The running wallpaper did not end; this one exits\n");
            return E_FAIL;
        }
    }
    // The event is auto-reset and starts clear. OnIdle closes this instance when a later start
    // sets it.
    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());

    // Testing mode keeps the default random seed, so runs repeat.
    if (!m_bTestingMode)
        srand(static_cast<unsigned>(time(nullptr)));

    {
        SYSTEMTIME st;
        GetSystemTime(&st);
        char notice[64];
        std::snprintf(notice, sizeof(notice), " (c) %u", static_cast<unsigned>(st.wYear));
        m_strErrorCaption = (wallpaper ? m_strWallpaperName : m_strScreensaverName) + notice;
        m_strWndTitle = m_strErrorCaption;
    }

    std::string disable, root;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableLogging", disable, m_bUse64BitView);
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "LogsRootDir", root, m_bUse64BitView);
    // Logging is on unless DisableLogging is exactly "1". LogsRootDir, when set, gets a trailing
    // backslash if it ends without a separator.
    if (disable != "1") {
        std::string path;
        if (!root.empty()) {
            if (root.back() != '\\' && root.back() != '/')
                root += '\\';
            path = root + m_strApplicationName + ".log";
        } else {
            // The log lives in the user's state folder, where it can be
            // written, never in a system folder.
            path = GetDefaultLogFolder() + m_strApplicationName + ".log";
        }
        OpenLogFile(path.c_str());
    }
    LogPrint("%s %s (%s %s)\n", (wallpaper ? m_strWallpaperName : m_strScreensaverName).c_str(),
             m_strVersionText.c_str(), __DATE__, __TIME__);
    LogPrint("Build Hash: %s\n", GetBuildHash().c_str());

    InstallCrashHandler();
    SetErrorHook(&ReportFrameworkError);
    m_Tuning.LoadFromResource();

    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(m_strScreensaverName).c_str(), "AppPath", appPath,
                       m_bUse64BitView);
    LogPrint("Installation directory: %s\n", appPath.c_str());

    m_Tuning.SetChangeHandler(this);
    LoadStoredSettings();

    // A negative stored monitor becomes adapter 0.
    m_dwCurrentAdapter = static_cast<DWORD>(std::max(0, GetSettingInt("CurMonitor")));
    m_bMultiHead = GetSettingInt("EnableMultiMonitorMode") != 0;
    m_bShowBlackScreens = GetSettingInt("ShowBlackScreens") != 0;
    m_bAntialiasing = GetSettingInt("EnableAntialiasing") != 0;
    m_dwAntialiasingQuality = static_cast<DWORD>(GetSettingInt("AntialiasingQualityLevel"));

    m_uReloadMessage = RegisterWindowMessageA("TarvexaReloadRegInfoMessage");
    if (GetSettingInt("DisableMonitorSleep"))
        m_bDisableMonitorSleep = 1;

    // When Explorer is this process's parent, start-up waits five seconds before going on.
    if (wallpaper && IsStartedByExplorer()) {
        LogPrint("Autorun\n");
        SleepAtTimerResolution(5000);
    }
    // DirectInput reads this instance when it is first created, so the instance is set before the
    // base class starts.
    SetDirectInputInstance(instance);
    HRESULT hr = CD3DApplication::CreateApplication(instance);
    // Any success code, such as S_FALSE, is returned as 0; failures pass through.
    return hr >= 0 ? 0 : hr;
}

void CScreensaverApp::OnIdle()
{
    // A zero wait only polls the event, which a later wallpaper start sets.
    if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0) {
        m_bRenderingActive = 0;
        if (m_hMainWnd)
            PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
}

// ---- display modes, filtering, font, installed files ----

HRESULT CScreensaverApp::PrepareCreation()
{
    LoadStoredSettings();
    if (m_Settings.HasItem("GraphicsQuality", CSettingsItem::KIND_INT))
        LogPrint("Setting graphics quality: %i\n", m_Settings.GetItem("GraphicsQuality").GetInt());
    // The Windowed tuning value is created as 0 when the tuning text lacks it, so the read below
    // has a value.
    if (!m_Tuning.FindLeaf("Windowed"))
        m_Tuning.GetValueRefWithDefault("Windowed", 0.0f);
    m_bWindowedMode = static_cast<int>(m_Tuning.GetValueRef("Windowed"));
    if (m_bWallpaperMode || QfIsHosted()) {
        // Also inside a screensaver host's window, which sets the size.
        LogPrint("Switching to windowed mode\n");
        m_bWindowedMode = 1;
    }
    // A host gives each monitor a window of its own: windows of ours over
    // the other monitors would cover what the host shows there.
    if (QfIsHosted()) {
        m_bMultiHead = 0;
        m_bShowBlackScreens = 0;
    }
    ChooseDisplayMode(m_dwCurrentAdapter);
    return S_OK;
}

void CScreensaverApp::ChooseDisplayMode(DWORD adapter)
{
    // An adapter index past the enumerated adapters is ignored.
    if (adapter >= m_dwAdapterCount)
        return;
    AdapterRecord& a = m_Adapters[adapter];
    DeviceRecord& d = a.devices[a.currentDevice];
    d.currentMode = 0;
    // Reads the per-adapter setting, such as ModeWidth1 for adapter 1, and falls back to the plain
    // name.
    auto read = [&](const char* name) {
        char numbered[64];
        std::snprintf(numbered, sizeof(numbered), "%s%u", name, adapter);
        CSettingsItem& item = m_Settings.GetItemWithFallback(numbered, name);
        return item.GetInt();
    };
    const int useDesktop = read("UseDesktopRes");
    D3DDISPLAYMODE mode = {static_cast<UINT>(read("ModeWidth")), static_cast<UINT>(read("ModeHeight")), 0,
                           static_cast<D3DFORMAT>(read("ModeFormat"))};
    // Wallpaper mode always uses the desktop mode.
    const bool desktop = useDesktop != 0 || m_bWallpaperMode;
    if (desktop && m_pD3D)
        m_pD3D->GetAdapterDisplayMode(adapter, &mode);
    // The best match: the exact mode, else the mode of that size in the
    // desktop format, else the desktop mode itself.
    DWORD index = FindModeIndex(adapter, mode.Width, mode.Height, mode.Format);
    // For example, a stored 1600x900 that the adapter lacks is tried again in the desktop format;
    // failing that, the desktop's own size and format are used.
    if (d.modeCount && (d.modes[index].width != mode.Width || d.modes[index].height != mode.Height)) {
        index = FindModeIndex(adapter, mode.Width, mode.Height, a.desktopMode.Format);
        if (d.modes[index].width != mode.Width || d.modes[index].height != mode.Height)
            index = FindModeIndex(adapter, a.desktopMode.Width, a.desktopMode.Height, a.desktopMode.Format);
    }
    // An index past the mode list falls back to mode 0.
    d.currentMode = index < d.modeCount ? index : 0;
    std::string monitor = "(unknown)";
    // If several monitors sit on this adapter, the last one names it in the log.
    for (DWORD i = 0; i < m_dwMonitorCount; ++i)
        if (m_Monitors[i].adapterIndex == static_cast<int>(adapter))
            monitor = m_Monitors[i].monitorName;
    LogPrint("Monitor %s:\n", monitor.c_str());
    const char* format = GetD3DFormatName(mode.Format);
    LogPrint(desktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n", mode.Width,
             mode.Height, format);
    LogPrint("Supported texture formats for %s:\n", format);
    LogSupportedTextureFormats(0, mode.Format);
    LogPrint("Supported depth/stencil buffer formats for %s:\n", format);
    LogSupportedDepthFormats(mode.Format);
    LogPrint("Supported render target texture formats for %s:\n", format);
    LogSupportedTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
    LogPrint("\n");
}

void CScreensaverApp::ApplyTextureFiltering()
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD f = m_DeviceCaps.TextureFilterCaps;
    const bool noAniso = GetSettingInt("DisableAnisotropicFiltering") != 0;
    // Each of the 8 samplers gets the best filter the caps allow: anisotropic unless
    // DisableAnisotropicFiltering is set, then linear, then point. With none of these, the state
    // is left as it was.
    for (DWORD s = 0; s < 8; ++s) {
        if (!noAniso && (f & D3DPTFILTERCAPS_MAGFANISOTROPIC))
            rs->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
        else if (f & D3DPTFILTERCAPS_MAGFLINEAR)
            rs->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        else if (f & D3DPTFILTERCAPS_MAGFPOINT)
            rs->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        if (!noAniso && (f & D3DPTFILTERCAPS_MINFANISOTROPIC))
            rs->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        else if (f & D3DPTFILTERCAPS_MINFLINEAR)
            rs->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        else if (f & D3DPTFILTERCAPS_MINFPOINT)
            rs->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
    if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
        const DWORD id = m_dwAdapterCount ? m_Adapters[0].identifier.DeviceId : 0;
        // The mip filter is not set when adapter 0 has one of the device ids listed here.
        const bool listed = id == 0x0020 || id == 0x0028 || id == 0x0029 || id == 0x002C || id == 0x002D || id == 0x00A0;
        if (!listed) {
            // Linear is preferred over point; with neither, the mip filter stays as it was.
            const DWORD mip = (f & D3DPTFILTERCAPS_MIPFLINEAR)  ? D3DTEXF_LINEAR
                              : (f & D3DPTFILTERCAPS_MIPFPOINT) ? D3DTEXF_POINT
                                                                : D3DTEXF_NONE;
            if (mip != D3DTEXF_NONE)
                for (DWORD s = 0; s < 8; ++s)
                    rs->SetSamplerState(s, D3DSAMP_MIPFILTER, mip);
        }
    }
    rs->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    rs->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    rs->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    rs->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    rs->SetRenderState(D3DRS_LIGHTING, TRUE);
    rs->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_CLIPPING, TRUE);
    rs->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    rs->SetRenderState(D3DRS_ALPHAREF, 0);
    // The mip levels of every texture map loaded from here on; 0 asks for a
    // full chain. A value from the tuning text outside any texture's chain
    // (negative, huge) is taken as a full chain rather than wrapped.
    const float mips = m_Tuning.GetValueRef("MipMapNumber");
    // 3.7 gives 3 levels, while 0, a negative value or 40 give 0, a full chain.
    const UINT levels = mips >= 1.0f && mips < 32.0f ? static_cast<UINT>(mips) : 0u;
    Map::diffuseMipLevels = levels;
    Map::diffuseAlphaMipLevels = levels;
    Map::alphaMipLevels = levels;
    Map::lightMipLevels = levels;
}

void CScreensaverApp::SetupFont()
{
    // The fonts are built-in resources; a font file in the current folder
    // is never read instead.
    const bool russian = GetLanguageCode() == "ru";
    // The Russian font's character bytes are code page 1251, and its kerning
    // pairs are read through it.
    m_pFont->SetCodePage(russian ? 1251 : 1252);
    m_pFont->LoadFromResource(russian ? "rusfont.fnt" : "newfont.fnt");
    // A font that reports no line height is treated as 15 pixels high.
    const int lineHeight = m_pFont->GetLineHeight() > 0 ? m_pFont->GetLineHeight() : 15;
    // Text is sized relative to a 768-line screen and a 15-pixel line: a 1080-line back buffer, a
    // 15-pixel font and a text scale of 1 give 1.40625.
    m_fFontScale = (m_BackBufferDesc.Height / 768.0f) * 15.0f / lineHeight * GetTextScale();
    m_FontColor[0] = m_FontColor[1] = m_FontColor[2] = 110 / 255.0f;
    m_FontColor[3] = 1.0f;
    m_pText->SetFont(m_pFont.get());
}

std::string CScreensaverApp::FindInstalledFile(const std::string& fileName)
{
    // Builds candidate paths in order of priority and returns the first that exists, or an empty
    // string if none does.
    std::vector<std::string> candidates;
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, sizeof(path))) {
        std::string own = path;
        size_t slash = own.find_last_of("\\/");
        // The program's own folder is tried first.
        candidates.push_back(own.substr(0, slash == std::string::npos ? 0 : slash + 1) + fileName);
    }
    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey(m_strScreensaverName).c_str(), "AppPath", appPath,
                       m_bUse64BitView);
    if (!appPath.empty()) {
        // AppPath from the product key comes next. Only when it is empty are the install locations
        // of the two uninstall entries tried, read without the 64-bit view.
        candidates.push_back(appPath + "\\" + fileName);
    } else {
        for (const std::string& entry : {m_strScreensaverName + "_is1", m_strScreensaverName + " and Animated Wallpaper_is1"}) {
            std::string location;
            ReadRegistryString(HKEY_LOCAL_MACHINE,
                               ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + entry).c_str(),
                               "InstallLocation", location, false);
            if (!location.empty())
                candidates.push_back(location + "\\" + fileName);
        }
    }
    char programs[MAX_PATH] = {};
    // The last candidate is a folder named after the scene under Program Files.
    if (SHGetSpecialFolderPathA(nullptr, programs, CSIDL_PROGRAM_FILES, FALSE))
        candidates.push_back(std::string(programs) + "\\" + m_strSceneId + "\\" + fileName);
    // The current folder is not searched: a file planted there must not
    // replace the installation's own.
    for (const std::string& c : candidates)
        if (GetFileAttributesA(c.c_str()) != INVALID_FILE_ATTRIBUTES)
            return c;
    return std::string();
}

std::string CScreensaverApp::CheckSceneFile()
{
    std::string found = FindInstalledFile(m_strSceneId + ".sss");
    if (!found.empty()) {
        size_t slash = found.find_last_of("\\/");
        // Returns the folder with its trailing separator.
        return slash == std::string::npos ? std::string() : found.substr(0, slash + 1);
    }
    LogPrint("ERROR: Can't find external SSS file\n");
    // The log is closed first, because on a successful restart this process exits below without
    // returning.
    g_Log.CloseFile();
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    // The program restarts itself with its own path as the program to run,
    // so the path is never split at a blank.
    std::string commandLine = std::string("\"") + self + "\" /SHOWNORES";
    STARTUPINFOA si = STARTUPINFOA();
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = PROCESS_INFORMATION();
    // The new process shows the missing-resource message, and this one ends with code 1. If the
    // restart fails, an empty folder is returned.
    if (CreateProcessA(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::exit(1);
    }
    return std::string();
}
