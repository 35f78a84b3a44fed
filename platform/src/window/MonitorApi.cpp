// Monitors, system metrics and display devices from SDL's displays.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "window/MonitorNames.h"
#include "window/WindowHooks.h"
#include "window/WindowState.h"

using namespace qfwindow;

namespace {

// One SDL display as the Win32 calls below see it, kept in SDL's order; index 0 is reported as the
// primary monitor.
struct Display {
    // Full bounds with exclusive right and bottom, built from SDL's x, y, w, h; for example,
    // 1920x1080 at 1920,0 gives {1920, 0, 3840, 1080}.
    RECT bounds;
    // The usable bounds, or the full bounds when SDL cannot report them.
    RECT work;
    int refresh;
    int bitsPerPixel;
    std::string name;
    // The monitor's own name (its EDID's) where the display server has it,
    // else the display's name.
    std::string monitorName;
};

// Exact equality of all four edges, used both for the cache test and for matching EDID outputs to
// displays.
bool SameBounds(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The EDID names of the displays, asked of the X server again only when the
// displays change (this runs on every monitor lookup).
void FillMonitorNames(std::vector<Display>& ds)
{
    // Shared by every caller under lock: the layout last queried, its answer, and whether any
    // query has been made, so even an empty first layout triggers one.
    static std::mutex lock;
    static std::vector<RECT> knownBounds;
    static std::vector<NamedOutput> knownNames;
    static bool asked = false;
    std::vector<RECT> bounds;
    for (const Display& d : ds)
        bounds.push_back(d.bounds);
    std::lock_guard<std::mutex> g(lock);
    // The cache is reused only when the same number of displays have the same bounds in the same
    // order; a moved, resized, added or reordered display queries again.
    const bool same = asked && bounds.size() == knownBounds.size() &&
                      std::equal(bounds.begin(), bounds.end(), knownBounds.begin(), SameBounds);
    if (!same) {
        const char* driver = SDL_GetCurrentVideoDriver();
        // EDID names are only queried under SDL's x11 driver; with any other driver the list is
        // empty and each display keeps its SDL name.
        knownNames = driver && std::strcmp(driver, "x11") == 0 ? QueryEdidMonitorNames() : std::vector<NamedOutput>();
        knownBounds = bounds;
        asked = true;
    }
    for (Display& d : ds) {
        // Each display takes the name of the first output whose rectangle equals its bounds; two
        // mirrored displays with equal bounds both get that first name.
        d.monitorName = d.name;
        for (const NamedOutput& o : knownNames)
            if (SameBounds(o.bounds, d.bounds)) {
                d.monitorName = o.name;
                break;
            }
    }
}

std::vector<Display> Displays()
{
    std::vector<Display> out;
    // Without video the list is empty, which the callers treat as no monitors.
    if (!EnsureVideo())
        return out;
    int n = SDL_GetNumVideoDisplays();
    // At most 64 displays are listed, and listing stops at the first display whose bounds fail, so
    // the indexes here stay equal to SDL's.
    for (int i = 0; i < n && i < 64; ++i) {
        SDL_Rect b, u;
        if (SDL_GetDisplayBounds(i, &b) != 0)
            break;
        if (SDL_GetDisplayUsableBounds(i, &u) != 0)
            u = b;
        Display d;
        d.bounds = {b.x, b.y, b.x + b.w, b.y + b.h};
        d.work = {u.x, u.y, u.x + u.w, u.y + u.h};
        SDL_DisplayMode m;
        // Drivers that do not know the rate report 0; 60 Hz is what such
        // displays run at in practice.
        d.refresh = (SDL_GetDesktopDisplayMode(i, &m) == 0 && m.refresh_rate > 0) ? m.refresh_rate : 60;
        // Every display reports 32, so SM_SAMEDISPLAYFORMAT comes out as 1.
        d.bitsPerPixel = 32;
        const char* name = SDL_GetDisplayName(i);
        // A null or empty SDL name becomes "Display".
        d.name = name && *name ? name : "Display";
        out.push_back(d);
    }
    FillMonitorNames(out);
    return out;
}

// Index 0 gives \\.\DISPLAY1 and index 2 gives \\.\DISPLAY3; the device lookups below match the
// caller's name against exactly this string.
std::string DeviceName(int i)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "\\\\.\\DISPLAY%d", i + 1);
    return buf;
}

