/*
 * Converts pixels between Direct3D surface formats and 32-bit ARGB words, and resamples ARGB
 * images. Uncompressed formats are described by a table of channel masks over a little-endian
 * pixel, and each channel is scaled between its own bit width and 8 bits. DXT1 to DXT5 go through
 * 4x4 block decoders and the stb_dxt block encoder. The size helpers give the packed row and level
 * layout that the decode and encode loops walk with a caller's pitch. Resample builds per-axis tap
 * lists and weights them separably, FilterKind picks the filter it uses, and the only shared state
 * is the constant format table.
 */
#include "PixelFormat.h"

#include <d3dx9tex.h>
#include <stb/stb_dxt.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qfd3dx {

namespace {

// An uncompressed format as channel masks over a little-endian pixel.
struct MaskFormat {
    D3DFORMAT format;
    // Whole pixel size in bits; every table entry is a multiple of 8, so the pixel loops move bits
    // / 8 bytes per pixel.
    UINT bits;
    // A zero mask means the channel is absent; Expand and Compress divide or scale by the mask's
    // width, so callers test the mask before calling them.
    DWORD r, g, b, a;
    bool luminance;  // r mask holds luminance, copied to all three colours
};

// Searched linearly by format; each format appears once. G16R16 keeps red in the low word and
// green in the high word with no blue, and A2R10G10B10 puts red at shift 20 with 10 bits.
const MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000, false},
    {D3DFMT_X8R8G8B8, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0, false},
    {D3DFMT_A8B8G8R8, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000, false},
    {D3DFMT_X8B8G8R8, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0, false},
    {D3DFMT_A2R10G10B10, 32, 0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000, false},
    {D3DFMT_A2B10G10R10, 32, 0x000003ff, 0x000ffc00, 0x3ff00000, 0xc0000000, false},
    {D3DFMT_G16R16, 32, 0x0000ffff, 0xffff0000, 0, 0, false},
    {D3DFMT_R8G8B8, 24, 0xff0000, 0x00ff00, 0x0000ff, 0, false},
    {D3DFMT_R5G6B5, 16, 0xf800, 0x07e0, 0x001f, 0, false},
    {D3DFMT_X1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0, false},
    {D3DFMT_A1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0x8000, false},
    {D3DFMT_A4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0xf000, false},
    {D3DFMT_X4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0, false},
    {D3DFMT_A8R3G3B2, 16, 0x00e0, 0x001c, 0x0003, 0xff00, false},
    {D3DFMT_A8L8, 16, 0x00ff, 0, 0, 0xff00, true},
    {D3DFMT_R3G3B2, 8, 0xe0, 0x1c, 0x03, 0, false},
    {D3DFMT_A8, 8, 0, 0, 0, 0xff, false},
    {D3DFMT_L8, 8, 0xff, 0, 0, 0, true},
    {D3DFMT_A4L4, 8, 0x0f, 0, 0, 0xf0, true},
};

// Returns a pointer into the static table, or null for anything not listed, including every DXT
// format.
const MaskFormat* FindMaskFormat(D3DFORMAT format) {
    for (const MaskFormat& f : kMaskFormats)
        if (f.format == format) return &f;
    return nullptr;
}

