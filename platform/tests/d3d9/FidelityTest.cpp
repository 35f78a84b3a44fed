// Pixel and result tests for corners of Direct3D 9 behaviour that a plain
// reading of the interface gets wrong: untextured stages, fog sources,
// points, stencil reference, clears, viewports, depth bias and null streams.
#include <cmath>
#include <cstring>
#include <string>

#include "D3D9ShaderFixture.h"

namespace {

// Copies the float's bit pattern into a DWORD, the form that float render states such as FOGSTART,
// POINTSIZE and DEPTHBIAS take through SetRenderState.
DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

using FidelityTest = D3D9ShaderTest;

TEST_F(FidelityTest, UntexturedStageReadsTheCurrentColour) {
    // Default stages: colour MODULATE(TEXTURE, CURRENT), alpha SELECTARG1(TEXTURE).
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawScreenQuad(0x4000FF00);
    // No texture is bound, so the stage's texture argument yields the current (diffuse) colour.
    // Both default ops therefore pass the vertex's green and its alpha 0x40 through exactly.
    ExpectNear(Center(), {0, 255, 0, 0x40}, 0);

    // The alpha feeds blending: 0x40 of green over white.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    DrawScreenQuad(0x4000FF00);
    // Worked numbers: a = 0x40 / 255 ≈ 0.251. White's red and blue become 255 × (1 − a) ≈ 191.
    // Alpha blends too: a × a + 1 × (1 − a) ≈ 0.063 + 0.749 = 0.812, which gives 207.
    const int keep = static_cast<int>(std::lround(255 * (1 - 0x40 / 255.0)));
    const double a = 0x40 / 255.0;
    const int alpha = static_cast<int>(std::lround(255 * (a * a + (1 - a))));
    // The tolerance of 2 allows for rounding in the blend unit.
    ExpectNear(Center(), {keep, 255, keep, alpha}, 2);
    // Blending is switched off so that the next draw's colour is written unchanged.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

    // SELECTARG1 of TEXTURE with no texture bound still yields the diffuse colour, so 0x102030
    // must come out as it went in.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawScreenQuad(0xFF102030);
    ExpectNear(Center(), {0x10, 0x20, 0x30, 0xFF}, 0);
}

// Linear table fog from 0 to 1 at depth 0.25 leaves 0.75 of the colour.
TEST_F(FidelityTest, TableFogUsesDepthForAffineAndPretransformedDraws) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 255, 0));
    dev->SetRenderState(D3DRS_FOGSTART, Bits(0.0f));
    dev->SetRenderState(D3DRS_FOGEND, Bits(1.0f));
    // Worked numbers: linear fog factor f = (end − z) / (end − start) = (1 − 0.25) / 1 = 0.75. Red
    // is 255 × 0.75 ≈ 191 and the fog green is 255 × 0.25 ≈ 64.
    const Rgba want = {191, 64, 0, 255};

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawScreenQuad(0xFFFF0000, 0.25f);  // pre-transformed, rhw 1
    ExpectNear(Center(), want, 2, "pre-transformed");

    // Orthographic (identity) projection: w is 1 everywhere, depth is 0.25.
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } quad[4] = {{-1, -1, 0.25f, 0xFFFF0000},
                 {1, -1, 0.25f, 0xFFFF0000},
                 {-1, 1, 0.25f, 0xFFFF0000},
                 {1, 1, 0.25f, 0xFFFF0000}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // With the default identity transforms, clip z 0.25 reaches the depth buffer as 0.25, so the
    // same fog as the pre-transformed draw is expected.
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    ExpectNear(Center(), want, 2, "affine projection");

    // Perspective projection (w = view z = 4): eye distance 4 is past the end.
    D3DMATRIX proj = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0}}};
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    // x and y are scaled by 4 so that, after the divide by w = 4, the quad still spans clip space
    // −1..1 and covers the target.
    for (auto& v : quad) {
        v.x *= 4;
        v.y *= 4;
        v.z = 4;
    }
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    ExpectNear(Center(), {0, 255, 0, 255}, 2, "perspective projection");
}

