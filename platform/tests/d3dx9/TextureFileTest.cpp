// Image files into textures and surfaces and back, on a device that keeps
// texture levels in memory.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FakeDevice.h"

namespace {

using Bytes = std::vector<BYTE>;

// Writes v little-endian, lowest byte first, into b[at..at+3]; the caller must have sized b so
// that at + 4 <= b.size(), since operator[] does no bounds check.
void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (BYTE)(v >> (8 * i));
}

// A DDS file laid out by hand: magic, 124-byte header, then the data.
struct DdsSpec {
    // The defaults give a 4x4, single-level, uncompressed 32-bit image whose masks read as
    // A8R8G8B8, so tests set only the fields they vary.
    UINT width = 4, height = 4, mips = 1;
    DWORD fourcc = 0;  // non-zero: compressed
    DWORD bits = 32, r = 0x00ff0000, g = 0x0000ff00, b = 0x000000ff, a = 0xff000000;
    bool cube = false;
};

// Builds the file in one zero-filled buffer: the 4 magic bytes plus the 124-byte header put the
// pixel data at offset 128, and every header field not written below stays 0. Offsets follow the
// DDS header layout, so moving one changes which field a value lands in.
Bytes MakeDds(const DdsSpec& s, const Bytes& data) {
    Bytes f(128 + data.size(), 0);
    std::memcpy(f.data(), "DDS ", 4);
    if (!data.empty()) std::memcpy(f.data() + 128, data.data(), data.size());
    Put32(f, 4, 124);
    // Offset 8 holds the header flags; 0x20000 is added only when more than one level is declared,
    // so a single-level spec leaves that bit clear.
    Put32(f, 8, 0x1007 | (s.mips > 1 ? 0x20000 : 0));
    // Height goes at 12 and width at 16, the reverse of DdsSpec's field order.
    Put32(f, 12, s.height);
    Put32(f, 16, s.width);
    Put32(f, 28, s.mips);
    // Offset 76 starts the 32-byte pixel-format block; its flags at 80 choose between a FourCC
    // code at 84 and the bit count and masks at 88..104.
    Put32(f, 76, 32);
    if (s.fourcc) {
        Put32(f, 80, 0x4);
        Put32(f, 84, s.fourcc);
    } else {
        // The alpha flag is set only when the alpha mask is non-zero, so a spec with a = 0
        // describes an image without alpha.
        Put32(f, 80, 0x40 | (s.a ? 0x1 : 0));
        Put32(f, 88, s.bits);
        Put32(f, 92, s.r);
        Put32(f, 96, s.g);
        Put32(f, 100, s.b);
        Put32(f, 104, s.a);
    }
    Put32(f, 108, 0x1000);
    // Cube bits go in only for cube specs; the cube test later edits byte 113 of this value
    // directly.
    Put32(f, 112, s.cube ? 0xfe00 : 0);
    return f;
}

// Write callback for stb_image_write: ctx is the Bytes buffer passed alongside it, and each call
// appends one chunk, so the writer may call it any number of times and the buffer ends up holding
// the whole file in order.
void Append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), (BYTE*)data, (BYTE*)data + size);
}

// ARGB pixels to an RGBA image file of the given kind.
Bytes MakeImage(D3DXIMAGE_FILEFORMAT kind, int w, int h, const std::vector<DWORD>& argb, int comp = 4) {
    // stb expects bytes in R, G, B, A order, so each ARGB word is split by shifting; e.g.
    // 0x80405060 gives 40 50 60 80.
    Bytes rgba;
    for (DWORD c : argb) {
        rgba.push_back((BYTE)(c >> 16));
        rgba.push_back((BYTE)(c >> 8));
        rgba.push_back((BYTE)c);
        // With comp == 3 the alpha byte is dropped and the file has no alpha channel at all.
        if (comp == 4) rgba.push_back((BYTE)(c >> 24));
    }
    Bytes out;
    // Any kind other than PNG, BMP or TGA falls to the default branch and is written as JPEG at
    // quality 95.
    switch (kind) {
        case D3DXIFF_PNG:
            // A row stride of w * comp means rows are packed with no padding.
            stbi_write_png_to_func(Append, &out, w, h, comp, rgba.data(), w * comp);
            break;
        case D3DXIFF_BMP:
            stbi_write_bmp_to_func(Append, &out, w, h, comp, rgba.data());
            break;
        case D3DXIFF_TGA:
            stbi_write_tga_to_func(Append, &out, w, h, comp, rgba.data());
            break;
        default:
            stbi_write_jpg_to_func(Append, &out, w, h, comp, rgba.data(), 95);
            break;
    }
    return out;
}

