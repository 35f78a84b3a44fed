// Texture maps: frame and UV animation, mip skipping, loading through the
// scene's texture cache, environment cubes and the diffuse-alpha merge.
#include "GraphicsTestDevice.h"
#include "MapTestSupport.h"

#include "Engine/Map.h"

#include <d3dx9tex.h>

#include <cmath>
#include <cstring>
#include <list>

namespace {

using graphics_test::DeviceTest;
using graphics_test::LogMark;
using map_test::MakeTga;
using map_test::SolidTga;

// Frames the transform and index arithmetic never dereference.
IDirect3DBaseTexture9* FakeTexture(uintptr_t n)
{
    return reinterpret_cast<IDirect3DBaseTexture9*>(n * 16);
}

D3DXVECTOR2 TransformUV(const D3DXMATRIX& m, float u, float v)
{
    return D3DXVECTOR2(u * m._11 + v * m._21 + m._31, u * m._12 + v * m._22 + m._32);
}

}  // namespace

TEST(MapAnimation, FrameIndexFollowsRateShiftAndFixedFrame)
{
    DiffuseMap map;
    for (int i = 0; i < 3; ++i)
        map.AddFrame(FakeTexture(i + 1));
    map.SetFrameRate(2.0f);
    const struct {
        float time;
        DWORD index;
    } cases[] = {{0.0f, 0}, {0.49f, 0}, {0.5f, 1}, {1.49f, 2}, {1.5f, 0}};
    for (const auto& c : cases) {
        map.GetFrameTimer().SetTime(c.time);
        EXPECT_EQ(map.GetFrameIndex(), c.index) << "time " << c.time;
        EXPECT_EQ(map.GetTexture(), FakeTexture(c.index + 1));
    }

    // A time before the start counts from 2^32: (2^32 - 2) mod 4 = 2.
    DiffuseMap four;
    for (int i = 0; i < 4; ++i)
        four.AddFrame(FakeTexture(i + 1));
    four.SetFrameRate(1.0f);
    four.ShiftTime(2.0f);
    EXPECT_EQ(four.GetFrameIndex(), 2u);

    // A fixed frame beyond the list shows nothing.
    DiffuseMap two;
    two.AddFrame(FakeTexture(1));
    two.AddFrame(FakeTexture(2));
    two.SetFixedFrame(3);
    EXPECT_EQ(two.GetFrameIndex(), 3u);
    EXPECT_EQ(two.GetTexture(), nullptr);
    EXPECT_TRUE(two.PollChanged()) << "a map with a fixed frame is rebound every time";
}

TEST(MapAnimation, EmptyMapHasNoTextureAndKeepsItsTransform)
{
    LightMap map;
    UVAnimation spin;
    spin.rotationSpeed = 1;
    map.SetUVAnimation(spin, 5.0f);
    EXPECT_TRUE(map.PollChanged());
    EXPECT_FALSE(map.PollChanged());
    map.UpdateTransform();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(std::memcmp(&map.GetTransform(), &identity, sizeof identity), 0);
    EXPECT_EQ(map.GetTexture(), nullptr);
    EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_DISABLE));
}

TEST(MapAnimation, RotationAndScrollMoveTheTextureCoordinates)
{
    DiffuseMap map;
    map.AddFrame(FakeTexture(1));
    UVAnimation spin;
    spin.rotationSpeed = static_cast<float>(D3DX_PI / 2);
    spin.rotationCenterU = 0.5f;
    spin.rotationCenterV = 0.5f;
    map.SetUVAnimation(spin, 0.0f);
    map.GetUVTimer().SetTime(1.0f);
    map.UpdateTransform();
    const D3DXMATRIX& m = map.GetTransform();
    EXPECT_EQ(m._31, m._41);
    EXPECT_EQ(m._32, m._42);
    // A quarter turn about the centre: (1, 0.5) goes to (0.5, 1), the centre stays.
    const D3DXVECTOR2 turned = TransformUV(m, 1.0f, 0.5f);
    EXPECT_NEAR(turned.x, 0.5f, 1e-5f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-5f);
    const D3DXVECTOR2 centre = TransformUV(m, 0.5f, 0.5f);
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));

    UVAnimation scroll;
    scroll.scrollSpeedU = 0.1f;
    map.SetUVOffset(0.25f, 0.0f);
    map.SetUVAnimation(scroll, 0.0f);
    map.GetUVTimer().SetTime(10.0f);
    map.UpdateTransform();
    EXPECT_NEAR(map.GetTransform()._41, 1.25f, 1e-5f);
}

