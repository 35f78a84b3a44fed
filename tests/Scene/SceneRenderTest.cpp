// A scene written by the scene-file writer, loaded and drawn on the headless
// device: a terrain patch lit by its light map, an object moved by key
// frames, a billboard, a far sky and a camera on a key-frame flight. The
// pixels at the projected points of the objects must show their colours.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/CDeviceStateDump.h"
#include "Engine/Camera.h"
#include "Engine/FarObject.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;
using graphics_test::Image;
using graphics_test::Pixel;
using scene_test::SceneFolder;

namespace {

// A square in the object's xz plane, side 2 * half, facing -y (or +y, as a
// "bb2_" billboard must: its local y axis turns toward the camera).
MeshData Square(const std::string& material, float half, int format = kPositionNormalTex1, bool facePlusY = false) {
    MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = format;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v;
        v.position[0] = c[0] * half;
        v.position[2] = c[1] * half;
        v.normal[1] = -1;
        v.normal[2] = 0;
        v.uv[0][0] = v.uv[1][0] = (c[0] + 1) / 2;
        v.uv[0][1] = v.uv[1][1] = (1 - c[1]) / 2;
        mesh.vertices.push_back(v);
    }
    if (facePlusY)
        mesh.indices = {0, 2, 1, 0, 3, 2};
    else
        mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

std::string Solid(uint32_t argb) {
    return EncodeTga(4, 4, std::vector<uint32_t>(16, argb));
}

SceneFile Valley() {
    SceneFile scene;
    scene.AddImage("ground.tga", Solid(0xFFC86432));  // 200, 100, 50
    scene.AddImage("shade.tga", Solid(0xFF808080));   // light map 128
    scene.AddImage("green.tga", Solid(0xFF00FF00));
    scene.AddImage("red.tga", Solid(0xFFFF0000));
    scene.AddImage("sky.tga", Solid(0xFF0000FF));
    auto& ground = scene.AddMaterial("Ground", MaterialColors::White());
    AddTextureMap(ground, "Diffuse", "ground.tga", 0);
    AddTextureMap(ground, "Light", "shade.tga", 1);
    AddTextureMap(scene.AddMaterial("Green", MaterialColors::White()), "Diffuse", "green.tga");
    AddTextureMap(scene.AddMaterial("Red", MaterialColors::White()), "Diffuse", "red.tga");
    AddTextureMap(scene.AddMaterial("Sky", MaterialColors::White()), "Diffuse", "sky.tga");

    auto& terrain = scene.AddObject("Terrain", "Scene Root", Identity());
    AddMesh(AddMeshFrame(terrain, 0), Square("Ground", 2, kPositionNormalTex2));

    auto& mover = scene.AddObject("Mover", "Scene Root", Translation(-1, -1, 0));
    AddMatrixKey(*mover.mutable_object(), 1000, Translation(1, -1, 0));
    AddMesh(AddMeshFrame(mover, 0), Square("Green", 0.2f));

    // Turned edge-on to the camera in the file; the billboard turns it back.
    auto& flag = scene.AddObject("bb2_Flag", "", Multiply(RotationZ(1.5707964f), Translation(1.2f, -1, 0.8f)));
    AddMesh(AddMeshFrame(flag, 0), Square("Red", 0.2f, kPositionNormalTex1, true));

    auto& sky = scene.AddObject("Sky", "", Translation(0, 100000, 0));
    AddMesh(AddMeshFrame(sky, 0), Square("Sky", 200000));

    scene.AddLight("Sun", ScenePack::Light::DIRECTIONAL, CameraWorld({0, -10, 10}, {0, 0, 0}));
    auto& camera = scene.AddCamera("Camera01_1", CameraWorld({0, -6, 0}, {0, 0, 0}),
                                   PerspectiveFovLH(0.9f, 1.0f, 0.1f, 1000.0f));
    AddMatrixKey(*camera.mutable_object(), 1000, CameraWorld({0, -4, 0}, {0, 2, 0}));
    return scene;
}

class SceneRenderTest : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }

    // Where a world point lands on the screen under the camera.
    static void Project(Camera* camera, const D3DXVECTOR3& p, int* x, int* y) {
        D3DXMATRIX vp;
        D3DXMatrixMultiply(&vp, &camera->view, &camera->projection);
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &p, &vp);
        *x = static_cast<int>((clip.x / clip.w + 1) * 0.5f * 64);
        *y = static_cast<int>((1 - clip.y / clip.w) * 0.5f * 64);
    }
};

}  // namespace

