/*
 * Copies surface pixels out into tightly packed buffers and writes whole mip chains into locked
 * levels. ReadSurface locks the surface directly, or reads it back through a system-memory copy
 * when that lock fails; CopyLocked drops the lock's pitch so that rows end up RowBytes apart.
 * FillLevels walks the levels from the top down. It keeps the level just written either as decoded
 * ARGB or as a pointer to a raw source level, so each missing level is filtered from the one above
 * it. Writes go only through the caller's LevelTarget, and every lock it makes is paired with an
 * unlock before FillLevels returns.
 */
#include "SurfaceAccess.h"

#include <algorithm>
#include <cstring>

#include "PixelFormat.h"

namespace qfd3dx {

namespace {

// Rows are read Pitch bytes apart in the lock and written row bytes apart in the output, so
// padding is dropped. For example, 10 A8R8G8B8 pixels give row 40, so a pitch of 64 loses 24 bytes
// per row. A pitch shorter than one row is refused before anything is copied.
HRESULT CopyLocked(const D3DLOCKED_RECT& lr, D3DFORMAT format, UINT width, UINT height,
                   std::vector<BYTE>* bytes) {
    size_t row = RowBytes(format, width);
    UINT rows = RowCount(format, height);
    if (!lr.pBits || (size_t)std::abs(lr.Pitch) < row) return D3DERR_INVALIDCALL;
    bytes->resize(row * rows);
    for (UINT r = 0; r < rows; ++r)
        std::memcpy(bytes->data() + r * row, static_cast<const BYTE*>(lr.pBits) + (ptrdiff_t)r * lr.Pitch,
                    row);
    return S_OK;
}

}  // namespace

HRESULT ReadSurface(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc, std::vector<BYTE>* bytes) {
    if (!surface || FAILED(surface->GetDesc(desc))) return D3DERR_INVALIDCALL;
    if (!IsSupportedFormat(desc->Format)) return E_NOTIMPL;
    D3DLOCKED_RECT lr{};
    // The direct read-only lock is tried first; the device round trip below is taken only when it
    // fails.
    if (SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        HRESULT hr = CopyLocked(lr, desc->Format, desc->Width, desc->Height, bytes);
        surface->UnlockRect();
        return hr;
    }
    // GetDevice adds a reference to the device, released before returning on every path that
    // follows.
    IDirect3DDevice9* device = nullptr;
    if (FAILED(surface->GetDevice(&device)) || !device) return D3DERR_INVALIDCALL;
    IDirect3DSurface9* copy = nullptr;
    // The copy has the surface's size and format, so CopyLocked reads it exactly as it would read
    // the surface itself.
    HRESULT hr = device->CreateOffscreenPlainSurface(desc->Width, desc->Height, desc->Format,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(surface, copy);
    if (SUCCEEDED(hr)) hr = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
        hr = CopyLocked(lr, desc->Format, desc->Width, desc->Height, bytes);
        copy->UnlockRect();
    }
    if (copy) copy->Release();
    device->Release();
    return hr;
}

HRESULT FillLevels(const std::vector<ImageLevel>& source, D3DFORMAT sourceFormat, D3DFORMAT dstFormat,
                   UINT width, UINT height, UINT levels, DWORD filterKind, DWORD mipKind, D3DCOLOR colorKey,
                   const LevelTarget& target) {
    if (source.empty() || !IsSupportedFormat(sourceFormat) || !IsSupportedFormat(dstFormat))
        return D3DXERR_INVALIDDATA;
    std::vector<DWORD> prev;              // ARGB of the level above, when decoded
    const ImageLevel* prevRaw = nullptr;  // the level above as copied from the file
    UINT pw = 0, ph = 0;
    for (UINT l = 0; l < levels; ++l) {
        // Sides halve per level with a floor of 1, so a 10x4 top gives 5x2, then 2x1, then 1x1.
        UINT w = std::max(1u, width >> l), h = std::max(1u, height >> l);
        const ImageLevel* exact = nullptr;
        for (const ImageLevel& s : source)
            if (s.width == w && s.height == h && s.bytes.size() >= LevelBytes(sourceFormat, w, h)) {
                exact = &s;
                break;
            }
        // With no mip filter, a missing lower level is left as the texture holds it, and prev
        // keeps the last level actually written.
        if (l > 0 && !exact && mipKind == D3DX_FILTER_NONE) continue;

        std::vector<DWORD> cur;
        // A raw level needs no decode: its bytes are copied straight into the lock, which is only
        // possible when the formats match and no key must be applied.
        bool raw = exact && sourceFormat == dstFormat && colorKey == 0;
        if (!raw) {
            cur.resize((size_t)w * h);
            if (exact) {
                DecodeToArgb(sourceFormat, exact->bytes.data(), RowBytes(sourceFormat, w), w, h, cur.data());
                ApplyColorKey(cur, colorKey);
            } else if (l == 0) {
                const ImageLevel& s = source[0];
                std::vector<DWORD> tmp((size_t)s.width * s.height);
                DecodeToArgb(sourceFormat, s.bytes.data(), RowBytes(sourceFormat, s.width), s.width, s.height,
                             tmp.data());
                ApplyColorKey(tmp, colorKey);
                Resample(tmp.data(), s.width, s.height, cur.data(), w, h, filterKind);
            } else {
                // After a raw level only prevRaw is kept, so its ARGB is decoded here, and only
                // when a level below actually needs filtering.
                if (prev.empty() && prevRaw) {
                    prev.resize((size_t)pw * ph);
                    DecodeToArgb(sourceFormat, prevRaw->bytes.data(), RowBytes(sourceFormat, pw), pw, ph,
                                 prev.data());
                }
                if (prev.empty()) return D3DERR_INVALIDCALL;
                Resample(prev.data(), pw, ph, cur.data(), w, h, mipKind);
            }
        }

        D3DLOCKED_RECT lr{};
        HRESULT hr = target.lock(l, &lr);
        if (FAILED(hr)) return hr;
        size_t rowBytes = RowBytes(dstFormat, w);
        // A bad lock is still unlocked before failing, so the level is not left locked.
        if (!lr.pBits || (size_t)std::abs(lr.Pitch) < rowBytes) {
            target.unlock(l);
            return D3DERR_INVALIDCALL;
        }
        BYTE* dst = static_cast<BYTE*>(lr.pBits);
        if (raw) {
            // For compressed formats RowCount counts rows of blocks, so a height of 6 copies 2
            // block rows of rowBytes each.
            for (UINT r = 0; r < RowCount(dstFormat, h); ++r)
                std::memcpy(dst + (ptrdiff_t)r * lr.Pitch, exact->bytes.data() + r * rowBytes, rowBytes);
        } else {
            EncodeFromArgb(dstFormat, cur.data(), w, h, dst, (size_t)lr.Pitch);
        }
        target.unlock(l);

        pw = w;
        ph = h;
        // The kept level always matches the level just written, so the next level filters from the
        // level directly above it.
        if (raw) {
            prev.clear();
            prevRaw = exact;
        } else {
            prev = std::move(cur);
            prevRaw = nullptr;
        }
    }
    return S_OK;
}

}  // namespace qfd3dx
