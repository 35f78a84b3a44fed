// Drawing inside a host's X window, and the end of the run by signal.
//
// The player's own SDL window (with SDL's GL visual, so any driver can draw
// on it) becomes a child of the host window: this works whatever visual the
// host chose, and the host keeps its window when the player ends. The host's
// size is read every quarter second; a host that is gone closes the window.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qf_host_api.h"
#include "window/HostWindow.h"
#include "window/WindowHooks.h"
#include "window/WindowState.h"

namespace qfwindow {

namespace {

std::atomic<bool> g_hostSet{false};
std::atomic<unsigned long> g_hostId{0};

// The one hosted window of the process.
struct Hosted {
    HWND hwnd = nullptr;
    Display* display = nullptr;
    ::Window host = 0;
    ::Window own = 0;
    int width = 0;
    int height = 0;
    uint64_t nextPoll = 0;
    bool gone = false;
};
Hosted g_hosted;  // touched on the video thread only

// X errors: the default handler ends the process, but a host window may
// vanish at any moment, and every later request on it (the GL swap
// included) then fails. They are counted and logged once per kind.
std::atomic<unsigned> g_xErrors{0};
int OnXError(Display* display, XErrorEvent* e)
{
    static unsigned char logged[256];
    ++g_xErrors;
    if (!logged[e->error_code]) {
        logged[e->error_code] = 1;
        char text[128] = {};
        XGetErrorText(display, e->error_code, text, sizeof(text));
        Log("X error ignored: %s (request %d, resource 0x%lx)", text, e->request_code, e->resourceid);
    }
    return 0;
}

// Size of a window, false when it does not exist (any error while asking).
bool QueryWindow(Display* display, ::Window window, int& width, int& height)
{
    XSync(display, False);
    unsigned before = g_xErrors;
    XWindowAttributes a{};
    Status ok = XGetWindowAttributes(display, window, &a);
    XSync(display, False);
    if (!ok || g_xErrors != before)
        return false;
    width = a.width;
    height = a.height;
    return true;
}

bool ParseId(const char* text, unsigned long& out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno || !end || *end || text[0] == '-')
        return false;
    out = v;
    return true;
}

// ---- signals ----

volatile sig_atomic_t g_signalled = 0;

// Time the close path gets after SIGTERM/SIGINT/SIGHUP before the process
// ends itself with 1: a close that hangs must not keep a stopped player
// around. The close takes a fraction of a second, but in the AddressSanitizer
// build the way out of the process (Mesa's disk-cache threads joined while
// the sanitizer's allocator hands its memory back under one lock) has taken
// 18 s on a loaded machine; there the guard would end a clean exit.
#if defined(__SANITIZE_ADDRESS__)
#define QF_CLOSE_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_CLOSE_GUARD_ASAN 1
#endif
#endif
#ifdef QF_CLOSE_GUARD_ASAN
const unsigned kSignalCloseSeconds = 60;
#else
const unsigned kSignalCloseSeconds = 8;
#endif

void OnAlarm(int) { _exit(1); }

void OnSignal(int)
{
    g_signalled = 1;
    alarm(kSignalCloseSeconds);
}

} // namespace

void InstallXErrorHandler() { XSetErrorHandler(OnXError); }

bool HostPending() { return g_hostSet && !g_hosted.hwnd; }

bool AttachHostedWindow(HWND hwnd, SDL_Window* sdl, RECT& rect)
{
    g_hosted.hwnd = hwnd;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) {
        Log("a host window was given, but the display is not X11: drawing in an own window");
        return true;
    }
    Display* display = info.info.x11.display;
    InstallXErrorHandler();
    ::Window host = g_hostId ? static_cast<::Window>(g_hostId) : DefaultRootWindow(display);
    int width = 0, height = 0;
    if (!QueryWindow(display, host, width, height)) {
        Log("host window 0x%lx does not exist: the player ends", static_cast<unsigned long>(host));
        g_hosted.gone = true;
        return false;
    }
    ::Window own = info.info.x11.window;
    XSetWindowAttributes a{};
    a.override_redirect = True;  // never managed, also when the host is the root
    XChangeWindowAttributes(display, own, CWOverrideRedirect, &a);
    XReparentWindow(display, own, host, 0, 0);
    // Structure and exposure only: under a host the keyboard and the mouse
    // belong to the host (it ends the saver), so no input is selected.
    XSelectInput(display, own, StructureNotifyMask | ExposureMask);
    XSync(display, False);
    SDL_SetWindowSize(sdl, std::max(width, 1), std::max(height, 1));
    g_hosted.display = display;
    g_hosted.host = host;
    g_hosted.own = own;
    g_hosted.width = width;
    g_hosted.height = height;
    g_hosted.nextPoll = NowMs() + 250;
    rect = {0, 0, width, height};
    Log("drawing inside host window 0x%lx (%dx%d)", static_cast<unsigned long>(host), width, height);
    return true;
}

