// The handlers of dialog 2003: each reads its control, writes its setting
// and updates the controls that depend on it. Nothing reaches the store
// before OK.
#include <cstdio>

#include <shellapi.h>

#include "Engine/LanguageTable.h"
#include "Engine/Log.h"
#include "InterfaceLanguage.h"
#include "SettingsDlg.h"

namespace {
// The lists' handlers act on the confirmed entry; a list without a selection
// (CB_ERR) has nothing to store, so the handler leaves everything as it is.
bool Selected(const CDialogModel& m, int id, intptr_t& data)
{
    int sel = m.GetCurSel(id);
    if (sel == CB_ERR)
        return false;
    data = m.GetItemData(id, sel);
    // An entry whose data is CB_ERR counts as no selection.
    return data != CB_ERR;
}
}  // namespace

void CSettingsDlg::UpdateSoundControls()
{
    // The state comes from the setting the handler has just written, so it matches the checkbox
    // that was read.
    bool on = GetInt("DisableSound") == 0;
    m_pModel->Enable(IDC_SOUNDS_VOLUME, on);
    m_pModel->Enable(IDC_SOUNDS_LABEL, on);
}

void CSettingsDlg::UpdateMusicControls()
{
    bool on = GetInt("DisableMusic") == 0;
    m_pModel->Enable(IDC_MUSIC_VOLUME, on);
    m_pModel->Enable(IDC_MUSIC_LABEL, on);
    m_pModel->Enable(IDC_PLAY_MY_MUSIC, on);
    // Edit Playlist is enabled only with music on and the playlist option set.
    m_pModel->Enable(IDC_EDIT_PLAYLIST, on && GetInt("UsePlaylist") != 0);
}

void CSettingsDlg::OnBlankScreens()
{
    SetInt("ShowBlackScreens", m_pModel->GetCheck(IDC_BLANK_SCREENS));
}

void CSettingsDlg::OnExitOnMouseMove()
{
    // The store holds a disable flag, so the checkbox is inverted: ticked (1) stores 0.
    SetInt("DisableOnMouseActivate", 1 - m_pModel->GetCheck(IDC_EXIT_ON_MOUSE));
}

void CSettingsDlg::OnWidescreenEmulation()
{
    SetInt("WidescreenMode", m_pModel->GetCheck(IDC_WIDESCREEN));
}

void CSettingsDlg::OnShowCharacters()
{
    SetInt("ShowPeople", m_pModel->GetCheck(IDC_SHOW_CHARACTERS));
}

void CSettingsDlg::OnHighQualityGraphics()
{
    // Ticked stores 4, the only nonzero level SetDefaultSettings keeps; unticked stores 0. This
    // dialog never sets any level in between.
    SetInt("GraphicsQuality", m_pModel->GetCheck(IDC_HIGH_QUALITY) ? 4 : 0);
}

void CSettingsDlg::OnEnableSounds()
{
    SetInt("DisableSound", 1 - m_pModel->GetCheck(IDC_ENABLE_SOUNDS));
    UpdateSoundControls();
}

void CSettingsDlg::OnEnableMusic()
{
    SetInt("DisableMusic", 1 - m_pModel->GetCheck(IDC_ENABLE_MUSIC));
    UpdateMusicControls();
}

void CSettingsDlg::OnPlayMyMusic()
{
    SetInt("UsePlaylist", m_pModel->GetCheck(IDC_PLAY_MY_MUSIC));
    // Only the playlist option decides here; the checkbox itself is greyed while music is off.
    m_pModel->Enable(IDC_EDIT_PLAYLIST, GetInt("UsePlaylist") != 0);
}

void CSettingsDlg::OnUseDesktopSettings()
{
    const int n = GetInt("CurMonitor");
    const int flag = m_pModel->GetCheck(IDC_USE_DESKTOP);
    // The flag is stored per monitor: UseDesktopRes1 for monitor 1, the plain name for monitor 0.
    SetMonitorInt("UseDesktopRes", n, flag);
    m_pModel->SetCheck(IDC_USE_DESKTOP, flag);
    m_pModel->Enable(IDC_VIDEO_MODES, flag == 0);
    const AdapterRecord* r = CurrentRecord();
    if (!r)
        return;
    // With the flag set, the desktop mode is looked up among the monitor's modes. With it cleared,
    // the last mode picked for device 0 is selected again.
    UINT index = flag ? FindModeIndex(static_cast<UINT>(n), r->desktopMode.Width, r->desktopMode.Height,
                                      r->desktopMode.Format)
                      : r->devices[0].currentMode;
    m_pModel->SetCurSel(IDC_VIDEO_MODES, static_cast<int>(index));
}

