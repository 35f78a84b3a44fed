// A skinned square posed by its two bones at two key frames, drawn headless
// once skinned on the CPU by the skeletal animation modifier and once on the
// GPU by the "DiffuseSkin" effect: both pictures show the square where the
// bones put it and agree pixel for pixel within a small tolerance.
#include <gtest/gtest.h>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/SkeletalAnimationModifierSSE.h"
#include "Engine/Timer.h"
#include "SceneTestSupport.h"

#include <cstdlib>
#include <functional>

using namespace SceneWriter;
using graphics_test::Image;
using scene_test::SceneFolder;

namespace {

// A square in the xz plane facing -y: its left edge follows bone 0, its
// right edge bone 1.
MeshData SkinnedSquare()
{
    MeshData mesh;
    mesh.material = "Skin";
    mesh.vertexFormat = kSkinnedTex1;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v;
        v.position[0] = c[0];
        v.position[2] = c[1];
        v.normal[1] = -1;
        v.normal[2] = 0;
        v.uv[0][0] = (c[0] + 1) / 2;
        v.uv[0][1] = (1 - c[1]) / 2;
        v.weights[0] = 1;
        v.weights[1] = v.weights[2] = 0;
        v.bones[0] = c[0] < 0 ? 0 : 1;
        v.bones[1] = v.bones[2] = v.bones[3] = 255;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.bones = {{"Bone01", 0}, {"Bone02", 1}};
    return mesh;
}

SceneFile Puppet()
{
    SceneFile scene;
    scene.AddImage("green.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF00FF00)));
    AddTextureMap(scene.AddMaterial("Skin", MaterialColors::White()), "Diffuse", "green.tga");
    scene.AddObject("Bone01", "", Identity());
    auto& moving = scene.AddObject("Bone02", "", Identity());
    AddMatrixKey(*moving.mutable_object(), 1000, Translation(1, 0, 0));
    // Named to be updated after its bones, so that it is skinned with this
    // frame's pose rather than the last one.
    AddMesh(AddMeshFrame(scene.AddObject("Skin01", "", Identity()), 0), SkinnedSquare());
    scene.AddCamera("Camera01_1", CameraWorld({0, -6, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 1000.0f));
    return scene;
}

class SkinningRenderTest : public graphics_test::DeviceTest {
protected:
    // The effects' shaders hold the device.
    void TearDown() override
    {
        EffectManager::ReleaseInstance();
        DeviceTest::TearDown();
    }

    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }

    // Renders the puppet (or another scene file of the same cast) at the two
    // key frames, skinned on the GPU or CPU; 'inspect' sees the skinned
    // object before the scene goes.
    std::vector<Image> RenderBothPoses(bool hardware, const char* fileName = "puppet.sss",
                                       const std::function<void(GeomObject*)>& inspect = nullptr)
    {
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
        Scene scene(dev);
        scene.LoadScene(fileName, nullptr);
        GeomObject* body = scene.GetGeomObject("Skin01");
        Object* bone = scene.GetObject("Bone02");
        EXPECT_NE(body, nullptr);
        EXPECT_NE(bone, nullptr);
        if (!body || !bone)
            return {};
        SkeletalAnimationModifierSSE modifier(&scene);
        Material* material = body->GetMesh(0)->GetMaterial();
        if (hardware) {
            // The GPU path reads the bind pose as loaded.
            material->SetEffectNameTemplate("DiffuseSkin");
            body->SetEnableHardwareSkinning(true);
            if (!body->GetMesh(0)->GetBoneInfoRange())
                body->GetMesh(0)->CreateBoneInfoBuffer();
        } else {
            body->AddModifier(&modifier);
        }
        // Played once: after its end the bone rests on the last key.
        bone->StartMatrixAnimation(0, 1000, 0, 1, 1, false, false);
        std::vector<Image> images;
        for (float t : {0.0f, 1.25f}) {
            GetGlobalTimer()->SetTime(t);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            scene.Update();
            images.push_back(ReadBack());
        }
        if (!hardware) {
            EXPECT_EQ(modifier.GetBoneCount(), 2u);
        }
        if (inspect)
            inspect(body);
        body->modifiers.clear();
        return images;
    }

    static int Differing(const Image& a, const Image& b)
    {
        int count = 0;
        for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
            if (std::abs(a.pixels[i].g - b.pixels[i].g) > 24 || std::abs(a.pixels[i].r - b.pixels[i].r) > 24)
                ++count;
        return count;
    }
    // Where a world point lands on the 64 x 64 target under the puppet
    // scenes' camera.
    static void Project(const D3DXVECTOR3& point, int* x, int* y)
    {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, -6, 0), at(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.0f, 0.1f, 1000.0f);
        D3DXVECTOR3 screen;
        const D3DXMATRIX viewProjection = view * projection;
        D3DXVec3TransformCoord(&screen, &point, &viewProjection);
        *x = static_cast<int>((screen.x + 1) * 32);
        *y = static_cast<int>((1 - screen.y) * 32);
    }
    static void InspectSkeletalBuffer(Mesh* mesh);
    static int Green(const Image& image)
    {
        int count = 0;
        for (const auto& p : image.pixels)
            count += p.g > 128;
        return count;
    }
};

}  // namespace

