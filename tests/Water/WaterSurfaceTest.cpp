// Water surfaces on the headless device, over a small written scene: the
// plain material copies, the clip planes, the water renderer's switches and
// tuning, the surface drawn with reflection and refraction, and the simple
// water that a surface without render targets falls back to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../Graphics/GraphicsTestDevice.h"
#include "../Scene/SceneTestSupport.h"
#include "WaterTestScene.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "ShallowWater.h"
#include "WaterParticleRenderer.h"

// After the platform's headers, which define the calling conventions first.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

using namespace SceneWriter;
using graphics_test::Image;
using graphics_test::Pixel;
using scene_test::SceneFolder;
using water_test::Flat;

namespace {

// The value of a half-precision float.
double HalfToDouble(uint16_t half)
{
    const int exponent = (half >> 10) & 31, mantissa = half & 1023;
    const double value = exponent ? std::ldexp(1024 + mantissa, exponent - 25) : std::ldexp(mantissa, -24);
    return (half & 0x8000) ? -value : value;
}

std::string Solid(uint32_t argb) { return EncodeTga(4, 4, std::vector<uint32_t>(16, argb)); }

// A bed under the water, a three-part boulder above it, the water at z = 5
// and a camera looking down at it from the side. A smaller water leaves room
// on the screen for a lantern beside it, above the water's level.
SceneFile Pool(float waterHalf = 60, bool lantern = false, float lookAtZ = 5)
{
    SceneFile scene;
    // Flat parts seen from both sides (the mirror looks at their undersides).
    MaterialColors colours;
    colours.twoSided = true;
    scene.AddImage("water.tga", Solid(0xFF3060A0));
    scene.AddImage("rock.tga", Solid(0xFFC08040));
    scene.AddImage("bed.tga", Solid(0xFF20C020));
    scene.AddImage("bump.tga", Solid(0xFF8080FF));
    AddTextureMap(scene.AddMaterial("Plain", colours), "Diffuse", "rock.tga");
    auto& rock = scene.AddMaterial("Rock", colours);
    AddTextureMap(rock, "Diffuse", "rock.tga");
    AddTextureMap(rock, "Bump", "bump.tga");
    AddTextureMap(scene.AddMaterial("Water", MaterialColors::White()), "Diffuse", "water.tga");
    AddTextureMap(scene.AddMaterial("Bed", MaterialColors::White()), "Diffuse", "bed.tga");
    // The boulder's height lies in its vertices: the device's user clip
    // plane is not yet right for objects drawn with a world transform.
    auto& boulder = scene.AddObject("Boulder", "", Identity());
    auto& frame = AddMeshFrame(boulder, 0);
    AddMesh(frame, Flat("Plain", 3, 9));
    AddMesh(frame, Flat("Rock", 2, 9.5f));
    AddMesh(frame, Flat("Plain", 1, 10));
    AddMesh(AddMeshFrame(scene.AddObject("Bed", "", Translation(0, 0, 0)), 0), Flat("Bed", 60));
    // A canopy over the pool wound both ways: passes that draw without the
    // material's states still see it from below.
    MeshData canopy = Flat("Plain", 4, 12);
    canopy.indices.insert(canopy.indices.end(), {0, 2, 1, 0, 3, 2});
    AddMesh(AddMeshFrame(scene.AddObject("Canopy", "", Identity()), 0), canopy);
    AddMesh(AddMeshFrame(scene.AddObject("Water_high01", "", Translation(0, 0, 5)), 0), Flat("Water", waterHalf));
    if (lantern) {
        scene.AddImage("lamp.tga", Solid(0xFF2040E0));
        AddTextureMap(scene.AddMaterial("Lamp", colours), "Diffuse", "lamp.tga");
        AddMesh(AddMeshFrame(scene.AddObject("Lantern", "", Translation(20, 0, 0)), 0), Flat("Lamp", 1.5f, 15));
    }
    scene.AddLight("Sun", ScenePack::Light::DIRECTIONAL, CameraWorld({0, -10, 30}, {0, 0, 0}));
    scene.AddCamera("Cam", CameraWorld({0, -40, 30}, {0, 0, lookAtZ}), PerspectiveFovLH(0.9f, 1.0f, 1.0f, 1000.0f));
    return scene;
}

class WaterSurfaceTest : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }

    void SetUp() override
    {
        graphics_test::DeviceTest::SetUp();
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
        EnableAllMapKinds();
        folder.reset(new SceneFolder());
        Load(Pool());
    }
    void Load(const SceneFile& file)
    {
        surface.reset();
        delete water;
        water = nullptr;
        folder->Write("pool.sss", file);
        scene.reset(new Scene(dev));
        scene->LoadScene("pool.sss", nullptr);
        if (scene->root)
            scene->root->Update();
        water = scene->GetGeomObject("Water_high01");
        camera = scene->GetCamera("Cam");
        ASSERT_NE(nullptr, water);
        ASSERT_NE(nullptr, camera);
        scene->RemoveObject(water);
    }
    void TearDown() override
    {
        surface.reset();
        delete water;
        scene.reset();
        EffectManager::ReleaseInstance();
        folder.reset();
        graphics_test::DeviceTest::TearDown();
    }
    // Small targets keep the passes quick.
    void SmallTargets(float side)
    {
        for (const char* p : {"Water.RefractionTexture.", "Water.ReflectionTexture.", "Water.DepthTexture."}) {
            tuning.GetValueRef(std::string(p) + "Hi.Width") = side;
            tuning.GetValueRef(std::string(p) + "Hi.Height") = side;
        }
    }
    void MakeSurface()
    {
        surface.reset(new ShallowWater());
        surface->SetWaterObject(water);
        surface->SetLightSystem(&scene->lights);
        surface->SetEffectFileName("JapaneseWater.fx");
        surface->GetPond().SetUseReflectionDepth(false);
    }

    // The texels of a one-channel half-float target, row by row.
    std::vector<uint16_t> HalfTexels(IDirect3DTexture9* texture, UINT* width = nullptr)
    {
        std::vector<uint16_t> texels;
        IDirect3DSurface9* level = nullptr;
        EXPECT_EQ(D3D_OK, texture->GetSurfaceLevel(0, &level));
        if (!level)
            return texels;
        D3DSURFACE_DESC desc;
        level->GetDesc(&desc);
        EXPECT_EQ(D3DFMT_R16F, desc.Format);
        if (width)
            *width = desc.Width;
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(D3D_OK, dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr));
        D3DLOCKED_RECT lr;
        if (copy && SUCCEEDED(dev->GetRenderTargetData(level, copy)) &&
            SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            texels.resize(desc.Width * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
                std::memcpy(&texels[y * desc.Width], static_cast<const char*>(lr.pBits) + y * lr.Pitch,
                            desc.Width * 2);
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        level->Release();
        return texels;
    }
    // Those that still hold the clear value 1 (0x3C00) and those that hold
    // another depth above 0. A texel of 0 counts as neither: no depth the
    // pass computes is 0 under the water, but a draw with the wrong shaders
    // writes it.
    void CountHalfTexels(IDirect3DTexture9* texture, long* cleared, long* drawn)
    {
        for (uint16_t half : HalfTexels(texture)) {
            if (half == 0x3C00)
                ++*cleared;
            else if (HalfToDouble(half) > 0)
                ++*drawn;
        }
    }

    std::unique_ptr<SceneFolder> folder;
    std::unique_ptr<Scene> scene;
    GeomObject* water = nullptr;
    Camera* camera = nullptr;
    TuningControl tuning;
    std::unique_ptr<ShallowWater> surface;
};

}  // namespace