void CSettingsDlg::OnVideoModeSelected()
{
    intptr_t i = 0;
    const int n = GetInt("CurMonitor");
    // The mode index comes from the item data and is checked against the monitor's mode count
    // before use.
    if (!Selected(*m_pModel, IDC_VIDEO_MODES, i) || n < 0 || static_cast<UINT>(n) >= m_uMonitorRecords)
        return;
    DeviceRecord& t = m_MonitorRecords[n].devices[0];
    if (i < 0 || static_cast<UINT>(i) >= t.modeCount)
        return;
    // currentMode records the choice, so clearing Use desktop settings later reselects it.
    t.currentMode = static_cast<UINT>(i);
    // The mode is stored under the monitor's names, for example ModeWidth2 for monitor 2.
    SetMonitorInt("ModeWidth", n, static_cast<int>(t.modes[i].width));
    SetMonitorInt("ModeHeight", n, static_cast<int>(t.modes[i].height));
    SetMonitorInt("ModeFormat", n, static_cast<int>(t.modes[i].format));
}

void CSettingsDlg::OnMonitorSelected()
{
    intptr_t d = 0;
    if (!Selected(*m_pModel, IDC_MONITORS, d))
        return;
    // Data of 1000 or more is a multi-monitor entry, so 1002 turns multi-monitor mode on with
    // CurMonitor 2.
    if (d >= 1000) {
        SetInt("EnableMultiMonitorMode", 1);
        SetInt("CurMonitor", static_cast<int>(d - 1000));
    } else {
        SetInt("EnableMultiMonitorMode", 0);
        SetInt("CurMonitor", static_cast<int>(d));
    }
    // The desktop flag and mode list are per monitor, so both are refilled for the new one.
    FillModeList();
    m_pModel->Enable(IDC_BLANK_SCREENS, GetInt("EnableMultiMonitorMode") == 0);
}

void CSettingsDlg::OnAspectRatioChanged()
{
    intptr_t d = 0;
    if (!Selected(*m_pModel, IDC_ASPECT_RATIO, d))
        return;
    // Only the enabling changes here. The widescreen setting itself is kept even while the box is
    // greyed.
    m_pModel->Enable(IDC_WIDESCREEN, WidescreenAllowed(static_cast<int>(d)));
}

void CSettingsDlg::OnAspectRatioSelected()
{
    intptr_t d = 0;
    if (Selected(*m_pModel, IDC_ASPECT_RATIO, d))
        SetInt("MonitorAspectRatio", static_cast<int>(d));
}

void CSettingsDlg::OnHScroll(int trackbarId)
{
    switch (trackbarId) {
    case IDC_SOUNDS_VOLUME:
        // Each trackbar stores its position, 0 to 100, directly and then redraws its label.
        SetInt("SoundsVolumePercentage", m_pModel->GetPos(IDC_SOUNDS_VOLUME));
        UpdateVolumeLabel(IDC_SOUNDS_LABEL, "Sounds volume: %.01i%%", GetInt("SoundsVolumePercentage"));
        break;
    case IDC_MUSIC_VOLUME:
        SetInt("MusicVolumePercentage", m_pModel->GetPos(IDC_MUSIC_VOLUME));
        UpdateVolumeLabel(IDC_MUSIC_LABEL, "Music volume: %.01i%%", GetInt("MusicVolumePercentage"));
        break;
    case IDC_GAMMA:
        SetInt("GammaControl", m_pModel->GetPos(IDC_GAMMA));
        UpdateGammaLabel();
        break;
    default: break;
    }
}

std::string CSettingsDlg::GetVisitAddress(const std::string& language)
{
    const char* root = "https://www.tarvexa.com";
    // Only these three language codes select a regional root; every other code uses the default.
    if (language == "de")
        root = "https://www.tarvexa.de";
    else if (language == "fr")
        root = "https://www.tarvexa.fr";
    else if (language == "ru")
        root = "https://www.tarvexa.ru";
    return std::string(root) + "?source=quillfern&url=settings_more";
}

bool CSettingsDlg::OpenAddress(const std::string& address)
{
    // The desktop's handler for web addresses, started with an argument list.
    HINSTANCE r = ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute signals success with a value above 32; smaller values are error codes.
    return reinterpret_cast<intptr_t>(r) > 32;
}

void CSettingsDlg::OnVisit()
{
    OpenAddress(GetVisitAddress(GetLanguageTable().GetCurrentLanguageTag()));
}

void CSettingsDlg::RunPlaylistDialog()
{
    // This version only logs. A subclass that can show windows overrides it to run the dialog.
    LogPrint("The playlist dialog needs a display\n");
}

void CSettingsDlg::OpenPlaylistDialog()
{
    RunPlaylistDialog();
}

void CSettingsDlg::OnOK()
{
    // A save that failed keeps the dialog open with every edit, so the user
    // can try again or cancel; the player is told only about stored values.
    if (!SaveSettings())
        return;
    // The reload message goes out only after the store holds the new values, so the player reads
    // those values.
    PostSettingsReload();
    m_pModel->EndDialog(0);
}