// Counts trailing zero bits, so 0x07e0 gives 5; a zero mask gives 0.
UINT Shift(DWORD mask) {
    UINT s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Channel bits to 8 bits, rounding to nearest.
DWORD Expand(DWORD pixel, DWORD mask) {
    // Example: 6-bit green (mask 0x07e0) holding 40 gives max 63 and (10200 + 31) / 63 = 162.
    UINT s = Shift(mask);
    DWORD max = mask >> s;
    DWORD v = (pixel & mask) >> s;
    return (v * 255 + max / 2) / max;
}

// Inverse of Expand. Example: 200 into 5-bit red (0xf800) gives (6200 + 127) / 255 = 24, shifted
// by 11 to 0xc000.
DWORD Compress(DWORD value8, DWORD mask) {
    UINT s = Shift(mask);
    DWORD max = mask >> s;
    return ((value8 * max + 127) / 255) << s;
}

// Bytes assemble little-endian, so the first byte lands in the lowest bits the masks describe; for
// R8G8B8 the bytes are blue, green, red.
DWORD ReadPixel(const BYTE* p, UINT bytes) {
    DWORD v = 0;
    for (UINT i = 0; i < bytes; ++i) v |= (DWORD)p[i] << (8 * i);
    return v;
}

// Writes the low bytes * 8 bits and drops the rest.
void WritePixel(BYTE* p, UINT bytes, DWORD v) {
    for (UINT i = 0; i < bytes; ++i) p[i] = (BYTE)(v >> (8 * i));
}

// Channels must already be 0 to 255, or their bits spill into the neighbouring channel.
DWORD Argb(DWORD a, DWORD r, DWORD g, DWORD b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// ---- DXT blocks ----
void Color565(WORD c, DWORD* r, DWORD* g, DWORD* b) {
    *r = ((c >> 11) & 31) * 255 / 31;
    *g = ((c >> 5) & 63) * 255 / 63;
    *b = (c & 31) * 255 / 31;
}

// The 16 colours of a colour block; alpha 255 unless DXT1 punch-through.
void DecodeColorBlock(const BYTE* block, bool dxt1, DWORD out[16]) {
    // Both endpoints are little-endian 565 colours.
    WORD c0 = (WORD)(block[0] | (block[1] << 8)), c1 = (WORD)(block[2] | (block[3] << 8));
    DWORD r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
    Color565(c0, &r[0], &g[0], &b[0]);
    Color565(c1, &r[1], &g[1], &b[1]);
    // DXT1 uses four-colour mode only when c0 > c1, so equal endpoints pick three colours plus
    // transparent black at index 3; the other formats always use four colours.
    if (!dxt1 || c0 > c1) {
        r[2] = (2 * r[0] + r[1] + 1) / 3;
        g[2] = (2 * g[0] + g[1] + 1) / 3;
        b[2] = (2 * b[0] + b[1] + 1) / 3;
        r[3] = (r[0] + 2 * r[1] + 1) / 3;
        g[3] = (g[0] + 2 * g[1] + 1) / 3;
        b[3] = (b[0] + 2 * b[1] + 1) / 3;
    } else {
        r[2] = (r[0] + r[1]) / 2;
        g[2] = (g[0] + g[1]) / 2;
        b[2] = (b[0] + b[1]) / 2;
        r[3] = g[3] = b[3] = a[3] = 0;
    }
    // Sixteen 2-bit indices, pixel i (row-major, y * 4 + x) at bits 2i and 2i + 1.
    DWORD bits = (DWORD)block[4] | ((DWORD)block[5] << 8) | ((DWORD)block[6] << 16) | ((DWORD)block[7] << 24);
    for (int i = 0; i < 16; ++i) {
        UINT idx = (bits >> (2 * i)) & 3;
        out[i] = Argb(a[idx], r[idx], g[idx], b[idx]);
    }
}

// Two 4-bit alphas per byte, low nibble first; multiplying by 17 maps 15 to 255.
void DecodeExplicitAlpha(const BYTE* block, DWORD px[16]) {
    for (int i = 0; i < 16; ++i) {
        DWORD a4 = (block[i / 2] >> ((i & 1) * 4)) & 0xf;
        px[i] = (px[i] & 0x00ffffff) | ((a4 * 17) << 24);
    }
}

// Eight-entry alpha palette: six interpolated steps when a0 > a1, otherwise four steps plus 0 and
// 255. Example: a0 = 200, a1 = 60 gives a[2] = (1200 + 60 + 3) / 7 = 180.
void DecodeInterpolatedAlpha(const BYTE* block, DWORD px[16]) {
    DWORD a[8];
    a[0] = block[0];
    a[1] = block[1];
    if (a[0] > a[1]) {
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1] + 3) / 7;
    } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1] + 2) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices fill the 48 bits of bytes 2 to 7, pixel i at bit 3i.
    unsigned long long bits = 0;
    for (int i = 0; i < 6; ++i) bits |= (unsigned long long)block[2 + i] << (8 * i);
    for (int i = 0; i < 16; ++i) px[i] = (px[i] & 0x00ffffff) | (a[(bits >> (3 * i)) & 7] << 24);
}

