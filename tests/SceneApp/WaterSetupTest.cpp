// The application's water set-up on small written scenes: the two surfaces
// and their mode, the simple water a surface without render targets falls
// back to, the waterfall's materials and foam, and the spray's emitters with
// the factor the stored graphics quality gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "../Water/WaterTestScene.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/SystemUtils.h"
#include "Quillfern.h"
#include "ShallowWater.h"
#include "WaterParticleSystem.h"
#include "WrittenSceneApp.h"

using namespace SceneWriter;
using water_test::Flat;

namespace {

void AddFlat(SceneFile& scene, const char* name, const char* material, float half, float z, float x = 0)
{
    AddMesh(AddMeshFrame(scene.AddObject(name, "", Translation(x, 0, z)), 0), Flat(material, half, 0));
}

// The lower water with the boat on it, the upper water unless left out, the
// falls with their foam (the middle stretch is missing) and a second object
// whose two meshes share the foam's material, and the markers of the spray:
// emitter 01 with two whole points (its third lacks a second vector) and an
// emitter 03 that the gap at 02 hides.
SceneFile Valley(bool upperWater)
{
    SceneFile scene;
    scene.AddImage("water.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF3060A0)));
    for (const char* name : {"Water", "Boat", "Falls", "Foam"})
        AddTextureMap(scene.AddMaterial(name, MaterialColors::White()), "Diffuse", "water.tga");
    AddFlat(scene, "Water_low01", "Water", 60, 5);
    if (upperWater)
        AddFlat(scene, "Water_high01", "Water", 20, 40);
    AddMesh(AddMeshFrame(scene.AddObject("Boat01", "", Identity()), 0), Flat("Boat", 3, 6));
    AddFlat(scene, "Waterfall01", "Falls", 5, 20);
    AddFlat(scene, "Waterfall_foam01", "Foam", 5, 21);
    auto& twice = AddMeshFrame(scene.AddObject("Foam_rapids", "", Identity()), 0);
    AddMesh(twice, Flat("Foam", 2, 7));
    AddMesh(twice, Flat("Foam", 1, 8));
    auto marker = [&](const char* name, float x, float z) { AddFlat(scene, name, "Boat", 0.1f, z, x); };
    for (int p = 1; p <= 3; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "Emitter01_main%02i", p);
        marker(name, 10.0f * p, 30);
        std::snprintf(name, sizeof name, "Emitter01_vector01_%02i", p);
        marker(name, 10.0f * p, 31);
        if (p < 3) {
            std::snprintf(name, sizeof name, "Emitter01_vector02_%02i", p);
            marker(name, 10.0f * p, 32);
        }
    }
    for (int p = 1; p <= 2; ++p)
        for (const char* format : {"Emitter03_main%02i", "Emitter03_vector01_%02i", "Emitter03_vector02_%02i"}) {
            char name[32];
            std::snprintf(name, sizeof name, format, p);
            marker(name, 10.0f * p, 33);
        }
    scene.AddCamera("Cam", CameraWorld({0, -40, 30}, {0, 0, 5}), PerspectiveFovLH(0.9f, 1.0f, 1.0f, 1000.0f));
    return scene;
}

class WaterSetupTest : public WrittenSceneApp {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }

    void SetUp() override
    {
        WrittenSceneApp::SetUp();
        EnableAllMapKinds();
        WriteScene("both.sss", Valley(true));
        folder->Write("lower.sss", Valley(false));
    }
    // Small targets keep the passes quick.
    void SmallTargets()
    {
        for (const char* p : {"Water.RefractionTexture.", "Water.ReflectionTexture.", "Water.DepthTexture."})
            for (const char* side : {"Hi.Width", "Hi.Height", "Low.Width", "Low.Height"})
                app->m_Tuning.GetValueRef(std::string(p) + side) = 16;
    }
    std::string Log(size_t start) const { return g_Log.GetText().substr(start); }
};

}  // namespace

