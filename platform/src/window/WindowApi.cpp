// Windows: creation, destruction, geometry, data, visibility and activation.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <qf_power_api.h>

#include "win32/Win32Hooks.h"
#include "win32/Win32Internal.h"
#include "window/DesktopWindow.h"
#include "window/LayerSurface.h"
#include "window/HostWindow.h"
#include "window/IconApi.h"
#include "window/RemoteWindows.h"
#include "window/WindowHooks.h"
#include "window/WindowState.h"

using namespace qfwindow;

namespace {

// Shows an icon's image as the SDL window's icon.
void ApplyIcon(SDL_Window* sdl, HICON icon)
{
    // GetIconImage fills width, height and an RGBA byte buffer; if it fails or the image has no
    // area, the SDL window keeps the icon it already had.
    qfwindow::IconImage image;
    if (!qfwindow::GetIconImage(icon, image) || image.width <= 0 || image.height <= 0)
        return;
    // The surface points at image.rgba without owning it, with a pitch of four bytes per pixel (a
    // 32-pixel-wide icon has a 128-byte row). It is freed right after SDL_SetWindowIcon, while
    // image still holds the pixels.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface) {
        SDL_SetWindowIcon(sdl, surface);
        SDL_FreeSurface(surface);
    }
}

}  // namespace


namespace qfwindow {
// Fixed pseudo-handle for the desktop. The functions below compare against it and answer from the
// primary monitor or the top-level list rather than from the window table, so it never needs an
// entry there.
const HWND kDesktopWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10008));
}

namespace {

// Each dimension is cut to 16 bits before packing: 640x480 gives a low word of 640 and a high word
// of 480, and a width above 65535 wraps.
LPARAM SizeParam(LONG w, LONG h) { return MAKELPARAM(static_cast<WORD>(w), static_cast<WORD>(h)); }

// Bounds of display index 0. If GetMonitorInfoA fails the result stays all zero, so desktop client
// and window rects come out empty.
RECT PrimaryRect()
{
    RECT r = {0, 0, 0, 0};
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (GetMonitorInfoA(MonitorFromDisplayIndex(0), &mi))
        r = mi.rcMonitor;
    return r;
}

// Descendants of a window, parents before their children.
void CollectLocked(HWND hwnd, std::vector<HWND>& out)
{
    // Called with st.lock held, as both callers do. The find check skips a handle that is already
    // collected, so a parent link that loops back ends the recursion instead of repeating forever.
    out.push_back(hwnd);
    for (auto& c : ChildrenLocked(hwnd))
        if (std::find(out.begin(), out.end(), c->handle) == out.end())
            CollectLocked(c->handle, out);
}

// A popup is borderless unless it has the whole WS_CAPTION (both its border and dialog-frame
// bits). WS_POPUP|WS_BORDER is therefore borderless, while WS_OVERLAPPEDWINDOW, which has no
// WS_POPUP, never is.
bool Borderless(DWORD style) { return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION; }

} // namespace

