// The display tables of the settings dialog: per adapter its usable
// full-screen modes (at least 640 x 480, one colour format, sorted), the
// depth format and vertex processing of each format, and the monitor's name.
#include "DisplayEnumeration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "SettingsDlg.h"

// qsort comparator giving the order the header states. For example, 1920 x 1080 sorts before 1280
// x 1024, which sorts before 1280 x 720, and modes of equal size put the smaller format value
// first. It returns 0 only when width, height and format are all equal.
int CompareDisplayModes(const void* a, const void* b)
{
    const D3DDISPLAYMODE& l = *static_cast<const D3DDISPLAYMODE*>(a);
    const D3DDISPLAYMODE& r = *static_cast<const D3DDISPLAYMODE*>(b);
    if (l.Width != r.Width)
        return l.Width > r.Width ? -1 : 1;
    if (l.Height != r.Height)
        return l.Height > r.Height ? -1 : 1;
    if (l.Format != r.Format)
        return l.Format < r.Format ? -1 : 1;
    return 0;
}

// Accepts every device and format. In EnumerateDisplayModes this means a format's vertex
// processing is hardware whenever the caps report hardware transform and lighting, and software
// otherwise.
HRESULT CSettingsDlg::ConfirmDevice(const D3DCAPS9&, DWORD, D3DFORMAT)
{
    return S_OK;
}

bool CSettingsDlg::FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                          D3DFORMAT* depth)
{
    // The formats are tried in this order, so the first one that exists as a depth surface and
    // matches the render format wins. When none passes, false is returned and *depth is left as it
    // was.
    static const D3DFORMAT kDepthFormats[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};
    for (D3DFORMAT d : kDepthFormats) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, d)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, format, format, d))) {
            *depth = d;
            return true;
        }
    }
    return false;
}

// Returns the index of the mode with exactly that width, height and format, counted within the
// first device record that holds it. A missing mode and a monitor out of range both give 0, which
// is also the index of the first mode, the largest after sorting.
UINT CSettingsDlg::FindModeIndex(UINT monitor, UINT width, UINT height, D3DFORMAT format) const
{
    // The record being filled (index m_uMonitorRecords) is searched too.
    if (monitor > m_uMonitorRecords || monitor >= kMaxMonitorRecords)
        return 0;
    const AdapterRecord& r = m_MonitorRecords[monitor];
    for (UINT t = 0; t < r.deviceCount && t < AdapterRecord::kMaxDevices; ++t) {
        const DeviceRecord& d = r.devices[t];
        for (UINT i = 0; i < d.modeCount; ++i)
            if (d.modes[i].width == width && d.modes[i].height == height && d.modes[i].format == format)
                return i;
    }
    return 0;
}

// The name is first set from the adapter's device name, then replaced by the description of the
// first active display device attached to it, if any. Each snprintf cuts the text to the field and
// keeps it terminated.
void CSettingsDlg::DescribeMonitor(HMONITOR monitor, MonitorRecord& name)
{
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info));
    std::snprintf(name.monitorName, sizeof(name.monitorName), "%s", info.szDevice);
    // The layer's device string is the monitor's own name (from its EDID
    // where the display server tells it), which is what a friendly-name
    // query would give.
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    for (DWORD n = 0; EnumDisplayDevicesA(info.szDevice, n, &device, 0); ++n) {
        if (device.StateFlags & DISPLAY_DEVICE_ACTIVE) {
            std::snprintf(name.monitorName, sizeof(name.monitorName), "%s", device.DeviceString);
            break;
        }
        // cb is set again before each further call, so every call starts with the structure size
        // in it.
        device.cb = sizeof(device);
    }
    name.monitor = monitor;
    name.rect = info.rcMonitor;
}

