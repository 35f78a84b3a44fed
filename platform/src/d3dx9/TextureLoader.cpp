// The D3DX texture and surface loaders: image files to textures, surfaces
// and back, through the public Direct3D 9 interfaces.
#include <d3dx9tex.h>

#include <algorithm>
#include <new>
#include <cstring>

#include "ImageFile.h"
#include "PixelFormat.h"
#include "SourceBytes.h"
#include "SurfaceAccess.h"

using namespace qfd3dx;

namespace {

// Image files beyond this are refused before anything is read.
const DWORD kMaxFileBytes = 512u * 1024u * 1024u;

// Smallest power of two not below v, and 1 for 0 or 1; it stops at 0x80000000 so the shift cannot
// wrap. For example, 300 gives 512 and 512 stays 512.
UINT NextPow2(UINT v) {
    UINT p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

// Level count down to 1x1, halving each side with a floor of 1. For example, 512x256 gives 10
// levels and 5x3 gives 3 (5x3, 2x1, 1x1).
UINT FullChain(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

HRESULT ReadImageFile(LPCSTR path, std::string* out) {
    if (!path) return D3DERR_INVALIDCALL;
    // A missing, unreadable, empty or oversized file is what D3DX reports as invalid data.
    if (!ReadFileBytes(path, *out, kMaxFileBytes) || out->empty()) return D3DXERR_INVALIDDATA;
    return S_OK;
}

// CREATE_ALWAYS replaces any existing file, and a share mode of 0 keeps others out while writing;
// success needs every byte written.
HRESULT WriteWholeFile(LPCSTR path, const std::vector<BYTE>& bytes) {
    if (!path) return D3DERR_INVALIDCALL;
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return E_FAIL;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size() ? S_OK : E_FAIL;
}

// An empty resource is treated like a missing one, since no image can be decoded from zero bytes.
HRESULT FindImageResource(HMODULE module, LPCSTR name, LPCVOID* data, DWORD* size) {
    if (!name) return D3DERR_INVALIDCALL;
    const char* bytes = nullptr;
    if (!FindResourceBytes(module, name, &bytes, size) || *size == 0) return D3DXERR_INVALIDDATA;
    *data = bytes;
    return S_OK;
}

// Whether the device can make textures of the format; unknown answers count as yes.
bool DeviceTakesFormat(IDirect3DDevice9* device, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    // GetDirect3D adds a reference, released below. The check runs against the display mode of
    // swap chain 0 as the adapter format, and it stays true when either query fails.
    IDirect3D9* d3d = nullptr;
    if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return true;
    bool ok = true;
    D3DDEVICE_CREATION_PARAMETERS cp{};
    D3DDISPLAYMODE mode{};
    if (SUCCEEDED(device->GetCreationParameters(&cp)) && SUCCEEDED(device->GetDisplayMode(0, &mode)))
        ok = SUCCEEDED(
            d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, mode.Format, usage, type, format));
    d3d->Release();
    return ok;
}

// Adjusts the requested sizes, level count and format in place to what the device can create. Null
// pointers fall back to 256x256 and A8R8G8B8, and the result is always S_OK once a device is
// given.
HRESULT CheckRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                          D3DFORMAT* format, D3DRESOURCETYPE type) {
    if (!device) return D3DERR_INVALIDCALL;
    // Zero and the D3DX placeholder sizes become 256 here, so the caps rules below always see a
    // concrete size.
    UINT w = width ? *width : 256, h = height ? *height : 256;
    if (w == 0 || w == D3DX_DEFAULT || w == D3DX_DEFAULT_NONPOW2 || w == D3DX_FROM_FILE) w = 256;
    if (h == 0 || h == D3DX_DEFAULT || h == D3DX_DEFAULT_NONPOW2 || h == D3DX_FROM_FILE) h = 256;

    D3DFORMAT f = format ? *format : D3DFMT_UNKNOWN;
    // Placeholder formats resolve to A8R8G8B8 before the device is asked about them.
    if (f == D3DFMT_UNKNOWN || f == (D3DFORMAT)D3DX_DEFAULT || f == D3DFMT_FROM_FILE) f = D3DFMT_A8R8G8B8;
    if (f == D3DFMT_R8G8B8)  // no device samples 24-bit texels
        f = D3DFMT_X8R8G8B8;
    // A refused format falls back to 32-bit ARGB, keeping alpha only when the requested format had
    // it.
    if (!DeviceTakesFormat(device, usage, type, f)) f = HasAlpha(f) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;

    D3DCAPS9 caps{};
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
        UINT l = levels ? *levels : 0;
        // Devices with conditional non-power-of-two support keep the exact size only for
        // single-level textures. l is read before the level count is resolved, so D3DX_DEFAULT
        // still rounds up.
        bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && l == 1;
        if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !conditional) {
            // Example: a 300x200 request becomes 512x256 on a device that needs powers of two.
            w = NextPow2(w);
            h = NextPow2(h);
        }
        // Square-only devices take the larger side, so 512x256 becomes 512x512.
        if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
        if (caps.MaxTextureWidth && w > caps.MaxTextureWidth) w = caps.MaxTextureWidth;
        if (caps.MaxTextureHeight && h > caps.MaxTextureHeight) h = caps.MaxTextureHeight;
    }
    if (IsBlockCompressed(f)) {  // compressed top levels are whole blocks
        // The sides are rounded up to multiples of 4, so 30 becomes 32 and 32 stays 32.
        w = (w + 3) & ~3u;
        h = (h + 3) & ~3u;
    }
    if (width) *width = w;
    if (height) *height = h;
    if (levels) {
        // Levels are resolved after the final size. Placeholders or a count beyond the chain give
        // the full chain, so 512x512 yields 10 levels.
        UINT full = FullChain(w, h);
        if (*levels == 0 || *levels == D3DX_DEFAULT || *levels == D3DX_FROM_FILE || *levels > full)
            *levels = full;
    }
    if (format) *format = f;
    return S_OK;
}

