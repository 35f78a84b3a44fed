// A device that keeps textures in plain memory: enough of IDirect3DDevice9
// for the loaders, which only create textures and lock their levels.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "StubDevice9.h"

namespace fake {

// Reference counting for the fakes: an object starts with one reference owned by its creator and
// deletes itself when Release brings the count to zero. QueryInterface clears the output and
// refuses every interface.
template <typename Base>
struct RefCounted : public Base {
    std::atomic<ULONG> refs{1};
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }
};

// Bytes of a level as Direct3D lays them out: rows (of 4x4 blocks when
// compressed) `pitch` bytes apart, padded so pitch != row size shows up.
inline bool IsDxt(D3DFORMAT f) {
    // The pitch and offset arithmetic below treats all five DXT codes as 4 x 4 blocks, 8 bytes
    // each for DXT1 and 16 bytes for the rest.
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

inline UINT Bpp(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
            return 4;
        case D3DFMT_R8G8B8:
            return 3;
        case D3DFMT_R5G6B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_A8L8:
            return 2;
        default:
            return 1;
    }
}

// Holds one level in plain memory as `rows` rows of `pitch` bytes; `locked` allows only one lock
// at a time.
struct Surface : public RefCounted<StubSurface9> {
    UINT width, height;
    D3DFORMAT format;
    D3DPOOL pool;
    UINT pitch, rows;
    std::vector<BYTE> bytes;
    bool locked = false;

    Surface(UINT w, UINT h, D3DFORMAT f, D3DPOOL p) : width(w), height(h), format(f), pool(p) {
        // For DXT, the row size counts 4 x 4 blocks: an 8 x 8 DXT1 level has (8 + 3) / 4 = 2
        // blocks of 8 bytes, so 16 bytes per row, a pitch of 24 and 48 bytes in all; 16 pixels of
        // A8R8G8B8 give 64 bytes per row and a pitch of 72.
        UINT row = IsDxt(f) ? std::max(1u, (w + 3) / 4) * (f == D3DFMT_DXT1 ? 8 : 16) : w * Bpp(f);
        pitch = row + 8;  // padding the loader must respect
        rows = IsDxt(f) ? std::max(1u, (h + 3) / 4) : h;
        // The buffer is filled with 0xCD rather than zero, so bytes the loader never writes keep a
        // pattern distinct from zeroed data.
        bytes.assign((size_t)pitch * rows, 0xCD);
    }
    UINT RowSize() const { return pitch - 8; }
    // Row r of the level, without padding.
    const BYTE* Row(UINT r) const { return bytes.data() + (size_t)r * pitch; }