TEST_F(WaterSetupTest, BothSurfacesRunAtFullQualityWhateverTheGraphicsQuality)
{
    for (bool highQuality : {true, false}) {
        LoadApp();
        SmallTargets();
        app->m_bHighQuality = highQuality;
        app->InitWater();
        for (int level = 0; level < 2; ++level) {
            ASSERT_NE(nullptr, app->m_pWater[level]) << level;
            EXPECT_EQ(2, app->m_pWater[level]->GetWaterMode()) << "level " << level << " high " << highQuality;
        }
        EXPECT_EQ(nullptr, app->m_pMainScene->GetGeomObject("Water_low01")) << "the surface draws it now";
        ASSERT_EQ(1u, app->m_pWater[1]->GetUnderwaterRecords().size()) << "the boat, from the lower lists";
        EXPECT_EQ("Boat01", app->m_pWater[1]->GetUnderwaterRecords()[0].object->name);
        app->DeleteScene();
        app.reset();
    }
}

TEST_F(WaterSetupTest, AMissingUpperWaterEndsTheSetUp)
{
    sceneName = "lower.sss";
    LoadApp();
    SmallTargets();
    const size_t start = g_Log.GetText().size();
    app->InitWater();
    const std::string log = Log(start);
    EXPECT_NE(std::string::npos, log.find("FAILED to find water object: Water_high01\n")) << log;
    EXPECT_EQ(nullptr, app->m_pWater[0]);
    EXPECT_EQ(nullptr, app->m_pWater[1]) << "the lower level is not set up either";
    EXPECT_NE(nullptr, app->m_pMainScene->GetGeomObject("Water_low01")) << "the scene still draws the lower water";
    EXPECT_EQ(std::string::npos, log.find("Water_low01")) << log;
}

// Render targets no device makes, as the views tool asks for them: both
// surfaces show simple water and build no object lists.
TEST_F(WaterSetupTest, TargetsThatCannotBeMadeFallBackToSimpleWater)
{
    LoadApp();
    SmallTargets();
    for (const char* name : {"Water.RefractionTexture.Hi.Width", "Water.ReflectionTexture.Hi.Width"})
        app->m_Tuning.GetValueRef(name) = 1e6f;
    app->InitWater();
    for (int level = 0; level < 2; ++level) {
        ASSERT_NE(nullptr, app->m_pWater[level]) << level;
        ShallowWater& water = *app->m_pWater[level];
        EXPECT_EQ(0, water.GetWaterMode()) << level;
        EXPECT_NE(nullptr, water.GetSimpleWaterTexture()) << level;
        EXPECT_EQ(nullptr, app->m_UnderwaterLists[level]) << level;
        EXPECT_EQ(nullptr, app->m_AbovewaterLists[level]) << level;
    }
}

TEST_F(WaterSetupTest, TheFallsTakeTheirImagesAndTheFoamIsDrawnOnlyAfterTheWater)
{
    LoadApp();
    Scene* scene = app->m_pMainScene;
    GeomObject* foam = scene->GetGeomObject("Waterfall_foam01");
    GeomObject* rapids = scene->GetGeomObject("Foam_rapids");
    ASSERT_NE(nullptr, foam);
    ASSERT_NE(nullptr, rapids);
    const size_t start = g_Log.GetText().size();
    app->InitWaterfall();
    EXPECT_NE(std::string::npos, Log(start).find("FAILED to find Water_middle01 object.\n")) << Log(start);

    // Both images at the falls' own size, however small the screen.
    IDirect3DTexture9* colour = app->m_WaterfallColorTarget.GetTexture();
    IDirect3DTexture9* depth = app->m_WaterfallDepthTarget.GetTexture();
    ASSERT_NE(nullptr, colour);
    ASSERT_NE(nullptr, depth);
    D3DSURFACE_DESC desc = {};
    colour->GetLevelDesc(0, &desc);
    EXPECT_EQ(1024u, desc.Width);
    EXPECT_EQ(1024u, desc.Height);
    depth->GetLevelDesc(0, &desc);
    EXPECT_EQ(1024u, desc.Width);
    EXPECT_EQ(D3DFMT_R16F, desc.Format);

    // The falling water's material: the images and the shared textures in
    // place of its diffuse maps, under the "Waterfall" effect.
    ASSERT_EQ(1u, app->m_WaterfallMaterials.size());
    Material* falls = app->m_WaterfallMaterials[0];
    EXPECT_EQ(falls, scene->GetGeomObject("Waterfall01")->GetMesh(0)->GetMaterial());
    EXPECT_EQ("Waterfall", falls->GetEffectNameTemplate());
    for (int kind : {MapKindProjection, MapKindEnvironment, MapKindEnvAlpha, MapKindBump})
        EXPECT_TRUE(falls->IsMapPresent(kind)) << kind;
    EXPECT_FALSE(falls->IsMapPresent(MapKindDiffuse));
    EXPECT_FALSE(falls->IsMapPresent(MapKindDiffuseAlpha));
    EXPECT_EQ(colour, falls->GetMapSet().GetProjectionMap().GetFrame(0));
    EXPECT_EQ(depth, falls->GetMapSet().GetMap(MapKindEnvAlpha)->GetFrame(0));
    EXPECT_EQ("WaterfallDepth", app->m_pWaterfallDepthMaterial->GetEffectNameTemplate());

    // The foam looks up the depth image; every object with a mesh of the
    // foam's material is foam, once per such mesh, in name order.
    ASSERT_EQ(1u, app->m_FoamMaterials.size());
    Material* foamMaterial = app->m_FoamMaterials[0];
    EXPECT_EQ("WaterfallFoam", foamMaterial->GetEffectNameTemplate());
    EXPECT_EQ(depth, foamMaterial->GetMapSet().GetProjectionMap().GetFrame(0));
    EXPECT_EQ(std::vector<GeomObject*>({rapids, rapids, foam}), app->m_FoamObjects);

    // The scene never draws the foam: it is neither visible nor in the
    // render list, so it cannot be drawn before the water it lies on.
    auto queued = [&](GeomObject* object) {
        for (size_t i = 0; i < scene->renderQueue.GetSize(); ++i)
            for (int p = 0; p < object->GetPartCount(); ++p)
                if (scene->renderQueue.GetEntry(i) == object->GetPart(p))
                    return true;
        return false;
    };
    EXPECT_TRUE(queued(scene->GetGeomObject("Waterfall01"))) << "the falls stay with the scene";
    for (GeomObject* object : {foam, rapids}) {
        EXPECT_FALSE(queued(object)) << object->name;
        EXPECT_FALSE(object->visible) << object->name;
    }
    app->RenderWater();
    EXPECT_FALSE(foam->visible) << "hidden again after its own drawing";
}

