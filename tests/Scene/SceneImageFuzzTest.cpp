// Scene files whose embedded images, texture-map records and material
// metadata are mutated, loaded on the headless device: each loads or fails
// with a log line, in bounded time and memory. The byte-level fuzz of the
// whole file rarely gets a mutated image past the parser; this one builds a
// well-formed file around each bad image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

const unsigned char kPng2x2[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x13, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x81, 0x34, 0x08, 0x34, 0x00, 0x00, 0x49,
    0x49, 0x09, 0x78, 0x28, 0xa0, 0xdb, 0x77, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void Put32(std::string& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
}

// A DXT1 DDS file of 8 x 8 texels with its four mip levels.
std::string Dxt1() {
    std::string bytes(128, '\0');
    std::memcpy(&bytes[0], "DDS ", 4);
    Put32(bytes, 4, 124);
    Put32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
    Put32(bytes, 12, 8);
    Put32(bytes, 16, 8);
    Put32(bytes, 20, 32);
    Put32(bytes, 28, 4);
    Put32(bytes, 76, 32);
    Put32(bytes, 80, 0x4);
    std::memcpy(&bytes[84], "DXT1", 4);
    Put32(bytes, 108, 0x1000 | 0x400000 | 0x8);
    bytes.append(std::string((4 + 1 + 1 + 1) * 8, '\x55'));
    return bytes;
}

// A 2 x 2 24-bit BMP file.
std::string Bmp() {
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, 54 + 16);
    Put32(bytes, 10, 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, 2);
    Put32(bytes, 22, 2);
    bytes[26] = 1;
    bytes[28] = 24;
    Put32(bytes, 34, 16);
    bytes.append(std::string(16, '\x7f'));
    return bytes;
}

struct Seed {
    std::string name;
    std::string bytes;
};

std::vector<Seed> Images() {
    std::vector<Seed> images;
    images.push_back({"a.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF336699))});
    images.push_back({"b.dds", EncodeDdsArgb(4, 4, std::vector<uint32_t>(16, 0x80FF0000))});
    images.push_back({"c.dds", Dxt1()});
    images.push_back({"d.bmp", Bmp()});
    images.push_back({"e.png", std::string(reinterpret_cast<const char*>(kPng2x2), sizeof(kPng2x2))});
    return images;
}

// Changes the bytes the way a damaged or hostile file would: flipped bits,
// a cut, a header field set to a small, large or negative size.
void Mutate(std::string& bytes, std::mt19937& random) {
    if (bytes.empty()) return;
    switch (random() % 4) {
    case 0:
        for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] ^= char(1 << (random() % 8));
        break;
    case 1:
        bytes.resize(random() % bytes.size());
        break;
    default: {
        // Header fields of the formats lie in the first 128 bytes.
        static const uint32_t values[] = {0, 1, 3, 0x7FFF, 0xFFFF, 0x10000, 0x4000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        size_t limit = std::min<size_t>(bytes.size(), 128);
        if (limit < 4) return;
        size_t at = random() % (limit - 3);
        if (random() % 2) at &= ~size_t(1);
        uint32_t value = values[random() % (sizeof(values) / sizeof(values[0]))];
        if (random() % 2)
            Put32(bytes, at, value);
        else
            bytes[at] = char(value), bytes[at + 1] = char(value >> 8);
        break;
    }
    }
}

const char* const kMapKinds[] = {"Diffuse", "Light", "Alpha", "DiffuseAlpha", "Environment", "Specular",
                                 "Bump", "Projection", "EnvAlpha", "Diffuse2"};

const char* const kMetadata[] = {
    "{\"diffuseMixMode\": \"Multiply\"}",
    "{\"diffuseMixMode\": 3}",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]",
    "{\"diffuseMixMode\": \"\\ud800\"}",
    "{\"a\":",
    "",
    "{\"diffuseMixMode\": null, \"x\": 1e999999}",
};

}  // namespace

class SceneImageFuzz : public graphics_test::DeviceTest {
protected:
    void TearDown() override {
        // The cube maps and effects stay cached for the program's life; the
        // test's device must not.
        EnvironmentMap::ClearCubeCache();
        EffectManager::ReleaseInstance();
        graphics_test::DeviceTest::TearDown();
    }
};

