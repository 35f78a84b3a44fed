// Icons and cursors: an icon file from the resources ("ICON" or "GROUP_ICON"
// type, as the build embeds it), its images decoded from PNG, and icons made
// from bitmaps. Each keeps its pixels as the colour bitmap and the mask
// bitmap, so that GetIconInfo and GetDIBits can hand them out again.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "window/IconApi.h"

#include <qf_icon_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qfwindow {

namespace {

// Icons and cursors are small; a larger side (a damaged or hostile resource,
// or a caller's mistake) is refused before anything is allocated for it.
constexpr int kMaxSide = 1024;

// Pixels top-down as 0xAARRGGBB; a monochrome bitmap holds 0 (black) or
// 0x00FFFFFF (white).
struct Bitmap {
    // Pixels are stored as one uint32 each, also for 1-bit bitmaps, which keeps them packed only
    // in the row sizes GetObjectA and GetDIBits report.
    int width = 0;
    int height = 0;
    int bits = 32;  // 1 or 32
    std::vector<uint32_t> px;
    // x and y must lie inside the bitmap: px holds width*height entries, row after row.
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Decode gives an icon a 32-bit colour bitmap and a 1-bit mask of the same size; ArrowIcon gives a
// cursor only a mask of twice its height.
struct Icon {
    bool isIcon = true;
    int hotX = 0, hotY = 0;
    Bitmap mask;  // without a colour bitmap: the AND mask above the XOR mask
    bool hasColour = false;
    Bitmap colour;
};

// A handle that FindIconLocked answers with a newly built arrow cursor instead of a map entry;
// GetIconImage and DestroyIcon do not know it.
const uintptr_t kArrow = 32512;

// Guards the three maps and g_next.
std::mutex g_lock;
std::map<uintptr_t, std::shared_ptr<Icon>> g_icons;
std::map<uintptr_t, std::shared_ptr<Bitmap>> g_bitmaps;
std::set<uintptr_t> g_dcs;
// Icons, bitmaps and DCs share this one counter, so a handle value names at most one object; it
// only grows, and it starts above kArrow.
uintptr_t g_next = 0x10000;

bool SizeOk(long w, long h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

// The bytes of the icon file resource.
bool IconFile(LPCSTR name, const uint8_t** data, DWORD* size)
{
    // The group type is tried first; the first resource that locks wins.
    for (LPCSTR type : {RT_GROUP_ICON, RT_ICON}) {
        HRSRC res = FindResourceA(nullptr, name, type);
        HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
        const void* p = h ? LockResource(h) : nullptr;
        if (p) {
            *data = static_cast<const uint8_t*>(p);
            *size = SizeofResource(nullptr, res);
            return true;
        }
    }
    return false;
}

// Little-endian; the last byte is widened first so that shifting it into bit 31 stays unsigned.
uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The entry nearest to the wanted size (the largest when 0), decoded.
std::shared_ptr<Icon> Decode(const uint8_t* data, DWORD size, int cx, int cy)
{
    // The header is 6 bytes (0, 0, 1, 0, then the entry count) followed by 16-byte directory
    // entries.
    if (size < 6 || data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0)
        return nullptr;
    const unsigned count = data[4] | (data[5] << 8);
    if (count == 0 || 6u + 16u * count > size)
        return nullptr;
    int best = -1;
    long bestScore = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + 16 * i;
        const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        // Without a wanted size the score is the negative area, so the largest entry wins.
        // Otherwise it is the distance in width plus height, and ties keep the earlier entry: for
        // a 24x24 request, 16x16 and 32x32 both score 16, and 16x16 is taken.
        const long score = (cx <= 0 && cy <= 0) ? -static_cast<long>(w) * h
                                                : std::labs(static_cast<long>(w) - cx) + std::labs(static_cast<long>(h) - cy);
        if (best < 0 || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    const uint8_t* e = data + 6 + 16 * best;
    const uint32_t bytes = Read32(e + 8), offset = Read32(e + 12);
    // The subtraction form cannot overflow as offset + bytes could, and the last test keeps the
    // length valid as an int for stb.
    if (offset > size || bytes > size - offset || bytes > 0x7FFFFFFF)
        return nullptr;
    int w = 0, h = 0, n = 0;
    // The directory's size bytes say nothing binding: the image's own header
    // is checked before it is decoded.
    if (!stbi_info_from_memory(data + offset, static_cast<int>(bytes), &w, &h, &n) || !SizeOk(w, h))
        return nullptr;
    // Four channels are asked for, so px holds RGBA bytes whatever the PNG stores.
    stbi_uc* px = stbi_load_from_memory(data + offset, static_cast<int>(bytes), &w, &h, &n, 4);
    if (!px)
        return nullptr;
    // The size is checked again on the decoded image, since its dimensions are read a second time.
    if (!SizeOk(w, h)) {
        stbi_image_free(px);
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    // Icons get their hotspot at the centre.
    icon->hotX = w / 2;
    icon->hotY = h / 2;
    icon->hasColour = true;
    icon->colour.width = icon->mask.width = w;
    icon->colour.height = icon->mask.height = h;
    icon->mask.bits = 1;
    const size_t count_px = static_cast<size_t>(w) * h;
    icon->colour.px.resize(count_px);
    icon->mask.px.resize(count_px);
    for (size_t i = 0; i < count_px; ++i) {
        const stbi_uc* p = px + 4 * i;
        // Reorders stb's R, G, B, A bytes into 0xAARRGGBB.
        icon->colour.px[i] = (static_cast<uint32_t>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
        // Mostly transparent pixels are masked out for readers of the mask.
        icon->mask.px[i] = p[3] < 128 ? 0x00FFFFFFu : 0u;
    }
    stbi_image_free(px);
    return icon;
}

// Callers hold g_lock.
uintptr_t NewHandleLocked() { return g_next++; }

HICON Register(std::shared_ptr<Icon> icon)
{
    std::lock_guard<std::mutex> g(g_lock);
    uintptr_t id = NewHandleLocked();
    g_icons[id] = std::move(icon);
    return reinterpret_cast<HICON>(id);
}

// The bitmap is copied, so the new handle and the icon it came from never share pixels.
HBITMAP RegisterBitmapLocked(const Bitmap& b)
{
    uintptr_t id = NewHandleLocked();
    g_bitmaps[id] = std::make_shared<Bitmap>(b);
    return reinterpret_cast<HBITMAP>(id);
}

std::shared_ptr<Bitmap> FindBitmapLocked(HANDLE h)
{
    auto it = g_bitmaps.find(reinterpret_cast<uintptr_t>(h));
    return it == g_bitmaps.end() ? nullptr : it->second;
}

std::shared_ptr<Icon> ArrowIcon()
{
    std::vector<uint8_t> masks;
    int w = 0, h = 0, hx = 0, hy = 0;
    ArrowCursorMasks(masks, w, h, hx, hy);
    auto icon = std::make_shared<Icon>();
    icon->isIcon = false;
    icon->hotX = hx;
    icon->hotY = hy;
    icon->mask.width = w;
    icon->mask.height = 2 * h;
    icon->mask.bits = 1;
    // px gets one entry per byte of masks, so masks must hold w*2h bytes for At to stay in range.
    icon->mask.px.resize(masks.size());
    for (size_t i = 0; i < masks.size(); ++i)
        icon->mask.px[i] = masks[i] ? 0x00FFFFFFu : 0u;
    return icon;
}

std::shared_ptr<Icon> FindIconLocked(HICON handle)
{
    // The arrow is rebuilt on each call and never registered.
    if (reinterpret_cast<uintptr_t>(handle) == kArrow)
        return ArrowIcon();
    auto it = g_icons.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_icons.end() ? nullptr : it->second;
}

}  // namespace

// Reads g_icons only, so the arrow handle gives false. Output is top-down RGBA bytes of the
// visible height.
bool GetIconImage(HICON handle, IconImage& out)
{
    std::shared_ptr<Icon> icon;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_icons.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_icons.end())
            return false;
        icon = it->second;
    }
    const int w = icon->mask.width;
    const int h = icon->hasColour ? icon->colour.height : icon->mask.height / 2;
    // Alpha decides transparency only when some colour pixel has non-zero alpha. Otherwise a set
    // mask pixel becomes fully transparent and the rest opaque: colour 0x00FF0000 with mask 0
    // gives bytes FF, 00, 00, FF.
    bool alpha = false;
    if (icon->hasColour)
        for (uint32_t p : icon->colour.px)
            alpha = alpha || (p >> 24) != 0;
    out.width = w;
    out.height = h;
    out.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool masked = icon->mask.At(x, y) != 0;
            uint32_t argb;
            if (icon->hasColour) {
                argb = icon->colour.At(x, y);
                if (!alpha)
                    argb = masked ? 0 : (argb | 0xFF000000u);
            } else {
                // The monochrome cursor's second mask half, h rows below, gives the pixel's
                // colour.
                argb = masked ? 0 : (icon->mask.At(x, y + h) | 0xFF000000u);
            }
            uint8_t* p = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(argb >> 16);
            p[1] = static_cast<uint8_t>(argb >> 8);
            p[2] = static_cast<uint8_t>(argb);
            p[3] = static_cast<uint8_t>(argb >> 24);
        }
    }
    return true;
}

}  // namespace qfwindow

