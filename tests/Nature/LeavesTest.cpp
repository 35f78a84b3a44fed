// The swaying leaves: the nine vertex programs assemble and draw with their
// colour and fog, the list file makes the kinds it describes, a leaf card
// moves at its free edge and stays at its anchor between two times, and
// failing programs leave the leaves drawn unmoved without leaking.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "GraphicsTestDevice.h"
#include "Leaves.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;

namespace {

std::string ReadContent(const std::string& name) {
    std::ifstream in(std::string(QF_CONTENT_DIR) + "/RCDATA/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ProgramFiles() {
    std::vector<std::string> files;
    for (int mode : {1, 2, 3})
        for (int kind = 0; kind < 3; ++kind)
            files.push_back(LeavesController::ProgramFileName(mode, kind != 1, kind == 2));
    return files;
}

size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// A leaf card in the object's xz plane facing -y, 2 x 2, with its anchor
// (v = 1) at the bottom edge and its free edge (v = 0) at the top.
MeshData Card(const std::string& material) {
    MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = kPositionNormalTex2;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v;
        v.position[0] = c[0];
        v.position[2] = c[1];
        v.normal[1] = -1;
        v.normal[2] = 0;
        v.uv[0][0] = v.uv[1][0] = (c[0] + 1) / 2;
        v.uv[0][1] = v.uv[1][1] = (1 - c[1]) / 2;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

SceneFile Grove() {
    SceneFile scene;
    scene.AddImage("green.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF00FF00)));
    AddTextureMap(scene.AddMaterial("Leaf", MaterialColors::White()), "Diffuse", "green.tga");
    for (const char* name : {"Oak_leaves01", "Bush01", "Bush02", "Fir01"}) {
        auto& object = scene.AddObject(name, "Scene Root", Identity());
        AddMesh(AddMeshFrame(object, 0), Card("Leaf"));
    }
    scene.AddObject("Empty01", "Scene Root", Identity());
    scene.AddCamera("Camera01_1", CameraWorld({0, -4, 0}, {0, 0, 0}), PerspectiveFovLH(0.9f, 1.0f, 0.1f, 100.0f));
    return scene;
}

class LeavesScene : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }

    void SetUp() override {
        graphics_test::DeviceTest::SetUp();
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
        for (const std::string& file : ProgramFiles()) folder.Write(file, ReadContent(file));
        // The one effect the cards' material needs.
        folder.Write("DIFFUSE.XML", ReadContent("DIFFUSE.XML"));
        folder.Write("grove.sss", Grove());
        scene = std::make_unique<Scene>(dev);
        scene->LoadScene("grove.sss", nullptr);
        if (scene->root) scene->root->Update();
        controller = std::make_unique<LeavesController>(scene.get());
    }
    void TearDown() override {
        // The leaves hold objects taken out of the scene: they go first.
        controller.reset();
        scene.reset();
        EffectManager::ReleaseInstance();
        graphics_test::DeviceTest::TearDown();
    }
    // The leaves drawn at global time t through the scene's camera.
    graphics_test::Image DrawAt(float t) {
        GetGlobalTimer()->SetTime(t);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        scene->currentCamera->Apply(dev);
        controller->Render();
        return ReadBack();
    }
    // The mean column of the green pixels of one row; -1 when none is.
    static double RowCentre(const graphics_test::Image& image, UINT y) {
        double sum = 0;
        int count = 0;
        for (UINT x = 0; x < image.width; ++x)
            if (image.At(x, y).g > 100) {
                sum += x;
                ++count;
            }
        return count ? sum / count : -1;
    }
    // A strong sway along x: one wave of speed 1, no wind change.
    static void Sway(Leaves* leaves) {
        leaves->waveDistortX = D3DXVECTOR4(2, 0, 0, 0);
        leaves->waveSpeed = D3DXVECTOR4(1, 0, 0, 0);
        leaves->windMinScale = leaves->windMaxScale = 1;
        leaves->lightingScaleBias = D3DXVECTOR4(0, 1, 0, 0);
    }

    scene_test::SceneFolder folder;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<LeavesController> controller;
};

}  // namespace

TEST_F(LeavesScene, ListKindsFollowTheSectionsAndEachObjectBecomesLeavesOnce) {
    folder.Write("list.txt",
                 "Bush0[12]\r\n[x\r\n\r\n[Tree]\r\nOak_leaves.*\r\nOak_leaves01\r\n[Empty]\r\nNothing.*\r\n"
                 "[Fir\r\nFir01\r\nEmpty01\r\n(unclosed\r\n");
    graphics_test::LogMark mark;
    controller->LoadList("list.txt");
    const std::vector<LeavesGroup>& groups = controller->GetGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Patterns before the first section: a kind without a name. "[x" is no
    // section; a section without objects is dropped; a section line without
    // its bracket loses its last letter.
    EXPECT_EQ(groups[0].name, "");
    EXPECT_EQ(groups[0].objects.size(), 2u);
    EXPECT_EQ(groups[1].name, "Tree");
    ASSERT_EQ(groups[1].objects.size(), 2u);
    EXPECT_EQ(groups[1].objects[0], groups[1].objects[1]);
    EXPECT_EQ(groups[2].name, "Fi");
    EXPECT_EQ(groups[2].objects.size(), 2u);

    // The second listing of the oak finds no object any more; the empty
    // object stays in the scene.
    EXPECT_EQ(controller->GetLeavesCount(), 4u);
    for (const char* name : {"Bush01", "Bush02", "Oak_leaves01", "Fir01"}) {
        EXPECT_NE(controller->FindLeaves(name), nullptr) << name;
        EXPECT_EQ(scene->GetGeomObject(name), nullptr) << name;
    }
    EXPECT_NE(scene->GetGeomObject("Empty01"), nullptr);
    const std::string log = mark.Since();
    EXPECT_NE(log.find("Error while adding leaves. No object with name \"Oak_leaves01\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Leaves object contain 0 meshes. \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to init leaves based on object \"Empty01\"\n"), std::string::npos) << log;
    EXPECT_EQ(controller->GetLeaves(4), nullptr);
}

TEST_F(LeavesScene, TheFreeEdgeSwaysBetweenTwoTimesWhileTheAnchorStays) {
    Leaves* leaves = controller->AddLeaves("Oak_leaves01");
    ASSERT_NE(leaves, nullptr);
    Sway(leaves);
    LeavesFogParams fog;
    fog.mode = 2;
    controller->SetFog(fog);
    ASSERT_NE(leaves->GetVertexShader(), nullptr);
    ASSERT_NE(leaves->GetProjShadowsVertexShader(), nullptr);
    const graphics_test::Image first = DrawAt(0.0f);
    const graphics_test::Image later = DrawAt(0.5f);
    // The card's top row (its free edge) and its bottom row (the anchor):
    // the sway is set per vertex, so only the anchor row stays put.
    UINT top = 0, bottom = 0;
    for (UINT y = 0; y < first.height; ++y)
        if (RowCentre(first, y) >= 0) {
            if (!top) top = y;
            bottom = y;
        }
    ASSERT_GT(bottom, top + 20);
    ASSERT_GE(RowCentre(first, top), 0);
    ASSERT_GE(RowCentre(later, top), 0);
    EXPECT_GT(std::abs(RowCentre(later, top) - RowCentre(first, top)), 2.0)
        << RowCentre(first, top) << " " << RowCentre(later, top);
    EXPECT_LT(std::abs(RowCentre(later, bottom) - RowCentre(first, bottom)), 1.0);
    // The lit colour: bias 1 times the white ambient, times the green map.
    EXPECT_TRUE(first.At(32, bottom).Near(0, 255, 0, 4)) << first.At(32, bottom);
}

TEST_F(LeavesScene, WithoutItsProgramALeavesDrawsUnmovedAndNothingLeaks) {
    folder.Write("LeavesFogLinear.vsh", "vs_1_1\nnot an instruction\n");
    Leaves* leaves = controller->AddLeaves("Oak_leaves01");
    ASSERT_NE(leaves, nullptr);
    Sway(leaves);
    LeavesFogParams fog;
    fog.mode = 3;
    const size_t descriptors = OpenDescriptors();
    graphics_test::LogMark mark;
    for (int i = 0; i < 20; ++i) controller->SetFog(fog);
    // Every failing load closed its file.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_NE(mark.Since().find("Failed to assemble shader from file 'LeavesFogLinear.vsh'"), std::string::npos);
    EXPECT_EQ(leaves->GetVertexShader(), nullptr);
    const graphics_test::Image first = DrawAt(0.0f);
    const graphics_test::Image later = DrawAt(0.5f);
    ASSERT_GE(RowCentre(first, 20), 0) << "drawn with its own vertex format";
    EXPECT_LT(std::abs(RowCentre(later, 20) - RowCentre(first, 20)), 1.0);
    // Another mode loads its own program and the sway comes back.
    fog.mode = 1;
    controller->SetFog(fog);
    EXPECT_NE(leaves->GetVertexShader(), nullptr);
}

TEST(LeavesPrograms, FileNamesByFogModeAndVariant) {
    const struct {
        int mode;
        bool lit, projected;
        const char* name;
    } cases[] = {
        {1, true, false, "LeavesFogExp.vsh"},           {2, true, false, "LeavesFogExp2.vsh"},
        {0, true, false, "LeavesFogLinear.vsh"},        {3, true, false, "LeavesFogLinear.vsh"},
        {7, false, false, "LeavesNoLightingFogLinear.vsh"}, {2, false, false, "LeavesNoLightingFogExp2.vsh"},
        {1, true, true, "LeavesProjShadowsFogExp.vsh"}, {-1, false, true, "LeavesProjShadowsFogLinear.vsh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeavesController::ProgramFileName(c.mode, c.lit, c.projected), c.name) << c.mode;
}

namespace {

class LeavesProgram : public graphics_test::DeviceTest {
protected:
    void SetUp() override {
        graphics_test::DeviceTest::SetUp();
        for (const std::string& file : ProgramFiles()) folder.Write(file, ReadContent(file));
    }
    scene_test::SceneFolder folder;

    // A screen-filling card at depth 0.5 with identity transforms, ambient
    // 0.25, no sway, through the program, with red device fog.
    graphics_test::Image Draw(const std::string& file, const LeavesFogParams& fog) {
        IDirect3DVertexShader9* shader = nullptr;
        IDirect3DVertexDeclaration9* declaration = nullptr;
        const bool projected = file.find("ProjShadows") != std::string::npos;
        const bool loaded = projected ? LoadLeavesProjShadowsVertexShader(&shader, &declaration, file.c_str())
                                      : LoadLeavesVertexShader(&shader, &declaration, file.c_str());
        EXPECT_TRUE(loaded) << file;
        if (!loaded) return {};
        LeavesController controller(nullptr);
        controller.SetFog(fog);
        Leaves leaves(&controller);
        leaves.ambient = D3DXVECTOR4(0.25f, 0.25f, 0.25f, 1);
        leaves.lightingScaleBias = D3DXVECTOR4(0, 1, 0, 0);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CRenderStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &identity);
        CRenderStateManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &identity);
        D3DXVECTOR4 c[30];
        leaves.FillShaderConstants(c);
        dev->SetVertexShaderConstantF(0, &c[0].x, Leaves::kConstantCount);
        dev->SetVertexShader(shader);
        dev->SetVertexDeclaration(declaration);
        dev->SetPixelShader(nullptr);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        // position, normal, leaf and light-map coordinates
        const float quad[4][10] = {{-1, -1, 0.5f, 0, 0, -1, 0, 1, 0, 1},
                                   {1, -1, 0.5f, 0, 0, -1, 1, 1, 1, 1},
                                   {-1, 1, 0.5f, 0, 0, -1, 0, 0, 0, 0},
                                   {1, 1, 0.5f, 0, 0, -1, 1, 0, 1, 0}};
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 40), D3D_OK) << file;
        dev->SetVertexShader(nullptr);
        dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
        graphics_test::Image image = ReadBack();
        shader->Release();
        declaration->Release();
        return image;
    }
};

}  // namespace

