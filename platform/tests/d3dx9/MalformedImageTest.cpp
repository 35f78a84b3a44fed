// Broken image files fail cleanly with D3DXERR_INVALIDDATA and never read
// outside the bytes given.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/BoundedChild.h"
#include "FakeDevice.h"

namespace {

using Bytes = std::vector<BYTE>;

void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (BYTE)(v >> (8 * i));
}

// An 8x8 DXT1 file with a full chain of four levels.
Bytes DxtFile() {
    Bytes f(128 + 32 + 8 + 8 + 8, 0x55);
    std::memset(f.data(), 0, 128);
    std::memcpy(f.data(), "DDS ", 4);
    Put32(f, 4, 124);
    Put32(f, 8, 0x21007);
    Put32(f, 12, 8);
    Put32(f, 16, 8);
    Put32(f, 28, 4);
    Put32(f, 76, 32);
    Put32(f, 80, 0x4);
    Put32(f, 84, D3DFMT_DXT1);
    Put32(f, 108, 0x1000);
    return f;
}

// A 2x2 A8R8G8B8 cube map.
Bytes CubeFile() {
    Bytes f(128 + 6 * 16, 0x7f);
    std::memset(f.data(), 0, 128);
    std::memcpy(f.data(), "DDS ", 4);
    Put32(f, 4, 124);
    Put32(f, 8, 0x1007);
    Put32(f, 12, 2);
    Put32(f, 16, 2);
    Put32(f, 76, 32);
    Put32(f, 80, 0x41);
    Put32(f, 88, 32);
    Put32(f, 92, 0xff0000);
    Put32(f, 96, 0xff00);
    Put32(f, 100, 0xff);
    Put32(f, 104, 0xff000000);
    Put32(f, 112, 0xfe00);
    return f;
}

void Append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), (BYTE*)data, (BYTE*)data + size);
}

Bytes StbFile(int kind) {
    BYTE px[6 * 5 * 4];
    for (size_t i = 0; i < sizeof(px); ++i) px[i] = (BYTE)(i * 37);
    Bytes out;
    switch (kind) {
        case 0:
            stbi_write_png_to_func(Append, &out, 6, 5, 4, px, 24);
            break;
        case 1:
            stbi_write_bmp_to_func(Append, &out, 6, 5, 3, px);
            break;
        case 2:
            stbi_write_tga_to_func(Append, &out, 6, 5, 4, px);
            break;
        default:
            stbi_write_jpg_to_func(Append, &out, 6, 5, 3, px, 80);
            break;
    }
    return out;
}

struct Broken : public ::testing::Test {
    fake::Device* device = new fake::Device();
    ~Broken() override { device->Release(); }

    // Loads an exact-size copy of the bytes (so any over-read leaves the
    // allocation) and returns the loader's result.
    HRESULT Load(const Bytes& bytes) {
        std::vector<BYTE> exact(bytes);
        IDirect3DTexture9* tex = nullptr;
        HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            device, exact.empty() ? nullptr : exact.data(), (UINT)exact.size(), D3DX_DEFAULT, D3DX_DEFAULT,
            D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
            &tex);
        if (SUCCEEDED(hr))
            tex->Release();
        else
            EXPECT_EQ(tex, nullptr);
        return hr;
    }
    HRESULT Info(const Bytes& bytes) {
        D3DXIMAGE_INFO info{};
        return D3DXGetImageInfoFromFileInMemory(bytes.data(), (UINT)bytes.size(), &info);
    }
};

}  // namespace

