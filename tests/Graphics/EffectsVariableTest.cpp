// Effect variables, passes applied through the render-state cache (without a
// device: the cache's shadow shows what was sent) and technique copies.
#include "GraphicsTestDevice.h"

#include "Engine/Technique.h"
#include "Engine/TuningControl.h"

namespace {

using graphics_test::LogMark;

TEST(EffectVariable, FirstTypedWriteFixesTheType)
{
    // A new variable has no type and holds an identity matrix.
    EffectVariable v("Name", "Owner");
    EXPECT_EQ(v.GetType(), TVUndefined);
    EXPECT_EQ(v.GetMatrix()._11, 1.0f);
    EXPECT_EQ(v.GetMatrix()._44, 1.0f);
    EXPECT_EQ(v.GetMatrix()._12, 0.0f);
    v.SetDword(7);
    // The first typed write, SetDword, fixes the type. The later SetVector is then ignored, so the
    // vector stays zero.
    v.SetVector(1, 2, 3, 4);
    EXPECT_EQ(v.GetType(), TVDWORD);
    EXPECT_EQ(v.GetDword(), 7u);
    EXPECT_EQ(v.GetVector().x, 0.0f);
}

TEST(EffectVariable, ArrayWritesClipToCapacityAndSwitchType)
{
    // All-zero inputs are enough, because the test checks counts, types and pointers rather than
    // contents.
    const D3DXVECTOR4 vectors[5] = {};
    const D3DXMATRIX matrices[2] = {};
    EffectVariable v("Bones", "Skin");
    v.SetDword(3);
    v.SetArrayCapacity(3);
    LogMark mark;
    // Five vectors into a capacity of 3 log an error naming the owner and variable, and keep only
    // 3. The type switches to a vector array even though a DWORD was written first, while the
    // DWORD value stays.
    v.SetFloat4Array(vectors, 5);
    EXPECT_NE(mark.Since().find("Error: constant float4 vector array too big (5 > 3) [Skin: Bones]"),
              std::string::npos);
    EXPECT_EQ(v.GetType(), TVVectorArray);
    EXPECT_EQ(v.GetVectorCount(), 3u);
    EXPECT_EQ(v.GetDword(), 3u);
    v.SetMatrixArray(matrices, 2);
    EXPECT_EQ(v.GetType(), TVMatrixArray);
    // The matrix write does not drop the vector array: the variable still holds the caller's own
    // vectors pointer, which the test compares by address.
    EXPECT_EQ(v.GetVectorArray(), vectors); // the other array stays
    EXPECT_EQ(v.GetMatrixCount(), 2u);
    // A scalar write on an array variable is dropped.
    v.SetDword(9);
    EXPECT_EQ(v.GetType(), TVMatrixArray);

    EffectVariable empty("E", "O");
    LogMark quiet;
    // With capacity 0, writing zero elements logs nothing, while writing one logs "(1 > 0)" and
    // keeps none.
    empty.SetFloat4Array(vectors, 0);
    EXPECT_EQ(quiet.Since(), "");
    empty.SetFloat4Array(vectors, 1);
    EXPECT_EQ(empty.GetVectorCount(), 0u);
    EXPECT_NE(quiet.Since().find("(1 > 0)"), std::string::npos);

    EffectVariable copy("", "");
    // Assignment carries over the name and the matrix array pointer.
    copy = v;
    EXPECT_EQ(copy.GetName(), "Bones");
    EXPECT_EQ(copy.GetMatrixArray(), matrices);
}

// The cache is used with no device, so its Get* calls read back the shadow values Apply sent. The
// member is initialised before SetUp, and TearDown destroys the singleton so every test starts
// with a fresh cache.
class PassApply : public ::testing::Test {
protected:
    void TearDown() override { CRenderStateManager::DestroyInstance(); }
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
};

TEST_F(PassApply, DisablesTheFirstStageWithoutEntries)
{
    struct Case {
        std::vector<DWORD> stages, samplers;
        int disabled; // -1: none
    } cases[] = {{{}, {}, 0}, {{0, 2}, {}, 3}, {{0, 1}, {5}, 6}, {{7}, {}, -1}};
    for (const Case& c : cases) {
        EffectPass pass;
        for (DWORD stage : c.stages)
            pass.AddTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr);
        for (DWORD sampler : c.samplers)
            pass.AddSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, nullptr);
        // The cache outlives each loop case, so COLOROP is reset to MODULATE on all 8 stages
        // first. Afterwards only what Apply writes can differ.
        for (DWORD s = 0; s < 8; ++s)
            cache->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
        pass.Apply();
        for (DWORD s = 0; s < 8; ++s) {
            const bool stateSet = std::find(c.stages.begin(), c.stages.end(), s) != c.stages.end();
            // A stage is expected to be disabled only if it is the computed stage and carries no
            // COLOROP entry of its own.
            const DWORD expected = static_cast<int>(s) == c.disabled && !stateSet ? D3DTOP_DISABLE : D3DTOP_MODULATE;
            EXPECT_EQ(cache->GetTextureStageState(s, D3DTSS_COLOROP), expected) << "stage " << s;
        }
    }
}

