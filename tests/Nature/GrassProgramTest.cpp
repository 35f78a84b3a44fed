// The grass vertex programs: each of the six texts assembles and draws on
// the headless device, and the normal ones shade a blade with the ambient
// colour and fade it out before the greatest draw distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"
#include "GraphicsTestDevice.h"
#include "SceneTestSupport.h"
#include "GrassArea.h"
#include "GrassController.h"
#include "VertexProgramFile.h"

namespace {

std::string ReadContent(const std::string& name) {
    std::ifstream in(std::string(QF_CONTENT_DIR) + "/RCDATA/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GrassProgram : public graphics_test::DeviceTest {
protected:
    void SetUp() override {
        graphics_test::DeviceTest::SetUp();
        for (int mode = 1; mode <= 3; ++mode)
            for (bool projected : {false, true}) {
                const char* file = GrassController::ShaderFileName(mode, projected);
                folder.Write(file, ReadContent(file));
            }
    }
    scene_test::SceneFolder folder;

    // One screen-filling quad of grass vertices at z = 0 with identity
    // matrices, ambient 0.25 and the given draw distance; its lower edge is
    // the blades' root (v = 1), its upper edge their tips (v = 0). Without
    // a wind the blades stand still.
    graphics_test::Image Draw(const char* file, float maxDrawDistance, const GrassArea* wind = nullptr) {
        IDirect3DVertexShader9* shader = LoadGrassVertexShader(file);
        EXPECT_NE(shader, nullptr) << file;
        if (!shader) return {};
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        GrassArea area(nullptr, nullptr, nullptr);
        if (wind) {
            for (int i = 0; i < 6; ++i) area.waveConstants[i] = wind->waveConstants[i];
            area.waveTime = wind->waveTime;
        }
        area.maxDrawDistance = maxDrawDistance;
        area.fog.linearStart = 0;
        area.fog.linearEnd = 1e6f;
        area.waveConstants[7] = D3DXVECTOR4(0, 1, 0, 0);  // lighting bias 1, scale 0
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CRenderStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &identity);
        CRenderStateManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &identity);
        D3DXVECTOR4 constants[39];
        area.FillConstants(constants);
        dev->SetVertexShaderConstantF(0, &constants[0].x, 39);
        dev->SetVertexShader(shader);
        dev->SetVertexDeclaration(declaration);
        dev->SetPixelShader(nullptr);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        IDirect3DTexture9* texture = nullptr;
        dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT r;
        texture->LockRect(0, &r, nullptr, 0);
        *static_cast<DWORD*>(r.pBits) = 0xFF00FF00;
        texture->UnlockRect(0);
        dev->SetTexture(0, texture);
        const float quad[4][6] = {{-1, -1, 0, 0, 1, 1}, {1, -1, 0, 1, 1, 1}, {-1, 1, 0, 0, 0, 1}, {1, 1, 0, 1, 0, 1}};
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 24), D3D_OK);
        dev->SetVertexShader(nullptr);
        graphics_test::Image image = ReadBack();
        dev->SetTexture(0, nullptr);
        texture->Release();
        shader->Release();
        declaration->Release();
        return image;
    }
};

}  // namespace

TEST_F(GrassProgram, EverySixAssembleAndDrawTheAmbientTint) {
    for (int mode = 1; mode <= 3; ++mode)
        for (bool projected : {false, true}) {
            const char* file = GrassController::ShaderFileName(mode, projected);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            graphics_test::Image image = Draw(file, 1e6f);
            ASSERT_FALSE(image.pixels.empty()) << file;
            // The ambient 0.25 through a lighting term of 1.
            EXPECT_TRUE(image.At(16, 16).Near(64, 64, 64, 2)) << file << " " << image.At(16, 16);
            EXPECT_EQ(image.At(16, 16).a, 255) << file;
        }
}

TEST_F(GrassProgram, BladesFadeBeforeTheGreatestDrawDistance) {
    // At distance 0 with 500 as the greatest distance: 1 - (0 + 500) / 1000.
    graphics_test::Image image = Draw("GrassFogExp2.vsh", 500.0f);
    ASSERT_FALSE(image.pixels.empty());
    EXPECT_NEAR(image.At(16, 16).a, 128, 2);
}

