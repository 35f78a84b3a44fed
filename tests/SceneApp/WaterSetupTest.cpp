// The application's water set-up on a small written scene: each water level
// stands on its own, and the graphics quality picks the surfaces' mode.
#include <gtest/gtest.h>

#include "../Water/WaterTestScene.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Quillfern.h"
#include "ShallowWater.h"
#include "WrittenSceneApp.h"

using namespace SceneWriter;
using water_test::Flat;

namespace {

// The lower water with the boat on it; the upper water is missing.
SceneFile LowerWaterOnly()
{
    SceneFile scene;
    scene.AddImage("water.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF3060A0)));
    AddTextureMap(scene.AddMaterial("Water", MaterialColors::White()), "Diffuse", "water.tga");
    AddTextureMap(scene.AddMaterial("Boat", MaterialColors::White()), "Diffuse", "water.tga");
    AddMesh(AddMeshFrame(scene.AddObject("Water_low01", "", Translation(0, 0, 5)), 0), Flat("Water", 60, 0));
    AddMesh(AddMeshFrame(scene.AddObject("Boat01", "", Identity()), 0), Flat("Boat", 3, 6));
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
        WriteScene("lower.sss", LowerWaterOnly());
    }
};

}  // namespace

TEST_F(WaterSetupTest, AMissingUpperWaterLeavesTheLowerOneAndQualityPicksTheMode)
{
    struct Case {
        bool highQuality;
        int mode;
    } cases[] = {{true, 2}, {false, 1}};
    for (const Case& c : cases) {
        LoadApp();
        app->m_bHighQuality = c.highQuality;
        const size_t start = g_Log.GetText().size();
        app->InitWater();
        const std::string log = g_Log.GetText().substr(start);
        EXPECT_NE(std::string::npos, log.find("FAILED to find water object: Water_high01\n")) << log;
        EXPECT_EQ(nullptr, app->m_pWater[0]);
        ASSERT_NE(nullptr, app->m_pWater[1]) << "the lower water is set up all the same";
        ShallowWater& low = *app->m_pWater[1];
        EXPECT_EQ(c.mode, low.GetWaterMode());
        EXPECT_EQ(app->m_pMainScene->GetGeomObject("Water_low01"), nullptr) << "the surface draws it now";
        ASSERT_EQ(1u, low.GetUnderwaterRecords().size()) << "the boat, from the lower lists";
        EXPECT_EQ("Boat01", low.GetUnderwaterRecords()[0].object->name);
        app->DeleteScene();
        app.reset();
    }
}
