// Compiled HLSL stages drawn on the headless device: the pixels must show
// what the source computes, with constants uploaded at the registers the
// compiler reports, as a Direct3D program sets them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace {

using qftest::At;
using qftest::DeviceFixture;
using qftest::ExpectNear;
using qftest::kSize;
using qftest::Rgba;

// Clamps to 0..1 and rounds to a byte, so 0.5 gives lround(127.5) = 128 and 1.2 gives 255.
int Byte(float f) { return static_cast<int>(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); }

// Model position straight to clip space; colour and uv passed on.
const char* const kPassVs = R"(
struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };
O main(float3 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)
{
    O o; o.p = float4(p, 1); o.c = c; o.t = t; return o;
}
)";

// TearDown unbinds both shaders and the textures of stages 0 to 3 before the base fixture closes
// the device.
class HlslDevice : public DeviceFixture {
protected:
    void TearDown() override
    {
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
            for (DWORD s = 0; s < 4; ++s)
                dev->SetTexture(s, nullptr);
        }
        DeviceFixture::TearDown();
    }
    // Wraps DrawQuad in BeginScene and EndScene. The default rectangle covers the whole target.
    void Draw(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps, float x0 = -1, float y0 = -1, float x1 = 1,
              float y1 = 1, D3DCOLOR color = 0xFFFFFFFF)
    {
        ASSERT_EQ(dev->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(dev->SetPixelShader(ps), D3D_OK);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        DrawQuad(color, x0, y0, x1, y1);
        ASSERT_EQ(dev->EndScene(), D3D_OK);
    }
    // 2 x 2 texture: red, green / blue, white (alpha 255, 128 / 64, 255).
    IDirect3DTexture9* Quadrants()
    {
        return MakeTexture(2, 2, {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(128, 0, 255, 0),
                                  D3DCOLOR_ARGB(64, 0, 0, 255), D3DCOLOR_ARGB(255, 255, 255, 255)});
    }
    // Point filtering without mipmaps makes each quadrant sample return its own texel, not a blend
    // across texel edges.
    void PointSampling(DWORD stage)
    {
        dev->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
};

// The Quadrants texels as red, green, blue, alpha bytes, in the order top left, top right, bottom
// left, bottom right.
const Rgba kQuadrantColors[4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}, {255, 255, 255, 255}};

// Samples the centre of each 8 x 8 quadrant of the 16 x 16 target, with a tolerance of 2.
void ExpectQuadrants(const std::vector<Rgba>& px, const Rgba (&want)[4], const std::string& what)
{
    ExpectNear(At(px, 4, 4), want[0], 2, what + " top left");
    ExpectNear(At(px, 12, 4), want[1], 2, what + " top right");
    ExpectNear(At(px, 4, 12), want[2], 2, what + " bottom left");
    ExpectNear(At(px, 12, 12), want[3], 2, what + " bottom right");
}

TEST_F(HlslDevice, MatrixConstantsSwizzlesAndArithmetic)
{
    const char* const vsSrc = R"(
float4x4 WVP : register(c0);
float4 Offset : register(c4);
struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };
O main(float3 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)
{
    O o; o.p = mul(float4(p, 1), WVP); o.c = c.bgra * 0.5 + Offset; o.t = t; return o;
}
)";
    const char* const psSrc = R"(
