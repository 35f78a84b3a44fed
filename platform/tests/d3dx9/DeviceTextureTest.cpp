// Image files through the real headless device: textures drawn and read
// back, render targets saved, resources of this executable loaded.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/HeadlessDevice.h"

namespace {

using Bytes = std::vector<BYTE>;
// Side of the back buffer and of most test images; the quadrant helpers below split it at kSize /
// 2 = 8.
constexpr UINT kSize = 16;

using qftest::ExpectNear;
using qftest::Rgba;

void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (BYTE)(v >> (8 * i));
}

// A DDS file: magic, 124-byte header, then the data as given.
Bytes MakeDds(UINT w, UINT h, UINT mips, DWORD fourcc, bool cube, const Bytes& data) {
    // The first 128 bytes are the 4-byte magic and the 124-byte header, left zero apart from the
    // fields written below; the caller's bytes follow unchanged, so they must already be laid out
    // level after level.
    Bytes f(128 + data.size(), 0);
    std::memcpy(f.data(), "DDS ", 4);
    if (!data.empty()) std::memcpy(f.data() + 128, data.data(), data.size());
    Put32(f, 4, 124);
    // A chain of more than one level sets extra bits here and at offset 108; height goes at 12 and
    // width at 16, and the level count at 28.
    Put32(f, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
    Put32(f, 12, h);
    Put32(f, 16, w);
    Put32(f, 28, mips);
    Put32(f, 76, 32);
    if (fourcc) {
        Put32(f, 80, 0x4);
        Put32(f, 84, fourcc);
    } else {
        Put32(f, 80, 0x41);
        Put32(f, 88, 32);
        Put32(f, 92, 0x00ff0000);
        Put32(f, 96, 0x0000ff00);
        Put32(f, 100, 0x000000ff);
        Put32(f, 104, 0xff000000);
    }
    Put32(f, 108, 0x1000 | (mips > 1 ? 0x400008 : 0) | (cube ? 0x8 : 0));
    Put32(f, 112, cube ? 0xfe00 : 0);
    return f;
}

const DWORD kDxt1 = 0x31545844, kDxt5 = 0x35545844;

// One DXT1 block of a single 5:6:5 colour (both end points equal, indices 0).
void Dxt1Solid(Bytes& out, WORD c565) {
    // Every texel decodes to exactly c565, because both end points carry the same value and there
    // is no interpolated colour to round.
    BYTE b[8] = {(BYTE)c565, (BYTE)(c565 >> 8), (BYTE)c565, (BYTE)(c565 >> 8), 0, 0, 0, 0};
    out.insert(out.end(), b, b + 8);
}
// One DXT5 block: a single alpha, then a single colour.
void Dxt5Solid(Bytes& out, BYTE alpha, WORD c565) {
    // Equal alpha end points with all-zero indices give every texel this alpha; the colour half
    // follows as a DXT1-style block.
    BYTE a[8] = {alpha, alpha, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), a, a + 8);
    Dxt1Solid(out, c565);
}

void Append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), (BYTE*)data, (BYTE*)data + size);
}

// A kSize x kSize image of four quadrant colours (ARGB) in the given file format.
const DWORD kQuadrants[4] = {0xffff0000, 0xff00ff00, 0x800000ff, 0xffffffff};
Bytes QuadrantImage(D3DXIMAGE_FILEFORMAT kind) {
    Bytes rgba;
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x) {
            // Bit 0 of the index picks the right half and bit 1 picks the bottom half; for
            // example, pixel (10, 3) gives 0 * 2 + 1 = 1, which is green.
            DWORD c = kQuadrants[(y >= kSize / 2) * 2 + (x >= kSize / 2)];
            if (kind == D3DXIFF_JPG || kind == D3DXIFF_BMP) c |= 0xff000000;  // no alpha in these files
            // Each pixel is unpacked from ARGB into the R, G, B, A byte order that the stb writers
            // take, with 4 channels and a row stride of n * 4 = 64 bytes.
            rgba.insert(rgba.end(), {(BYTE)(c >> 16), (BYTE)(c >> 8), (BYTE)c, (BYTE)(c >> 24)});
        }
    Bytes out;
    const int n = (int)kSize;
    switch (kind) {
        case D3DXIFF_PNG: stbi_write_png_to_func(Append, &out, n, n, 4, rgba.data(), n * 4); break;
        case D3DXIFF_BMP: stbi_write_bmp_to_func(Append, &out, n, n, 4, rgba.data()); break;
        case D3DXIFF_TGA: stbi_write_tga_to_func(Append, &out, n, n, 4, rgba.data()); break;
        default: stbi_write_jpg_to_func(Append, &out, n, n, 4, rgba.data(), 100); break;
    }
    return out;
}

