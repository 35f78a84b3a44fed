// The animated wallpaper's ways onto an X11 desktop: desktop-type windows
// stacked behind the icons, the root window's background picture, the
// user's picture setting (GSettings and X11), and the compositing manager's
// presence.
//
// All of it talks to the X server through one connection of its own (opened
// on first use, guarded by a lock), so SDL's connection and thread are left
// alone; only the ids of SDL's windows are taken from SDL.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gio/gio.h>

#include <dwmapi.h>
#include <qf_desktop_api.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "window/DesktopWindow.h"
#include "window/HostWindow.h"
#include "window/LayerSurface.h"
#include "window/WindowHooks.h"
#include "window/WindowState.h"

namespace qfwindow {

namespace {

std::mutex g_lock;
Display* g_display = nullptr;
bool g_tried = false;

std::vector<::Window> g_desktopWindows;  // ours, made by QfMakeDesktopWindow
::Window g_loggedOpaque = 0;  // the opaque icon window the log named last
::Window g_iconWindow = 0;
bool g_iconsTransparent = false;

// Root background.
bool g_saved = false;
::Window g_savedRootPmap = 0, g_savedEsetroot = 0;
bool g_hadRootPmap = false;
Pixmap g_ownPixmap = 0;
int g_ownWidth = 0, g_ownHeight = 0;
std::vector<uint32_t> g_frame;

// Composition.
bool g_watchComposition = false;
::Window g_compositionOwner = 0;
uint64_t g_nextCompositionPoll = 0;

Display* DisplayLocked()
{
    if (!g_tried) {
        g_tried = true;
        g_display = XOpenDisplay(nullptr);
        if (g_display)
            InstallXErrorHandler();  // a window of another program may be gone by the time it is asked
        if (!g_display)
            Log("no X11 display for the desktop (%s)", XDisplayName(nullptr));
    }
    return g_display;
}

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<unsigned long> Cardinals(Display* d, ::Window w, Atom property, Atom type, size_t max = 4096)
{
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, static_cast<long>(max), False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return out;
}

bool Lists(Display* d, ::Window w, Atom property, Atom value)
{
    auto v = Cardinals(d, w, property, XA_ATOM);
    return std::find(v.begin(), v.end(), value) != v.end();
}

::Window XidOfSdl(SDL_Window* sdl);
::Window XidOf(HWND hwnd) { return XidOfSdl(SdlWindowOf(hwnd)); }

// The client that draws the desktop icons: a desktop-type window of another
// program, topmost of them in the stacking order.
::Window FindIconWindowLocked(Display* d, bool& transparent)
{
    ::Window root = DefaultRootWindow(d);
    Atom type = A(d, "_NET_WM_WINDOW_TYPE"), desktop = A(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    auto clients = Cardinals(d, root, A(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        ::Window c = static_cast<::Window>(*it);
        if (std::find(g_desktopWindows.begin(), g_desktopWindows.end(), c) != g_desktopWindows.end())
            continue;
        if (!Lists(d, c, type, desktop))
            continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, c, &a))
            continue;
        transparent = a.depth == 32;
        return c;
    }
    return 0;
}

void PutProperty(Display* d, ::Window w, Atom property, ::Window value)
{
    if (value)
        XChangeProperty(d, w, property, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    else
        XDeleteProperty(d, w, property);
}

::Window XidOfSdl(SDL_Window* sdl)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// The window manager's name of a client, for the log.
std::string ClassOf(Display* d, ::Window w)
{
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(d, w, &hint)) {
        name = hint.res_name ? hint.res_name : "";
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    return name.empty() ? "unnamed" : name;
}

// Places one of our desktop windows directly above or below a sibling:
// asked of the window manager, which owns the stacking of its clients,
// where it takes such requests; else done directly.
void StackNextTo(Display* d, ::Window w, ::Window sibling, int detail, bool wmRestacks)
{
    if (wmRestacks) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = A(d, "_NET_RESTACK_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager-like tool
        e.xclient.data.l[1] = static_cast<long>(sibling);
        e.xclient.data.l[2] = detail;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XWindowChanges ch{};
        ch.sibling = sibling;
        ch.stack_mode = detail;
        XConfigureWindow(d, w, CWSibling | CWStackMode, &ch);
    }
}

// The desktop windows' place: directly below a transparent icon window (its
// icons stay visible above the wallpaper); directly above an opaque one
// (xfdesktop, caja, nemo, pcmanfm, plasmashell paint their background and
// the icons in one window, so nothing placed below it is ever seen: the
// wallpaper covers the icons but stays below every other window); at the
// bottom when no program draws icons.
void RestackLocked(Display* d)
{
    bool transparent = false;
    ::Window icons = FindIconWindowLocked(d, transparent);
    ::Window root = DefaultRootWindow(d);
    bool wmRestacks = Lists(d, root, A(d, "_NET_SUPPORTED"), A(d, "_NET_RESTACK_WINDOW"));
    if (icons && !transparent && g_loggedOpaque != icons) {
        g_loggedOpaque = icons;
        Log("the desktop icons of %s are drawn in an opaque window: the wallpaper lies directly above it, "
            "below all other windows, and covers the icons",
            ClassOf(d, icons).c_str());
    }
    g_iconWindow = icons;
    g_iconsTransparent = transparent;
    for (::Window w : g_desktopWindows) {
        if (icons)
            StackNextTo(d, w, icons, transparent ? Below : Above, wmRestacks);
        else
            XLowerWindow(d, w);
    }
    XSync(d, False);
}

// Whether the window manager's stacking still has our desktop windows
// where RestackLocked put them relative to the icon window (a click on the
// icon window may raise it above them).
bool StackingHoldsLocked(Display* d)
{
    bool transparent = false;
    ::Window icons = FindIconWindowLocked(d, transparent);
    if (icons != g_iconWindow || transparent != g_iconsTransparent)
        return false;
    if (!icons)
        return true;
    auto clients = Cardinals(d, DefaultRootWindow(d), A(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    return DesktopWindowsInPlace(clients, icons, g_desktopWindows, transparent);
}

} // namespace

bool DesktopWindowsInPlace(const std::vector<unsigned long>& stacking, unsigned long icons,
                           const std::vector<unsigned long>& ours, bool transparent)
{
    auto at = std::find(stacking.begin(), stacking.end(), icons);
    if (at == stacking.end())
        return true;  // no icon window managed: nothing to compare
    auto isOurs = [&](unsigned long w) { return std::find(ours.begin(), ours.end(), w) != ours.end(); };
    // Ours that the window manager does not manage (yet) have no place.
    size_t managed = 0;
    for (unsigned long w : ours)
        managed += std::find(stacking.begin(), stacking.end(), w) != stacking.end();
    // One desktop window per monitor: all of them side by side next to the
    // icon window, below a transparent one, above an opaque one.
    const size_t iconsAt = static_cast<size_t>(at - stacking.begin());
    for (size_t j = 1; j <= managed; ++j) {
        if (transparent ? j > iconsAt : iconsAt + j >= stacking.size())
            return false;
        if (!isOurs(stacking[transparent ? iconsAt - j : iconsAt + j]))
            return false;
    }
    return true;
}

void DrawFramePerMonitor(const uint32_t* frame, unsigned width, unsigned height, int screenWidth, int screenHeight,
                         const std::vector<MonitorRect>& monitors, std::vector<uint32_t>& out)
{
    out.assign(static_cast<size_t>(std::max(screenWidth, 0)) * std::max(screenHeight, 0), 0u);
    if (!frame || width == 0 || height == 0)
        return;
    for (const MonitorRect& given : monitors) {
        // Only what lies on the screen.
        const int x0 = std::max(given.x, 0), y0 = std::max(given.y, 0);
        const int x1 = std::min(given.x + given.w, screenWidth), y1 = std::min(given.y + given.h, screenHeight);
        if (x1 <= x0 || y1 <= y0)
            continue;
        const MonitorRect m{x0, y0, x1 - x0, y1 - y0};
        uint64_t cx = 0, cy = 0, cw = width, ch = height;
        const uint64_t wide = static_cast<uint64_t>(height) * m.w / m.h;  // frame width at the monitor's aspect
        if (wide > 0 && wide < width) {
            cx = (width - wide) / 2;
            cw = wide;
        } else {
            const uint64_t tall = static_cast<uint64_t>(width) * m.h / m.w;
            if (tall > 0 && tall < height) {
                cy = (height - tall) / 2;
                ch = tall;
            }
        }
        for (int y = 0; y < m.h; ++y) {
            const uint32_t* row = frame + static_cast<size_t>(cy + static_cast<uint64_t>(y) * ch / m.h) * width;
            uint32_t* target = &out[static_cast<size_t>(m.y + y) * screenWidth + m.x];
            for (int x = 0; x < m.w; ++x)
                target[x] = row[cx + static_cast<uint64_t>(x) * cw / m.w];
        }
    }
}

void ForgetDesktopWindow(SDL_Window* sdl)
{
    ::Window w = XidOfSdl(sdl);
    std::lock_guard<std::mutex> g(g_lock);
    g_desktopWindows.erase(std::remove(g_desktopWindows.begin(), g_desktopWindows.end(), w), g_desktopWindows.end());
}

void PollComposition()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_display || NowMs() < g_nextCompositionPoll)
        return;
    g_nextCompositionPoll = NowMs() + 1000;
    if (!g_desktopWindows.empty() && !StackingHoldsLocked(g_display))
        RestackLocked(g_display);
    if (!g_watchComposition)
        return;
    char name[32];
    std::snprintf(name, sizeof(name), "_NET_WM_CM_S%d", DefaultScreen(g_display));
    ::Window owner = XGetSelectionOwner(g_display, A(g_display, name));
    if (owner == g_compositionOwner)
        return;
    bool changedOnOff = (owner != 0) != (g_compositionOwner != 0);
    g_compositionOwner = owner;
    if (!changedOnOff)
        return;  // another compositing manager took over: still composited
    std::vector<HWND> targets;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> s(st.lock);
        for (auto& w : TopLevelLocked())
            targets.push_back(w->handle);
    }
    for (HWND h : targets)
        PostToWindow(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
}

} // namespace qfwindow

using namespace qfwindow;

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled)
{
    if (!pfEnabled)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    *pfEnabled = FALSE;
    if (!d)
        return S_OK;
    char name[32];
    std::snprintf(name, sizeof(name), "_NET_WM_CM_S%d", DefaultScreen(d));
    ::Window owner = XGetSelectionOwner(d, A(d, name));
    if (!g_watchComposition) {
        g_watchComposition = true;
        g_compositionOwner = owner;
        g_nextCompositionPoll = NowMs() + 1000;
    }
    *pfEnabled = owner ? TRUE : FALSE;
    return S_OK;
}

HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction)
{
    Log("composition cannot be switched %s by a program: left as it is", uCompositionAction ? "on" : "off");
    return S_OK;
}

int QfWallpaperTechnique(void)
{
    EnsureVideo();
    // A compositor with a background layer takes the frames there, whether
    // the program's windows go through Wayland or XWayland.
    if (LayerShellOffered())
        return QF_WALLPAPER_WINDOW;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0)
        return QF_WALLPAPER_NONE;
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!d)
        return QF_WALLPAPER_NONE;
    return Lists(d, DefaultRootWindow(d), A(d, "_NET_SUPPORTED"), A(d, "_NET_WM_WINDOW_TYPE_DESKTOP"))
               ? QF_WALLPAPER_WINDOW
               : QF_WALLPAPER_ROOT;
}

BOOL QfMakeDesktopWindow(HWND hwnd)
{
    if (LayerShellOffered()) {
        if (MakeLayerSurface(SdlWindowOf(hwnd)))
            return TRUE;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ::Window w = XidOf(hwnd);
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!w || !d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Atom type = A(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    XChangeProperty(d, w, A(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom states[] = {A(d, "_NET_WM_STATE_BELOW"), A(d, "_NET_WM_STATE_STICKY"), A(d, "_NET_WM_STATE_SKIP_TASKBAR"),
                     A(d, "_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(d, w, A(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 4);
    unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(d, w, A(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&allDesktops), 1);
    // Clicks go through to what lies behind: an empty input region.
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(d, False);
    if (std::find(g_desktopWindows.begin(), g_desktopWindows.end(), w) == g_desktopWindows.end())
        g_desktopWindows.push_back(w);
    return TRUE;
}

void QfRefreshDesktopWindows(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!d || g_desktopWindows.empty())
        return;
    RestackLocked(d);
}

namespace qfwindow {
namespace {

// The user's picture as it was before the wallpaper took the root, kept on
// the root itself: a run that ended without restoring it (a crash) leaves
// the next start a way back to it.
const char kSavedPictureProperty[] = "_QF_WALLPAPER_SAVED_PMAP";

bool PixmapExists(Display* d, unsigned long id)
{
    if (!id)
        return false;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // An id that names no pixmap (any more) is an error the handler takes.
    return XGetGeometry(d, static_cast<Drawable>(id), &root, &x, &y, &w, &h, &border, &depth) != 0;
}

// The root names a background picture that no longer exists: the pixmap of
// a wallpaper run that ended without putting the user's picture back (the
// X server freed it with that run's connection). The picture kept by that
// run comes back when it still exists; otherwise the names are cleared, so
// no program paints with a freed pixmap's id.
void RepairRootPictureLocked(Display* d)
{
    ::Window root = DefaultRootWindow(d);
    auto pm = Cardinals(d, root, A(d, "_XROOTPMAP_ID"), XA_PIXMAP, 1);
    auto kept = Cardinals(d, root, A(d, kSavedPictureProperty), XA_PIXMAP, 2);
    if (!pm.empty() && !PixmapExists(d, pm[0])) {
        const unsigned long previous = kept.size() >= 1 && PixmapExists(d, kept[0]) ? kept[0] : 0;
        const unsigned long esetroot = kept.size() >= 2 && PixmapExists(d, kept[1]) ? kept[1] : 0;
        Log("the root names a background picture that no longer exists (0x%lx): %s", pm[0],
            previous ? "the picture from before the wallpaper is put back" : "the names are cleared");
        PutProperty(d, root, A(d, "_XROOTPMAP_ID"), previous);
        PutProperty(d, root, A(d, "ESETROOT_PMAP_ID"), esetroot);
        if (previous) {
            XSetWindowBackgroundPixmap(d, root, previous);
            XClearWindow(d, root);
        }
    } else {
        // The ids of ESETROOT_PMAP_ID alone may be stale too.
        auto es = Cardinals(d, root, A(d, "ESETROOT_PMAP_ID"), XA_PIXMAP, 1);
        if (!es.empty() && !PixmapExists(d, es[0]))
            XDeleteProperty(d, root, A(d, "ESETROOT_PMAP_ID"));
    }
    XDeleteProperty(d, root, A(d, kSavedPictureProperty));
}

// The monitors' rectangles on the root window (SDL's displays); the whole
// screen when SDL knows none.
std::vector<SDL_Rect> MonitorRects(int screenWidth, int screenHeight)
{
    std::vector<SDL_Rect> rects;
    const int count = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0;
    for (int i = 0; i < count && i < 16; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) != 0)
            continue;
        // Only what lies on the screen.
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, screenWidth), y1 = std::min(r.y + r.h, screenHeight);
        if (x1 > x0 && y1 > y0)
            rects.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
    }
    if (rects.empty())
        rects.push_back(SDL_Rect{0, 0, screenWidth, screenHeight});
    return rects;
}

}  // namespace
}  // namespace qfwindow

BOOL QfSaveRootBackground(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!d)
        return FALSE;
    ::Window root = DefaultRootWindow(d);
    if (!g_ownPixmap)
        RepairRootPictureLocked(d);
    auto pm = Cardinals(d, root, A(d, "_XROOTPMAP_ID"), XA_PIXMAP, 1);
    auto es = Cardinals(d, root, A(d, "ESETROOT_PMAP_ID"), XA_PIXMAP, 1);
    g_savedRootPmap = pm.empty() ? 0 : static_cast<::Window>(pm[0]);
    g_savedEsetroot = es.empty() ? 0 : static_cast<::Window>(es[0]);
    g_hadRootPmap = !pm.empty();
    g_saved = true;
    return TRUE;
}

BOOL QfPresentRootBackground(const void* pixels, UINT width, UINT height)
{
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!d || !pixels || width == 0 || height == 0 || width > 16384 || height > 16384)
        return FALSE;
    const int screen = DefaultScreen(d);
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    const int depth = DefaultDepth(d, screen);
    ::Window root = RootWindow(d, screen);
    if (depth != 24 && depth != 32) {
        static bool logged = false;
        if (!logged)
            Log("the root background needs a 24-bit display (this one has %d bits)", depth);
        logged = true;
        return FALSE;
    }
    if (!g_ownPixmap || g_ownWidth != sw || g_ownHeight != sh) {
        if (g_ownPixmap)
            XFreePixmap(d, g_ownPixmap);
        g_ownPixmap = XCreatePixmap(d, root, sw, sh, depth);
        g_ownWidth = sw;
        g_ownHeight = sh;
        XSetWindowBackgroundPixmap(d, root, g_ownPixmap);
        // What to put back should this run end without restoring.
        unsigned long kept[2] = {g_hadRootPmap ? g_savedRootPmap : 0, g_savedEsetroot};
        XChangeProperty(d, root, A(d, kSavedPictureProperty), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(kept), 2);
        PutProperty(d, root, A(d, "_XROOTPMAP_ID"), g_ownPixmap);
        PutProperty(d, root, A(d, "ESETROOT_PMAP_ID"), g_ownPixmap);
    }
    const auto* src = static_cast<const uint32_t*>(pixels);
    std::vector<MonitorRect> monitors;
    for (const SDL_Rect& r : MonitorRects(sw, sh))
        monitors.push_back(MonitorRect{r.x, r.y, r.w, r.h});
    DrawFramePerMonitor(src, width, height, sw, sh, monitors, g_frame);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(g_frame.data()), sw, sh, 32, sw * 4);
    if (!image)
        return FALSE;
    GC gc = XCreateGC(d, g_ownPixmap, 0, nullptr);
    XPutImage(d, g_ownPixmap, gc, image, 0, 0, 0, 0, sw, sh);
    XFreeGC(d, gc);
    image->data = nullptr;  // the frame buffer stays ours
    XDestroyImage(image);
    XClearWindow(d, root);
    XFlush(d);
    return TRUE;
}