TEST_F(FidelityTest, VertexShaderWithoutFogOutputIsFullyFogged) {
    // The shader copies position and colour but writes no oFog.
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n"));
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 255));
    DrawClipQuad(0xFFFF0000);
    // With fog enabled, the missing fog output counts as fully fogged, so exactly the fog colour
    // is expected and the red diffuse must not show.
    ExpectNear(Center(), {0, 0, 255, 255}, 0);
}

class PointTest : public FidelityTest {
protected:
    // One point at the centre of the target.
    void DrawPoint(D3DCOLOR c, float u = 0.0f, float v = 0.0f) {
        // Pre-transformed (XYZRHW), so (8, 8) is a screen position in pixels at the target's
        // centre. The u and v given here matter only where point sprites do not replace them.
        TLVertex p = {8.0f, 8.0f, 0.5f, 1, c, u, v};
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(TLVertex)), D3D_OK);
    }
};

// The size limits: the maximum applies last, so one below the minimum wins.
TEST_F(PointTest, SizeLimitsAndSizeZero) {
    struct Case {
        float size, min, max;
        bool atCentre, twoOff;  // pixel (8,8) and (6,8) drawn
    } cases[] = {
        {5, 1, 64, true, true},    // plain 5-pixel point
        {8, 1, 3, true, false},    // clamped down to 3
        {8, 6, 2, true, false},    // maximum below minimum: 2
        {1, 5, 64, true, true},    // clamped up to 5
        {0, 1, 64, false, false},  // size 0 draws nothing
    };
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Worked coverage for a point at x 8: size 5 spans 5.5..10.5 and covers pixels 6..10, so pixel
    // 6 is lit. Size 3 spans 6.5..9.5 (pixels 7..9), and size 2 spans 7..9 (pixels 7 and 8);
    // neither reaches 6. In the third case, a maximum of 2 below a minimum of 6 yields 2.
    for (const Case& c : cases) {
        dev->SetRenderState(D3DRS_POINTSIZE, Bits(c.size));
        dev->SetRenderState(D3DRS_POINTSIZE_MIN, Bits(c.min));
        dev->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(c.max));
        DrawPoint(0xFF00FF00);
        // ReadBack returns the target row by row, so pixel (x, y) is at y × kSize + x.
        auto px = ReadBack();
        const std::string what = "size " + std::to_string(c.size) + " min " + std::to_string(c.min) +
                                 " max " + std::to_string(c.max);
        ExpectNear(px[8 * kSize + 8], c.atCentre ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 0}, 0, what);
        ExpectNear(px[8 * kSize + 6], c.twoOff ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 0}, 0, what);
    }
}

TEST_F(PointTest, SpriteCoordinatesRunDownTheSpriteForStagesAndShaders) {
    // The texture is bound before sprites are enabled. The size-8 sprite centred at 8 spans pixels
    // 4..11, so pixels 5 and 10 fall in its left or right and top or bottom halves.
    IDirect3DTexture9* t = Quadrants();  // top: red, green; bottom: blue, white
    dev->SetTexture(0, t);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev->SetRenderState(D3DRS_POINTSIZE, Bits(8.0f));
    auto check = [&](const char* what) {
        auto px = ReadBack();
        // Sprite texture coordinates run from (0, 0) at the sprite's top-left to (1, 1) at its
        // bottom-right, so each quadrant of the sprite shows the matching quadrant of the texture.
        ExpectNear(px[5 * kSize + 5], {255, 0, 0, 255}, 0, what);   // top-left of the sprite
        ExpectNear(px[5 * kSize + 10], {0, 255, 0, 255}, 0, what);  // top-right
        ExpectNear(px[10 * kSize + 5], {0, 0, 255, 255}, 0, what);  // bottom-left
    };
    // The vertex's own coordinates (bottom-right texel) must not be used.
    DrawPoint(0xFFFFFFFF, 0.9f, 0.9f);
    check("fixed function");
    // A ps_2_0 shader reading t0 must receive the same generated sprite coordinates as the
    // fixed-function stage.
    dev->SetPixelShader(Ps("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n"));
    DrawPoint(0xFFFFFFFF, 0.9f, 0.9f);
    check("pixel shader");
    // Restores fixed-function pixel processing for anything after this point.
    dev->SetPixelShader(nullptr);
}

