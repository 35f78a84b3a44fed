// The grass controller on a small written scene and the headless device:
// which ground objects it hides, which surface and sample pairs get grass,
// the height map a pair without its own map takes, and the areas drawn far
// to near with those out of view left out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../Water/WaterTestScene.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/TuningControl.h"
#include "GraphicsTestDevice.h"
#include "GrassController.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;

namespace {

std::string Tga(uint32_t argb) { return EncodeTga(4, 4, std::vector<uint32_t>(16, argb)); }

// Two grass grounds 500 apart along x, three blade samples and two cameras:
// one west of both looking east over them, one between them looking east
// at the second only.
SceneFile Meadows()
{
    SceneFile scene;
    scene.AddImage("blade.tga", Tga(0xFF30A030));
    AddTextureMap(scene.AddMaterial("Ground", MaterialColors::White()), "Diffuse", "blade.tga");
    AddTextureMap(scene.AddMaterial("Blade", MaterialColors::White()), "Diffuse", "blade.tga");
    AddMesh(AddMeshFrame(scene.AddObject("Grass_Surface01", "", Identity()), 0), water_test::Flat("Ground", 20));
    AddMesh(AddMeshFrame(scene.AddObject("Grass_Surface02", "", Translation(500, 0, 0)), 0),
            water_test::Flat("Ground", 20));
    for (const char* name : {"Grass_Sample01", "Grass_Sample02", "Grass_Sample03"})
        AddMesh(AddMeshFrame(scene.AddObject(name, "", Translation(0, 0, -100)), 0), water_test::Flat("Blade", 1));
    const auto lens = PerspectiveFovLH(0.9f, 1.0f, 1.0f, 1000.0f);
    scene.AddCamera("West", CameraWorld({-100, 0, 50}, {100, 0, 0}), lens);
    scene.AddCamera("Between", CameraWorld({400, 0, 50}, {500, 0, 0}), lens);
    return scene;
}

std::string ReadContent(const std::string& name)
{
    std::ifstream in(std::string(QF_CONTENT_DIR) + "/RCDATA/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GrassControllerTest : public graphics_test::DeviceTest {
protected:
    void SetUp() override
    {
        graphics_test::DeviceTest::SetUp();
        std::srand(3);
        folder.reset(new scene_test::SceneFolder());
        folder->Write("meadows.sss", Meadows());
        // The first surface's own maps: bright for sample 01, black for
        // sample 02; sample 03 has none and takes sample 01's.
        folder->Write("Grass_Surface01_01.jpg", Tga(0xFFFFFFFF));
        folder->Write("Grass_Surface01_02.jpg", Tga(0xFF000000));
        folder->Write("Grass_Surface02_01.jpg", Tga(0xFFFFFFFF));
        folder->Write("GrassFogExp2.vsh", ReadContent("GrassFogExp2.vsh"));
        scene.reset(new Scene(dev));
        scene->LoadScene("meadows.sss", nullptr);
        ASSERT_NE(nullptr, scene->root);
        scene->root->Update();
        dev->GetDeviceCaps(&caps);
        // Every sample on the first surface, the first alone on the second;
        // 4 x 4 cells, 1, 3 and 2 blades a cell, so each area's vertex count
        // tells which pair it grew from.
        const std::string g = "Grass.Generation.";
        for (const char* sample : {"Grass_Sample01", "Grass_Sample02", "Grass_Sample03"})
            tuning.GetValueRef(g + "Grass_Surface01." + sample) = 1;
        tuning.GetValueRef(g + "Grass_Surface02.Grass_Sample01") = 1;
        tuning.GetValueRef(g + "Grass_Surface02.ShowSurface") = 1;
        for (const char* surface : {"Grass_Surface01", "Grass_Surface02"})
            for (const char* key : {".Subdivisions.WidthCells", ".Subdivisions.HeightCells"})
                tuning.GetValueRef(g + surface + key) = 4;
        tuning.GetValueRef(g + "Quality0.Grass_Surface01_01.GrassPerCell") = 1;
        tuning.GetValueRef(g + "Quality0.Grass_Surface01_03.GrassPerCell") = 3;
        tuning.GetValueRef(g + "Quality0.Grass_Surface02_01.GrassPerCell") = 2;
    }
    void TearDown() override
    {
        grass.reset();
        scene.reset();
        EffectManager::ReleaseInstance();
        folder.reset();
        graphics_test::DeviceTest::TearDown();
    }
    bool Queued(GeomObject* object) const
    {
        for (size_t i = 0; i < scene->renderQueue.GetSize(); ++i)
            for (int p = 0; p < object->GetPartCount(); ++p)
                if (scene->renderQueue.GetEntry(i) == object->GetPart(p))
                    return true;
        return false;
    }
    // The vertex counts of the areas, in the controller's order.
    std::vector<int> Counts() const
    {
        std::vector<int> counts;
        for (const auto& area : grass->GetAreas())
            counts.push_back(area->GetVertexCount());
        return counts;
    }

    std::unique_ptr<scene_test::SceneFolder> folder;
    std::unique_ptr<Scene> scene;
    D3DCAPS9 caps{};
    TuningControl tuning;
    std::unique_ptr<GrassController> grass;
};

}  // namespace

TEST_F(GrassControllerTest, SwitchedOnPairsGrowOnTheirMapsAndHiddenGroundsStillCarryThem)
{
    GeomObject* first = scene->GetGeomObject("Grass_Surface01");
    GeomObject* second = scene->GetGeomObject("Grass_Surface02");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    grass.reset(new GrassController(scene.get(), &caps, &tuning, "Grass", 0, "Ambient.Grass"));
    // 16 blades of sample 01 on its own map; none of sample 02 on its black
    // map; 48 of sample 03 on sample 01's map; 32 on the second ground.
    EXPECT_EQ(std::vector<int>({16 * 4, 48 * 4, 32 * 4}), Counts());
    const std::string g = "Grass.Generation.";
    for (const char* sample : {"Grass_Sample02", "Grass_Sample03"}) {
        ASSERT_NE(nullptr, tuning.FindLeaf(g + "Grass_Surface02." + sample)) << "made, switched off";
        EXPECT_EQ(0.0f, tuning.GetValueRef(g + "Grass_Surface02." + sample));
    }
    // The first ground is hidden (its switch was made with 0), the second
    // shown; both carry grass. The samples are never drawn themselves.
    EXPECT_EQ(0.0f, tuning.GetValueRef(g + "Grass_Surface01.ShowSurface"));
    EXPECT_FALSE(first->visible);
    EXPECT_FALSE(Queued(first));
    EXPECT_TRUE(second->visible);
    EXPECT_TRUE(Queued(second));
    for (const char* name : {"Grass_Sample01", "Grass_Sample02", "Grass_Sample03"})
        EXPECT_FALSE(Queued(scene->GetGeomObject(name))) << name;
    EXPECT_EQ(first, grass->GetAreas()[0]->GetSurface());
    EXPECT_EQ(second, grass->GetAreas()[2]->GetSurface());

    // A pair switched off goes with the next rebuild, which keeps the
    // grounds hidden or shown as they were.
    tuning.GetValueRef(g + "Grass_Surface01.Grass_Sample01") = 0;
    grass->Recreate(0);
    EXPECT_EQ(std::vector<int>({48 * 4, 32 * 4}), Counts());
    EXPECT_FALSE(first->visible);
    EXPECT_TRUE(second->visible);
}

TEST_F(GrassControllerTest, AreasAreDrawnFarToNearAndThoseOutOfViewAreLeftOut)
{
    grass.reset(new GrassController(scene.get(), &caps, &tuning, "Grass", 0, "Ambient.Grass"));
    ASSERT_EQ(3u, grass->GetAreas().size());
    GeomObject* second = scene->GetGeomObject("Grass_Surface02");
    tuning.GetValueRef("Grass.UseFrustumCulling") = 1;
    tuning.CallChangeHandlers("Grass.UseFrustumCulling");
    GrassFogParams fog;
    fog.mode = 2;
    fog.density = 0.5f;
    grass->SetFog(fog);
    // An area takes the frame's fog only when it is drawn.
    auto drawn = [&](const GrassArea& area) { return area.fog.density == 0.5f; };
    auto look = [&](const char* name) {
        for (const auto& area : grass->GetAreas())
            area->fog = GrassFogParams();
        Camera* camera = scene->GetCamera(name);
        ASSERT_NE(nullptr, camera);
        scene->currentCamera = camera;
        camera->Apply(dev);
        dev->BeginScene();
        grass->UpdateDistances();
        dev->EndScene();
    };

    // From the west the second ground is the far one: it comes first, and
    // all three areas are in view.
    look("West");
    const auto& areas = grass->GetAreas();
    EXPECT_EQ(second, areas[0]->GetSurface());
    for (size_t i = 1; i < areas.size(); ++i) {
        EXPECT_NE(second, areas[i]->GetSurface());
        EXPECT_GE(areas[i - 1]->GetDistance(), areas[i]->GetDistance());
    }
    for (const auto& area : areas)
        EXPECT_TRUE(drawn(*area));

    // Between the grounds, looking east: the first ground is now the far
    // one and lies behind the camera.
    look("Between");
    EXPECT_EQ(second, areas[2]->GetSurface());
    EXPECT_GE(areas[0]->GetDistance(), areas[2]->GetDistance());
    EXPECT_FALSE(drawn(*areas[0]));
    EXPECT_FALSE(drawn(*areas[1]));
    EXPECT_TRUE(drawn(*areas[2]));

    // Without culling every area is drawn, seen or not.
    tuning.GetValueRef("Grass.UseFrustumCulling") = 0;
    tuning.CallChangeHandlers("Grass.UseFrustumCulling");
    look("Between");
    for (const auto& area : areas)
        EXPECT_TRUE(drawn(*area));
}
