// The screensaver application: everything a screensaver or an animated
// wallpaper needs around a scene (identity texts, stored settings, tuning
// tree, hot keys, loading screen, overlays, frame statistics). Abstract: the
// scene application supplies the scene through the pure operations.
#pragma once

#include "Engine/D3DApplication.h"
#include "Engine/SettingsTree.h"
#include "Engine/TuningControl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class BitmapFont;
class CachedText;
class CDebugInfo;
class CLocalTimer;
class CRenderStateManager;
class CRenderToTexture;

struct THotKeyInfo {
    int keyCode = 0;
    int message = 0;
    std::function<bool(int)> handler;
    std::string keyText;
    std::string helpText;
    int argument = 0;
};

// Pure helpers of the shell's rules (used by the class and its tests).
namespace ScreensaverRules {
// Aspect ratio of a "MonitorAspectRatio" code; monitorAspect for code 4,
// inUse for an unknown code.
float MonitorAspectForCode(int code, float monitorAspect, float inUse);
// Text scale by back-buffer width: 1.5, 1.35, 1.2, 1.1 or 1.0.
float TextScaleForWidth(UINT width, const float scales[4]);
// The letterbox viewport for a target aspect ratio and a monitor aspect.
D3DVIEWPORT9 LetterboxViewport(const D3DVIEWPORT9& full, float targetAspect, float monitorAspect);
// "CustomFPSLimit": the number at the start of the text (blanks and a sign
// allowed). False (and nothing set) when the text starts with no number or
// the number leaves the 32-bit range.
bool ParseFrameLimit(const std::string& text, int* value);
// The texture-size modifier: halves both sides unless high quality, never
// below 1 x 1.
void ModifyTextureSize(bool highQuality, UINT& width, UINT& height);
// A colour component as a byte for loading-screen colours (0..1 clamped).
BYTE ColorComponentByte(float c);
// The loading percentage of count of total, as an unsigned byte; a total of
// 0 counts as finished.
unsigned LoadingPercent(unsigned count, unsigned total);
// The language code of the registry text "3: de" etc.
std::string LanguageCodeForRegistryText(const std::string& text);
// IsStartedByExplorer's walk over a process list (id, parent id, name).
struct ProcessEntry {
    DWORD id;
    DWORD parent;
    std::string name;
};
bool StartedByExplorer(const std::vector<ProcessEntry>& processes, DWORD self);
// Expands the localized loading text with the percentage. Only the one
// "%.1i%%"-style number is taken from the text; any other conversion in a
// translation is shown as it stands, never read as a format.
std::string FormatLoadingText(const std::string& localized, unsigned percent);
}  // namespace ScreensaverRules

class CScreensaverApp : public CD3DApplication, public TuningControl::CChangeHandler {
public:
    explicit CScreensaverApp(const std::string& commandLine);
    ~CScreensaverApp() override;

    // Framework overrides.
    HRESULT PrepareCreation() override;
    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT UpdateFrame() override = 0;
    HRESULT RenderFrame() override;
    HRESULT DeleteResources() override;
    void OnIdle() override;
    void ChooseDisplayMode(DWORD adapter) override;
    HRESULT CreateApplication(HINSTANCE instance) override;
    int RunApplication() override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    std::string GetLocalizedText(const std::string& text) override;
    std::string GetApplicationName() override { return m_strApplicationName; }
    std::string GetSceneName() override { return m_strSceneId; }
    std::string GetVersionText() override { return m_strVersionText; }
    std::string GetLanguageCode() override;
    std::string GetBuildHash() override;