float4 Scale : register(c3);
float4 Bias : register(c1);
float4 main(float4 c : COLOR0, float2 t : TEXCOORD0) : COLOR
{
    float4 r = c.zyxw * Scale + Bias.wzyx;
    r.b = t.x;
    return r;
}
)";
    // Row-vector matrix: x stays (right half of the target), y' = 2y - 1.
    // The translation in the last row makes a transposed upload visible.
    D3DXMATRIX m(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1);
    // Default packing needs the transpose, because each register then holds a matrix column.
    D3DXMATRIX mt;
    D3DXMatrixTranspose(&mt, &m);
    const float offset[4] = {0.1f, 0.2f, 0.3f, 0.25f};
    const float scale[4] = {1.0f, 0.5f, 2.0f, 1.0f};
    const float bias[4] = {0.0f, 0.0f, 0.1f, 0.2f};
    // Default packing holds matrix columns in registers (the program uploads
    // the transpose); row-major packing takes the matrix as it is.
    struct Case {
        DWORD flags;
        const D3DXMATRIX* upload;
    } cases[] = {{0, &mt}, {D3DXSHADER_PACKMATRIX_ROWMAJOR, &m}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        IDirect3DVertexShader9* vs = CompileVs(vsSrc, "vs_2_0", c.flags);
        IDirect3DPixelShader9* ps = CompilePs(psSrc, "ps_2_0");
        ASSERT_TRUE(vs && ps);
        Clear(D3DCOLOR_ARGB(255, 0, 0, 0));
        // The matrix fills four registers, c0 to c3, just below Offset at c4.
        ASSERT_EQ(dev->SetVertexShaderConstantF(0, static_cast<const float*>(*c.upload), 4), D3D_OK);
        ASSERT_EQ(dev->SetVertexShaderConstantF(4, offset, 1), D3D_OK);
        ASSERT_EQ(dev->SetPixelShaderConstantF(3, scale, 1), D3D_OK);
        ASSERT_EQ(dev->SetPixelShaderConstantF(1, bias, 1), D3D_OK);
        // The quad spans 0..1 in x and y. The matrix maps y to 2y - 1 = -1..1, so it fills the
        // right half from top to bottom.
        Draw(vs, ps, 0, 0, 1, 1, D3DCOLOR_ARGB(255, 200, 100, 40));
        auto px = ReadBack();
        // Vertex colour (200, 100, 40, 255) / 255, swizzled, halved, offset;
        // then swizzled, scaled and biased per pixel.
        const float vc[4] = {40 / 255.0f * 0.5f + 0.1f, 100 / 255.0f * 0.5f + 0.2f, 200 / 255.0f * 0.5f + 0.3f,
                             0.5f + 0.25f};
        // Traced: vc[2] ≈ 0.692 gives r = 0.892 → 227; vc[1] ≈ 0.396 gives g = 0.298 → 76; vc[3] =
        // 0.75 gives a = 191. Blue is replaced by t.x.
        const int r = Byte(vc[2] * 1.0f + 0.2f), g = Byte(vc[1] * 0.5f + 0.1f), a = Byte(vc[3]);
        // Rows near the top, middle and bottom check that the quad covers the full height.
        for (UINT y : {1u, 8u, 14u}) {
            ExpectNear(At(px, 3, y), {0, 0, 0, 255}, 0, "left half is not drawn");
            for (UINT x : {9u, 12u, 15u}) {
                // t.x = (x - 8) / 8 at the pixel's top-left sample point
                int b = Byte((static_cast<float>(x) - 8.0f) / 8.0f);
                ExpectNear(At(px, x, y), {r, g, b, a}, 3, "pixel " + std::to_string(x) + "," + std::to_string(y));
            }
        }
        // Shaders are released per case because each flag setting compiles its own pair.
        vs->Release();
        ps->Release();
    }
}

TEST_F(HlslDevice, TextureLookupsPlainProjectedAndBiased)
{
    struct Case {
        const char* name;
        DWORD stage;
        const char* ps;
    } cases[] = {
        {"tex2D", 0, "sampler2D S; float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(S, t); }"},
        {"plain sampler at s2", 2,
         "sampler S : register(s2); float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(S, t); }"},
        {"tex2Dproj", 0,
         "sampler2D S; float4 main(float2 t : TEXCOORD0) : COLOR { return tex2Dproj(S, float4(t * 4, 0.5, 4)); }"},
        {"tex2Dbias", 1,
         "sampler2D S : register(s1); float4 main(float2 t : TEXCOORD0) : COLOR"
         " { return tex2Dbias(S, float4(t, 0, 0.5)); }"},
    };
    IDirect3DTexture9* tex = Quadrants();
    IDirect3DVertexShader9* vs = CompileVs(kPassVs);
    ASSERT_TRUE(tex && vs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DPixelShader9* ps = CompilePs(c.ps);
        ASSERT_NE(ps, nullptr);
        // Only the case's stage has the texture, so a lookup through the wrong sampler would not
        // show the quadrants.
        for (DWORD s = 0; s < 4; ++s)
            dev->SetTexture(s, s == c.stage ? tex : nullptr);
        PointSampling(c.stage);
        Clear(0);
        Draw(vs, ps);
        ExpectQuadrants(ReadBack(), kQuadrantColors, c.name);
        ps->Release();
    }
    vs->Release();
    tex->Release();
}