BOOL QfRestoreRootBackground(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (!d || !g_saved)
        return FALSE;
    ::Window root = DefaultRootWindow(d);
    if (g_ownPixmap) {
        // The user's picture again, where it still exists; a picture the
        // user chose meanwhile is left alone.
        auto pm = Cardinals(d, root, A(d, "_XROOTPMAP_ID"), XA_PIXMAP, 1);
        if (pm.empty() || pm[0] == g_ownPixmap) {
            XSetWindowBackgroundPixmap(d, root, g_hadRootPmap ? g_savedRootPmap : None);
            PutProperty(d, root, A(d, "_XROOTPMAP_ID"), g_hadRootPmap ? g_savedRootPmap : 0);
            PutProperty(d, root, A(d, "ESETROOT_PMAP_ID"), g_savedEsetroot);
            XClearWindow(d, root);
        }
        XFreePixmap(d, g_ownPixmap);
        g_ownPixmap = 0;
        XDeleteProperty(d, root, A(d, kSavedPictureProperty));
    }
    XSync(d, False);
    std::vector<uint32_t>().swap(g_frame);
    return TRUE;
}

namespace qfwindow {
namespace {

// The desktops that keep the picture in GSettings, and the keys that name it.
struct PictureSchema {
    const char* desktop;  // as in XDG_CURRENT_DESKTOP
    const char* schema;
    const char* keys[2];
};
const PictureSchema kPictureSchemas[] = {
    {"GNOME", "org.gnome.desktop.background", {"picture-uri", "picture-uri-dark"}},
    {"Cinnamon", "org.cinnamon.desktop.background", {"picture-uri", nullptr}},
    {"MATE", "org.mate.background", {"picture-filename", nullptr}},
};

std::mutex g_pictureLock;
bool g_pictureTried = false;
GSettings* g_picture = nullptr;
const PictureSchema* g_pictureSchema = nullptr;

// The picture setting of this desktop, or of the first of them installed;
// null when none is. A schema is looked up before it is opened: GSettings
// ends the program on a schema it does not know.
GSettings* PictureSettingsLocked()
{
    if (g_pictureTried)
        return g_picture;
    g_pictureTried = true;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    std::vector<const PictureSchema*> order;
    for (const PictureSchema& p : kPictureSchemas)
        if (desktop && std::strstr(desktop, p.desktop))
            order.push_back(&p);
    for (const PictureSchema& p : kPictureSchemas)
        order.push_back(&p);
    for (const PictureSchema* p : order) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, p->schema, TRUE);
        if (!schema)
            continue;
        const bool usable = g_settings_schema_has_key(schema, p->keys[0]);
        if (usable) {
            g_picture = g_settings_new_full(schema, nullptr, nullptr);
            g_pictureSchema = p;
        }
        g_settings_schema_unref(schema);
        if (usable)
            break;
    }
    return g_picture;
}