// memcpy avoids an unaligned DWORD read; x * 4 assumes a 4-byte texel format, so on a 16-bit or
// compressed level this reads the wrong bytes. The row start comes from Row(y), so only the in-row
// offset is computed here.
DWORD Pixel32(const fake::Surface* s, UINT x, UINT y) {
    DWORD v;
    std::memcpy(&v, s->Row(y) + x * 4, 4);
    return v;
}

// Same as Pixel32 for 2-byte texels such as R5G6B5 or A8L8.
WORD Pixel16(const fake::Surface* s, UINT x, UINT y) {
    WORD v;
    std::memcpy(&v, s->Row(y) + x * 2, 2);
    return v;
}

// static_cast is only defined when the texture really is a fake::Texture; the tests rely on this
// for textures made by the fixture's fake::Device to inspect levels directly.
fake::Texture* AsFake(IDirect3DTexture9* t) { return static_cast<fake::Texture*>(t); }

// Each test gets its own device, created when the fixture is built and released in its destructor,
// so state such as textureCaps set in one test never reaches another.
struct Loader : public ::testing::Test {
    fake::Device* device = new fake::Device();
    ~Loader() override { device->Release(); }

    // Defaults: no scaling filter, default mip filter, colour key 0 (no keying), no info, managed
    // pool, usage 0 and no palette. Callers can override only trailing arguments, so passing info
    // or pool means spelling out every argument before it.
    HRESULT Load(const Bytes& file, UINT w, UINT h, UINT mips, D3DFORMAT fmt, IDirect3DTexture9** tex,
                 DWORD filter = D3DX_FILTER_NONE, DWORD mipFilter = D3DX_DEFAULT, D3DCOLOR key = 0,
                 D3DXIMAGE_INFO* info = nullptr, D3DPOOL pool = D3DPOOL_MANAGED) {
        return D3DXCreateTextureFromFileInMemoryEx(device, file.data(), (UINT)file.size(), w, h, mips, 0, fmt,
                                                   pool, filter, mipFilter, key, info, nullptr, tex);
    }
};

// Six pixels for a 3x2 image; the alphas 0xff, 0x80, 0x00 and 0x7f check that alpha survives
// exactly, including fully transparent texels.
const std::vector<DWORD> kSix = {0xff102030, 0x80405060, 0x00708090, 0xffa0b0c0, 0xffd0e0f0, 0x7f010203};

}  // namespace

TEST_F(Loader, LosslessFilesKeepEveryPixel) {
    const D3DXIMAGE_FILEFORMAT kinds[] = {D3DXIFF_PNG, D3DXIFF_TGA, D3DXIFF_BMP};
    for (D3DXIMAGE_FILEFORMAT kind : kinds) {
        SCOPED_TRACE(kind);
        Bytes file = MakeImage(kind, 3, 2, kSix);
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), (UINT)file.size(), &info), S_OK);
        EXPECT_EQ(info.Width, 3u);
        EXPECT_EQ(info.Height, 2u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.ImageFileFormat, kind);
        EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);

        IDirect3DTexture9* tex = nullptr;
        // D3DX_DEFAULT_NONPOW2 keeps the file's 3x2 size instead of rounding up to 4x2.
        ASSERT_EQ(Load(file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3DFMT_A8R8G8B8, &tex), S_OK);
        fake::Surface* s = AsFake(tex)->levels[0];
        ASSERT_EQ(s->width, 3u);
        ASSERT_EQ(s->height, 2u);
        for (UINT i = 0; i < 6; ++i) {
            DWORD want = kSix[i];
            // A BMP that reports X8R8G8B8 carries no alpha, so the loaded texel is expected to be
            // opaque whatever alpha the source word had.
            if (kind == D3DXIFF_BMP && info.Format == D3DFMT_X8R8G8B8) want |= 0xff000000;
            // Pixel i sits at column i % 3, row i / 3; e.g. i = 4 is (1, 1).
            EXPECT_EQ(Pixel32(s, i % 3, i / 3), want) << i;
        }
        tex->Release();
    }
}

