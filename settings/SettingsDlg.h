// The configuration dialog of the screensaver entry: its settings, the
// display tables and the controls of dialog 2003, with the handlers that edit
// the settings and the OK that stores them and tells the player.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

#include "ControlModel.h"
#include "DisplayEnumeration.h"
#include "Engine/SettingsTree.h"

// The product's names, shared by every part of the settings program.
extern const char kProductName[];
extern const char kProductKey[];
extern const char kReloadMessageName[];
extern const char kDialogTextBlock[];

// Control ids of dialog 2003.
enum ESettingsControl {
    IDC_EDIT_PLAYLIST = 4,
    IDC_VISIT = 6,
    IDC_VIDEO_MODES = 1001,
    IDC_MONITORS = 1002,
    IDC_USE_DESKTOP = 1012,
    IDC_BLANK_SCREENS = 1013,
    IDC_VIDEO_GROUP = 1014,
    IDC_MONITOR_GROUP = 1015,
    IDC_ENABLE_SOUNDS = 1022,
    IDC_EXIT_ON_MOUSE = 1023,
    IDC_SHOW_CHARACTERS = 1024,
    IDC_PRODUCTS_TEXT = 1027,
    IDC_ENABLE_MUSIC = 1032,
    IDC_GAMMA_LABEL = 1042,
    IDC_GAMMA = 1043,
    IDC_MUSIC_VOLUME = 1044,
    IDC_MUSIC_LABEL = 1045,
    IDC_SOUNDS_LABEL = 1046,
    IDC_SOUNDS_VOLUME = 1047,
    IDC_ASPECT_RATIO = 1058,
    IDC_WIDESCREEN = 1059,
    IDC_PLAY_MY_MUSIC = 1069,
    IDC_HIGH_QUALITY = 1072,
};

class CSettingsDlg {
public:
    CSettingsDlg();
    virtual ~CSettingsDlg();

    CDialogModel& GetModel() { return *m_pModel; }
    CSettingsTree& GetSettings() { return m_Settings; }

    // WM_INITDIALOG: texts, settings, display tables, every control filled.
    BOOL OnInitDialog();
    // WM_COMMAND and WM_HSCROLL as the message map routes them; false when no
    // entry matches.
    bool OnCommand(int id, int notification);
    void OnHScroll(int trackbarId);
    // WM_CLOSE.
    void OnClose() { m_pModel->EndDialog(0); }

    // The settings record.
    void LoadSettings();
    void SetDefaultSettings();
    bool SaveSettings();
    void PostSettingsReload();

    // The display tables.
    HRESULT EnumerateDisplayModes();
    virtual HRESULT ConfirmDevice(const D3DCAPS9& caps, DWORD vertexProcessing, D3DFORMAT format);
    UINT FindModeIndex(UINT monitor, UINT width, UINT height, D3DFORMAT format) const;
    UINT GetMonitorRecordCount() const { return m_uMonitorRecords; }
    const AdapterRecord& GetMonitorRecord(UINT i) const { return m_MonitorRecords[i]; }
    UINT GetDisplayNameCount() const { return m_uDisplayNames; }
    const MonitorRecord& GetDisplayName(UINT i) const { return m_DisplayNames[i]; }
    const D3DCAPS9& GetAdapter0Caps() const { return m_Adapter0Caps; }

    // The handlers.
    void OnUseDesktopSettings();
    void OnEnableSounds();
    void OnEnableMusic();
    void OnExitOnMouseMove();
    void OnVideoModeSelected();
    void OnVisit();
    void OnMonitorSelected();
    void OnBlankScreens();
    void OnAspectRatioSelected();
    void OnAspectRatioChanged();
    void OnWidescreenEmulation();
    void OnPlayMyMusic();
    void OpenPlaylistDialog();
    void OnShowCharacters();
    void OnHighQualityGraphics();
    void OnOK();

    // The web address OnVisit opens for a language code.
    static std::string GetVisitAddress(const std::string& language);

protected:
    // The platform calls the dialog makes, replaceable by tests.
    virtual IDirect3D9* CreateDirect3D();
    // Video memory in bytes of the adapter CurMonitor names; 0 when unknown.
    virtual UINT64 GetVideoMemorySize();
    // The monitor's name, handle and rectangle into the entry.
    virtual void DescribeMonitor(HMONITOR monitor, MonitorRecord& name);
    virtual bool OpenAddress(const std::string& address);
    // Runs the playlist dialog modally.
    virtual void RunPlaylistDialog();

private:
    void FillAspectRatioList();
    void FillMonitorList();
    void FillModeList();
    bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                D3DFORMAT* depth);

    int GetInt(const std::string& name) { return m_Settings.GetItem(name).GetInt(); }
    void SetInt(const std::string& name, int value) { m_Settings.GetItem(name) = CSettingsItem(value); }
    // Per-monitor items: the formatted name first, the plain name as fallback.
    int GetMonitorInt(const char* name, int monitor);
    void SetMonitorInt(const char* name, int monitor, int value);
    // The record CurMonitor names; null when it names no record.
    const AdapterRecord* CurrentRecord() const;
    bool WidescreenAllowed(int aspect) const;
    void UpdateVolumeLabel(int labelId, const char* format, int value);
    void UpdateGammaLabel();
    void UpdateSoundControls();
    void UpdateMusicControls();

    std::unique_ptr<CDialogModel> m_pModel;
    CSettingsTree m_Settings;
    // The typed values as the store held them when the dialog opened; OK
    // writes over a fresh read only what the dialog changed or added.
    CSettingsTree m_Loaded;
    D3DCAPS9 m_Adapter0Caps{};
    AdapterRecord m_MonitorRecords[kMaxMonitorRecords];
    UINT m_uMonitorRecords = 0;
    MonitorRecord m_DisplayNames[kMaxDisplayDeviceNames];
    UINT m_uDisplayNames = 0;
};

// The controls of dialog 2003 in template order.
std::unique_ptr<CDialogModel> CreateSettingsDialogModel();