void CopyName(char* dst, size_t size, const std::string& s)
{
    // Copies at most size - 1 bytes and always terminates, so a long name is cut rather than
    // overrunning the buffer.
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

LONG Area(const RECT& a, const RECT& b)
{
    // Overlap area, or 0 when the rectangles only touch or do not meet; {0,0,1920,1080} and
    // {1900,0,2000,100} overlap 20 by 100, which gives 2000.
    LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
    LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return (w > 0 && h > 0) ? w * h : 0;
}

int64_t DistanceSq(const RECT& r, POINT p)
{
    // Per-axis gap to the nearest pixel inside r, 0 when inside; because right is exclusive, x =
    // 1920 against a display ending at 1920 is 1 away.
    int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

HMONITOR Fallback(const std::vector<Display>& ds, DWORD flags, const RECT& r)
{
    // No displays, or a request for null, give a null handle.
    if (ds.empty() || flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return MonitorFromDisplayIndex(0);
    // Any other flag picks the display nearest the rectangle's centre; ties keep the lower index
    // because only a strictly smaller distance replaces best.
    POINT centre = {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
    size_t best = 0;
    for (size_t i = 1; i < ds.size(); ++i)
        if (DistanceSq(ds[i].bounds, centre) < DistanceSq(ds[best].bounds, centre))
            best = i;
    return MonitorFromDisplayIndex(static_cast<int>(best));
}

} // namespace

BOOL WINAPI EnumDisplayMonitors(HDC, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData)
{
    // Without a callback the function returns FALSE; otherwise it returns TRUE, even when no
    // display is listed or the callback stops early.
    if (!lpfnEnum)
        return FALSE;
    auto ds = Displays();
    for (size_t i = 0; i < ds.size(); ++i) {
        RECT r = ds[i].bounds;
        if (lprcClip) {
            // A clip rectangle cuts each display's bounds, skips displays outside it, and the
            // callback gets the cut rectangle; the callback's DC is always null.
            RECT c = {std::max(r.left, lprcClip->left), std::max(r.top, lprcClip->top),
                      std::min(r.right, lprcClip->right), std::min(r.bottom, lprcClip->bottom)};
            if (c.left >= c.right || c.top >= c.bottom)
                continue;
            r = c;
        }
        if (!lpfnEnum(MonitorFromDisplayIndex(static_cast<int>(i)), nullptr, &r, dwData))
            break;
    }
    return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT lprc, DWORD dwFlags)
{
    if (!lprc)
        return nullptr;
    auto ds = Displays();
    RECT r = *lprc;
    // An empty rectangle is looked up by its corner.
    if (r.right <= r.left)
        r.right = r.left + 1;
    if (r.bottom <= r.top)
        r.bottom = r.top + 1;
    // The display with the largest overlap wins, and an equal overlap keeps the earlier index;
    // {1900,0,1940,10} across displays split at 1920 overlaps each by 200 and gives display 0.
    LONG bestArea = 0;
    int best = -1;
    for (size_t i = 0; i < ds.size(); ++i) {
        LONG a = Area(ds[i].bounds, r);
        if (a > bestArea) {
            bestArea = a;
            best = static_cast<int>(i);
        }
    }
    // When nothing overlaps, the flags decide through Fallback.
    return best >= 0 ? MonitorFromDisplayIndex(best) : Fallback(ds, dwFlags, r);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags)
{
    RECT r = {pt.x, pt.y, pt.x + 1, pt.y + 1};
    return MonitorFromRect(&r, dwFlags);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags)
{
    RECT r;
    // When the window's rectangle can't be read, display 0 is returned unless the flags ask for
    // null.
    if (!GetWindowRect(hwnd, &r)) {
        auto ds = Displays();
        return ds.empty() || dwFlags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromDisplayIndex(0);
    }
    return MonitorFromRect(&r, dwFlags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi)
{
    // Both the plain and the extended size are accepted; any other size fails before the displays
    // are read.
    if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto ds = Displays();
    // A handle whose display no longer exists fails with ERROR_INVALID_MONITOR_HANDLE.
    int i = DisplayIndexFromMonitor(hMonitor);
    if (i < 0 || static_cast<size_t>(i) >= ds.size()) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    lpmi->rcMonitor = ds[static_cast<size_t>(i)].bounds;
    lpmi->rcWork = ds[static_cast<size_t>(i)].work;
    lpmi->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    // Only the extended struct gets the device name, the same string that EnumDisplayDevicesA
    // reports.
    if (lpmi->cbSize == sizeof(MONITORINFOEXA))
        CopyName(reinterpret_cast<LPMONITORINFOEXA>(lpmi)->szDevice, CCHDEVICENAME, DeviceName(i));
    return TRUE;
}

int WINAPI GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_MOUSEPRESENT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    // The window manager's frame is outside the client area.
    case SM_CYCAPTION:
    case SM_CXFRAME:
    case SM_CYFRAME: return 0;
    case SM_SERVERR2:
    case SM_REMOTESESSION: return 0;
    default: break;
    }
    // Screen and work-area metrics come from display 0, and the virtual screen is the union of all
    // bounds; for example, 1920x1080 at 0,0 and 1280x1024 at 1920,0 give 3200 by 1080.
    auto ds = Displays();
    if (ds.empty())
        return 0;
    const Display& p = ds[0];
    RECT v = p.bounds;
    bool same = true;
    for (auto& d : ds) {
        v.left = std::min(v.left, d.bounds.left);
        v.top = std::min(v.top, d.bounds.top);
        v.right = std::max(v.right, d.bounds.right);
        v.bottom = std::max(v.bottom, d.bounds.bottom);
        same = same && d.bitsPerPixel == p.bitsPerPixel;
    }
    switch (nIndex) {
    case SM_CXSCREEN: return p.bounds.right - p.bounds.left;
    case SM_CYSCREEN: return p.bounds.bottom - p.bounds.top;
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED: return p.work.right - p.work.left;
    case SM_CYFULLSCREEN:
    case SM_CYMAXIMIZED: return p.work.bottom - p.work.top;
    case SM_XVIRTUALSCREEN: return v.left;
    case SM_YVIRTUALSCREEN: return v.top;
    case SM_CXVIRTUALSCREEN: return v.right - v.left;
    case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
    case SM_CMONITORS: return static_cast<int>(ds.size());
    case SM_SAMEDISPLAYFORMAT: return same ? 1 : 0;
    default: return 0;
    }
}

BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA dd, DWORD)
{
    // The whole struct except cb is zeroed before it is filled, so any field not set reads as 0.
    if (!dd || dd->cb < sizeof(DISPLAY_DEVICEA))
        return FALSE;
    auto ds = Displays();
    DWORD cb = dd->cb;
    std::memset(dd, 0, sizeof(DISPLAY_DEVICEA));
    dd->cb = cb;
    // Without a device name, iDevNum indexes the adapters, one for each display.
    if (!lpDevice) {
        if (iDevNum >= ds.size())
            return FALSE;
        int i = static_cast<int>(iDevNum);
        CopyName(dd->DeviceName, sizeof(dd->DeviceName), DeviceName(i));
        CopyName(dd->DeviceString, sizeof(dd->DeviceString), ds[iDevNum].name);
        dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (i == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        return TRUE;
    }
    // One monitor below each adapter.
    for (size_t i = 0; i < ds.size(); ++i) {
        if (DeviceName(static_cast<int>(i)) != lpDevice)
            continue;
        // A named adapter has a single monitor, at iDevNum 0; unknown names fall through to FALSE.
        if (iDevNum != 0)
            return FALSE;
        CopyName(dd->DeviceName, sizeof(dd->DeviceName), DeviceName(static_cast<int>(i)) + "\\Monitor0");
        // The monitor's string is the EDID name when FillMonitorNames found one, else the
        // display's name.
        CopyName(dd->DeviceString, sizeof(dd->DeviceString), ds[i].monitorName);
        dd->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* dm)
{
    if (!dm)
        return FALSE;
    auto ds = Displays();
    // A null name means display 0; a name matching no DeviceName leaves -1 and fails.
    int index = lpszDeviceName ? -1 : 0;
    for (size_t i = 0; lpszDeviceName && i < ds.size(); ++i)
        if (DeviceName(static_cast<int>(i)) == lpszDeviceName)
            index = static_cast<int>(i);
    if (index < 0 || static_cast<size_t>(index) >= ds.size())
        return FALSE;
    const Display& d = ds[static_cast<size_t>(index)];
    int w = d.bounds.right - d.bounds.left, h = d.bounds.bottom - d.bounds.top, rate = d.refresh;
    // Current and registry settings both report the desktop size and rate; other numbers index
    // SDL's mode list, and a mode with an unknown rate takes the desktop rate.
    if (iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS) {
        int count = SDL_GetNumDisplayModes(index);
        if (count < 0 || iModeNum >= static_cast<DWORD>(count))
            return FALSE;
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(index, static_cast<int>(iModeNum), &m) != 0)
            return FALSE;
        w = m.w;
        h = m.h;
        rate = m.refresh_rate > 0 ? m.refresh_rate : d.refresh;
    }
    // dmSize and dmDriverExtra survive the clearing, and a dmSize of 0 becomes sizeof(DEVMODEA).
    WORD size = dm->dmSize;
    WORD extra = dm->dmDriverExtra;
    std::memset(dm, 0, sizeof(DEVMODEA));
    dm->dmSize = size ? size : sizeof(DEVMODEA);
    dm->dmDriverExtra = extra;
    CopyName(reinterpret_cast<char*>(dm->dmDeviceName), CCHDEVICENAME, DeviceName(index));
    dm->dmSpecVersion = 0x0401;
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS | DM_POSITION;
    // Position and depth come from the desktop, even for a mode picked from the list.
    dm->dmPosition.x = d.bounds.left;
    dm->dmPosition.y = d.bounds.top;
    dm->dmBitsPerPel = static_cast<DWORD>(d.bitsPerPixel);
    dm->dmPelsWidth = static_cast<DWORD>(w);
    dm->dmPelsHeight = static_cast<DWORD>(h);
    dm->dmDisplayFrequency = static_cast<DWORD>(rate);
    return TRUE;
}