TEST_F(Loader, DefaultSizesRoundUpAndBuildTheChain) {
    // comp 3 writes a 3x5 PNG without alpha; the colour is uniform, so every filter and every mip
    // level should reproduce it.
    Bytes file = MakeImage(D3DXIFF_PNG, 3, 5, std::vector<DWORD>(15, 0xff336699), 3);
    IDirect3DTexture9* tex = nullptr;
    // D3DX_DEFAULT sizes round each side up to a power of two (3 to 4, 5 to 8), D3DX_DEFAULT
    // levels build the full chain down to 1x1, and D3DFMT_UNKNOWN takes the format from the file.
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, &tex, D3DX_DEFAULT), S_OK);
    fake::Texture* t = AsFake(tex);
    ASSERT_EQ(t->levels.size(), 4u);  // 4x8, 2x4, 1x2, 1x1
    EXPECT_EQ(t->levels[0]->width, 4u);
    EXPECT_EQ(t->levels[0]->height, 8u);
    EXPECT_EQ(t->levels[0]->format, D3DFMT_X8R8G8B8);  // the file has no alpha
    // The top byte is masked because an X8 format leaves the alpha byte undefined.
    for (fake::Surface* s : t->levels) EXPECT_EQ(Pixel32(s, 0, 0) & 0x00ffffff, 0x336699u);
    tex->Release();

    // An explicit size is used as given, the image scaled to it.
    ASSERT_EQ(Load(file, 6, 10, 1, D3DFMT_A8R8G8B8, &tex, D3DX_FILTER_POINT), S_OK);
    // With point sampling, the last texel (5, 9) must still hold the source colour, so the scaled
    // image reaches the far edge.
    EXPECT_EQ(AsFake(tex)->levels[0]->width, 6u);
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 5, 9), 0xff336699u);
    tex->Release();

    // A device that needs powers of two gets them even for the non-power form.
    device->textureCaps = D3DPTEXTURECAPS_POW2;
    // Even with D3DX_DEFAULT_NONPOW2, the POW2 cap forces 3x5 up to 4x8; two levels are requested.
    // Load overwrites tex, so reusing the released pointer is fine.
    ASSERT_EQ(Load(file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 2, D3DFMT_A8R8G8B8, &tex), S_OK);
    EXPECT_EQ(AsFake(tex)->levels[0]->width, 4u);
    EXPECT_EQ(AsFake(tex)->levels[0]->height, 8u);
    tex->Release();
}

TEST_F(Loader, ConvertsToTheRequestedFormat) {
    // Opaque red and half-transparent green (alpha 0x80), so each 16-bit format's expected words
    // can be worked out by hand.
    Bytes file = MakeImage(D3DXIFF_PNG, 2, 1, {0xffff0000, 0x8000ff00});
    struct Case {
        D3DFORMAT format;
        WORD first, second;
    };
    // R5G6B5 packs red to 0xf800 and green to 0x07e0. A1R5G5B5 gives 0x8000 | 0x7c00 for opaque
    // red, and alpha 0x80 sets the bit, plus 0x03e0 for green. A4R4G4B4 gives 0xf000 | 0x0f00 and
    // 0x8000 | 0x00f0. A8L8 puts alpha in the high byte and 0.2126 x 255 = 54 (0x36) or 0.7152 x
    // 255 = 182 (0xb6) in the low byte.
    const Case cases[] = {
        {D3DFMT_R5G6B5, 0xf800, 0x07e0},
        {D3DFMT_A1R5G5B5, 0xfc00, 0x83e0},
        {D3DFMT_A4R4G4B4, 0xff00, 0x80f0},
        {D3DFMT_A8L8, 0xff36, 0x80b6},  // luminance 0.2126 R + 0.7152 G
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(Load(file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, c.format, &tex), S_OK);
        EXPECT_EQ(Pixel16(AsFake(tex)->levels[0], 0, 0), c.first);
        EXPECT_EQ(Pixel16(AsFake(tex)->levels[0], 1, 0), c.second);
        tex->Release();
    }
}

