// The settings record: defaults with autodetection, loading over them, and
// saving without undoing what the player wrote meanwhile.
#include <sys/stat.h>

#include <cstdlib>

#include "SettingsFixture.h"

namespace {

int Int(CSettingsDlg& dlg, const char* name)
{
    return dlg.GetSettings().GetItem(name).GetInt();
}

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults)
{
    TestSettingsDlg dlg(&d3d, 512);
    // LoadSettings alone, without OnInitDialog, fills in the defaults and the autodetected values.
    dlg.LoadSettings();
    const std::pair<const char*, int> expected[] = {
        {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},   {"ShowFPS", 0},       {"GammaControl", 50},
        {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100}, {"MusicVolumePercentage", 30},
        {"DisableSound", 0},           {"DisableMusic", 0},       {"MonitorAspectRatio", 4}, {"WidescreenMode", 0},
        {"GraphicsQuality", 4},        {"UseDesktopRes", 1},      {"ModeWidth", 1024},  {"ModeHeight", 768},
        {"ModeFormat", 22},            {"ShowPeople", 1},
    };
    for (const auto& e : expected)
        EXPECT_EQ(Int(dlg, e.first), e.second) << e.first;
    // The record holds exactly these 17 items and nothing more.
    EXPECT_EQ(dlg.GetSettings().GetItems().size(), sizeof(expected) / sizeof(expected[0]));
}

TEST_F(SettingsTest, AutodetectionTable)
{
    // mib is the video memory given to the dialog. quality, desktop, width and format are the
    // expected GraphicsQuality, UseDesktopRes, ModeWidth and ModeFormat.
    struct Case {
        DWORD vendor;
        DWORD shader;
        UINT64 mib;
        bool noDirect3D;
        int quality, desktop, width, format;
    } cases[] = {
        {0x10DE, D3DPS_VERSION(2, 0), 512, false, 4, 1, 1024, 22},
        {0x1002, D3DPS_VERSION(2, 0), 256, false, 0, 1, 1024, 22},  // level 3 collapses to 0
        {0x10DE, D3DPS_VERSION(2, 0), 128, false, 0, 0, 1024, 22},
        {0x8086, D3DPS_VERSION(3, 0), 1024, false, 0, 0, 800, 22},
        {0x10DE, D3DPS_VERSION(1, 3), 1024, false, 0, 0, 800, 22},
        {0x10DE, D3DPS_VERSION(2, 0), 8, false, 0, 0, 1024, 23},
        {0x10DE, D3DPS_VERSION(2, 0), 0, true, 0, 0, 800, 23},  // no Direct3D, no memory figure
    };
    // Each case builds its own fake with one adapter holding only a 1024x768 mode, or no adapter
    // when noDirect3D is set. Nothing from the fixture's d3d leaks in.
    for (const Case& c : cases) {
        FakeSettingsDirect3D fake;
        fake.vendor = c.vendor;
        FakeDirect3D::Adapter a;
        a.pixelShader = c.shader;
        a.modes = {Mode(1024, 768)};
        if (!c.noDirect3D)
            fake.adapters.push_back(a);
        TestSettingsDlg dlg(&fake, c.mib);
        dlg.LoadSettings();
        // The vendor in hex and the memory size identify a failing row.
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << std::dec << " " << c.mib << " MiB");
        EXPECT_EQ(Int(dlg, "GraphicsQuality"), c.quality);
        EXPECT_EQ(Int(dlg, "UseDesktopRes"), c.desktop);
        EXPECT_EQ(Int(dlg, "ModeWidth"), c.width);
        EXPECT_EQ(Int(dlg, "ModeFormat"), c.format);
    }
}