TEST_F(PointTest, RenderStateSizeAppliesToVertexShadersWithoutOne) {
    dev->SetRenderState(D3DRS_POINTSIZE, Bits(5.0f));
    // The shader writes no point size (oPts), so D3DRS_POINTSIZE 5 must apply.
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n"));
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const ClipVertex p = {0.0625f, -0.0625f, 0.5f, 1, 0xFF00FF00, 0, 0};  // centre of pixel (8, 8)
    ASSERT_EQ(dev->SetVertexDeclaration(ClipDecl()), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(ClipVertex)), D3D_OK);
    auto px = ReadBack();
    // Size 5 around pixel 8 covers pixels 6..10: pixels 8 and 6 are drawn and pixel 4 stays at the
    // clear colour.
    ExpectNear(px[8 * kSize + 8], {0, 255, 0, 255}, 0);
    ExpectNear(px[8 * kSize + 6], {0, 255, 0, 255}, 0);
    ExpectNear(px[8 * kSize + 4], {0, 0, 0, 0}, 0);
}

TEST_F(FidelityTest, StencilReferenceIsMaskedNotClamped) {
    // The stencil is cleared to 3.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 3);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    // The reference 0xFF03 keeps only its low bits (0x03) and so equals the cleared 3; the red
    // quad passes EQUAL. Clamping it to 0xFF instead would fail the test and leave the target
    // black.
    dev->SetRenderState(D3DRS_STENCILREF, 0xFF03);
    DrawScreenQuad(0xFFFF0000);
    ExpectNear(Center(), {255, 0, 0, 255}, 0);
}

TEST_F(FidelityTest, ClearIgnoresWriteMaskTakesNullRectanglesAndWritesSrgb) {
    // With all colour writes disabled, Clear must still write the colour.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0), D3D_OK);
    ExpectNear(Center(), {0x11, 0x22, 0x33, 0xFF}, 0, "write mask");
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);

    // A count of 1 with a null rectangle pointer clears the whole target; the first and last
    // pixels confirm it.
    ASSERT_EQ(dev->Clear(1, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0), D3D_OK);
    auto px = ReadBack();
    ExpectNear(px[0], {0x44, 0x55, 0x66, 0xFF}, 0, "count 1, no rectangles");
    ExpectNear(px[kSize * kSize - 1], {0x44, 0x55, 0x66, 0xFF}, 0, "count 1, no rectangles");

    // A rectangle with a count of 0 is ignored and the whole target is cleared. The last pixel
    // lies outside {0, 0, 2, 2}, yet it still takes the new colour.
    const D3DRECT r = {0, 0, 2, 2};
    ASSERT_EQ(dev->Clear(0, &r, D3DCLEAR_TARGET, 0xFF778899, 1.0f, 0), D3D_OK);
    px = ReadBack();
    ExpectNear(px[kSize * kSize - 1], {0x77, 0x88, 0x99, 0xFF}, 0, "count 0 with rectangles");

    dev->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    // Worked numbers: 0x80 is 0.502 linear, which encodes to sRGB 1.055 × 0.502^(1/2.4) − 0.055 ≈
    // 0.737, or 188. Alpha is not encoded and stays 128.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80808080, 1.0f, 0), D3D_OK);
    ExpectNear(Center(), {188, 188, 188, 128}, 1, "sRGB");
    // Drawing encodes alike.
    DrawScreenQuad(0x80808080);
    ExpectNear(Center(), {188, 188, 188, 128}, 1, "sRGB draw");
}