TEST_F(Loader, BoxFilteredMipsAverageTheLevelAbove) {
    // Opaque black, opaque blue, opaque green and transparent red: each colour channel has exactly
    // one 255 among the four texels, and alpha has three.
    Bytes file = MakeImage(D3DXIFF_PNG, 2, 2, {0xff000000, 0xff0000ff, 0xff00ff00, 0x00ff0000});
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8, &tex, D3DX_DEFAULT,
                   D3DX_FILTER_BOX),
              S_OK);
    // A 2x2 image with default levels gives two levels, 2x2 and 1x1.
    ASSERT_EQ(AsFake(tex)->levels.size(), 2u);
    // Each channel: (255 + 0 + 0 + 0) / 4 rounded; alpha (3 x 255) / 4.
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[1], 0, 0), 0xbf404040u);
    tex->Release();

    // No mip filter: the lower level is left alone.
    ASSERT_EQ(
        Load(file, D3DX_DEFAULT, D3DX_DEFAULT, 2, D3DFMT_A8R8G8B8, &tex, D3DX_DEFAULT, D3DX_FILTER_NONE),
        S_OK);
    // The expected value is the 0xcd byte pattern that a level nobody wrote reads back as on this
    // device.
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[1], 0, 0), 0xcdcdcdcdu);
    // D3DXFilterTexture fills it.
    ASSERT_EQ(D3DXFilterTexture(tex, nullptr, 0, D3DX_FILTER_BOX), S_OK);
    // D3DXFilterTexture from level 0 with a box filter recomputes level 1 and must match the
    // rounded average of the filtered load.
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[1], 0, 0), 0xbf404040u);
    tex->Release();
}

TEST_F(Loader, ColourKeyBecomesTransparentBlack) {
    // The first pixel matches the key exactly, alpha included; the second does not.
    Bytes file = MakeImage(D3DXIFF_PNG, 2, 1, {0xffff00ff, 0xff123456});
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(Load(file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3DFMT_A8R8G8B8, &tex,
                   D3DX_FILTER_NONE, D3DX_DEFAULT, 0xffff00ff),
              S_OK);
    // A keyed texel becomes 0x00000000, not just alpha 0.
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 0, 0), 0u);
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 1, 0), 0xff123456u);
    tex->Release();
}

namespace {
// A DXT1 block: colour 0 pure red, colour 1 pure blue, texel i takes index i % 4.
Bytes RedBlueBlock() { return {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0xe4, 0xe4, 0xe4}; }
}  // namespace

TEST_F(Loader, DxtFilesStayCompressedWithTheirOwnLevels) {
    // 8x8 DXT1 with three levels: 4 blocks, 1 block, 1 block, each block tagged.
    Bytes data;
    // Six blocks in level order: four for 8x8, one for 4x4, one for 2x2.
    for (int i = 0; i < 6; ++i) {
        Bytes b = RedBlueBlock();
        // Byte 4 is the first index byte; overwriting it with the block's number shows which
        // stored block ended up in which level.
        b[4] = (BYTE)i;
        data.insert(data.end(), b.begin(), b.end());
    }
    DdsSpec spec;
    spec.width = spec.height = 8;
    spec.mips = 3;
    spec.fourcc = D3DFMT_DXT1;
    Bytes file = MakeDds(spec, data);
    D3DXIMAGE_INFO info{};
    IDirect3DTexture9* tex = nullptr;
    // Mip count D3DX_DEFAULT asks for the full chain, one level more than the file's three.
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, &tex, D3DX_DEFAULT,
                   D3DX_DEFAULT, 0, &info),
              S_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.MipLevels, 3u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    fake::Texture* t = AsFake(tex);
    ASSERT_EQ(t->levels.size(), 4u);  // 8, 4, 2, 1: the fourth is filtered from the third
    EXPECT_EQ(t->levels[0]->format, D3DFMT_DXT1);
    // For DXT one Row is a row of 4x4 blocks: the 8-wide top level has two 8-byte blocks, 16
    // bytes, so rows 0 and 1 hold blocks 0-1 and 2-3 exactly as stored.
    EXPECT_EQ(std::memcmp(t->levels[0]->Row(0), data.data(), 16), 0);
    EXPECT_EQ(std::memcmp(t->levels[0]->Row(1), data.data() + 16, 16), 0);
    // The tags 4 and 5 show that levels 1 and 2 are the stored blocks, not filtered ones.
    EXPECT_EQ(t->levels[1]->Row(0)[4], 4);
    EXPECT_EQ(t->levels[2]->Row(0)[4], 5);
    tex->Release();

    // Skipping the top level makes the 4x4 level the top one.
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, &tex, D3DX_DEFAULT,
                   D3DX_SKIP_DDS_MIP_LEVELS(1, D3DX_FILTER_BOX)),
              S_OK);
    // The skip count is packed into the mip-filter argument; after one level is dropped, the block
    // tagged 4 is the top.
    EXPECT_EQ(AsFake(tex)->levels[0]->width, 4u);
    EXPECT_EQ(AsFake(tex)->levels[0]->Row(0)[4], 4);
    tex->Release();
}