// Checks the class and parent under the lock and builds the Window record. The SDL window and host
// attachment are set up outside the lock before the record is published in st.windows. Then
// WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE are sent, in that order, and the window is shown if
// WS_VISIBLE was asked for.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam)
{
    EnsureVideo();
    auto& st = GetState();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto cls = FindClassLocked(lpClassName);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // HWND_MESSAGE makes a message-only window: it gets no parent, no SDL window, no host and
        // no listener, and FindWindowExA only finds it under HWND_MESSAGE.
        w->messageOnly = hWndParent == HWND_MESSAGE;
        // The parent must be a window in this process's table or the desktop pseudo-handle. This
        // fails before a handle number is taken, so nothing is left behind.
        if (hWndParent && !w->messageOnly && !FindLocked(hWndParent) && hWndParent != kDesktopWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if ((dwStyle & WS_CHILD) && !w->messageOnly && (!hWndParent || hWndParent == kDesktopWindow)) {
            // A child of the desktop is a top-level window for this layer.
            dwStyle &= ~static_cast<DWORD>(WS_CHILD);
        }
        w->cls = cls;
        w->proc = cls->proc;
        // Per-window extra bytes are zeroed and sized by the class; the default branches of
        // Get/SetWindowLongPtrA read and write inside this buffer.
        w->extra.assign(static_cast<size_t>(cls->windowExtra), 0);
        // WS_VISIBLE is held back so that visible starts false and the ShowWindow call at the end
        // makes the transition and sends WM_SHOWWINDOW.
        w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
        w->exStyle = dwExStyle;
        // Without WS_CHILD the parent argument names an owner, which this
        // layer does not track.
        w->parent = (dwStyle & WS_CHILD) && !w->messageOnly ? hWndParent : nullptr;
        w->instance = hInstance;
        // hMenu is the control id only for child windows; top-level windows get id 0.
        w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
        w->text = lpWindowName ? lpWindowName : "";
        // Only X is checked for CW_USEDEFAULT, and Y is replaced along with it: a child goes to
        // 0,0 and a top-level window to 64,64.
        if (X == CW_USEDEFAULT) {
            X = w->parent ? 0 : 64;
            Y = w->parent ? 0 : 64;
        }
        // In the same way a default width also replaces the height, giving 640x480.
        if (nWidth == CW_USEDEFAULT) {
            nWidth = 640;
            nHeight = 480;
        }
        // Negative sizes become zero, so the rect's right is never left of its left, nor its
        // bottom above its top.
        nWidth = std::max(nWidth, 0);
        nHeight = std::max(nHeight, 0);
        w->rect = {X, Y, X + nWidth, Y + nHeight};
        w->threadId = GetCurrentThreadId();
        // Handles come from a counter that steps by 4, and each window also takes the next
        // creation order number.
        w->handle = reinterpret_cast<HWND>(st.nextHandle);
        st.nextHandle += 4;
        w->order = st.nextOrder++;
        // Called for its effect alone; the returned queue is not used here.
        QueueLocked(w->threadId);
    }
    // Only top-level, non-message windows get an SDL window, and only once video is ready. It is
    // created hidden and outside the lock, and its flags follow the Win32 styles.
    if (!w->parent && !w->messageOnly && VideoReady()) {
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
        if (Borderless(dwStyle))
            flags |= SDL_WINDOW_BORDERLESS;
        if (dwStyle & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        if (dwExStyle & WS_EX_TOPMOST)
            flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        if (dwExStyle & WS_EX_TOOLWINDOW)
            flags |= SDL_WINDOW_SKIP_TASKBAR;
        // The title is converted from ANSI to UTF-8, and a zero-sized window still gets a 1x1 SDL
        // window.
        SDL_Window* sdl = SDL_CreateWindow(qfwin32::AnsiToUtf8(w->text.c_str()).c_str(), X, Y, std::max(nWidth, 1), std::max(nHeight, 1), flags);
        if (!sdl) {
            // On failure the window lives on with a null sdl; every SDL step later in this file is
            // skipped when sdl is null.
            Log("CreateWindowExA: no SDL window (%s); the window is kept without one", SDL_GetError());
        } else {
            w->sdl = sdl;
            w->sdlId = SDL_GetWindowID(sdl);
            if (w->cls && w->cls->icon)
                ApplyIcon(sdl, w->cls->icon);
        }
    }
    bool hostMissing = false;
    // AttachHostedWindow may move or resize the rect. Its result replaces the position and size
    // used in CREATESTRUCT and in the first WM_SIZE and WM_MOVE.
    if (!w->parent && !w->messageOnly && HostPending()) {
        RECT inHost = w->rect;
        hostMissing = !AttachHostedWindow(w->handle, w->sdl, inHost);
        w->rect = inHost;
        X = inHost.left;
        Y = inHost.top;
        nWidth = inHost.right - inHost.left;
        nHeight = inHost.bottom - inHost.top;
    }
    {
        std::lock_guard<std::mutex> g(st.lock);
        // Only from here do FindLocked and IsWindow see the window. That is just before
        // WM_NCCREATE, so the procedure can already call the API on its handle.
        st.windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    }
    HWND hwnd = w->handle;
    // cs.style keeps the caller's WS_VISIBLE, unlike w->style.
    CREATESTRUCTA cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = hWndParent;
    cs.cy = nHeight;
    cs.cx = nWidth;
    cs.y = Y;
    cs.x = X;
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;
    // A zero from WM_NCCREATE or -1 from WM_CREATE destroys the half-built window and returns
    // null. DefWindowProcA answers TRUE to WM_NCCREATE, so default handling lets creation go on.
    if (!CallProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed the window during WM_CREATE while still returning success.
    if (!IsWindow(hwnd))
        return nullptr;
    if (!w->parent && !w->messageOnly)
        EnsureWindowListener();  // other processes may look for it from now on
    // The first WM_SIZE and WM_MOVE carry the final rect. The position goes through MAKELPARAM, so
    // negative coordinates arrive as 16-bit words.
    CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED, SizeParam(nWidth, nHeight));
    CallProcedure(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(X), static_cast<WORD>(Y)));
    // The window is shown maximized when WS_MAXIMIZE is also set.
    if (dwStyle & WS_VISIBLE)
        ShowWindow(hwnd, (dwStyle & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    // WM_CLOSE is posted rather than sent, so the caller still receives the handle and the close
    // arrives through the message queue later.
    if (hostMissing)
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
    // Checked again because the messages sent by ShowWindow can destroy the window.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Only the creating thread may destroy a window. The whole subtree is marked destroying under the
// lock, then WM_DESTROY and WM_NCDESTROY are sent without the lock. After that the records are
// removed and every queue reference to them is purged, and the SDL windows are destroyed last,
// outside the lock.
BOOL WINAPI DestroyWindow(HWND hWnd)
{
    auto& st = GetState();
    std::vector<HWND> all;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // A call from another thread is refused with ERROR_ACCESS_DENIED and changes nothing.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The flag is set on every collected window, so a nested call for the window or any of its
        // descendants returns TRUE without sending the messages again.
        if (w->destroying)
            return TRUE;  // already on its way (DestroyWindow from WM_DESTROY)
        CollectLocked(hWnd, all);
        for (HWND h : all)
            if (auto x = FindLocked(h))
                x->destroying = true;
    }
    // The window first, then its children; WM_NCDESTROY children first.
    for (HWND h : all)
        CallProcedure(h, WM_DESTROY, 0, 0);
    // CollectLocked lists parents first, so walking it backwards gives children first: for A with
    // child B (child D) and child C the list is A,B,D,C and WM_NCDESTROY goes to C,D,B,A.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        CallProcedure(*it, WM_NCDESTROY, 0, 0);
    // SDL windows are gathered under the lock but destroyed only after it is released.
    std::vector<SDL_Window*> sdlWindows;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto gone = [&](HWND h) { return std::find(all.begin(), all.end(), h) != all.end(); };
        for (HWND h : all) {
            auto it = st.windows.find(reinterpret_cast<uintptr_t>(h));
            // A handle no longer in the table is skipped.
            if (it == st.windows.end())
                continue;
            // The record is flagged as destroyed because other holders of its shared_ptr may still
            // reach it, and FindWindowExA checks this flag.
            it->second->destroyed = true;
            if (it->second->sdl)
                sdlWindows.push_back(it->second->sdl);
            it->second->sdl = nullptr;
            st.windows.erase(it);
        }
        // The foreground window is cleared if it was any window in the destroyed subtree.
        if (gone(st.foreground))
            st.foreground = nullptr;
        // In every thread's queue, timers and posted messages aimed at the destroyed windows are
        // dropped; those with a null hwnd stay. Focus, active and capture are cleared if they
        // pointed into the subtree.
        for (auto& kv : st.queues) {
            ThreadQueue& q = *kv.second;
            q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd && gone(t.hwnd); }),
                           q.timers.end());
            q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd && gone(m.hwnd); }),
                           q.posted.end());
            if (gone(q.focus))
                q.focus = nullptr;
            if (gone(q.active))
                q.active = nullptr;
            if (gone(q.capture))
                q.capture = nullptr;
        }
    }
    // Host, desktop and layer records drop the window before SDL_DestroyWindow, so none of them
    // keeps the SDL pointer after it is freed.
    for (HWND h : all)
        ForgetHostedWindow(h);
    for (SDL_Window* s : sdlWindows) {
        ForgetDesktopWindow(s);
        ForgetLayerSurface(s);
        SDL_DestroyWindow(s);
    }
    return TRUE;
}

