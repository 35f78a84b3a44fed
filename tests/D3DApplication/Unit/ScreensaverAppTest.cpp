// The screensaver application without a device: stored settings, hot keys
// and the input rules that end the screensaver.
#include <gtest/gtest.h>

#include "Engine/LanguageTable.h"
#include "Engine/ScreenMessages.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"
#include "FakeDirect3D.h"

namespace {

// Screensaver application whose scene hooks do nothing, so settings, hot keys and input rules run
// without loading or drawing a scene.
class TestApp : public CScreensaverApp {
public:
    explicit TestApp(const std::string& line = "") : CScreensaverApp(line)
    {
        m_strApplicationName = "Quillfern";
        m_strScreensaverName = "Quillfern 3D Screensaver";
    }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteScene() override {}
    void RenderScene() override {}
};

// Registry key that Store writes. Tests delete the whole key to make every setting fall back to
// its default.
const char kProductKey[] = "Software\\Tarvexa\\Quillfern 3D Screensaver";

void Store(const char* name, const char* text)
{
    // Stores a typed text of the form "prefix: value" under kProductKey in HKEY_LOCAL_MACHINE.
    WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, false);
}

}  // namespace

TEST(StoredSettings, DefaultsThenStoredValues)
{
    // "2: 40" is read as the integer 40. "3: 1" carries the text prefix, so the integer item
    // ignores it and keeps its default 0.
    Store("SoundsVolumePercentage", "2: 40");
    Store("ShowFPS", "3: 1");  // text where an integer belongs
    TestApp app;
    app.LoadStoredSettings();
    auto value = [&](const char* name) { return app.m_Settings.GetItem(name).GetInt(); };
    EXPECT_EQ(40, value("SoundsVolumePercentage"));
    EXPECT_EQ(0, value("ShowFPS"));
    // Items never stored take their defaults.
    EXPECT_EQ(1, value("EnableMultiMonitorMode"));
    EXPECT_EQ(50, value("GammaControl"));
    EXPECT_EQ(1, value("DisableOnMouseActivate"));
    EXPECT_EQ(100, value("MusicVolumePercentage"));
    EXPECT_EQ(4, value("MonitorAspectRatio"));
    EXPECT_EQ(1, value("HighQualityTextures"));
    // A value deleted from the registry falls back to its default next load.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    // The same object reloads, so the load replaces the value read before instead of keeping it.
    app.LoadStoredSettings();
    EXPECT_EQ(100, value("SoundsVolumePercentage"));
}

TEST(HotKeys, KeysActAndReportWhetherTheyConsumedTheKey)
{
    TestApp app;
    app.m_bFrameRateKeyEnabled = false;
    // F is consumed only while the frame-rate key is enabled. It toggles m_iShowFPS from 0 to 1
    // and marks it changed, which DeleteResources later writes back.
    EXPECT_FALSE(app.HandleHotKey('F'));
    app.m_bFrameRateKeyEnabled = true;
    EXPECT_TRUE(app.HandleHotKey('F'));
    EXPECT_EQ(1, app.m_iShowFPS);
    EXPECT_TRUE(app.m_bShowFPSChanged);
    // S asks for the settings program and lets the key end the screensaver.
    EXPECT_FALSE(app.HandleHotKey('S'));
    EXPECT_TRUE(app.m_bLaunchSettingsAtExit);
    EXPECT_TRUE(app.HandleHotKey(VK_F9));
    app.m_bWideMonitor = true;
    // W is refused on a monitor that is already wide. Otherwise it turns emulation on, sets the
    // aspect to the target and marks it changed.
    EXPECT_FALSE(app.HandleHotKey('W'));
    app.m_bWideMonitor = false;
    EXPECT_TRUE(app.HandleHotKey('W'));
    EXPECT_TRUE(app.m_bWidescreenEmulation);
    EXPECT_FLOAT_EQ(app.m_fTargetAspectRatio, app.m_fAspectRatio);
    EXPECT_TRUE(app.m_bWidescreenChanged);
    // Q is no hot key; false lets the key go on to the close rules.
    EXPECT_FALSE(app.HandleHotKey('Q'));
}