TEST_F(Loader, DxtBlocksDecodeAndEncode) {
    DdsSpec spec;
    spec.fourcc = D3DFMT_DXT1;
    // The default spec is 4x4, so the one red/blue block is the whole image.
    Bytes file = MakeDds(spec, RedBlueBlock());
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8, &tex), S_OK);
    fake::Surface* s = AsFake(tex)->levels[0];
    EXPECT_EQ(Pixel32(s, 0, 0), 0xffff0000u);  // colour 0
    EXPECT_EQ(Pixel32(s, 1, 0), 0xff0000ffu);  // colour 1
    // Worked: red (2 x 255 + 0) / 3 = 170 = 0xaa, blue 255 / 3 = 85 = 0x55.
    EXPECT_EQ(Pixel32(s, 2, 0), 0xffaa0055u);  // 2/3 red + 1/3 blue
    EXPECT_EQ(Pixel32(s, 3, 0), 0xff5500aau);  // 1/3 red + 2/3 blue
    tex->Release();

    // Encoding a flat colour into each DXT format and reading it back.
    const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5};
    // Pure red with alpha 0x88 over exactly 4x4, so each texture is one block.
    Bytes png = MakeImage(D3DXIFF_PNG, 4, 4, std::vector<DWORD>(16, 0x88ff0000));
    for (D3DFORMAT f : formats) {
        SCOPED_TRACE(f);
        IDirect3DTexture9* dxt = nullptr;
        ASSERT_EQ(Load(png, 4, 4, 1, f, &dxt), S_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), S_OK);
        // DXT1 blocks are 8 bytes; DXT3 and DXT5 add an alpha block and are 16.
        Bytes block(static_cast<BYTE*>(lr.pBits), static_cast<BYTE*>(lr.pBits) + (f == D3DFMT_DXT1 ? 8 : 16));
        dxt->UnlockRect(0);
        // spec is reused across iterations; only fourcc changes and the size stays 4x4.
        spec.fourcc = f;
        Bytes back = MakeDds(spec, block);
        IDirect3DTexture9* argb = nullptr;
        ASSERT_EQ(Load(back, 4, 4, 1, D3DFMT_A8R8G8B8, &argb), S_OK);
        DWORD c = Pixel32(AsFake(argb)->levels[0], 2, 2);
        // A flat colour encodes into its endpoints, so red must come back exactly.
        EXPECT_EQ(c & 0x00ffffff, 0x00ff0000u);
        // Alpha is checked only for DXT3 and DXT5, since DXT1 holds at most one bit of alpha and
        // 0x88 cannot survive there; the tolerance of 9 allows for 4-bit or interpolated alpha.
        if (f != D3DFMT_DXT1) {
            EXPECT_NEAR((int)(c >> 24), 0x88, 9);
        }
        argb->Release();
        dxt->Release();
    }
}