// A null procedure yields 0 without a call.
LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hWnd, Msg, wParam, lParam) : 0;
}

// Default handling for the messages this layer gives meaning to; every other message returns 0.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    switch (Msg) {
    // TRUE lets CreateWindowExA carry on to WM_CREATE.
    case WM_NCCREATE: return TRUE;
    // A close that reaches default handling destroys the window.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_PAINT: {
        // As the system does: the paint's start erases a pending background
        // (WM_ERASEBKGND), its end validates the window.
        PAINTSTRUCT ps;
        if (BeginPaint(hWnd, &ps))
            EndPaint(hWnd, &ps);
        return 0;
    }
    // A nonzero result counts as erased, and BeginPaint then clears fErase.
    case WM_ERASEBKGND: return EraseWithClassBrush(hWnd);
    // The class cursor is read under the lock but set after it is released. It applies only when
    // the hit-test code in the low word of lParam is HTCLIENT, and without a class cursor the
    // message returns FALSE.
    case WM_SETCURSOR: {
        HCURSOR cursor = nullptr;
        {
            auto& st = GetState();
            std::lock_guard<std::mutex> g(st.lock);
            auto w = FindLocked(hWnd);
            if (w && w->cls)
                cursor = w->cls->cursor;
        }
        if (LOWORD(lParam) == HTCLIENT && cursor) {
            SetCursor(cursor);
            return TRUE;
        }
        return FALSE;
    }
    // There is no nonclient area here, so every point is in the client area.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_SETICON: {
        // The big icon is the one the desktop shows for the window.
        SDL_Window* sdl = SdlWindowOf(hWnd);
        if (sdl && wParam == ICON_BIG && lParam)
            ApplyIcon(sdl, reinterpret_cast<HICON>(lParam));
        return 0;
    }
    // Bit 29 of lParam is the context code, which is set when Alt is held.
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window, as the system's default handling does.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off, as the system uses them itself.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hWnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        // The monitor goes off (2) or on (-1) through DPMS; low power (1)
        // has no counterpart and is left to the desktop.
        case SC_MONITORPOWER:
            // 2 turns the monitor off and -1 turns it on, so the true argument means on; any other
            // value is ignored.
            if (lParam == 2 || lParam == -1)
                QfSetMonitorPower(lParam == -1);
            break;
        // No screensaver is started: the command only reaches the
        // procedures.
        case SC_SCREENSAVE:
        // SC_SCREENSAVE falls through to the default case and returns 0.
        default: break;
        }
        return 0;
    // Turns WINDOWPOS into WM_MOVE and WM_SIZE. SetWindowPos sets SWP_NOMOVE or SWP_NOSIZE for
    // parts that did not change, so only real changes produce messages. A resize of a minimized
    // window reports SIZE_MINIMIZED.
    case WM_WINDOWPOSCHANGED: {
        const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp)
            return 0;
        if (!(wp->flags & SWP_NOMOVE))
            SendMessageA(hWnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(wp->x), static_cast<WORD>(wp->y)));
        if (!(wp->flags & SWP_NOSIZE))
            SendMessageA(hWnd, WM_SIZE, IsIconic(hWnd) ? SIZE_MINIMIZED : SIZE_RESTORED, SizeParam(wp->cx, wp->cy));
        return 0;
    }
    // SetWindowTextA does not send WM_SETTEXT, so this cannot loop back here.
    case WM_SETTEXT: return SetWindowTextA(hWnd, reinterpret_cast<LPCSTR>(lParam));
    // wParam is the buffer size, terminator included.
    case WM_GETTEXT: return GetWindowTextA(hWnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return GetWindowTextLengthA(hWnd);
    default: return 0;
    }
}

