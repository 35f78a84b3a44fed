// SDL video start-up and the translation of SDL events into window messages.
#include <SDL.h>

#include <cstring>

#include <mutex>
#include <thread>

#include "d3d9/GlContext.h"
#include "win32/Win32Hooks.h"
#include "window/DesktopWindow.h"
#include "window/HostWindow.h"
#include "window/KeyMap.h"
#include "window/LayerSurface.h"
#include "window/MouseMotion.h"
#include "window/WindowHooks.h"
#include "window/WindowState.h"

namespace qfwindow {

int PresentMessageBox(HWND owner, const char* text, const char* caption, UINT type);

namespace {

std::once_flag g_videoOnce;
bool g_videoOk = false;
std::thread::id g_videoThread;

// The focus left a window of this process; whether it left the process is
// known only once the window system has said where it went: another window
// of ours taking it is no deactivation of the application. Guarded by the
// window state's lock.
HWND g_leavingWindow = nullptr;
Uint32 g_leavingSince = 0;
// How long a focus that left stays the process's before the application is
// told it lost the foreground: the window system reports the new window's
// gain after the old one's loss, SDL on X11 up to 200 ms later.
const Uint32 kFocusTransitMs = 500;

// Window changes reach the procedure at once on its own thread, as the
// system's sent messages do; a window of another thread gets them through
// its queue.
void Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DWORD owner = 0;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (!w)
            return;
        owner = w->threadId;
    }
    if (owner == GetCurrentThreadId())
        CallProcedure(hwnd, msg, wParam, lParam);
    else
        SendNotifyMessageA(hwnd, msg, wParam, lParam);
}

HWND WindowOfEvent(uint32_t sdlId)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindBySdlIdLocked(sdlId);
    return w ? w->handle : nullptr;
}

WPARAM MouseKeyFlags()
{
    uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    SDL_Keymod mod = SDL_GetModState();
    WPARAM f = 0;
    if (buttons & SDL_BUTTON_LMASK)
        f |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        f |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        f |= MK_MBUTTON;
    if (mod & KMOD_SHIFT)
        f |= MK_SHIFT;
    if (mod & KMOD_CTRL)
        f |= MK_CONTROL;
    return f;
}

LPARAM PointParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

void OnKey(const SDL_KeyboardEvent& e)
{
    HWND hwnd = WindowOfEvent(e.windowID);
    KeyCodes k = VirtualKeyOf(e.keysym.sym, e.keysym.scancode);
    bool down = e.type == SDL_KEYDOWN;
    if (k.specific)
        qfwin32::SetKeyDown(k.specific, down);
    else
        qfwin32::NoteUserInput();
    if (!hwnd || !k.vk)
        return;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0 || k.vk == VK_MENU;
    bool sys = alt || k.vk == VK_F10;
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1, scan code, extended key, context (Alt), previous state,
    // transition: the layout of the key messages' lParam.
    uint32_t lp = 1u | ((static_cast<uint32_t>(e.keysym.scancode) & 0xFFu) << 16);
    if (k.extended)
        lp |= 1u << 24;
    if (alt && (down || k.vk != VK_MENU))
        lp |= 1u << 29;
    if (!down || e.repeat)
        lp |= 1u << 30;
    if (!down)
        lp |= 1u << 31;
    PostToWindow(hwnd, msg, static_cast<WPARAM>(k.vk), static_cast<LPARAM>(lp));
}

