// D3DX 9 texture files: reading DDS, TGA, BMP, PNG and JPG images into
// textures and surfaces, filtering mip chains and saving surfaces. Everything
// goes through the public IDirect3DDevice9 interface (CreateTexture, LockRect).
#pragma once

#include <d3d9.h>
#include <d3dx9core.h>
#include <windows.h>

#include <cfloat>

// ---- "take it from the file / choose for me" values ----
#define D3DX_DEFAULT ((UINT)-1)
// Asks for a size that is not rounded to a power of two. Three sentinel values sit at the top of
// the UINT range, where no real size or count lies: D3DX_DEFAULT is 0xFFFFFFFF, this one is
// 0xFFFFFFFE, and D3DX_FROM_FILE is 0xFFFFFFFD.
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
// FLT_MAX, the largest finite float from <cfloat>, stands for the default where an argument is a
// float rather than a UINT.
#define D3DX_DEFAULT_FLOAT FLT_MAX
#define D3DX_FROM_FILE ((UINT)-3)
// The same -3 cast to D3DFORMAT, so a Format argument can ask for the format stored in the file.
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)

// ---- filters: the low bits pick the kind, the rest are flags ----
#define D3DX_FILTER_NONE (1 << 0)
// The kinds are the consecutive integers 1 to 5, not single bits. LINEAR (3) has the same bits as
// NONE|POINT, so a Filter value carries exactly one kind.
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
// The flags start at bit 16, clear of the kind. For example, D3DX_FILTER_LINEAR |
// D3DX_FILTER_MIRROR_U is 3 | 0x10000 = 0x10003.
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
// 7 << 16 sets the MIRROR_U, MIRROR_V and MIRROR_W bits together.
#define D3DX_FILTER_MIRROR (7 << 16)
// The two dither flags take bits 19 and 20.
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
// Sets both SRGB_IN (bit 21) and SRGB_OUT (bit 22). Bit 22 is the highest flag bit, below the skip
// count at bits 26 to 30.
#define D3DX_FILTER_SRGB (3 << 21)

// Passed as the mip filter: drop that many top levels of a DDS file.
#define D3DX_SKIP_DDS_MIP_LEVELS_MASK 0x1F
// The count has five bits, so it runs from 0 to 31. Shifted by 26, it fills bits 26 to 30.
#define D3DX_SKIP_DDS_MIP_LEVELS_SHIFT 26
// D3DX_SKIP_DDS_MIP_LEVELS(2, D3DX_DEFAULT) is (2 << 26) | 5 = 0x08000005. D3DX_DEFAULT is swapped
// for BOX because ORing in 0xFFFFFFFF would set every bit, the count's bits included. A count of
// 33 is masked to 1.
#define D3DX_SKIP_DDS_MIP_LEVELS(levels, filter)                                    \
    ((((levels)&D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) | \
     ((filter) == D3DX_DEFAULT ? D3DX_FILTER_BOX : (filter)))

// These fixed values are what DestFormat takes and what D3DXIMAGE_INFO.ImageFileFormat reports.
typedef enum _D3DXIMAGE_FILEFORMAT {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
    // Keeps the enum 32 bits wide.
    D3DXIFF_FORCE_DWORD = 0x7fffffff
} D3DXIMAGE_FILEFORMAT;

// Describes the source image. The GetImageInfo calls fill it, and so do the loaders through
// pSrcInfo.
typedef struct _D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    // The number of mip levels in the file, before any D3DX_SKIP_DDS_MIP_LEVELS count is applied.
    UINT MipLevels;
    D3DFORMAT Format;
    // Lets a caller check for a cube texture before choosing between the 2D and cube loaders.
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
} D3DXIMAGE_INFO;

// Palettes are not used: every palette argument may be null and is ignored.
struct tagPALETTEENTRY;

// ---- image information ----
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);
// Same record as the in-memory form, for a file named by an ANSI path.
HRESULT D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo);
// hSrcModule is the module whose resources are searched, and pSrcResource is an ANSI name.
HRESULT D3DXGetImageInfoFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, D3DXIMAGE_INFO* pSrcInfo);