// Returns whether the window was visible before the call. Hosted windows are shown without
// activation or size change. State is updated under the lock, then WM_SHOWWINDOW, the SDL calls,
// WM_SIZE and activation follow in that order.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    if (nCmdShow != SW_HIDE && IsHostedWindow(hWnd))
        nCmdShow = SW_SHOWNA;  // inside a host: shown as it is, never raised, sized or activated
    auto& st = GetState();
    // Every command except SW_HIDE shows, SW_MINIMIZE included.
    bool wasVisible, show = nCmdShow != SW_HIDE, becameVisible = false;
    bool activate = false;
    SDL_Window* sdl;
    WPARAM sizeKind = SIZE_RESTORED;
    bool sizeChanged = false;
    LPARAM size = 0;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = w->visible;
        sdl = w->sdl;
        // Becoming visible schedules a full paint with erase; a window that is already visible
        // keeps its paint state.
        if (show && !w->visible) {
            w->visible = true;
            w->style |= WS_VISIBLE;
            w->needsPaint = true;
            w->erase = true;
            becameVisible = true;
        } else if (!show) {
            w->visible = false;
            w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        }
        // SW_MAXIMIZE has the same value as SW_SHOWMAXIMIZED, so the SC_MAXIMIZE path lands in
        // maximize.
        bool minimize = nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE;
        bool maximize = nCmdShow == SW_SHOWMAXIMIZED;
        bool restore = nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL;
        // A restore counts only for a minimized or maximized window. Example: SW_RESTORE on a
        // maximized window gives SIZE_RESTORED, sizeChanged true and both flags false, and size is
        // taken from the stored rect. Plain SW_SHOW never touches these flags.
        if (minimize || maximize || (restore && (w->minimized || w->maximized))) {
            sizeKind = minimize ? SIZE_MINIMIZED : maximize ? SIZE_MAXIMIZED : SIZE_RESTORED;
            sizeChanged = w->minimized != minimize || w->maximized != maximize;
            w->minimized = minimize;
            w->maximized = maximize;
            // Minimizing sends a zero size in lParam.
            if (!minimize)
                size = SizeParam(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
        }
        // Only visible top-level, non-message windows without WS_EX_NOACTIVATE are activated, and
        // only by the commands that do not say "no activate".
        activate = show && !w->parent && !w->messageOnly && !(w->exStyle & WS_EX_NOACTIVATE) &&
                   nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && nCmdShow != SW_SHOWMINNOACTIVE &&
                   nCmdShow != SW_MINIMIZE;
    }
    // WM_SHOWWINDOW goes out only on a real change: shown when hidden, or hidden when shown.
    if (becameVisible)
        CallProcedure(hWnd, WM_SHOWWINDOW, TRUE, 0);
    else if (wasVisible && !show)
        CallProcedure(hWnd, WM_SHOWWINDOW, FALSE, 0);
    // Layer windows never show their SDL window; ShowLayerSurface shows or hides the surface
    // instead.
    if (sdl && IsLayerWindow(sdl)) {
        // Shows through its layer surface; the SDL window stays hidden.
        ShowLayerSurface(sdl, show);
    } else if (sdl) {
        if (!show) {
            // SDL_HideWindow runs only when HideHostedWindow reports false.
            if (!HideHostedWindow(hWnd))
                SDL_HideWindow(sdl);
        } else {
            if (becameVisible)
                SDL_ShowWindow(sdl);
            // SDL is told about minimize, maximize or restore only when the state really changed.
            if (sizeKind == SIZE_MINIMIZED && sizeChanged)
                SDL_MinimizeWindow(sdl);
            else if (sizeKind == SIZE_MAXIMIZED && sizeChanged)
                SDL_MaximizeWindow(sdl);
            else if (sizeChanged)
                SDL_RestoreWindow(sdl);
            if (activate)
                SDL_RaiseWindow(sdl);
        }
    }
    // WM_SIZE follows the SDL calls and uses the stored rect, which ShowWindow itself never
    // changes.
    if (sizeChanged)
        CallProcedure(hWnd, WM_SIZE, sizeKind, size);
    if (activate)
        Activate(hWnd);
    // Returns the visibility before the call, not success.
    return wasVisible ? TRUE : FALSE;
}

// CloseWindow minimizes the window; it does not close or destroy it.
BOOL WINAPI CloseWindow(HWND hWnd)
{
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ShowWindow(hWnd, SW_MINIMIZE);
    return TRUE;
}

