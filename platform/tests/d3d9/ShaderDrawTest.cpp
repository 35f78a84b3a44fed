// Assembled shaders drawn through the device: every shader model, constants
// from the device, pairs with the fixed-function pipeline, textures, two
// vertex streams and stage pairs whose interfaces differ.
#include <d3dx9shader.h>

#include <string>

#include "D3D9ShaderFixture.h"

namespace {

int Byte(double v)
{
    return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, v)) * 255));
}

const char* const kPassVs11 = "vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord v2\n"
                              "mov oPos, v0\nmov oD0, v1\nmov oT0, v2\n";

TEST_F(D3D9ShaderTest, Vs11MatrixFromConstantsAndClampedColour)
{
    // Rows of a matrix that halves x and y: the quad covers the middle of the target only.
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_color v1\n"
                            "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n"
                            "mul oD0, v1, c4\n"));
    dev->SetPixelShader(Ps("ps_1_1\nmov r0, v0\n"));
    SetVsF(0, 0.5f, 0, 0, 0);
    SetVsF(1, 0, 0.5f, 0, 0);
    SetVsF(2, 0, 0, 1, 0);
    SetVsF(3, 0, 0, 0, 1);
    // Colour 0.5 grey times (3, 1, 0.5, 1): red over 1 is clamped by the 1.x vertex stage.
    SetVsF(4, 3, 1, 0.5f, 1);
    DrawClipQuad(D3DCOLOR_ARGB(255, 128, 128, 128));
    const auto px = ReadBack();
    const double g = 128 / 255.0;
    ExpectNear(px[8 * kSize + 8], {255, Byte(g), Byte(g * 0.5), 255}, 2);
    ExpectNear(px[1 * kSize + 1], {0, 0, 0, 0}, 0);
    ExpectNear(px[8 * kSize + 14], {0, 0, 0, 0}, 0);
}

TEST_F(D3D9ShaderTest, Vs20WithFixedFunctionPixelStage)
{
    // nrm and a rep loop with an integer constant from the device: (3,0,4) normalised,
    // plus 0.1 added i0.x = 2 times.
    dev->SetVertexShader(Vs("vs_2_0\ndcl_position v0\nmov oPos, v0\ndef c1, 3, 0, 4, 0\n"
                            "nrm r0.xyz, c1\nmov r0.w, c0.w\nrep i0\nadd r0, r0, c0\nendrep\nmov oD0, r0\n"));
    SetVsF(0, 0.1f, 0.1f, 0.1f, 0.1f);
    const int loops[4] = {2, 0, 0, 0};
    ASSERT_EQ(dev->SetVertexShaderConstantI(0, loops, 1), D3D_OK);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DrawClipQuad();
    ExpectNear(Center(), {Byte(0.6 + 0.2), Byte(0.2), 255, Byte(0.1 + 0.2)}, 2);
}

TEST_F(D3D9ShaderTest, Vs30OutputsUnclampedIntoPs30AndMissingInputsReadZero)
{
    // The colour leaves the vertex stage at 2.0 and comes back to 1.0 in the
    // pixel stage; a texcoord the vertex stage never writes reads as zero;
    // the centroid input still links with the plain output.
    dev->SetVertexShader(Vs("vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\n"
                            "dcl_color0 o1\ndcl_texcoord0 o2\nmov o0, v0\nmul o1, c0, c0.w\nmov o2, v1\n"));
    dev->SetPixelShader(Ps("ps_3_0\ndcl_color0 v0\ndcl_texcoord0_centroid v1.xy\ndcl_texcoord5 v2\n"
                           "mul r0, v0, c1.x\nadd r0.x, r0.x, v2.x\nmov r0.y, v1.x\nadd r0.z, r0.z, v2.w\n"
                           "mov oC0, r0\n"));
    SetVsF(0, 1.0f, 0.5f, 0.25f, 2.0f);  // colour (2, 1, 0.5, 4)
    SetPsF(1, 0.5f, 0, 0, 0);
    DrawClipQuad();
    const auto px = ReadBack();
    // Direct3D puts pixel centres on the vertices: pixel x reads u = x / 16.
    ExpectNear(px[8 * kSize + 4], {255, Byte(4.0 / 16), Byte(0.25), 255}, 2);
    ExpectNear(px[8 * kSize + 12], {255, Byte(12.0 / 16), Byte(0.25), 255}, 2);
}