TEST_F(WaterSurfaceTest, OnlyMeshesWithSwappedMapsGetPlainClones)
{
    GeomObject* boulder = scene->GetGeomObject("Boulder");
    ASSERT_NE(nullptr, boulder);
    ASSERT_EQ(3u, boulder->GetNumMeshes());
    std::vector<std::unique_ptr<Material>> owned;
    CBasicMaterialSwap record(boulder, &owned);
    ASSERT_EQ(3u, record.clones.size());
    EXPECT_EQ(nullptr, record.clones[0]);
    EXPECT_EQ(nullptr, record.clones[2]);
    ASSERT_NE(nullptr, record.clones[1]);
    Material* rock = boulder->GetMesh(1)->GetMaterial();
    EXPECT_EQ(rock, record.saved[1]);
    EXPECT_EQ("Rock_clone", record.clones[1]->GetName());
    EXPECT_FALSE(record.clones[1]->IsMapPresent(MapKindBump));
    EXPECT_TRUE(record.clones[1]->IsMapPresent(MapKindDiffuse));
    EXPECT_EQ("Basic.*", record.clones[1]->GetEffectNameTemplate());
    ASSERT_EQ(1u, owned.size());
    record.SwapIn();
    EXPECT_EQ(record.clones[1], boulder->GetMesh(1)->GetMaterial());
    record.SwapOut();
    EXPECT_EQ(rock, boulder->GetMesh(1)->GetMaterial());

    CBasicMaterialSwap plain(scene->GetGeomObject("Bed"), &owned);
    EXPECT_FALSE(plain.HasClones());
}

