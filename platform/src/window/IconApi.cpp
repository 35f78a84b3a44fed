// Icons: an icon file from the resources ("ICON" or "GROUP_ICON" type, as
// the build embeds it), its images decoded from PNG.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "window/IconApi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qfwindow {

namespace {

std::mutex g_lock;
std::map<uintptr_t, std::shared_ptr<IconImage>> g_icons;
uintptr_t g_next = 0x10000;

// The bytes of the icon file resource.
bool IconFile(LPCSTR name, const uint8_t** data, DWORD* size)
{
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

uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The entry nearest to the wanted size (the largest when 0), decoded.
std::shared_ptr<IconImage> Decode(const uint8_t* data, DWORD size, int cx, int cy)
{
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
        const long score = (cx <= 0 && cy <= 0) ? -static_cast<long>(w) * h
                                                : std::labs(static_cast<long>(w) - cx) + std::labs(static_cast<long>(h) - cy);
        if (best < 0 || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    const uint8_t* e = data + 6 + 16 * best;
    const uint32_t bytes = Read32(e + 8), offset = Read32(e + 12);
    if (offset > size || bytes > size - offset || bytes > 0x7FFFFFFF)
        return nullptr;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(data + offset, static_cast<int>(bytes), &w, &h, &n, 4);
    if (!px)
        return nullptr;
    auto image = std::make_shared<IconImage>();
    image->width = w;
    image->height = h;
    image->rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return image;
}

HICON Register(std::shared_ptr<IconImage> image)
{
    std::lock_guard<std::mutex> g(g_lock);
    uintptr_t id = g_next++;
    g_icons[id] = std::move(image);
    return reinterpret_cast<HICON>(id);
}

}  // namespace

bool GetIconImage(HICON icon, IconImage& out)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_icons.find(reinterpret_cast<uintptr_t>(icon));
    if (it == g_icons.end())
        return false;
    out = *it->second;
    return true;
}

}  // namespace qfwindow

HANDLE WINAPI LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_ICON || !name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    (void)fuLoad;
    const uint8_t* data = nullptr;
    DWORD size = 0;
    if (!qfwindow::IconFile(name, &data, &size)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto image = qfwindow::Decode(data, size, cx, cy);
    if (!image) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return qfwindow::Register(std::move(image));
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

BOOL WINAPI DestroyIcon(HICON icon)
{
    std::lock_guard<std::mutex> g(qfwindow::g_lock);
    return qfwindow::g_icons.erase(reinterpret_cast<uintptr_t>(icon)) ? TRUE : FALSE;
}
