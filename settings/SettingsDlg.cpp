// Dialog 2003: the template, the initialisation and the message map.
#include "SettingsDlg.h"

#include <cstdio>

#include "InterfaceLanguage.h"

// The key is where LoadSettings and SaveSettings read and write the settings under
// HKEY_LOCAL_MACHINE. The product name is also formatted into the caption in OnInitDialog.
const char kProductName[] = "Quillfern 3D Screensaver";
const char kProductKey[] = "Software\\Tarvexa\\Quillfern 3D Screensaver";
// RegisterWindowMessageA turns this name into the message PostSettingsReload posts, so a window
// only recognises it after registering the same name.
const char kReloadMessageName[] = "TarvexaReloadRegInfoMessage";
const char kDialogTextBlock[] = "Screensaver Settings Dialog";

namespace {

// "%.01i%%" and "%.2f" are the label formats of the translation table; the
// translated format keeps its placeholders, so it is formatted after T.
std::string FormatInt(const std::string& format, int value)
{
    // The translated text is the printf format, with one int argument. Output beyond 255
    // characters is cut off, and snprintf still terminates it. For "Sounds volume: %.01i%%" and 75
    // the label reads "Sounds volume: 75%".
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
    return buffer;
}

}  // namespace

// Each control gets its id, kind, template text and rectangle (x, y, width, height). The controls
// with id -1 are labels and group boxes that no handler addresses.
std::unique_ptr<CDialogModel> CreateSettingsDialogModel()
{
    using K = EControlKind;
    std::vector<CControl> c = {
        MakeControl(IDC_USE_DESKTOP, K::CheckBox, "Use desktop settings", 10, 16, 114, 10),
        MakeControl(IDC_VIDEO_GROUP, K::GroupBox, "Video mode selection", 7, 7, 119, 39),
        MakeControl(IDOK, K::DefPushButton, "OK", 296, 11, 53, 14),
        MakeControl(IDCANCEL, K::PushButton, "Cancel", 296, 30, 53, 14),
        MakeControl(IDC_VIDEO_MODES, K::DropDownList, "", 10, 28, 114, 100),
        MakeControl(-1, K::GroupBox, "Products", 7, 199, 342, 22),
        MakeControl(IDC_PRODUCTS_TEXT, K::Static, "Please take a look at our web site for more great 3D screensavers", 12,
             209, 240, 10),
        MakeControl(-1, K::GroupBox, "Options", 7, 45, 342, 54),
        MakeControl(IDC_EXIT_ON_MOUSE, K::CheckBox, "Exit on mouse move", 10, 56, 110, 10),
        MakeControl(IDC_VISIT, K::PushButton, "Visit...", 268, 205, 77, 14),
        MakeControl(IDC_GAMMA_LABEL, K::Static, "Gamma control: 1.0", 125, 57, 87, 9),
        MakeControl(IDC_GAMMA, K::Trackbar, "", 216, 56, 131, 12),
        MakeControl(IDC_BLANK_SCREENS, K::CheckBox, "Show a blank screen on all monitors", 132, 16, 154, 10),
        MakeControl(IDC_MONITORS, K::DropDownList, "", 132, 28, 156, 60),
        MakeControl(IDC_MONITOR_GROUP, K::GroupBox, "Monitor selection", 129, 7, 162, 39),
        MakeControl(IDC_ASPECT_RATIO, K::DropDownList, "", 220, 82, 123, 30),
        MakeControl(-1, K::Static, "Monitor aspect ratio:", 125, 84, 88, 8),
        MakeControl(IDC_WIDESCREEN, K::CheckBox, "Widescreen emulation", 125, 70, 104, 8),
        MakeControl(-1, K::GroupBox, "Sound options", 7, 143, 342, 55),
        MakeControl(IDC_MUSIC_LABEL, K::Static, "Music volume: 100%", 125, 169, 90, 8),
        MakeControl(IDC_ENABLE_MUSIC, K::CheckBox, "Enable music", 10, 168, 87, 9),
        MakeControl(IDC_MUSIC_VOLUME, K::Trackbar, "", 216, 168, 131, 12),
        MakeControl(-1, K::GroupBox, "Video options", 7, 100, 341, 41),
        MakeControl(IDC_EDIT_PLAYLIST, K::PushButton, "Edit Playlist...", 125, 181, 116, 14),
        MakeControl(IDC_PLAY_MY_MUSIC, K::CheckBox, "Play my music", 10, 183, 102, 10),
        MakeControl(IDC_ENABLE_SOUNDS, K::CheckBox, "Enable sounds", 10, 154, 85, 10),
        MakeControl(IDC_SOUNDS_LABEL, K::Static, "Sounds volume: 100%", 125, 155, 90, 8),
        MakeControl(IDC_SOUNDS_VOLUME, K::Trackbar, "", 216, 154, 131, 12),
        MakeControl(IDC_HIGH_QUALITY, K::CheckBox, "High quality graphics", 10, 112, 134, 10),
        MakeControl(IDC_SHOW_CHARACTERS, K::CheckBox, "Show characters", 10, 127, 110, 10),
    };
    // 2003 is the template id. OnInitDialog replaces the caption given here with a translated one.
    return std::make_unique<CDialogModel>(2003, "Quillfern 3D Screensaver 1.1 Configuration", std::move(c));
}