TEST_F(WaterSurfaceTest, ClipPlanesFollowTheWaterAndTheShift)
{
    MakeSurface();
    surface->SetClipPlaneShift(1);
    const D3DXPLANE& w = surface->GetWaterPlane();
    const D3DXPLANE& above = surface->GetReflectionClipPlane();
    const D3DXPLANE& below = surface->GetRefractionClipPlane();
    // Each plane keeps the points where a x + b y + c z + d >= 0.
    auto side = [](const D3DXPLANE& p, float z) { return p.a * 0 + p.b * 0 + p.c * z + p.d; };
    EXPECT_NEAR(0, side(w, 5), 1e-5);
    EXPECT_NEAR(0, side(above, 4), 1e-5);
    EXPECT_GT(side(above, 4.5f), 0) << "the reflection keeps what is just under the surface";
    EXPECT_NEAR(0, side(below, 6), 1e-5);
    EXPECT_GT(side(below, 5.5f), 0) << "the refraction keeps what is just above it";
    EXPECT_LT(side(below, 7), 0);
}

TEST_F(WaterSurfaceTest, RendererSwitchesAndTuningBindOnce)
{
    CWaterfallPond pond;
    EXPECT_EQ(std::vector<std::string>({"USE_REFRACTION_TEXTURE"}), pond.GetMacroNames());
    pond.EnableSpecularLightSource();
    pond.SetSpecularTexture(nullptr);
    EXPECT_EQ(std::vector<std::string>(
                  {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE"}),
              pond.GetMacroNames());

    pond.BindParameters("Water", &tuning);
    EXPECT_FLOAT_EQ(5.0f, tuning.GetValueRef("Water.Bump.TexCoord.Tile"));
    EXPECT_FLOAT_EQ(2.0f, tuning.GetValueRef("Water.Reflection.PlanarVsCubemapFactor"));
    EXPECT_FLOAT_EQ(0.5f, tuning.GetValueRef("Water.Bump.TexCoord.Correction_X"));
    EXPECT_FLOAT_EQ(0.0f, tuning.GetValueRef("Water.Refraction.Attenuation")) << "bound without a default";
    EXPECT_FLOAT_EQ(0.5f * 1.0f, pond.GetValue(CWaterfallPond::ProjectionScale).x);
    const size_t handlers = pond.GetTuningHandlerCount();
    pond.BindParameters("Water", &tuning);
    EXPECT_EQ(handlers, pond.GetTuningHandlerCount()) << "binding again replaces the handlers";
    tuning.GetValueRef("Fog.WaterDensity") = 0.5f;
    tuning.CallChangeHandlers("Fog.WaterDensity");
    EXPECT_FLOAT_EQ(0.25f, pond.GetValue(CWaterfallPond::FogDensity2).x);
    tuning.GetValueRef("Water.Bump.TexCoord.Displ_X") = 0.2f;
    tuning.CallChangeHandlers("Water.Bump.TexCoord.Displ_X");
    EXPECT_FLOAT_EQ(0.2f, pond.GetBumpSpeed(0).x);
}

TEST_F(WaterSurfaceTest, HandlersOfAGoneSurfaceAreNotCalled)
{
    SmallTargets(16);
    MakeSurface();
    surface->Setup(&tuning);
    const char* keys[] = {"Water.ClipPlaneShift", "Water.Reflection.Intensity", "Fog.ColorR",
                          "Water.UseTextureSpaceOptimization", "Water.ReflectionTexture.BackgroundColor.r"};
    for (const char* key : keys)
        EXPECT_GT(tuning.CallChangeHandlers(key), 0u) << "the surface listens to " << key;
    surface.reset();
    for (const char* key : keys) {
        tuning.GetValueRef(key) = 0.3f;
        EXPECT_EQ(0u, tuning.CallChangeHandlers(key)) << "a handler of the gone surface ran for " << key;
    }
}

TEST_F(WaterSurfaceTest, AMissingEffectDrawsNothingAndIsToldOnce)
{
    CWaterfallPond pond;
    pond.SetEffectFileName("NoSuchWater.fx");
    const size_t start = g_Log.GetText().size();
    pond.Render();  // no camera either
    pond.InvalidateDeviceObjects();
    pond.Render();
    EXPECT_EQ(nullptr, pond.GetEffect());
    const std::string log = g_Log.GetText().substr(start);
    const size_t first = log.find("FAILED to compile effect NoSuchWater.fx");
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find("FAILED to compile effect NoSuchWater.fx", first + 1)) << log;
}

TEST_F(WaterSurfaceTest, BothEffectProgramsCompileUnderEveryMacro)
{
    for (const char* file : {"JapaneseWater.fx", "water.fx"}) {
        CWaterfallPond pond;
        pond.SetEffectFileName(file);
        pond.EnableSpecularLightSource();
        pond.SetSpecularTexture(nullptr);
        pond.SetUseReflectionDepth(true);
        ASSERT_EQ(S_OK, pond.CreateEffect()) << file << ": " << pond.GetEffectErrors();
        UINT passes = 0;
        ASSERT_EQ(S_OK, pond.GetEffect()->Begin(&passes, 0));
        pond.GetEffect()->End();
        EXPECT_EQ(2u, passes) << file;
        EXPECT_NE(nullptr, pond.GetHandle(CWaterfallPond::TextureRefraction)) << file;
        EXPECT_NE(nullptr, pond.GetHandle(CWaterfallPond::LightColor)) << file;
        // Only the Japanese water reads the reflection depth.
        EXPECT_EQ(std::string(file) == "JapaneseWater.fx",
                  pond.GetHandle(CWaterfallPond::TextureReflectionDepth) != nullptr)
            << file;
    }
}

TEST_F(WaterSurfaceTest, TheSurfaceReflectsAndRefracts)
{
    SmallTargets(64);
    tuning.GetValueRef("Water.Refraction.Attenuation") = 0.5f;
    tuning.GetValueRef("Water.Refraction.DepthFactor") = 0.026f;
    MakeSurface();
    surface->Setup(&tuning);
    ASSERT_EQ(2, surface->GetWaterMode());
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    surface->AddUnderwaterObject(scene->GetGeomObject("Bed"));
    EXPECT_EQ(1u, surface->GetAbovewaterRecords().size()) << "only the boulder has a clone";
    EXPECT_EQ(3u, surface->GetReflectionList().size());

    const size_t start = g_Log.GetText().size();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    camera->Apply(dev);
    surface->RenderTextures(camera);
    EXPECT_FALSE(water->visible) << "the scene no longer draws the water mesh";
    GetGlobalTimer()->SetTime(0.1f);
    surface->BlurAndRender();
    ASSERT_NE(nullptr, surface->GetPond().GetEffect()) << surface->GetPond().GetEffectErrors();
    const std::string log = g_Log.GetText().substr(start);
    EXPECT_EQ(std::string::npos, log.find("FAILED")) << log;

    // The boulder lies in the reflection, the bed in the refraction.
    const Image reflection = ReadTexture(surface->GetReflectionTarget().GetTexture());
    const Image refraction = ReadTexture(surface->GetRefractionTarget().GetTexture());
    auto count = [](const Image& image, int r, int g, int b) {
        return static_cast<long>(std::count_if(image.pixels.begin(), image.pixels.end(),
                                               [&](const Pixel& p) { return p.Near(r, g, b, 40); }));
    };
    // The reflection is cleared to its background colour (black here); the
    // targets have the size their keys give.
    EXPECT_EQ(64u, reflection.width);
    const long drawn = static_cast<long>(reflection.pixels.size()) - count(reflection, 0, 0, 0);
    EXPECT_GT(drawn, 4) << "the mirrored boulder";
    EXPECT_GT(count(refraction, 0x20, 0xC0, 0x20), 200) << "the bed under the water";
    long clearedDepth = 0, drawnDepth = 0;
    CountHalfTexels(surface->GetPond().GetDepthTexture(), &clearedDepth, &drawnDepth);
    EXPECT_GT(drawnDepth, 200) << "the bed's depth under the water";
    // The water on screen: neither the clear colour nor the plain water map.
    const Pixel centre = ReadBack().At(32, 40);
    EXPECT_FALSE(centre.Near(0, 0, 0, 4)) << centre;
    EXPECT_FALSE(centre.Near(0x30, 0x60, 0xA0, 4)) << centre;
}

// The water's colour at a pixel, computed here from the same ray: the
// reflection (red) and the refraction (green) mixed by the Fresnel term, the
// refraction faded into its fog colour by exp(-attenuation x depth), and the
// distance fog (blue) over both. The bed is drawn into the depth image only,
// so the refraction stays black while its fade reads the bed's depth: the
// length of the ray between the water (z = 5) and the bed (z = 0), times the
// depth factor.
TEST_F(WaterSurfaceTest, FresnelFogAndTheRefractionFadeShadeThePixelAsComputed)
{
    SmallTargets(64);
    const float fresnelPow = 2, attenuation = 2, fogDensity = 0.016f, depthFactor = 0.1f;
    const std::pair<const char*, float> keys[] = {
        // A level surface: no ripples in the mirror or the refraction.
        {"Water.Reflection.Intensity", 0}, {"Water.Refraction.Intensity", 0},
        {"Water.Reflection.FresnelPow", fresnelPow}, {"Water.Reflection.PlanarVsCubemapFactor", 0},
        {"Water.Reflection.Color.R", 1}, {"Water.Reflection.Color.G", 1}, {"Water.Reflection.Color.B", 1},
        {"Water.ReflectionTexture.BackgroundColor.r", 1}, {"Water.ReflectionTexture.BackgroundColor.g", 0},
        {"Water.ReflectionTexture.BackgroundColor.b", 0},
        {"Water.Refraction.ShadeColor.R", 1}, {"Water.Refraction.ShadeColor.G", 1},
        {"Water.Refraction.ShadeColor.B", 1}, {"Water.Refraction.FogColor.R", 0},
        {"Water.Refraction.FogColor.G", 1}, {"Water.Refraction.FogColor.B", 0},
        {"Water.Refraction.Attenuation", attenuation}, {"Water.Refraction.DepthFactor", depthFactor},
        {"Fog.ColorR", 0}, {"Fog.ColorG", 0}, {"Fog.ColorB", 1}, {"Fog.WaterDensity", fogDensity},
        {"Water.Specular.Level", 0}};
    for (const auto& key : keys)
        tuning.GetValueRef(key.first) = key.second;
    MakeSurface();
    surface->Setup(&tuning);
    ASSERT_EQ(2, surface->GetWaterMode());
    surface->GetPond().AddDepthObject(scene->GetGeomObject("Bed"));
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    camera->Apply(dev);
    surface->RenderTextures(camera);
    surface->BlurAndRender();
    ASSERT_NE(nullptr, surface->GetPond().GetEffect()) << surface->GetPond().GetEffectErrors();
    const Image image = ReadBack();
    UINT depthWidth = 0;
    const std::vector<uint16_t> depthImage = HalfTexels(surface->GetPond().GetDepthTexture(), &depthWidth);
    ASSERT_EQ(64u, depthWidth);
    ASSERT_EQ(64u * 64u, depthImage.size());

    D3DXMATRIX viewProjection = camera->view * camera->projection, inverse;
    ASSERT_NE(nullptr, D3DXMatrixInverse(&inverse, nullptr, &viewProjection));
    const float* eyeAt = camera->GetPosition();
    const D3DXVECTOR3 eye(eyeAt[0], eyeAt[1], eyeAt[2]);
    const int pixels[][2] = {{32, 40}, {12, 56}};
    for (const auto& at : pixels) {
        const int px = at[0], py = at[1];
        // The pixel's ray and where it meets the water (z = 5).
        const D3DXVECTOR3 ndc((px + 0.5f) / 32 - 1, 1 - (py + 0.5f) / 32, 1);
        D3DXVECTOR3 far;
        D3DXVec3TransformCoord(&far, &ndc, &inverse);
        D3DXVECTOR3 ray = far - eye;
        D3DXVec3Normalize(&ray, &ray);
        const D3DXVECTOR3 toWater = ray * ((5 - eye.z) / ray.z);
        // A level mirror sends the ray on with its z turned over.
        const double cosine = ray.x * ray.x + ray.y * ray.y - ray.z * ray.z;
        const double fresnel = std::pow(std::max(0.0, cosine), fresnelPow) * 0.85741376962 + 0.14258623038;
        // The depth image lines up with the screen.
        const double depth = depthFactor * 5 / -ray.z;
        EXPECT_NEAR(depth, HalfToDouble(depthImage[py * 64 + px]), 0.02 * depth) << "depth at " << px << "," << py;
        const double fade = std::exp(-attenuation * depth);
        const double fog = std::exp(-D3DXVec3LengthSq(&toWater) * fogDensity * fogDensity);
        const Pixel pixel = image.At(px, py);
        const double red = fresnel * fog, green = (1 - fade) * (1 - fresnel) * fog, blue = 1 - fog;
        EXPECT_NEAR(255 * red, pixel.r, 3) << "Fresnel at " << px << "," << py << ": " << pixel;
        EXPECT_NEAR(255 * green, pixel.g, 3) << "refraction fade at " << px << "," << py << ": " << pixel;
        EXPECT_NEAR(255 * blue, pixel.b, 3) << "fog at " << px << "," << py << ": " << pixel;
    }
}

TEST_F(WaterSurfaceTest, TheModePicksTheSizeFamilyAndTheKeysSetTheSizes)
{
    // Full quality reads the ".Hi." sizes, reduced quality the ".Low." ones
    // and the pond's low-quality keys. The sizes are the keys' own, however
    // small the 64 x 64 screen: a missing key is made with 512.
    struct Case {
        int mode;
        int reflection[2], depth[2];
        const char* attenuation;
        const char* notCreated;
    } cases[] = {
        {2, {1024, 20}, {24, 24}, "Water.Bump.Attenuation_HiQuality.Max", "Water.Bump.Attenuation_LowQuality.Max"},
        {1, {8, 12}, {512, 512}, "Water.Bump.Attenuation_LowQuality.Max", "Water.Bump.Attenuation_HiQuality.Max"},
    };
    for (const Case& c : cases) {
        TuningControl keys;
        keys.GetValueRef("Water.ReflectionTexture.Hi.Width") = 1024;
        keys.GetValueRef("Water.ReflectionTexture.Hi.Height") = 20;
        keys.GetValueRef("Water.DepthTexture.Hi.Width") = 24;
        keys.GetValueRef("Water.DepthTexture.Hi.Height") = 24;
        keys.GetValueRef("Water.ReflectionTexture.Low.Width") = 8;
        keys.GetValueRef("Water.ReflectionTexture.Low.Height") = 12;
        MakeSurface();
        surface->SetWaterMode(c.mode);
        surface->Setup(&keys);
        EXPECT_EQ(c.mode, surface->GetWaterMode());
        EXPECT_EQ(c.reflection[0], surface->GetReflectionSize()[0]) << c.mode;
        EXPECT_EQ(c.reflection[1], surface->GetReflectionSize()[1]) << c.mode;
        EXPECT_EQ(c.depth[0], surface->GetDepthSize()[0]) << c.mode;
        EXPECT_EQ(c.depth[1], surface->GetDepthSize()[1]) << c.mode;
        EXPECT_EQ(512, surface->GetRefractionSize()[0]) << c.mode;
        EXPECT_EQ(512, surface->GetRefractionSize()[1]) << c.mode;
        // The targets are made at those sizes.
        D3DSURFACE_DESC desc = {};
        ASSERT_NE(nullptr, surface->GetReflectionTarget().GetTexture());
        surface->GetReflectionTarget().GetTexture()->GetLevelDesc(0, &desc);
        EXPECT_EQ(static_cast<UINT>(c.reflection[0]), desc.Width) << c.mode;
        EXPECT_EQ(static_cast<UINT>(c.reflection[1]), desc.Height) << c.mode;
        EXPECT_NE(nullptr, keys.FindLeaf(c.attenuation)) << c.mode;
        EXPECT_EQ(nullptr, keys.FindLeaf(c.notCreated)) << c.mode;
        surface.reset();
    }
}

TEST_F(WaterSurfaceTest, WithoutRenderTargetsSimpleWaterStillShowsWater)
{
    // A pond without its depth pass makes no depth target, so the targets
    // fail twice: the surface falls back to simple water.
    SmallTargets(16);
    MakeSurface();
    surface->GetPond().SetUseRefraction(false);
    DiffuseMap* map = &water->GetMesh(0)->GetMaterial()->GetMapSet().GetDiffuseMap();
    IDirect3DBaseTexture9* own = map->GetFrame(0);
    ASSERT_NE(nullptr, own);
    surface->Setup(&tuning);
    ASSERT_EQ(0, surface->GetWaterMode());
    ASSERT_NE(nullptr, surface->GetTextureMixer());
    ASSERT_EQ(1u, map->GetFrameCount());
    EXPECT_EQ(surface->GetSimpleWaterTexture()->GetTexture(), map->GetFrame(0));
    EXPECT_FLOAT_EQ(0.003f, tuning.GetValueRef("Water.TextureMixer.MoveSpeed1.X"));
    // "Alpha" past 1 gives a full opacity byte, not a wrapped dark one.
    tuning.GetValueRef("Water.TextureMixer.Alpha") = 1.5f;
    tuning.CallChangeHandlers("Water.TextureMixer.Alpha");
    EXPECT_EQ(255, map->GetAlpha());
    tuning.GetValueRef("Water.TextureMixer.Alpha") = 0.5f;
    tuning.CallChangeHandlers("Water.TextureMixer.Alpha");
    EXPECT_EQ(127, map->GetAlpha());
    tuning.GetValueRef("Water.TextureMixer.Alpha") = 1.0f;
    tuning.CallChangeHandlers("Water.TextureMixer.Alpha");

    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    camera->Apply(dev);
    surface->RenderTextures(camera);
    surface->BlurAndRender();
    const Pixel centre = ReadBack().At(32, 40);
    EXPECT_FALSE(centre.Near(0, 0, 0, 8)) << "the water object is drawn: " << centre;
}

TEST_F(WaterSurfaceTest, AWaterObjectWithoutAMeshDrawsNothing)
{
    GeomObject empty("Water_high01");
    CWaterfallPond pond;
    EXPECT_EQ(E_FAIL, pond.GetSurface().Create(&empty));
    EXPECT_EQ(E_FAIL, pond.GetSurface().Create(nullptr));
    pond.SetEffectFileName("JapaneseWater.fx");
    pond.SetCamera(camera);
    camera->Apply(dev);
    pond.Render();
    EXPECT_NE(nullptr, pond.GetEffect()) << "the effect is there; only the surface is empty";

    // The surface copied from the real water lies in world space.
    WaterSurfaceObject copy;
    ASSERT_EQ(S_OK, copy.Create(water));
    EXPECT_EQ(4u, copy.GetVertexCount());
    EXPECT_EQ(2u, copy.GetTriangleCount());
    const float* v = static_cast<const float*>(copy.GetVertices()->GetData(false));
    EXPECT_FLOAT_EQ(5.0f, v[2]) << "translated to the water's height";
    EXPECT_EQ(12u, copy.GetIndices()->GetSize());
}

TEST_F(WaterSurfaceTest, TheWaterPassesPutTheRenderStatesBack)
{
    SmallTargets(16);
    MakeSurface();
    surface->Setup(&tuning);
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    surface->AddUnderwaterObject(scene->GetGeomObject("Bed"));
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    const std::pair<D3DRENDERSTATETYPE, DWORD> before[] = {
        {D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CLIPPLANEENABLE, 0},    {D3DRS_CULLMODE, D3DCULL_CCW}};
    for (const auto& s : before)
        states->SetRenderState(s.first, s.second);
    camera->Apply(dev);
    surface->RenderTextures(camera);
    for (const auto& s : before) {
        EXPECT_EQ(s.second, states->GetRenderState(s.first)) << "after the textures, state " << s.first;
        DWORD onDevice = 0;
        dev->GetRenderState(s.first, &onDevice);
        EXPECT_EQ(s.second, onDevice) << "after the textures, state " << s.first;
    }
    surface->BlurAndRender();
    for (const auto& s : before)
        EXPECT_EQ(s.second, states->GetRenderState(s.first)) << "after the water, state " << s.first;
}

TEST_F(WaterSurfaceTest, TheReflectionDepthPassDrawsTheMirroredObjects)
{
    SmallTargets(32);
    MakeSurface();
    CWaterfallPond& pond = surface->GetPond();
    pond.SetUseReflectionDepth(true);
    surface->Setup(&tuning);
    GeomObject* canopy = scene->GetGeomObject("Canopy");
    surface->AddAbovewaterObject(canopy);
    pond.AddReflectionDepthObject(canopy);
    EXPECT_EQ(nullptr, pond.GetReflectionDepthTexture()) << "made by the first drawing";
    camera->Apply(dev);
    surface->RenderTextures(camera);
    surface->BlurAndRender();
    ASSERT_NE(nullptr, pond.GetEffect()) << pond.GetEffectErrors();
    EXPECT_NE(nullptr, pond.GetHandle(CWaterfallPond::TextureReflectionDepth));
    IDirect3DTexture9* depth = pond.GetReflectionDepthTexture();
    ASSERT_NE(nullptr, depth);
    EXPECT_EQ(depth, pond.GetReflectionDepthTexture()) << "kept from frame to frame";

    // The target is cleared to 1 (half float 0x3C00); the canopy seen in
    // the mirror writes its depth.
    long cleared = 0, drawn = 0;
    CountHalfTexels(depth, &cleared, &drawn);
    EXPECT_GT(cleared, 0);
    EXPECT_GT(drawn, 4) << "the mirrored canopy";
}

namespace {

// The debug groups the layer makes of the water's events, in order: "+name"
// when one begins, "-name" when it ends.
void GLAPIENTRY CollectGroups(GLenum source, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                              const void* user)
{
    if (source != GL_DEBUG_SOURCE_APPLICATION ||
        (type != GL_DEBUG_TYPE_PUSH_GROUP && type != GL_DEBUG_TYPE_POP_GROUP))
        return;
    auto* out = static_cast<std::vector<std::string>*>(const_cast<void*>(user));
    out->push_back((type == GL_DEBUG_TYPE_PUSH_GROUP ? "+" : "-") +
                   (length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message)));
}

}  // namespace

