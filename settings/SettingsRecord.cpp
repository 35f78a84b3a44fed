// The settings record: defaults with the graphics autodetection, loading and
// saving the product key, and the reload message to a running player.
#include <cstdlib>
#include <cstring>

#include "Engine/Log.h"
#include "Engine/SystemUtils.h"
#include "InterfaceLanguage.h"
#include "SettingsDlg.h"

IDirect3D9* CSettingsDlg::CreateDirect3D()
{
    return Direct3DCreate9(D3D_SDK_VERSION);
}

UINT64 CSettingsDlg::GetVideoMemorySize()
{
    IDirect3D9* d3d = CreateDirect3D();
    if (!d3d)
        return 0;
    UINT adapter = 0;
    std::string text;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "CurMonitor", text, IsWow64())) &&
        text.size() >= 2) {
        int n = std::atoi(text.c_str() + 2);
        adapter = n < 0 ? 0u : static_cast<UINT>(n);
    }
    if (adapter >= d3d->GetAdapterCount())
        adapter = 0;
    UINT bytes = 0;
    GetAdapterRamFromWmi(d3d->GetAdapterMonitor(adapter), &bytes);
    d3d->Release();
    // The layer's adapter query already falls back from the system's device
    // tables to the GL driver's answer; there is no further source to ask.
    return bytes;
}

void CSettingsDlg::LoadSettings()
{
    std::memset(&m_Adapter0Caps, 0, sizeof(m_Adapter0Caps));
    std::memset(&m_MonitorRecords[0].identifier, 0, sizeof(m_MonitorRecords[0].identifier));
    if (IDirect3D9* d3d = CreateDirect3D()) {
        if (d3d->GetAdapterCount() > 0) {
            d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_Adapter0Caps);
            d3d->GetAdapterIdentifier(0, 0, &m_MonitorRecords[0].identifier);
        }
        d3d->Release();
    }
    SetDefaultSettings();
    m_Settings.Load(HKEY_LOCAL_MACHINE, kProductKey);
    m_Loaded = CSettingsTree();
    m_Loaded.Load(HKEY_LOCAL_MACHINE, kProductKey);
}

void CSettingsDlg::SetDefaultSettings()
{
    SetInt("EnableMultiMonitorMode", 1);
    SetInt("ShowBlackScreens", 1);
    SetInt("ShowFPS", 0);
    SetInt("GammaControl", 50);
    SetInt("DisableOnMouseActivate", 1);
    SetInt("SoundsVolumePercentage", 100);
    SetInt("MusicVolumePercentage", 100);
    SetInt("DisableSound", 0);
    SetInt("DisableMusic", 0);
    SetInt("MonitorAspectRatio", 4);
    SetInt("WidescreenMode", 0);

    const UINT64 memory = GetVideoMemorySize() >> 20;
    SetInt("GraphicsQuality", 0);

    const DWORD ps = m_Adapter0Caps.PixelShaderVersion;
    const int shader = static_cast<int>(((ps >> 8) & 0xFF) * 10 + (ps & 0xFF));
    const DWORD vendor = m_MonitorRecords[0].identifier.VendorId;
    if ((vendor == 0x10DE || vendor == 0x1002) && shader >= 14) {
        SetInt("UseDesktopRes", 0);
        if (memory > 256) {
            SetInt("GraphicsQuality", 4);
            SetInt("UseDesktopRes", 1);
        } else if (memory > 128) {
            SetInt("GraphicsQuality", 3);
            SetInt("UseDesktopRes", 1);
        } else if (memory > 64) {
            SetInt("GraphicsQuality", 2);
        } else {
            SetInt("GraphicsQuality", 1);
        }
        SetInt("ModeWidth", 1024);
        SetInt("ModeHeight", 768);
        SetInt("ModeFormat", D3DFMT_X8R8G8B8);
    } else if (shader >= 14 && memory > 64) {
        SetInt("GraphicsQuality", 1);
        SetInt("ModeWidth", 800);
        SetInt("ModeHeight", 600);
        SetInt("ModeFormat", D3DFMT_X8R8G8B8);
        SetInt("UseDesktopRes", 0);
    } else {
        SetInt("GraphicsQuality", 0);
        SetInt("ModeWidth", 800);
        SetInt("ModeHeight", 600);
        SetInt("ModeFormat", D3DFMT_X8R8G8B8);
        SetInt("UseDesktopRes", 0);
    }
    if (memory < 16)
        SetInt("ModeFormat", D3DFMT_R5G6B5);
    SetInt("GraphicsQuality", GetInt("GraphicsQuality") == 4 ? 4 : 0);
    SetInt("MusicVolumePercentage", 30);
    SetInt("SoundsVolumePercentage", 100);
    SetInt("ShowPeople", 1);
}