    // Own virtual operations, in slot order.
    virtual void StartLoopingSounds() {}
    virtual void DrawLoadingScreen(unsigned increment);
    virtual void DrawHotKeyList(D3DCOLOR colour, unsigned x, unsigned y, unsigned lineHeight);
    virtual void OnDrawLoadingScreen() {}
    virtual int GetScreenMessage();
    virtual void ShowHelp();
    virtual std::string FindInstalledFile(const std::string& fileName);
    virtual std::string CheckSceneFile();
    virtual bool OnKeyOrButton(HWND window, UINT message, WPARAM key, LPARAM lParam);
    virtual bool OnMouseMove(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnDebugKey(HWND window, UINT message, WPARAM key, LPARAM lParam);
    virtual bool OnTuningKey(HWND window, UINT message, WPARAM key, LPARAM lParam);
    virtual HRESULT LoadScene() = 0;
    virtual void InitSound();
    virtual int LoadStoredSettings();
    virtual void DeclareSettings();
    virtual void ApplySoundVolume(int percent);
    virtual void DeleteSounds() {}
    virtual void DeleteScene() = 0;
    virtual void UpdateSounds() {}
    virtual void RenderScene() = 0;
    virtual void ApplyTextureFiltering();
    virtual bool HandleHotKey(int key);
    virtual void AddHotKey(int keyCode, int message, const std::string& keyText, const std::string& helpText,
                           std::function<bool(int)> handler);

    void OnValueChanged(const std::string&, const float&) override {}

    // The loading-progress routine behind the scene's and the sound loader's
    // progress reports: counts, redraws when due and pumps the messages.
    int OnLoadingProgress();
    // The texture-size modifier that texture maps consult before loading.
    void ModifyTextureSize(UINT& width, UINT& height);

    // A stored setting's integer; 0 when it is missing or of another kind.
    int GetSettingInt(const char* name);
    float GetMonitorAspect();
    bool IsStartedByExplorer();
    float GetTextScale();
    void SetupFont();

    // Identity texts.
    std::string m_strApplicationName = "Simple";
    std::string m_strScreensaverName;
    std::string m_strWallpaperName;
    std::string m_strSceneId = "simple";
    std::string m_strVersionText = std::string(1, '\x01');
    std::string m_strBuildHash;

    int m_iScreenWidth = 0;
    int m_iScreenHeight = 0;
    HANDLE m_hSingleInstanceMutex = nullptr;
    HANDLE m_hQuitEvent = nullptr;
    HANDLE m_hDesktopChangeEvent = nullptr;
    HKEY m_hDesktopKey = nullptr;
    UINT m_uTaskbarCreatedMsg = 0;
    UINT m_uReloadMessage = 0;
    std::string m_strSavedWallpaper;

    std::unique_ptr<BitmapFont> m_pFont;
    std::unique_ptr<CachedText> m_pText;
    float m_FontColor[4] = {110 / 255.0f, 110 / 255.0f, 110 / 255.0f, 1.0f};
    float m_fFontScale = 1.0f;

    CRenderStateManager* m_pRenderStateManager = nullptr;
    CRenderToTexture* m_pLoadingCapture = nullptr;

    BYTE m_bMusicSetupPending = 1;
    BYTE m_bSoundSetupPending = 1;
    BYTE m_bMusicOn = 0;
    BYTE m_bDirectSoundOn = 0;

    bool m_bCaptureLoadingScreen = true;
    unsigned m_uProgressCount = 0;
    unsigned m_uProgressTotal = 0;

    CSettingsTree m_Settings;
    bool m_bUse64BitView = false;

    float m_fGamma = 1.0f;
    int m_iShowFPS = 0;
    bool m_bShowFPSChanged = false;
    bool m_bWidescreenChanged = false;
    int m_iHighQualityTextures = 1;
    bool m_bWidescreenEmulation = false;
    bool m_bWideMonitor = false;
    bool m_bUltraWide = false;
    float m_fAspectRatio = 4.0f / 3.0f;
    float m_fTargetAspectRatio = 1.6f;
    D3DVIEWPORT9 m_FullViewport{};
    D3DVIEWPORT9 m_LetterboxViewport{};
    D3DCOLOR m_BackgroundColor = 0xFF000000;
    int m_iHelpTop = 0;
    float m_TextScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};

    bool m_bFrameRateKeyEnabled = false;
    std::vector<THotKeyInfo> m_HotKeys;
    bool m_bTuningPanelAllowed = true;
    bool m_bInputCloseArmed = false;