// Size from the arguments: 0/D3DX_DEFAULT round the file's up to a power of
// two, D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE take it as it is.
UINT ResolveSide(UINT requested, UINT fromFile) {
    if (requested == 0 || requested == D3DX_DEFAULT) return NextPow2(fromFile);
    if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE) return fromFile;
    return requested;
}

// The loader arguments in D3DX parameter order. They are passed by value, so the planning step can
// replace the placeholders in its own copy.
struct LoadArgs {
    UINT width, height, mipLevels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD filter, mipFilter;
    D3DCOLOR colorKey;
};

// Chooses sizes, levels and format of the texture made for an image.
HRESULT PlanTexture(IDirect3DDevice9* device, const DecodedImage& img, LoadArgs* a, D3DRESOURCETYPE type) {
    // Sizes come from the top level of the first face; mip and cube data do not affect the chosen
    // size.
    const ImageLevel& top = img.faces[0][0];
    a->width = ResolveSide(a->width, top.width);
    a->height = ResolveSide(a->height, top.height);
    // D3DX_FROM_FILE takes the file's own level count; CheckRequirements then still caps it at the
    // full chain for the final size.
    if (a->mipLevels == D3DX_FROM_FILE) a->mipLevels = (UINT)img.faces[0].size();
    // A file reported as X8R8G8B8 but decoded to A8R8G8B8 keeps X8R8G8B8, so the texture gets no
    // alpha the file did not have.
    if (a->format == D3DFMT_UNKNOWN || a->format == (D3DFORMAT)D3DX_DEFAULT || a->format == D3DFMT_FROM_FILE)
        a->format = img.format == D3DFMT_A8R8G8B8 && img.info.Format == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8
                                                                                        : img.format;
    return CheckRequirements(device, &a->width, &a->height, &a->mipLevels, a->usage, &a->format, type);
}

// Where the loader writes: the texture itself or, for the default pool
// (not lockable), a system-memory twin copied over with UpdateTexture.
bool NeedsStaging(D3DPOOL pool, DWORD usage) {
    return pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC);
}