// The stored quality picks the spray's appear-time factor, 5 - quality; a
// stored value outside 0..4 is held to that range when the settings are
// read, so the factor never reaches 0 (a new particle every step) or below.
TEST_F(WaterSetupTest, TheSprayFindsItsEmittersAndTheStoredQualityPicksItsFactor)
{
    const struct {
        const char* stored;
        float factor;
    } cases[] = {{"2: 2", 3}, {"2: 4", 1}, {"2: 5", 1}, {"2: 1000", 1}, {"2: -7", 5}};
    const std::string key = "Software\\Tarvexa\\Quillfern 3D Screensaver";
    for (const auto& c : cases) {
        LoadApp();
        ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "GraphicsQuality", c.stored, true));
        app->LoadStoredSettings();
        const int quality = app->m_Settings.GetItem("GraphicsQuality").GetInt();
        EXPECT_GE(quality, 0) << c.stored;
        EXPECT_LE(quality, 4) << c.stored;
        EXPECT_EQ(quality, app->GetGraphicsQuality()) << c.stored;
        app->m_Tuning.GetValueRef("WaterParticles01.ParticleAppearTimeFrom") = 0.0043f;
        app->m_Tuning.GetValueRef("WaterParticles01.ParticleAppearTimeTo") = 0.0044f;
        for (const char* life : {"WaterParticles01.ParticleLifeTimeFrom", "WaterParticles01.ParticleLifeTimeTo"})
            app->m_Tuning.GetValueRef(life) = 0.5f;
        app->InitWaterParticles();
        ASSERT_EQ(1u, app->m_WaterParticleSystems.size()) << "numbering stops at the first gap";
        CWaterParticleSystem& spray = *app->m_WaterParticleSystems[0];
        EXPECT_EQ(2u, spray.GetEmitter()->GetMainPath().points.size()) << "the third point lacks a vector";
        EXPECT_EQ(2u, spray.GetEmitter()->GetVector2Path().points.size());
        EXPECT_FLOAT_EQ(c.factor, spray.GetParameters()->appearFactor) << c.stored;
        EXPECT_FLOAT_EQ(0.0043f * c.factor, spray.GetParameters()->appearTimeFrom) << c.stored;
        EXPECT_GT(spray.GetParticleCount(), 0) << "warmed up before the first frame";
        EXPECT_LT(spray.GetParticleCount(), 600) << c.stored;
        app->DeleteScene();
        app.reset();
    }
}