// WM_PAINT is sent right away, bypassing the queue, and only when a paint is pending and the
// window's own visible flag is set; parents are not checked.
BOOL WINAPI UpdateWindow(HWND hWnd)
{
    bool paint;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        paint = w->needsPaint && w->visible;
    }
    if (paint)
        CallProcedure(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

// The procedure sees and may edit wp in WM_WINDOWPOSCHANGING. The edited values and flags are then
// applied to the rect under the lock and to SDL outside it. WM_WINDOWPOSCHANGED reports the final
// rect.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    WINDOWPOS wp = {hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Flags are read from wp only after WM_WINDOWPOSCHANGING, so the procedure's changes take
    // effect.
    if (!(uFlags & SWP_NOSENDCHANGING))
        CallProcedure(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    UINT flags = wp.flags;
    // Hosted windows ignore position, size and z-order.
    if (IsHostedWindow(hWnd))
        flags |= SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;  // the host decides where and how large
    auto& st = GetState();
    SDL_Window* sdl = nullptr;
    bool moved = false, sized = false;
    int topmost = -1;  // -1 unchanged, 0 off, 1 on
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w)
            return FALSE;
        sdl = w->sdl;
        // A move keeps the current size: rect {10,10,110,60} moved to 20,30 becomes
        // {20,30,120,80}.
        LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        if (!(flags & SWP_NOMOVE) && (wp.x != w->rect.left || wp.y != w->rect.top)) {
            w->rect = {wp.x, wp.y, wp.x + width, wp.y + height};
            moved = true;
        }
        if (!(flags & SWP_NOSIZE)) {
            // Negative sizes become zero; a resize keeps the left and top, which may have been
            // just moved.
            LONG nw = std::max(wp.cx, 0), nh = std::max(wp.cy, 0);
            if (nw != width || nh != height) {
                w->rect.right = w->rect.left + nw;
                w->rect.bottom = w->rect.top + nh;
                sized = true;
            }
        }
        // Only HWND_TOPMOST, HWND_NOTOPMOST and HWND_TOP act; HWND_BOTTOM or a sibling handle
        // changes nothing.
        if (!(flags & SWP_NOZORDER)) {
            if (wp.hwndInsertAfter == HWND_TOPMOST) {
                w->exStyle |= WS_EX_TOPMOST;
                topmost = 1;
            } else if (wp.hwndInsertAfter == HWND_NOTOPMOST) {
                w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
                topmost = 0;
            } else if (wp.hwndInsertAfter == HWND_TOP) {
                raise = true;
            }
        }
        // wp is overwritten with the final rect so WM_WINDOWPOSCHANGED carries what was applied.
        wp.x = w->rect.left;
        wp.y = w->rect.top;
        wp.cx = w->rect.right - w->rect.left;
        wp.cy = w->rect.bottom - w->rect.top;
    }
    if (sdl) {
        if (moved)
            SDL_SetWindowPosition(sdl, wp.x, wp.y);
        if (sized)
            SDL_SetWindowSize(sdl, std::max(wp.cx, 1), std::max(wp.cy, 1));
        if (topmost >= 0)
            SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
        // HWND_TOP raises the SDL window unless SWP_NOACTIVATE is set.
        if (raise && !(flags & SWP_NOACTIVATE))
            SDL_RaiseWindow(sdl);
    }
    // Show and hide go through ShowWindow. Otherwise a visible top-level window is activated
    // unless SWP_NOACTIVATE is set.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hWnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(hWnd, SW_HIDE);
    else if (!(flags & SWP_NOACTIVATE) && IsWindowVisible(hWnd) && !GetParent(hWnd))
        Activate(hWnd);
    // Unchanged parts get SWP_NOMOVE or SWP_NOSIZE, so DefWindowProcA's WM_WINDOWPOSCHANGED
    // handling sends only the WM_MOVE or WM_SIZE that applies. The message is sent even when
    // nothing changed.
    wp.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    CallProcedure(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return TRUE;
}

// bRepaint FALSE adds SWP_NOREDRAW; MoveWindow never activates and never changes z-order.
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// The client area is the whole window, so its origin is 0,0 and its size is the stored rect's
// size. For the desktop it is the primary monitor's size.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hWnd == kDesktopWindow) {
        RECT p = PrimaryRect();
        *lpRect = {0, 0, p.right - p.left, p.bottom - p.top};
        return TRUE;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// The position comes from ClientOriginLocked and the size from the stored rect; the desktop gives
// the primary monitor's bounds.
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hWnd == kDesktopWindow) {
        *lpRect = PrimaryRect();
        return TRUE;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT o = ClientOriginLocked(*w);
    *lpRect = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// The window manager draws any frame outside the client area.
BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD, BOOL) { return lpRect ? TRUE : FALSE; }
// Like AdjustWindowRect, leaves the rectangle as given and fails only on null.
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD, BOOL, DWORD) { return lpRect ? TRUE : FALSE; }

namespace {
// Adds the window's client origin for sign 1, or subtracts it for -1: with origin (100,50), client
// point (10,10) becomes screen (110,60). For the desktop the point is left as it is, and a null
// point fails without setting an error.
BOOL ShiftPoint(HWND hWnd, LPPOINT p, int sign)
{
    if (!p)
        return FALSE;
    if (hWnd == kDesktopWindow)
        return TRUE;
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT o = ClientOriginLocked(*w);
    p->x += sign * o.x;
    p->y += sign * o.y;
    return TRUE;
}
} // namespace

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) { return ShiftPoint(hWnd, lpPoint, 1); }
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) { return ShiftPoint(hWnd, lpPoint, -1); }