HRESULT LoadTextureUnguarded(IDirect3DDevice9* device, LPCVOID data, UINT size, LoadArgs a,
                             D3DXIMAGE_INFO* pSrcInfo, IDirect3DTexture9** ppTexture) {
    if (!device || !data || size == 0 || !ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // Apart from D3DX_DEFAULT, the mip filter also carries a count of DDS levels to skip in its
    // high bits, handed to the decoder.
    UINT skip = a.mipFilter == D3DX_DEFAULT
                    ? 0
                    : (a.mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
    DecodedImage img;
    HRESULT hr = DecodeImageFile(data, size, skip, &img);
    if (FAILED(hr)) return hr;
    // The source info is filled as soon as the file decodes, even when texture creation fails
    // later.
    if (pSrcInfo) *pSrcInfo = img.info;
    hr = PlanTexture(device, img, &a, D3DRTYPE_TEXTURE);
    if (FAILED(hr)) return hr;

    IDirect3DTexture9* tex = nullptr;
    hr = device->CreateTexture(a.width, a.height, a.mipLevels, a.usage, a.format, a.pool, &tex, nullptr);
    if (FAILED(hr)) return hr;
    IDirect3DTexture9* fill = tex;
    if (NeedsStaging(a.pool, a.usage)) {
        fill = nullptr;
        // The staging twin takes the level count the device actually gave the texture, so
        // UpdateTexture sees matching chains; usage 0 is used because the twin is only locked and
        // copied.
        hr = device->CreateTexture(a.width, a.height, tex->GetLevelCount(), 0, a.format, D3DPOOL_SYSTEMMEM,
                                   &fill, nullptr);
        if (FAILED(hr)) {
            tex->Release();
            return hr;
        }
    }
    LevelTarget target;
    // The lambdas hold the raw pointer without a reference of their own; fill outlives them
    // because it is released only after FillLevels returns.
    target.lock = [fill](UINT l, D3DLOCKED_RECT* lr) { return fill->LockRect(l, lr, nullptr, 0); };
    target.unlock = [fill](UINT l) { return fill->UnlockRect(l); };
    // The texture is made by now: running out of memory while filling it
    // must still release it.
    try {
        // The top level defaults to triangle filtering and the mips to box filtering. The mip
        // filter is masked to its low 16 bits so the skip count does not reach FilterKind.
        hr = FillLevels(img.faces[0], img.format, a.format, a.width, a.height, fill->GetLevelCount(),
                        FilterKind(a.filter, D3DX_FILTER_TRIANGLE),
                        FilterKind(a.mipFilter & 0xffff, D3DX_FILTER_BOX), a.colorKey, target);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // Only a fully filled twin is copied over, and the twin is released whether or not the fill or
    // copy succeeded.
    if (SUCCEEDED(hr) && fill != tex) hr = device->UpdateTexture(fill, tex);
    if (fill != tex) fill->Release();
    // On any failure the texture is released and ppTexture stays null.
    if (FAILED(hr)) {
        tex->Release();
        return hr;
    }
    *ppTexture = tex;
    return S_OK;
}

HRESULT LoadCubeTextureUnguarded(IDirect3DDevice9* device, LPCVOID data, UINT size, LoadArgs a,
                                 D3DXIMAGE_INFO* pSrcInfo, IDirect3DCubeTexture9** ppCube) {
    if (!device || !data || size == 0 || !ppCube) return D3DERR_INVALIDCALL;
    *ppCube = nullptr;
    UINT skip = a.mipFilter == D3DX_DEFAULT
                    ? 0
                    : (a.mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
    DecodedImage img;
    HRESULT hr = DecodeImageFile(data, size, skip, &img);
    if (FAILED(hr)) return hr;
    // A plain 2D file is refused here rather than spread over the six faces.
    if (img.faceCount != 6) return D3DXERR_INVALIDDATA;  // only cube-map files make cube textures
    if (pSrcInfo) *pSrcInfo = img.info;
    // The height takes the width request so both sides resolve alike. For example, a Size of 0
    // with a 300x300 file gives 512 on each side.
    a.height = a.width;
    hr = PlanTexture(device, img, &a, D3DRTYPE_CUBETEXTURE);
    if (FAILED(hr)) return hr;
    // The edge takes the larger side in case the caps adjustment made the sides differ.
    UINT edge = std::max(a.width, a.height);
    IDirect3DCubeTexture9* cube = nullptr;
    hr = device->CreateCubeTexture(edge, a.mipLevels, a.usage, a.format, a.pool, &cube, nullptr);
    if (FAILED(hr)) return hr;
    IDirect3DCubeTexture9* fill = cube;
    if (NeedsStaging(a.pool, a.usage)) {
        fill = nullptr;
        hr = device->CreateCubeTexture(edge, cube->GetLevelCount(), 0, a.format, D3DPOOL_SYSTEMMEM, &fill,
                                       nullptr);
        if (FAILED(hr)) {
            cube->Release();
            return hr;
        }
    }
    // The loop stops at the first face that fails, and the staging copy and texture are then
    // released below.
    for (UINT f = 0; f < 6 && SUCCEEDED(hr); ++f) {
        D3DCUBEMAP_FACES face = (D3DCUBEMAP_FACES)f;
        LevelTarget target;
        target.lock = [fill, face](UINT l, D3DLOCKED_RECT* lr) {
            return fill->LockRect(face, l, lr, nullptr, 0);
        };
        target.unlock = [fill, face](UINT l) { return fill->UnlockRect(face, l); };
        try {
            // Each face fills from its own source levels with the same filters and key, through a
            // target bound to that face.
            hr = FillLevels(img.faces[f], img.format, a.format, edge, edge, fill->GetLevelCount(),
                            FilterKind(a.filter, D3DX_FILTER_TRIANGLE),
                            FilterKind(a.mipFilter & 0xffff, D3DX_FILTER_BOX), a.colorKey, target);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr) && fill != cube) hr = device->UpdateTexture(fill, cube);
    if (fill != cube) fill->Release();
    if (FAILED(hr)) {
        cube->Release();
        return hr;
    }
    *ppCube = cube;
    return S_OK;
}

// Memory running out while a texture is made (decoding, scaling, the levels
// themselves) fails that texture, never the program: a caller such as the
// half-size retry of the maps goes on with a smaller request or none.
HRESULT LoadTexture(IDirect3DDevice9* device, LPCVOID data, UINT size, LoadArgs a, D3DXIMAGE_INFO* pSrcInfo,
                    IDirect3DTexture9** ppTexture) {
    // bad_alloc thrown before the texture exists, such as while decoding, is turned into
    // E_OUTOFMEMORY here; the inner function handles the case where a texture already exists.
    try {
        return LoadTextureUnguarded(device, data, size, a, pSrcInfo, ppTexture);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT LoadCubeTexture(IDirect3DDevice9* device, LPCVOID data, UINT size, LoadArgs a, D3DXIMAGE_INFO* pSrcInfo,
                        IDirect3DCubeTexture9** ppCube) {
    try {
        return LoadCubeTextureUnguarded(device, data, size, a, pSrcInfo, ppCube);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// These defaults are the values the non-Ex loaders use: placeholder sizes, levels and filters, an
// unknown format, no usage, the managed pool and no colour key.
LoadArgs DefaultArgs() {
    return LoadArgs{D3DX_DEFAULT,    D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                    D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0};
}

}  // namespace

// ---- information ----
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    // Every info call ends here with the bytes in memory; the file and resource forms only fetch
    // the bytes first.
    if (!pSrcData || SrcDataSize == 0 || !pSrcInfo) return D3DERR_INVALIDCALL;
    return ReadImageInfo(pSrcData, SrcDataSize, pSrcInfo);
}

HRESULT D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
    std::string bytes;
    HRESULT hr = ReadImageFile(pSrcFile, &bytes);
    if (FAILED(hr)) return hr;
    // The cast to UINT cannot lose bytes because ReadImageFile refuses anything over
    // kMaxFileBytes.
    return D3DXGetImageInfoFromFileInMemory(bytes.data(), (UINT)bytes.size(), pSrcInfo);
}

HRESULT D3DXGetImageInfoFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, D3DXIMAGE_INFO* pSrcInfo) {
    LPCVOID data = nullptr;
    DWORD size = 0;
    HRESULT hr = FindImageResource(hSrcModule, pSrcResource, &data, &size);
    return FAILED(hr) ? hr : D3DXGetImageInfoFromFileInMemory(data, size, pSrcInfo);
}

// ---- empty textures ----
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                     UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
    // The pool is not considered: only the device's format support and texture caps shape the
    // result.
    return CheckRequirements(pDevice, pWidth, pHeight, pNumMipLevels, Usage, pFormat, D3DRTYPE_TEXTURE);
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture) {
    if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // Width, Height, MipLevels and Format are local copies, so the adjusted values reach
    // CreateTexture without being returned to the caller.
    HRESULT hr = CheckRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, D3DRTYPE_TEXTURE);
    if (FAILED(hr)) return hr;
    return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                              D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture) {
    if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    // A cube has one size, so the same value goes in as both sides and the larger adjusted side
    // becomes the edge.
    UINT w = Size, h = Size;
    HRESULT hr = CheckRequirements(pDevice, &w, &h, &MipLevels, Usage, &Format, D3DRTYPE_CUBETEXTURE);
    if (FAILED(hr)) return hr;
    return pDevice->CreateCubeTexture(std::max(w, h), MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

// ---- 2D textures ----
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture) {
    return LoadTexture(pDevice, pSrcData, SrcDataSize, DefaultArgs(), nullptr, ppTexture);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                            D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            struct tagPALETTEENTRY*, IDirect3DTexture9** ppTexture) {
    // The Ex forms pass their arguments through unchanged; placeholders are resolved later in
    // PlanTexture.
    LoadArgs a{Width, Height, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return LoadTexture(pDevice, pSrcData, SrcDataSize, a, pSrcInfo, ppTexture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                   IDirect3DTexture9** ppTexture) {
    std::string bytes;
    HRESULT hr = ReadImageFile(pSrcFile, &bytes);
    if (FAILED(hr)) return hr;
    return LoadTexture(pDevice, bytes.data(), (UINT)bytes.size(), DefaultArgs(), nullptr, ppTexture);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                     DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                     D3DXIMAGE_INFO* pSrcInfo, struct tagPALETTEENTRY*,
                                     IDirect3DTexture9** ppTexture) {
    std::string bytes;
    HRESULT hr = ReadImageFile(pSrcFile, &bytes);
    if (FAILED(hr)) return hr;
    LoadArgs a{Width, Height, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return LoadTexture(pDevice, bytes.data(), (UINT)bytes.size(), a, pSrcInfo, ppTexture);
}

HRESULT D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                       IDirect3DTexture9** ppTexture) {
    LPCVOID data = nullptr;
    DWORD size = 0;
    HRESULT hr = FindImageResource(hSrcModule, pSrcResource, &data, &size);
    if (FAILED(hr)) return hr;
    return LoadTexture(pDevice, data, size, DefaultArgs(), nullptr, ppTexture);
}

HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                         UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                         D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                         D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, struct tagPALETTEENTRY*,
                                         IDirect3DTexture9** ppTexture) {
    LPCVOID data = nullptr;
    DWORD size = 0;
    HRESULT hr = FindImageResource(hSrcModule, pSrcResource, &data, &size);
    if (FAILED(hr)) return hr;
    LoadArgs a{Width, Height, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return LoadTexture(pDevice, data, size, a, pSrcInfo, ppTexture);
}

// ---- cube textures ----
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                              IDirect3DCubeTexture9** ppCubeTexture) {
    return LoadCubeTexture(pDevice, pSrcData, SrcDataSize, DefaultArgs(), nullptr, ppCubeTexture);
}

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                struct tagPALETTEENTRY*,
                                                IDirect3DCubeTexture9** ppCubeTexture) {
    LoadArgs a{Size, Size, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return LoadCubeTexture(pDevice, pSrcData, SrcDataSize, a, pSrcInfo, ppCubeTexture);
}

// ---- surfaces ----
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface, const struct tagPALETTEENTRY*,
                                  const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat,
                                  UINT SrcPitch, const struct tagPALETTEENTRY*, const RECT* pSrcRect,
                                  DWORD Filter, D3DCOLOR ColorKey) {
    // A source rectangle is required here because the memory itself carries no size.
    if (!pDestSurface || !pSrcMemory || !pSrcRect) return D3DERR_INVALIDCALL;
    if (!IsSupportedFormat(SrcFormat)) return E_NOTIMPL;
    const RECT& sr = *pSrcRect;
    if (sr.left < 0 || sr.top < 0 || sr.right <= sr.left || sr.bottom <= sr.top) return D3DERR_INVALIDCALL;
    UINT sw = (UINT)(sr.right - sr.left), sh = (UINT)(sr.bottom - sr.top);
    bool srcBlocks = IsBlockCompressed(SrcFormat);
    // A compressed source must start on a 4x4 block boundary so the byte offset below lands on a
    // whole block.
    if (srcBlocks && ((sr.left | sr.top) & 3)) return D3DERR_INVALIDCALL;
    // The source row must hold the rectangle.
    if (RowBytes(SrcFormat, (UINT)sr.right) > SrcPitch) return D3DERR_INVALIDCALL;

    D3DSURFACE_DESC desc{};
    if (FAILED(pDestSurface->GetDesc(&desc))) return D3DERR_INVALIDCALL;
    if (!IsSupportedFormat(desc.Format)) return E_NOTIMPL;
    // Without a destination rectangle the whole surface is written.
    RECT dr = pDestRect ? *pDestRect : RECT{0, 0, (LONG)desc.Width, (LONG)desc.Height};
    if (dr.left < 0 || dr.top < 0 || dr.right <= dr.left || dr.bottom <= dr.top ||
        (UINT)dr.right > desc.Width || (UINT)dr.bottom > desc.Height)
        return D3DERR_INVALIDCALL;
    UINT dw = (UINT)(dr.right - dr.left), dh = (UINT)(dr.bottom - dr.top);
    bool whole = dr.left == 0 && dr.top == 0 && dw == desc.Width && dh == desc.Height;
    // A compressed destination other than the whole surface must start on a block boundary. Each
    // side must also be a multiple of 4 unless it reaches the surface's edge.
    if (IsBlockCompressed(desc.Format) && !whole &&
        (((dr.left | dr.top) & 3) || ((dw & 3) && (UINT)dr.right != desc.Width) ||
         ((dh & 3) && (UINT)dr.bottom != desc.Height)))
        return D3DERR_INVALIDCALL;

    const BYTE* src = static_cast<const BYTE*>(pSrcMemory);
    // For example, a DXT1 source with left 8 and top 4 moves one block row down and 2 blocks of 8
    // bytes across. An uncompressed 32-bit source with left 3 and top 0 moves 12 bytes.
    if (srcBlocks)
        src += (size_t)(sr.top / 4) * SrcPitch + (size_t)(sr.left / 4) * (SrcFormat == D3DFMT_DXT1 ? 8 : 16);
    else
        src += (size_t)sr.top * SrcPitch + (size_t)sr.left * BitsPerPixel(SrcFormat) / 8;

    ImageLevel level;
    level.width = sw;
    level.height = sh;
    // The rectangle is repacked into a tight level of sw x sh, so FillLevels sees an ordinary
    // source level whatever the caller's pitch was.
    size_t row = RowBytes(SrcFormat, sw);
    level.bytes.resize(LevelBytes(SrcFormat, sw, sh));
    for (UINT r = 0; r < RowCount(SrcFormat, sh); ++r)
        std::memcpy(level.bytes.data() + r * row, src + (size_t)r * SrcPitch, row);

    LevelTarget target;
    // The lambdas capture by reference, which holds because FillLevels calls them only before it
    // returns; a partial destination locks just that rectangle.
    target.lock = [&](UINT, D3DLOCKED_RECT* lr) {
        return pDestSurface->LockRect(lr, whole ? nullptr : &dr, 0);
    };
    target.unlock = [&](UINT) { return pDestSurface->UnlockRect(); };
    std::vector<ImageLevel> levels;
    levels.push_back(std::move(level));
    // A single level is written with no mip filter. A rectangle of a different size is rescaled
    // with Filter, and a matching one is copied or converted.
    return FillLevels(levels, SrcFormat, desc.Format, dw, dh, 1, FilterKind(Filter, D3DX_FILTER_TRIANGLE),
                      D3DX_FILTER_NONE, ColorKey, target);
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface,
                                   const struct tagPALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                   IDirect3DSurface9* pSrcSurface, const struct tagPALETTEENTRY* pSrcPalette,
                                   const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey) {
    if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    std::vector<BYTE> bytes;
    HRESULT hr = ReadSurface(pSrcSurface, &desc, &bytes);
    if (FAILED(hr)) return hr;
    // The source surface is read whole and tightly packed, so its pitch is just one packed row.
    RECT whole{0, 0, (LONG)desc.Width, (LONG)desc.Height};
    const RECT* sr = pSrcRect ? pSrcRect : &whole;
    // Only the far edges are checked against the surface here; the other limits of the rectangle
    // are checked in D3DXLoadSurfaceFromMemory.
    if (sr->right > whole.right || sr->bottom > whole.bottom) return D3DERR_INVALIDCALL;
    return D3DXLoadSurfaceFromMemory(pDestSurface, pDestPalette, pDestRect, bytes.data(), desc.Format,
                                     (UINT)RowBytes(desc.Format, desc.Width), pSrcPalette, sr, Filter,
                                     ColorKey);
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface,
                                        const struct tagPALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                        LPCVOID pSrcData, UINT SrcDataSize, const RECT* pSrcRect,
                                        DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pDestSurface || !pSrcData || SrcDataSize == 0) return D3DERR_INVALIDCALL;
    try {
        DecodedImage img;
        // No DDS levels are skipped: the surface takes the file's top level as stored.
        HRESULT hr = DecodeImageFile(pSrcData, SrcDataSize, 0, &img);
        if (FAILED(hr)) return hr;
        if (pSrcInfo) *pSrcInfo = img.info;
        // Only the top level of the first face is loaded into the surface.
        const ImageLevel& top = img.faces[0][0];
        RECT whole{0, 0, (LONG)top.width, (LONG)top.height};
        const RECT* sr = pSrcRect ? pSrcRect : &whole;
        if (sr->right > whole.right || sr->bottom > whole.bottom) return D3DERR_INVALIDCALL;
        return D3DXLoadSurfaceFromMemory(pDestSurface, pDestPalette, pDestRect, top.bytes.data(), img.format,
                                         (UINT)RowBytes(img.format, top.width), nullptr, sr, Filter, ColorKey);
    } catch (const std::bad_alloc&) {
        // As for textures: a failure of this load, not of the program.
        return E_OUTOFMEMORY;
    }
}

HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const struct tagPALETTEENTRY*, UINT SrcLevel,
                          DWORD Filter) {
    if (!pBaseTexture) return D3DERR_INVALIDCALL;
    // D3DX_DEFAULT as the source level means level 0.
    if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
    DWORD kind = FilterKind(Filter, D3DX_FILTER_BOX);
    UINT levels = pBaseTexture->GetLevelCount();
    if (SrcLevel >= levels) return D3DERR_INVALIDCALL;
    // With no filter, or with the source already the last level, there is nothing below to fill
    // and the call succeeds unchanged.
    if (kind == D3DX_FILTER_NONE || SrcLevel + 1 == levels) return S_OK;
    D3DRESOURCETYPE type = pBaseTexture->GetType();
    // Cube textures are filtered face by face from their own source level; a plain texture has one
    // face.
    UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
    for (UINT f = 0; f < faces; ++f) {
        IDirect3DSurface9* surf = nullptr;
        HRESULT hr = type == D3DRTYPE_TEXTURE
                         ? static_cast<IDirect3DTexture9*>(pBaseTexture)->GetSurfaceLevel(SrcLevel, &surf)
                         : static_cast<IDirect3DCubeTexture9*>(pBaseTexture)
                               ->GetCubeMapSurface((D3DCUBEMAP_FACES)f, SrcLevel, &surf);
        if (FAILED(hr)) return hr;
        D3DSURFACE_DESC desc{};
        ImageLevel src;
        // The surface reference is dropped right after the read; from then on the face works only
        // on the packed copy.
        hr = ReadSurface(surf, &desc, &src.bytes);
        surf->Release();
        if (FAILED(hr)) return hr;
        src.width = desc.Width;
        src.height = desc.Height;
        std::vector<ImageLevel> source;
        source.push_back(std::move(src));
        // Levels below the source: level 0 of the fill is the source level itself.
        LevelTarget target;
        if (type == D3DRTYPE_TEXTURE) {
            auto* t = static_cast<IDirect3DTexture9*>(pBaseTexture);
            target.lock = [t, SrcLevel](UINT l, D3DLOCKED_RECT* lr) {
                return t->LockRect(SrcLevel + l, lr, nullptr, 0);
            };
            target.unlock = [t, SrcLevel](UINT l) { return t->UnlockRect(SrcLevel + l); };
        } else {
            auto* c = static_cast<IDirect3DCubeTexture9*>(pBaseTexture);
            D3DCUBEMAP_FACES face = (D3DCUBEMAP_FACES)f;
            target.lock = [c, face, SrcLevel](UINT l, D3DLOCKED_RECT* lr) {
                return c->LockRect(face, SrcLevel + l, lr, nullptr, 0);
            };
            target.unlock = [c, face, SrcLevel](UINT l) { return c->UnlockRect(face, SrcLevel + l); };
        }
        // Level 0 of this fill equals the source in size and format, so it is
        // rewritten unchanged; only the levels below are filtered.
        hr = FillLevels(source, desc.Format, desc.Format, desc.Width, desc.Height, levels - SrcLevel, kind,
                        kind, 0, target);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- saving ----
namespace {

// ReadLevel consumes the caller's reference to surf and releases it whether or not the read
// succeeds.
HRESULT ReadLevel(IDirect3DSurface9* surf, ImageLevel* level, D3DFORMAT* format) {
    D3DSURFACE_DESC desc{};
    HRESULT hr = ReadSurface(surf, &desc, &level->bytes);
    surf->Release();
    if (FAILED(hr)) return hr;
    level->width = desc.Width;
    level->height = desc.Height;
    *format = desc.Format;
    return S_OK;
}

// Cuts the packed level down to the rectangle in place; a null rectangle keeps the whole level.
HRESULT CropLevel(ImageLevel* level, D3DFORMAT format, const RECT* rect) {
    if (!rect) return S_OK;
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
        (UINT)rect->right > level->width || (UINT)rect->bottom > level->height)
        return D3DERR_INVALIDCALL;
    // Compressed levels cannot be cut here, so only a rectangle covering the whole level is
    // accepted.
    if (IsBlockCompressed(format))
        return rect->left == 0 && rect->top == 0 && (UINT)rect->right == level->width &&
                       (UINT)rect->bottom == level->height
                   ? S_OK
                   : D3DERR_INVALIDCALL;
    UINT w = (UINT)(rect->right - rect->left), h = (UINT)(rect->bottom - rect->top);
    // For example, a 64-pixel-wide 32-bit level with left 8 and top 2 copies row y from byte
    // (2+y)*256+32.
    size_t bpp = BitsPerPixel(format) / 8, row = RowBytes(format, level->width);
    std::vector<BYTE> out((size_t)w * h * bpp);
    for (UINT y = 0; y < h; ++y)
        std::memcpy(out.data() + (size_t)y * w * bpp,
                    level->bytes.data() + (rect->top + y) * row + rect->left * bpp, w * bpp);
    level->bytes = std::move(out);
    level->width = w;
    level->height = h;
    return S_OK;
}

// An empty encoding still gives a buffer, of size 0, with nothing copied into it.
HRESULT ToBuffer(const std::vector<BYTE>& bytes, LPD3DXBUFFER* ppBuffer) {
    HRESULT hr = D3DXCreateBuffer((DWORD)bytes.size(), ppBuffer);
    if (SUCCEEDED(hr) && !bytes.empty())
        std::memcpy((*ppBuffer)->GetBufferPointer(), bytes.data(), bytes.size());
    return hr;
}

HRESULT EncodeSurface(D3DXIMAGE_FILEFORMAT fmt, IDirect3DSurface9* surf, const RECT* rect,
                      std::vector<BYTE>* out) {
    if (!surf) return D3DERR_INVALIDCALL;
    surf->AddRef();  // ReadLevel releases it
    SaveFace face;
    face.levels.emplace_back();
    D3DFORMAT format = D3DFMT_UNKNOWN;
    HRESULT hr = ReadLevel(surf, &face.levels[0], &format);
    if (SUCCEEDED(hr)) hr = CropLevel(&face.levels[0], format, rect);
    if (FAILED(hr)) return hr;
    // A surface is saved as one face with one level and is never marked as a cube.
    return EncodeImageFile(fmt, format, {face}, false, out);
}

HRESULT EncodeTexture(D3DXIMAGE_FILEFORMAT fmt, IDirect3DBaseTexture9* tex, std::vector<BYTE>* out) {
    if (!tex) return D3DERR_INVALIDCALL;
    D3DRESOURCETYPE type = tex->GetType();
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
    bool cube = type == D3DRTYPE_CUBETEXTURE;
    // Other file formats hold one image: level 0 of the first face.
    UINT faces = fmt == D3DXIFF_DDS && cube ? 6 : 1;
    // Only DDS stores a mip chain; the other formats take level 0.
    UINT levels = fmt == D3DXIFF_DDS ? tex->GetLevelCount() : 1;
    std::vector<SaveFace> saved(faces);
    D3DFORMAT format = D3DFMT_UNKNOWN;
    for (UINT f = 0; f < faces; ++f)
        for (UINT l = 0; l < levels; ++l) {
            IDirect3DSurface9* surf = nullptr;
            HRESULT hr = cube ? static_cast<IDirect3DCubeTexture9*>(tex)->GetCubeMapSurface(
                                    (D3DCUBEMAP_FACES)f, l, &surf)
                              : static_cast<IDirect3DTexture9*>(tex)->GetSurfaceLevel(l, &surf);
            if (FAILED(hr)) return hr;
            saved[f].levels.emplace_back();
            hr = ReadLevel(surf, &saved[f].levels.back(), &format);
            if (FAILED(hr)) return hr;
        }
    // format is that of the last level read, and the file is marked as a cube only when all six
    // faces were read.
    return EncodeImageFile(fmt, format, saved, cube && faces == 6, out);
}

}  // namespace

HRESULT D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const struct tagPALETTEENTRY*,
                                      const RECT* pSrcRect) {
    // The output pointer is cleared first, so a failed save leaves it null.
    if (!ppDestBuf) return D3DERR_INVALIDCALL;
    *ppDestBuf = nullptr;
    std::vector<BYTE> bytes;
    HRESULT hr = EncodeSurface(DestFormat, pSrcSurface, pSrcRect, &bytes);
    return FAILED(hr) ? hr : ToBuffer(bytes, ppDestBuf);
}

HRESULT D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DSurface9* pSrcSurface, const struct tagPALETTEENTRY*,
                               const RECT* pSrcRect) {
    std::vector<BYTE> bytes;
    HRESULT hr = EncodeSurface(DestFormat, pSrcSurface, pSrcRect, &bytes);
    // Nothing is written to disk unless the encoding succeeded.
    return FAILED(hr) ? hr : WriteWholeFile(pDestFile, bytes);
}

HRESULT D3DXSaveTextureToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture, const struct tagPALETTEENTRY*) {
    if (!ppDestBuf) return D3DERR_INVALIDCALL;
    *ppDestBuf = nullptr;
    std::vector<BYTE> bytes;
    HRESULT hr = EncodeTexture(DestFormat, pSrcTexture, &bytes);
    // The texture is encoded in full before any buffer is made, so a failed encode leaves
    // ppDestBuf null.
    return FAILED(hr) ? hr : ToBuffer(bytes, ppDestBuf);
}

HRESULT D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DBaseTexture9* pSrcTexture, const struct tagPALETTEENTRY*) {
    std::vector<BYTE> bytes;
    HRESULT hr = EncodeTexture(DestFormat, pSrcTexture, &bytes);
    return FAILED(hr) ? hr : WriteWholeFile(pDestFile, bytes);
}