TEST_F(Broken, HeadersThatLieFailWithInvalidData) {
    ASSERT_EQ(Load(DxtFile()), S_OK);
    ASSERT_EQ(Load(CubeFile()), S_OK);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case dds[] = {
        {"truncated header", [](Bytes& f) { f.resize(100); }},
        {"magic only", [](Bytes& f) { f.resize(4); }},
        {"header size", [](Bytes& f) { Put32(f, 4, 200); }},
        {"zero width", [](Bytes& f) { Put32(f, 16, 0); }},
        {"zero height", [](Bytes& f) { Put32(f, 12, 0); }},
        {"huge width", [](Bytes& f) { Put32(f, 16, 0x40000000); }},
        {"huge both", [](Bytes& f) { Put32(f, 12, 65536), Put32(f, 16, 65536); }},
        {"larger than the data", [](Bytes& f) { Put32(f, 12, 64), Put32(f, 16, 64); }},
        {"one byte short", [](Bytes& f) { f.pop_back(); }},
        {"unknown code", [](Bytes& f) { std::memcpy(&f[84], "ABCD", 4); }},
        {"volume", [](Bytes& f) { Put32(f, 112, 0x200000); }},
        {"more levels than data", [](Bytes& f) { Put32(f, 12, 16), Put32(f, 16, 16), Put32(f, 28, 99); }},
    };
    for (const Case& c : dds) {
        SCOPED_TRACE(c.name);
        Bytes f = DxtFile();
        c.damage(f);
        EXPECT_EQ(Load(f), D3DXERR_INVALIDDATA);
        EXPECT_EQ(Info(f), D3DXERR_INVALIDDATA);
    }
    Bytes cube = CubeFile();
    cube.resize(cube.size() - 1);
    EXPECT_EQ(Load(cube), D3DXERR_INVALIDDATA);

    // Image files whose headers claim sizes beyond what is accepted.
    Bytes png = StbFile(0);
    Put32(png, 16, 0x20a10700);  // width 500000 (big-endian in PNG)
    EXPECT_EQ(Load(png), D3DXERR_INVALIDDATA);
    Bytes bmp = StbFile(1);
    Put32(bmp, 18, 100000);  // width
    Put32(bmp, 22, 100000);  // height
    EXPECT_EQ(Load(bmp), D3DXERR_INVALIDDATA);
    Bytes tga = StbFile(2);
    tga[12] = tga[13] = tga[14] = tga[15] = 0xff;  // 65535 x 65535
    EXPECT_EQ(Load(tga), D3DXERR_INVALIDDATA);
    // A small PNG whose header promises 8192 x 8192 16-bit pixels: its few
    // bytes of deflate data cannot hold them, and the decoder would reserve
    // half a gigabyte for it.
    Bytes deep = StbFile(0);
    for (size_t at : {16, 20}) deep[at] = 0, deep[at + 1] = 0, deep[at + 2] = 0x20, deep[at + 3] = 0;
    deep[24] = 16;
    EXPECT_EQ(Info(deep), D3DXERR_INVALIDDATA);
    EXPECT_EQ(Load(deep), D3DXERR_INVALIDDATA);
    // The same claim at 8 bits and 1024 x 1024 is still far beyond the data.
    Bytes wide = StbFile(0);
    for (size_t at : {16, 20}) wide[at] = 0, wide[at + 1] = 0, wide[at + 2] = 0x04, wide[at + 3] = 0;
    EXPECT_EQ(Info(wide), D3DXERR_INVALIDDATA);
    Bytes halfPng = StbFile(0);
    halfPng.resize(halfPng.size() / 2);
    EXPECT_EQ(Load(halfPng), D3DXERR_INVALIDDATA);

    Bytes garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (BYTE)(i * 131 + 7);
    EXPECT_EQ(Load(garbage), D3DXERR_INVALIDDATA);
    EXPECT_EQ(Load(Bytes{}), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->texturesCreated, 2);
}