TEST_F(SkinningRenderTest, HardwareAndSoftwareSkinningAgreeAtTwoKeyFrames)
{
    SceneFolder folder;
    folder.Write("puppet.sss", Puppet());
    const std::vector<Image> software = RenderBothPoses(false);
    const std::vector<Image> hardware = RenderBothPoses(true);
    ASSERT_EQ(software.size(), 2u);
    ASSERT_EQ(hardware.size(), 2u);
    // The right edge moved from x = 1 to x = 2: the square grew by half.
    const int before = Green(software[0]), after = Green(software[1]);
    EXPECT_GT(before, 200);
    EXPECT_NEAR(static_cast<double>(after) / before, 1.5, 0.1);
    // Beyond the old edge (x = 1.5 in the world) is green only in the second
    // pose.
    int x, y;
    Project(D3DXVECTOR3(1.5f, 0, 0), &x, &y);
    EXPECT_LT(software[0].At(x, y).g, 64);
    EXPECT_GT(software[1].At(x, y).g, 192);
    for (int pose = 0; pose < 2; ++pose) {
        EXPECT_NEAR(Green(hardware[pose]), Green(software[pose]), 16) << "pose " << pose;
        EXPECT_LE(Differing(hardware[pose], software[pose]), 16) << "pose " << pose;
    }
}

