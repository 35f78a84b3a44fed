// The built-in effect files: every one loads without a message, and each
// draws a full-screen quad on the headless device with the colour its
// states, constants and shaders make.
#include "GraphicsTestDevice.h"

#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"

#include <cmath>
#include <cstdlib>

namespace {

using graphics_test::DeviceTest;
using graphics_test::LogMark;
using graphics_test::Pixel;

// Loads the built-in effect files through a disk storage pointed at their source folder and checks
// each one's technique by drawing a full-screen quad on a 16x16 headless target, then reading the
// centre pixel. SetUp builds the EffectManager singleton over that storage, and TearDown releases
// it. Plain fetches a technique and requires that nothing was logged while loading. Meta effects
// are first copied and expanded with MakeMetaEffectWithoutStaticVariables. Draw wraps ApplyPass(0)
// in the state cache's push and pop, so one test's pass states do not leak into the next draw.
struct QuadVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// The built-in files are the resources' sources; a disk storage over the
// folder sees the same names.
std::string ContentFolder()
{
    // Three levels up from the test data folder; the test depends on that build layout to reach
    // the same files the resources are built from.
    return std::string(QF_TEST_DATA_DIR) + "/../../../content/RCDATA";
}

class BuiltinEffects : public DeviceTest {
protected:
    // With a 16x16 target, Center() samples well inside the quad, away from any edge texel.
    UINT Width() const override { return 16; }
    UINT Height() const override { return 16; }
    // Draw brackets each draw in its own scene.
    bool StartInScene() const override { return false; }

    void SetUp() override
    {
        DeviceTest::SetUp();
        // The path must be set before GetInstance receives the storage, because the manager reads
        // its file entries from it.
        storage.SetPath(ContentFolder().c_str());
        manager = EffectManager::GetInstance(&storage);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CRenderStateManager* cache = CRenderStateManager::GetInstance();
        // Identity world, view and projection matrices make the quad's -1..1 positions land
        // directly in clip space, so the quad covers the whole target. Culling and depth are
        // turned off, so neither winding nor depth can drop the quad.
        cache->SetTransform(D3DTS_WORLD, &identity);
        cache->SetTransform(D3DTS_VIEW, &identity);
        cache->SetTransform(D3DTS_PROJECTION, &identity);
        cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    }
    void TearDown() override
    {
        // The manager holds a pointer to this fixture's storage member. Releasing it here makes
        // the next test's GetInstance build a fresh manager over that test's storage.
        EffectManager::ReleaseInstance();
        DeviceTest::TearDown();
    }