TEST_F(GrassProgram, TheWindSwaysTheTipsAndLeavesTheRoots) {
    // Four waves of one phase: speed p at time 1, no dependence on the
    // place. The program turns the phase into the angle
    // (frac(p) x 1.07 - 0.5) x 2 pi and takes its sine by a series; p is
    // chosen so the angle is pi / 2.
    const float p = 0.75f / 1.07f;
    GrassArea wind(nullptr, nullptr, nullptr);
    wind.waveTime = 1.0f;
    wind.waveConstants[5] = D3DXVECTOR4(p, p, p, p);  // speed
    const double x = (p * 1.07 - 0.5) * 6.28318531;
    const double sine = x - 0.161616161 * std::pow(x, 3) + 0.0083333 * std::pow(x, 5) -
                        0.00019841 * std::pow(x, 7) + 2.75573e-06 * std::pow(x, 9);
    // Distortion along x only: the tips move by 4 x distortion x sine (the
    // blade's scale is 1 and (1 - v) squared is 1 at the tip), here half
    // the quad's width.
    const double tipShift = 1.0;
    const float distort = static_cast<float>(tipShift / (4 * sine));
    for (int i = 0; i < 3; ++i)
        wind.waveConstants[i] = D3DXVECTOR4(i == 0 ? distort : 0, i == 0 ? distort : 0, i == 0 ? distort : 0,
                                            i == 0 ? distort : 0);
    for (int mode = 1; mode <= 3; ++mode) {
        const char* file = GrassController::ShaderFileName(mode, false);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        graphics_test::Image image = Draw(file, 1e6f, &wind);
        ASSERT_FALSE(image.pixels.empty()) << file;
        const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
        // The left edge runs from the root's corner to the tip moved right:
        // in the row at height t (0 at the roots, 1 at the tips) it lies at
        // tipShift x t of the quad's width of 2.
        for (int row : {h / 8, h / 2, h - 1 - h / 8}) {
            const double t = 1.0 - (row + 0.5) / h;
            const int edge = static_cast<int>(std::lround(tipShift * t / 2 * w));
            EXPECT_TRUE(image.At(std::max(0, edge - 2), row).Near(0, 0, 0, 2))
                << file << " row " << row << " left of the edge " << edge;
            EXPECT_TRUE(image.At(std::min(w - 1, edge + 2), row).Near(64, 64, 64, 2))
                << file << " row " << row << " right of the edge " << edge;
        }
        EXPECT_TRUE(image.At(1, h - 1).Near(64, 64, 64, 2)) << file << ": the roots stay where they grow";
    }
}

TEST_F(GrassProgram, AProgramThatFailsIsNeitherRetriedNorLoggedEveryDraw) {
    folder.Write("GrassFogLinear.vsh", "vs_1_1\nnot an instruction\n");
    TuningControl tuning;
    GrassController grass(nullptr, nullptr, &tuning, "Grass", 0, "Ambient.Grass");
    GrassFogParams fog;
    fog.mode = 3;
    grass.SetFog(fog);
    const size_t before = g_Log.GetText().size();
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(grass.GetVertexShader(), nullptr);
    const std::string log = g_Log.GetText().substr(before);
    size_t count = 0;
    for (size_t at = log.find("Failed to assemble shader"); at != std::string::npos;
         at = log.find("Failed to assemble shader", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    // Another fog mode drops the failure and loads its own program.
    fog.mode = 2;
    grass.SetFog(fog);
    IDirect3DVertexShader9* shader = grass.GetVertexShader();
    EXPECT_NE(shader, nullptr);
    EXPECT_EQ(grass.GetVertexShader(), shader);
    // The handlers it bound go with it: a later change reaches nothing.
}

TEST_F(GrassProgram, AFileLargerThanAnyProgramIsRefusedUnread) {
    // The real program padded with comment lines to the limit loads; one
    // byte more and the file is refused before its text is read.
    const std::string program = ReadContent("GrassFogExp.vsh");
    for (const size_t extra : {size_t(0), size_t(1)}) {
        std::string text = program;
        while (text.size() + 64 <= size_t(kMaxVertexProgramBytes)) text += "; " + std::string(61, 'x') + "\n";
        text += std::string(size_t(kMaxVertexProgramBytes) - text.size() - 1, ';') + "\n";
        text += std::string(extra, '\n');
        ASSERT_EQ(text.size(), size_t(kMaxVertexProgramBytes) + extra);
        folder.Write("GrassFogExp.vsh", text);
        graphics_test::LogMark mark;
        IDirect3DVertexShader9* shader = LoadGrassVertexShader("GrassFogExp.vsh");
        if (extra == 0) {
            EXPECT_NE(shader, nullptr) << mark.Since();
        } else {
            EXPECT_EQ(shader, nullptr);
            EXPECT_NE(mark.Since().find("Error while generating grass. Failed to assemble shader from file "
                                        "\"GrassFogExp.vsh\": the file is larger than 1048576 bytes"),
                      std::string::npos)
                << mark.Since();
        }
        if (shader) shader->Release();
    }
}