// The model exists from construction, so GetModel works before OnInitDialog, but settings only
// hold values once LoadSettings has run.
CSettingsDlg::CSettingsDlg() : m_pModel(CreateSettingsDialogModel()) {}

CSettingsDlg::~CSettingsDlg() = default;

// The name "ModeWidth" with monitor 2 reads "ModeWidth2", falling back to "ModeWidth" when that
// item is absent. Unlike SetMonitorInt, monitor 0 still tries "ModeWidth0" first.
int CSettingsDlg::GetMonitorInt(const char* name, int monitor)
{
    char formatted[64];
    std::snprintf(formatted, sizeof(formatted), "%s%i", name, monitor);
    return m_Settings.GetItemWithFallback(formatted, name).GetInt();
}

void CSettingsDlg::SetMonitorInt(const char* name, int monitor, int value)
{
    // Monitors below 1 write the plain name, which GetMonitorInt reads back through its fallback
    // as long as no item with the suffix 0 exists.
    if (monitor < 1) {
        SetInt(name, value);
        return;
    }
    char formatted[64];
    std::snprintf(formatted, sizeof(formatted), "%s%i", name, monitor);
    SetInt(formatted, value);
}

const AdapterRecord* CSettingsDlg::CurrentRecord() const
{
    // CurMonitor is read again on every call, so the record follows OnMonitorSelected at once. The
    // cast is needed only because GetInt is not const.
    int n = const_cast<CSettingsDlg*>(this)->GetInt("CurMonitor");
    // A negative index, or one at or past the record count, gives null, which the callers in these
    // files test before use.
    if (n < 0 || static_cast<UINT>(n) >= m_uMonitorRecords)
        return nullptr;
    return &m_MonitorRecords[n];
}

bool CSettingsDlg::WidescreenAllowed(int aspect) const
{
    // Aspect 4 is the Autodetect entry. Emulation is offered only when the current monitor's
    // desktop mode is narrower than 1.59:1. For example, 1280x1024 gives 1.25 and allows it, but
    // 1680x1050 (1.6) and 1920x1080 (1.78) do not.
    if (aspect == 4) {
        const AdapterRecord* r = CurrentRecord();
        // With no record or a zero height the ratio cannot be judged, so emulation stays disabled
        // instead of dividing by zero.
        if (!r || r->desktopMode.Height == 0)
            return false;
        return static_cast<float>(r->desktopMode.Width) / static_cast<float>(r->desktopMode.Height) < 1.59f;
    }
    // Of the fixed ratios only 5:4 (0) and 4:3 (1) allow emulation; 16:9, 16:10 and 21:9 (2, 3, 5)
    // do not.
    return aspect == 0 || aspect == 1;
}

void CSettingsDlg::UpdateVolumeLabel(int labelId, const char* format, int value)
{
    // T runs first, so the translated text keeps the placeholder that FormatInt then fills.
    m_pModel->SetText(labelId, FormatInt(T(format), value));
}

void CSettingsDlg::UpdateGammaLabel()
{
    char buffer[256];
    // The trackbar's 0 to 100 maps onto gamma 0.5 to 1.5. The default of 50 shows 1.00, and 100
    // shows 1.50.
    float gamma = static_cast<float>(GetInt("GammaControl")) / 100.0f + 0.5f;
    std::snprintf(buffer, sizeof(buffer), T("Gamma control: %.2f").c_str(), gamma);
    m_pModel->SetText(IDC_GAMMA_LABEL, buffer);
}