// ---- empty textures with the sizes and formats adjusted as the loaders do ----
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                     UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);
// The texture comes back empty, with no image data written. Fill it with LockRect or the surface
// loaders.
HRESULT D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture);
// Size is the edge length of each of the six square faces.
HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                              D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture);

// ---- 2D textures from image files ----
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture);
// Width, Height, MipLevels and Format accept the D3DX_DEFAULT and D3DX_FROM_FILE values. Filter
// applies to the top level and MipFilter to the levels below it. MipFilter is also where
// D3DX_SKIP_DDS_MIP_LEVELS goes. pPalette is ignored.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                            D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            struct tagPALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);
// The short form takes no size, format, pool or filter arguments.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, IDirect3DTexture9** ppTexture);
// Same arguments as the in-memory Ex form, with an ANSI file path in place of the data and its
// size.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                     DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                     D3DXIMAGE_INFO* pSrcInfo, struct tagPALETTEENTRY* pPalette,
                                     IDirect3DTexture9** ppTexture);
// The resource is looked up with FindResourceA under RT_RCDATA.
HRESULT D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                       IDirect3DTexture9** ppTexture);
// Same arguments as the in-memory Ex form, for a resource found as D3DXCreateTextureFromResourceA
// finds it.
HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                         UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                         D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                         D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                         struct tagPALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);

// ---- cube textures (from cube-map DDS files) ----
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                              IDirect3DCubeTexture9** ppCubeTexture);
// Size is one edge length, used for all six faces.
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                struct tagPALETTEENTRY* pPalette,
                                                IDirect3DCubeTexture9** ppCubeTexture);

// ---- surfaces ----
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface, const struct tagPALETTEENTRY* pDestPalette,
                                  const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat,
                                  UINT SrcPitch, const struct tagPALETTEENTRY* pSrcPalette,
                                  const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey);
// Copies pSrcRect of one surface into pDestRect of another, converting the format and filtering as
// Filter says.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface,
                                   const struct tagPALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                   IDirect3DSurface9* pSrcSurface, const struct tagPALETTEENTRY* pSrcPalette,
                                   const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey);
// Decodes an image file held in memory into a rectangle of an existing surface. pSrcInfo receives
// the file's own description.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface,
                                        const struct tagPALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                        LPCVOID pSrcData, UINT SrcDataSize, const RECT* pSrcRect,
                                        DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo);

// Rebuilds the levels below SrcLevel (D3DX_DEFAULT = 0) from it.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const struct tagPALETTEENTRY* pPalette,
                          UINT SrcLevel, DWORD Filter);

// ---- saving (BMP, JPG, PNG, TGA, DDS) ----
HRESULT D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface,
                                      const struct tagPALETTEENTRY* pSrcPalette, const RECT* pSrcRect);
// Same as the in-memory form, but writes to an ANSI file path instead of a buffer.
HRESULT D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DSurface9* pSrcSurface, const struct tagPALETTEENTRY* pSrcPalette,
                               const RECT* pSrcRect);
// Level 0 (all six faces for a cube texture when saved as DDS).
HRESULT D3DXSaveTextureToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture,
                                      const struct tagPALETTEENTRY* pSrcPalette);
// Same as the in-memory form, but writes to an ANSI file path.
HRESULT D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DBaseTexture9* pSrcTexture, const struct tagPALETTEENTRY* pSrcPalette);

// Only the A forms are declared, so each generic name maps to its ANSI form whether or not UNICODE
// is defined.
#define D3DXGetImageInfoFromFile D3DXGetImageInfoFromFileA
#define D3DXGetImageInfoFromResource D3DXGetImageInfoFromResourceA
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileA
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExA
#define D3DXCreateTextureFromResource D3DXCreateTextureFromResourceA
#define D3DXCreateTextureFromResourceEx D3DXCreateTextureFromResourceExA
#define D3DXSaveSurfaceToFile D3DXSaveSurfaceToFileA
#define D3DXSaveTextureToFile D3DXSaveTextureToFileA