TEST_F(HlslDevice, CubeLookupPicksFacesInDirect3DOrder)
{
    const D3DCOLOR faces[6] = {D3DCOLOR_ARGB(255, 255, 0, 0),   D3DCOLOR_ARGB(255, 0, 255, 0),
                               D3DCOLOR_ARGB(255, 0, 0, 255),   D3DCOLOR_ARGB(255, 255, 255, 0),
                               D3DCOLOR_ARGB(255, 0, 255, 255), D3DCOLOR_ARGB(255, 255, 0, 255)};
    // Each direction's largest component points along one axis, in the face order +X, -X, +Y, -Y,
    // +Z, -Z, so direction f must pick faces[f].
    const float dirs[6][4] = {{1, 0.1f, 0.2f, 0}, {-1, 0.2f, 0.1f, 0}, {0.1f, 1, 0.2f, 0},
                              {0.2f, -1, 0.1f, 0}, {0.1f, 0.2f, 1, 0}, {0.2f, 0.1f, -1, 0}};
    IDirect3DCubeTexture9* cube = MakeCube(faces);
    IDirect3DVertexShader9* vs = CompileVs(kPassVs);
    IDirect3DPixelShader9* ps = CompilePs(R"(
samplerCUBE Env : register(s3);
float4 Dir : register(c5);
float4 main(float2 t : TEXCOORD0) : COLOR { return texCUBE(Env, Dir.xyz); }
)");
    ASSERT_TRUE(cube && vs && ps);
    dev->SetTexture(3, cube);
    PointSampling(3);
    for (int f = 0; f < 6; ++f) {
        dev->SetPixelShaderConstantF(5, dirs[f], 1);
        Clear(0);
        Draw(vs, ps);
        D3DCOLOR c = faces[f];
        // Splits the ARGB colour into red, green and blue bytes. Alpha is 255 on every face.
        ExpectNear(At(ReadBack(), 8, 8),
                   {static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255), 255},
                   1, "face " + std::to_string(f));
    }
    vs->Release();
    ps->Release();
    cube->Release();
}

TEST_F(HlslDevice, ShaderModel3LoopsAndFreeSemantics)
{
    // Interpolated values under usages the fixed slots do not name (NORMAL,
    // TEXCOORD6, COLOR1) must link between the two stages.
    IDirect3DVertexShader9* vs = CompileVs(R"(
struct O { float4 p : POSITION; float3 n : NORMAL0; float4 w : TEXCOORD6; float4 c : COLOR1; };
O main(float3 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)
{
    O o; o.p = float4(p, 1); o.n = float3(0.25, 0.5, 0.75); o.w = float4(t, 0.1, 0.2); o.c = c; return o;
}
)", "vs_3_0");
    IDirect3DPixelShader9* ps = CompilePs(R"(
float4 W[6] : register(c4);
float Count : register(c0);
float4 main(float3 n : NORMAL0, float4 w : TEXCOORD6, float4 c : COLOR1) : COLOR
{
    float4 s = 0;
    for (int i = 0; i < 6; ++i) {
        if (i >= Count)
            break;
        s += W[i];
    }
    return float4(s.x, n.y + w.z, c.b, s.w);
}
)", "ps_3_0");
    ASSERT_TRUE(vs && ps);
    // Weights of 0.04, 0.08 … 0.24 in x and 0.1 in w. For count 3: x = 0.24 → 61 and alpha 0.3 →
    // 77. For count 6: x = 0.84 → 214 and alpha 0.6 → 153.
    float w[6][4];
    for (int i = 0; i < 6; ++i) {
        w[i][0] = 0.04f * (i + 1);
        w[i][1] = w[i][2] = 0;
        w[i][3] = 0.1f;
    }
    // The six weights fill c4 to c9, matching the register the W array is bound to.
    dev->SetPixelShaderConstantF(4, &w[0][0], 6);
    for (float count : {3.0f, 6.0f}) {
        const float c[4] = {count, 0, 0, 0};
        // Count is read from c0.x, and the loop breaks when i reaches it. Green is n.y + w.z = 0.5
        // + 0.1 = 0.6 → 153, and blue is the vertex colour's 160.
        dev->SetPixelShaderConstantF(0, c, 1);
        Clear(0);
        Draw(vs, ps, -1, -1, 1, 1, D3DCOLOR_ARGB(255, 0, 0, 160));
        float sx = 0;
        for (int i = 0; i < static_cast<int>(count); ++i)
            sx += w[i][0];
        ExpectNear(At(ReadBack(), 8, 8), {Byte(sx), Byte(0.6f), 160, Byte(0.1f * count)}, 2,
                   "count " + std::to_string(count));
    }
    vs->Release();
    ps->Release();
}

