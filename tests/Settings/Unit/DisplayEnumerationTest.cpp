// The display tables: which modes are kept, their order, and the monitor
// limits.
#include "SettingsFixture.h"

namespace {

// Width and height of each of the first device's modes, read up to modeCount.
std::vector<std::pair<UINT, UINT>> Modes(const CSettingsDlg& dlg, UINT monitor)
{
    std::vector<std::pair<UINT, UINT>> out;
    const DeviceRecord& t = dlg.GetMonitorRecord(monitor).devices[0];
    for (UINT i = 0; i < t.modeCount; ++i)
        out.emplace_back(t.modes[i].width, t.modes[i].height);
    return out;
}

// The tiny adapter offers nothing of at least 640x480, so it leaves no record. The real adapter's
// two 1920x1080 refresh rates merge into one row, and its 16-bit 800x600 is dropped while the old
// all-16-bit adapter keeps its 16-bit modes. Rows are sorted by width, then height, both
// descending.
TEST_F(SettingsTest, ModesAreFilteredMergedAndSorted)
{
    FakeSettingsDirect3D fake;
    FakeDirect3D::Adapter tiny;
    tiny.modes = {Mode(640, 400), Mode(320, 240)};
    FakeDirect3D::Adapter real;
    real.modes = {Mode(640, 480),         Mode(1920, 1024), Mode(1680, 1050),        Mode(1920, 1080, D3DFMT_X8R8G8B8, 60),
                  Mode(1920, 1080, D3DFMT_X8R8G8B8, 75), Mode(800, 600, D3DFMT_R5G6B5)};
    FakeDirect3D::Adapter old;
    old.modes = {Mode(800, 600, D3DFMT_R5G6B5), Mode(1024, 768, D3DFMT_R5G6B5)};
    fake.adapters = {tiny, real, old};
    TestSettingsDlg dlg(&fake);
    dlg.LoadSettings();
    ASSERT_EQ(dlg.EnumerateDisplayModes(), S_OK);
    ASSERT_EQ(dlg.GetMonitorRecordCount(), 2u);  // the 640x400 adapter leaves no record
    EXPECT_EQ(Modes(dlg, 0), (std::vector<std::pair<UINT, UINT>>{{1920, 1080}, {1920, 1024}, {1680, 1050}, {640, 480}}));
    EXPECT_EQ(Modes(dlg, 1), (std::vector<std::pair<UINT, UINT>>{{1024, 768}, {800, 600}}));
    EXPECT_EQ(dlg.GetMonitorRecord(1).devices[0].modes[0].format, D3DFMT_R5G6B5);
    EXPECT_EQ(dlg.GetMonitorRecord(0).devices[0].modes[0].depthStencilFormat, D3DFMT_D32);
    EXPECT_EQ(dlg.GetMonitorRecord(0).devices[0].modes[0].behavior,
              (DWORD)D3DCREATE_HARDWARE_VERTEXPROCESSING);
    EXPECT_STREQ(dlg.GetDisplayName(0).monitorName, "Monitor B");
    // A stored mode the monitor lacks selects the largest.
    EXPECT_EQ(dlg.FindModeIndex(0, 1680, 1050, D3DFMT_X8R8G8B8), 2u);
    EXPECT_EQ(dlg.FindModeIndex(0, 1234, 567, D3DFMT_X8R8G8B8), 0u);
    EXPECT_EQ(dlg.FindModeIndex(7, 1680, 1050, D3DFMT_X8R8G8B8), 0u);
}

// Of 12 adapters only 9 records are kept, and 301 modes on the first are cut to 100. A stored
// CurMonitor of 11 or -3 lies outside 0..8 and is reset to 0.
TEST_F(SettingsTest, MonitorLimitsAndCurrentMonitor)
{
    FakeSettingsDirect3D fake;
    FakeDirect3D::Adapter a;
    a.modes = {Mode(1024, 768)};
    fake.adapters.assign(12, a);
    // More modes than the tables hold.
    for (UINT w = 640; w < 640 + 300; ++w)
        fake.adapters[0].modes.push_back(Mode(w, 480));
    Store("CurMonitor", "2: 11");
    TestSettingsDlg dlg(&fake);
    dlg.LoadSettings();
    ASSERT_EQ(dlg.EnumerateDisplayModes(), S_OK);
    EXPECT_EQ(dlg.GetMonitorRecordCount(), 9u);
    EXPECT_EQ(dlg.GetDisplayNameCount(), 9u);
    EXPECT_EQ(dlg.GetMonitorRecord(0).devices[0].modeCount, 100u);
    EXPECT_EQ(dlg.GetSettings().GetItem("CurMonitor").GetInt(), 0);

    Store("CurMonitor", "2: -3");
    TestSettingsDlg negative(&fake);
    negative.LoadSettings();
    negative.EnumerateDisplayModes();
    EXPECT_EQ(negative.GetSettings().GetItem("CurMonitor").GetInt(), 0);

    FakeSettingsDirect3D none;
    TestSettingsDlg empty(&none);
    // With no adapter, dialog set-up lists neither monitors nor modes.
    empty.OnInitDialog();  // no adapter: nothing listed, nothing breaks
    EXPECT_EQ(empty.GetModel().GetCount(IDC_MONITORS), 0);
    EXPECT_EQ(empty.GetModel().GetCount(IDC_VIDEO_MODES), 0);
}

}  // namespace
