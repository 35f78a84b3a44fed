// Reading and writing the pixels of Direct3D surfaces and texture levels
// through the public lock calls.
#pragma once

#include <d3d9.h>

#include <functional>
#include <vector>

#include "ImageFile.h"

namespace qfd3dx {

// Tightly packed copy of a whole surface. Surfaces that cannot be locked
// (render targets in the default pool) are read back through a system-memory
// copy made with GetRenderTargetData.
HRESULT ReadSurface(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc, std::vector<BYTE>* bytes);

// Locks one level of one face for writing; Unlock undoes it.
struct LevelTarget {
    std::function<HRESULT(UINT level, D3DLOCKED_RECT*)> lock;
    std::function<HRESULT(UINT level)> unlock;
};

// Writes a full chain of `levels` levels of width x height in dstFormat from
// the source levels: a source level of exactly the right size is used as it
// stands (copied when the formats agree and no colour key is set), level 0 is
// otherwise scaled from the first source level with `filterKind`, and missing
// levels are filtered down from the level above with `mipKind` (left alone
// for D3DX_FILTER_NONE).
HRESULT FillLevels(const std::vector<ImageLevel>& source, D3DFORMAT sourceFormat, D3DFORMAT dstFormat,
                   UINT width, UINT height, UINT levels, DWORD filterKind, DWORD mipKind, D3DCOLOR colorKey,
                   const LevelTarget& target);

}  // namespace qfd3dx