std::string PictureSetting()
{
    std::lock_guard<std::mutex> g(g_pictureLock);
    GSettings* settings = PictureSettingsLocked();
    if (!settings)
        return std::string();
    std::string text = std::string("gsettings:") + g_pictureSchema->schema;
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    for (const char* key : g_pictureSchema->keys) {
        if (!key || !schema || !g_settings_schema_has_key(schema, key))
            continue;
        gchar* value = g_settings_get_string(settings, key);
        text += std::string(" ") + key + "=" + (value ? value : "");
        g_free(value);
    }
    if (schema)
        g_settings_schema_unref(schema);
    return text;
}

} // namespace
} // namespace qfwindow

BOOL QfReadDesktopPicture(char* text, DWORD size)
{
    if (!text || size == 0)
        return FALSE;
    text[0] = 0;
    // The desktop's own setting where it keeps one, and the root's picture
    // as well: some desktops and tools set only the one or the other.
    std::string picture = PictureSetting();
    std::lock_guard<std::mutex> g(g_lock);
    Display* d = DisplayLocked();
    if (d) {
        auto pm = Cardinals(d, DefaultRootWindow(d), A(d, "_XROOTPMAP_ID"), XA_PIXMAP, 1);
        unsigned long id = pm.empty() ? 0 : pm[0];
        if (g_ownPixmap && id == g_ownPixmap)
            id = g_hadRootPmap ? g_savedRootPmap : 0;  // our own background is not the user's choice
        if (id) {
            char root[64];
            std::snprintf(root, sizeof(root), "x11-root-pixmap:0x%lx", id);
            picture += (picture.empty() ? "" : " ") + std::string(root);
        }
    }
    if (picture.empty())
        return d ? TRUE : FALSE;
    std::snprintf(text, size, "%s", picture.c_str());
    return TRUE;
}