HRESULT CSettingsDlg::EnumerateDisplayModes()
{
    IDirect3D9* d3d = CreateDirect3D();
    if (!d3d)
        return E_FAIL;
    // Both counts restart, so a second enumeration rebuilds the tables from the first slot.
    m_uMonitorRecords = 0;
    m_uDisplayNames = 0;
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_Adapter0Caps);
    const UINT adapters = d3d->GetAdapterCount();
    // The names table is the smaller one; an adapter beyond it would have a
    // record without a name, so it is not listed at all.
    for (UINT a = 0; a < adapters && m_uMonitorRecords < kMaxDisplayDeviceNames; ++a) {
        // The slot at m_uMonitorRecords is reset before use, because a rejected adapter leaves its
        // data there for the next one.
        AdapterRecord& record = m_MonitorRecords[m_uMonitorRecords];
        record = AdapterRecord();
        d3d->GetAdapterIdentifier(a, 0, &record.identifier);
        d3d->GetAdapterDisplayMode(a, &record.desktopMode);

        // Modes of one colour format, R5G6B5 only when X8R8G8B8 gives none.
        D3DDISPLAYMODE collected[kMaxCollectedModes];
        UINT modeCount = 0;
        D3DFORMAT formats[kMaxCollectedModes + 1];
        UINT formatCount = 0;
        // formats[0] is always the desktop format, whether or not any collected mode uses it;
        // usable[0] later decides windowed support from it.
        formats[formatCount++] = record.desktopMode.Format;
        for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
            // Stops before R5G6B5 as soon as X8R8G8B8 has given at least one mode of 640 x 480 or
            // more.
            if (modeCount > 0)
                break;
            const UINT count = d3d->GetAdapterModeCount(a, f);
            for (UINT i = 0; i < count && modeCount < kMaxCollectedModes; ++i) {
                D3DDISPLAYMODE m{};
                if (FAILED(d3d->EnumAdapterModes(a, f, i, &m)))
                    continue;
                if (m.Width < 640 || m.Height < 480)
                    continue;
                // A mode equal in size and format to one already collected is skipped. Because the
                // refresh rate is zeroed below, modes that differ only in refresh rate end up as
                // one entry.
                bool seen = false;
                for (UINT k = 0; k < modeCount && !seen; ++k)
                    seen = collected[k].Width == m.Width && collected[k].Height == m.Height && collected[k].Format == m.Format;
                if (seen)
                    continue;
                m.RefreshRate = 0;
                collected[modeCount++] = m;
                // Each new format is added once, so formats holds no duplicates and formatCount
                // stays at most kMaxCollectedModes + 1.
                bool known = false;
                for (UINT k = 0; k < formatCount && !known; ++k)
                    known = formats[k] == m.Format;
                if (!known)
                    formats[formatCount++] = m.Format;
            }
        }
        std::qsort(collected, modeCount, sizeof(collected[0]), CompareDisplayModes);

        DeviceRecord& type = record.devices[0];
        type.deviceType = D3DDEVTYPE_HAL;
        d3d->GetDeviceCaps(a, type.deviceType, &type.caps);
        type.description = "HAL";

        bool usable[kMaxCollectedModes + 1] = {};
        DWORD processing[kMaxCollectedModes + 1] = {};
        D3DFORMAT depth[kMaxCollectedModes + 1] = {};
        // A format is usable only when the adapter can run it full-screen as both display and back
        // buffer, a vertex processing is confirmed and a depth format is found. Any failure leaves
        // usable[k] false, so that format's modes are not listed.
        for (UINT k = 0; k < formatCount; ++k) {
            const D3DFORMAT f = formats[k];
            if (FAILED(d3d->CheckDeviceType(a, type.deviceType, f, f, FALSE)))
                continue;
            DWORD vp = 0;
            if ((type.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                SUCCEEDED(ConfirmDevice(type.caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f)))
                vp = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            else if (SUCCEEDED(ConfirmDevice(type.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f)))
                vp = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            else
                continue;
            if (!FindDepthStencilFormat(d3d, a, type.deviceType, f, &depth[k]))
                continue;
            usable[k] = true;
            processing[k] = vp;
        }
        // Modes keep their sorted order. Each matches exactly one entry of formats, since formats
        // holds no duplicates, and the list stops at DeviceRecord::kMaxModes.
        for (UINT i = 0; i < modeCount; ++i)
            for (UINT k = 0; k < formatCount && type.modeCount < DeviceRecord::kMaxModes; ++k)
                if (usable[k] && formats[k] == collected[i].Format)
                    type.modes[type.modeCount++] = {collected[i].Width, collected[i].Height, collected[i].Format,
                                                    processing[k], depth[k]};
        // Windowed use depends on the desktop format alone, not on any full-screen mode.
        if (usable[0]) {
            type.canDoWindowed = TRUE;
            type.windowed = TRUE;
        }
        // deviceCount is raised before FindModeIndex, which searches only devices below
        // deviceCount, so the HAL record just filled is found. The saved ModeWidth, ModeHeight and
        // ModeFormat select the current mode; without a match it is 0, the largest mode.
        if (type.modeCount > 0) {
            ++record.deviceCount;
            type.currentMode = FindModeIndex(m_uMonitorRecords, static_cast<UINT>(GetInt("ModeWidth")),
                                              static_cast<UINT>(GetInt("ModeHeight")),
                                              static_cast<D3DFORMAT>(GetInt("ModeFormat")));
        }
        if (record.deviceCount == 0)
            continue;  // the next adapter takes this slot

        // m_uDisplayNames and m_uMonitorRecords rise together, so a name sits at the same index as
        // its adapter record.
        MonitorRecord& name = m_DisplayNames[m_uDisplayNames];
        name = MonitorRecord();
        // Descriptions longer than the field are cut.
        const size_t length = strnlen(record.identifier.Description, sizeof(record.identifier.Description));
        std::memcpy(name.adapterDescription, record.identifier.Description,
                    std::min(length, sizeof(name.adapterDescription) - 1));
        DescribeMonitor(d3d->GetAdapterMonitor(a), name);
        name.adapterIndex = -1;
        ++m_uDisplayNames;
        ++m_uMonitorRecords;
    }
    d3d->Release();
    if (m_uMonitorRecords == 0)
        return E_FAIL;
    // A saved monitor index beyond the listed adapters falls back to the first adapter.
    if (m_Settings.GetItem("CurMonitor").GetUInt() >= m_uDisplayNames)
        SetInt("CurMonitor", 0);
    return S_OK;
}
