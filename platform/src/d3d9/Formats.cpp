/*
 * Maps each supported Direct3D format to its byte size, its kind, and the GL internal format,
 * upload format, type and swizzle that hold it. Also computes a level's locked row size and row
 * count. GetFormatInfo scans the table, and FormatPitch and FormatRows size a level in 4x4 blocks
 * for DXT formats and in pixels otherwise.
 */
#include "d3d9/Formats.h"

namespace qf {
namespace d3d9 {

namespace {

// SW_RGBA passes channels through, and SW_RGB1 forces alpha to 1 for X formats, whose fourth
// channel holds no data. Luminance formats copy red into RGB, and A8 shows red as alpha over
// black. Float formats with fewer channels fill the rest with 1. DXT2 and DXT4 share DXT3 and DXT5
// storage, and D24X8, D24X4S4, D24FS8 and D15S1 all use 24/8 depth-stencil storage.
#define SW_RGBA {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}
#define SW_RGB1 {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}

// Direct3D's missing channels read as 1 (float formats) or 0 (A8's colour).
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, false, false, false, true, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, SW_RGBA},
    {D3DFMT_X8R8G8B8, 4, false, false, false, true, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, SW_RGB1},
    {D3DFMT_A8B8G8R8, 4, false, false, false, true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGBA},
    {D3DFMT_X8B8G8R8, 4, false, false, false, true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, SW_RGB1},
    {D3DFMT_R5G6B5, 2, false, false, false, true, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, SW_RGB1},
    {D3DFMT_X1R5G5B5, 2, false, false, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, SW_RGB1},
    {D3DFMT_A1R5G5B5, 2, false, false, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, SW_RGBA},
    {D3DFMT_A4R4G4B4, 2, false, false, false, true, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, SW_RGBA},
    {D3DFMT_X4R4G4B4, 2, false, false, false, true, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, SW_RGB1},
    {D3DFMT_A2B10G10R10, 4, false, false, false, true, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, SW_RGBA},
    {D3DFMT_A8, 1, false, false, false, true, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
    {D3DFMT_L8, 1, false, false, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}},
    {D3DFMT_A8L8, 2, false, false, false, false, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_GREEN}},
    {D3DFMT_L16, 2, false, false, false, false, GL_R16, GL_RED, GL_UNSIGNED_SHORT, {GL_RED, GL_RED, GL_RED, GL_ONE}},
    {D3DFMT_G16R16, 4, false, false, false, true, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {D3DFMT_A16B16G16R16, 8, false, false, false, true, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, SW_RGBA},
    {D3DFMT_R16F, 2, false, false, false, true, GL_R16F, GL_RED, GL_HALF_FLOAT, {GL_RED, GL_ONE, GL_ONE, GL_ONE}},
    {D3DFMT_G16R16F, 4, false, false, false, true, GL_RG16F, GL_RG, GL_HALF_FLOAT, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {D3DFMT_A16B16G16R16F, 8, false, false, false, true, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, SW_RGBA},
    {D3DFMT_R32F, 4, false, false, false, true, GL_R32F, GL_RED, GL_FLOAT, {GL_RED, GL_ONE, GL_ONE, GL_ONE}},
    {D3DFMT_G32R32F, 8, false, false, false, true, GL_RG32F, GL_RG, GL_FLOAT, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}},
    {D3DFMT_A32B32G32R32F, 16, false, false, false, true, GL_RGBA32F, GL_RGBA, GL_FLOAT, SW_RGBA},
    {D3DFMT_DXT1, 8, true, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, SW_RGBA},
    {D3DFMT_DXT2, 16, true, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA},
    {D3DFMT_DXT3, 16, true, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, SW_RGBA},
    {D3DFMT_DXT4, 16, true, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA},
    {D3DFMT_DXT5, 16, true, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SW_RGBA},
    {D3DFMT_D16, 2, false, true, false, false, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SW_RGBA},
    {D3DFMT_D16_LOCKABLE, 2, false, true, false, false, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SW_RGBA},
    {D3DFMT_D24X8, 4, false, true, false, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_RGBA},
    {D3DFMT_D24S8, 4, false, true, true, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_RGBA},
    {D3DFMT_D24X4S4, 4, false, true, true, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_RGBA},
    {D3DFMT_D24FS8, 4, false, true, true, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_RGBA},
    {D3DFMT_D15S1, 2, false, true, true, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SW_RGBA},
    {D3DFMT_D32, 4, false, true, false, false, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, SW_RGBA},
    {D3DFMT_D32F_LOCKABLE, 4, false, true, false, false, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, SW_RGBA},
};

}  // namespace

// Linear search in table order; an unlisted format returns null, which callers must check.
const FormatInfo* GetFormatInfo(D3DFORMAT format)
{
    for (const FormatInfo& f : kFormats) {
        if (f.format == format)
            return &f;
    }
    return nullptr;
}

UINT FormatPitch(const FormatInfo& f, UINT width)
{
    // DXT rows are whole 4x4 blocks: width 10 with 8-byte DXT1 blocks is 3 blocks, 24 bytes, and
    // width 1 still takes one block.
    if (f.compressed)
        return ((width + 3) / 4) * f.bytes;
    // Uncompressed rows carry no padding, so 10 pixels of a 4-byte format is 40 bytes.
    return width * f.bytes;
}

UINT FormatRows(const FormatInfo& f, UINT height)
{
    // Block rows round up too: height 10 gives 3 rows for DXT and 10 otherwise.
    return f.compressed ? (height + 3) / 4 : height;
}

}  // namespace d3d9
}  // namespace qf