// DXT2 to DXT5 blocks put 8 alpha bytes before the 8-byte colour block; any format other than DXT1
// to DXT3 takes the interpolated-alpha path.
void DecodeBlock(D3DFORMAT format, const BYTE* block, DWORD px[16]) {
    switch (format) {
        case D3DFMT_DXT1:
            DecodeColorBlock(block, true, px);
            break;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
            DecodeColorBlock(block + 8, false, px);
            DecodeExplicitAlpha(block, px);
            break;
        default:  // DXT4, DXT5
            DecodeColorBlock(block + 8, false, px);
            DecodeInterpolatedAlpha(block, px);
            break;
    }
}

// ARGB words are repacked as RGBA bytes for stb. DXT1 and the DXT3 colour half are encoded with
// stb's alpha flag off, which writes 8 colour bytes, and the default case sets it so stb writes
// interpolated alpha plus colour in 16 bytes.
void EncodeBlock(D3DFORMAT format, const DWORD px[16], BYTE* block) {
    unsigned char rgba[64];
    for (int i = 0; i < 16; ++i) {
        rgba[4 * i + 0] = (unsigned char)(px[i] >> 16);
        rgba[4 * i + 1] = (unsigned char)(px[i] >> 8);
        rgba[4 * i + 2] = (unsigned char)px[i];
        rgba[4 * i + 3] = (unsigned char)(px[i] >> 24);
    }
    switch (format) {
        case D3DFMT_DXT1:
            stb_compress_dxt_block(block, rgba, 0, STB_DXT_NORMAL);
            break;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
            for (int i = 0; i < 8; ++i) {
                // Even pixels go in the low nibble and odd pixels in the high nibble, matching
                // DecodeExplicitAlpha; alpha 200 becomes (3000 + 127) / 255 = 12.
                DWORD lo = (rgba[4 * (2 * i) + 3] * 15 + 127) / 255,
                      hi = (rgba[4 * (2 * i + 1) + 3] * 15 + 127) / 255;
                block[i] = (BYTE)(lo | (hi << 4));
            }
            stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_NORMAL);
            break;
        default:
            stb_compress_dxt_block(block, rgba, 1, STB_DXT_NORMAL);
            break;
    }
}

}  // namespace