Rgba FromArgb(DWORD c) { return {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255), int(c >> 24)}; }

class RealDevice : public qftest::HeadlessDeviceTest {
protected:
    // Every test draws through stage 0 with the texture's own colour and alpha, with no lighting,
    // culling or depth, and with point sampling from level 0 only. Each pixel therefore shows
    // exactly one texel.
    void SetUp() override {
        ASSERT_TRUE(OpenDevice(kSize, kSize));
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }

    // The texture over the whole back buffer, texel centres on pixel centres
    // (texture coordinates are 3D for cube maps: all corners take dir).
    void DrawTexture(IDirect3DBaseTexture9* tex, const float* dir = nullptr) {
        struct V {
            float x, y, z, rhw;
            float u, v, w;
        };
        // Corners sit at -0.5 and 15.5 because Direct3D 9 puts pixel centres on integer
        // coordinates. The quad then maps the centre of texel i onto pixel i, so point sampling
        // never straddles two texels.
        const float s = float(kSize) - 0.5f;
        V v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0},
                  {s, -0.5f, 0.5f, 1, 1, 0, 0},
                  {-0.5f, s, 0.5f, 1, 0, 1, 0},
                  {s, s, 0.5f, 1, 1, 1, 0}};
        // For a cube map all four corners share one direction, so every pixel samples the same
        // spot of the face it points to; for a 2D texture, w stays 0.
        if (dir)
            for (V& c : v) c.u = dir[0], c.v = dir[1], c.w = dir[2];
        // The target is cleared to zero first, so any pixel the quad misses reads back as black
        // with zero alpha rather than keeping an earlier image.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev->SetTexture(0, tex);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
        EXPECT_EQ(dev->BeginScene(), D3D_OK);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        dev->EndScene();
        // The texture is unbound afterwards so the caller can release it with nothing on the
        // device still pointing at it.
        dev->SetTexture(0, nullptr);
    }

    void ExpectQuadrants(const std::vector<Rgba>& px, const DWORD colours[4], int tol) {
        for (int q = 0; q < 4; ++q) {
            // Samples the middle of each quadrant, at pixel 4 or 12 on each axis; bit 0 of q
            // selects the right half and bit 1 the bottom, the same indexing as kQuadrants.
            UINT x = (q & 1) ? kSize * 3 / 4 : kSize / 4, y = (q & 2) ? kSize * 3 / 4 : kSize / 4;
            SCOPED_TRACE(q);
            ExpectNear(px[y * kSize + x], FromArgb(colours[q]), tol);
        }
    }
};

}  // namespace

TEST_F(RealDevice, ImageFilesDrawTheirPixels) {
    struct Case {
        D3DXIMAGE_FILEFORMAT kind;
        int tolerance;  // JPEG is lossy
    };
    for (const Case& c : {Case{D3DXIFF_PNG, 0}, Case{D3DXIFF_BMP, 0}, Case{D3DXIFF_TGA, 0}, Case{D3DXIFF_JPG, 8}}) {
        SCOPED_TRACE(c.kind);
        Bytes file = QuadrantImage(c.kind);
        D3DXIMAGE_INFO info{};
        IDirect3DTexture9* tex = nullptr;
        for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
            // One level, a fixed A8R8G8B8 format and no filter keep the 16 x 16 image texel for
            // texel, so a tolerance of 0 is exact for the lossless formats.
            ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), (UINT)file.size(), D3DX_DEFAULT,
                                                          D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, pool,
                                                          D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr,
                                                          &tex),
                      D3D_OK);
            EXPECT_EQ(info.ImageFileFormat, c.kind);
            EXPECT_EQ(info.Width, kSize);
            DrawTexture(tex);
            tex->Release();
            DWORD want[4];
            // The expected colours get the same forced opaque alpha as the files written without
            // alpha, so the 0x80 alpha of quadrant 2 is expected only from PNG and TGA.
            for (int q = 0; q < 4; ++q)
                want[q] = kQuadrants[q] | (c.kind == D3DXIFF_JPG || c.kind == D3DXIFF_BMP ? 0xff000000 : 0);
            ExpectQuadrants(ReadBack(), want, c.tolerance);
        }
    }
}

