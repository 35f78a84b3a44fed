// Projected shadows: the texture matrix against the projector's own
// projection, the receivers drawn on the headless device (a black texel
// darkens the frame, the border leaves it alone) and the validation that
// switches the object on.
#include <gtest/gtest.h>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "ProjectionShadows.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;

namespace {

// Texture coordinates of a world point through the matrix, as the device
// computes them from camera-space positions with a projected divide.
D3DXVECTOR2 Projected(const D3DXMATRIX& textureMatrix, const D3DXMATRIX& viewingView, const D3DXVECTOR3& world) {
    D3DXVECTOR4 eye, t;
    D3DXVec3Transform(&eye, &world, &viewingView);
    D3DXVec4Transform(&t, &eye, &textureMatrix);
    return D3DXVECTOR2(t.x / t.w, t.y / t.w);
}

}  // namespace

TEST(ProjectionShadowsMath, TheTextureMatrixFollowsTheProjectorsViewWithVDown) {
    D3DXMATRIX viewing, projectorView, projectorProjection, m;
    const D3DXVECTOR3 eye(30, -40, 20), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&viewing, &eye, &at, &up);
    const D3DXVECTOR3 projector(0, 0, 100), target(10, 5, 0), north(0, 1, 0);
    D3DXMatrixLookAtLH(&projectorView, &projector, &target, &north);
    D3DXMatrixPerspectiveFovLH(&projectorProjection, 0.5f, 1.5f, 1.0f, 1000.0f);
    ASSERT_TRUE(ProjectionShadows::ComputeTextureMatrix(viewing, projectorView, projectorProjection, &m));

    // Every point lands where the projector's own projection puts it, x
    // from [-1, 1] to [0, 1] and y turned to point down.
    const D3DXVECTOR3 points[] = {target, {20, 5, 0}, {10, 15, 0}, {-3, -7, 12}};
    for (const D3DXVECTOR3& p : points) {
        D3DXVECTOR4 clip;
        D3DXMATRIX vp = projectorView * projectorProjection;
        D3DXVec3Transform(&clip, &p, &vp);
        const D3DXVECTOR2 uv = Projected(m, viewing, p);
        EXPECT_NEAR(uv.x, 0.5f + 0.5f * clip.x / clip.w, 1e-4f);
        EXPECT_NEAR(uv.y, 0.5f - 0.5f * clip.y / clip.w, 1e-4f);
    }
    EXPECT_NEAR(Projected(m, viewing, target).x, 0.5f, 1e-4f);
    EXPECT_NEAR(Projected(m, viewing, target).y, 0.5f, 1e-4f);
    // Looking down with north up: north lies at the top of the texture.
    EXPECT_LT(Projected(m, viewing, D3DXVECTOR3(10, 15, 0)).y, 0.5f);

    // A view that cannot be inverted leaves the last matrix as it was.
    D3DXMATRIX zero;
    std::memset(&zero, 0, sizeof(zero));
    const D3DXMATRIX kept = m;
    EXPECT_FALSE(ProjectionShadows::ComputeTextureMatrix(zero, projectorView, projectorProjection, &m));
    EXPECT_EQ(0, std::memcmp(&kept, &m, sizeof(m)));
}

namespace {

// A ground square of side 4 in the xy plane at z = 0, seen from above by
// "Camera01_1"; the projector "Cam_shadow01" looks down on it too, with a
// narrow view that covers only its middle.
SceneFile Yard() {
    SceneFile scene;
    scene.AddImage("ground.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF646464)));
    AddTextureMap(scene.AddMaterial("Ground", MaterialColors::White()), "Diffuse", "ground.tga");
    MeshData square;
    square.material = "Ground";
    const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    for (const auto& c : corners) {
        Vertex v;
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.normal[2] = 1;
        square.vertices.push_back(v);
    }
    square.indices = {0, 1, 2, 0, 2, 3};
    AddMesh(AddMeshFrame(scene.AddObject("Ground01", "Scene Root", Identity()), 0), square);
    scene.AddCamera("Camera01_1", CameraWorld({0, -0.01f, 6}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 100.0f));
    scene.AddCamera("Cam_shadow01", CameraWorld({0.01f, 0, 6}, {0, 0, 0}), PerspectiveFovLH(0.3f, 1.0f, 0.1f, 100.0f));
    return scene;
}

class ProjectionShadowsDraw : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }
    void SetUp() override {
        graphics_test::DeviceTest::SetUp();
        folder.Write("Yard.sss", Yard());
        scene = std::make_unique<Scene>(dev);
        scene->LoadScene("Yard.sss", nullptr);
        if (scene->root) scene->root->Update();
        viewing = scene->GetCamera("Camera01_1");
        projector = scene->GetCamera("Cam_shadow01");
    }
    void TearDown() override {
        scene.reset();
        graphics_test::DeviceTest::TearDown();
    }
    // The frame cleared to 100 grey, then the receivers drawn over it.
    graphics_test::Image Draw(ProjectionShadows& shadows) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF646464, 1.0f, 0);
        viewing->Apply(dev);
        shadows.UpdateTextureMatrix(viewing);
        shadows.RenderShadowedObjects(viewing);
        return ReadBack();
    }
    scene_test::SceneFolder folder;
    std::unique_ptr<Scene> scene;
    Camera* viewing = nullptr;
    Camera* projector = nullptr;
};

}  // namespace