TEST_F(SceneRenderTest, WrittenSceneDrawsWhereItsObjectsAre) {
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(0);
    SceneFolder folder;
    folder.Write("valley.sss", Valley());
    Scene scene(dev);
    scene.LoadScene("valley.sss", nullptr);
    Camera* camera = scene.GetCamera("Camera01_1");
    ASSERT_EQ(scene.currentCamera, camera);
    GeomObject* sky = scene.GetGeomObject("Sky");
    ASSERT_NE(sky, nullptr);
    // The sky draws as a far object: first, never cut by the far plane. Its
    // mesh lies beyond the camera's far plane, so frustum culling is off for
    // it, as the application does for its sky.
    sky->GetMesh(0)->SetVisibilityTests(false);
    scene.renderQueue.Remove(sky);
    FarObject far(sky);
    scene.renderQueue.Add(&far);

    GeomObject* mover = scene.GetGeomObject("Mover");
    mover->StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
    camera->StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
    GetGlobalTimer()->SetTime(0.5f);
    scene.Update();

    // Half-way through the flight the camera stands at y = -5.
    EXPECT_NEAR(camera->worldMatrix._42, -5, 1e-3);
    EXPECT_NEAR(mover->worldMatrix._41, 0, 1e-3);

    Image image = ReadBack();
    IDirect3DSurface9* bb = nullptr;
    if (dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK) {
        D3DXSaveSurfaceToFileA("scene_render.png", D3DXIFF_PNG, bb, nullptr, nullptr);
        bb->Release();
    }
    int x, y;
    Project(camera, D3DXVECTOR3(0, -1, 0), &x, &y);
    EXPECT_TRUE(image.At(x, y).Near(0, 255, 0)) << "mover " << image.At(x, y);
    Project(camera, D3DXVECTOR3(-1.2f, 0, -1.2f), &x, &y);
    // 200, 100, 50 modulated by the light map's 128.
    EXPECT_TRUE(image.At(x, y).Near(100, 50, 25, 4)) << "terrain " << image.At(x, y);
    Project(camera, D3DXVECTOR3(1.2f, -1, 0.8f), &x, &y);
    EXPECT_TRUE(image.At(x, y).Near(255, 0, 0)) << "billboard " << image.At(x, y);
    // Beyond the terrain's edge only the far sky is left.
    EXPECT_TRUE(image.At(1, 1).Near(0, 0, 255)) << "sky " << image.At(1, 1);
}

TEST_F(SceneRenderTest, TextureCacheHoldsOneReferencePerEntry) {
    IDirect3DTexture9* first = SolidTexture(0xFF112233);
    IDirect3DTexture9* second = SolidTexture(0xFF445566);
    {
        Scene scene(dev);
        scene.AddCachedTexture("a.dds", 0, first);
        EXPECT_EQ(scene.FindCachedTexture("a.dds", 0), first);
        EXPECT_EQ(scene.FindCachedTexture("a.dds", 1), nullptr);
        first->AddRef();
        EXPECT_EQ(first->Release(), 2u);  // the fixture's and the cache's
        // Replacing gives the old texture's reference back.
        scene.AddCachedTexture("a.dds", 0, second);
        first->AddRef();
        EXPECT_EQ(first->Release(), 1u);
        scene.AddCachedTexture("a.dds", 0, second);  // the same again: still one
        second->AddRef();
        EXPECT_EQ(second->Release(), 2u);
    }
    second->AddRef();
    EXPECT_EQ(second->Release(), 1u);  // the scene released its reference
}