// Returns the old value. Last error is cleared first so that a stored zero can be told from a
// failure. SDL border, resizable and topmost settings follow the style changes after the lock is
// released.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR value)
{
    auto& st = GetState();
    SDL_Window* sdl = nullptr;
    DWORD oldStyle = 0, newStyle = 0, oldEx = 0, newEx = 0;
    LONG_PTR old = 0;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        sdl = w->sdl;
        oldStyle = newStyle = w->style;
        oldEx = newEx = w->exStyle;
        SetLastError(0);
        switch (nIndex) {
        // GWLP_HWNDPARENT has no case here; being negative, it falls to the default branch and
        // fails with ERROR_INVALID_INDEX.
        case GWLP_USERDATA: old = w->userData; w->userData = value; break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_ID: old = w->id; w->id = value; break;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            break;
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w->style);
            // Visibility changes go through ShowWindow.
            newStyle = (static_cast<DWORD>(value) & ~static_cast<DWORD>(WS_VISIBLE)) | (w->style & WS_VISIBLE);
            // Changing WS_VISIBLE this way has no effect; the current visible bit is kept.
            w->style = newStyle;
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(w->exStyle);
            newEx = static_cast<DWORD>(value);
            w->exStyle = newEx;
            break;
        default:
            // The index is a byte offset into the extra bytes and must leave room for a whole
            // LONG_PTR: with 8-byte LONG_PTR and 16 extra bytes, offsets 0 to 8 are accepted.
            if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
                std::memcpy(&old, w->extra.data() + nIndex, sizeof(old));
                std::memcpy(w->extra.data() + nIndex, &value, sizeof(value));
                break;
            }
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    }
    // SDL is called only for bits that changed.
    if (sdl && Borderless(oldStyle) != Borderless(newStyle))
        SDL_SetWindowBordered(sdl, Borderless(newStyle) ? SDL_FALSE : SDL_TRUE);
    if (sdl && (oldStyle & WS_THICKFRAME) != (newStyle & WS_THICKFRAME))
        SDL_SetWindowResizable(sdl, (newStyle & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    if (sdl && (oldEx & WS_EX_TOPMOST) != (newEx & WS_EX_TOPMOST))
        SDL_SetWindowAlwaysOnTop(sdl, (newEx & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    return old;
}

// GWLP_HWNDPARENT returns the parent, which is null for top-level windows.
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWLP_USERDATA: return w->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID: return w->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    // Owners are not recorded, so top-level windows always report null here.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    default:
        if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
            LONG_PTR v;
            std::memcpy(&v, w->extra.data() + nIndex, sizeof(v));
            return v;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

// Style values are zero-extended so that a high bit such as WS_POPUP does not spread into the
// upper half of a 64-bit LONG_PTR; other indices are sign-extended. The old value is cut back to
// 32 bits.
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG value)
{
    LONG_PTR v = (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                                 : static_cast<LONG_PTR>(value);
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, v));
}

// The value is cut to 32 bits, so pointer-sized fields lose their upper half.
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex)); }

// A null string sets empty text; the SDL title gets the UTF-8 form.
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    SDL_Window* sdl;
    std::string text = lpString ? lpString : "";
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->text = text;
        sdl = w->sdl;
    }
    if (sdl)
        SDL_SetWindowTitle(sdl, qfwin32::AnsiToUtf8(text.c_str()).c_str());
    return TRUE;
}

// Copies at most nMaxCount - 1 bytes and always ends the string when nMaxCount is positive:
// "Hello" with nMaxCount 3 copies "He" and returns 2. Windows of other processes answer from their
// remote title.
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        if (!QueryRemoteWindow(hWnd, r) || !lpString || nMaxCount <= 0)
            return 0;
        size_t n = std::min(r.title.size(), static_cast<size_t>(nMaxCount - 1));
        std::memcpy(lpString, r.title.data(), n);
        lpString[n] = 0;
        return static_cast<int>(n);
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0)
        return 0;
    size_t n = std::min(w->text.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(lpString, w->text.data(), n);
    lpString[n] = 0;
    return static_cast<int>(n);
}

// A handle that is not found returns 0 and leaves the last error unchanged.
int WINAPI GetWindowTextLengthA(HWND hWnd)
{
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        return QueryRemoteWindow(hWnd, r) ? static_cast<int>(r.title.size()) : 0;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    return w ? static_cast<int>(w->text.size()) : 0;
}

