// The cursor: shapes, the display counter, position, clipping and capture.
#include <SDL.h>

#include <algorithm>
#include <mutex>

#include "window/IconApi.h"
#include "window/WindowState.h"

using namespace qfwindow;

namespace {

// g_lock guards the cursor globals below. Capture state instead lives in the window state under
// st.lock.
std::mutex g_lock;
// The cursor shows while the counter is 0 or above. Two ShowCursor(FALSE) calls take it to -2, and
// two TRUE calls are then needed to show it again.
int g_showCount = 0;
// A cursor handle is the resource id itself cast to a pointer; 32512 is the table's arrow.
HCURSOR g_current = reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(32512));  // the arrow
bool g_clipped = false;
RECT g_clip = {0, 0, 0, 0};
// Where SetCursorPos put the cursor, for drivers without a real pointer.
bool g_havePosition = false;
POINT g_position = {0, 0};

struct Shape {
    WORD id;
    SDL_SystemCursor system;
};
const Shape kShapes[] = {
    {32512, SDL_SYSTEM_CURSOR_ARROW}, {32513, SDL_SYSTEM_CURSOR_IBEAM},   {32514, SDL_SYSTEM_CURSOR_WAIT},
    {32515, SDL_SYSTEM_CURSOR_CROSSHAIR}, {32646, SDL_SYSTEM_CURSOR_SIZEALL}, {32648, SDL_SYSTEM_CURSOR_NO},
    {32649, SDL_SYSTEM_CURSOR_HAND},  {32650, SDL_SYSTEM_CURSOR_WAITARROW},
};

// The cursor shows when the counter is 0 or more and a shape is set.
void ApplyLocked()
{
    // Off the video thread, only the globals change. SDL catches up on a later SetCursor or
    // ShowCursor made on that thread.
    if (!VideoReady() || !IsVideoThread())
        return;
    bool show = g_showCount >= 0 && g_current != nullptr;
    if (show) {
        // A handle not found in kShapes shows whatever SDL shape was set last.
        WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(g_current));
        for (const Shape& s : kShapes) {
            if (s.id != id)
                continue;
            // One SDL cursor per table entry, created on first use and kept for reuse. k is the
            // entry's index, found from its address.
            static SDL_Cursor* made[sizeof(kShapes) / sizeof(kShapes[0])] = {};
            size_t k = static_cast<size_t>(&s - kShapes);
            if (!made[k])
                made[k] = SDL_CreateSystemCursor(s.system);
            if (made[k])
                SDL_SetCursor(made[k]);
        }
    }
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

} // namespace

// The standard arrow drawn for whoever reads the cursor's bitmaps (the device
// cursor of a full-screen device): black outline (X), white body (.), the
// rest transparent.
void qfwindow::ArrowCursorMasks(std::vector<uint8_t>& masks, int& width, int& height, int& hotX, int& hotY)
{
    static const char* const kArrow[] = {
        "X",
        "XX",
        "X.X",
        "X..X",
        "X...X",
        "X....X",
        "X.....X",
        "X......X",
        "X.......X",
        "X........X",
        "X.........X",
        "X......XXXXX",
        "X...X..X",
        "X..XX..X",
        "X.X  X..X",
        "XX   X..X",
        "X     X..X",
        "      X..X",
        "       XX",
    };
    width = 32;
    height = 32;
    hotX = 0;
    hotY = 0;
    // The first width*height bytes hold the AND mask and the next width*height hold the XOR mask,
    // one byte per pixel. A '.' gives AND 0, XOR 1 (white); an 'X' gives AND 0, XOR 0 (black);
    // anything else stays AND 1, XOR 0 (transparent).
    masks.assign(static_cast<size_t>(width) * height * 2, 0);
    // AND mask: everything transparent but the arrow.
    std::fill(masks.begin(), masks.begin() + static_cast<long>(width) * height, 1);
    for (size_t y = 0; y < sizeof(kArrow) / sizeof(kArrow[0]); ++y) {
        for (size_t x = 0; kArrow[y][x]; ++x) {
            if (kArrow[y][x] == ' ')
                continue;
            masks[y * width + x] = 0;
            masks[(y + height) * width + x] = kArrow[y][x] == '.' ? 1 : 0;
        }
    }
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
    // Only system cursors with a null instance are loaded; the id itself becomes the handle.
    if (!hInstance && IS_INTRESOURCE(lpCursorName)) {
        WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpCursorName));
        for (const Shape& s : kShapes)
            if (s.id == id)
                return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(id));
    }
    // Cursor resources of the program are not supported.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor)
{
    std::lock_guard<std::mutex> g(g_lock);
    HCURSOR old = g_current;
    g_current = hCursor;
    ApplyLocked();
    return old;
}