TEST_F(SceneRenderTest, ScreenRectangleOfAnObject) {
    SceneFile file;
    file.AddMaterial("Green", MaterialColors::White());
    auto& inside = file.AddObject("Inside", "", Identity());
    AddMesh(AddMeshFrame(inside, 0), Square("Green", 0.5f));
    // Far to the camera's left (+x is on the left when looking along +y).
    auto& edge = file.AddObject("Edge", "", Translation(2.6f, 0, 0));
    AddMesh(AddMeshFrame(edge, 0), Square("Green", 1));
    auto& gone = file.AddObject("Gone", "", Translation(0, -20, 0));
    AddMesh(AddMeshFrame(gone, 0), Square("Green", 0.5f));
    file.AddCamera("Camera01_1", CameraWorld({0, -5, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 100.0f));
    SceneFolder folder;
    folder.Write("rect.sss", file);
    Scene scene(dev);
    scene.LoadScene("rect.sss", nullptr);
    Camera* camera = scene.currentCamera;
    camera->Apply(dev);
    float minX, minY, maxX, maxY;
    scene.GetGeomObject("Inside")->GetScreenRect(camera, &minX, &minY, &maxX, &maxY);
    int x0, y0, x1, y1;
    Project(camera, D3DXVECTOR3(0.5f, 0, 0.5f), &x0, &y0);
    Project(camera, D3DXVECTOR3(-0.5f, 0, -0.5f), &x1, &y1);
    EXPECT_NEAR(minX, x0, 1);
    EXPECT_NEAR(maxX, x1, 1);
    EXPECT_NEAR(minY, y0, 1);
    EXPECT_NEAR(maxY, y1, 1);
    // Crossing the left edge: the clamped intersection is the left edge.
    scene.GetGeomObject("Edge")->GetScreenRect(camera, &minX, &minY, &maxX, &maxY);
    EXPECT_FLOAT_EQ(minX, 0);
    EXPECT_GT(maxX, 0);
    // Behind the camera and not crossing the side planes: untouched.
    scene.GetGeomObject("Gone")->GetScreenRect(camera, &minX, &minY, &maxX, &maxY);
    EXPECT_FLOAT_EQ(minX, 3.4028235e38f);
    EXPECT_FLOAT_EQ(maxX, 1.1754944e-38f);
}

// A light map authored for set 1 on a mesh that has only set 0: the mesh
// points the map at set 0. The light map is bright on its right half, dark
// on its left; set 0 reads the right half, a missing set 1 would read (0, 0).
TEST_F(SceneRenderTest, LightMapOfAOneSetMeshReadsSetZero) {
    SceneFile file;
    file.AddImage("white.tga", Solid(0xFFFFFFFF));
    file.AddImage("shade.tga", scene_test::SplitShade());
    auto& lit = file.AddMaterial("Lit", MaterialColors::White());
    AddTextureMap(lit, "Diffuse", "white.tga", 0);
    AddTextureMap(lit, "Light", "shade.tga", 1);
    auto& twoSets = file.AddMaterial("LitTwoSets", MaterialColors::White());
    AddTextureMap(twoSets, "Diffuse", "white.tga", 0);
    AddTextureMap(twoSets, "Light", "shade.tga", 1);
    MeshData one = Square("Lit", 2);
    for (Vertex& v : one.vertices) {
        v.uv[0][0] = 0.875f;
        v.uv[0][1] = 0.5f;
    }
    AddMesh(AddMeshFrame(file.AddObject("Patch", "", Identity()), 0), one);
    AddMesh(AddMeshFrame(file.AddObject("Other", "", Translation(0, 50, 0)), 0),
            Square("LitTwoSets", 1, kPositionNormalTex2));
    file.AddCamera("Camera01_1", CameraWorld({0, -6, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 1000.0f));
    SceneFolder folder;
    folder.Write("patch.sss", file);
    Scene scene(dev);
    scene.LoadScene("patch.sss", nullptr);
    GeomObject* patch = scene.GetGeomObject("Patch");
    ASSERT_NE(patch, nullptr);
    Material* material = patch->GetMesh(0)->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMapSet().GetLightMap().GetTexCoordIndex(), 0u);
    // A mesh with both sets keeps the authored one.
    EXPECT_EQ(scene.GetGeomObject("Other")->GetMesh(0)->GetMaterial()->GetMapSet().GetLightMap().GetTexCoordIndex(),
              1u);

    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    scene.Update();
    const Image image = ReadBack();
    EXPECT_TRUE(image.At(32, 32).Near(0xC0, 0xC0, 0xC0, 6)) << image.At(32, 32);
}

// The render-information switch of a mesh: its next draw writes the device
// state and the drawn mesh of each pass into a folder of the log folder,
// then the switch is off again.
TEST_F(SceneRenderTest, RenderInformationDumpsOneDrawOfTheMesh) {
    SceneFile file;
    file.AddImage("green.tga", Solid(0xFF00FF00));
    AddTextureMap(file.AddMaterial("Green", MaterialColors::White()), "Diffuse", "green.tga");
    AddMesh(AddMeshFrame(file.AddObject("Crate", "", Identity()), 0), Square("Green", 1));
    file.AddCamera("Camera01_1", CameraWorld({0, -6, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 1000.0f));
    SceneFolder folder;
    folder.Write("crate.sss", file);
    Scene scene(dev);
    scene.LoadScene("crate.sss", nullptr);
    Mesh* mesh = scene.GetGeomObject("Crate")->GetMesh(0);
    EXPECT_FALSE(mesh->GetRenderInformation()) << "off when built";
    mesh->SetRenderInformation(true);
    EXPECT_TRUE(Mesh(*mesh).GetRenderInformation()) << "copies carry it";

    graphics_test::LogMark mark;
    scene.Update();
    scene.Update();
    const std::string log = mark.Since();
    const std::string line = "Out render information 0 mesh of Crate object";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one draw only";
    EXPECT_FALSE(mesh->GetRenderInformation());

    const std::string dump = CDeviceStateDump("Crate_Mesh00_Pass00").GetFolder();
    std::ifstream states(dump + "/RenderStates.txt");
    EXPECT_TRUE(states.good()) << dump;
    std::ifstream meshFile(dump + "/Mesh.txt");
    ASSERT_TRUE(meshFile.good()) << dump;
    std::stringstream text;
    text << meshFile.rdbuf();
    EXPECT_NE(text.str().find("VertexFormat: 0x00000112\r\nStride: 32\r\nVertices: 4\r\nFaces: 2\r\n"),
              std::string::npos)
        << text.str();
    // The first corner (-1, 0, -1) in the vertex range.
    EXPECT_NE(text.str().find("v 0: -1.000000 0.000000 -1.000000"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("f "), std::string::npos);
}
