// Effects drawn on the headless device: techniques and passes apply their
// states and shaders, parameters reach the shaders through the effect calls,
// and End puts back what Begin found.
#include <d3dx9effect.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DeviceFixture.h"

namespace {

using qftest::At;
using qftest::DeviceFixture;
using qftest::ExpectNear;
using qftest::Rgba;

// Converts a 0..1 channel value to the byte a render target stores, clamping first and rounding
// half away from zero. For example, 0.5 gives 128 and 0.4 gives 102.
int Byte(float f) { return static_cast<int>(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); }

// Textured draws the diffuse texture times Tint in one pass. Layered draws Colors[0] * Strength in
// an opaque pass, then adds Colors[2] * Strength with One/One blending in a second pass that uses
// version 3 shaders.
const char* const kEffect = R"(
float4x4 WVP : WorldViewProjection;
float4 Tint : TintColor = {1, 1, 1, 1};
float Strength = 1.0;
float4 Colors[3];
texture DiffuseTex : TextureDiffuse;
sampler2D Diffuse = sampler_state { Texture = <DiffuseTex>; MinFilter = Point; MagFilter = Point; MipFilter = None; };

struct VOut { float4 p : POSITION; float2 t : TEXCOORD0; };
VOut vs(float3 p : POSITION, float2 t : TEXCOORD0)
{
    VOut o; o.p = mul(float4(p, 1), WVP); o.t = t; return o;
}
float4 psTextured(float2 t : TEXCOORD0) : COLOR { return tex2D(Diffuse, t) * Tint; }
float4 psFlat(float2 t : TEXCOORD0, uniform int which) : COLOR { return Colors[which] * Strength; }

technique Textured
{
    pass p0
    {
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 psTextured();
        AlphaBlendEnable = False;
        CullMode = None;
    }
}
technique Layered
{
    pass base
    {
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 psFlat(0);
        AlphaBlendEnable = False;
    }
    pass add
    {
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 psFlat(2);
        AlphaBlendEnable = True;
        SrcBlend = One;
        DestBlend = One;
    }
}
)";

class EffectDevice : public DeviceFixture {
protected:
    // Stops when the base fixture failed, since there is then no device to build the effect on. On
    // a compile failure, the error buffer's text goes into the assertion message.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        if (HasFatalFailure())
            return;
        LPD3DXBUFFER errors = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, kEffect, static_cast<UINT>(std::strlen(kEffect)), nullptr, nullptr, 0,
                                      nullptr, &fx, &errors);
        ASSERT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors)
            errors->Release();
    }
    // Unbinds the shaders and texture the effect set on the device before the base fixture tears
    // down.
    void TearDown() override
    {
        if (fx)
            fx->Release();
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
            dev->SetTexture(0, nullptr);
        }
        DeviceFixture::TearDown();
    }
    // Row-vector matrix taking the model square 0..1 to the left or right
    // half of the target (v = 0 at the top).
    static D3DXMATRIX HalfScreen(bool right)
    {
        // With row vectors, x' = x + tx and y' = 2y - 1, so the unit square spans the full height
        // and x covers -1..0 (left) or 0..1 (right). For example, model x 0.5 on the right half
        // lands at clip x 0.5.
        return D3DXMATRIX(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, right ? 0.0f : -1.0f, -1, 0, 1);
    }

    // Created in SetUp; stays null when SetUp does not reach D3DXCreateEffect.
    ID3DXEffect* fx = nullptr;
};

