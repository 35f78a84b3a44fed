// Pixel formats the texture loader reads and writes, and conversion between
// them through a 32-bit ARGB pivot (a D3DCOLOR per pixel, rows packed).
#pragma once

#include <d3d9types.h>

#include <cstddef>
#include <vector>

namespace qfd3dx {

bool IsSupportedFormat(D3DFORMAT format);
bool IsBlockCompressed(D3DFORMAT format);
// Bits per pixel of an uncompressed format; 4 or 8 (per pixel) for DXT1 / DXT2-5.
UINT BitsPerPixel(D3DFORMAT format);
// Bytes in one row of pixels (one row of 4x4 blocks when compressed).
size_t RowBytes(D3DFORMAT format, UINT width);
// Rows of pixels (rows of blocks when compressed).
UINT RowCount(D3DFORMAT format, UINT height);
size_t LevelBytes(D3DFORMAT format, UINT width, UINT height);
// Whether the format stores alpha.
bool HasAlpha(D3DFORMAT format);

// Decodes width x height pixels from rows pitch bytes apart into ARGB.
bool DecodeToArgb(D3DFORMAT format, const BYTE* src, size_t pitch, UINT width, UINT height, DWORD* dst);
// Encodes width x height ARGB pixels into rows pitch bytes apart.
bool EncodeFromArgb(D3DFORMAT format, const DWORD* src, UINT width, UINT height, BYTE* dst, size_t pitch);

// The kind of a D3DX filter value (its low bits), D3DX_DEFAULT given as fallback.
DWORD FilterKind(DWORD filter, DWORD fallback);
// Rescales an ARGB image; kind is one of D3DX_FILTER_NONE/POINT/LINEAR/TRIANGLE/BOX.
// NONE copies without scaling and leaves the rest transparent black.
void Resample(const DWORD* src, UINT srcWidth, UINT srcHeight, DWORD* dst, UINT dstWidth, UINT dstHeight,
              DWORD kind);

// Pixels equal to the key (a non-zero ARGB) become transparent black.
void ApplyColorKey(std::vector<DWORD>& argb, D3DCOLOR key);

}  // namespace qfd3dx