BOOL CSettingsDlg::OnInitDialog()
{
    // Every GetInt below needs LoadSettings to have run. LoadSettings also fills the adapter 0
    // capabilities that the gamma step tests.
    CDialogModel& m = *m_pModel;
    // 1. Texts.
    SelectInterfaceTexts();
    TranslateDialog(m);
    // 3-4. Settings, then the display tables (which keep CurMonitor in range).
    LoadSettings();
    // This fills the monitor records and display names that FillMonitorList, FillModeList and
    // WidescreenAllowed read, so all of them must come after it.
    EnumerateDisplayModes();

    // 5.
    m.SetCheck(IDC_EXIT_ON_MOUSE, GetInt("DisableOnMouseActivate") == 0);
    // 6. Gamma.
    bool gamma = (m_Adapter0Caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    // The slider and label are adjustable only when adapter 0 reports full-screen gamma. They
    // still get the range and stored position, so the label always shows the stored value.
    m.Enable(IDC_GAMMA, gamma);
    m.Enable(IDC_GAMMA_LABEL, gamma);
    m.SetRange(IDC_GAMMA, 0, 100);
    m.SetPos(IDC_GAMMA, GetInt("GammaControl"));
    UpdateGammaLabel();
    // 7. Widescreen.
    m.SetCheck(IDC_WIDESCREEN, GetInt("WidescreenMode"));
    // Enabling follows the stored aspect ratio. OnAspectRatioChanged re-evaluates it while the
    // user moves through the list.
    m.Enable(IDC_WIDESCREEN, WidescreenAllowed(GetInt("MonitorAspectRatio")));
    // 8.
    FillAspectRatioList();
    // 9.
    m.SetCheck(IDC_SHOW_CHARACTERS, GetInt("ShowPeople"));
    // 10. Sounds.
    m.SetCheck(IDC_ENABLE_SOUNDS, GetInt("DisableSound") == 0);
    m.SetRange(IDC_SOUNDS_VOLUME, 0, 100);
    m.SetPos(IDC_SOUNDS_VOLUME, GetInt("SoundsVolumePercentage"));
    UpdateVolumeLabel(IDC_SOUNDS_LABEL, "Sounds volume: %.01i%%", GetInt("SoundsVolumePercentage"));
    // Disabled sound greys the slider and label, the same state UpdateSoundControls produces
    // later.
    if (GetInt("DisableSound") != 0) {
        m.Enable(IDC_SOUNDS_VOLUME, false);
        m.Enable(IDC_SOUNDS_LABEL, false);
    }
    // 11. Music.
    m.SetCheck(IDC_ENABLE_MUSIC, GetInt("DisableMusic") == 0);
    m.SetCheck(IDC_PLAY_MY_MUSIC, GetInt("UsePlaylist"));
    m.SetRange(IDC_MUSIC_VOLUME, 0, 100);
    m.SetPos(IDC_MUSIC_VOLUME, GetInt("MusicVolumePercentage"));
    UpdateVolumeLabel(IDC_MUSIC_LABEL, "Music volume: %.01i%%", GetInt("MusicVolumePercentage"));
    // Edit Playlist needs both the playlist option and music on. Together with the block below,
    // this gives the same result as UpdateMusicControls.
    if (GetInt("UsePlaylist") == 0)
        m.Enable(IDC_EDIT_PLAYLIST, false);
    // With music off, the playlist checkbox is greyed along with the slider, the label and the
    // Edit button.
    if (GetInt("DisableMusic") != 0) {
        for (int id : {IDC_MUSIC_VOLUME, IDC_MUSIC_LABEL, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST})
            m.Enable(id, false);
    }
    // 12.
    m.SetCheck(IDC_HIGH_QUALITY, GetInt("GraphicsQuality") == 4);
    // 13.
    FillMonitorList();
    // The mode list depends on CurMonitor and on that monitor's desktop flag. OnMonitorSelected
    // rebuilds it through the same method when the monitor changes.
    FillModeList();
    // 14. The caption names version 1.0.
    char caption[512];
    // The product name and version go in as strings, and 512 characters bound the result.
    std::snprintf(caption, sizeof(caption), T("%s %s Configuration").c_str(), kProductName, "1.0");
    m.SetCaption(caption);
    return TRUE;
}

void CSettingsDlg::FillAspectRatioList()
{
    // Each entry pairs its display text with the value stored in MonitorAspectRatio. The values
    // are not in list order: Autodetect (4) is added last, after 21:9 (5).
    static const struct {
        const char* text;
        int data;
    } kEntries[] = {
        {"5:4 (most LCDs 17-19\")", 0},
        {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
        {"16:9 (widescreen LCDs)", 2},
        {"16:10 (most widescreen LCDs)", 3},
        {"21:9 (ultra widescreen LCDs)", 5},
        {"Autodetect", 4},
    };
    // indexOf maps a stored value to the position AddString returned for it, so a stored 4 finds
    // the Autodetect row. A value with no entry keeps -1.
    int indexOf[6] = {-1, -1, -1, -1, -1, -1};
    for (const auto& e : kEntries) {
        // The texts pass through T, while the item data keeps the language-independent value.
        int i = m_pModel->AddString(IDC_ASPECT_RATIO, T(e.text));
        m_pModel->SetItemData(IDC_ASPECT_RATIO, i, e.data);
        indexOf[e.data] = i;
    }
    int stored = GetInt("MonitorAspectRatio");
    // A stored value outside 0 to 5, or one without an entry, selects position 0.
    int select = (stored >= 0 && stored < 6) ? indexOf[stored] : 0;
    m_pModel->SetCurSel(IDC_ASPECT_RATIO, select < 0 ? 0 : select);
}

void CSettingsDlg::FillMonitorList()
{
    CDialogModel& m = *m_pModel;
    m.ResetContent(IDC_MONITORS);
    m.SetCheck(IDC_BLANK_SCREENS, GetInt("ShowBlackScreens"));
    // With only one display there is nothing to choose, so both the blank-screens option and the
    // monitor list are greyed.
    bool several = m_uDisplayNames > 1;
    m.Enable(IDC_BLANK_SCREENS, several);
    m.Enable(IDC_MONITORS, several);
    const int current = GetInt("CurMonitor");
    for (UINT i = 0; i < m_uDisplayNames; ++i) {
        const AdapterRecord& r = m_MonitorRecords[i];
        // Monitors whose record has no device, or whose first device has no modes, are skipped.
        // List positions therefore need not equal monitor indices, which is why the item data
        // carries the index.
        if (r.deviceCount == 0 || r.devices[0].modeCount == 0)
            continue;
        int index = m.AddString(IDC_MONITORS, m_DisplayNames[i].monitorName);
        m.SetItemData(IDC_MONITORS, index, static_cast<intptr_t>(i));
        // This selects the single-monitor entry of CurMonitor. A multi-monitor entry may replace
        // that selection below.
        if (current == static_cast<int>(i))
            m.SetCurSel(IDC_MONITORS, index);
    }
    // Multi-monitor entries appear only with several displays and when adapter 0 reports more than
    // one adapter in its group.
    if (several && m_Adapter0Caps.NumberOfAdaptersInGroup > 1) {
        // The count is taken before the loop adds entries, so only single-monitor entries are
        // visited. For example, three singles give exactly three multi entries.
        const int singles = m.GetCount(IDC_MONITORS);
        for (int k = 0; k < singles; ++k) {
            intptr_t monitor = m.GetItemData(IDC_MONITORS, k);
            char text[512];
            std::snprintf(text, sizeof(text), T("Multi-monitor: %s master").c_str(),
                          m_DisplayNames[monitor].monitorName);
            int index = m.AddString(IDC_MONITORS, text);
            // Data of 1000 plus the monitor index marks a multi-monitor entry. OnMonitorSelected
            // subtracts 1000 again, so monitor 1 is stored as 1001.
            m.SetItemData(IDC_MONITORS, index, 1000 + monitor);
            if (GetInt("EnableMultiMonitorMode") != 0 && current == static_cast<int>(monitor)) {
                m.SetCurSel(IDC_MONITORS, index);
                // This matches OnMonitorSelected, which greys blank screens whenever multi-monitor
                // mode is on.
                m.Enable(IDC_BLANK_SCREENS, false);
            }
        }
    }
}

void CSettingsDlg::FillModeList()
{
    CDialogModel& m = *m_pModel;
    m.ResetContent(IDC_VIDEO_MODES);
    const int n = GetInt("CurMonitor");
    // The desktop flag is per monitor, for example UseDesktopRes1 for monitor 1, with the plain
    // name as fallback.
    const int desktop = GetMonitorInt("UseDesktopRes", n);
    D3DDISPLAYMODE mode{};
    // With the desktop flag set, the mode to highlight is the adapter's current display mode as
    // Direct3D reports it; otherwise it is the stored width, height and format.
    if (desktop != 0) {
        if (IDirect3D9* d3d = CreateDirect3D()) {
            // An out-of-range CurMonitor, or a failed Direct3D creation, leaves the mode zeroed.
            if (n >= 0 && static_cast<UINT>(n) < d3d->GetAdapterCount())
                d3d->GetAdapterDisplayMode(static_cast<UINT>(n), &mode);
            d3d->Release();
        }
    } else {
        mode.Width = static_cast<UINT>(GetMonitorInt("ModeWidth", n));
        mode.Height = static_cast<UINT>(GetMonitorInt("ModeHeight", n));
        mode.Format = static_cast<D3DFORMAT>(GetMonitorInt("ModeFormat", n));
    }
    m.SetCheck(IDC_USE_DESKTOP, desktop);
    // The list can only be edited while the desktop mode is not in use.
    m.Enable(IDC_VIDEO_MODES, desktop == 0);
    const AdapterRecord* r = CurrentRecord();
    // Without a record or a device, the list stays empty after the reset above.
    if (!r || r->deviceCount == 0)
        return;
    // This index is compared with each item's mode index below, so the matching row becomes the
    // selection.
    const UINT index = FindModeIndex(static_cast<UINT>(n), mode.Width, mode.Height, mode.Format);
    const DeviceRecord& t = r->devices[0];
    // Only the first device's modes are listed. Each item's data is its mode index, which
    // OnVideoModeSelected uses to look the mode up.
    for (UINT i = 0; i < t.modeCount; ++i) {
        char text[64];
        // Only width and height are shown, so modes that differ only in format appear as identical
        // rows.
        std::snprintf(text, sizeof(text), "%ld x %ld", static_cast<long>(t.modes[i].width),
                      static_cast<long>(t.modes[i].height));
        int item = m.AddString(IDC_VIDEO_MODES, text);
        m.SetItemData(IDC_VIDEO_MODES, item, static_cast<intptr_t>(i));
        if (i == index)
            m.SetCurSel(IDC_VIDEO_MODES, item);
    }
}

bool CSettingsDlg::OnCommand(int id, int notification)
{
    // Cancel and a successful OK both end the dialog with 0, so the result code does not tell them
    // apart.
    if (notification == BN_CLICKED) {
        switch (id) {
        case IDCANCEL: m_pModel->EndDialog(0); return true;
        case IDOK: OnOK(); return true;
        case IDC_USE_DESKTOP: OnUseDesktopSettings(); return true;
        case IDC_ENABLE_SOUNDS: OnEnableSounds(); return true;
        case IDC_ENABLE_MUSIC: OnEnableMusic(); return true;
        case IDC_EXIT_ON_MOUSE: OnExitOnMouseMove(); return true;
        case IDC_VISIT: OnVisit(); return true;
        case IDC_BLANK_SCREENS: OnBlankScreens(); return true;
        case IDC_WIDESCREEN: OnWidescreenEmulation(); return true;
        case IDC_PLAY_MY_MUSIC: OnPlayMyMusic(); return true;
        case IDC_EDIT_PLAYLIST: OpenPlaylistDialog(); return true;
        case IDC_SHOW_CHARACTERS: OnShowCharacters(); return true;
        case IDC_HIGH_QUALITY: OnHighQualityGraphics(); return true;
        default: return false;
        }
    }
    // CBN_SELENDOK arrives when the user confirms a choice, and only then are the lists' values
    // stored.
    if (notification == CBN_SELENDOK) {
        switch (id) {
        case IDC_VIDEO_MODES: OnVideoModeSelected(); return true;
        case IDC_MONITORS: OnMonitorSelected(); return true;
        case IDC_ASPECT_RATIO: OnAspectRatioSelected(); return true;
        default: return false;
        }
    }
    // While the aspect list is browsed, this only re-evaluates the widescreen checkbox; the value
    // itself is stored on CBN_SELENDOK.
    if (notification == CBN_SELCHANGE && id == IDC_ASPECT_RATIO) {
        OnAspectRatioChanged();
        return true;
    }
    return false;
}
