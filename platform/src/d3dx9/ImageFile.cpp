/*
 * Reads and writes texture image files for the D3DX layer. ReadImageInfo and DecodeImageFile first
 * identify the file from its leading bytes. DDS files are parsed here and their levels copied out
 * as stored. PNG, JPEG, BMP and TGA are first checked by StbInfo against size limits and
 * plausibility bounds, and only then decoded by stb_image into one A8R8G8B8 level. EncodeImageFile
 * writes DDS headers from the same mask table the reader matches against, so a written file reads
 * back as its format; other formats take the top level only, converted to ARGB, and are written
 * through stb_image_write.
 */
#include "ImageFile.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "PixelFormat.h"

namespace qfd3dx {

namespace {

// ---- DDS layout (little-endian, after the four-byte "DDS " magic) ----
const DWORD kDdsMagic = 0x20534444;  // "DDS "
const size_t kDdsHeaderBytes = 124;
const size_t kDdsDataOffset = 4 + kDdsHeaderBytes;
const DWORD DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
            DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000;
const DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
            DDPF_LUMINANCE = 0x20000;
const DWORD DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
const DWORD DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_CUBEMAP_ALLFACES = 0xfc00, DDSCAPS2_VOLUME = 0x200000;

// Assembles bytes least significant first, so the result does not depend on the host's byte order
// or on alignment.
DWORD Le32(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

void PutLe32(std::vector<BYTE>& out, size_t at, DWORD v) {
    out[at] = (BYTE)v;
    out[at + 1] = (BYTE)(v >> 8);
    out[at + 2] = (BYTE)(v >> 16);
    out[at + 3] = (BYTE)(v >> 24);
}

// Counts levels down to 1 x 1, halving each side but never below 1: 256 x 64 gives 256x64, 128x32,
// 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1, which is 9.
UINT FullChainLength(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

struct DdsMasks {
    D3DFORMAT format;
    UINT bits;
    DWORD r, g, b, a;
};

// Uncompressed DDS pixel formats by their masks (luminance and alpha-only
// files use the r and a masks).
const DdsMasks kDdsMasks[] = {
    {D3DFMT_A8R8G8B8, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
    {D3DFMT_X8R8G8B8, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0},
    {D3DFMT_A8B8G8R8, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000},
    {D3DFMT_X8B8G8R8, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0},
    {D3DFMT_A2R10G10B10, 32, 0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000},
    {D3DFMT_A2B10G10R10, 32, 0x000003ff, 0x000ffc00, 0x3ff00000, 0xc0000000},
    {D3DFMT_G16R16, 32, 0x0000ffff, 0xffff0000, 0, 0},
    {D3DFMT_R8G8B8, 24, 0xff0000, 0x00ff00, 0x0000ff, 0},
    {D3DFMT_R5G6B5, 16, 0xf800, 0x07e0, 0x001f, 0},
    {D3DFMT_X1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0x8000},
    {D3DFMT_A4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0xf000},
    {D3DFMT_X4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0},
    {D3DFMT_A8R3G3B2, 16, 0x00e0, 0x001c, 0x0003, 0xff00},
    {D3DFMT_R3G3B2, 8, 0xe0, 0x1c, 0x03, 0},
    {D3DFMT_A8L8, 16, 0x00ff, 0, 0, 0xff00},
    {D3DFMT_L8, 8, 0xff, 0, 0, 0},
    {D3DFMT_A4L4, 8, 0x0f, 0, 0, 0xf0},
    {D3DFMT_A8, 8, 0, 0, 0, 0xff},
};

// Block formats are matched by FourCC alone. For the others, masks the flags mark unused are
// zeroed first, so stray values in those fields do not stop a table match: an L8 file with a
// leftover green mask still matches L8.
D3DFORMAT DdsPixelFormat(const BYTE* pf) {
    DWORD flags = Le32(pf + 4), fourcc = Le32(pf + 8), bits = Le32(pf + 12);
    DWORD r = Le32(pf + 16), g = Le32(pf + 20), b = Le32(pf + 24), a = Le32(pf + 28);
    if (flags & DDPF_FOURCC) {
        const D3DFORMAT dxt[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
        for (D3DFORMAT f : dxt)
            if ((DWORD)f == fourcc) return f;
        return D3DFMT_UNKNOWN;
    }
    if (!(flags & DDPF_ALPHAPIXELS) && !(flags & DDPF_ALPHA)) a = 0;
    if (flags & DDPF_ALPHA) r = g = b = 0;
    if (flags & DDPF_LUMINANCE) g = b = 0;
    for (const DdsMasks& m : kDdsMasks)
        if (m.bits == bits && m.r == r && m.g == g && m.b == b && m.a == a) return m.format;
    return D3DFMT_UNKNOWN;
}

HRESULT ParseDds(const BYTE* data, size_t size, bool infoOnly, UINT skipLevels, D3DXIMAGE_INFO* info,
                 DecodedImage* image) {
    // The size check covers the magic and the whole fixed header, so every later header read stays
    // in bounds.
    if (size < kDdsDataOffset || Le32(data) != kDdsMagic) return D3DXERR_INVALIDDATA;
    const BYTE* h = data + 4;
    if (Le32(h) != kDdsHeaderBytes) return D3DXERR_INVALIDDATA;
    DWORD flags = Le32(h + 4);
    UINT height = Le32(h + 8), width = Le32(h + 12), mips = Le32(h + 24);
    DWORD caps2 = Le32(h + 108);
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return D3DXERR_INVALIDDATA;
    if (caps2 & DDSCAPS2_VOLUME) return D3DXERR_INVALIDDATA;  // volume textures are not read
    D3DFORMAT format = DdsPixelFormat(h + 72);
    if (format == D3DFMT_UNKNOWN) return D3DXERR_INVALIDDATA;
    // Writers often leave the mip-count flag out; a count of 0 means one level.
    (void)flags;
    if (mips == 0) mips = 1;
    // A header promising more levels than the chain can have is cut to the full chain length.
    mips = std::min(mips, FullChainLength(width, height));
    bool cube = (caps2 & DDSCAPS2_CUBEMAP) != 0;
    if (cube && (caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES)
        return D3DXERR_INVALIDDATA;  // partial cube maps are not read
    UINT faceCount = cube ? 6 : 1;

    // Everything the header promises must be in the file.
    size_t faceBytes = 0;
    for (UINT l = 0, w = width, hh = height; l < mips;
         ++l, w = std::max(1u, w / 2), hh = std::max(1u, hh / 2))
        faceBytes += LevelBytes(format, w, hh);
    // Sums the bytes of every level of one face, then requires all faces to fit after the header
    // before any data is copied.
    if (faceBytes * faceCount > size - kDdsDataOffset) return D3DXERR_INVALIDDATA;

    if (info) {
        info->Width = width;
        info->Height = height;
        info->Depth = 1;
        info->MipLevels = mips;
        info->Format = format;
        info->ResourceType = cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
        info->ImageFileFormat = D3DXIFF_DDS;
    }
    if (infoOnly) return S_OK;

    // At least the smallest level is kept: with 10 levels and skipLevels 20, skip is 9 and only
    // the 1 x 1 level is copied.
    UINT skip = std::min(skipLevels, mips - 1);
    image->format = format;
    image->faceCount = faceCount;
    const BYTE* p = data + kDdsDataOffset;
    // Data is stored face by face, each face holding its whole chain from largest to smallest.
    // Skipped levels still advance p, so the next face starts at the right place.
    for (UINT f = 0; f < faceCount; ++f) {
        UINT w = width, hh = height;
        for (UINT l = 0; l < mips; ++l) {
            size_t n = LevelBytes(format, w, hh);
            if (l >= skip) {
                ImageLevel level;
                level.width = w;
                level.height = hh;
                level.bytes.assign(p, p + n);
                image->faces[f].push_back(std::move(level));
            }
            p += n;
            w = std::max(1u, w / 2);
            hh = std::max(1u, hh / 2);
        }
    }
    return S_OK;
}

enum class Kind { Unknown, Dds, Png, Jpg, Bmp, Tga };

Kind Sniff(const BYTE* d, size_t n) {
    // The stronger signatures are tested first; TGA comes last because its test is the weakest.
    if (n >= 4 && Le32(d) == kDdsMagic) return Kind::Dds;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::Png;
    if (n >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return Kind::Jpg;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return Kind::Bmp;
    // TGA has no signature: accept the header shapes of colour-mapped,
    // true-colour and grey images, raw or run-length coded.
    if (n >= 18 && d[1] <= 1 &&
        (d[2] == 1 || d[2] == 2 || d[2] == 3 || d[2] == 9 || d[2] == 10 || d[2] == 11))
        return Kind::Tga;
    return Kind::Unknown;
}

// Only reached for the stb-decoded kinds, so the DDS default is not hit from StbInfo.
D3DXIMAGE_FILEFORMAT FileFormatOf(Kind k) {
    switch (k) {
        case Kind::Png:
            return D3DXIFF_PNG;
        case Kind::Jpg:
            return D3DXIFF_JPG;
        case Kind::Bmp:
            return D3DXIFF_BMP;
        case Kind::Tga:
            return D3DXIFF_TGA;
        default:
            return D3DXIFF_DDS;
    }
}

// A PNG's pixels are one deflate stream, and deflate cannot expand data more
// than about 1032 times. A header promising more pixel bytes than the file
// could hold is a lie; refusing it here keeps the decoder from allocating
// for it. 16-bit images are decoded at twice the bytes, so they get half the
// pixels.
bool PngSizeIsPlausible(const BYTE* data, size_t size) {
    // 29 bytes reaches the end of the IHDR fields read here; width and height are big-endian at
    // offsets 16 and 20, bit depth at 24 and colour type at 25.
    if (size < 29) return false;
    const uint64_t w = ((uint64_t)data[16] << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
    const uint64_t h = ((uint64_t)data[20] << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
    const unsigned depth = data[24];
    unsigned channels;
    switch (data[25]) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return false;
    }
    if (depth == 16 && w * h > kMaxImagePixels / 2) return false;
    // Each row carries one filter byte. For 1000 x 1000 RGBA at 8 bits, rowBytes = 4001, so
    // 4,001,000 bytes need a file of at least 3873 bytes to pass.
    const uint64_t rowBytes = 1 + (w * channels * depth + 7) / 8;
    const uint64_t kMaxDeflateRatio = 1032;
    return h * rowBytes <= (uint64_t)size * kMaxDeflateRatio + 4096;
}

// The other formats have bounds of their own on what a file of a given size
// can describe; a header claiming more is a lie whose pixels the decoder
// would make up (zeros past the end of the data), at the claimed size.
//  - JPEG: every 8 x 8 block of every component costs at least one bit in
//    some scan (a Huffman code is never shorter), so at most 512 pixels per
//    byte.
//  - TGA: a run-length packet takes at least two bytes (its header and one
//    pixel of 8 bits) and repeats that pixel at most 128 times; a raw image
//    takes at least one byte per pixel.
//  - BMP: the decoder reads uncompressed bitmaps only, at one bit per pixel
//    or more.
// A little slack keeps tiny files of few pixels out of the rule.
bool SizeIsPlausible(const BYTE* data, size_t size, Kind kind, uint64_t pixels) {
    const uint64_t kSlack = 4096;
    switch (kind) {
        case Kind::Png:
            return PngSizeIsPlausible(data, size);
        case Kind::Jpg:
            // A 1000-byte JPEG may claim up to 1000 * 512 + 4096 = 516,096 pixels.
            return pixels <= (uint64_t)size * 512 + kSlack;
        case Kind::Tga: {
            // Image types 9 to 11 are run-length coded; 128 pixels per two bytes gives the factor
            // 64.
            const bool runLength = data[2] >= 9;
            return pixels <= (uint64_t)size * (runLength ? 64 : 1) + kSlack;
        }
        case Kind::Bmp:
            return pixels <= (uint64_t)size * 8 + kSlack;
        default:
            return false;
    }
}

HRESULT StbInfo(const BYTE* data, size_t size, Kind kind, D3DXIMAGE_INFO* info) {
    // stb_image takes the size as an int, so larger buffers cannot be passed to it.
    if (size > (size_t)INT_MAX) return D3DXERR_INVALIDDATA;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return D3DXERR_INVALIDDATA;
    if (w <= 0 || h <= 0 || (UINT)w > kMaxImageSide || (UINT)h > kMaxImageSide ||
        (size_t)w * (size_t)h > kMaxImagePixels)
        return D3DXERR_INVALIDDATA;
    if (!SizeIsPlausible(data, size, kind, (uint64_t)w * (uint64_t)h)) return D3DXERR_INVALIDDATA;
    info->Width = (UINT)w;
    info->Height = (UINT)h;
    info->Depth = 1;
    info->MipLevels = 1;
    // Two or four channels mean the source had alpha; the decoded pixels are A8R8G8B8 either way,
    // and this only says whether alpha carries meaning.
    info->Format = (comp == 2 || comp == 4) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    info->ResourceType = D3DRTYPE_TEXTURE;
    info->ImageFileFormat = FileFormatOf(kind);
    return S_OK;
}

}  // namespace

HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info) {
    if (!data || size == 0 || !info) return D3DXERR_INVALIDDATA;
    const BYTE* d = static_cast<const BYTE*>(data);
    Kind kind = Sniff(d, size);
    if (kind == Kind::Dds) return ParseDds(d, size, true, 0, info, nullptr);
    if (kind == Kind::Unknown) return D3DXERR_INVALIDDATA;
    return StbInfo(d, size, kind, info);
}

// Declared ahead so the guarded wrapper below can call it.
static HRESULT DecodeImageFileUnguarded(const void* data, size_t size, UINT skipLevels, DecodedImage* image);

HRESULT DecodeImageFile(const void* data, size_t size, UINT skipLevels, DecodedImage* image) {
    // Memory running out while decoding fails this image, not the program.
    try {
        return DecodeImageFileUnguarded(data, size, skipLevels, image);
    } catch (const std::bad_alloc&) {
        *image = DecodedImage();
        return E_OUTOFMEMORY;
    }
}

static HRESULT DecodeImageFileUnguarded(const void* data, size_t size, UINT skipLevels, DecodedImage* image) {
    if (!data || size == 0 || !image) return D3DXERR_INVALIDDATA;
    const BYTE* d = static_cast<const BYTE*>(data);
    Kind kind = Sniff(d, size);
    if (kind == Kind::Dds) return ParseDds(d, size, false, skipLevels, &image->info, image);
    if (kind == Kind::Unknown) return D3DXERR_INVALIDDATA;
    // All header and plausibility checks run before stb allocates the pixel buffer.
    HRESULT hr = StbInfo(d, size, kind, &image->info);
    if (FAILED(hr)) return hr;
    int w = 0, h = 0, comp = 0;
    // Four channels are always requested, whatever the file holds, so the swizzle below can assume
    // RGBA.
    stbi_uc* rgba = stbi_load_from_memory(d, (int)size, &w, &h, &comp, 4);
    if (!rgba) return D3DXERR_INVALIDDATA;
    // Guards against the decoder reporting other dimensions than the info pass did, since the
    // buffer size below comes from w and h.
    if ((UINT)w != image->info.Width || (UINT)h != image->info.Height) {
        stbi_image_free(rgba);
        return D3DXERR_INVALIDDATA;
    }
    ImageLevel level;
    level.width = (UINT)w;
    level.height = (UINT)h;
    level.bytes.resize((size_t)w * h * 4);
    // RGBA bytes to A8R8G8B8 (B, G, R, A in memory).
    for (size_t i = 0, n = (size_t)w * h; i < n; ++i) {
        level.bytes[4 * i + 0] = rgba[4 * i + 2];
        level.bytes[4 * i + 1] = rgba[4 * i + 1];
        level.bytes[4 * i + 2] = rgba[4 * i + 0];
        level.bytes[4 * i + 3] = rgba[4 * i + 3];
    }
    stbi_image_free(rgba);
    image->format = D3DFMT_A8R8G8B8;
    image->faceCount = 1;
    image->faces[0].clear();
    image->faces[0].push_back(std::move(level));
    return S_OK;
}

namespace {

// Callback for the stb writers; the context is the output vector, and every chunk is appended in
// the order written.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<BYTE>*>(context);
    const BYTE* p = static_cast<const BYTE*>(data);
    out->insert(out->end(), p, p + size);
}

HRESULT EncodeDds(D3DFORMAT format, const std::vector<SaveFace>& faces, bool cube, std::vector<BYTE>* out) {
    if (faces.empty() || faces[0].levels.empty()) return D3DERR_INVALIDCALL;
    const ImageLevel& top = faces[0].levels[0];
    std::vector<BYTE> file(kDdsDataOffset, 0);
    PutLe32(file, 0, kDdsMagic);
    const size_t h = 4;
    UINT mips = (UINT)faces[0].levels.size();
    DWORD flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    // DDS puts the top level's total byte size in the pitch field for block formats and its row
    // size otherwise; the flag says which.
    flags |= IsBlockCompressed(format) ? DDSD_LINEARSIZE : DDSD_PITCH;
    if (mips > 1) flags |= DDSD_MIPMAPCOUNT;
    PutLe32(file, h + 0, (DWORD)kDdsHeaderBytes);
    PutLe32(file, h + 4, flags);
    PutLe32(file, h + 8, top.height);
    PutLe32(file, h + 12, top.width);
    PutLe32(file, h + 16,
            (DWORD)(IsBlockCompressed(format) ? LevelBytes(format, top.width, top.height)
                                              : RowBytes(format, top.width)));
    PutLe32(file, h + 24, mips);
    const size_t pf = h + 72;
    PutLe32(file, pf, 32);
    if (IsBlockCompressed(format)) {
        PutLe32(file, pf + 4, DDPF_FOURCC);
        PutLe32(file, pf + 8, (DWORD)format);
    } else {
        const DdsMasks* m = nullptr;
        // The format must appear in the same table the reader matches against; a format absent
        // from it and not block-compressed cannot be written.
        for (const DdsMasks& c : kDdsMasks)
            if (c.format == format) m = &c;
        if (!m) return D3DERR_INVALIDCALL;
        // The flags mirror what DdsPixelFormat zeroes on reading, so the written file reads back
        // as the same format: A8L8 gets luminance plus alpha-pixels with r = 0xff and a = 0xff00,
        // and the reader keeps exactly those masks.
        DWORD pflags = 0;
        if (format == D3DFMT_A8)
            pflags = DDPF_ALPHA;
        else if (format == D3DFMT_L8 || format == D3DFMT_A8L8 || format == D3DFMT_A4L4)
            pflags = DDPF_LUMINANCE;
        else
            pflags = DDPF_RGB;
        if (m->a && format != D3DFMT_A8) pflags |= DDPF_ALPHAPIXELS;
        PutLe32(file, pf + 4, pflags);
        PutLe32(file, pf + 12, m->bits);
        PutLe32(file, pf + 16, m->r);
        PutLe32(file, pf + 20, m->g);
        PutLe32(file, pf + 24, m->b);
        PutLe32(file, pf + 28, m->a);
    }
    DWORD caps = DDSCAPS_TEXTURE;
    if (mips > 1) caps |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
    if (cube) caps |= DDSCAPS_COMPLEX;
    PutLe32(file, h + 104, caps);
    PutLe32(file, h + 108, cube ? (DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES) : 0);
    // Faces are written one after another, each with its full chain, the layout ParseDds reads.
    // The level count in the header comes from the first face.
    for (const SaveFace& f : faces)
        for (const ImageLevel& l : f.levels) file.insert(file.end(), l.bytes.begin(), l.bytes.end());
    *out = std::move(file);
    return S_OK;
}

}  // namespace

HRESULT EncodeImageFile(D3DXIMAGE_FILEFORMAT fileFormat, D3DFORMAT format, const std::vector<SaveFace>& faces,
                        bool cube, std::vector<BYTE>* out) {
    out->clear();
    if (fileFormat == D3DXIFF_DDS) return EncodeDds(format, faces, cube, out);
    // Non-DDS formats hold a single image, so only the top level of the first face is written.
    if (faces.empty() || faces[0].levels.empty()) return D3DERR_INVALIDCALL;
    const ImageLevel& top = faces[0].levels[0];
    std::vector<DWORD> argb((size_t)top.width * top.height);
    if (!DecodeToArgb(format, top.bytes.data(), RowBytes(format, top.width), top.width, top.height,
                      argb.data()))
        return D3DERR_INVALIDCALL;
    // Formats without alpha are written as opaque colour.
    bool alpha = HasAlpha(format) && fileFormat != D3DXIFF_JPG && fileFormat != D3DXIFF_BMP;
    int comp = alpha ? 4 : 3;
    std::vector<BYTE> px((size_t)top.width * top.height * comp);
    // Unpacks ARGB into the byte order R, G, B and optionally A that the stb writers expect.
    for (size_t i = 0; i < argb.size(); ++i) {
        DWORD c = argb[i];
        px[i * comp + 0] = (BYTE)(c >> 16);
        px[i * comp + 1] = (BYTE)(c >> 8);
        px[i * comp + 2] = (BYTE)c;
        if (alpha) px[i * comp + 3] = (BYTE)(c >> 24);
    }
    int w = (int)top.width, h = (int)top.height, ok = 0;
    switch (fileFormat) {
        case D3DXIFF_BMP:
            ok = stbi_write_bmp_to_func(AppendBytes, out, w, h, comp, px.data());
            break;
        case D3DXIFF_PNG:
            // The row stride passed is the tightly packed width times components.
            ok = stbi_write_png_to_func(AppendBytes, out, w, h, comp, px.data(), w * comp);
            break;
        case D3DXIFF_JPG:
            // 90 is the stb JPEG quality setting, on its 1 to 100 scale.
            ok = stbi_write_jpg_to_func(AppendBytes, out, w, h, comp, px.data(), 90);
            break;
        case D3DXIFF_TGA:
            ok = stbi_write_tga_to_func(AppendBytes, out, w, h, comp, px.data());
            break;
        default:
            return E_NOTIMPL;
    }
    return ok ? S_OK : E_FAIL;
}

}  // namespace qfd3dx