TEST_F(FidelityTest, ViewportPastTheTargetAndFlatDepthRange) {
    // A 32x32 viewport on the 16x16 target: its top-left quarter is the target.
    D3DVIEWPORT9 vp = {0, 0, 32, 32, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The quad spans x −1..0 and y 0..1, the top-left quarter of the 32x32 viewport, which is
    // exactly the 16x16 target.
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } quad[4] = {{-1, 0, 0.5f, 0xFFFF0000},
                 {0, 0, 0.5f, 0xFFFF0000},
                 {-1, 1, 0.5f, 0xFFFF0000},
                 {0, 1, 0.5f, 0xFFFF0000}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    auto px = ReadBack();
    // Checks the target's four corners: top-left, top-right, bottom-right and bottom-left.
    for (UINT at : {0u, kSize - 1, kSize * kSize - 1, kSize * (kSize - 1)})
        ExpectNear(px[at], {255, 0, 0, 255}, 0, "pixel " + std::to_string(at));

    // A viewport inside the target draws exactly its own pixels.
    for (auto& v : quad) {
        // Maps x −1..0 and y 0..1 onto −1..1, so the quad fills whichever viewport is set.
        v.x = v.x * 2 + 1;
        v.y = v.y * 2 - 1;
    }
    // Clear without rectangles covers the viewport. The full-target viewport is therefore set
    // before clearing, and the 8x8 one only afterwards.
    vp = {0, 0, kSize, kSize, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    vp = {4, 4, 8, 8, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    px = ReadBack();
    // The 8x8 viewport at (4, 4) covers pixels 4..11 in row 8 and column 8; everything else must
    // keep the clear colour.
    for (UINT i = 0; i < kSize; ++i) {
        const bool inside = i >= 4 && i < 12;
        ExpectNear(px[8 * kSize + i], inside ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}, 0,
                   "row 8, x " + std::to_string(i));
        ExpectNear(px[i * kSize + 8], inside ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}, 0,
                   "column 8, y " + std::to_string(i));
    }

    // MinZ == MaxZ: every pixel has depth 0.25.
    vp = {0, 0, kSize, kSize, 0.25f, 0.25f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    // Vertex z 0.9 would fail LESS against the cleared 0.3. With MinZ and MaxZ both 0.25, every
    // pixel gets depth 0.25, so LESS passes and GREATER fails.
    for (auto& v : quad) v.z = 0.9f;
    for (DWORD func : {D3DCMP_LESS, D3DCMP_GREATER}) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.3f, 0);
        dev->SetRenderState(D3DRS_ZFUNC, func);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        ExpectNear(Center(), func == D3DCMP_LESS ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}, 0,
                   func == D3DCMP_LESS ? "less" : "greater");
    }
}

// Direct3D's bias is in depth units whatever the format: z 0.3 biased by 0.1
// passes LESS against 0.5, biased by 0.25 it does not.
TEST_F(FidelityTest, DepthBiasIsInDepthUnitsForEveryFormat) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // Each format gets its own depth-stencil surface, so the bias is checked separately for 16-,
    // 24- and 32-bit depth.
    for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}) {
        IDirect3DSurface9* ds = nullptr;
        ASSERT_EQ(
            dev->CreateDepthStencilSurface(kSize, kSize, f, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
        dev->SetDepthStencilSurface(ds);
        for (float bias : {0.1f, 0.25f}) {
            dev->SetRenderState(D3DRS_DEPTHBIAS, Bits(bias));
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
            // Worked numbers: 0.3 + 0.1 = 0.4 is less than the cleared 0.5 and draws red; 0.3 +
            // 0.25 = 0.55 is not and leaves black.
            DrawScreenQuad(0xFFFF0000, 0.3f);
            ExpectNear(Center(), bias < 0.2f ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}, 0,
                       "format " + std::to_string(f) + " bias " + std::to_string(bias));
        }
        // The surface is unbound before it is released, and each pass binds a fresh one.
        dev->SetDepthStencilSurface(nullptr);
        ds->Release();
    }
}