bool IsBlockCompressed(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

bool IsSupportedFormat(D3DFORMAT format) { return IsBlockCompressed(format) || FindMaskFormat(format); }

// DXT1 packs 16 pixels into 8 bytes (4 bits each) and the others into 16 bytes (8 bits each);
// unknown formats give 0.
UINT BitsPerPixel(D3DFORMAT format) {
    if (format == D3DFMT_DXT1) return 4;
    if (IsBlockCompressed(format)) return 8;
    const MaskFormat* f = FindMaskFormat(format);
    return f ? f->bits : 0;
}

// Block formats count 4-wide block columns, at least one, so DXT5 at width 10 gives 3 * 16 = 48
// bytes. Uncompressed rows round bits up to whole bytes.
size_t RowBytes(D3DFORMAT format, UINT width) {
    if (IsBlockCompressed(format))
        return (size_t)std::max(1u, (width + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    return ((size_t)width * BitsPerPixel(format) + 7) / 8;
}

// Block formats count 4-high block rows, so a height of 1 still takes one row.
UINT RowCount(D3DFORMAT format, UINT height) {
    return IsBlockCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

// Example: DXT1 at 5x5 gives 2 blocks * 8 bytes * 2 block rows = 32 bytes.
size_t LevelBytes(D3DFORMAT format, UINT width, UINT height) {
    return RowBytes(format, width) * RowCount(format, height);
}

// Every DXT format reports alpha, DXT1 included, because of its punch-through mode.
bool HasAlpha(D3DFORMAT format) {
    if (IsBlockCompressed(format)) return true;
    const MaskFormat* f = FindMaskFormat(format);
    return f && f->a != 0;
}

// dst must hold width * height tightly packed words, while pitch is the source step per row, or
// per block row for DXT. Returns false only for an uncompressed format missing from the table.
bool DecodeToArgb(D3DFORMAT format, const BYTE* src, size_t pitch, UINT width, UINT height, DWORD* dst) {
    if (IsBlockCompressed(format)) {
        size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        for (UINT by = 0; by < RowCount(format, height); ++by) {
            const BYTE* row = src + by * pitch;
            for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
                DWORD px[16];
                DecodeBlock(format, row + bx * blockBytes, px);
                // Partial edge blocks write only the pixels inside the image.
                for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
                    for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
                        dst[(size_t)(by * 4 + y) * width + bx * 4 + x] = px[y * 4 + x];
            }
        }
        return true;
    }
    const MaskFormat* f = FindMaskFormat(format);
    if (!f) return false;
    UINT bytes = f->bits / 8;
    for (UINT y = 0; y < height; ++y) {
        const BYTE* row = src + y * pitch;
        for (UINT x = 0; x < width; ++x) {
            DWORD p = ReadPixel(row + (size_t)x * bytes, bytes);
            // A format without alpha reads as opaque 255.
            DWORD a = f->a ? Expand(p, f->a) : 255, r, g, b;
            if (f->luminance) {
                r = g = b = Expand(p, f->r);
            } else {
                // A missing colour channel reads as 0 except where the format
                // lacks blue entirely (two-channel formats read blue as 1).
                r = f->r ? Expand(p, f->r) : 0;
                g = f->g ? Expand(p, f->g) : 0;
                b = f->b ? Expand(p, f->b) : (f->r && f->g ? 255 : 0);
            }
            dst[(size_t)y * width + x] = Argb(a, r, g, b);
        }
    }
    return true;
}

// src is width * height tightly packed words, and pitch is the destination step per row or block
// row.
bool EncodeFromArgb(D3DFORMAT format, const DWORD* src, UINT width, UINT height, BYTE* dst, size_t pitch) {
    if (IsBlockCompressed(format)) {
        size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        for (UINT by = 0; by < RowCount(format, height); ++by) {
            BYTE* row = dst + by * pitch;
            for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
                // Edge blocks repeat the last row and column.
                DWORD px[16];
                for (UINT y = 0; y < 4; ++y)
                    for (UINT x = 0; x < 4; ++x) {
                        // Clamping needs width and height of at least 1. Example: at width 6,
                        // block column 1 covers x 4 to 7, and x 6 and 7 reuse x 5.
                        UINT sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
                        px[y * 4 + x] = src[(size_t)sy * width + sx];
                    }
                EncodeBlock(format, px, row + bx * blockBytes);
            }
        }
        return true;
    }
    const MaskFormat* f = FindMaskFormat(format);
    if (!f) return false;
    UINT bytes = f->bits / 8;
    for (UINT y = 0; y < height; ++y) {
        BYTE* row = dst + y * pitch;
        for (UINT x = 0; x < width; ++x) {
            DWORD c = src[(size_t)y * width + x];
            DWORD a = c >> 24, r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
            DWORD p = 0;
            if (f->luminance) {
                // Luminance uses weights 0.2126, 0.7152 and 0.0722 scaled by 10000 with rounding;
                // pure red 255 gives (542130 + 5000) / 10000 = 54.
                DWORD l = (r * 2126 + g * 7152 + b * 722 + 5000) / 10000;
                p |= Compress(l, f->r);
            } else {
                if (f->r) p |= Compress(r, f->r);
                if (f->g) p |= Compress(g, f->g);
                if (f->b) p |= Compress(b, f->b);
            }
            // Alpha is packed only when the format has an alpha mask, so formats without one drop
            // it.
            if (f->a) p |= Compress(a, f->a);
            WritePixel(row + (size_t)x * bytes, bytes, p);
        }
    }
    return true;
}

// D3DX_DEFAULT takes the fallback. Only the low byte names the filter kind, so flag bits above it
// are ignored, and a kind outside NONE to BOX takes the fallback's low byte.
DWORD FilterKind(DWORD filter, DWORD fallback) {
    if (filter == D3DX_DEFAULT) filter = fallback;
    DWORD kind = filter & 0xff;
    if (kind < D3DX_FILTER_NONE || kind > D3DX_FILTER_BOX) kind = fallback & 0xff;
    return kind;
}

namespace {
// One source index and its weight along one axis.
struct Tap {
    UINT index;
    float weight;
};

// For every destination index the source taps and weights along one axis.
std::vector<std::vector<Tap>> AxisTaps(UINT srcSize, UINT dstSize, DWORD kind) {
    // Point filtering or equal sizes picks the source sample nearest the destination centre.
    // Shrinking averages the covered source area, and enlarging blends the two nearest samples
    // linearly.
    std::vector<std::vector<Tap>> taps(dstSize);
    double scale = (double)srcSize / dstSize;
    for (UINT i = 0; i < dstSize; ++i) {
        std::vector<Tap>& t = taps[i];
        if (kind == D3DX_FILTER_POINT || srcSize == dstSize) {
            // Example: 8 to 3 gives scale 2.667; destination 1 maps to 1.5 * 2.667 = 4, which is
            // source 4.
            UINT s = std::min(srcSize - 1, (UINT)((i + 0.5) * scale));
            t.push_back({s, 1.0f});
        } else if (dstSize < srcSize) {
            // Area average of the source footprint.
            double lo = i * scale, hi = (i + 1) * scale;
            // Example: 5 to 2 gives scale 2.5; destination 0 covers [0, 2.5), so sources 0 and 1
            // weigh 0.4 each and source 2 weighs 0.2, summing to 1.
            for (UINT s = (UINT)lo; s < srcSize && s < hi; ++s) {
                double w = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
                if (w > 0) t.push_back({s, (float)(w / scale)});
            }
        } else {
            // Centres are aligned and clamped at 0. Example: 2 to 4 gives scale 0.5; destination 1
            // has c = 0.25, so source 0 weighs 0.75 and source 1 weighs 0.25.
            double c = (i + 0.5) * scale - 0.5;
            if (c < 0) c = 0;
            UINT s0 = std::min(srcSize - 1, (UINT)c);
            UINT s1 = std::min(srcSize - 1, s0 + 1);
            float f = (float)(c - s0);
            t.push_back({s0, 1.0f - f});
            if (f > 0) t.push_back({s1, f});
        }
    }
    return taps;
}
}  // namespace

// NONE copies the overlapping top-left region without scaling and zero-fills the rest. Equal sizes
// are copied unchanged. Otherwise each output row sums row taps times column taps into floats,
// then rounds and clamps them.
void Resample(const DWORD* src, UINT srcWidth, UINT srcHeight, DWORD* dst, UINT dstWidth, UINT dstHeight,
              DWORD kind) {
    if (kind == D3DX_FILTER_NONE) {
        for (UINT y = 0; y < dstHeight; ++y)
            for (UINT x = 0; x < dstWidth; ++x)
                dst[(size_t)y * dstWidth + x] =
                    (x < srcWidth && y < srcHeight) ? src[(size_t)y * srcWidth + x] : 0;
        return;
    }
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dst, src, (size_t)srcWidth * srcHeight * sizeof(DWORD));
        return;
    }
    std::vector<std::vector<Tap>> tx = AxisTaps(srcWidth, dstWidth, kind);
    std::vector<std::vector<Tap>> ty = AxisTaps(srcHeight, dstHeight, kind);
    // Four floats per destination pixel in A, R, G, B order, cleared and reused for each output
    // row.
    std::vector<float> acc((size_t)dstWidth * 4);
    for (UINT y = 0; y < dstHeight; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (const Tap& vy : ty[y]) {
            const DWORD* row = src + (size_t)vy.index * srcWidth;
            for (UINT x = 0; x < dstWidth; ++x) {
                float* o = &acc[(size_t)x * 4];
                for (const Tap& vx : tx[x]) {
                    DWORD c = row[vx.index];
                    float w = vx.weight * vy.weight;
                    o[0] += w * (float)(c >> 24);
                    o[1] += w * (float)((c >> 16) & 0xff);
                    o[2] += w * (float)((c >> 8) & 0xff);
                    o[3] += w * (float)(c & 0xff);
                }
            }
        }
        for (UINT x = 0; x < dstWidth; ++x) {
            const float* o = &acc[(size_t)x * 4];
            DWORD ch[4];
            // Adding 0.5 rounds to nearest, and the clamp keeps each channel within 0 to 255
            // before packing.
            for (int k = 0; k < 4; ++k) ch[k] = (DWORD)std::min(255.0f, std::max(0.0f, o[k] + 0.5f));
            dst[(size_t)y * dstWidth + x] = Argb(ch[0], ch[1], ch[2], ch[3]);
        }
    }
}

// Matches the whole 32-bit word, alpha included, and turns matches into transparent black; a key
// of 0 returns at once.
void ApplyColorKey(std::vector<DWORD>& argb, D3DCOLOR key) {
    if (key == 0) return;
    for (DWORD& c : argb)
        if (c == key) c = 0;
}

}  // namespace qfd3dx