TEST_F(Loader, UncompressedDdsFormatsFromMasks) {
    struct Case {
        DWORD bits, r, g, b, a;
        D3DFORMAT format;
        Bytes pixel;
        DWORD argb;
    };
    // Pixel bytes form little-endian words. 33 22 11 80 is 0x80112233, already ARGB under A8R8G8B8
    // masks, while A8B8G8R8 masks make red 0x33 and blue 0x11, giving 0x80332211. 24-bit has no
    // alpha mask and loads opaque. 1f 00 is 0x001f, full blue in 565. 00 7c is 0x7c00, full red
    // with the alpha bit clear, so alpha is 0.
    const Case cases[] = {
        {32, 0xff0000, 0xff00, 0xff, 0xff000000, D3DFMT_A8R8G8B8, {0x33, 0x22, 0x11, 0x80}, 0x80112233},
        {32, 0xff, 0xff00, 0xff0000, 0xff000000, D3DFMT_A8B8G8R8, {0x33, 0x22, 0x11, 0x80}, 0x80332211},
        {24, 0xff0000, 0xff00, 0xff, 0, D3DFMT_R8G8B8, {0x33, 0x22, 0x11}, 0xff112233},
        {16, 0xf800, 0x7e0, 0x1f, 0, D3DFMT_R5G6B5, {0x1f, 0x00}, 0xff0000ff},
        {16, 0x7c00, 0x3e0, 0x1f, 0x8000, D3DFMT_A1R5G5B5, {0x00, 0x7c}, 0x00ff0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        DdsSpec spec;
        spec.width = spec.height = 1;
        spec.bits = c.bits;
        spec.r = c.r;
        spec.g = c.g;
        spec.b = c.b;
        spec.a = c.a;
        Bytes file = MakeDds(spec, c.pixel);
        D3DXIMAGE_INFO info{};
        // Format detection alone, before any load, must already name the D3D format the masks
        // describe.
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), (UINT)file.size(), &info), S_OK);
        EXPECT_EQ(info.Format, c.format);
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8, &tex), S_OK);
        EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 0, 0), c.argb);
        tex->Release();
    }
}

TEST_F(Loader, CubeMapsFromCubeDdsFilesOnly) {
    DdsSpec spec;
    spec.width = spec.height = 2;
    spec.cube = true;
    Bytes data;
    // Six faces of four texels, one face after another; each texel's bytes {f, 0, 0, 0xff} read as
    // A8R8G8B8 are the word 0xff000000 | f, the face number in blue.
    for (int f = 0; f < 6; ++f)
        for (int p = 0; p < 4; ++p) {
            BYTE px[4] = {(BYTE)f, 0, 0, 0xff};
            data.insert(data.end(), px, px + 4);
        }
    Bytes file = MakeDds(spec, data);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), (UINT)file.size(), &info), S_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    IDirect3DCubeTexture9* cube = nullptr;
    // The 2x2 file gets a second 1x1 level here; the faces are uniform, so that level also equals
    // the face number.
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), (UINT)file.size(), &cube), S_OK);
    auto* c = static_cast<fake::CubeTexture*>(cube);
    ASSERT_EQ(c->faces[0].size(), 2u);
    for (int f = 0; f < 6; ++f) {
        // Checking every face catches faces stored in the wrong order.
        EXPECT_EQ(Pixel32(c->faces[f][0], 1, 1), 0xff000000u | (DWORD)f) << f;
        EXPECT_EQ(Pixel32(c->faces[f][1], 0, 0), 0xff000000u | (DWORD)f) << f;
    }
    cube->Release();

    Bytes flat = MakeImage(D3DXIFF_PNG, 2, 2, std::vector<DWORD>(4, 0xffffffff));
    // A plain 2D image is refused for a cube, and the output pointer is reset to null.
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, flat.data(), (UINT)flat.size(), &cube),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(cube, nullptr);
    // Half a cube.
    file[112 + 1] = 0x3e;
    // Byte 113 held 0xfe from the 0xfe00 cube bits; 0x3e clears its two top bits, so two face bits
    // are gone and the header no longer describes all six faces.
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), (UINT)file.size(), &cube),
              D3DXERR_INVALIDDATA);
}