    // Draws pass 0 of the technique over the whole target. Fixed-function
    // passes take the position, normal and texture coordinates as an FVF;
    // shader passes get a second stream with what their declaration adds.
    Pixel Draw(Technique& technique, const void* stream1 = nullptr, UINT stride1 = 0)
    {
        // The normal (0, 0, -1) faces the viewer, and the texture coordinates span the full 0..1
        // range across the quad.
        const QuadVertex quad[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                    {-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                    {1, -1, 0.5f, 0, 0, -1, 1, 1},
                                    {1, 1, 0.5f, 0, 0, -1, 1, 0}};
        // Clearing to 0 zeroes alpha as well, so the alpha checks see only what the pass wrote.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        // A fixed-function FVF on stream 0; a shader pass's own declaration takes over when
        // ApplyPass binds it.
        dev->SetVertexShader(nullptr);
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        dev->SetStreamSource(0, Buffer(quad, sizeof quad), 0, sizeof(QuadVertex));
        if (stream1) {
            // The per-vertex extra data is repeated once per corner, so all four vertices carry
            // identical values. For example, the 16-byte Skin record becomes a 64-byte second
            // stream.
            std::vector<unsigned char> four;
            for (int i = 0; i < 4; ++i)
                four.insert(four.end(), static_cast<const unsigned char*>(stream1),
                            static_cast<const unsigned char*>(stream1) + stride1);
            dev->SetStreamSource(1, Buffer(four.data(), static_cast<UINT>(four.size())), 0, stride1);
        }
        // Pushing before ApplyPass lets PopStates undo every state the pass sets.
        CRenderStateManager::GetInstance()->PushStates();
        technique.ApplyPass(0);
        // BeginScene is called here because StartInScene returns false, so no scene is open yet.
        EXPECT_EQ(dev->BeginScene(), D3D_OK);
        EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        dev->EndScene();
        CRenderStateManager::GetInstance()->PopStates();
        return Center();
    }

    // A default tolerance of 3 absorbs 8-bit rounding in the blend and texture stages.
    static void ExpectNear(const Pixel& got, int r, int g, int b, int tolerance = 3)
    {
        EXPECT_NEAR(got.r, r, tolerance);
        EXPECT_NEAR(got.g, g, tolerance);
        EXPECT_NEAR(got.b, b, tolerance);
    }

    // The technique of a plain built-in effect, checking the load was silent.
    Technique* Plain(const char* effectName)
    {
        // The mark is taken before GetEffect, so any log line produced during loading or parsing
        // fails the empty-string check below.
        LogMark mark;
        Effect* effect = manager->GetEffect(effectName);
        EXPECT_NE(effect, nullptr) << effectName;
        // Returns null on a missing effect or an effect with no technique, so the caller's
        // ASSERT_NE stops the test instead of dereferencing.
        if (!effect)
            return nullptr;
        EXPECT_EQ(mark.Since(), "") << effectName;
        EXPECT_GE(effect->GetTechniqueCount(), 1) << effectName;
        if (effect->GetTechniqueCount() < 1)
            return nullptr;
        return &effect->GetTechnique(0);
    }

    Storage::CDiskStorage storage;
    EffectManager* manager = nullptr;
};

TEST_F(BuiltinEffects, EveryFileLoadsWithoutAMessage)
{
    const std::vector<EffectFileEntry>& entries = manager->GetEntries();
    // At least seven files are expected in the built-in set.
    ASSERT_GE(entries.size(), 7u);
    for (const EffectFileEntry& entry : entries) {
        LogMark mark;
        Effect* effect = manager->GetEffect(entry.GetEffectName());
        ASSERT_NE(effect, nullptr) << entry.GetFileName();
        if (effect->IsMeta()) {
            CLuaMetaText::VariableMap values;
            // The map stores pointers, so these locals must stay alive until
            // MakeMetaEffectWithoutStaticVariables returns.
            const int32_t zero = 0, power = 3;
            values["BumpTexCoordIndex"] = &zero;
            values["SpecularPow"] = &power;
            // Expanding a copy leaves the manager's cached meta effect unexpanded for later
            // lookups.
            Effect copy = *effect;
            MakeMetaEffectWithoutStaticVariables(&copy, &values);
            EXPECT_GE(copy.GetTechniqueCount(), 1) << entry.GetFileName();
        } else {
            EXPECT_GE(effect->GetTechniqueCount(), 1) << entry.GetFileName();
        }
        EXPECT_EQ(mark.Since(), "") << entry.GetFileName();
    }
}

TEST_F(BuiltinEffects, FindByMapsAndPattern)
{
    // With an empty map list, the Basic.* pattern yields BasicEmpty. The list {"Bump", "Diffuse"}
    // finds BasicDiffuseBump even though the name orders them the other way.
    Effect* empty = manager->FindEffect({}, "Basic.*");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetName(), "BasicEmpty");
    Effect* diffuse = manager->FindEffect({"Diffuse"}, "Basic.*");
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->GetName(), "BasicDiffuse");
    Effect* bump = manager->FindEffect({"Bump", "Diffuse"}, "Basic.*");
    ASSERT_NE(bump, nullptr);
    EXPECT_TRUE(bump->IsMeta());
    EXPECT_EQ(bump->GetName(), "BasicDiffuseBump");
    EXPECT_EQ(manager->FindEffect({"Diffuse"}, "Omni.*")->GetTechnique(0).GetTechniqueName(), "OmniPass");
}

TEST_F(BuiltinEffects, BasicEmptyDrawsTheLitMaterialWithTheFactorsAlpha)
{
    Technique* technique = Plain("BasicEmpty");
    ASSERT_NE(technique, nullptr);
    // The factor's alpha byte 0x80 is 128, which is the alpha the test expects; the colour bytes
    // are zero.
    technique->SetDword("TextureFactor", 0x80000000);
    // No light on: the material's ambient colour under a white ambient.
    D3DMATERIAL9 material = {};
    material.Ambient = {0.2f, 0.4f, 0.6f, 1.0f};
    material.Diffuse = {1, 1, 1, 1};
    dev->SetMaterial(&material);
    CRenderStateManager::GetInstance()->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    const Pixel centre = Draw(*technique);
    // The ambient colour times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153.
    ExpectNear(centre, 51, 102, 153);
    EXPECT_NEAR(centre.a, 128, 3);
}