TEST_F(RealDevice, DxtFilesStayCompressedWithTheirMipChain) {
    // 16x16 DXT1 with three levels: level 0 has a colour per 8x8 quadrant
    // (two blocks each way), levels 1 and 2 are single colours.
    const WORD red = 0xf800, green = 0x07e0, blue = 0x001f, white = 0xffff, grey = 0x8410;
    Bytes data;
    // Blocks run row-major, four to a row, so block rows 0-1 and columns 0-1 form the top-left 8 x
    // 8 quadrant; level 0 takes 16 blocks, which is 128 bytes.
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) Dxt1Solid(data, by < 2 ? (bx < 2 ? red : green) : (bx < 2 ? blue : white));
    for (int i = 0; i < 4; ++i) Dxt1Solid(data, grey);  // 8x8
    Dxt1Solid(data, blue);                             // 4x4
    Bytes file = MakeDds(kSize, kSize, 3, kDxt1, false, data);

    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info{};
    // D3DX_FROM_FILE and D3DFMT_UNKNOWN ask for the file's own level count and format, so the
    // texture stays DXT1 rather than being decompressed.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), (UINT)file.size(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.MipLevels, 3u);
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    D3DSURFACE_DESC desc{};
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    // The file's own levels, byte for byte.
    for (UINT l = 1; l < 3; ++l) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // data holds no header: level 0 is its first 16 blocks of 8 bytes, so level 1 starts at
        // 128 and level 2 starts after level 1's four blocks, at 160. Only the first block of each
        // level is compared.
        const BYTE* want = data.data() + 128 + (l == 2 ? 32 : 0);
        EXPECT_EQ(std::memcmp(lr.pBits, want, 8), 0) << "level " << l;
        tex->UnlockRect(l);
    }
    // The sampler's mip filter is off, so only level 0 reaches the screen; the grey and blue
    // levels are checked by the locks above instead.
    DrawTexture(tex);
    const DWORD quadrants[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    ExpectQuadrants(ReadBack(), quadrants, 0);
    tex->Release();

    // DXT5 keeps its alpha block.
    Bytes d5;
    // Sixteen 4 x 4 blocks cover the whole 16 x 16 level, all red at alpha 0x40.
    for (int i = 0; i < 16; ++i) Dxt5Solid(d5, 0x40, red);
    Bytes file5 = MakeDds(kSize, kSize, 1, kDxt5, false, d5);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file5.data(), (UINT)file5.size(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
              D3D_OK);
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_DXT5);
    DrawTexture(tex);
    tex->Release();
    const DWORD alpha[4] = {0x40ff0000, 0x40ff0000, 0x40ff0000, 0x40ff0000};
    ExpectQuadrants(ReadBack(), alpha, 0);
}

TEST_F(RealDevice, CubeDdsFacesLandInDirect3DOrder) {
    // Faces +X, -X, +Y, -Y, +Z, -Z of 4x4 texels, one colour each.
    const DWORD faces[6] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xff00ffff, 0xffff00ff};
    Bytes data;
    // Each texel is stored as the bytes of its ARGB colour from low to high, with alpha forced to
    // 0xff; each 4 x 4 face holds 16 texels, and the faces follow the order of the array.
    for (DWORD c : faces)
        for (int i = 0; i < 16; ++i) data.insert(data.end(), {(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 0xff});
    Bytes file = MakeDds(4, 4, 1, 0, true, data);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(dev, file.data(), (UINT)file.size(), D3DX_DEFAULT, 1, 0,
                                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0, nullptr, nullptr, &cube),
              D3D_OK);
    // Each direction points straight at the centre of one face, in the same order as faces, so the
    // centre pixel (8, 8), at index 8 * 16 + 8 = 136, must show that face's colour.
    const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        DrawTexture(cube, dirs[f]);
        ExpectNear(ReadBack()[(kSize / 2) * kSize + kSize / 2], FromArgb(faces[f]), 0);
    }
    cube->Release();
}