TEST_F(FidelityTest, NullStreamsDrawNothingAndKeepTheirLayout) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    // Offset 16 and stride 12 are recorded with a real buffer first.
    ASSERT_EQ(dev->SetStreamSource(0, vb, 16, 12), D3D_OK);
    // Binding a null buffer with a different offset and stride keeps the earlier 16 and 12, as the
    // Get below shows.
    ASSERT_EQ(dev->SetStreamSource(0, nullptr, 4, 8), D3D_OK);
    // Starts as a non-null value so that the check proves GetStreamSource wrote null.
    IDirect3DVertexBuffer9* got = vb;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(dev->GetStreamSource(0, &got, &offset, &stride), D3D_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(stride, 12u);
    vb->Release();

    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    // Drawing with no buffer on stream 0 succeeds but draws nothing, so the blue clear remains.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ExpectNear(Center(), {0, 0, 255, 255}, 0);

    // State blocks are not offered; every call fails and clears its output.
    IDirect3DStateBlock9* sb = reinterpret_cast<IDirect3DStateBlock9*>(vb);
    EXPECT_NE(dev->CreateStateBlock(D3DSBT_ALL, &sb), D3D_OK);
    EXPECT_EQ(sb, nullptr);
    EXPECT_NE(dev->BeginStateBlock(), D3D_OK);
    sb = reinterpret_cast<IDirect3DStateBlock9*>(vb);
    EXPECT_NE(dev->EndStateBlock(&sb), D3D_OK);
    EXPECT_EQ(sb, nullptr);
}

}  // namespace

namespace {

TEST_F(FidelityTest, FlatShadingTakesEachTrianglesFirstVertex) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // Strip: triangle 0 is (v0, v1, v2), triangle 1 is (v1, v2, v3).
    const float s = static_cast<float>(kSize) - 0.5f;
    TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                     {s, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                     {-0.5f, s, 0.5f, 1, 0xFF0000FF, 0, 0},
                     {s, s, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    auto px = ReadBack();
    // Pixel (2, 2) lies in the upper-left triangle (v0, v1, v2), whose first vertex is red.
    ExpectNear(px[2 * kSize + 2], {255, 0, 0, 255}, 0, "first triangle");
    // Pixel (13, 13) lies in triangle (v1, v2, v3). Flat shading takes v1's green, not v3's white.
    ExpectNear(px[13 * kSize + 13], {0, 255, 0, 255}, 0, "second triangle");

    // And with a pixel shader of model 2 reading the colour.
    dev->SetPixelShader(Ps("ps_2_0\ndcl v0\nmov oC0, v0\n"));
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    px = ReadBack();
    ExpectNear(px[13 * kSize + 13], {0, 255, 0, 255}, 0, "pixel shader");
    dev->SetPixelShader(nullptr);
}

}  // namespace

namespace {

TEST_F(FidelityTest, PretransformedVerticesBeforeTheNearPlaneDrawWithoutClipping) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // ALWAYS keeps the depth test from deciding, so only clipping can drop the quad.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    for (DWORD clipping : {TRUE, FALSE}) {
        dev->SetRenderState(D3DRS_CLIPPING, clipping);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        // Depth −0.5 lies before the near plane. The quad is dropped when clipping is on and drawn
        // unclipped when it is off.
        DrawScreenQuad(0xFFFF0000, -0.5f);
        ExpectNear(Center(), clipping ? Rgba{0, 0, 0, 0} : Rgba{255, 0, 0, 255}, 0,
                   clipping ? "clipping" : "no clipping");
    }
}

}  // namespace

namespace {

// The first pixel of a surface's memory, as bytes.
std::vector<uint8_t> FirstPixel(IDirect3DSurface9* s, size_t bytes) {
    // Pre-filled so the result has the requested length even when the lock fails.
    std::vector<uint8_t> out(bytes, 0xCD);
    D3DLOCKED_RECT lr;
    if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        ADD_FAILURE() << "lock failed";
        return out;
    }
    // Copies the first bytes of the locked memory, so the expected values are in memory
    // (little-endian) order.
    std::memcpy(out.data(), lr.pBits, bytes);
    s->UnlockRect();
    return out;
}