TEST_F(D3D9ShaderTest, Ps11AndPs14SampleTexturesFromFixedFunctionVertices)
{
    IDirect3DTexture9* t = Quadrants();
    dev->SetTexture(0, t);
    struct Case {
        const char* name;
        const char* ps;
        Rgba topLeft, bottomRight;  // diffuse (128, 255, 64, 255), c0 = (0.5, 0.5, 1, 1), c1 = (0.25, 0, 0, 0)
    };
    const double d[4] = {128 / 255.0, 1.0, 64 / 255.0, 1.0};
    const Case cases[] = {
        {"ps_1_1 tex * diffuse", "ps_1_1\ntex t0\nmul r0, t0, v0\n",
         {Byte(d[0]), 0, 0, 255}, {Byte(d[0]), 255, Byte(d[2]), 128}},
        {"ps_1_1 tex * c0 + c1", "ps_1_1\ntex t0\nmad r0, t0, c0, c1\n",
         {Byte(0.5 + 0.25), 0, 0, 255}, {Byte(0.75), Byte(0.5), 255, 128}},
        {"ps_1_4 texld, mul, add", "ps_1_4\ntexld r0, t0\nmul r0, r0, c0\nadd r0.rgb, r0, c1\n",
         {Byte(0.75), 0, 0, 255}, {Byte(0.75), Byte(0.5), 255, 128}},
    };
    SetPsF(0, 0.5f, 0.5f, 1, 1);
    SetPsF(1, 0.25f, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetPixelShader(Ps(c.ps));
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawScreenQuad(D3DCOLOR_ARGB(255, 128, 255, 64));
        const auto px = ReadBack();
        ExpectNear(px[2 * kSize + 2], c.topLeft, 2);
        ExpectNear(px[13 * kSize + 13], c.bottomRight, 2);
    }
}

TEST_F(D3D9ShaderTest, Ps20SamplesWithSamplerStatesAndVertexShader)
{
    IDirect3DTexture9* t = Quadrants();
    dev->SetTexture(1, t);
    dev->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    dev->SetVertexShader(Vs(kPassVs11));
    dev->SetPixelShader(Ps("ps_2_0\ndcl t0.xy\ndcl_2d s1\ntexld r0, t0, s1\nmul r0, r0, c2\nmov oC0, r0\n"));
    SetPsF(2, 1, 0.5f, 1, 1);
    DrawClipQuad();
    auto px = ReadBack();
    ExpectNear(px[2 * kSize + 2], {255, 0, 0, 255}, 1);
    ExpectNear(px[2 * kSize + 13], {0, Byte(0.5), 0, 255}, 1);
    ExpectNear(px[13 * kSize + 2], {0, 0, 255, 255}, 1);
    ExpectNear(px[13 * kSize + 13], {255, Byte(0.5), 255, 128}, 1);
    // Wrapping from the sampler state: coordinates doubled by the vertex stage repeat the texture.
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_texcoord v2\nmov oPos, v0\nadd oT0, v2, v2\n"));
    dev->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    dev->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    DrawClipQuad();
    px = ReadBack();
    ExpectNear(px[2 * kSize + 9], {255, 0, 0, 255}, 1);     // u 1.1 wraps to red
    ExpectNear(px[13 * kSize + 9], {0, 0, 255, 255}, 1);    // v clamps to the bottom row
    ExpectNear(px[13 * kSize + 13], {255, Byte(0.5), 255, 128}, 1);
}