// The desktop pseudo-handle always exists; other processes' windows are queried, and local ones
// are looked up in the table.
BOOL WINAPI IsWindow(HWND hWnd)
{
    if (hWnd == kDesktopWindow)
        return TRUE;
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        return QueryRemoteWindow(hWnd, r) ? TRUE : FALSE;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    return FindLocked(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    if (hWnd == kDesktopWindow)
        return TRUE;
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        return QueryRemoteWindow(hWnd, r) && r.visible ? TRUE : FALSE;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    // A window is visible only if it and every ancestor up to a top-level window are visible. The
    // guard bounds the walk to one more step than the table size, so a parent loop ends in FALSE,
    // as does a parent missing from the table.
    for (size_t guard = 0; w && guard <= st.windows.size(); ++guard) {
        if (!w->visible)
            return FALSE;
        if (!w->parent)
            return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

BOOL WINAPI IsIconic(HWND hWnd)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL WINAPI IsZoomed(HWND hWnd)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    return w && w->maximized ? TRUE : FALSE;
}

// Any ancestor counts, not only the direct parent, and a window is never its own child.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    for (size_t guard = 0; w && w->parent && guard <= st.windows.size(); ++guard) {
        if (w->parent == hWndParent)
            return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

HWND WINAPI GetParent(HWND hWnd)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent;
}

// GW_CHILD on the desktop returns the first top-level window. GW_OWNER is always null since owners
// are not recorded, and a message-only window is its own only sibling.
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w && hWnd != kDesktopWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (uCmd == GW_CHILD) {
        auto kids = hWnd == kDesktopWindow ? TopLevelLocked() : ChildrenLocked(hWnd);
        return kids.empty() ? nullptr : kids.front()->handle;
    }
    if (!w || uCmd == GW_OWNER)
        return nullptr;
    auto siblings = w->messageOnly ? std::vector<std::shared_ptr<Window>>{w}
                    : w->parent    ? ChildrenLocked(w->parent)
                                   : TopLevelLocked();
    auto it = std::find(siblings.begin(), siblings.end(), w);
    switch (uCmd) {
    case GW_HWNDFIRST: return siblings.front()->handle;
    case GW_HWNDLAST: return siblings.back()->handle;
    // GW_HWNDNEXT and GW_HWNDPREV return null at the ends of the sibling list.
    case GW_HWNDNEXT: return (it != siblings.end() && it + 1 != siblings.end()) ? (*(it + 1))->handle : nullptr;
    case GW_HWNDPREV: return (it != siblings.end() && it != siblings.begin()) ? (*(it - 1))->handle : nullptr;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

// A null handle means the desktop, so this returns the first top-level window.
HWND WINAPI GetTopWindow(HWND hWnd) { return GetWindow(hWnd ? hWnd : kDesktopWindow, GW_CHILD); }

HWND WINAPI GetDesktopWindow(void) { return kDesktopWindow; }

// Message-only windows are refused. For a child, its top-level ancestor is raised and activated,
// with the same loop guard as IsWindowVisible.
BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    SDL_Window* sdl = nullptr;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w || w->messageOnly)
            return FALSE;
        // The top-level window of a child is what comes forward.
        for (size_t guard = 0; w && w->parent && guard <= st.windows.size(); ++guard)
            w = FindLocked(w->parent);
        if (!w)
            return FALSE;
        hWnd = w->handle;
        sdl = w->sdl;
    }
    if (sdl)
        SDL_RaiseWindow(sdl);
    Activate(hWnd);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    return st.foreground;
}

// The active window belongs to the calling thread's queue, not to the process.
HWND WINAPI GetActiveWindow(void)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    return QueueLocked(GetCurrentThreadId()).active;
}

// The previous window is read before the checks, and only top-level windows can be activated; a
// child or an unknown handle returns null.
HWND WINAPI SetActiveWindow(HWND hWnd)
{
    HWND previous = GetActiveWindow();
    if (!IsWindow(hWnd) || GetParent(hWnd))
        return nullptr;
    Activate(hWnd);
    return previous;
}

// A null hWnd clears the focus. Otherwise the window must belong to this thread and not be
// message-only. If its top-level ancestor is not active it is activated first, and because that
// can move the focus, the previous focus is read again. WM_KILLFOCUS goes to the old window before
// WM_SETFOCUS goes to the new one, both sent outside the lock.
HWND WINAPI SetFocus(HWND hWnd)
{
    auto& st = GetState();
    HWND previous;
    HWND topLevel = nullptr;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto& q = QueueLocked(GetCurrentThreadId());
        previous = q.focus;
        if (hWnd) {
            auto w = FindLocked(hWnd);
            if (!w || w->threadId != GetCurrentThreadId() || w->messageOnly) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            auto top = w;
            for (size_t guard = 0; top && top->parent && guard <= st.windows.size(); ++guard)
                top = FindLocked(top->parent);
            if (top && top->handle != q.active)
                topLevel = top->handle;
        }
    }
    // Focusing the window that already has focus sends no messages.
    if (previous == hWnd)
        return previous;
    if (topLevel) {
        Activate(topLevel);  // gives the focus to the top-level window first
        std::lock_guard<std::mutex> g(st.lock);
        previous = QueueLocked(GetCurrentThreadId()).focus;
        if (previous == hWnd)
            return previous;
    }
    {
        std::lock_guard<std::mutex> g(st.lock);
        QueueLocked(GetCurrentThreadId()).focus = hWnd;
    }
    if (previous && IsWindow(previous))
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd)
        SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND WINAPI GetFocus(void)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    return QueueLocked(GetCurrentThreadId()).focus;
}

// Takes a snapshot of local top-level windows, then other processes' windows. Local handles are
// checked again before each call, since a callback may destroy them; remote ones are not. Returns
// TRUE even when a callback stops early.
BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (!lpEnumFunc)
        return FALSE;
    std::vector<HWND> list;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        for (auto& w : TopLevelLocked())
            list.push_back(w->handle);
    }
    size_t local = list.size();
    for (const RemoteWindow& r : ListRemoteWindows())
        list.push_back(r.handle);
    for (size_t i = 0; i < list.size(); ++i)
        if ((i >= local || IsWindow(list[i])) && !lpEnumFunc(list[i], lParam))
            break;
    return TRUE;
}