    TuningControl m_Tuning;

    int m_iFramesDrawn = 0;
    float m_fLowestFPS = 0.0f;
    float m_fHighestFPS = 0.0f;
    float m_fStatsStart = 0.0f;
    std::unique_ptr<CTimer> m_pStatsTimer;

    bool m_bStartWithWindows = false;
    bool m_bWriteStartupEntry = false;

    // ---- the animated wallpaper ("/w") ----
    // Its control: started, stopped, restarted, ended from the tray menu.
    void StartWallpaper();
    void StopWallpaper();
    void RestartWallpaper();
    void ExitWallpaper();
    bool IsWallpaperStopped() const { return !m_bRenderingActive; }
    // True once per change of the user's desktop picture (looked at no more
    // than once a second).
    bool CheckWallpaperValueChanged();
    // The wallpaper's messages (composition change, tray commands, settings
    // change); true when handled, with the procedure's result.
    bool HandleWallpaperMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Device-object set-up and end of the run in wallpaper mode.
    void SetUpWallpaper();
    void EndWallpaper();
    bool HandleWallpaperCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The notification-area icon, its menu and its balloon.
    void AddTrayIcon();
    void UpdateTrayMenu();
    void RemoveTrayIcon();
    std::string GetTrayText(const char* key);
    void ShowBalloon(const char* textKey);
    void OpenSettings();
    // The settings program beside the player, and a program started with a
    // command line (the handles closed unless asked for).
    static std::string GetSettingsProgramPath();
    static bool StartProgram(const std::string& path, std::string commandLine, PROCESS_INFORMATION* process);
    // The start-up entry of the desktop session.
    std::string GetWallpaperCommandLine();
    void ReadStartupEntry();
    void WriteStartupEntry();
    bool GetRunAtStartup() const { return m_bStartWithWindows; }
    void SetRunAtStartup(bool on) { m_bStartWithWindows = on; }
    void MarkRunAtStartupChanged() { m_bWriteStartupEntry = true; }
    // What the wallpaper needs of the scene's sounds; the application that
    // owns them answers.
    virtual bool AreWallpaperSoundsLoaded() { return false; }
    virtual bool HasWallpaperMusic() { return false; }
    virtual bool GetSoundsInWallpaper() { return false; }
    virtual bool GetMusicInWallpaper() { return false; }
    virtual void ToggleSoundsInWallpaper() {}
    virtual void ToggleMusicInWallpaper() {}
    virtual void ToggleWallpaperSoundsMute() {}
    virtual void ToggleWallpaperMusicMute() {}
    // "Muted because the wallpaper is stopped" flags of sounds and music.
    virtual bool* SoundsMutedByStop() { return &m_bSoundsMutedByStop; }
    virtual bool* MusicMutedByStop() { return &m_bMusicMutedByStop; }
    std::string m_strDesktopWallPaper;
    DWORD m_dwNextPictureCheck = 0;
    bool m_bSoundsMutedByStop = false;
    bool m_bMusicMutedByStop = false;
    bool m_bTrayShowsStopped = false;  // the state the tray menu was last built for
    UINT m_uWallpaperWidth = 0;   // the display mode the wallpaper started in
    UINT m_uWallpaperHeight = 0;

    // Shell switches and requests.
    bool m_bLaunchSettingsAtExit = false;
    bool m_bCloseRequestedWhileLoading = false;
    float m_fMultipassDepthBias = -0.00001f;
    POINT m_MouseReference = {-1, -1};
    std::string m_strErrorCaption;

protected:
    void SelectLanguageOnce();
    bool m_bLanguageSelected = false;
    // Loading-screen state kept across calls.
    struct LoadingState;
    std::unique_ptr<LoadingState> m_pLoading;
    // RenderFrame's first-use state.
    struct FrameState;
    std::unique_ptr<FrameState> m_pFrame;
    CDebugInfo* m_pDebugInfo = nullptr;
};