TEST_F(SettingsTest, StoredValuesWinAndSaveKeepsUnknownOnes)
{
    // SoundsInWallpaper and PlayList are not among the defaults, so the save must leave them as
    // they are.
    Store("MusicVolumePercentage", "2: 75");
    Store("SoundsInWallpaper", "2: 1");
    Store("PlayList", "/music/a.ogg\n");
    Store("GammaControl", "2: 900");  // out of range: kept, the trackbar clamps
    TestSettingsDlg dlg(&d3d);
    dlg.LoadSettings();
    EXPECT_EQ(Int(dlg, "MusicVolumePercentage"), 75);
    EXPECT_EQ(Int(dlg, "GammaControl"), 900);
    // The out-of-range GammaControl of 900 is loaded and saved unchanged.
    ASSERT_TRUE(dlg.SaveSettings());
    EXPECT_EQ(Stored("MusicVolumePercentage"), "2: 75");
    EXPECT_EQ(Stored("SoundsInWallpaper"), "2: 1");
    EXPECT_EQ(Stored("PlayList"), "/music/a.ogg\n");
    EXPECT_EQ(Stored("ShowPeople"), "2: 1");
    EXPECT_EQ(Stored("GammaControl"), "2: 900");
}

// The player writes ShowFPS and WidescreenMode while it runs; an OK in the
// dialog opened before must not undo that, but what the user changed wins.
TEST_F(SettingsTest, SaveKeepsWhatThePlayerWroteMeanwhile)
{
    Store("ShowFPS", "2: 0");
    Store("WidescreenMode", "2: 0");
    TestSettingsDlg dlg(&d3d);
    dlg.LoadSettings();
    // Written after loading, as the running player would do while the dialog is open.
    Store("ShowFPS", "2: 1");
    Store("WidescreenMode", "2: 1");
    dlg.GetSettings().GetItem("WidescreenMode") = CSettingsItem(0);  // untouched value
    dlg.GetSettings().GetItem("DisableSound") = CSettingsItem(1);    // the user's change
    // Items left at their loaded value keep what the store holds now. The changed DisableSound is
    // written.
    ASSERT_TRUE(dlg.SaveSettings());
    EXPECT_EQ(Stored("ShowFPS"), "2: 1");
    EXPECT_EQ(Stored("WidescreenMode"), "2: 1");
    EXPECT_EQ(Stored("DisableSound"), "2: 1");
}

TEST_F(SettingsTest, UnwritableStoreReportsAndKeepsTheDialogOpen)
{
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    dlg.GetModel().SetCheck(IDC_SHOW_CHARACTERS, 0);
    dlg.OnCommand(IDC_SHOW_CHARACTERS, BN_CLICKED);
    // A file where the store's folder should be: nothing can be written.
    std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/quillfern";
    // rm -rf removes any folder an earlier write made. The command must succeed for the failure
    // below to be the store's.
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && touch '" + folder + "'").c_str()), 0);
    dlg.OnCommand(IDOK, BN_CLICKED);
    // Exactly one message is shown, carrying the registry error text, and the dialog stays open.
    ASSERT_EQ(dlg.GetModel().GetShownMessages().size(), 1u);
    EXPECT_NE(dlg.GetModel().GetShownMessages()[0].find("Error writing to the system registry"), std::string::npos);
    EXPECT_FALSE(dlg.GetModel().HasEnded());
    EXPECT_EQ(Int(dlg, "ShowPeople"), 0);  // the edit is still there to save again
}

}  // namespace

namespace {

// Set by the window procedure and read after the message pump.
UINT g_Received = 0;
HWND g_ReceivedBy = nullptr;

LRESULT CALLBACK PlayerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A message registered under the same name gets the same id each time, so this matches the
    // message the dialog registers under kReloadMessageName.
    if (msg == RegisterWindowMessageA(kReloadMessageName)) {
        ++g_Received;
        g_ReceivedBy = hwnd;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// OK tells the player's window (class "Direct3D Window") to re-read the
// settings through the registered message.
TEST_F(SettingsTest, OkPostsTheReloadMessageToThePlayerWindow)
{
    // The class name must match the window the dialog looks for.
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlayerWindowProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassA(&wc);
    HWND player = CreateWindowExA(0, "Direct3D Window", "Quillfern", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(player, nullptr);
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    dlg.OnCommand(IDOK, BN_CLICKED);
    MSG msg;
    // Dispatches everything queued for this thread, so a posted message reaches PlayerWindowProc
    // before the counts are checked.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    EXPECT_EQ(g_Received, 1u);
    EXPECT_EQ(g_ReceivedBy, player);
    DestroyWindow(player);
}

}  // namespace