// A graphics debugger shows the water's passes by name: the two texture
// passes, the reflection's blur, and the surface with its depth pass inside;
// the reflection's own depth pass has no event.
TEST_F(WaterSurfaceTest, TheWaterPassesSitInsideTheirDebugEvents)
{
    SmallTargets(32);
    tuning.GetValueRef("Water.ReflectionTexture.Smooth.TotalBlur") = 2;
    MakeSurface();
    surface->GetPond().SetUseReflectionDepth(true);
    surface->Setup(&tuning);
    ASSERT_EQ(2, surface->GetWaterMode());
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    surface->AddUnderwaterObject(scene->GetGeomObject("Bed"));
    surface->GetPond().AddReflectionDepthObject(scene->GetGeomObject("Boulder"));
    camera->Apply(dev);
    std::vector<std::string> groups;
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(&CollectGroups, &groups);
    surface->RenderTextures(camera);
    surface->BlurAndRender();
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
    const std::vector<std::string> want = {
        "+Render_water_reflection_texture", "-Render_water_reflection_texture",
        "+Render_water_refraction_texture", "-Render_water_refraction_texture",
        "+Blur_water_reflection",           "-Blur_water_reflection",
        "+Render_water",                    "+Render_water_depth_texture",
        "-Render_water_depth_texture",      "-Render_water"};
    EXPECT_EQ(want, groups);
}

