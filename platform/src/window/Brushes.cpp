// The stock brushes and a window's background: what DefWindowProc's erase
// paints with the class brush. There is no GDI, so the paint goes to the X
// window itself.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <windows.h>

#include <mutex>

#include "window/WindowHooks.h"
#include "window/WindowState.h"

namespace {

struct StockBrush {
    COLORREF color;
    bool hollow;
};

const StockBrush kStockBrushes[] = {
    {RGB(255, 255, 255), false}, {RGB(192, 192, 192), false}, {RGB(128, 128, 128), false},
    {RGB(64, 64, 64), false},    {RGB(0, 0, 0), false},       {0, true},
};

// The visual's pixel value of a colour; bits outside the colour masks (a
// 32-bit visual's alpha) are set, so the paint is opaque.
unsigned long PixelOf(const XWindowAttributes& a, COLORREF color)
{
    const Visual* v = a.visual;
    if (!v || a.depth < 15 || !v->red_mask || !v->green_mask || !v->blue_mask)
        return color ? ~0ul : 0ul;
    auto scale = [](unsigned long mask, unsigned value) {
        int shift = 0;
        while (!(mask & (1ul << shift)))
            ++shift;
        const unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift & mask;
    };
    const unsigned long rgbMask = v->red_mask | v->green_mask | v->blue_mask;
    const unsigned long all = a.depth >= 32 ? 0xFFFFFFFFul : (1ul << a.depth) - 1;
    return scale(v->red_mask, GetRValue(color)) | scale(v->green_mask, GetGValue(color)) |
           scale(v->blue_mask, GetBValue(color)) | (all & ~rgbMask);
}

}  // namespace

HGDIOBJ WINAPI GetStockObject(int i)
{
    if (i < WHITE_BRUSH || i > NULL_BRUSH)
        return nullptr;
    return const_cast<StockBrush*>(&kStockBrushes[i]);
}

namespace qfwindow {

int EraseWithClassBrush(HWND hwnd)
{
    HBRUSH brush = nullptr;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (w && w->cls)
            brush = w->cls->background;
    }
    if (!brush)
        return 0;
    const StockBrush* stock = nullptr;
    for (const StockBrush& s : kStockBrushes)
        if (reinterpret_cast<const void*>(brush) == &s)
            stock = &s;
    // A brush this layer did not make (a system colour index) erases as
    // before: nothing is painted, and the window counts as erased.
    if (!stock || stock->hollow)
        return 1;
    SDL_Window* sdl = SdlWindowOf(hwnd);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Only X11 windows can be painted without a renderer of their own; a GL
    // context may come to the same window later.
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 1;
    Display* display = info.info.x11.display;
    const ::Window window = info.info.x11.window;
    XWindowAttributes attributes;
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes))
        return 1;
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, PixelOf(attributes, stock->color));
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    XFlush(display);
    return 1;
}

}  // namespace qfwindow