TEST_F(FidelityTest, ColorFillConvertsToTheSurfaceFormat) {
    const D3DCOLOR c = D3DCOLOR_ARGB(0x80, 0xFF, 0x80, 0x00);
    // R32F takes the red channel as a float, and 0xFF becomes 1.0; its bytes are compared as
    // stored.
    const float r32 = 1.0f;
    uint8_t r32Bytes[4];
    std::memcpy(r32Bytes, &r32, 4);
    struct Case {
        D3DFORMAT format;
        std::vector<uint8_t> want;
    } cases[] = {
        {D3DFMT_A8R8G8B8, {0x00, 0x80, 0xFF, 0x80}},
        {D3DFMT_R5G6B5, {0x00, 0xFC}},    // r 31, g 32 (0x80 of 6 bits), b 0: 0xFC00
        {D3DFMT_A1R5G5B5, {0x00, 0xFE}},  // a 1, r 31, g 16, b 0: 0xFE00
        {D3DFMT_R32F, {r32Bytes[0], r32Bytes[1], r32Bytes[2], r32Bytes[3]}},
        {D3DFMT_A8, {0x80}},
    };
    // Each format gets a 4x4 default-pool surface filled in full, then its first pixel's bytes are
    // compared.
    for (const Case& k : cases) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, k.format, D3DPOOL_DEFAULT, &s, nullptr), D3D_OK)
            << k.format;
        ASSERT_EQ(dev->ColorFill(s, nullptr, c), D3D_OK) << k.format;
        EXPECT_EQ(FirstPixel(s, k.want.size()), k.want) << "format " << k.format;
        s->Release();
    }
}