TEST_F(EffectDevice, TexturedTechniqueTakesParametersAndCommitsBetweenDraws)
{
    IDirect3DTexture9* tex =
        MakeTexture(2, 2, {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0),
                           D3DCOLOR_ARGB(255, 0, 0, 255), D3DCOLOR_ARGB(255, 255, 255, 255)});
    ASSERT_NE(tex, nullptr);
    // States the pass changes; End must bring them back.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);

    ASSERT_EQ(fx->SetTechnique(fx->GetTechniqueByName("Textured")), D3D_OK);
    ASSERT_EQ(fx->SetTexture(fx->GetParameterBySemantic(nullptr, "TextureDiffuse"), tex), D3D_OK);
    D3DXMATRIX right = HalfScreen(true), left = HalfScreen(false);
    const D3DXVECTOR4 tintA(1, 0.5f, 1, 1), tintB(0.5f, 1, 0.25f, 1);
    // The first draw goes to the right half with tint A, both set before Begin.
    ASSERT_EQ(fx->SetMatrix("WVP", &right), D3D_OK);
    ASSERT_EQ(fx->SetVector(fx->GetParameterBySemantic(nullptr, "TintColor"), &tintA), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 1u);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    DrawQuad(0xFFFFFFFF, 0, 0, 1, 1);
    ASSERT_EQ(fx->SetMatrix("WVP", &left), D3D_OK);
    ASSERT_EQ(fx->SetVector("Tint", &tintB), D3D_OK);
    // Parameter changes made inside a pass reach the shaders only once committed. Without this
    // call, the second quad would repeat the first quad's matrix and tint.
    ASSERT_EQ(fx->CommitChanges(), D3D_OK);
    DrawQuad(0xFFFFFFFF, 0, 0, 1, 1);
    ASSERT_EQ(fx->EndPass(), D3D_OK);
    ASSERT_EQ(fx->End(), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);

    auto px = ReadBack();
    struct Probe {
        UINT x, y;
        Rgba want;
    } probes[] = {
        // right half, tint A over red, green / blue, white
        {10, 4, {255, 0, 0, 255}}, {14, 4, {0, 128, 0, 255}}, {10, 12, {0, 0, 255, 255}}, {14, 12, {255, 128, 255, 255}},
        // left half, tint B
        {2, 4, {128, 0, 0, 255}}, {6, 4, {0, 255, 0, 255}}, {2, 12, {0, 0, 64, 255}}, {6, 12, {128, 255, 64, 255}},
    };
    // Tint A halves green, so 255 becomes 127.5 and rounds to 128. Tint B gives red 128 and blue
    // 255 * 0.25 = 63.75, which rounds to 64. Each channel may be off by 2.
    for (const Probe& p : probes)
        ExpectNear(At(px, p.x, p.y), p.want, 2, std::to_string(p.x) + "," + std::to_string(p.y));

    DWORD v = 0;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CW));
    // Starting from a non-null value shows that GetVertexShader wrote its result rather than
    // leaving the variable as it was.
    IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
    dev->GetVertexShader(&vs);
    EXPECT_EQ(vs, nullptr) << "End puts the shader back";
    if (vs)
        vs->Release();
    tex->Release();
}

