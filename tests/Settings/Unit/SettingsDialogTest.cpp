// The configuration dialog's initialisation and every handler, driven as the
// user would: set the control, send its notification, read the settings.
#include "SettingsFixture.h"

namespace {

// Reads the dialog's in-memory record, not the store, so it shows what a handler wrote before OK
// saves anything.
int Int(CSettingsDlg& dlg, const std::string& name)
{
    return dlg.GetSettings().GetItem(name).GetInt();
}

// Collects the display text of each entry of list control id, in list order. item.first holds the
// text, so tests can compare whole lists. Find must return an existing control.
std::vector<std::string> Entries(CDialogModel& m, int id)
{
    std::vector<std::string> out;
    for (const auto& item : m.Find(id)->items)
        out.push_back(item.first);
    return out;
}

// Sets the box's state before sending BN_CLICKED, so the handler sees the new state when it writes
// its item. In the other order it would read the old state.
void Click(CSettingsDlg& dlg, int id, int state)
{
    dlg.GetModel().SetCheck(id, state);
    dlg.OnCommand(id, BN_CLICKED);
}

// Selects the entry whose item data is data and confirms it.
void Choose(CSettingsDlg& dlg, int id, intptr_t data)
{
    // Finds the entry by its item data rather than by position, because the dialog orders the
    // lists itself (modes largest first). CBN_SELENDOK is the confirming notification that stores
    // the choice; CBN_SELCHANGE alone does not.
    CDialogModel& m = dlg.GetModel();
    for (int i = 0; i < m.GetCount(id); ++i)
        if (m.GetItemData(id, i) == data) {
            m.SetCurSel(id, i);
            dlg.OnCommand(id, CBN_SELENDOK);
            return;
        }
    // FAIL() only returns from this helper. The calling test records the failure but carries on
    // with the selection unchanged.
    FAIL() << "no entry with data " << data << " in " << id;
}

TEST_F(SettingsTest, InitialisationFillsEveryControl)
{
    // Values are stored before the dialog exists because OnInitDialog loads them. 150 lies above
    // the sounds trackbar's range.
    Store("SoundsVolumePercentage", "2: 150");
    Store("GraphicsQuality", "2: 3");
    Store("DisableMusic", "2: 1");
    Store("UsePlaylist", "2: 1");
    Store("MonitorAspectRatio", "2: 7");
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    CDialogModel& m = dlg.GetModel();
    EXPECT_EQ(m.GetCaption(), "Quillfern 3D Screensaver 1.0 Configuration");
    // The default GammaControl of 50 is labelled 1.00. TrackbarsWriteAndRelabel shows position 0
    // labelled 0.50.
    EXPECT_EQ(m.GetText(IDC_GAMMA_LABEL), "Gamma control: 1.00");
    EXPECT_FALSE(m.IsEnabled(IDC_GAMMA));  // no full-screen gamma on this adapter
    // The trackbar is held at 100 while the label still shows the stored 150. The stored value
    // itself is not clamped.
    EXPECT_EQ(m.GetPos(IDC_SOUNDS_VOLUME), 100);
    EXPECT_EQ(m.GetText(IDC_SOUNDS_LABEL), "Sounds volume: 150%");
    // A stored quality of 3 leaves the box clear. Checking it writes 4 and clearing it writes 0.
    EXPECT_EQ(m.GetCheck(IDC_HIGH_QUALITY), 0);
    // UsePlaylist sets the box, but with DisableMusic set the box and every music control that
    // depends on it are disabled.
    EXPECT_EQ(m.GetCheck(IDC_PLAY_MY_MUSIC), 1);
    EXPECT_FALSE(m.IsEnabled(IDC_PLAY_MY_MUSIC));
    EXPECT_FALSE(m.IsEnabled(IDC_EDIT_PLAYLIST));
    EXPECT_FALSE(m.IsEnabled(IDC_MUSIC_VOLUME));
    // Aspect 7 has no entry: 5:4 is shown, widescreen off, 7 stays stored.
    EXPECT_EQ(m.GetItemData(IDC_ASPECT_RATIO, m.GetCurSel(IDC_ASPECT_RATIO)), 0);
    EXPECT_FALSE(m.IsEnabled(IDC_WIDESCREEN));
    EXPECT_EQ(Int(dlg, "MonitorAspectRatio"), 7);
    // Six entries in this order; the unmatched stored value 7 selects the first, whose data is 0.
    EXPECT_EQ(Entries(m, IDC_ASPECT_RATIO),
              (std::vector<std::string>{"5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
                                        "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)",
                                        "21:9 (ultra widescreen LCDs)", "Autodetect"}));
    // One monitor: its list and the blank-screen box are disabled; desktop
    // mode on, so the mode list is disabled with the desktop's mode selected.
    EXPECT_EQ(Entries(m, IDC_MONITORS), (std::vector<std::string>{"Monitor A"}));
    // With a single adapter there is nothing to choose, so the monitor list and the blank-screen
    // box are both disabled.
    EXPECT_FALSE(m.IsEnabled(IDC_MONITORS));
    EXPECT_FALSE(m.IsEnabled(IDC_BLANK_SCREENS));
    // The fixture gives its modes ascending; the list shows them largest first, so index 0 is the
    // 1920 x 1080 desktop mode.
    EXPECT_EQ(Entries(m, IDC_VIDEO_MODES),
              (std::vector<std::string>{"1920 x 1080", "1280 x 1024", "1024 x 768", "640 x 480"}));
    EXPECT_EQ(m.GetCheck(IDC_USE_DESKTOP), 1);
    EXPECT_FALSE(m.IsEnabled(IDC_VIDEO_MODES));
    EXPECT_EQ(m.GetCurSel(IDC_VIDEO_MODES), 0);
}

TEST_F(SettingsTest, MonitorListLayouts)
{
    {
        // Group size 1 keeps the two adapters separate. Only the per-monitor entries appear, and
        // both controls are enabled because two monitors exist.
        TwoMonitors(1);
        TestSettingsDlg dlg(&d3d);
        dlg.OnInitDialog();
        EXPECT_EQ(Entries(dlg.GetModel(), IDC_MONITORS), (std::vector<std::string>{"Monitor A", "Monitor B"}));
        EXPECT_TRUE(dlg.GetModel().IsEnabled(IDC_MONITORS));
        EXPECT_TRUE(dlg.GetModel().IsEnabled(IDC_BLANK_SCREENS));
    }
    // Removes the monitor B added above so TwoMonitors can add it again. Adapter 0's desktop stays
    // 1280x1024.
    d3d.adapters.pop_back();
    // Group size 2 adds one multi-monitor entry per possible master after the single-monitor
    // entries.
    TwoMonitors(2);
    Store("CurMonitor", "2: 1");
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    CDialogModel& m = dlg.GetModel();
    EXPECT_EQ(Entries(m, IDC_MONITORS),
              (std::vector<std::string>{"Monitor A", "Monitor B", "Multi-monitor: Monitor A master",
                                        "Multi-monitor: Monitor B master"}));
    // EnableMultiMonitorMode defaults to 1, so with CurMonitor 1 the selection is the
    // multi-monitor entry with B as master, at index 3. Blank screens do not apply in that mode.
    EXPECT_EQ(m.GetCurSel(IDC_MONITORS), 3);
    EXPECT_FALSE(m.IsEnabled(IDC_BLANK_SCREENS));
}

TEST_F(SettingsTest, CheckBoxHandlersWriteTheirSettings)
{
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    // whenChecked and whenCleared are the values each box state writes. The Disable... items store
    // the inverse of their box.
    struct Case {
        int id;
        const char* item;
        int whenChecked, whenCleared;
    } cases[] = {
        {IDC_BLANK_SCREENS, "ShowBlackScreens", 1, 0},    {IDC_EXIT_ON_MOUSE, "DisableOnMouseActivate", 0, 1},
        {IDC_WIDESCREEN, "WidescreenMode", 1, 0},         {IDC_SHOW_CHARACTERS, "ShowPeople", 1, 0},
        {IDC_HIGH_QUALITY, "GraphicsQuality", 4, 0},      {IDC_ENABLE_SOUNDS, "DisableSound", 0, 1},
        {IDC_ENABLE_MUSIC, "DisableMusic", 0, 1},         {IDC_PLAY_MY_MUSIC, "UsePlaylist", 1, 0},
        {IDC_USE_DESKTOP, "UseDesktopRes", 1, 0},
    };
    // Clearing first and then checking changes each box at least once, whatever OnInitDialog set.
    // The item is checked after each step.
    for (const Case& c : cases) {
        Click(dlg, c.id, 0);
        EXPECT_EQ(Int(dlg, c.item), c.whenCleared) << c.item;
        Click(dlg, c.id, 1);
        EXPECT_EQ(Int(dlg, c.item), c.whenChecked) << c.item;
    }
}

TEST_F(SettingsTest, DependentControlsFollowTheirBoxes)
{
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    CDialogModel& m = dlg.GetModel();
    // Clearing Enable music disables the music trackbar, its label, the playlist box and the edit
    // button together.
    Click(dlg, IDC_ENABLE_MUSIC, 0);
    for (int id : {IDC_MUSIC_VOLUME, IDC_MUSIC_LABEL, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST})
        EXPECT_FALSE(m.IsEnabled(id)) << id;
    // Re-enabling music brings back the playlist box. The edit button also needs that box checked.
    Click(dlg, IDC_ENABLE_MUSIC, 1);
    EXPECT_TRUE(m.IsEnabled(IDC_PLAY_MY_MUSIC));
    EXPECT_FALSE(m.IsEnabled(IDC_EDIT_PLAYLIST));  // "Play my music" is off
    Click(dlg, IDC_PLAY_MY_MUSIC, 1);
    EXPECT_TRUE(m.IsEnabled(IDC_EDIT_PLAYLIST));
    // The button runs the overridden RunPlaylistDialog, which is counted instead of shown.
    dlg.OnCommand(IDC_EDIT_PLAYLIST, BN_CLICKED);
    EXPECT_EQ(dlg.playlistRuns, 1);
    // Turning sounds off disables only the sounds trackbar and its label.
    Click(dlg, IDC_ENABLE_SOUNDS, 0);
    EXPECT_FALSE(m.IsEnabled(IDC_SOUNDS_VOLUME));
    EXPECT_FALSE(m.IsEnabled(IDC_SOUNDS_LABEL));
    // Desktop settings off brings back the stored mode (1024 x 768).
    Click(dlg, IDC_USE_DESKTOP, 0);
    EXPECT_TRUE(m.IsEnabled(IDC_VIDEO_MODES));
    EXPECT_EQ(m.Find(IDC_VIDEO_MODES)->items[m.GetCurSel(IDC_VIDEO_MODES)].first, "1024 x 768");
    Click(dlg, IDC_USE_DESKTOP, 1);
    // Checking Use desktop again returns the selection to the desktop's mode at index 0.
    EXPECT_EQ(m.GetCurSel(IDC_VIDEO_MODES), 0);
    EXPECT_EQ(Int(dlg, "ModeWidth"), 1024);  // the mode items are not written
}

TEST_F(SettingsTest, ListHandlersStoreItemData)
{
    // Monitor A's desktop becomes 1280x1024 here, and group size 2 adds the multi-monitor entries.
    TwoMonitors(2);
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    CDialogModel& m = dlg.GetModel();
    // A mode of monitor 0 writes the plain names.
    Choose(dlg, IDC_VIDEO_MODES, 2);  // 1024 x 768 on monitor A (1280x1024 desktop)
    EXPECT_EQ(Int(dlg, "ModeWidth"), 1024);
    EXPECT_EQ(Int(dlg, "ModeHeight"), 768);
    EXPECT_EQ(Int(dlg, "ModeFormat"), D3DFMT_X8R8G8B8);
    // The multi-monitor entry of monitor 1: all monitors, 1 the master.
    Choose(dlg, IDC_MONITORS, 1001);
    // Multi-monitor mode is on with CurMonitor naming the master. The mode list switches to
    // monitor B's modes, largest first.
    EXPECT_EQ(Int(dlg, "EnableMultiMonitorMode"), 1);
    EXPECT_EQ(Int(dlg, "CurMonitor"), 1);
    EXPECT_FALSE(m.IsEnabled(IDC_BLANK_SCREENS));
    EXPECT_EQ(Entries(m, IDC_VIDEO_MODES), (std::vector<std::string>{"1920 x 1080", "1600 x 900", "800 x 600"}));
    Click(dlg, IDC_USE_DESKTOP, 0);
    // Monitor 1's settings carry the suffix 1 (UseDesktopRes1, ModeWidth1), while monitor 0 uses
    // the plain names.
    EXPECT_EQ(Int(dlg, "UseDesktopRes1"), 0);
    // With desktop mode off, data 1 in monitor B's list is 1600 x 900.
    Choose(dlg, IDC_VIDEO_MODES, 1);
    EXPECT_EQ(Int(dlg, "ModeWidth1"), 1600);
    EXPECT_EQ(Int(dlg, "ModeHeight1"), 900);
    EXPECT_EQ(Int(dlg, "ModeWidth"), 1024);  // monitor 0's items untouched
    // Data 0 is plain monitor A. Multi-monitor mode goes off, CurMonitor becomes 0, and the
    // blank-screen box is available again.
    Choose(dlg, IDC_MONITORS, 0);
    EXPECT_EQ(Int(dlg, "EnableMultiMonitorMode"), 0);
    EXPECT_EQ(Int(dlg, "CurMonitor"), 0);
    EXPECT_TRUE(m.IsEnabled(IDC_BLANK_SCREENS));

    // Moving through the aspect list re-evaluates the widescreen box at once;
    // only the confirmed entry is stored.
    const int before = Int(dlg, "MonitorAspectRatio");
    // Only the entry whose data is 2 is selected. CBN_SELCHANGE re-evaluates the widescreen box
    // but writes nothing, as the unchanged item below shows.
    for (int i = 0; i < m.GetCount(IDC_ASPECT_RATIO); ++i) {
        if (m.GetItemData(IDC_ASPECT_RATIO, i) != 2)
            continue;
        m.SetCurSel(IDC_ASPECT_RATIO, i);
        dlg.OnCommand(IDC_ASPECT_RATIO, CBN_SELCHANGE);
    }
    EXPECT_FALSE(m.IsEnabled(IDC_WIDESCREEN));
    EXPECT_EQ(Int(dlg, "MonitorAspectRatio"), before);
    // Confirming with CBN_SELENDOK is what stores the entry's data.
    Choose(dlg, IDC_ASPECT_RATIO, 5);
    EXPECT_EQ(Int(dlg, "MonitorAspectRatio"), 5);
    // Autodetect: monitor A's 1280x1024 desktop (1.25) allows widescreen.
    for (int i = 0; i < m.GetCount(IDC_ASPECT_RATIO); ++i)
        if (m.GetItemData(IDC_ASPECT_RATIO, i) == 4)
            m.SetCurSel(IDC_ASPECT_RATIO, i);
    dlg.OnCommand(IDC_ASPECT_RATIO, CBN_SELCHANGE);
    EXPECT_TRUE(m.IsEnabled(IDC_WIDESCREEN));

    // A list without a selection changes nothing.
    m.ResetContent(IDC_MONITORS);
    dlg.OnCommand(IDC_MONITORS, CBN_SELENDOK);
    m.ResetContent(IDC_VIDEO_MODES);
    dlg.OnCommand(IDC_VIDEO_MODES, CBN_SELENDOK);
    EXPECT_EQ(Int(dlg, "CurMonitor"), 0);
    EXPECT_EQ(Int(dlg, "ModeWidth"), 1024);
}

TEST_F(SettingsTest, TrackbarsWriteAndRelabel)
{
    // Enables full-screen gamma on the fake so the gamma trackbar is usable.
    d3d.caps2 = D3DCAPS2_FULLSCREENGAMMA;
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    CDialogModel& m = dlg.GetModel();
    EXPECT_TRUE(m.IsEnabled(IDC_GAMMA));
    // Each trackbar is moved first and then reported through OnHScroll. The handler reads the
    // position, stores it and rewrites the label.
    m.SetPos(IDC_SOUNDS_VOLUME, 37);
    dlg.OnHScroll(IDC_SOUNDS_VOLUME);
    EXPECT_EQ(Int(dlg, "SoundsVolumePercentage"), 37);
    EXPECT_EQ(m.GetText(IDC_SOUNDS_LABEL), "Sounds volume: 37%");
    m.SetPos(IDC_MUSIC_VOLUME, 5);
    dlg.OnHScroll(IDC_MUSIC_VOLUME);
    EXPECT_EQ(Int(dlg, "MusicVolumePercentage"), 5);
    EXPECT_EQ(m.GetText(IDC_MUSIC_LABEL), "Music volume: 5%");
    // Position 0 is labelled 0.50, while the default 50 is labelled 1.00; both are shown with two
    // decimals.
    m.SetPos(IDC_GAMMA, 0);
    dlg.OnHScroll(IDC_GAMMA);
    EXPECT_EQ(Int(dlg, "GammaControl"), 0);
    EXPECT_EQ(m.GetText(IDC_GAMMA_LABEL), "Gamma control: 0.50");
    dlg.OnHScroll(IDC_MONITORS);  // not a trackbar: nothing
    EXPECT_EQ(Int(dlg, "SoundsVolumePercentage"), 37);
}

TEST_F(SettingsTest, OkStoresEverythingCancelNothing)
{
    {
        // The first dialog is cancelled in its own scope. The store belongs to this test alone, so
        // the read below can only see what this dialog wrote.
        TestSettingsDlg dlg(&d3d);
        dlg.OnInitDialog();
        Click(dlg, IDC_SHOW_CHARACTERS, 0);
        dlg.OnCommand(IDCANCEL, BN_CLICKED);
        EXPECT_TRUE(dlg.GetModel().HasEnded());
    }
    EXPECT_EQ(Stored("ShowPeople"), "");
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    Click(dlg, IDC_SHOW_CHARACTERS, 0);
    // OK writes the edited item and every other item of the record, then ends the dialog.
    dlg.OnCommand(IDOK, BN_CLICKED);
    EXPECT_TRUE(dlg.GetModel().HasEnded());
    EXPECT_EQ(Stored("ShowPeople"), "2: 0");
    EXPECT_EQ(Stored("GammaControl"), "2: 50");  // untouched items are written too
}

TEST_F(SettingsTest, LanguagesTranslateTextsAndPickTheSite)
{
    // stored is written verbatim, so both its prefix and its code are tested. The other fields are
    // what each case should produce.
    struct Case {
        const char* stored;
        const char* caption;
        const char* music;
        const char* site;
    } cases[] = {
        {"3: de", "Quillfern 3D Screensaver 1.0 Konfiguration", "Musik aktivieren", "https://www.tarvexa.de"},
        {"3: fr", "Configuration de Quillfern 3D Screensaver 1.0", "Valider la musique", "https://www.tarvexa.fr"},
        {"3: ru", "Настройки Quillfern 3D Screensaver 1.0", "Включить музыку", "https://www.tarvexa.ru"},
        {"3: en", "Quillfern 3D Screensaver 1.0 Configuration", "Enable music", "https://www.tarvexa.com"},
        {"de", "Quillfern 3D Screensaver 1.0 Configuration", "Enable music", "https://www.tarvexa.com"},
        {"3: DE", "Quillfern 3D Screensaver 1.0 Configuration", "Enable music", "https://www.tarvexa.com"},
        {"3: de ", "Quillfern 3D Screensaver 1.0 Configuration", "Enable music", "https://www.tarvexa.com"},
        {"3: xx", "Quillfern 3D Screensaver 1.0 Configuration", "Enable music", "https://www.tarvexa.com"},
    };
    // Only "3: " followed by exactly a lowercase known code is translated. An untyped value, upper
    // case, a trailing space or an unknown code all give English and the .com site.
    for (const Case& c : cases) {
        Store("Language", c.stored);
        TestSettingsDlg dlg(&d3d);
        dlg.OnInitDialog();
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(dlg.GetModel().GetCaption(), c.caption);
        EXPECT_EQ(dlg.GetModel().GetText(IDC_ENABLE_MUSIC), c.music);
        dlg.OnCommand(IDC_VISIT, BN_CLICKED);
        // ASSERT stops the test before opened[0] is read from an empty vector. Each iteration
        // makes a new dialog, so one click gives exactly one address.
        ASSERT_EQ(dlg.opened.size(), 1u);
        EXPECT_EQ(dlg.opened[0], std::string(c.site) + "?source=quillfern&url=settings_more");
    }
    Store("Language", "3: ru");
    TestSettingsDlg dlg(&d3d);
    dlg.OnInitDialog();
    // The translation also covers labels built with a value and the aspect list's last entry,
    // Autodetect, at index 5.
    EXPECT_EQ(dlg.GetModel().GetText(IDC_SOUNDS_LABEL), "Уровень звуков: 100%");
    EXPECT_EQ(dlg.GetModel().Find(IDC_ASPECT_RATIO)->items[5].first, "Автоопределение");
}

}  // namespace
