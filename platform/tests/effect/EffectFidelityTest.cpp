// What effect files written for Direct3D 9 rely on: integer parameters with
// all their bits, annotation handles, array shader inputs and the pass states
// that clear a texture or set the transforms.
#include <d3dx9effect.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "DeviceFixture.h"

namespace {

using qftest::DeviceFixture;

class EffectFidelity : public DeviceFixture {
protected:
    void TearDown() override {
        if (fx) fx->Release();
        fx = nullptr;
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
        }
        DeviceFixture::TearDown();
    }
    // The effect from text, or null with the compiler's messages in `errors`.
    ID3DXEffect* Make(const std::string& text) {
        if (fx) fx->Release();
        fx = nullptr;
        errors.clear();
        LPD3DXBUFFER buf = nullptr;
        D3DXCreateEffect(dev, text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr, &fx,
                         &buf);
        if (buf) {
            errors.assign(static_cast<const char*>(buf->GetBufferPointer()), buf->GetBufferSize());
            buf->Release();
        }
        return fx;
    }
    ID3DXEffect* fx = nullptr;
    std::string errors;
};

const char* const kShaders = R"(
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps() : COLOR { return 1; }
)";

TEST_F(EffectFidelity, IntegerParametersKeepAllTheirBits) {
    ASSERT_TRUE(Make(std::string(kShaders) + R"(
int BCLR = 0xff202080;
DWORD Mask = 0x8000000f;
bool On = true;
int Neg = -7;
technique t { pass p {
    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps();
    TextureFactor = <BCLR>; ColorWriteEnable = <Mask>;
} }
)")) << errors;
    INT n = 0;
    ASSERT_EQ(fx->GetInt("BCLR", &n), D3D_OK);
    EXPECT_EQ(static_cast<DWORD>(n), 0xff202080u);
    ASSERT_EQ(fx->GetInt("Mask", &n), D3D_OK);
    EXPECT_EQ(static_cast<DWORD>(n), 0x8000000fu);
    ASSERT_EQ(fx->GetInt("Neg", &n), D3D_OK);
    EXPECT_EQ(n, -7);
    BOOL b = FALSE;
    ASSERT_EQ(fx->GetBool("On", &b), D3D_OK);
    EXPECT_TRUE(b);
    DWORD raw = 0;
    ASSERT_EQ(fx->GetValue("BCLR", &raw, 4), D3D_OK);
    EXPECT_EQ(raw, 0xff202080u);

    UINT passes = 0;
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    DWORD tf = 0;
    dev->GetRenderState(D3DRS_TEXTUREFACTOR, &tf);
    EXPECT_EQ(tf, 0xff202080u);
    // A value set from the program keeps its bits as well.
    ASSERT_EQ(fx->SetInt("BCLR", static_cast<INT>(0x80ABCDEFu)), D3D_OK);
    ASSERT_EQ(fx->CommitChanges(), D3D_OK);
    dev->GetRenderState(D3DRS_TEXTUREFACTOR, &tf);
    EXPECT_EQ(tf, 0x80ABCDEFu);
    fx->EndPass();
    fx->End();
}

TEST_F(EffectFidelity, AnnotationsDescribeThemselvesAndTakeEscapedQuotes) {
    ASSERT_TRUE(Make(std::string(kShaders) + R"(
float Level < string UIName = "the \"level\""; int Steps = 4; > = 1.0;
technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
)")) << errors;
    D3DXHANDLE name = fx->GetAnnotationByName("Level", "UIName");
    D3DXHANDLE steps = fx->GetAnnotationByName("Level", "Steps");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(steps, nullptr);
    LPCSTR s = nullptr;
    ASSERT_EQ(fx->GetString(name, &s), D3D_OK);
    EXPECT_STREQ(s, "the \"level\"");
    D3DXPARAMETER_DESC d = {};
    ASSERT_EQ(fx->GetParameterDesc(name, &d), D3D_OK);
    EXPECT_STREQ(d.Name, "UIName");
    EXPECT_EQ(d.Type, D3DXPT_STRING);
    ASSERT_EQ(fx->GetParameterDesc(steps, &d), D3D_OK);
    EXPECT_STREQ(d.Name, "Steps");
    EXPECT_EQ(d.Type, D3DXPT_INT);
    EXPECT_EQ(d.Class, D3DXPC_SCALAR);
    EXPECT_EQ(d.Bytes, 4u);
}

TEST_F(EffectFidelity, ArrayShaderInputsAndOutputsAndTheirErrorLines) {
    // The quad's uv (0..1) feeds J[0]; J[1] is constant and J[2] their sum:
    // red = u, green = v, blue = u + 0.25, alpha = v + 0.5.
    ASSERT_TRUE(Make(R"(
struct VOut { float4 p : POSITION; float2 J[3] : TEXCOORD1; };
VOut vs(float4 p : POSITION, float2 uv[2] : TEXCOORD0)
{
    VOut o; o.p = p; o.J[0] = uv[0]; o.J[1] = float2(0.25, 0.5); o.J[2] = o.J[0] + o.J[1]; return o;
}
float4 ps(float2 J[3] : TEXCOORD1) : COLOR { return float4(J[0], J[2]); }
technique t { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile ps_3_0 ps(); } }
)")) << errors;
    UINT passes = 0;
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    DrawQuad(0xFFFFFFFF);
    fx->EndPass();
    fx->End();
    const auto px = ReadBack();
    // Pixel (4, 12): Direct3D 9 pixel centres sit on the integers, u = 4 / 16, v = 12 / 16.
    const double u = 4.0 / 16, v = 12.0 / 16;
    auto b = [](double f) { return static_cast<int>(std::lround(std::min(1.0, f) * 255)); };
    qftest::ExpectNear(qftest::At(px, 4, 12), {b(u), b(v), b(u + 0.25), b(v + 0.5)}, 2);

    // A value the interface cannot carry is reported on its own line.
    EXPECT_EQ(Make("float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
                   "float4 ps(float4x4 M : TEXCOORD1) : COLOR { return M[0]; }\n"
                   "technique t { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile ps_3_0 "
                   "ps(); } }\n"),
              nullptr);
    EXPECT_NE(errors.find("(2,"), std::string::npos) << errors;
}

TEST_F(EffectFidelity, PassesClearTexturesAndSetTransforms) {
    ASSERT_TRUE(Make(std::string(kShaders) + R"(
float4x4 W = {2,0,0,0, 0,2,0,0, 0,0,2,0, 1,2,3,1};
float4x4 V = {1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1};
float4x4 P = {3,0,0,0, 0,3,0,0, 0,0,1,1, 0,0,0,0};
technique t { pass p {
    Texture[1] = NULL;
    WorldTransform[1] = <W>;
    ViewTransform = <V>;
    ProjectionTransform = <P>;
} }
)")) << errors;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    dev->SetTexture(1, tex);
    UINT passes = 0;
    ASSERT_EQ(fx->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    IDirect3DBaseTexture9* bound = tex;
    ASSERT_EQ(dev->GetTexture(1, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    D3DMATRIX m = {};
    dev->GetTransform(D3DTS_WORLDMATRIX(1), &m);
    EXPECT_EQ(m._11, 2.0f);
    EXPECT_EQ(m._42, 2.0f);
    dev->GetTransform(D3DTS_VIEW, &m);
    EXPECT_EQ(m._43, 5.0f);
    dev->GetTransform(D3DTS_PROJECTION, &m);
    EXPECT_EQ(m._11, 3.0f);
    EXPECT_EQ(m._34, 1.0f);
    fx->EndPass();
    fx->End();
    tex->Release();
}

// Constructs of effect files written for the old compiler: an integer
// vector annotation read as a vector, light switches in a pass, a vertex
// shader chosen from an array of compiled shaders by a parameter, an
// integer among a float4 constructor's arguments and a write to a global
// inside a function.
TEST_F(EffectFidelity, OldCompilerConstructs) {
    ASSERT_TRUE(Make(R"(
int CurNumBones < int3 Dims = {4, 8, 16}; > = 1;
float Scale = 0.25;
float4 Tint = float4(1, 0.5, 0, 1);
float4 vs(float4 p : POSITION, uniform int bones) : POSITION { return float4(p.xyz * (bones + 1), 1); }
VertexShader vsArray[3] = { compile vs_2_0 vs(0), compile vs_2_0 vs(1), compile vs_2_0 vs(2) };
float4 ps() : COLOR
{
    Scale = Scale * 2;
    return float4(Tint.rgb * Scale, 1);
}
technique t { pass p {
    VertexShader = (vsArray[CurNumBones]);
    PixelShader = compile ps_2_0 ps();
    LightEnable[0] = TRUE;
    LightEnable[3] = FALSE;
} }
)")) << errors;
    D3DXVECTOR4 v(9, 9, 9, 9);
    ASSERT_EQ(fx->GetVector(fx->GetAnnotationByName("CurNumBones", "Dims"), &v), D3D_OK);
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.y, 8.0f);
    EXPECT_EQ(v.z, 16.0f);
    EXPECT_EQ(v.w, 0.0f);

    dev->LightEnable(3, TRUE);
    UINT passes = 0;
    auto shaderFor = [&](int bones) {
        EXPECT_EQ(fx->SetInt("CurNumBones", bones), D3D_OK);
        EXPECT_EQ(fx->Begin(&passes, 0), D3D_OK);
        EXPECT_EQ(fx->BeginPass(0), D3D_OK);
        IDirect3DVertexShader9* shader = nullptr;
        dev->GetVertexShader(&shader);
        if (shader)
            shader->Release();
        BOOL on = FALSE;
        dev->GetLightEnable(0, &on);
        EXPECT_TRUE(on);
        dev->GetLightEnable(3, &on);
        EXPECT_FALSE(on);
        if (bones == 1) {
            // Tint x (0.25 x 2): the write to the global took effect.
            DrawQuad(0xFFFFFFFF);
            qftest::ExpectNear(qftest::At(ReadBack(), 8, 8), {128, 64, 0, 255}, 2);
        }
        fx->EndPass();
        fx->End();
        return shader;
    };
    IDirect3DVertexShader9* zero = shaderFor(0);
    IDirect3DVertexShader9* one = shaderFor(1);
    IDirect3DVertexShader9* two = shaderFor(2);
    EXPECT_NE(zero, nullptr);
    EXPECT_NE(zero, one);
    EXPECT_NE(one, two);
    EXPECT_EQ(one, shaderFor(1));
    // An index outside the array takes the nearest shader rather than none.
    EXPECT_EQ(two, shaderFor(7));
    EXPECT_EQ(zero, shaderFor(-3));
    // The states the pass changed come back after End.
    BOOL on = FALSE;
    dev->GetLightEnable(3, &on);
    EXPECT_TRUE(on);
}

}  // namespace
