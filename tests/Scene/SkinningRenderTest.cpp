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

    // Renders the puppet at the two key frames, skinned on the GPU or CPU.
    std::vector<Image> RenderBothPoses(bool hardware)
    {
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
        Scene scene(dev);
        scene.LoadScene("puppet.sss", nullptr);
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
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, -6, 0), at(0, 0, 0), up(0, 0, 1), beyond(1.5f, 0, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.0f, 0.1f, 1000.0f);
    D3DXVECTOR3 screen;
    const D3DXMATRIX viewProjection = view * projection;
    D3DXVec3TransformCoord(&screen, &beyond, &viewProjection);
    const int x = static_cast<int>((screen.x + 1) * 32), y = static_cast<int>((1 - screen.y) * 32);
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