    HRESULT GetDesc(D3DSURFACE_DESC* d) override {
        *d = D3DSURFACE_DESC{};
        d->Format = format;
        d->Type = D3DRTYPE_SURFACE;
        d->Pool = pool;
        d->Width = width;
        d->Height = height;
        return S_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* lr, const RECT* rect, DWORD) override {
        // Default-pool levels refuse to lock, so a loader must fill a lockable copy and move it
        // across with UpdateTexture.
        if (locked || pool == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
        size_t off = 0;
        if (rect) {
            // For DXT, a rectangle's offset counts whole blocks: top 4 and left 8 in DXT1 is one
            // block row down and two 8-byte blocks across, which gives pitch + 16.
            if (IsDxt(format))
                off = (size_t)(rect->top / 4) * pitch +
                      (size_t)(rect->left / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
            else
                off = (size_t)rect->top * pitch + (size_t)rect->left * Bpp(format);
        }
        lr->pBits = bytes.data() + off;
        lr->Pitch = (INT)pitch;
        locked = true;
        return S_OK;
    }
    HRESULT UnlockRect() override {
        if (!locked) return D3DERR_INVALIDCALL;
        locked = false;
        return S_OK;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
};

// Halves each side down to 1 x 1, holding it at 1 once it gets there; for example, 8 x 2 goes 8x2,
// 4x1, 2x1, 1x1, so the result is 4.
inline UINT ChainLength(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

// Level l measures w >> l by h >> l, at least 1 on each side; the first reference of each new
// Surface belongs to the returned vector.
inline std::vector<Surface*> MakeLevels(UINT w, UINT h, UINT levels, D3DFORMAT f, D3DPOOL pool) {
    std::vector<Surface*> out;
    for (UINT l = 0; l < levels; ++l)
        out.push_back(new Surface(std::max(1u, w >> l), std::max(1u, h >> l), f, pool));
    return out;
}

struct Texture : public RefCounted<StubTexture9> {
    std::vector<Surface*> levels;
    DWORD usage;
    Texture(UINT w, UINT h, UINT l, DWORD u, D3DFORMAT f, D3DPOOL p)
        : levels(MakeLevels(w, h, l, f, p)), usage(u) {}
    ~Texture() override {
        // Drops the references held by the level vector; a surface handed out by GetSurfaceLevel
        // lives on until its extra reference is released too.
        for (Surface* s : levels) s->Release();
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return (DWORD)levels.size(); }
    HRESULT GetLevelDesc(UINT l, D3DSURFACE_DESC* d) override {
        return l < levels.size() ? levels[l]->GetDesc(d) : D3DERR_INVALIDCALL;
    }
    HRESULT GetSurfaceLevel(UINT l, IDirect3DSurface9** s) override {
        if (l >= levels.size()) return D3DERR_INVALIDCALL;
        levels[l]->AddRef();
        *s = levels[l];
        return S_OK;
    }
    HRESULT LockRect(UINT l, D3DLOCKED_RECT* lr, const RECT* r, DWORD f) override {
        return l < levels.size() ? levels[l]->LockRect(lr, r, f) : D3DERR_INVALIDCALL;
    }
    HRESULT UnlockRect(UINT l) override {
        return l < levels.size() ? levels[l]->UnlockRect() : D3DERR_INVALIDCALL;
    }
};

struct CubeTexture : public RefCounted<StubCubeTexture9> {
    std::vector<Surface*> faces[6];
    // Each of the six faces gets its own chain of e x e levels, all of equal length, which is why
    // GetLevelCount reads only face 0.
    CubeTexture(UINT e, UINT l, D3DFORMAT f, D3DPOOL p) {
        for (auto& face : faces) face = MakeLevels(e, e, l, f, p);
    }
    ~CubeTexture() override {
        for (auto& face : faces)
            for (Surface* s : face) s->Release();
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return (DWORD)faces[0].size(); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES f, UINT l, IDirect3DSurface9** s) override {
        if ((UINT)f >= 6 || l >= faces[f].size()) return D3DERR_INVALIDCALL;
        faces[f][l]->AddRef();
        *s = faces[f][l];
        return S_OK;
    }
    HRESULT LockRect(D3DCUBEMAP_FACES f, UINT l, D3DLOCKED_RECT* lr, const RECT* r, DWORD fl) override {
        return (UINT)f < 6 && l < faces[f].size() ? faces[f][l]->LockRect(lr, r, fl) : D3DERR_INVALIDCALL;
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES f, UINT l) override {
        return (UINT)f < 6 && l < faces[f].size() ? faces[f][l]->UnlockRect() : D3DERR_INVALIDCALL;
    }
};

// The device that the loader tests pass to D3DX; tests can lower maxSide or set textureCaps before
// loading, then read how many textures were created and how often UpdateTexture ran.
struct Device : public RefCounted<StubDevice9> {
    DWORD textureCaps = 0;
    DWORD maxSide = 4096;
    int texturesCreated = 0;
    int updates = 0;

    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        *caps = D3DCAPS9{};
        caps->TextureCaps = textureCaps;
        caps->MaxTextureWidth = caps->MaxTextureHeight = maxSide;
        return S_OK;
    }
    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                          IDirect3DTexture9** out, HANDLE*) override {
        if (w == 0 || h == 0 || w > maxSide || h > maxSide || f == D3DFMT_UNKNOWN) return D3DERR_INVALIDCALL;
        // A level count of zero, or more than the chain allows, gives the full chain; a 16 x 16
        // texture gets 5 levels.
        if (levels == 0 || levels > ChainLength(w, h)) levels = ChainLength(w, h);
        *out = new Texture(w, h, levels, usage, f, pool);
        // Textures are counted only on success, which lets MalformedImageTest check that only its
        // two good files created textures.
        ++texturesCreated;
        return S_OK;
    }
    HRESULT CreateCubeTexture(UINT e, UINT levels, DWORD, D3DFORMAT f, D3DPOOL pool,
                              IDirect3DCubeTexture9** out, HANDLE*) override {
        if (e == 0 || e > maxSide) return D3DERR_INVALIDCALL;
        if (levels == 0 || levels > ChainLength(e, e)) levels = ChainLength(e, e);
        *out = new CubeTexture(e, levels, f, pool);
        ++texturesCreated;
        return S_OK;
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override {
        ++updates;
        // The call is counted before the type check, so a cube-map update that returns E_NOTIMPL
        // still shows in `updates`.
        if (src->GetType() != D3DRTYPE_TEXTURE || dst->GetType() != D3DRTYPE_TEXTURE) return E_NOTIMPL;
        auto* s = static_cast<Texture*>(src);
        auto* d = static_cast<Texture*>(dst);
        // Copies whole byte vectors level by level, padding included, up to the length of the
        // shorter chain.
        for (size_t l = 0; l < d->levels.size() && l < s->levels.size(); ++l)
            d->levels[l]->bytes = s->levels[l]->bytes;
        return S_OK;
    }
};

}  // namespace fake