TEST_F(ProjectionShadowsDraw, BlackDarkensGreyAndTheBorderLeaveTheFrameAlone) {
    ASSERT_TRUE(viewing && projector);
    GeomObject* ground = scene->GetGeomObject("Ground01");
    ASSERT_NE(ground, nullptr);
    ProjectionShadows shadows(scene.get());
    shadows.SetCamera(viewing);
    shadows.SetProjectorCamera(projector);
    shadows.AddShadowedObject(ground);
    Material* material = ground->GetMesh(0)->GetMaterial();
    ASSERT_TRUE(shadows.ValidateDevice());
    EXPECT_EQ(ground->GetMesh(0)->GetMaterial(), material);

    // Black everywhere the projector sees: its view (about 0.9 units around
    // the middle) turns black, the rest of the ground takes the border.
    shadows.SetTexture(MakeTexture(4, 4, [](UINT, UINT) { return 0xFF000000u; }));
    graphics_test::Image dark = Draw(shadows);
    EXPECT_LT(dark.At(32, 32).r, 10) << dark.At(32, 32);
    // x = 1.5 on the ground: outside the projector, inside the receiver.
    EXPECT_TRUE(dark.At(51, 32).Near(100, 100, 100, 2)) << dark.At(51, 32);
    EXPECT_GE(dark.At(51, 32).a, 253) << "the frame's alpha stays";
    EXPECT_TRUE(dark.At(2, 2).Near(100, 100, 100, 2)) << dark.At(2, 2);  // beside the ground

    // Mid-grey (0x7F) leaves the frame as it was, white doubles it.
    shadows.SetTexture(SolidTexture(0xFF7F7F7F));
    EXPECT_TRUE(Draw(shadows).At(32, 32).Near(100, 100, 100, 2));
    shadows.SetTexture(SolidTexture(0xFFFFFFFF));
    EXPECT_TRUE(Draw(shadows).At(32, 32).Near(200, 200, 200, 2));
    EXPECT_EQ(ground->GetMesh(0)->GetMaterial(), material);
}

TEST_F(ProjectionShadowsDraw, WithoutItsCamerasOrAValidatedDeviceNothingIsDrawn) {
    GeomObject* ground = scene->GetGeomObject("Ground01");
    ProjectionShadows shadows(scene.get());
    shadows.SetTexture(MakeTexture(4, 4, [](UINT, UINT) { return 0xFF000000u; }));
    shadows.AddShadowedObject(ground);
    const size_t before = g_Log.GetText().size();
    shadows.SetCamera(viewing);
    shadows.SetProjectorCamera(nullptr);
    shadows.AddShadowedObject("Nothing01");
    const std::string log = g_Log.GetText().substr(before);
    EXPECT_NE(log.find("ERROR: Trying to add NULL as proj camera for projection shadows\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR: Trying to add NULL to shadowed objects. Object name: \"Nothing01\"\n"),
              std::string::npos);
    EXPECT_FALSE(shadows.ValidateDevice());
    EXPECT_FALSE(shadows.IsEnabled());
    const D3DXMATRIX identity = shadows.GetTextureMatrix();
    EXPECT_TRUE(Draw(shadows).At(32, 32).Near(100, 100, 100, 1));
    EXPECT_EQ(0, std::memcmp(&identity, &shadows.GetTextureMatrix(), sizeof(identity)));

    // A device that cannot be asked refuses the receivers; with no receiver
    // there would be nothing to ask it about.
    shadows.SetProjectorCamera(projector);
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    EXPECT_FALSE(shadows.ValidateDevice());
    ProjectionShadows empty(scene.get());
    empty.SetCamera(viewing);
    empty.SetProjectorCamera(projector);
    EXPECT_TRUE(empty.ValidateDevice());
    CRenderStateManager::GetInstance()->SetDevice(dev);
    EXPECT_TRUE(shadows.ValidateDevice());
    // A null camera draws nothing and is kept; the next one draws again.
    shadows.RenderShadowedObjects(nullptr);
    EXPECT_LT(Draw(shadows).At(32, 32).r, 10);
}