TEST_F(Loader, DefaultPoolIsFilledThroughASystemMemoryCopy) {
    Bytes file = MakeImage(D3DXIFF_PNG, 2, 2, std::vector<DWORD>(4, 0xff010203));
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8, &tex, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                   nullptr, D3DPOOL_DEFAULT),
              S_OK);
    // Per the test's name, the data reaches the default-pool texture through a system-memory copy;
    // the fake device's updates counter must show exactly one copy for this one-level texture.
    EXPECT_EQ(device->updates, 1);
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 1, 1), 0xff010203u);
    tex->Release();
}

TEST_F(Loader, SurfacesLoadRectanglesAndSaveBack) {
    IDirect3DTexture9* tex = nullptr;
    // One freshly allocated 4x4 level, so texels nobody writes read as the 0xcd pattern checked
    // below.
    ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), S_OK);
    IDirect3DSurface9* surf = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(0, &surf), S_OK);

    // A 2x2 corner of a 3x2 source, doubled into the lower-right 2x2... by point sampling.
    const DWORD src[6] = {0xff000001, 0xff000002, 0xff000003, 0xff000004, 0xff000005, 0xff000006};
    // RECT is left, top, right, bottom with right and bottom exclusive: only x = 1, rows 0 and 1,
    // i.e. source words 2 and 5 (pitch 12 = 3 texels x 4 bytes).
    RECT sr{1, 0, 2, 2};  // one column: 2 and 5
    RECT dr{2, 0, 4, 4};
    // Point-scaling the 1x2 source into the 2x4 destination makes each source texel cover a 2x2
    // block: rows 0-1 get 2, rows 2-3 get 5.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surf, nullptr, &dr, src, D3DFMT_A8R8G8B8, 12, nullptr, &sr,
                                        D3DX_FILTER_POINT, 0),
              S_OK);
    fake::Surface* s = AsFake(tex)->levels[0];
    EXPECT_EQ(Pixel32(s, 2, 0), 0xff000002u);
    EXPECT_EQ(Pixel32(s, 3, 1), 0xff000002u);
    EXPECT_EQ(Pixel32(s, 3, 3), 0xff000005u);
    EXPECT_EQ(Pixel32(s, 0, 0), 0xcdcdcdcdu);  // outside the rectangle: untouched
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(surf, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 12, nullptr, nullptr,
                                        D3DX_DEFAULT, 0),
              D3DERR_INVALIDCALL);  // the source rectangle is required

    // Whole-file load into the surface, then save in each format and read back.
    std::vector<DWORD> px;
    // A grey ramp in which each channel is i x 0x0f, so texel 15 is 0xffe1e1e1; all texels are
    // opaque, which every saved format can hold.
    for (DWORD i = 0; i < 16; ++i) px.push_back(0xff000000u | (i * 0x0f0f0f));
    Bytes png = MakeImage(D3DXIFF_PNG, 4, 4, px);
    D3DXIMAGE_INFO info{};
    // Null destination and source rectangles load the whole 4x4 file over the whole surface,
    // replacing the earlier partial load.
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surf, nullptr, nullptr, png.data(), (UINT)png.size(), nullptr,
                                              D3DX_DEFAULT, 0, &info),
              S_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    const D3DXIMAGE_FILEFORMAT kinds[] = {D3DXIFF_PNG, D3DXIFF_BMP, D3DXIFF_TGA, D3DXIFF_DDS, D3DXIFF_JPG};
    // Each kind is saved and reloaded without scaling or filtering, so the lossless kinds must
    // match bit for bit.
    for (D3DXIMAGE_FILEFORMAT kind : kinds) {
        SCOPED_TRACE(kind);
        ID3DXBuffer* buf = nullptr;
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buf, kind, surf, nullptr, nullptr), S_OK);
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(buf->GetBufferPointer(), buf->GetBufferSize(), &info),
                  S_OK);
        EXPECT_EQ(info.ImageFileFormat, kind);
        EXPECT_EQ(info.Width, 4u);
        IDirect3DTexture9* back = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                      device, buf->GetBufferPointer(), buf->GetBufferSize(), 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                      D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &back),
                  S_OK);
        for (UINT i = 0; i < 16; ++i) {
            DWORD got = Pixel32(AsFake(back)->levels[0], i % 4, i / 4);
            // JPEG is lossy, so only the blue channel is compared, within 12.
            if (kind == D3DXIFF_JPG)
                EXPECT_NEAR((int)(got & 0xff), (int)(px[i] & 0xff), 12) << i;
            else
                EXPECT_EQ(got, px[i]) << i;
        }
        back->Release();
        buf->Release();
    }

    // Saving part of the surface.
    RECT part{1, 1, 3, 4};
    ID3DXBuffer* buf = nullptr;
    // part spans x 1..2 and y 1..3, so the saved BMP is 2 wide and 3 high.
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buf, D3DXIFF_BMP, surf, nullptr, &part), S_OK);
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(buf->GetBufferPointer(), buf->GetBufferSize(), &info), S_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 3u);
    buf->Release();

    surf->Release();
    tex->Release();
}