TEST_F(FidelityTest, StretchRectFollowsPoolAndFilterRules) {
    IDirect3DSurface9 *plainA = nullptr, *plainB = nullptr, *rt = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainA, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainB, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    IDirect3DSurface9* managedLevel = nullptr;
    managed->GetSurfaceLevel(0, &managedLevel);

    // Default-pool off-screen to off-screen copies.
    ASSERT_EQ(dev->ColorFill(plainA, nullptr, 0xFF336699), D3D_OK);
    // With D3DTEXF_NONE, a copy between two default-pool off-screen surfaces must succeed.
    EXPECT_EQ(dev->StretchRect(plainA, nullptr, plainB, nullptr, D3DTEXF_NONE), D3D_OK);
    // 0xFF336699 is stored in memory as B, G, R, A: 99 66 33 FF.
    EXPECT_EQ(FirstPixel(plainB, 4), (std::vector<uint8_t>{0x99, 0x66, 0x33, 0xFF}));
    // Off-screen to render target, a sub-rectangle: the rest of the target stays.
    dev->ColorFill(rt, nullptr, 0xFF000000);
    // A 2x2 rectangle at (1, 1): pixel (1, 1) is copied and pixel (0, 0) keeps the black fill.
    const RECT part = {1, 1, 3, 3};
    EXPECT_EQ(dev->StretchRect(plainA, &part, rt, &part, D3DTEXF_NONE), D3D_OK);
    auto px = ReadBack(rt);
    ExpectNear(qftest::PixelAt(px, 4, 1, 1), {0x33, 0x66, 0x99, 0xFF}, 0, "copied");
    ExpectNear(qftest::PixelAt(px, 4, 0, 0), {0, 0, 0, 0xFF}, 0, "kept");
    // Managed surfaces and filters other than none, point and linear are refused.
    EXPECT_EQ(dev->StretchRect(managedLevel, nullptr, rt, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->StretchRect(rt, nullptr, managedLevel, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    // A linear filter into the back buffer is accepted; the loop below shows that other filters
    // and the out-of-range value 99 are refused.
    EXPECT_EQ(dev->StretchRect(rt, nullptr, bb, nullptr, D3DTEXF_LINEAR), D3D_OK);
    for (DWORD f : {static_cast<DWORD>(D3DTEXF_ANISOTROPIC), static_cast<DWORD>(D3DTEXF_GAUSSIANQUAD),
                    static_cast<DWORD>(99)})
        EXPECT_EQ(dev->StretchRect(rt, nullptr, bb, nullptr, static_cast<D3DTEXTUREFILTERTYPE>(f)),
                  D3DERR_INVALIDCALL)
            << "filter " << f;
    bb->Release();
    managedLevel->Release();
    managed->Release();
    rt->Release();
    plainB->Release();
    plainA->Release();
}

}  // namespace

namespace {

TEST_F(FidelityTest, PixelShaderWritingOnlyTheFirstTargetLeavesTheOthers) {
    IDirect3DTexture9* second = nullptr;
    ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                 &second, nullptr),
              D3D_OK);
    IDirect3DSurface9* rt1 = nullptr;
    second->GetSurfaceLevel(0, &rt1);
    ASSERT_EQ(dev->SetRenderTarget(1, rt1), D3D_OK);
    dev->SetVertexShader(Vs("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
    struct Case {
        const char* ps;
        Rgba first, second;
    } cases[] = {
        {"ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n", {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"ps_2_0\ndef c0, 1, 0, 0, 1\ndef c1, 0, 1, 0, 1\nmov oC0, c0\nmov oC1, c1\n",
         {255, 0, 0, 255},
         {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        dev->SetPixelShader(Ps(c.ps));
        const ClipVertex v[4] = {{-1, 1, 0.5f, 1, 0, 0, 0},
                                 {1, 1, 0.5f, 1, 0, 0, 0},
                                 {-1, -1, 0.5f, 1, 0, 0, 0},
                                 {1, -1, 0.5f, 1, 0, 0, 0}};
        ASSERT_EQ(dev->SetVertexDeclaration(ClipDecl()), D3D_OK);
        // The clear fills both bound targets with blue. The first shader writes only oC0, so
        // target 1 must keep that blue.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ClipVertex)), D3D_OK);
        ExpectNear(Center(), c.first, 0, c.ps);
        auto px = ReadBack(rt1);
        ExpectNear(qftest::PixelAt(px, kSize, 8, 8), c.second, 0, c.ps);
    }
    // Target 1 is unbound before its surface and texture are released.
    dev->SetRenderTarget(1, nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetVertexShader(nullptr);
    rt1->Release();
    second->Release();
}

}  // namespace

namespace {

TEST_F(FidelityTest, SetLodLimitsSamplingToThatLevelAndBelow) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    const D3DCOLOR colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (UINT level = 0; level < 3; ++level) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        // Levels are 4x4, 2x2 and 1x1, each filled with its own colour.
        const UINT size = 4 >> level;
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                static_cast<D3DCOLOR*>(lr.pBits)[y * (lr.Pitch / 4) + x] = colours[level];
        t->UnlockRect(level);
    }
    dev->SetTexture(0, t);
    // Point mip filtering makes each draw read exactly one level.
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    const Rgba want[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    // The 4x4 texture is magnified over the target, so level 0 would normally be sampled. SetLOD
    // makes level lod the most detailed one used. The final 0 shows that the limit is lifted
    // again.
    for (DWORD lod : {0u, 1u, 2u, 0u}) {
        t->SetLOD(lod);
        EXPECT_EQ(t->GetLOD(), lod);
        DrawScreenQuad(0xFFFFFFFF);
        ExpectNear(Center(), want[lod], 0, "LOD " + std::to_string(lod));
    }
    dev->SetTexture(0, nullptr);
    t->Release();
}

}  // namespace

namespace {

TEST_F(FidelityTest, ProjectedStagesDividePs1xTexReads) {
    dev->SetTexture(0, Quadrants());  // top: red, green; bottom: blue, white
    dev->SetPixelShader(Ps("ps_1_1\ntex t0\nmov r0, t0\n"));
    // Every vertex at (2.25, 0.75, 0, 3): divided by w that is (0.75, 0.25),
    // the top-right texel; undivided it wraps to (0.25, 0.75), bottom-left.
    struct V {
        float x, y, z, rhw;
        float s, t, r, q;
    };
    const float e = static_cast<float>(kSize) - 0.5f;
    const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 2.25f, 0.75f, 0, 3},
                       {e, -0.5f, 0.5f, 1, 2.25f, 0.75f, 0, 3},
                       {-0.5f, e, 0.5f, 1, 2.25f, 0.75f, 0, 3},
                       {e, e, 0.5f, 1, 2.25f, 0.75f, 0, 3}};
    // Four texture coordinates per vertex, so that q (3) is there for the projected divide.
    ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0)), D3D_OK);
    for (DWORD flags :
         {static_cast<DWORD>(D3DTTFF_COUNT4 | D3DTTFF_PROJECTED), static_cast<DWORD>(D3DTTFF_DISABLE)}) {
        // With PROJECTED and COUNT4, a ps_1_1 tex read divides by q; with DISABLE it reads the
        // coordinates undivided.
        dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        ExpectNear(Center(), flags ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 255, 255}, 0,
                   flags ? "projected" : "not projected");
    }
    dev->SetPixelShader(nullptr);
    dev->SetTexture(0, nullptr);
}

}  // namespace