bool CSettingsDlg::SaveSettings()
{
    // The player writes some of these values itself while it runs (the frame
    // rate display, widescreen emulation, the wallpaper's sound switches).
    // Writing back every value as it was read when the dialog opened would
    // undo those changes, so the store is read again and only what this
    // dialog changed, or what the store does not hold, is written over it.
    CSettingsTree merged;
    merged.Load(HKEY_LOCAL_MACHINE, kProductKey);
    const CSettingsTree::TItems& loaded = m_Loaded.GetItems();
    for (const auto& entry : m_Settings.GetItems()) {
        const CSettingsItem& item = entry.second;
        if (item.GetKind() == CSettingsItem::KIND_TREE || item.GetKind() == CSettingsItem::KIND_UNSET)
            continue;
        auto was = loaded.find(entry.first);
        const bool changed =
            was == loaded.end() || CSettingsTree::FormatValue(was->second) != CSettingsTree::FormatValue(item);
        try {
            if (changed || !merged.HasItem(entry.first, item.GetKind()))
                merged.GetItem(entry.first) = item;
        } catch (const Node::KeyNotFound&) {
            LogPrint("Error: setting \"%s\" cannot be stored\n", entry.first.c_str());
        }
    }
    if (merged.Save(HKEY_LOCAL_MACHINE, kProductKey))
        return true;
    m_pModel->ShowMessage(T("Error writing to the system registry. Please NOTE: You need to have sufficient "
                            "administrative rights to run this program successfully."),
                          T("Error!"));
    return false;
}

namespace {

struct PlayerSearch {
    HWND desktopView = nullptr;
    HWND iconList = nullptr;
    HWND player = nullptr;
};

std::string ClassOf(HWND window)
{
    char name[1025] = {};
    GetClassNameA(window, name, sizeof(name) - 1);
    return name;
}

BOOL CALLBACK OnChildWindow(HWND child, LPARAM context)
{
    PlayerSearch* s = reinterpret_cast<PlayerSearch*>(context);
    const std::string cls = ClassOf(child);
    if (cls == "SysListView32") {
        HWND parent = GetParent(child);
        if (parent && ClassOf(parent) == "SHELLDLL_DefView") {
            s->iconList = child;
            s->desktopView = parent;
        }
    } else if (cls == "Direct3D Window") {
        s->player = child;
    }
    return !(s->iconList && s->desktopView && s->player);
}

BOOL CALLBACK OnTopWindow(HWND window, LPARAM context)
{
    PlayerSearch* s = reinterpret_cast<PlayerSearch*>(context);
    if (ClassOf(window) == "Direct3D Window")
        s->player = window;
    else
        EnumChildWindows(window, OnChildWindow, context);
    return !(s->iconList && s->desktopView && s->player);
}

}  // namespace

void CSettingsDlg::PostSettingsReload()
{
    PlayerSearch search;
    FindWindowA("Progman", nullptr);
    EnumWindows(OnTopWindow, reinterpret_cast<LPARAM>(&search));
    // The walk sees this process's windows; the player's may be known to the
    // layer only by its class.
    if (!search.player)
        search.player = FindWindowA("Direct3D Window", nullptr);
    const UINT message = RegisterWindowMessageA(kReloadMessageName);
    PostMessageA(search.player ? search.player : HWND_BROADCAST, message, 0, 0);
}
