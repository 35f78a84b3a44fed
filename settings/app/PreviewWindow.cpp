/*
 * Draws a still picture into a window that a host passes by X window id. A JPEG from an embedded
 * resource is decoded, stretched by nearest neighbour to the window size and packed into an XImage
 * for the window's true-colour visual. RunPreview creates a child of the host window and then
 * redraws on exposure or resize until either window is destroyed. X errors are stored in g_XError
 * by OnXError instead of ending the process, and are checked after XSync.
 */
#include "PreviewWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

int g_XError = 0;

int OnXError(Display*, XErrorEvent* e)
{
    g_XError = e->error_code;
    return 0;
}

// The position of a visual's colour mask, to place 8-bit channels into it.
int Shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int Bits(unsigned long mask)
{
    int b = 0;
    for (; mask; mask >>= 1)
        b += static_cast<int>(mask & 1);
    return b;
}

void Draw(Display* d, Window w, GC gc, const StillPicture& picture)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0 || picture.rgb.empty())
        return;
    // Beyond any screen; a host that reports more is drawn at this size.
    const int width = a.width > 8192 ? 8192 : a.width, height = a.height > 8192 ? 8192 : a.height;
    std::vector<uint32_t> words = StretchPicture(picture, width, height);
    Visual* v = a.visual;
    // Depths under 15 and visuals without a red mask are left alone.
    if (a.depth < 15 || !v || Bits(v->red_mask) == 0)
        return;  // not a true-colour window: it keeps its background
    XImage* image = XCreateImage(d, v, static_cast<unsigned>(a.depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image)
        return;
    // The pixel buffer is handed to the image, and XDestroyImage frees it along with the image.
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
    if (!image->data) {
        XDestroyImage(image);
        return;
    }
    const int rs = Shift(v->red_mask), gs = Shift(v->green_mask), bs = Shift(v->blue_mask);
    const int rb = Bits(v->red_mask), gb = Bits(v->green_mask), bb = Bits(v->blue_mask);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = words[static_cast<size_t>(y) * width + x];
            unsigned long r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // Each 8-bit channel keeps its top bits and moves to its mask's position: with 5 red
            // bits at shift 11, red 0xFF becomes 31 << 11.
            unsigned long pixel = ((r >> (8 - rb)) << rs) | ((g >> (8 - gb)) << gs) | ((b >> (8 - bb)) << bs);
            XPutPixel(image, x, y, pixel);
        }
    XPutImage(d, w, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XDestroyImage(image);
    XFlush(d);
}

}  // namespace

// Any failure returns an empty picture. Resources over 16 MiB are refused, and the header is
// checked for sizes up to 4096 before decoding; decoding forces 3 channels, so rgb holds width *
// height * 3 bytes.
StillPicture LoadPreviewPicture()
{
    StillPicture p;
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(150), "JPEGFILE");
    HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
    const unsigned char* data = h ? static_cast<const unsigned char*>(LockResource(h)) : nullptr;
    DWORD size = res ? SizeofResource(nullptr, res) : 0;
    if (!data || size == 0 || size > (1u << 24))
        return p;
    int w = 0, h2 = 0, n = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h2, &n) || w <= 0 || h2 <= 0 || w > 4096 ||
        h2 > 4096)
        return p;
    unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h2, &n, 3);
    if (!pixels)
        return p;
    p.width = w;
    p.height = h2;
    p.rgb.assign(pixels, pixels + static_cast<size_t>(w) * h2 * 3);
    stbi_image_free(pixels);
    return p;
}

// Nearest neighbour, with 64-bit products so large sizes do not overflow: drawing a picture 640
// wide into 320 pixels takes column 20 for x = 10. Each word is packed as 0xRRGGBB.
std::vector<uint32_t> StretchPicture(const StillPicture& picture, int width, int height)
{
    std::vector<uint32_t> out;
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0)
        return out;
    out.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * picture.height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * picture.width / width);
            const uint8_t* p = &picture.rgb[(static_cast<size_t>(sy) * picture.width + sx) * 3];
            out[static_cast<size_t>(y) * width + x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    return out;
}

int RunPreview(unsigned long hostWindow)
{
    // Every path returns 0; problems are only printed.
    if (hostWindow == 0) {
        std::fprintf(stderr, "quillfern-screensaver: the preview needs a window id\n");
        return 0;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "quillfern-screensaver: cannot open the display for the preview\n");
        return 0;
    }
    XSetErrorHandler(OnXError);
    const Window parent = static_cast<Window>(hostWindow);
    XWindowAttributes pa;
    g_XError = 0;
    Status ok = XGetWindowAttributes(d, parent, &pa);
    // XSync makes any error from the attribute request arrive now, so a missing host window is
    // reported here.
    XSync(d, False);
    if (!ok || g_XError) {
        std::fprintf(stderr, "quillfern-screensaver: preview window 0x%lx does not exist\n", hostWindow);
        XCloseDisplay(d);
        return 0;
    }
    const StillPicture picture = LoadPreviewPicture();
    Window child = XCreateSimpleWindow(d, parent, 0, 0, pa.width > 0 ? pa.width : 1, pa.height > 0 ? pa.height : 1,
                                       0, 0, WhitePixel(d, DefaultScreen(d)));
    XSelectInput(d, child, ExposureMask | StructureNotifyMask);
    // Watching the host window catches its resizes and its destruction.
    XSelectInput(d, parent, StructureNotifyMask);
    XMapWindow(d, child);
    GC gc = XCreateGC(d, child, 0, nullptr);
    XSync(d, False);
    if (g_XError) {
        std::fprintf(stderr, "quillfern-screensaver: preview window 0x%lx went away\n", hostWindow);
        XCloseDisplay(d);
        return 0;
    }
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == DestroyNotify && (e.xdestroywindow.window == child || e.xdestroywindow.window == parent))
            break;
        // The child follows the host's size, at least 1 by 1; the resize then raises a
        // ConfigureNotify on the child, which redraws it.
        if (e.type == ConfigureNotify && e.xconfigure.window == parent) {
            XResizeWindow(d, child, e.xconfigure.width > 0 ? e.xconfigure.width : 1,
                          e.xconfigure.height > 0 ? e.xconfigure.height : 1);
        } else if (e.type == Expose && e.xexpose.window == child && e.xexpose.count == 0) {
            Draw(d, child, gc, picture);
        } else if (e.type == ConfigureNotify && e.xconfigure.window == child) {
            Draw(d, child, gc, picture);
        }
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}