TEST_F(Loader, SavesWholeTexturesAsDds) {
    IDirect3DTexture9* tex = nullptr;
    Bytes png = MakeImage(D3DXIFF_PNG, 4, 4, std::vector<DWORD>(16, 0xff204060));
    // DXT5 at 4x4 with a full chain gives three levels: 4x4, 2x2 and 1x1.
    ASSERT_EQ(Load(png, 4, 4, D3DX_DEFAULT, D3DFMT_DXT5, &tex, D3DX_DEFAULT), S_OK);
    ID3DXBuffer* buf = nullptr;
    ASSERT_EQ(D3DXSaveTextureToFileInMemory(&buf, D3DXIFF_DDS, tex, nullptr), S_OK);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(buf->GetBufferPointer(), buf->GetBufferSize(), &info), S_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT5);
    EXPECT_EQ(info.MipLevels, 3u);
    // Each level takes at least one 16-byte DXT5 block, even the 2x2 and 1x1 ones, so the file is
    // the 128-byte header plus three blocks.
    EXPECT_EQ(buf->GetBufferSize(), 128u + 3 * 16);
    buf->Release();
    tex->Release();
}

TEST(D3DXBuffer, ZeroedBytesAndReferences) {
    ID3DXBuffer* buf = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(5, &buf), S_OK);
    ASSERT_EQ(buf->GetBufferSize(), 5u);
    const BYTE* p = static_cast<const BYTE*>(buf->GetBufferPointer());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
    // Counts: 1 after creation, 2 after AddRef, 1 after Release; a successful QueryInterface adds
    // a reference, which the next release balances, so the last release returns 0.
    EXPECT_EQ(buf->AddRef(), 2u);
    EXPECT_EQ(buf->Release(), 1u);
    void* same = nullptr;
    ASSERT_EQ(buf->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
    EXPECT_EQ(same, buf);
    buf->Release();
    EXPECT_EQ(buf->Release(), 0u);
    // A null output pointer is rejected.
    EXPECT_EQ(D3DXCreateBuffer(1, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(Loader, FilesOnDiskRoundTrip) {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so dir must be a
    // writable array.
    char dir[] = "/tmp/qf_d3dx9_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/shot.png";

    IDirect3DTexture9* tex = nullptr;
    Bytes png = MakeImage(D3DXIFF_PNG, 2, 2, {0xff102030, 0xff405060, 0xff708090, 0xffa0b0c0});
    // X8R8G8B8 drops the file's alpha; the saved PNG is then expected to read back as X8R8G8B8.
    ASSERT_EQ(Load(png, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_X8R8G8B8, &tex), S_OK);
    IDirect3DSurface9* surf = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(0, &surf), S_OK);
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, surf, nullptr, nullptr), S_OK);
    surf->Release();
    tex->Release();

    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
    ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &tex), S_OK);
    // Only the colour bytes are compared because alpha is undefined in an X8 format.
    EXPECT_EQ(Pixel32(AsFake(tex)->levels[0], 1, 1) & 0xffffff, 0xa0b0c0u);
    tex->Release();

    std::string missing = std::string(dir) + "/missing.png";
    // A missing file is expected to fail with D3DXERR_INVALIDDATA.
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, missing.c_str(), &tex), D3DXERR_INVALIDDATA);
    // Cleanup runs only if every ASSERT above passed; a failed one returns early and leaves the
    // directory behind.
    std::remove(path.c_str());
    rmdir(dir);
}