// Small files whose headers claim 8192 x 8192: a decoder makes up the
// pixels its data lacks, so 82 bytes of run-length TGA or 600 of JPEG became
// 256 MiB. Each format's claim is held against what its data could hold:
// a TGA run-length packet of two bytes or more repeats a pixel at most 128
// times, and a JPEG spends at least one bit on every 8 x 8 block.
TEST_F(Broken, ImageBombsClaimingMoreThanTheirDataFail) {
    Bytes rle(18, 0);
    rle[2] = 10;  // run-length true colour
    rle[12] = 0x00, rle[13] = 0x20;  // 8192 wide
    rle[14] = 0x00, rle[15] = 0x20;  // 8192 high
    rle[16] = 24;
    rle[17] = 0x20;
    for (int packet = 0; packet < 16; ++packet) rle.insert(rle.end(), {0xFF, 0x40, 0x80, 0xC0});
    ASSERT_EQ(rle.size(), 82u);
    EXPECT_EQ(Info(rle), D3DXERR_INVALIDDATA);
    EXPECT_EQ(Load(rle), D3DXERR_INVALIDDATA);
    // The same shape at 16 x 16 is an honest file: two packets of 128.
    Bytes honest = rle;
    honest[12] = 16, honest[13] = 0, honest[14] = 16, honest[15] = 0;
    honest.resize(18 + 8);
    EXPECT_EQ(Load(honest), S_OK);

    Bytes jpeg = StbFile(3);
    EXPECT_EQ(Load(jpeg), S_OK);
    bool patched = false;
    for (size_t at = 2; at + 9 < jpeg.size() && !patched; ++at)
        if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
            jpeg[at + 5] = 0x20, jpeg[at + 6] = 0x00;  // height 8192
            jpeg[at + 7] = 0x20, jpeg[at + 8] = 0x00;  // width 8192
            patched = true;
        }
    ASSERT_TRUE(patched);
    EXPECT_LT(jpeg.size(), 1000u);
    EXPECT_EQ(Info(jpeg), D3DXERR_INVALIDDATA);
    EXPECT_EQ(Load(jpeg), D3DXERR_INVALIDDATA);
}

// Memory that runs out while an image is decoded fails that load with
// E_OUTOFMEMORY; the exception never reaches the caller (it ended the
// program, through the maps' half-size retry that asks again).
TEST_F(Broken, RunningOutOfMemoryFailsOnlyTheLoad) {
#ifdef QF_BOUNDED_CHILD_ASAN
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer";
#else
    const UINT side = 4096;
    Bytes big = CubeFile();
    big.resize(128);
    Put32(big, 8, 0x1007);
    Put32(big, 12, side);
    Put32(big, 16, side);
    Put32(big, 112, 0);
    big.resize(128 + size_t(side) * side * 4, 0x40);
    bounded_child::Limits limits;
    limits.extraBytes = size_t(32) << 20;
    bounded_child::Outcome outcome = bounded_child::Run(
        [this, &big] {
            IDirect3DTexture9* tex = nullptr;
            HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, big.data(), (UINT)big.size(), D3DX_DEFAULT,
                                                             D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                             D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex);
            if (hr != E_OUTOFMEMORY || tex) std::fprintf(stderr, "result %08x\n", (unsigned)hr);
            return hr == E_OUTOFMEMORY && !tex;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
#endif
}

TEST_F(Broken, MutatedFilesNeverCrash) {
    std::vector<Bytes> seeds = {DxtFile(), CubeFile(), StbFile(0), StbFile(1), StbFile(2), StbFile(3)};
    // Fixed linear congruential sequence: the same files every run.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (size_t s = 0; s < seeds.size(); ++s) {
        const Bytes& seed = seeds[s];
        // Every truncation of the header area and a sample of the rest. A DDS
        // file always needs all its bytes; the decoders of the other formats
        // may accept a cut-off tail and fill in the missing pixels.
        bool dds = s < 2;
        for (size_t len = 0; len < seed.size(); len += (len < 160 ? 1 : 7)) {
            Bytes f(seed.begin(), seed.begin() + len);
            HRESULT hr = Load(f);
            EXPECT_TRUE(hr == D3DXERR_INVALIDDATA || hr == D3DERR_INVALIDCALL || (!dds && hr == S_OK))
                << s << " " << len;
            Info(f);
        }
        for (int round = 0; round < 300; ++round) {
            Bytes f = seed;
            int flips = 1 + next() % 6;
            for (int i = 0; i < flips; ++i) {
                // Half of the damage lands in the first 132 bytes, where the headers are.
                size_t at = (next() & 1) ? next() % std::min<size_t>(132, f.size()) : next() % f.size();
                f[at] = (BYTE)next();
            }
            if (next() % 4 == 0) f.resize(next() % f.size() + 1);
            HRESULT hr = Load(f);
            EXPECT_TRUE(hr == S_OK || hr == D3DXERR_INVALIDDATA || hr == D3DERR_INVALIDCALL)
                << std::hex << hr;
            Info(f);
        }
    }
}