using namespace qfwindow;

HANDLE WINAPI LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_ICON || !name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    (void)fuLoad;
    const uint8_t* data = nullptr;
    DWORD size = 0;
    if (!IconFile(name, &data, &size)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto icon = Decode(data, size, cx, cy);
    if (!icon) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return Register(std::move(icon));
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    // Zero sizes make Decode take the largest entry.
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

BOOL WINAPI DestroyIcon(HICON icon)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Bitmaps handed out by GetIconInfo stay registered until DeleteObject.
    return g_icons.erase(reinterpret_cast<uintptr_t>(icon)) ? TRUE : FALSE;
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO info)
{
    std::lock_guard<std::mutex> g(g_lock);
    std::shared_ptr<Icon> icon = info ? FindIconLocked(hIcon) : nullptr;
    if (!icon) {
        SetLastError(info ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->fIcon = icon->isIcon ? TRUE : FALSE;
    info->xHotspot = static_cast<DWORD>(icon->hotX);
    info->yHotspot = static_cast<DWORD>(icon->hotY);
    // Each call registers new bitmap copies that belong to the caller.
    info->hbmMask = RegisterBitmapLocked(icon->mask);
    info->hbmColor = icon->hasColour ? RegisterBitmapLocked(icon->colour) : nullptr;
    return TRUE;
}

HICON WINAPI CreateIconIndirect(PICONINFO info)
{
    auto icon = std::make_shared<Icon>();
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The caller's bitmaps are copied, so they may be deleted afterwards.
        std::shared_ptr<Bitmap> mask = info ? FindBitmapLocked(info->hbmMask) : nullptr;
        std::shared_ptr<Bitmap> colour = info && info->hbmColor ? FindBitmapLocked(info->hbmColor) : nullptr;
        // A colour bitmap must match its mask; a monochrome cursor's mask
        // holds two halves.
        const bool ok = mask && (info->hbmColor ? colour && colour->width == mask->width &&
                                                      colour->height == mask->height
                                                : mask->height % 2 == 0);
        if (!ok) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        icon->mask = *mask;
        icon->hasColour = colour != nullptr;
        if (colour)
            icon->colour = *colour;
    }
    const int h = icon->hasColour ? icon->colour.height : icon->mask.height / 2;
    // info is non-null here, because ok needed a mask found through it.
    icon->isIcon = info->fIcon != FALSE;
    // Icons get the centre as hotspot, cursors the one passed in; the height for a monochrome mask
    // is half the bitmap.
    icon->hotX = icon->isIcon ? icon->mask.width / 2 : static_cast<int>(info->xHotspot);
    icon->hotY = icon->isIcon ? h / 2 : static_cast<int>(info->yHotspot);
    return Register(std::move(icon));
}

HDC WINAPI CreateCompatibleDC(HDC)
{
    std::lock_guard<std::mutex> g(g_lock);
    // A DC is only a registered handle; GetDIBits checks just that it is in g_dcs.
    uintptr_t id = NewHandleLocked();
    g_dcs.insert(id);
    return reinterpret_cast<HDC>(id);
}

BOOL WINAPI DeleteDC(HDC hdc)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_dcs.erase(reinterpret_cast<uintptr_t>(hdc)) ? TRUE : FALSE;
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits)
{
    if (!SizeOk(nWidth, nHeight) || nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Bitmap b;
    b.width = nWidth;
    b.height = nHeight;
    b.bits = static_cast<int>(nBitCount);
    b.px.assign(static_cast<size_t>(nWidth) * nHeight, 0);
    if (const uint8_t* src = static_cast<const uint8_t*>(lpBits)) {
        // Source rows of 1-bit data are padded to 2 bytes (width 20 gives 4 bytes per row), bits
        // most significant first; 32-bit bytes B, G, R, A read as 0xAARRGGBB.
        const size_t stride = nBitCount == 1 ? ((nWidth + 15) / 16) * 2 : static_cast<size_t>(nWidth) * 4;
        for (int y = 0; y < nHeight; ++y) {
            const uint8_t* row = src + stride * y;
            for (int x = 0; x < nWidth; ++x) {
                uint32_t& p = b.px[static_cast<size_t>(y) * nWidth + x];
                if (nBitCount == 1)
                    p = (row[x / 8] >> (7 - x % 8)) & 1 ? 0x00FFFFFFu : 0u;
                else
                    p = Read32(row + 4 * x);
            }
        }
    }
    std::lock_guard<std::mutex> g(g_lock);
    return RegisterBitmapLocked(b);
}

int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv)
{
    std::lock_guard<std::mutex> g(g_lock);
    std::shared_ptr<Bitmap> b = FindBitmapLocked(h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer, only the needed size is returned.
    if (!pv)
        return static_cast<int>(sizeof(BITMAP));
    if (c < static_cast<int>(sizeof(BITMAP)))
        return 0;
    BITMAP bm = {};
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    // The same 2-byte row padding as CreateBitmap's input; bmBits stays null.
    bm.bmWidthBytes = b->bits == 1 ? ((b->width + 15) / 16) * 2 : b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(b->bits);
    std::memcpy(pv, &bm, sizeof(bm));
    return static_cast<int>(sizeof(BITMAP));
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                     UINT usage)
{
    std::lock_guard<std::mutex> g(g_lock);
    std::shared_ptr<Bitmap> b = FindBitmapLocked(hbm);
    if (!b || !g_dcs.count(reinterpret_cast<uintptr_t>(hdc)) || !lpbmi || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& hd = lpbmi->bmiHeader;
    // With no buffer, the header is filled and the height returned. 1-bit rows are padded to 4
    // bytes here: width 20 gives 4, width 40 gives 8.
    if (!lpvBits) {
        hd.biWidth = b->width;
        hd.biHeight = b->height;
        hd.biPlanes = 1;
        hd.biBitCount = static_cast<WORD>(b->bits);
        hd.biCompression = BI_RGB;
        hd.biSizeImage = static_cast<DWORD>((b->bits == 1 ? ((b->width + 31) / 32) * 4 : b->width * 4) * b->height);
        return b->height;
    }
    // Only the form the callers read: 32-bit rows of the bitmap's own width.
    if (hd.biBitCount != 32 || hd.biCompression != BI_RGB || hd.biPlanes != 1 || hd.biWidth != b->width ||
        hd.biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool bottomUp = hd.biHeight > 0;
    const long rows = bottomUp ? hd.biHeight : -static_cast<long>(hd.biHeight);
    // The request may cover fewer rows than the bitmap has; a start past them copies nothing.
    if (rows > b->height || start >= static_cast<UINT>(rows))
        return 0;
    const UINT lines = std::min<UINT>(cLines, static_cast<UINT>(rows) - start);
    uint8_t* out = static_cast<uint8_t*>(lpvBits);
    for (UINT i = 0; i < lines; ++i) {
        const long dibRow = static_cast<long>(start + i);
        // A bottom-up DIB's first row is the bitmap's last.
        const int y = static_cast<int>(bottomUp ? b->height - 1 - dibRow : dibRow);
        for (int x = 0; x < b->width; ++x) {
            // A 1-bit bitmap comes out as 0 or 0x00FFFFFF per pixel, its stored value.
            const uint32_t p = b->At(x, y);
            uint8_t* q = out + (static_cast<size_t>(i) * b->width + x) * 4;
            // Written as B, G, R, A bytes.
            q[0] = static_cast<uint8_t>(p);
            q[1] = static_cast<uint8_t>(p >> 8);
            q[2] = static_cast<uint8_t>(p >> 16);
            q[3] = static_cast<uint8_t>(p >> 24);
        }
    }
    return static_cast<int>(lines);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Removes bitmaps only; icons and DCs have their own delete calls.
    return g_bitmaps.erase(reinterpret_cast<uintptr_t>(ho)) ? TRUE : FALSE;
}