HCURSOR WINAPI GetCursor(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_current;
}

int WINAPI ShowCursor(BOOL bShow)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_showCount += bShow ? 1 : -1;
    ApplyLocked();
    return g_showCount;
}

BOOL WINAPI SetCursorPos(int X, int Y)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_clipped) {
        // Right and bottom are exclusive. With a clip of {0,0,800,600}, SetCursorPos(900,-5) lands
        // at (799,0).
        X = std::min(std::max(X, static_cast<int>(g_clip.left)), static_cast<int>(g_clip.right) - 1);
        Y = std::min(std::max(Y, static_cast<int>(g_clip.top)), static_cast<int>(g_clip.bottom) - 1);
    }
    g_position = {X, Y};
    // The position is remembered even when the warp below cannot run.
    g_havePosition = true;
    if (VideoReady() && IsVideoThread())
        SDL_WarpMouseGlobal(X, Y);
    return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint)
{
    if (!lpPoint)
        return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    // SDL's position wins unless it reads 0,0 after a SetCursorPos. So a real pointer resting at
    // 0,0 then reports the stored position.
    if (VideoReady()) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        // Drivers without a pointer answer 0,0 always: the last position set
        // is then the better answer.
        if (x != 0 || y != 0 || !g_havePosition) {
            *lpPoint = {x, y};
            return TRUE;
        }
    }
    *lpPoint = g_havePosition ? g_position : POINT{0, 0};
    return TRUE;
}

BOOL WINAPI ClipCursor(const RECT* lpRect)
{
    std::lock_guard<std::mutex> g(g_lock);
    // A null or empty rectangle removes the clip. The clip is only recorded; in this code only
    // SetCursorPos applies it.
    if (!lpRect || lpRect->right <= lpRect->left || lpRect->bottom <= lpRect->top) {
        g_clipped = false;
        return TRUE;
    }
    g_clipped = true;
    g_clip = *lpRect;
    return TRUE;
}

BOOL WINAPI GetClipCursor(LPRECT lpRect)
{
    if (!lpRect)
        return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_clipped) {
        *lpRect = g_clip;
        return TRUE;
    }
    *lpRect = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    // Unclipped, the whole virtual screen is reported.
    lpRect->right = lpRect->left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    lpRect->bottom = lpRect->top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return TRUE;
}

HWND WINAPI SetCapture(HWND hWnd)
{
    HWND previous;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        // Capture is kept per thread. An unknown window leaves it unchanged, and the current
        // holder is returned.
        auto& q = QueueLocked(GetCurrentThreadId());
        previous = q.capture;
        if (!FindLocked(hWnd))
            return previous;
        q.capture = hWnd;
    }
    // SDL's capture is switched after st.lock is released.
    if (VideoReady() && IsVideoThread())
        SDL_CaptureMouse(SDL_TRUE);
    return previous;
}

BOOL WINAPI ReleaseCapture(void)
{
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        // Only the calling thread's capture is cleared.
        QueueLocked(GetCurrentThreadId()).capture = nullptr;
    }
    if (VideoReady() && IsVideoThread())
        SDL_CaptureMouse(SDL_FALSE);
    return TRUE;
}

HWND WINAPI GetCapture(void)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    return QueueLocked(GetCurrentThreadId()).capture;
}
