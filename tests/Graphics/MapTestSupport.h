// Image files made in memory for the texture-map and material tests.
#pragma once

#include "GraphicsTestDevice.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace map_test {

// An uncompressed, top-down TGA file: 32 bits with alpha, else 24 bits.
// The colour function gives ARGB.
inline std::vector<unsigned char> MakeTga(unsigned width, unsigned height, bool alpha,
                                          const std::function<uint32_t(unsigned, unsigned)>& colourAt)
{
    // The 18-byte TGA header starts all zero; image type 2 is uncompressed true colour, and width
    // and height go in little-endian pairs of bytes, so only the low 16 bits of each size are
    // kept.
    std::vector<unsigned char> file(18, 0);
    file[2] = 2;
    file[12] = static_cast<unsigned char>(width & 0xFF);
    file[13] = static_cast<unsigned char>(width >> 8);
    file[14] = static_cast<unsigned char>(height & 0xFF);
    file[15] = static_cast<unsigned char>(height >> 8);
    file[16] = alpha ? 32 : 24;
    // The descriptor's 0x20 bit puts the origin at the top left, so rows are written from y = 0
    // down; the low bits give 8 alpha bits when alpha is on.
    file[17] = static_cast<unsigned char>(0x20 | (alpha ? 8 : 0));
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const uint32_t c = colourAt(x, y);
            // Pixels are stored blue, green, red, then alpha: 0xFFC86432 is written as 32 64 C8,
            // then FF when alpha is on.
            file.push_back(static_cast<unsigned char>(c & 0xFF));
            file.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
            file.push_back(static_cast<unsigned char>((c >> 16) & 0xFF));
            if (alpha)
                file.push_back(static_cast<unsigned char>(c >> 24));
        }
    return file;
}

inline std::vector<unsigned char> SolidTga(unsigned size, uint32_t argb, bool alpha = false)
{
    // For example, SolidTga(4, colour) without alpha gives 18 + 4 * 4 * 3 = 66 bytes.
    return MakeTga(size, size, alpha, [argb](unsigned, unsigned) { return argb; });
}

// Level 0 of a managed A8R8G8B8 or X8R8G8B8 texture, read through a lock.
inline graphics_test::Image ReadManaged(IDirect3DTexture9* texture)
{
    graphics_test::Image image;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT rect;
    // A null texture or a failed description or lock gives back the default Image with no pixels.
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc)) ||
        FAILED(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY)))
        return image;
    image.width = desc.Width;
    image.height = desc.Height;
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x) {
            // Rows are found through the lock's pitch, which can be wider than width * 4; each
            // pixel's memory bytes B, G, R, A are reordered so red comes first and alpha last.
            const unsigned char* p = static_cast<const unsigned char*>(rect.pBits) + y * rect.Pitch + x * 4;
            image.pixels.push_back({p[2], p[1], p[0], p[3]});
        }
    // Only reached after a successful lock, so each lock is matched by one unlock.
    texture->UnlockRect(0);
    return image;
}

}  // namespace map_test