TEST_F(D3D9ShaderTest, TwoStreamDeclarationFeedsTheVertexShader)
{
    IDirect3DVertexDeclaration9* decl =
        Decl({{0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
              {1, 4, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
              {1, 0, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}});
    const float pos[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
    struct Attr {
        float s;
        D3DCOLOR c;
    };
    const Attr attr[4] = {{0.25f, 0xFF0000FF}, {0.25f, 0xFF0000FF}, {0.25f, 0xFF0000FF}, {0.25f, 0xFF0000FF}};
    IDirect3DVertexBuffer9* vb[2] = {};
    ASSERT_EQ(dev->CreateVertexBuffer(sizeof(pos), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb[0], nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateVertexBuffer(sizeof(attr), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb[1], nullptr), D3D_OK);
    owned.push_back(vb[0]);
    owned.push_back(vb[1]);
    void* p = nullptr;
    ASSERT_EQ(vb[0]->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, pos, sizeof(pos));
    vb[0]->Unlock();
    ASSERT_EQ(vb[1]->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, attr, sizeof(attr));
    vb[1]->Unlock();
    // A missing z reads 0 and a missing w reads 1, so v0 is a valid clip position.
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord v2\n"
                            "mov oPos, v0\nmov oD0, v1\nmov oD0.y, v2.x\nmov oD0.x, v0.z\n"));
    dev->SetPixelShader(Ps("ps_2_0\ndcl v0\nmov oC0, v0\n"));
    dev->SetVertexDeclaration(decl);
    dev->SetStreamSource(0, vb[0], 0, 8);
    dev->SetStreamSource(1, vb[1], 0, sizeof(Attr));
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ExpectNear(Center(), {0, Byte(0.25), 255, 255}, 1);
    // Stream 1 shorter than the draw is refused rather than read past its end.
    dev->SetStreamSource(1, vb[1], 8, sizeof(Attr));
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
}

TEST_F(D3D9ShaderTest, SwitchingShadersAndConstantsBetweenDraws)
{
    // The same pair drawn with new constants, then back to fixed function:
    // nothing of the previous draw may stick.
    IDirect3DVertexShader9* vs = Vs(kPassVs11);
    IDirect3DPixelShader9* ps = Ps("ps_2_0\nmov oC0, c0\n");
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    SetPsF(0, 1, 0, 0, 1);
    DrawClipQuad();
    ExpectNear(Center(), {255, 0, 0, 255}, 0);
    SetPsF(0, 0, 1, 0, 1);
    DrawClipQuad();
    ExpectNear(Center(), {0, 255, 0, 255}, 0);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawScreenQuad(D3DCOLOR_ARGB(255, 0, 0, 255));
    ExpectNear(Center(), {0, 0, 255, 255}, 0);
    // A pixel shader given as a vertex shader is refused.
    std::vector<DWORD> t = Assemble("ps_2_0\nmov oC0, c0\n");
    IDirect3DVertexShader9* wrong = nullptr;
    EXPECT_EQ(dev->CreateVertexShader(t.data(), &wrong), D3DERR_INVALIDCALL);
    EXPECT_EQ(wrong, nullptr);
}

}  // namespace

namespace {

TEST_F(D3D9ShaderTest, TexbemOffsetsByTheStageBumpMatrix)
{
    // Stage 0: du = 128/255, dv = 0, luminance source 1. Stage 1: red | green.
    IDirect3DTexture9* bump = MakeTexture(1, 1, {D3DCOLOR_ARGB(255, 128, 0, 255)});
    IDirect3DTexture9* base = MakeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    owned.push_back(bump);
    owned.push_back(base);
    dev->SetTexture(0, bump);
    dev->SetTexture(1, base);
    auto f = [](float v) {
        DWORD d;
        std::memcpy(&d, &v, 4);
        return d;
    };
    dev->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, f(1.0f));
    dev->SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, f(0.5f));
    dev->SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, f(0.25f));
    // Stage 1 stays disabled in the stage states: a pixel shader reads its
    // coordinates all the same.
    struct V {
        float x, y, z, rhw, u0, v0, u1, v1;
    };
    const float s = kSize - 0.5f;
    const V v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0, 0.5f},
                    {s, -0.5f, 0.5f, 1, 1, 0, 1, 0.5f},
                    {-0.5f, s, 0.5f, 1, 0, 1, 0, 0.5f},
                    {s, s, 0.5f, 1, 1, 1, 1, 0.5f}};
    struct Case {
        const char* name;
        const char* ps;
        int level;  // green / red level after the luminance
    };
    const Case cases[] = {{"texbem", "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n", 255},
                          {"texbeml", "ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n", Byte(0.75)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetPixelShader(Ps(c.ps));
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        const auto px = ReadBack();
        // u 0.16 + 0.5 lands on green; u 0.84 + 0.5 wraps onto red.
        ExpectNear(px[8 * kSize + 2], {0, c.level, 0, 255}, 2);
        ExpectNear(px[8 * kSize + 13], {c.level, 0, 0, 255}, 2);
    }
}

}  // namespace
