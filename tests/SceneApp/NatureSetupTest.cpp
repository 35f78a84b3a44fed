// The application's leaves and sun-ray set-up on a small written scene: the
// foliage stays the scene's below medium quality and becomes leaves with its
// kind's keys above it; the shafts get their blending, material copies and
// list, and a tuning text without their keys gives the built-in values.
#include <gtest/gtest.h>

#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Leaves.h"
#include "Quillfern.h"
#include "SunRays.h"
#include "WrittenSceneApp.h"

using namespace SceneWriter;

namespace {

// A 2 x 2 square in the object's xz plane, in the leaf cards' vertex layout.
MeshData Square(const std::string& material)
{
    MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = kPositionNormalTex2;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v;
        v.position[0] = c[0];
        v.position[2] = c[1];
        v.uv[0][0] = v.uv[1][0] = (c[0] + 1) / 2;
        v.uv[0][1] = v.uv[1][1] = (1 - c[1]) / 2;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

// Foliage of both shipped kinds, a numbered shaft and one whose name only
// begins like a shaft's.
SceneFile Glade()
{
    SceneFile scene;
    scene.AddImage("leaf.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF00FF00)));
    AddTextureMap(scene.AddMaterial("Leaf", MaterialColors::White()), "Diffuse", "leaf.tga");
    AddTextureMap(scene.AddMaterial("Ray", MaterialColors::White()), "DiffuseAlpha", "leaf.tga");
    for (const char* name : {"Oak_leaves01", "Fir01"})
        AddMesh(AddMeshFrame(scene.AddObject(name, "", Identity()), 0), Square("Leaf"));
    for (const char* name : {"bb_Ray01", "bb_Ray02x"})
        AddMesh(AddMeshFrame(scene.AddObject(name, "", Identity()), 0), Square("Ray"));
    scene.AddCamera("Cam", CameraWorld({0, -40, 30}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 1.0f, 1000.0f));
    return scene;
}

class NatureSetupTest : public WrittenSceneApp {
protected:
    void SetUp() override
    {
        WrittenSceneApp::SetUp();
        WriteScene("glade.sss", Glade());
    }
};

}  // namespace

TEST_F(NatureSetupTest, FoliageStaysTheScenesBelowMediumQualityAndSwaysAboveIt)
{
    for (bool medium : {false, true}) {
        LoadApp(true);
        app->m_bMediumQuality = medium;
        app->InitLeaves();
        Scene* scene = app->m_pMainScene;
        ASSERT_EQ(2u, app->m_LeavesList.size());
        GeomObject* oak = app->m_LeavesList[0].objects.at(0);
        GeomObject* fir = app->m_LeavesList[1].objects.at(0);
        // Drawn without blending either way: by the scene or by the leaves.
        for (GeomObject* object : {oak, fir}) {
            EXPECT_TRUE(object->alphaBlendOverride);
            EXPECT_FALSE(object->alphaBlendEnable);
        }
        LeavesController* leaves = app->GetLeavesController();
        ASSERT_NE(nullptr, leaves);
        if (!medium) {
            EXPECT_EQ(0u, leaves->GetLeavesCount());
            EXPECT_EQ(oak, scene->GetGeomObject("Oak_leaves01"));
            EXPECT_EQ(fir, scene->GetGeomObject("Fir01"));
        } else {
            EXPECT_EQ(2u, leaves->GetLeavesCount());
            EXPECT_EQ(nullptr, scene->GetGeomObject("Oak_leaves01"));
            Leaves* tree = leaves->FindLeaves("Oak_leaves01");
            Leaves* firs = leaves->FindLeaves("Fir01");
            ASSERT_NE(nullptr, tree);
            ASSERT_NE(nullptr, firs);
            EXPECT_FLOAT_EQ(0.6f, tree->waveDistortX.x);
            EXPECT_FLOAT_EQ(0.5f, tree->windMinScale);
            EXPECT_FLOAT_EQ(0.7f, tree->windMaxScale);
            EXPECT_FLOAT_EQ(0.2f, tree->windChangeFrequency);
            EXPECT_FLOAT_EQ(0.0f, firs->waveFrequency);
            // A key of one kind reaches only that kind's leaves.
            app->m_Tuning.GetValueRef("Leaves.Tree.WaveFrequency") = 3.0f;
            app->m_Tuning.CallChangeHandlers("Leaves.Tree.WaveFrequency");
            EXPECT_FLOAT_EQ(3.0f, tree->waveFrequency);
            EXPECT_FLOAT_EQ(0.0f, firs->waveFrequency);
            // The fog of the tuning text: squared exponential, density 0.
            EXPECT_EQ(2, leaves->GetFogParameters().mode);
            EXPECT_FLOAT_EQ(146000.0f, leaves->GetFogParameters().linearEnd);
        }
        app->DeleteScene();
        app.reset();
    }
}

TEST_F(NatureSetupTest, ShaftsBlendAddTheirOwnMaterialsAndTakeTheBuiltInValuesWithoutKeys)
{
    LoadApp(false);
    app->InitSunRays();
    Scene* scene = app->m_pMainScene;
    GeomObject* ray = scene->GetGeomObject("bb_Ray01");
    GeomObject* lookalike = scene->GetGeomObject("bb_Ray02x");
    ASSERT_NE(nullptr, ray);
    ASSERT_NE(nullptr, lookalike);
    // Both draw additively from the rays' list, each with a material of its
    // own; only the numbered one is a ray, hidden until it is switched on.
    EXPECT_EQ(2u, app->GetSunRayRenderList().size());
    for (GeomObject* object : {ray, lookalike}) {
        for (size_t i = 0; i < scene->renderQueue.GetSize(); ++i)
            EXPECT_NE(object->GetPart(0), scene->renderQueue.GetEntry(i)) << object->name;
        EXPECT_TRUE(object->alphaBlendOverride && object->alphaBlendEnable);
        EXPECT_TRUE(object->srcBlendOverride);
        EXPECT_EQ(static_cast<DWORD>(D3DBLEND_SRCALPHA), object->srcBlend);
        EXPECT_TRUE(object->destBlendOverride);
        EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), object->destBlend);
        EXPECT_TRUE(object->alphaTestOverride);
        EXPECT_EQ(0u, object->alphaTestEnable);
        EXPECT_EQ("Ray_" + object->name, object->GetMesh(0)->GetMaterial()->GetName());
        EXPECT_EQ(object->GetMesh(0)->GetMaterial(), scene->GetMaterial("Ray_" + object->name));
    }
    EXPECT_FALSE(ray->visible);
    EXPECT_EQ(0u, ray->zWriteEnable);
    EXPECT_TRUE(lookalike->visible);
    SunRays* rays = app->GetSunRays();
    ASSERT_NE(nullptr, rays);
    ASSERT_EQ(1u, rays->GetRays().size());
    EXPECT_EQ(ray, rays->GetRays().front().object);
    // Without their keys in the tuning text the rays take the built-in values.
    EXPECT_EQ(5, rays->GetRayCountMin());
    EXPECT_EQ(9, rays->GetRayCountMax());
    EXPECT_FLOAT_EQ(1.0f, rays->GetRays().front().maxOpacity);
    EXPECT_FLOAT_EQ(1000.0f, rays->GetRays().front().hideDistanceMin);
    EXPECT_FLOAT_EQ(4000.0f, rays->GetRays().front().hideDistanceMax);
    EXPECT_FLOAT_EQ(14.0f, app->m_Tuning.GetValueRef("SunRays.LifeTime.Min"));
    // The camera 40 units from the axis is within the hide distance: the ray,
    // switched on by the first update, shows with opacity 0.
    app->m_bSunRays = true;
    scene->currentCamera = scene->GetCamera("Cam");
    app->UpdateSunRays();
    EXPECT_EQ(1u, rays->GetActiveCount());
    EXPECT_TRUE(ray->visible);
    EXPECT_EQ(0, ray->GetMesh(0)->GetMaterial()->GetMapSet().GetDiffuseAlphaMap().GetAlpha());
}
