// Direct3D formats: memory layout and the GL storage that holds them.
#pragma once

#include <d3d9.h>

#include "d3d9/Gl.h"

namespace qf {
namespace d3d9 {

struct FormatInfo {
    D3DFORMAT format;
    UINT bytes;          // bytes per pixel, or per 4x4 block when compressed
    bool compressed;     // DXT: locked in rows of 4x4 blocks
    bool depth;
    bool stencil;
    bool renderTarget;   // usable as a colour render target
    GLenum internal;
    GLenum glFormat;     // client format for uploads/read-back (0 for compressed)
    GLenum glType;
    GLint swizzle[4];    // how GL's channels present Direct3D's (R, G, B, A)
};

// Null for formats the layer does not support.
const FormatInfo* GetFormatInfo(D3DFORMAT format);

// Bytes of one row of pixels (or of 4x4 blocks) of a level.
UINT FormatPitch(const FormatInfo& f, UINT width);
// Rows of the level in memory (block rows for DXT).
UINT FormatRows(const FormatInfo& f, UINT height);

}  // namespace d3d9
}  // namespace qf