TEST_F(PassApply, ReadsSharedVariablesAtApplyTime)
{
    Technique technique;
    technique.SetName("Fx");
    technique.DeclareVariable("Ref", 0, "", "", "", "");
    EffectPass pass;
    pass.AddRenderState(D3DRS_ALPHAREF, 0, technique.GetVariable("Ref"));
    pass.AddRenderState(D3DRS_ZWRITEENABLE, 0, nullptr);
    technique.AddPass(pass);
    // The value is written after the pass was added, and Apply still sees 100, so variables are
    // read when the pass is applied.
    technique.SetDword("Ref", 100);
    technique.ApplyPass(0);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAREF), 100u);
    // The state added with a null variable and the literal 0 still applies 0.
    EXPECT_EQ(cache->GetRenderState(D3DRS_ZWRITEENABLE), 0u);

    // A copy owns its variables; the literal's private variable is shared.
    Technique copy = technique;
    // Writing Ref on the copy changes what the copy applies but not what the original applies.
    copy.SetDword("Ref", 50);
    copy.ApplyPass(0);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAREF), 50u);
    technique.ApplyPass(0);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAREF), 100u);
    EXPECT_EQ(copy.GetPass(0).GetRenderStates()[1].variable, technique.GetPass(0).GetRenderStates()[1].variable);
    EXPECT_EQ(copy.GetVariable("Ref")->GetOwnerName(), "Fx");
}

TEST_F(PassApply, ShaderChoiceByMatchVariable)
{
    // Without a device no shader objects exist; the choice shows in what
    // the pass does to the stages when a vertex shader is chosen.
    Technique technique;
    technique.DeclareVariable("Sel", 0, "", "", "", "");
    EffectPass pass;
    // The shader entry is chosen when Sel equals the match value 1.
    pass.AddVertexShader(nullptr, nullptr, 1, technique.GetVariable("Sel"));
    technique.AddPass(pass);
    cache->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);
    technique.SetDword("Sel", 2);
    technique.ApplyPass(0);
    // With Sel at 2 nothing is chosen, and stage 3's texture coordinate index stays 0.
    EXPECT_EQ(cache->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 0u);
    technique.SetDword("Sel", 1);
    technique.ApplyPass(0);
    // With Sel at 1 the vertex shader is chosen, and stage 3's index becomes 3.
    EXPECT_EQ(cache->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
}

TEST(TechniqueTest, NamedWritesAndPassIndices)
{
    Technique technique;
    technique.SetName("Water");
    LogMark mark;
    // Writing an unknown name logs an error naming the variable and the effect.
    technique.SetVector("Missing", D3DXVECTOR4(1, 2, 3, 4));
    EXPECT_NE(mark.Since().find("Error: Can't find variable \"Missing\" in effect \"Water\""), std::string::npos);
    EXPECT_EQ(technique.FindVariable("Missing"), nullptr);
    // GetVariable returns a non-null variable for an unknown name, while FindVariable still
    // reports it missing and IsVariableUsed stays false.
    EXPECT_NE(technique.GetVariable("Missing"), nullptr);
    EXPECT_FALSE(technique.IsVariableUsed("Missing"));

    int calls = 0;
    technique.SetCallback([&calls](Technique&) { ++calls; });
    // The callback runs on both calls, even for index -1 and with no passes added, giving 2 calls.
    technique.ApplyPass(-1);
    technique.ApplyPass(0);
    EXPECT_EQ(calls, 2);

    EffectPass pass;
    // Input names match without regard to case, and a repeated name adds nothing: position 1,
    // normal 2 and tangent 8 give 11.
    pass.SetVertexInputs({"position", "Normal", "normal", "Tangent"});
    EXPECT_EQ(pass.GetVertexInputMask(), 1u | 2u | 8u);
    technique.AddPass(pass);
    EXPECT_TRUE(technique.UsesTangents());
}

TEST(TechniqueTest, TuningHandlersWriteComponents)
{
    TuningControl tuning;
    tuning.GetValueRef("Fx.Scale") = 0.5f;
    Technique technique;
    // Only the first and third component names are non-empty, which gives two tuning handlers. x
    // takes Fx.Scale = 0.5, and y has no name so it keeps 2.
    technique.DeclareVariable("Scale", 0, "Scale", "", "Missing", "");
    technique.GetVariable("Scale")->SetVector(1, 2, 3, 4);
    std::vector<TuningControl::HandlerId> ids = technique.RegisterTuningHandlers(tuning, "Fx.");
    EXPECT_EQ(ids.size(), 2u);
    const D3DXVECTOR4& v = technique.GetVariable("Scale")->GetVector();
    EXPECT_EQ(v.x, 0.5f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 0.0f); // a parameter missing from the tuning text is 0
    // Each handler is removed before the technique and the tuning control go out of scope.
    for (TuningControl::HandlerId id : ids)
        tuning.RemoveChangeHandler(id);
}

} // namespace
