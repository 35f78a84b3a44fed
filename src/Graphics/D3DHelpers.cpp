/*
 * Turns a Windows icon into a Direct3D hardware cursor. The icon's bitmaps are read as 32-bit
 * rows, top row first, and combined into one A8R8G8B8 scratch surface. In that surface, masked-out
 * pixels are fully transparent and all others are opaque. The surface is then handed to the device
 * as the cursor image, together with the icon's hotspot.
 */
#include "Engine/D3DHelpers.h"

#include <qf_icon_api.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The bitmap's rows as 32-bit pixels, top row first.
bool ReadRows(HDC dc, HBITMAP bitmap, LONG width, LONG height, std::vector<uint32_t>& rows)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> bottomUp(static_cast<size_t>(width) * height);
    // GetDIBits must return exactly height scan lines, or the read fails. The rows are then
    // flipped so that index y*width + x refers to row y counted from the top.
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bottomUp.data(), &info, DIB_RGB_COLORS) != height)
        return false;
    rows.resize(bottomUp.size());
    for (LONG y = 0; y < height; ++y)
        std::memcpy(&rows[static_cast<size_t>(y) * width], &bottomUp[static_cast<size_t>(height - 1 - y) * width],
                    static_cast<size_t>(width) * 4);
    return true;
}

}  // namespace

// Returns E_FAIL for a null device or icon and for any failed step that is not a device call; a
// failed device call returns its own HRESULT. GetIconInfo hands back new mask and colour bitmaps,
// and these are deleted on every path out of the do-while, as are the DC and the surface.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon)
{
    if (!device || !icon)
        return E_FAIL;
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return E_FAIL;
    HRESULT hr = E_FAIL;
    HDC dc = nullptr;
    IDirect3DSurface9* surface = nullptr;
    BITMAP mask = {};
    do {
        if (GetObjectA(info.hbmMask, sizeof(mask), &mask) != static_cast<int>(sizeof(mask)) || mask.bmWidth <= 0 ||
            mask.bmHeight <= 0)
            break;
        const LONG width = mask.bmWidth;
        // A black-and-white cursor keeps its AND mask above its XOR mask.
        const LONG height = info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
        if (height <= 0)
            break;
        hr = device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), D3DFMT_A8R8G8B8,
                                                 D3DPOOL_SCRATCH, &surface, nullptr);
        if (FAILED(hr))
            break;
        // hr is reset so that every later break reports a failure rather than the surface's
        // success.
        hr = E_FAIL;
        dc = CreateCompatibleDC(nullptr);
        if (!dc)
            break;
        std::vector<uint32_t> maskRows, colourRows;
        // The mask is read at its full height. For a black-and-white cursor, this places the XOR
        // half at rows height to 2*height-1.
        if (!ReadRows(dc, info.hbmMask, width, mask.bmHeight, maskRows) ||
            (info.hbmColor && !ReadRows(dc, info.hbmColor, width, height, colourRows)))
            break;
        D3DLOCKED_RECT locked = {};
        hr = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(hr))
            break;
        for (LONG y = 0; y < height; ++y) {
            // Rows follow the surface's own pitch, which may be wider than
            // the cursor.
            uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
            for (LONG x = 0; x < width; ++x) {
                // A 32-bit read of a one-bit mask gives white or black. A zero AND bit means the
                // pixel is shown and gets alpha 0xFF; a set bit makes the pixel fully transparent
                // whatever its colour. For example, a 32x32 black-and-white cursor has a 32x64
                // mask, and the colour for row 5 comes from mask row 37.
                const uint32_t andBit = maskRows[static_cast<size_t>(y) * width + x] & 0x00FFFFFFu;
                const uint32_t colour = info.hbmColor ? colourRows[static_cast<size_t>(y) * width + x]
                                                      : maskRows[static_cast<size_t>(y + height) * width + x];
                out[x] = andBit == 0 ? (colour | 0xFF000000u) : 0u;
            }
        }
        surface->UnlockRect();
        hr = device->SetCursorProperties(info.xHotspot, info.yHotspot, surface);
    } while (false);
    if (dc)
        DeleteDC(dc);
    if (surface)
        surface->Release();
    DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    return hr;
}