TEST_F(EffectDevice, TwoPassTechniqueBlendsSecondPassAndUsesArrayElements)
{
    D3DXHANDLE colors = fx->GetParameterByName(nullptr, "Colors");
    ASSERT_NE(colors, nullptr);
    D3DXHANDLE e0 = fx->GetParameterElement(colors, 0);
    D3DXHANDLE e1 = fx->GetParameterElement(colors, 1);
    D3DXHANDLE e2 = fx->GetParameterElement(colors, 2);
    ASSERT_TRUE(e0 && e1 && e2);
    EXPECT_NE(e0, e2);
    // Index 3 is one past the three elements.
    EXPECT_EQ(fx->GetParameterElement(colors, 3), nullptr);
    EXPECT_EQ(fx->GetParameterElement("Tint", 0), nullptr) << "not an array";
    // An element of the array is not itself an array.
    EXPECT_EQ(fx->GetParameterElement(e1, 0), nullptr);

    const D3DXVECTOR4 base(0.2f, 0.1f, 0.0f, 1.0f), unused(1, 1, 1, 1), added(0.3f, 0.3f, 0.5f, 0.0f);
    ASSERT_EQ(fx->SetVector(e0, &base), D3D_OK);
    ASSERT_EQ(fx->SetVector(e1, &unused), D3D_OK);
    ASSERT_EQ(fx->SetVector(e2, &added), D3D_OK);
    D3DXVECTOR4 got;
    ASSERT_EQ(fx->GetVector(e2, &got), D3D_OK);
    EXPECT_FLOAT_EQ(got.z, 0.5f);
    float all[12] = {};
    // The 12 floats are the three float4 elements in order, so index 4 is Colors[1].x (1.0) and
    // index 10 is Colors[2].z (0.5).
    ASSERT_EQ(fx->GetFloatArray(colors, all, 12), D3D_OK);
    EXPECT_FLOAT_EQ(all[0], 0.2f);
    EXPECT_FLOAT_EQ(all[4], 1.0f);
    EXPECT_FLOAT_EQ(all[10], 0.5f);
    D3DXPARAMETER_DESC desc;
    ASSERT_EQ(fx->GetParameterDesc(e1, &desc), D3D_OK);
    // One element is a single float4 of 16 bytes with no elements of its own. The whole array
    // reports 3 elements and 3 * 16 = 48 bytes.
    EXPECT_EQ(desc.Elements, 0u);
    EXPECT_EQ(desc.Bytes, 16u);
    ASSERT_EQ(fx->GetParameterDesc(colors, &desc), D3D_OK);
    EXPECT_EQ(desc.Elements, 3u);
    EXPECT_EQ(desc.Bytes, 48u);

    D3DXMATRIX left = HalfScreen(false), right = HalfScreen(true);
    ASSERT_EQ(fx->SetTechnique("Layered"), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 2u);
    // Strength and WVP are reset before each BeginPass. Each pass's first quad therefore uses
    // strength 1 on the left, and its second, after CommitChanges, strength 0.5 on the right.
    for (UINT p = 0; p < passes; ++p) {
        fx->SetFloat("Strength", 1.0f);
        fx->SetMatrix("WVP", &left);
        ASSERT_EQ(fx->BeginPass(p), D3D_OK);
        DrawQuad(0xFFFFFFFF, 0, 0, 1, 1);
        fx->SetFloat("Strength", 0.5f);
        fx->SetMatrix("WVP", &right);
        ASSERT_EQ(fx->CommitChanges(), D3D_OK);
        DrawQuad(0xFFFFFFFF, 0, 0, 1, 1);
        ASSERT_EQ(fx->EndPass(), D3D_OK);
    }
    ASSERT_EQ(fx->End(), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);

    auto px = ReadBack();
    // Pass one writes Colors[0] * Strength, pass two adds Colors[2] * Strength.
    ExpectNear(At(px, 4, 8), {Byte(0.5f), Byte(0.4f), Byte(0.5f), 255}, 2, "left, strength 1");
    // On the right, the base pass writes (0.1, 0.05, 0, 0.5) and the added pass (0.15, 0.15, 0.25,
    // 0), summing to (0.25, 0.2, 0.25, 0.5). On the left, the sum at strength 1 is (0.5, 0.4, 0.5,
    // 1).
    ExpectNear(At(px, 12, 8), {Byte(0.25f), Byte(0.2f), Byte(0.25f), Byte(0.5f)}, 2, "right, strength 0.5");
    DWORD v = 1;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    // After End, the second pass's blending is expected to be undone: blending off, and the
    // destination factor ZERO rather than One.
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    dev->GetRenderState(D3DRS_DESTBLEND, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_ZERO));
}

TEST_F(EffectDevice, CallsOutOfOrderAreRefused)
{
    // Outside Begin there is no pass to start or commit to.
    EXPECT_EQ(fx->BeginPass(0), D3DERR_INVALIDCALL) << "no Begin";
    EXPECT_EQ(fx->CommitChanges(), D3DERR_INVALIDCALL);
    UINT passes = 0;
    // With D3DXFX_DONOTSAVESTATE no state is saved, yet Begin and End still bracket the passes for
    // the call-order checks below.
    ASSERT_EQ(fx->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
    EXPECT_EQ(fx->Begin(&passes, 0), D3DERR_INVALIDCALL);
    // Pass indices run from 0 to passes - 1, so passes itself is out of range.
    EXPECT_EQ(fx->BeginPass(passes), D3DERR_INVALIDCALL);
    // EndPass needs a BeginPass first.
    EXPECT_EQ(fx->EndPass(), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->End(), D3D_OK);
    // A second End has no Begin to match.
    EXPECT_EQ(fx->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->SetTechnique("NoSuchTechnique"), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->SetVector("NoSuchParameter", nullptr), D3DERR_INVALIDCALL);
    const D3DXVECTOR4 v(1, 2, 3, 4);
    // DiffuseTex is not an array, so the element handle is expected to be null, as for Tint above,
    // and setting through it is refused.
    EXPECT_EQ(fx->SetVector(fx->GetParameterElement("DiffuseTex", 0), &v), D3DERR_INVALIDCALL);
}

}  // namespace