TEST(SkeletalModifier, BoneListProblemsAreReportedAndSkipped)
{
    SceneFile file;
    file.AddImage("green.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF00FF00)));
    AddTextureMap(file.AddMaterial("Skin", MaterialColors::White()), "Diffuse", "green.tga");
    file.AddObject("Bone01", "", Identity());
    file.AddObject("Bone02", "", Translation(1, 0, 0));
    MeshData twice = SkinnedSquare();
    twice.bones = {{"Bone01", 0}, {"Bone02", 0}, {"Ghost", 1}};
    AddMesh(AddMeshFrame(file.AddObject("Skin01", "", Identity()), 0), twice);
    AddMesh(AddMeshFrame(file.AddObject("Plain01", "", Identity()), 0), scene_test::Triangle("Skin"));
    SceneFolder folder;
    folder.Write("bones.sss", file);
    Scene scene(nullptr);
    scene.LoadScene("bones.sss", nullptr);
    graphics_test::LogMark mark;
    SkeletalAnimationModifierSSE modifier(&scene);
    modifier.Apply(scene.GetGeomObject("Skin01"));
    const std::string log = mark.Since();
    EXPECT_NE(log.find("Error: bone Bone02 with index 0 is already present!"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: can't find bone object Ghost"), std::string::npos) << log;
    EXPECT_EQ(modifier.GetBoneObject(0), scene.GetObject("Bone01")) << "the first keeps the slot";
    EXPECT_EQ(modifier.GetBoneCount(), 1u);

    graphics_test::LogMark plain;
    SkeletalAnimationModifierSSE other(&scene);
    other.Apply(scene.GetGeomObject("Plain01"));
    EXPECT_NE(plain.Since().find("Error: mesh 0 of object Plain01 doesn't contain bones!"), std::string::npos);
    EXPECT_EQ(other.GetBoneCount(), 0u);
    CRenderStateManager::DestroyInstance();
}

// A skinned square with two texture sets: the modifier gives it a buffer of
// its own in the three-set layout (position, normal, three sets), skins into
// it, and the square draws in the bones' pose with its light map read
// through set 1.
TEST_F(SkinningRenderTest, TwoSetMeshIsSkinnedIntoAThreeSetBuffer)
{
    SceneFile file;
    file.AddImage("green.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF00FF00)));
    // Set 1 points into the bright half.
    file.AddImage("shade.tga", scene_test::SplitShade());
    auto& skin = file.AddMaterial("Skin", MaterialColors::White());
    AddTextureMap(skin, "Diffuse", "green.tga", 0);
    AddTextureMap(skin, "Light", "shade.tga", 1);
    file.AddObject("Bone01", "", Identity());
    auto& moving = file.AddObject("Bone02", "", Identity());
    AddMatrixKey(*moving.mutable_object(), 1000, Translation(1, 0, 0));
    MeshData square = SkinnedSquare();
    square.vertexFormat = kSkinnedTex2;
    for (Vertex& v : square.vertices) {
        v.uv[1][0] = 0.875f;
        v.uv[1][1] = 0.5f;
    }
    AddMesh(AddMeshFrame(file.AddObject("Skin01", "", Translation(0, 0, 0.5f)), 0), square);
    file.AddCamera("Camera01_1", CameraWorld({0, -6, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 1000.0f));
    SceneFolder folder;
    folder.Write("twosets.sss", file);

    const std::vector<Image> images =
        RenderBothPoses(false, "twosets.sss", [](GeomObject* body) { InspectSkeletalBuffer(body->GetMesh(0)); });

    // Drawn: the square grew by half, green lit by the bright half of the
    // light map.
    ASSERT_EQ(images.size(), 2u);
    const int before = Green(images[0]), after = Green(images[1]);
    EXPECT_GT(before, 200);
    EXPECT_NEAR(static_cast<double>(after) / before, 1.5, 0.1);
    int x, y;
    Project(D3DXVECTOR3(1.5f, 0, 0.5f), &x, &y);
    EXPECT_LT(images[0].At(x, y).g, 64);
    EXPECT_NEAR(images[1].At(x, y).g, 0xC0, 8) << images[1].At(x, y);
}

// The two-set square of the test above after its second pose.
void SkinningRenderTest::InspectSkeletalBuffer(Mesh* mesh)
{
    EXPECT_EQ(mesh->GetVertexFormat(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3));
    EXPECT_EQ(mesh->GetStride(), 48u);
    CManagedVertexBufferPtr range = mesh->GetVertexRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->GetTag(), "Skin01mesh00_skeletal");
    EXPECT_EQ(range->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    ASSERT_GE(range->GetSize(), 4u * 48);
    // The second pose, in world space: the right edge follows bone 2 to
    // x = 2, the left edge stays; the sets ride along, set 2 empty.
    const float* v = static_cast<const float*>(range->GetData(false));
    const float expectedX[4] = {-1, 2, 2, -1}, expectedZ[4] = {-0.5f, -0.5f, 1.5f, 1.5f};
    for (int i = 0; i < 4; ++i, v += 12) {
        EXPECT_NEAR(v[0], expectedX[i], 1e-4f) << i;
        EXPECT_NEAR(v[1], 0, 1e-4f) << i;
        EXPECT_NEAR(v[2], expectedZ[i], 1e-4f) << i;
        EXPECT_NEAR(v[4], -1, 1e-4f) << "normal " << i;
        EXPECT_FLOAT_EQ(v[6], (expectedX[i] < 0 ? 0.0f : 1.0f)) << "set 0 " << i;
        EXPECT_FLOAT_EQ(v[8], 0.875f) << "set 1 " << i;
        EXPECT_FLOAT_EQ(v[10], 0) << "set 2 " << i;
        EXPECT_FLOAT_EQ(v[11], 0) << "set 2 " << i;
    }
    // The CPU copy is the new layout too (bind pose, world space).
    EXPECT_EQ(mesh->GetVertexData().size(), 4u * 48);
}