namespace {

TEST_F(FidelityTest, UndeclaredVertexShaderInputsReadZeroZeroZeroOne) {
    // The declaration has no second colour: it reads (0, 0, 0, 1), not a
    // colour's (0, 0, 0, 0).
    dev->SetVertexShader(Vs("vs_1_1\ndcl_position v0\ndcl_color1 v1\nmov oPos, v0\nmov oD0, v1\n"));
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The alpha is taken from the diffuse too, so the undeclared input's w of 1 shows as 255.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DrawClipQuad(0xFFFF0000);
    ExpectNear(Center(), {0, 0, 0, 255}, 0);
}

TEST_F(FidelityTest, LightingUsesTheEyePointOfANonAffineWorldMatrix) {
    // Point light at the eye, linear attenuation 1 / d. The world matrix
    // doubles w, so the vertex at z 4 is lit as the point at z 2.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 100;
    // Attenuation0 and Attenuation2 stay 0 from the zeroed struct, so attenuation is exactly 1 /
    // d. The zeroed Position puts the light at the origin.
    light.Attenuation1 = 1;
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL9 m = {};
    // Material ambient, specular and emissive stay zero, so only the light's diffuse term
    // contributes.
    m.Diffuse = {1, 1, 1, 1};
    dev->SetMaterial(&m);
    const D3DMATRIX world = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}}};
    // A narrow perspective, so that the small quad (lit the same at each
    // corner) fills the target.
    const D3DMATRIX proj = {{{40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0}}};
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    struct V {
        float x, y, z, nx, ny, nz;
    } quad[4] = {{-0.2f, -0.2f, 4, 0, 0, -1},
                 {0.2f, -0.2f, 4, 0, 0, -1},
                 {-0.2f, 0.2f, 4, 0, 0, -1},
                 {0.2f, 0.2f, 4, 0, 0, -1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    // The light falls (almost) straight on at distance 2: 1 / 2; at 4 it would be 1 / 4.
    ExpectNear(Center(), {127, 127, 127, 255}, 2);
}

TEST_F(FidelityTest, CoIssuedCndInEarlyPixelShadersTakesItsFirstSource) {
    dev->SetPixelShader(
        Ps("ps_1_1\ndef c0, 0, 0, 0, 0\ndef c1, 1, 0, 0, 1\ndef c2, 0, 0, 1, 0.25\n"
           "mov r0, c0\nmov r0.rgb, c1\n+cnd r0.a, r0.a, c1, c2\n"));
    DrawScreenQuad(0xFFFFFFFF);
    ExpectNear(Center(), {255, 0, 0, 255}, 0);
    // Not co-issued, r0.a (0) decides: the second source.
    dev->SetPixelShader(
        Ps("ps_1_1\ndef c0, 0, 0, 0, 0\ndef c1, 1, 0, 0, 1\ndef c2, 0, 0, 1, 0.25\n"
           "mov r0, c0\ncnd r0, r0.a, c1, c2\n"));
    DrawScreenQuad(0xFFFFFFFF);
    // r0.a (0) is not above 0.5, so c2 is chosen: blue, with alpha 0.25 × 255 ≈ 64.
    ExpectNear(Center(), {0, 0, 255, 64}, 0);
    dev->SetPixelShader(nullptr);
}

}  // namespace