TEST_F(WaterSurfaceTest, WhatTheWaterMadeGoesWithIt)
{
    // Each object counts one reference of its own; the test takes one more
    // and, once the owner is gone, gives back the last.
    auto onlyReference = [](IUnknown* object) {
        object->AddRef();
        return object;
    };
    SmallTargets(16);
    MakeSurface();
    surface->Setup(&tuning);
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    surface->AddUnderwaterObject(scene->GetGeomObject("Bed"));
    camera->Apply(dev);
    surface->RenderTextures(camera);
    surface->BlurAndRender();
    ASSERT_NE(nullptr, surface->GetPond().GetEffect());
    IUnknown* owned[] = {onlyReference(surface->GetPond().GetEffect()),
                         onlyReference(surface->GetReflectionTarget().GetTexture()),
                         onlyReference(surface->GetRefractionTarget().GetTexture()),
                         onlyReference(surface->GetPond().GetDepthTexture())};
    Material* rock = scene->GetGeomObject("Boulder")->GetMesh(1)->GetMaterial();
    surface.reset();
    for (IUnknown* object : owned)
        EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(rock, scene->GetGeomObject("Boulder")->GetMesh(1)->GetMaterial()) << "its own material back";

    // The spray's vertex buffer goes with its renderer.
    IUnknown* buffer = nullptr;
    {
        CWaterParticleRenderer renderer;
        renderer.CreateBuffers();
        ASSERT_NE(nullptr, renderer.GetVertexBuffer());
        buffer = onlyReference(renderer.GetVertexBuffer());
    }
    EXPECT_EQ(0u, buffer->Release());
}