TEST(InputRules, KeysCloseOnlyWhenArmedAndNotForHotKeysOrPrintScreen)
{
    TestApp app;
    app.LoadStoredSettings();
    int calls = 0;
    // Registers M with its key text and help line; the handler counts calls and reports the key as
    // consumed.
    app.AddHotKey('M', WM_KEYDOWN, "M", "- Mute", [&](int) { ++calls; return true; });
    app.m_bRenderingActive = 1;
    // Before the scene is shown no input closes anything.
    EXPECT_TRUE(app.OnKeyOrButton(nullptr, WM_KEYDOWN, 'X', 0));
    EXPECT_EQ(1, app.m_bRenderingActive);
    app.m_bInputCloseArmed = true;
    // A hot key is consumed by its handler, which runs once, and nothing closes.
    EXPECT_TRUE(app.OnKeyOrButton(nullptr, WM_KEYDOWN, 'M', 0));
    EXPECT_EQ(1, calls);
    // Print Screen is not consumed (false), yet rendering stays on.
    EXPECT_FALSE(app.OnKeyOrButton(nullptr, WM_KEYDOWN, VK_SNAPSHOT, 0));
    EXPECT_EQ(1, app.m_bRenderingActive);
    // Any other key while armed switches rendering off.
    EXPECT_FALSE(app.OnKeyOrButton(nullptr, WM_KEYDOWN, 'X', 0));
    EXPECT_EQ(0, app.m_bRenderingActive);
}

TEST(InputRules, MouseMovesCloseOnlyWhenAllowedAndAfterTheFirstPosition)
{
    TestApp app;
    app.LoadStoredSettings();
    app.m_bInputCloseArmed = true;
    app.m_bRenderingActive = 1;
    // "DisableOnMouseActivate" is 1 by default: moves never close.
    EXPECT_FALSE(app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)));
    EXPECT_FALSE(app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(50, 50)));
    EXPECT_EQ(1, app.m_bRenderingActive);
    app.m_Settings.GetItem("DisableOnMouseActivate") = CSettingsItem(0);
    app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    EXPECT_EQ(1, app.m_bRenderingActive);  // the first position is the reference
    app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    EXPECT_EQ(1, app.m_bRenderingActive);
    // A one-pixel change from the reference (100, 100) is enough to close.
    app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(101, 100));
    EXPECT_EQ(0, app.m_bRenderingActive);
}

TEST(Localization, LanguageFromTheRegistry)
{
    // The language is read from the registry when the object is built, so each case needs a new
    // TestApp.
    Store("Language", "3: de");
    {
        TestApp app;
        EXPECT_EQ("de", app.GetLanguageCode());
        EXPECT_EQ("- Hilfe", app.GetLocalizedText("- Help"));
    }
    // Upper case is not accepted and the code falls back to "en", as in
    // LanguageCodeForRegistryText.
    Store("Language", "3: DE");
    TestApp app;
    EXPECT_EQ("en", app.GetLanguageCode());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    // The language table is shared across objects, so it is set back to English for the tests that
    // follow.
    GetLanguageTable().SelectLanguage("en");
}

TEST(Identity, TextureSizeModifierFollowsTheQualityFlag)
{
    TestApp app;
    UINT w = 256, h = 1;
    app.m_iHighQualityTextures = 0;
    // Low quality halves 256 to 128, while the height of 1 stays 1. High quality leaves 128 as it
    // is.
    app.ModifyTextureSize(w, h);
    EXPECT_EQ(128u, w);
    EXPECT_EQ(1u, h);
    app.m_iHighQualityTextures = 1;
    app.ModifyTextureSize(w, h);
    EXPECT_EQ(128u, w);
}

TEST(LoadingProgress, CloseDuringLoadingWaitsForTheNormalCleanUp)
{
    TestApp app;
    MSG msg;
    // Peeking creates this thread's message queue; without a queue the post below would fail.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_CLOSE, 0, 0));
    // The process goes on (no abrupt end); the close is remembered.
    EXPECT_EQ(0, app.OnLoadingProgress());
    EXPECT_TRUE(app.m_bCloseRequestedWhileLoading);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Help, LinesAppearOneAfterAnotherAndASecondPressFadesThemOut)
{
    TestApp app;
    auto none = [](int) { return false; };
    for (const char* key : {"F1", "W", "M", "P", "S"})
        app.AddHotKey(key[0], WM_KEYDOWN, key, std::string("- ") + key, none);
    // Five lines with key text, two messages each (key, then help text), make 10. The entry
    // without key text adds none.
    app.AddHotKey('X', WM_KEYDOWN, "", "- hidden", none);  // no key text: skipped
    ScreenMessageList& list = GetScreenMessageList();
    list.messages.clear();
    const float now = list.Now();
    app.ShowHelp();
    ASSERT_EQ(10u, list.messages.size());
    // The fifth line: from 0.4 s on, for 6 s.
    EXPECT_NEAR(now + 0.4f, list.messages[8].startTime, 1e-4);
    EXPECT_FLOAT_EQ(6.0f, list.messages[8].duration);
    EXPECT_EQ("- S", list.messages[9].text);
    // The second line's messages lie below the first's.
    EXPECT_GT(list.messages[2].y, list.messages[0].y);
    // Pressing again during the fade-in changes nothing.
    const float before = list.messages[0].startTime;
    app.ShowHelp();
    EXPECT_EQ(10u, list.messages.size());
    EXPECT_FLOAT_EQ(before, list.messages[0].startTime);
    // Once every line is in, a press moves the whole help to its fade-out.
    Sleep(800);
    GetGlobalTimer()->Update();
    const float t = list.Now() - now;
    app.ShowHelp();
    // The shift works out to 6.25 - t. For example, with t = 0.8 s the first line's start moves
    // 5.45 s earlier.
    const float shift = 5.75f - (t - (0.25f + 0.5f)) - 0.25f;
    EXPECT_NEAR(before - shift, list.messages[0].startTime, 0.01f);
    list.messages.clear();
}