TEST(MapAnimation, CopiesShareFramesWithoutReferences)
{
    AlphaMap map;
    map.AddFrame(FakeTexture(7));
    AlphaMap copy;
    copy = map;
    EXPECT_EQ(copy.GetFrame(0), FakeTexture(7));
    EXPECT_EQ(copy.GetType(), static_cast<DWORD>(Map::TypeAlpha));
}

TEST(MapLoading, SkipMipLevelsNeverDividesByZero)
{
    const struct {
        int32_t record, wanted;
        UINT levels;
    } cases[] = {{1024, 512, 1}, {1024, 256, 2}, {1024, 1024, 0}, {1024, 2048, 0},
                 {0, 0, 0},      {1024, 0, 0},   {0, 512, 0},     {-4, 2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Map::ComputeSkipMipLevels(c.record, c.wanted), c.levels) << c.record << " -> " << c.wanted;
}

TEST(MapLoading, SkipTopMipLevelsDropsDxtLevelsBehindTheHeader)
{
    // A 1024 x 1024 DXT1 file with its full chain of 11 levels.
    std::vector<unsigned char> dds(128, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    const uint32_t size = 1024, mips = 11;
    std::memcpy(&dds[12], &size, 4);
    std::memcpy(&dds[16], &size, 4);
    std::memcpy(&dds[28], &mips, 4);
    std::memcpy(&dds[84], "DXT1", 4);
    size_t payload = 0;
    for (uint32_t s = 1024; s >= 1; s /= 2)
        payload += std::max<size_t>(8, static_cast<size_t>(s) * s / 2);
    for (size_t i = 0; i < payload; ++i)
        dds.push_back(static_cast<unsigned char>(i * 7));

    const void* data = dds.data();
    size_t length = dds.size();
    std::vector<unsigned char> copy;
    Map::SkipTopMipLevels(data, length, 1, copy);
    ASSERT_EQ(length, dds.size() - 1024 * 1024 / 2);
    const unsigned char* out = static_cast<const unsigned char*>(data);
    uint32_t h, w, m;
    std::memcpy(&h, out + 12, 4);
    std::memcpy(&w, out + 16, 4);
    std::memcpy(&m, out + 28, 4);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(m, 10u);
    EXPECT_EQ(std::memcmp(out + 128, dds.data() + 128 + 1024 * 1024 / 2, 64), 0);

    // Files it must leave alone: no skipping asked, not DXT, too short.
    for (int which = 0; which < 3; ++which) {
        std::vector<unsigned char> file = dds;
        UINT count = 1;
        if (which == 0)
            count = 0;
        if (which == 1)
            std::memcpy(&file[84], "ABCD", 4);
        if (which == 2) {
            count = 20;
            file.resize(128 + 1024 * 1024 / 2 + 64);
        }
        const void* d = file.data();
        size_t l = file.size();
        std::vector<unsigned char> c;
        Map::SkipTopMipLevels(d, l, count, c);
        EXPECT_EQ(d, file.data()) << which;
        EXPECT_EQ(l, file.size()) << which;
    }
}

class MapDeviceTest : public DeviceTest {
protected:
    void TearDown() override
    {
        cache.Clear();
        EnvironmentMap::ClearCubeCache();
        DeviceTest::TearDown();
    }
    void AddImage(const std::string& name, std::vector<unsigned char> bytes)
    {
        files.push_back(std::move(bytes));
        images[name] = {files.back().data(), files.back().size()};
    }
    static TextureMapDesc Record(std::vector<std::string> names, int32_t addressModes = 0, int32_t channel = 0)
    {
        TextureMapDesc desc;
        desc.textures = std::move(names);
        desc.width = desc.height = 4;
        desc.addressModes = addressModes;
        desc.texCoordChannel = channel;
        return desc;
    }

    CMapTextureCache cache;
    TextureImageTable images;
    std::list<std::vector<unsigned char>> files;
};

TEST_F(MapDeviceTest, LoadNamesAddressesAndSharesThroughTheCache)
{
    AddImage("grass.tga", SolidTga(4, 0xFF00FF00));
    DiffuseMap empty;
    empty.Load(Record({}), images, &cache, "");
    EXPECT_EQ(empty.GetName(), "Unloaded");
    EXPECT_EQ(empty.GetFrameCount(), 0u);

    DiffuseMap first, second;
    LightMap light;
    // Clamp in both directions (2 << 2 | 2 << 4 = 40), coordinate set 1.
    first.Load(Record({"grass.tga"}, 40, 1), images, &cache, "");
    EXPECT_EQ(first.GetName(), "grass.tga");
    EXPECT_EQ(first.GetAddressU(), static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(first.GetAddressV(), static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(first.GetTexCoordIndex(), 1u);
    EXPECT_TRUE(first.IsLoadedFromData());
    second.Load(Record({"grass.tga"}), images, &cache, "");
    EXPECT_FALSE(second.IsLoadedFromData());
    ASSERT_EQ(first.GetFrameCount(), 1u);
    EXPECT_EQ(first.GetFrame(0), second.GetFrame(0)) << "one load for two maps of one name";
    light.Load(Record({"grass.tga"}), images, &cache, "");
    EXPECT_NE(light.GetFrame(0), first.GetFrame(0)) << "a light map is cached under its own type";
    EXPECT_EQ(cache.GetCount(), 2u);

    LogMark mark;
    DiffuseMap missing;
    missing.Load(Record({"nowhere.tga"}), images, &cache, "");
    EXPECT_NE(mark.Since().find("FAILED to find and load texture: nowhere.tga"), std::string::npos);
    EXPECT_EQ(missing.GetFrameCount(), 0u);
}

TEST_F(MapDeviceTest, EnvironmentCubesAreCompletedCachedAndKeptAlive)
{
    const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    std::vector<std::string> names = {"sky.tga"};
    AddImage("sky.tga", SolidTga(4, 0xFF808080));
    for (int i = 0; i < 6; ++i) {
        names.push_back("face" + std::to_string(i) + ".tga");
        AddImage(names.back(), SolidTga(4, faces[i]));
    }
    IDirect3DCubeTexture9* cube = nullptr;
    {
        EnvironmentMap map;
        map.Load(Record(names), images, &cache, "");
        ASSERT_TRUE(map.IsCubeComplete());
        cube = map.GetCubeTexture();
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(map.GetFrameCount(), 1u) << "the 2D image comes first";
        EXPECT_EQ(map.GetTexture(), cube);
        EXPECT_EQ(map.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
        EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
        // Face 3 (-y) holds the fourth face image.
        D3DLOCKED_RECT rect;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t texel;
        std::memcpy(&texel, rect.pBits, 4);
        cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0);
        EXPECT_EQ(texel & 0xFFFFFF, faces[3] & 0xFFFFFF);
    }
    // The creating map is gone and the scene's cache emptied: the shared cube
    // lives on in the cube cache, and a new map of the name takes it.
    cache.Clear();
    EnvironmentMap again;
    again.Load(Record(names), images, &cache, "");
    EXPECT_EQ(again.GetCubeTexture(), cube);
    EXPECT_TRUE(again.IsCubeComplete());
    D3DSURFACE_DESC desc;
    EXPECT_EQ(again.GetCubeTexture()->GetLevelDesc(0, &desc), D3D_OK);
}

TEST_F(MapDeviceTest, SingleImageEnvironmentMapIsASphereMap)
{
    AddImage("chrome.tga", SolidTga(4, 0xFF406080));
    EnvironmentMap map;
    map.Load(Record({"chrome.tga"}), images, &cache, "");
    EXPECT_EQ(map.GetCubeTexture(), nullptr) << "one image fills no cube";
    ASSERT_EQ(map.GetFrameCount(), 1u);
    EXPECT_EQ(map.GetTexture(), map.GetFrame(0));
    EXPECT_EQ(map.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
    EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
    map.UpdateTransform();
    EXPECT_EQ(std::memcmp(&map.GetTransform(), &GetSphereMapMatrix(), sizeof(D3DXMATRIX)), 0);
}

TEST_F(MapDeviceTest, DiffuseAndAlphaMergeIntoOneRgbaMap)
{
    // A grey-scale alpha image (its alpha comes from the grey level) and a
    // diffuse image of the same size.
    AddImage("leaf.tga", MakeTga(4, 4, false, [](unsigned x, unsigned) { return 0xFF000000u | (x * 60) << 16 | 0x4020; }));
    AddImage("leafmask.jpg", MakeTga(4, 4, false, [](unsigned x, unsigned y) {
                 const uint32_t g = (y < 2) ? 3 : 40 * (x + 1);
                 return 0xFF000000u | g << 16 | g << 8 | g;
             }));
    for (int threshold = 0; threshold < 2; ++threshold) {
        cache.Clear();
        DiffuseMap diffuse;
        DiffuseAlphaMap merged;
        diffuse.Load(Record({"leaf.tga"}), images, &cache, "");
        LogMark mark;
        merged.LoadAndCombine(Record({"leafmask.jpg"}, threshold), images, &cache, &diffuse);
        EXPECT_EQ(mark.Since(), "");
        ASSERT_EQ(merged.GetFrameCount(), 1u);
        EXPECT_EQ(merged.GetName(), "leaf.tgaleafmask.jpg");
        const graphics_test::Image image = map_test::ReadManaged(static_cast<IDirect3DTexture9*>(merged.GetFrame(0)));
        ASSERT_EQ(image.width, 4u);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x) {
                const graphics_test::Pixel& p = image.At(x, y);
                EXPECT_NEAR(p.r, static_cast<int>(x * 60), 1);
                EXPECT_NEAR(p.g, 0x40, 1);
                EXPECT_NEAR(p.b, 0x20, 1);
                const int grey = y < 2 ? 3 : 40 * static_cast<int>(x + 1);
                const int alpha = threshold ? (grey < 5 ? 0 : 255) : grey;
                EXPECT_NEAR(p.a, alpha, 1) << x << "," << y << " threshold " << threshold;
            }
    }
    // A second merge of the same pair comes from the cache, merged already.
    DiffuseMap diffuse;
    DiffuseAlphaMap again;
    diffuse.Load(Record({"leaf.tga"}), images, &cache, "");
    again.LoadAndCombine(Record({"leafmask.jpg"}, 1), images, &cache, &diffuse);
    EXPECT_FALSE(again.IsLoadedFromData());
}

TEST_F(MapDeviceTest, MergeOfDifferentSizesCopiesTheOverlapAndSaysSo)
{
    AddImage("small.tga", SolidTga(2, 0xFF204060));
    AddImage("big.bmp", SolidTga(4, 0xFF808080));
    DiffuseMap diffuse;
    DiffuseAlphaMap merged;
    TextureMapDesc small = Record({"small.tga"});
    small.width = small.height = 2;
    diffuse.Load(small, images, &cache, "");
    LogMark mark;
    merged.LoadAndCombine(Record({"big.bmp"}), images, &cache, &diffuse);
    EXPECT_NE(mark.Since().find("Can't combine two textures: 'small.tgabig.bmp' and 'small.tga'. There are have "
                                "different sizes: (4, 4) and (2, 2)."),
              std::string::npos)
        << mark.Since();
    const graphics_test::Image image = map_test::ReadManaged(static_cast<IDirect3DTexture9*>(merged.GetFrame(0)));
    EXPECT_EQ(image.At(1, 1).r, 0x20);
    EXPECT_EQ(image.At(3, 3).r, 0x80) << "outside the overlap the alpha image keeps its colour";
}

TEST_F(MapDeviceTest, CopyTexelsRefusesFormatsItCannotRead)
{
    IDirect3DTexture9* destination = MakeTexture(4, 4, [](UINT, UINT) { return 0x80112233u; });
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_A16B16G16R16}) {
        IDirect3DTexture9* source = nullptr;
        if (FAILED(dev->CreateTexture(4, 4, 1, 0, format, D3DPOOL_MANAGED, &source, nullptr)) || !source)
            continue;
        owned.push_back(source);
        LogMark mark;
        EXPECT_FALSE(CopyTexels(destination, source)) << format;
        EXPECT_NE(mark.Since().find("FAILED to"), std::string::npos) << format;
        const graphics_test::Image image = map_test::ReadManaged(destination);
        EXPECT_EQ(image.At(0, 0).r, 0x11) << "the destination keeps its colours";
        EXPECT_EQ(image.At(0, 0).a, 0x80);
    }
}

TEST(MapTexels, WriteKeepsAlphaAndReadInvertsWrite)
{
    const struct {
        D3DFORMAT format;
        uint16_t before;
        uint16_t keptMask;
    } cases[] = {{D3DFMT_A4R4G4B4, 0xA000, 0xF000}, {D3DFMT_A8R3G3B2, 0x7700, 0xFF00},
                 {D3DFMT_A1R5G5B5, 0x8000, 0x8000}, {D3DFMT_R5G6B5, 0x0000, 0x0000}};
    for (const auto& c : cases) {
        uint16_t texel[2] = {c.before, 0};
        TexelColor colour;
        colour.r = 1.0f, colour.g = 0.0f, colour.b = 1.0f;
        WriteTexel(texel, c.format, 0, colour);
        EXPECT_EQ(texel[0] & c.keptMask, c.before & c.keptMask) << c.format;
        const TexelColor back = ReadTexel(texel, c.format, 0);
        EXPECT_FLOAT_EQ(back.r, 1.0f) << c.format;
        EXPECT_FLOAT_EQ(back.g, 0.0f) << c.format;
        EXPECT_FLOAT_EQ(back.b, 1.0f) << c.format;
        EXPECT_EQ(texel[1], 0) << "the neighbour is untouched";
    }
    // An unknown format leaves the colour as it was given.
    TexelColor colour;
    colour.r = 0.25f;
    const uint32_t raw = 0xFFFFFFFF;
    EXPECT_FALSE(ReadTexel(&raw, D3DFMT_A2R10G10B10, 0, &colour));
    EXPECT_EQ(colour.r, 0.25f);
}