// The passes draw only what can show through the water: the lantern beside a
// small pool is in view, but its mirror image lies outside the part of the
// screen the water covers, so the reflection leaves it out while the boulder
// over the water is drawn.
TEST_F(WaterSurfaceTest, WhatCannotShowThroughTheWaterIsLeftOut)
{
    Load(Pool(6, true));
    SmallTargets(64);
    MakeSurface();
    surface->Setup(&tuning);
    GeomObject* lantern = scene->GetGeomObject("Lantern");
    ASSERT_NE(nullptr, lantern);
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    surface->AddAbovewaterObject(lantern);
    camera->Apply(dev);
    surface->RenderTextures(camera);

    // The lantern's mirror image (about z = 5) is in the camera's view, but
    // beside the water's rectangle (+x is to the left of this camera).
    const WaterViewRect& rect = surface->GetViewRect();
    ASSERT_TRUE(rect.valid);
    D3DXVECTOR4 clip;
    const D3DXVECTOR3 mirrored(20, 0, -5);
    const D3DXMATRIX vp = camera->view * camera->projection;
    D3DXVec3Transform(&clip, &mirrored, &vp);
    ASSERT_LT(clip.x / clip.w, rect.left - 0.05f);
    ASSERT_GT(clip.x / clip.w, -0.85f);

    const Image reflection = ReadTexture(surface->GetReflectionTarget().GetTexture());
    auto count = [&](int r, int g, int b) {
        return std::count_if(reflection.pixels.begin(), reflection.pixels.end(),
                             [&](const Pixel& p) { return p.Near(r, g, b, 40); });
    };
    EXPECT_GT(count(0xC0, 0x80, 0x40), 4) << "the mirrored boulder";
    EXPECT_EQ(0, count(0x20, 0x40, 0xE0)) << "the lantern cannot show in the water";

    // Nothing stays narrowed after the passes.
    D3DXPLANE left[kMaxExtraCullPlanes];
    EXPECT_EQ(0, GetExtraCullPlanes(left));
}


// A mirrored camera turns its picture upside down: with the pool low on the
// screen, what it reflects lies low in the picture too and is still drawn.
TEST_F(WaterSurfaceTest, APoolLowOnTheScreenStillReflectsWhatIsAboveIt)
{
    Load(Pool(6, false, 22));
    SmallTargets(64);
    MakeSurface();
    surface->Setup(&tuning);
    surface->AddAbovewaterObject(scene->GetGeomObject("Boulder"));
    camera->Apply(dev);
    surface->RenderTextures(camera);
    const WaterViewRect& rect = surface->GetViewRect();
    ASSERT_TRUE(rect.valid);
    ASSERT_LT(rect.top, -0.1f) << "the whole rectangle lies in the lower half";
    const Image reflection = ReadTexture(surface->GetReflectionTarget().GetTexture());
    EXPECT_GT(std::count_if(reflection.pixels.begin(), reflection.pixels.end(),
                            [](const Pixel& p) { return p.Near(0xC0, 0x80, 0x40, 40); }),
              4)
        << "the mirrored boulder";
}