// Visits every descendant, parents before children. A null or desktop parent covers every window
// in the process, children included. An unknown parent gets no calls but still returns TRUE.
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (!lpEnumFunc)
        return FALSE;
    std::vector<HWND> list;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        if (!hWndParent || hWndParent == kDesktopWindow) {
            for (auto& w : TopLevelLocked())
                CollectLocked(w->handle, list);
        } else if (FindLocked(hWndParent)) {
            CollectLocked(hWndParent, list);
            // The first collected handle is the parent itself, which is not its own child.
            list.erase(list.begin());
        }
    }
    for (HWND h : list)
        if (IsWindow(h) && !lpEnumFunc(h, lParam))
            break;
    return TRUE;
}

// Searches this process's windows first, then other processes' top-level windows, skipping up to
// and including hWndChildAfter. Class names are resolved through the local class table and titles
// are compared without case; remote classes are compared by name. HWND_MESSAGE searches only
// message-only windows and never reaches the remote list.
HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow)
{
    bool topLevel = !hWndParent || hWndParent == kDesktopWindow;
    bool started = hWndChildAfter == nullptr;
    // When hWndChildAfter belongs to another process, the local search is skipped and the remote
    // one starts after that handle.
    if (!IsRemoteHandle(hWndChildAfter)) {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        std::vector<std::shared_ptr<Window>> candidates;
        if (hWndParent == HWND_MESSAGE) {
            for (auto& kv : st.windows)
                if (!kv.second->destroyed && kv.second->messageOnly)
                    candidates.push_back(kv.second);
        } else if (topLevel) {
            candidates = TopLevelLocked();
        } else {
            candidates = ChildrenLocked(hWndParent);
        }
        // An unknown class name matches no local window, but may still match a remote one.
        auto cls = lpszClass ? FindClassLocked(lpszClass) : nullptr;
        for (auto& w : candidates) {
            if (!started) {
                started = w->handle == hWndChildAfter;
                continue;
            }
            if (lpszClass && (!cls || w->cls != cls))
                continue;
            if (lpszWindow && !qfwin32::EqualNoCase(w->text, lpszWindow))
                continue;
            return w->handle;
        }
        // A window to start after that is not among this process's windows
        // ends the search here, as on Windows.
        if (!started || !topLevel)
            return nullptr;
    }
    // Then the top-level windows of the other processes, in the same way.
    for (const RemoteWindow& r : ListRemoteWindows()) {
        if (!started) {
            started = r.handle == hWndChildAfter;
            continue;
        }
        if (lpszClass && !qfwin32::EqualNoCase(r.className, lpszClass))
            continue;
        if (lpszWindow && !qfwin32::EqualNoCase(r.title, lpszWindow))
            continue;
        return r.handle;
    }
    return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

// For another process's window, the process id is the upper 32 bits of its handle.
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        if (!QueryRemoteWindow(hWnd, r))
            return 0;
        if (lpdwProcessId)
            *lpdwProcessId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(hWnd) >> 32);
        return 1;  // the other process's threads have no ids here; any non-zero answer
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId)
        *lpdwProcessId = GetCurrentProcessId();
    return w->threadId;
}

// The rect is ignored and the whole window is marked; the erase request stays until BeginPaint or
// ValidateRect clears it. A null hWnd marks every live window that is not message-only. The owning
// thread's queue is woken so a waiting message loop sees the paint.
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL bErase)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto mark = [&](Window& w) {
        w.needsPaint = true;
        w.erase = w.erase || bErase;
        QueueLocked(w.threadId).wake.notify_all();
    };
    if (!hWnd) {
        for (auto& kv : st.windows)
            if (!kv.second->destroyed && !kv.second->messageOnly)
                mark(*kv.second);
        return TRUE;
    }
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The whole client area: there is no partial update region here.
    mark(*w);
    return TRUE;
}

// The rect is ignored: both the paint and the erase request are cleared.
BOOL WINAPI ValidateRect(HWND hWnd, const RECT*)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->needsPaint = false;
    w->erase = false;
    return TRUE;
}

// Both flags are cleared before WM_ERASEBKGND is sent, so a repaint requested during erasing
// survives. fErase is true only when an erase was pending and the procedure returned 0. rcPaint is
// always the whole client area, and a null lpPaint fails with the same error as an unknown window.
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    bool erase;
    RECT client;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hWnd);
        if (!w || !lpPaint) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        erase = w->erase;
        client = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        w->needsPaint = false;
        w->erase = false;
    }
    // There is no GDI: the device context is a token that only EndPaint takes.
    HDC dc = reinterpret_cast<HDC>(hWnd);
    bool erased = erase && CallProcedure(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
    std::memset(lpPaint, 0, sizeof(*lpPaint));
    lpPaint->hdc = dc;
    lpPaint->fErase = erase && !erased;
    lpPaint->rcPaint = client;
    return dc;
}

// Validation already happened in BeginPaint, so this only checks the pointer.
BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) { return lpPaint ? TRUE : FALSE; }