TEST_F(LeavesProgram, EveryNineAssembleAndDrawWithTheirColourAndFog) {
    for (const std::string& file : ProgramFiles()) {
        const int mode = file.find("Exp2") != std::string::npos  ? 2
                         : file.find("Exp") != std::string::npos ? 1
                                                                 : 3;
        // No fog: density 0 (2^0 = 1), or a linear range far beyond.
        LeavesFogParams clear;
        clear.mode = mode;
        clear.linearStart = 0;
        clear.linearEnd = 1e6f;
        graphics_test::Image image = Draw(file, clear);
        ASSERT_FALSE(image.pixels.empty()) << file;
        const graphics_test::Pixel centre = image.At(16, 16);
        if (file.find("ProjShadows") == std::string::npos) {
            // Lit: bias 1 times the ambient; unlit: the ambient itself.
            EXPECT_TRUE(centre.Near(64, 64, 64, 2)) << file << " " << centre;
        }
        // Full fog: a dense exponential fog, or a linear range that ends
        // before the card.
        LeavesFogParams thick = clear;
        thick.density = 1000;
        thick.linearEnd = 0.01f;
        image = Draw(file, thick);
        ASSERT_FALSE(image.pixels.empty()) << file;
        EXPECT_TRUE(image.At(16, 16).Near(255, 0, 0, 2)) << file << " " << image.At(16, 16);
    }
}

TEST_F(LeavesProgram, AProgramTheDeviceRefusesLeavesTheOutputsAloneAndHoldsNothing) {
    // It assembles, but as a pixel program the device makes no vertex
    // program of it: the declaration made for it must go again (the
    // fixture's end finds every device object released).
    folder.Write("LeavesFogExp.vsh", "ps_1_1\nmov r0, v0\n");
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    graphics_test::LogMark mark;
    EXPECT_FALSE(LoadLeavesVertexShader(&shader, &declaration, "LeavesFogExp.vsh"));
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(declaration, nullptr);
    EXPECT_NE(mark.Since().find("Error while initializing leafs. Failed to create vertex shader.\n"), std::string::npos)
        << mark.Since();
}