bool IsHostedWindow(HWND hwnd) { return hwnd && hwnd == g_hosted.hwnd && g_hosted.display; }

void PollHost()
{
    if (!g_hosted.display || g_hosted.gone || NowMs() < g_hosted.nextPoll)
        return;
    g_hosted.nextPoll = NowMs() + 250;
    HWND hwnd = g_hosted.hwnd;
    int width = 0, height = 0;
    if (!QueryWindow(g_hosted.display, g_hosted.host, width, height)) {
        g_hosted.gone = true;
        Log("host window 0x%lx went away: the player ends", static_cast<unsigned long>(g_hosted.host));
        PostToWindow(hwnd, WM_CLOSE, 0, 0);
        return;
    }
    if (width == g_hosted.width && height == g_hosted.height)
        return;
    g_hosted.width = width;
    g_hosted.height = height;
    SDL_Window* sdl = SdlWindowOf(hwnd);
    if (sdl)
        SDL_SetWindowSize(sdl, std::max(width, 1), std::max(height, 1));
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (!w)
            return;
        w->rect = {0, 0, width, height};
    }
    CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
}

void ForgetHostedWindow(HWND hwnd)
{
    if (hwnd == g_hosted.hwnd) {
        // SDL's destroy hides a window it still counts as shown and waits,
        // without a bound, for the server's unmap event; a host that has
        // vanished took the window with it, so that event never comes (and
        // whether SDL waits at all rests on a reply that failed). The event
        // is queued here on SDL's own connection, so the wait ends at once.
        if (g_hosted.display && g_hosted.own) {
            XEvent unmap;
            std::memset(&unmap, 0, sizeof(unmap));
            unmap.xunmap.type = UnmapNotify;
            unmap.xunmap.display = g_hosted.display;
            unmap.xunmap.event = g_hosted.own;
            unmap.xunmap.window = g_hosted.own;
            XPutBackEvent(g_hosted.display, &unmap);
        }
        g_hosted.display = nullptr;
        g_hosted.gone = true;
    }
}

bool HideHostedWindow(HWND hwnd)
{
    if (!hwnd || hwnd != g_hosted.hwnd)
        return false;
    if (g_hosted.display && !g_hosted.gone && g_hosted.own) {
        // A host gone since the last poll makes this a BadWindow, which the
        // error handler logs and drops.
        XUnmapWindow(g_hosted.display, g_hosted.own);
        XFlush(g_hosted.display);
    }
    return true;
}

void DeliverSignalClose()
{
    if (!g_signalled)
        return;
    std::vector<HWND> targets;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        for (auto& w : TopLevelLocked())
            targets.push_back(w->handle);
    }
    if (targets.empty())
        return;  // stays pending until there is a window to close
    g_signalled = 0;
    Log("ending on a signal");
    for (HWND h : targets)
        PostToWindow(h, WM_CLOSE, 0, 0);
}

} // namespace qfwindow

int QfTakeHostSwitches(int* argc, char** argv, const char* environmentWindow, unsigned long* window)
{
    if (!argc || !argv || !window)
        return QF_HOST_NONE;
    int kind = QF_HOST_NONE;
    bool bad = false;
    unsigned long id = 0;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        if (a == "--root" || a == "-root") {
            if (kind != QF_HOST_PREVIEW)
                kind = QF_HOST_RUN;
            continue;
        }
        if (a == "--window-id" || a == "-window-id") {
            unsigned long v = 0;
            if (i + 1 < *argc && qfwindow::ParseId(argv[i + 1], v) && v) {
                kind = QF_HOST_PREVIEW;
                id = v;
            } else {
                bad = true;
            }
            if (i + 1 < *argc)
                ++i;
            continue;
        }
        argv[out++] = argv[i];
    }
    for (int i = out; i < *argc; ++i)
        argv[i] = nullptr;
    *argc = out;
    if (kind != QF_HOST_PREVIEW && environmentWindow) {
        unsigned long v = 0;
        if (qfwindow::ParseId(environmentWindow, v) && v) {
            kind = QF_HOST_RUN;
            id = v;
        } else {
            qfwindow::Log("XSCREENSAVER_WINDOW is not a window id: \"%.32s\"", environmentWindow);
        }
    }
    if (bad && kind != QF_HOST_PREVIEW)
        qfwindow::Log("--window-id needs a window id: it is left out");
    *window = kind == QF_HOST_NONE ? 0 : id;
    return kind;
}

void QfSetHostWindow(unsigned long window)
{
    qfwindow::g_hostId = window;
    qfwindow::g_hostSet = true;
}

BOOL QfIsHosted(void) { return qfwindow::g_hostSet ? TRUE : FALSE; }

void QfCloseWindowsOnSignals(void)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = qfwindow::OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = qfwindow::OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);
}