TEST_F(RealDevice, RenderTargetsSaveToFiles) {
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, rt), D3D_OK);
    // The whole target is cleared to (10, 20, 30), then only the 8 x 8 top-left rectangle is
    // cleared to (250, 128, 0); at(2, 2) lands inside that rectangle and at(12, 12) lands outside
    // it.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 20, 30), 1.0f, 0);
    D3DRECT topLeft = {0, 0, (LONG)kSize / 2, (LONG)kSize / 2};
    dev->Clear(1, &topLeft, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 250, 128, 0), 1.0f, 0);

    // Through a system-memory copy, as a screenshot does.
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    // Copies the render target into the system-memory surface; the first three cases save that
    // copy, and the last case saves the render target itself.
    ASSERT_EQ(dev->GetRenderTargetData(rt, sys), D3D_OK);
    char dirTemplate[] = "/tmp/qfd3dx-XXXXXX";
    // mkdtemp fills in the XXXXXX of dirTemplate in place, so afterwards the array holds the new
    // directory's path.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    struct Case {
        D3DXIMAGE_FILEFORMAT kind;
        const char* name;
        IDirect3DSurface9* surface;
        int tolerance;
    };
    for (const Case& c : {Case{D3DXIFF_PNG, "shot.png", sys, 0}, Case{D3DXIFF_BMP, "shot.bmp", sys, 0},
                          Case{D3DXIFF_JPG, "shot.jpg", sys, 10}, Case{D3DXIFF_PNG, "direct.png", rt, 0}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.kind, c.surface, nullptr, nullptr), D3D_OK);
        int w = 0, h = 0, n = 0;
        // Asking for 4 channels makes stb return RGBA bytes whatever the file stores, which at()
        // indexes as (y * w + x) * 4.
        unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, (int)kSize);
        EXPECT_EQ(h, (int)kSize);
        auto at = [&](int x, int y) {
            const unsigned char* p = px + (y * w + x) * 4;
            return Rgba{p[0], p[1], p[2], p[3]};
        };
        ExpectNear(at(2, 2), {250, 128, 0, 255}, c.tolerance);
        ExpectNear(at(12, 12), {10, 20, 30, 255}, c.tolerance);
        stbi_image_free(px);
        D3DXIMAGE_INFO info{};
        // Reading the header back checks that the saved file has the format that was asked for,
        // not merely that it decodes.
        EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
        EXPECT_EQ(info.ImageFileFormat, c.kind);
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
    sys->Release();
    rt->Release();
}

TEST_F(RealDevice, TexturesFromResourcesOfTheProgram) {
    D3DXIMAGE_INFO info{};
    // A null module means this executable; the three lookups in this test spell the name with
    // different letter cases.
    ASSERT_EQ(D3DXGetImageInfoFromResourceA(nullptr, "checker.BMP", &info), D3D_OK);  // names ignore case
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    EXPECT_EQ(info.Width, 4u);

    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(dev, nullptr, "Checker.bmp", 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                                               D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr,
                                               nullptr, &tex),
              D3D_OK);
    // Stretched 4x over the back buffer: the top row of the file is red,
    // green, blue, white; the bottom row starts black.
    DrawTexture(tex);
    tex->Release();
    std::vector<Rgba> px = ReadBack();
    // Each file texel covers 4 x 4 pixels, so x = 2, 6, 10 and 14 hit texel columns 0 to 3 of the
    // top row (y = 2), and y = 14 hits the bottom row at column 2.
    ExpectNear(px[2 * kSize + 2], {255, 0, 0, 255}, 0);
    ExpectNear(px[2 * kSize + 6], {0, 255, 0, 255}, 0);
    ExpectNear(px[2 * kSize + 10], {0, 0, 255, 255}, 0);
    ExpectNear(px[2 * kSize + 14], {255, 255, 255, 255}, 0);
    ExpectNear(px[14 * kSize + 10], {200, 100, 50, 255}, 0);

    ASSERT_EQ(D3DXCreateTextureFromResourceA(dev, nullptr, "CHECKER.BMP", &tex), D3D_OK);
    D3DSURFACE_DESC desc{};
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(tex->GetLevelCount(), 3u);  // the whole chain by default
    tex->Release();

    tex = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(D3DXCreateTextureFromResourceA(dev, nullptr, "missing.png", &tex), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXGetImageInfoFromResourceA(nullptr, "missing.png", &info), D3DXERR_INVALIDDATA);
}