void OnButton(const SDL_MouseButtonEvent& e)
{
    if (e.which == SDL_TOUCH_MOUSEID)
        return;
    int vk = 0;
    UINT downMsg = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT: vk = VK_LBUTTON; downMsg = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: vk = VK_RBUTTON; downMsg = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: vk = VK_MBUTTON; downMsg = WM_MBUTTONDOWN; break;
    default: qfwin32::NoteUserInput(); return;
    }
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    qfwin32::SetKeyDown(vk, down);
    {
        uint8_t bit = vk == VK_LBUTTON ? 1 : vk == VK_RBUTTON ? 2 : 4;
        uint8_t buttons = ReadMouseMotion().buttons;
        SetMouseButtons(down ? static_cast<uint8_t>(buttons | bit) : static_cast<uint8_t>(buttons & ~bit));
    }
    HWND hwnd = WindowOfEvent(e.windowID);
    if (!hwnd)
        return;
    UINT msg = down ? downMsg : downMsg + 1;
    if (down && e.clicks >= 2) {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (w && w->cls && (w->cls->style & CS_DBLCLKS))
            msg = downMsg + 2;
    }
    PostToWindow(hwnd, msg, MouseKeyFlags(), PointParam(e.x, e.y));
}

void OnWindowEvent(const SDL_WindowEvent& e)
{
    HWND hwnd = WindowOfEvent(e.windowID);
    if (!hwnd)
        return;
    auto& st = GetState();
    switch (e.event) {
    case SDL_WINDOWEVENT_MOVED: {
        bool changed = false;
        {
            std::lock_guard<std::mutex> g(st.lock);
            auto w = FindLocked(hwnd);
            if (w && (w->rect.left != e.data1 || w->rect.top != e.data2)) {
                LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
                w->rect = {e.data1, e.data2, e.data1 + width, e.data2 + height};
                changed = true;
            }
        }
        if (changed)
            Deliver(hwnd, WM_MOVE, 0, PointParam(e.data1, e.data2));
        break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        bool changed = false;
        WPARAM kind = SIZE_RESTORED;
        {
            std::lock_guard<std::mutex> g(st.lock);
            auto w = FindLocked(hwnd);
            if (w && (w->rect.right - w->rect.left != e.data1 || w->rect.bottom - w->rect.top != e.data2)) {
                w->rect.right = w->rect.left + e.data1;
                w->rect.bottom = w->rect.top + e.data2;
                kind = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
                changed = true;
            }
        }
        if (changed)
            Deliver(hwnd, WM_SIZE, kind, PointParam(e.data1, e.data2));
        break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
        WPARAM kind = e.event == SDL_WINDOWEVENT_MINIMIZED   ? SIZE_MINIMIZED
                      : e.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED
                                                             : SIZE_RESTORED;
        LPARAM size = 0;
        bool changed = false;
        {
            std::lock_guard<std::mutex> g(st.lock);
            auto w = FindLocked(hwnd);
            if (!w)
                return;
            changed = w->minimized != (kind == SIZE_MINIMIZED) || w->maximized != (kind == SIZE_MAXIMIZED);
            w->minimized = kind == SIZE_MINIMIZED;
            w->maximized = kind == SIZE_MAXIMIZED;
            if (kind != SIZE_MINIMIZED)
                size = PointParam(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
        }
        if (changed)
            Deliver(hwnd, WM_SIZE, kind, size);
        break;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        InvalidateRect(hwnd, nullptr, TRUE);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Deliver(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Activate(hwnd);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        bool wasActive = false;
        {
            std::lock_guard<std::mutex> g(st.lock);
            auto w = FindLocked(hwnd);
            if (w && st.foreground == hwnd) {
                wasActive = true;
                st.foreground = nullptr;
                auto& q = QueueLocked(w->threadId);
                if (q.active == hwnd)
                    q.active = nullptr;
                if (q.focus == hwnd)
                    q.focus = nullptr;
            }
        }
        if (wasActive) {
            qfwin32::ClearKeyStates();
            Deliver(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
            Deliver(hwnd, WM_KILLFOCUS, 0, 0);
            std::lock_guard<std::mutex> g(st.lock);
            g_leavingWindow = hwnd;
            g_leavingSince = SDL_GetTicks();
        }
        break;
    }
    default: break;
    }
}

// Tells the application it lost the foreground once the focus has
// really left the process.
void SettleFocusTransit()
{
    HWND leaving = nullptr;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        if (!g_leavingWindow)
            return;
        // SDL knows only this process's windows: while one of them has the
        // keyboard, its gain is on the way and the focus never left.
        if (SDL_GetKeyboardFocus()) {
            g_leavingWindow = nullptr;
            return;
        }
        if (SDL_GetTicks() - g_leavingSince < kFocusTransitMs)
            return;
        leaving = g_leavingWindow;
        g_leavingWindow = nullptr;
    }
    Deliver(leaving, WM_ACTIVATEAPP, FALSE, 0);
}

} // namespace

bool EnsureVideo()
{
    std::call_once(g_videoOnce, [] {
        g_videoThread = std::this_thread::get_id();
        // The program keeps its own signal handling, and a screensaver window
        // must stay up when another window takes the focus.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        g_videoOk = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!g_videoOk)
            Log("no video driver (%s): windows are kept without a display", SDL_GetError());
        else
            SDL_StopTextInput();
        // Keep the GL library loaded for the life of the process: SDL would
        // otherwise unload it (and the driver) whenever the last GL window
        // closes, and load it again for the next one, which is slow and
        // leaves the driver's allocations without an owner.
        if (g_videoOk && SDL_GL_LoadLibrary(nullptr) != 0)
            Log("no GL library for windows (%s)", SDL_GetError());
        qf::d3d9::SetWindowResolver(&SdlWindowOf);
        qf::d3d9::SetNativeSurfaceResolver(&LayerSurfaceState);
        if (g_videoOk)
            qfwin32::SetMessageBoxPresenter(&PresentMessageBox);
    });
    return g_videoOk;
}

bool VideoReady() { return g_videoOk; }

bool IsVideoThread() { return g_videoOk && std::this_thread::get_id() == g_videoThread; }

void PumpSdlEvents()
{
    if (!IsVideoThread())
        return;
    SDL_Event e;
    // Bounded so that a flood of motion events cannot starve the caller.
    for (int i = 0; i < 1000 && SDL_PollEvent(&e); ++i) {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: OnKey(e.key); break;
        case SDL_MOUSEMOTION: {
            if (e.motion.which == SDL_TOUCH_MOUSEID)
                break;
            qfwin32::NoteUserInput();
            // DirectInput's mouse reads these sums.
            AddMouseMotion(e.motion.xrel, e.motion.yrel);
            HWND hwnd = WindowOfEvent(e.motion.windowID);
            if (hwnd)
                PostToWindow(hwnd, WM_MOUSEMOVE, MouseKeyFlags(), PointParam(e.motion.x, e.motion.y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: OnButton(e.button); break;
        case SDL_MOUSEWHEEL: {
            qfwin32::NoteUserInput();
            HWND hwnd = WindowOfEvent(e.wheel.windowID);
            if (!hwnd || e.wheel.y == 0)
                break;
            int delta = e.wheel.y * WHEEL_DELTA;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                delta = -delta;
            AddMouseWheel(delta);
            POINT p = {0, 0};
            GetCursorPos(&p);
            PostToWindow(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(), static_cast<WORD>(delta)),
                         PointParam(p.x, p.y));
            break;
        }
        case SDL_WINDOWEVENT: OnWindowEvent(e.window); break;
        default: break;
        }
    }
    SettleFocusTransit();
    PollHost();
    PollComposition();
}

void Activate(HWND hwnd)
{
    HWND previous = nullptr;
    bool appWasActive = false;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (!w || w->messageOnly)
            return;
        auto& q = QueueLocked(w->threadId);
        if (q.active == hwnd && st.foreground == hwnd)
            return;
        previous = q.active;
        // A focus still in transit between two windows of ours never left.
        appWasActive = st.foreground != nullptr || g_leavingWindow != nullptr;
        g_leavingWindow = nullptr;
        q.active = hwnd;
        q.focus = hwnd;
        st.foreground = hwnd;
    }
    if (previous && previous != hwnd) {
        Deliver(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
        Deliver(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    if (!appWasActive)
        Deliver(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    Deliver(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    Deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
}

} // namespace qfwindow

BOOL QfHasDisplay(void)
{
    if (!qfwindow::EnsureVideo())
        return FALSE;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool shows = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    return shows ? TRUE : FALSE;
}