TEST_F(BuiltinEffects, BasicDiffuseScalesOnlyAlphaByTheFactor)
{
    Technique* technique = Plain("BasicDiffuse");
    ASSERT_NE(technique, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    technique->SetTexture("Diffuse", SolidTexture(D3DCOLOR_XRGB(200, 100, 50)));
    // A material's factor: the opacity in the alpha byte, no colour.
    technique->SetDword("TextureFactor", 0x80000000);
    technique->SetDword("DiffuseTexCoordIndex", 0);
    technique->SetDword("DiffuseTransformFlags", D3DTTFF_DISABLE);
    technique->SetDword("DiffuseAddressU", D3DTADDRESS_WRAP);
    technique->SetDword("DiffuseAddressV", D3DTADDRESS_WRAP);
    technique->SetMatrix("DiffuseTransformMatrix", identity);
    const Pixel centre = Draw(*technique);
    // The texel colour comes through unchanged while alpha drops to 128, so the factor affects
    // alpha only.
    ExpectNear(centre, 200, 100, 50);
    EXPECT_NEAR(centre.a, 128, 3);
}

TEST_F(BuiltinEffects, Diffuse2xAssemblyDoublesTheMap)
{
    Technique* technique = Plain("Diffuse2x");
    ASSERT_NE(technique, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    technique->SetTexture("Diffuse", SolidTexture(D3DCOLOR_XRGB(100, 50, 25)));
    technique->SetMatrix("WorldViewProjectionMatrix", identity);
    technique->SetVector("MaterialDiffuse", D3DXVECTOR4(1, 1, 1, 1));
    technique->SetDword("AddressU", D3DTADDRESS_CLAMP);
    technique->SetDword("AddressV", D3DTADDRESS_CLAMP);
    // The texel (100, 50, 25) doubled gives (200, 100, 50).
    ExpectNear(Draw(*technique), 200, 100, 50);
}

TEST_F(BuiltinEffects, DiffuseSkinMovesByItsBones)
{
    Technique* technique = Plain("DiffuseSkin");
    ASSERT_NE(technique, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Bone 1 is the identity; bone 0 pushes the quad out of view, so only
    // the second index with full weight shows the quad.
    const D3DXVECTOR4 bones[6] = {{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                  {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    technique->SetTexture("Diffuse", SolidTexture(D3DCOLOR_XRGB(200, 100, 50)));
    technique->SetMatrix("ViewProjectionMatrix", identity);
    technique->SetFloat4Array("BoneMatrices", bones, 6);
    technique->SetVector("MaterialDiffuse", D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1));
    technique->SetDword("DiffuseAddressU", D3DTADDRESS_CLAMP);
    technique->SetDword("DiffuseAddressV", D3DTADDRESS_CLAMP);
    // The mesh's bone information: three weights (the fourth is the rest of
    // 1) and four byte indices.
    struct Skin {
        float weights[3];
        unsigned char indices[4];
    } skin = {{0, 1, 0}, {0, 1, 0, 0}};
    ExpectNear(Draw(*technique, &skin, sizeof skin), 100, 50, 25);
}

TEST_F(BuiltinEffects, BumpMetaEffectCompilesAndLights)
{
    Effect* found = manager->GetEffect("BasicDiffuseBump");
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->IsMeta());
    // Expanded as a copy, for the same reason as in the loading test.
    Effect effect = *found;
    CLuaMetaText::VariableMap values;
    const int32_t set = 0, power = 5;
    values["BumpTexCoordIndex"] = &set;
    values["SpecularPow"] = &power;
    LogMark mark;
    MakeMetaEffectWithoutStaticVariables(&effect, &values);
    EXPECT_EQ(mark.Since(), "");
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    Technique& technique = effect.GetTechnique(0);
    ASSERT_EQ(technique.GetPassCount(), 1);
    // Each of the eight pixel shaders serves one SpecularPow value, chosen when the pass is
    // applied.
    EXPECT_EQ(technique.GetPass(0).GetPixelShaders().size(), 8u);
    EXPECT_TRUE(technique.UsesTangents());
    // The first pixel shader's default starts the power at 3.
    EXPECT_EQ(technique.FindVariable("SpecularPow")->GetDword(), 3u);

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const D3DXVECTOR4 light(0, 0, 1, 0);
    technique.SetTexture("Diffuse", SolidTexture(D3DCOLOR_XRGB(200, 100, 50)));
    // This texel is the flat tangent-space normal, so the bump map does not tilt the surface.
    technique.SetTexture("Bump", SolidTexture(D3DCOLOR_XRGB(128, 128, 255)));
    technique.SetMatrix("WorldViewProjectionMatrix", identity);
    technique.SetMatrix("WorldMatrix", identity);
    technique.SetVector("EyePosition", D3DXVECTOR4(0, 0, -5, 1));
    technique.SetFloat4Array("LightDirection", &light, 1);
    technique.SetVector("MaterialDiffuse", D3DXVECTOR4(1, 1, 1, 1));
    technique.SetVector("AmbientColor", D3DXVECTOR4(0, 0, 0, 0));
    technique.SetVector("MaterialSpecular", D3DXVECTOR4(0, 0, 0, 0));
    technique.SetDword("SpecularPow", 5);
    technique.SetDword("AddressU", D3DTADDRESS_CLAMP);
    technique.SetDword("AddressV", D3DTADDRESS_CLAMP);
    // The light travels along +z, straight onto the quad, whose normal
    // (0, 0, -1) faces it; with a flat bump map that is full diffuse light.
    struct Frame {
        float tangent[3];
        float binormal[3];
    } frame = {{1, 0, 0}, {0, 1, 0}};
    // Specular is zero and ambient is black, so the texel colour alone remains. The tolerance is
    // widened to 4 to allow for shader arithmetic.
    ExpectNear(Draw(technique, &frame, sizeof frame), 200, 100, 50, 4);
    // A power without a shader draws with no pixel shader at all.
    technique.SetDword("SpecularPow", 11);
    technique.ApplyPass(0);
    IDirect3DPixelShader9* bound = nullptr;
    EXPECT_EQ(dev->GetPixelShader(&bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(BuiltinEffects, OmniPassAddsOneLightOntoTheAmbient)
{
    Technique* ambient = Plain("AmbientDiffuse");
    Technique* omni = Plain("OmniDiffuse");
    ASSERT_NE(ambient, nullptr);
    ASSERT_NE(omni, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    IDirect3DTexture9* texture = SolidTexture(D3DCOLOR_XRGB(200, 100, 50));
    ambient->SetTexture("Diffuse", texture);
    ambient->SetMatrix("WorldViewProjectionMatrix", identity);
    ambient->SetVector("MaterialDiffuse", D3DXVECTOR4(1, 1, 1, 1));
    ambient->SetVector("AmbientColor", D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1));
    ambient->SetDword("AddressU", D3DTADDRESS_CLAMP);
    ambient->SetDword("AddressV", D3DTADDRESS_CLAMP);
    ExpectNear(Draw(*ambient), 100, 50, 25);

    // The point light sits 0.5 in front of the quad, with a range of 1000 and a quarter-intensity
    // grey colour.
    const D3DXVECTOR4 position(0, 0, -0.5f, 1), range(1000, 0, 0, 0), color(0.25f, 0.25f, 0.25f, 1);
    omni->SetTexture("Diffuse", texture);
    omni->SetMatrix("WorldViewProjectionMatrix", identity);
    omni->SetMatrix("WorldMatrix", identity);
    omni->SetFloat4Array("LightPosition", &position, 1);
    omni->SetFloat4Array("LightRangeValues", &range, 1);
    omni->SetFloat4Array("LightMaterialDiffuse", &color, 1);
    omni->SetVector("MaterialDiffuse", D3DXVECTOR4(1, 1, 1, 1));
    omni->SetDword("DepthBias", 0);
    omni->SetDword("AddressU", D3DTADDRESS_CLAMP);
    omni->SetDword("AddressV", D3DTADDRESS_CLAMP);
    // Drawn again without clearing. The light is computed at the corners,
    // each sqrt(3) from it at 1/sqrt(3) to the normal, and interpolated.
    const QuadVertex quad[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                {-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                {1, -1, 0.5f, 0, 0, -1, 1, 1},
                                {1, 1, 0.5f, 0, 0, -1, 1, 0}};
    // The draw is done by hand because Draw would clear the target, and the ambient result must
    // stay underneath for this pass to add onto.
    dev->SetStreamSource(0, Buffer(quad, sizeof quad), 0, sizeof(QuadVertex));
    CRenderStateManager::GetInstance()->PushStates();
    omni->ApplyPass(0);
    dev->BeginScene();
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    dev->EndScene();
    CRenderStateManager::GetInstance()->PopStates();
    // At the corner (1, 1, 0.5), the direction to the light is (-1, -1, -1). The distance is
    // sqrt(3) and the cosine with the normal is 1/sqrt(3). This gives 0.25 * 0.5774 * (1 -
    // 0.00173), about 0.1441. Added to the earlier (100, 50, 25), red becomes 100 + 200 * 0.1441,
    // which rounds to 129; green rounds to 64 and blue to 32.
    const double light = 0.25 / std::sqrt(3.0) * (1.0 - std::sqrt(3.0) / 1000.0);
    ExpectNear(Center(), static_cast<int>(100 + 200 * light + 0.5), static_cast<int>(50 + 100 * light + 0.5),
               static_cast<int>(25 + 50 * light + 0.5));
}

} // namespace