TEST_F(HlslDevice, CompiledVertexStageFeedsFixedFunctionPixels)
{
    IDirect3DVertexShader9* vs = CompileVs(R"(
float4 Tint : register(c7);
struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };
O main(float3 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)
{
    O o; o.p = float4(p, 1); o.c = c * Tint; o.t = t; return o;
}
)");
    IDirect3DTexture9* tex = Quadrants();
    ASSERT_TRUE(vs && tex);
    const float tint[4] = {0.5f, 1.0f, 0.25f, 1.0f};
    dev->SetVertexShaderConstantF(7, tint, 1);
    dev->SetTexture(0, tex);
    PointSampling(0);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // With no pixel shader, stage 0 modulates the texture colour with the diffuse from the vertex
    // stage and takes alpha from the texture alone.
    Draw(vs, nullptr);
    // Diffuse = white * tint = (128, 255, 64); texture modulates it.
    const Rgba want[4] = {{128, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 64, 64}, {128, 255, 64, 255}};
    ExpectQuadrants(ReadBack(), want, "fixed-function pixels");
    vs->Release();
    tex->Release();
}

// Register r holds (r / 10, r / 10 + 0.05, 0.5, 1), so a pixel tells which
// registers a shader read.
float RegX(unsigned r) { return r * 0.1f; }
// A 0.05 offset in y keeps the y reading of register r distinct from the x reading of the same
// register.
float RegY(unsigned r) { return r * 0.1f + 0.05f; }

// Traced: b at c0 leaves c1 for a; b[2] at c1..c2 leaves no run of three below c3, so a[1] is c4;
// a at c2 leaves c0 for b; v at c2 pushes the matrix to c3..c6.
TEST_F(HlslDevice, UnboundConstantsTakeTheFirstFreeRegisters)
{
    // Registers given explicitly are reserved first; the others take the
    // lowest run of free registers large enough for them.
    struct Case {
        const char* ps;
        Rgba want;
    } cases[] = {
        {"float4 a; float4 b : register(c0); float4 main() : COLOR { return float4(a.x, b.y, 0.5, 1); }",
         {Byte(RegX(1)), Byte(RegY(0)), 128, 255}},
        {"float4 a[3]; float4 b[2] : register(c1);"
         " float4 main() : COLOR { return float4(a[1].x, b[0].y, 0.5, 1); }",
         {Byte(RegX(4)), Byte(RegY(1)), 128, 255}},
        {"float a : register(c2); float b; float4 main() : COLOR { return float4(b, a, 0.5, 1); }",
         {Byte(RegX(0)), Byte(RegX(2)), 128, 255}},
        // Column-major: row 0 of m is the x components of its registers c3..c6.
        {"float4x4 m; float4 v : register(c2);"
         " float4 main() : COLOR { return mul(float4(1, 0, 0, 0), m) * v.y * 4; }",
         {Byte(RegX(3) * RegY(2) * 4), Byte(RegX(4) * RegY(2) * 4), Byte(RegX(5) * RegY(2) * 4),
          Byte(RegX(6) * RegY(2) * 4)}},
    };
    IDirect3DVertexShader9* vs = CompileVs(kPassVs);
    ASSERT_NE(vs, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ps);
        IDirect3DPixelShader9* ps = CompilePs(c.ps);
        ASSERT_NE(ps, nullptr);
        // Every register holds a distinct value, so the pixel tells which one was read.
        for (unsigned r = 0; r < 8; ++r) {
            const float v[4] = {RegX(r), RegY(r), 0.5f, 1.0f};
            dev->SetPixelShaderConstantF(r, v, 1);
        }
        Clear(0);
        Draw(vs, ps);
        // Tolerance 1 allows for rounding only, so reading a neighbouring register (0.1 apart,
        // about 26 steps) fails.
        ExpectNear(At(ReadBack(), 8, 8), c.want, 1);
        ps->Release();
    }
    vs->Release();
}

}  // namespace