// A map record asking for far more pixels than its image has: the image is
// scaled up to at most eight times its own sides (and never past 2048), with
// a log line that scenepack check reports. A record asking for 16384 x 16384
// would cost a gigabyte; an environment map asking 2048 over six 1 x 1
// images, a 2048-edge cube of one colour per face.
TEST_F(SceneImageFuzz, MapRecordCannotScaleAnImageToAHugeSize) {
    SceneFile file;
    file.AddImage("tiny.tga", EncodeTga(2, 2, std::vector<uint32_t>(4, 0xFF336699)));
    file.AddImage("small.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF336699)));
    const char* const faces[] = {"f0.tga", "f1.tga", "f2.tga", "f3.tga", "f4.tga", "f5.tga"};
    for (const char* face : faces) file.AddImage(face, EncodeTga(1, 1, {0xFF808080}));
    auto& material = file.AddMaterial("Mat", MaterialColors::White());
    auto& diffuse = AddTextureMap(material, "Diffuse", "tiny.tga");
    diffuse.set_width(16384);
    diffuse.set_height(4096);
    auto& light = AddTextureMap(material, "Light", "small.tga");
    light.set_width(32);
    light.set_height(16);
    auto& environment = AddTextureMap(material, "Environment", faces[0]);
    for (int i = 1; i < 6; ++i) environment.add_texture(faces[i]);
    environment.set_width(2048);
    environment.set_height(2048);
    auto& object = file.AddObject("Thing", "", Identity());
    AddMesh(AddMeshFrame(object, 0), Triangle("Mat"));
    SceneFolder folder;
    folder.Write("big.sss", file);
    const size_t logStart = g_Log.GetText().size();
    Scene scene(dev);
    scene.LoadScene("big.sss", nullptr);
    Material* loaded = scene.GetMaterial("Mat");
    ASSERT_NE(loaded, nullptr);
    const struct {
        int slot;
        UINT width, height;
    } cases[] = {{SlotDiffuse, 16, 16}, {SlotLight, 32, 16}};
    for (const auto& c : cases) {
        Map* map = loaded->GetMapSet().GetMap(c.slot);
        ASSERT_NE(map, nullptr);
        auto* texture = static_cast<IDirect3DTexture9*>(map->GetTexture());
        ASSERT_NE(texture, nullptr) << c.slot;
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.width) << c.slot;
        EXPECT_EQ(desc.Height, c.height) << c.slot;
    }
    IDirect3DCubeTexture9* cube = loaded->GetMapSet().GetEnvironmentMap().GetCubeTexture();
    ASSERT_NE(cube, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 8u);
    const std::string log = g_Log.GetText().substr(logStart);
    EXPECT_NE(log.find("ERROR: texture tiny.tga: the map asks for 16384 x 4096 of a 2 x 2 image; it is made 16 x 16"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: texture f0.tga: the map asks for 2048 x 2048"), std::string::npos) << log;
}

// The textures one scene's maps make share one budget: maps past it stay
// empty, each with a log line, however many materials the file holds.
TEST_F(SceneImageFuzz, TexturesOfAScenesMapsShareOneBudget) {
    SceneFile file;
    for (int i = 0; i < 6; ++i) {
        // Each map its own name, so the scene's cache does not share them.
        const std::string image = "a" + std::to_string(i) + ".tga";
        file.AddImage(image, EncodeTga(64, 64, std::vector<uint32_t>(64 * 64, 0xFF336699)));
        AddTextureMap(file.AddMaterial("Mat" + std::to_string(i), MaterialColors::White()), "Diffuse", image);
    }
    SceneFolder folder;
    folder.Write("many.sss", file);
    const size_t logStart = g_Log.GetText().size();
    Scene scene(dev);
    // Room for four 64 x 64 textures with their mip levels.
    scene.textureBudgetBytes = 4 * (64 * 64 * 4 * 4 / 3) + 100;
    scene.LoadScene("many.sss", nullptr);
    int loaded = 0;
    for (int i = 0; i < 6; ++i) {
        Material* material = scene.GetMaterial("Mat" + std::to_string(i));
        ASSERT_NE(material, nullptr);
        Map* map = material->GetMapSet().GetMap(SlotDiffuse);
        if (map && map->GetTexture()) ++loaded;
    }
    EXPECT_EQ(loaded, 4);
    EXPECT_LE(scene.textureBytesCharged, scene.textureBudgetBytes);
    const std::string log = g_Log.GetText().substr(logStart);
    EXPECT_NE(log.find("ERROR: texture a4.tga would take"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: texture a5.tga would take"), std::string::npos) << log;
}

TEST_F(SceneImageFuzz, MutatedImagesMapsAndMetadataLoadOrFailCleanly) {
    SceneFolder folder;
    const std::vector<Seed> seeds = Images();
    const char* seedText = std::getenv("QF_FUZZ_SEED");
    const char* roundsText = std::getenv("QF_FUZZ_ROUNDS");
    std::mt19937 random(seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 4242u);
    const int rounds = roundsText ? std::atoi(roundsText) : 120;
    for (int round = 0; round < rounds; ++round) {
        SceneFile file;
        // Every image once, one of them damaged.
        const size_t bad = random() % seeds.size();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::string bytes = seeds[i].bytes;
            if (i == bad) Mutate(bytes, random);
            file.AddImage(seeds[i].name, bytes);
        }
        auto& material = file.AddMaterial("Mat", MaterialColors::White());
        const int maps = 1 + random() % 3;
        for (int m = 0; m < maps; ++m) {
            auto& map = AddTextureMap(material, kMapKinds[random() % 10], seeds[random() % seeds.size()].name,
                                      random() % 3, random() % 64);
            // Six names make an environment map a cube.
            if (random() % 4 == 0)
                for (int face = 0; face < 6; ++face) map.add_texture(seeds[random() % seeds.size()].name);
            if (random() % 3 == 0) {
                static const int32_t sizes[] = {0, 1, 2, 3, -1, 4096, 65536, 0x7FFFFFFF, -0x7FFFFFFF - 1};
                map.set_width(sizes[random() % 9]);
                map.set_height(sizes[random() % 9]);
            }
            if (random() % 4 == 0) map.set_metadata(kMetadata[random() % 7]);
        }
        if (random() % 2) material.set_metadata(kMetadata[random() % 7]);
        auto& object = file.AddObject("Thing", "", Identity());
        AddMesh(AddMeshFrame(object, 0), Triangle("Mat", random() % 2 ? kPositionNormalTex1 : kPositionNormalTex2));
        file.AddCamera("Camera01_1", CameraWorld({0, -3, 0}, {0, 0, 0}), PerspectiveFovLH(1, 1, 0.1f, 100));
        folder.Write("images.sss", file);

        Scene scene(dev);
        scene.LoadScene("images.sss", nullptr);
        scene.Update();
        GeomObject* thing = scene.GetGeomObject("Thing");
        if (thing) {
            for (unsigned k = 0; k < thing->GetNumMeshes(); ++k) thing->RenderMesh(dev, k);
        }
    }
}