TEST(ShutDown, WritesBackOnlyTheSwitchesTheKeysChanged)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
    {
        TestApp app;
        // The value was never toggled, so it is not written and the read finds nothing (E_FAIL).
        app.m_iShowFPS = 1;  // on from the settings, never toggled
        app.m_bWidescreenEmulation = false;
        // The value is back at false but is marked changed, so "2: 0" is written.
        app.m_bWidescreenChanged = true;  // W pressed twice
        app.DeleteResources();
    }
    std::string text;
    EXPECT_EQ(E_FAIL, ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ShowFPS", text, false));
    ASSERT_EQ(S_OK, ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "WidescreenMode", text, false));
    EXPECT_EQ("2: 0", text);
    {
        TestApp app;
        app.m_bFrameRateKeyEnabled = true;
        // A real toggle through F writes "2: 1".
        app.HandleHotKey('F');
        app.DeleteResources();
    }
    ASSERT_EQ(S_OK, ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ShowFPS", text, false));
    EXPECT_EQ("2: 1", text);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);
}

TEST(DisplayMode, NumberedSettingsFirstThenThePlainOnes)
{
    FakeDirect3D d3d;
    FakeDirect3D::Adapter a;
    // Two adapters with the same three modes. The fake's desktop mode is the 1024 one, as the
    // later checks show.
    a.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {1280, 1024, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    d3d.adapters = {a, a};
    TestApp app;
    app.m_pD3D = &d3d;
    ASSERT_EQ(S_OK, app.BuildDeviceList());
    auto chosen = [&](DWORD adapter) {
        const DeviceRecord& d = app.m_Adapters[adapter].devices[0];
        return d.modes[d.currentMode].width;
    };
    app.m_Settings.GetItem("ModeWidth") = CSettingsItem(800);
    app.m_Settings.GetItem("ModeHeight") = CSettingsItem(600);
    app.m_Settings.GetItem("ModeFormat") = CSettingsItem(static_cast<int>(D3DFMT_X8R8G8B8));
    app.m_Settings.GetItem("ModeWidth1") = CSettingsItem(1280);
    app.m_Settings.GetItem("ModeHeight1") = CSettingsItem(1024);
    // Adapter 0 has no numbered items and uses the plain 800 x 600. Adapter 1 uses ModeWidth1 and
    // ModeHeight1 with the plain format.
    app.ChooseDisplayMode(0);
    app.ChooseDisplayMode(1);
    EXPECT_EQ(800u, chosen(0));
    EXPECT_EQ(1280u, chosen(1));
    // A numbered "UseDesktopRes" of 0 is set, so the plain 1 is not used.
    app.m_Settings.GetItem("UseDesktopRes") = CSettingsItem(1);
    app.m_Settings.GetItem("UseDesktopRes0") = CSettingsItem(0);
    app.ChooseDisplayMode(0);
    EXPECT_EQ(800u, chosen(0));
    // Adapter 1 has no numbered UseDesktopRes, so the plain 1 applies and gives the desktop mode.
    app.ChooseDisplayMode(1);
    EXPECT_EQ(1024u, chosen(1));  // the desktop mode
    // A mode the adapter lacks falls back to the desktop mode.
    app.m_Settings.GetItem("UseDesktopRes0") = CSettingsItem(0);
    app.m_Settings.GetItem("ModeWidth0") = CSettingsItem(1600);
    app.m_Settings.GetItem("ModeHeight0") = CSettingsItem(1200);
    app.ChooseDisplayMode(0);
    EXPECT_EQ(1024u, chosen(0));
    // Adapter 7 does not exist, so the call changes nothing.
    app.ChooseDisplayMode(7);  // no such adapter: nothing happens
    app.m_pD3D = nullptr;
}
