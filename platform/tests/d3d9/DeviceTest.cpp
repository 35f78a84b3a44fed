// Pixel tests of the headless Direct3D 9 device against values computed here.
#include "D3D9Fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST_F(D3D9Test, ClearAndReadBackKeepBgraLayoutAndRects)
{
    // Clears the whole target and depth first, so every pixel outside the rectangle below has a
    // known colour.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 10, 20, 30), 1.0f, 0),
              D3D_OK);
    // D3DRECT bounds are exclusive on the right and bottom, so this rectangle covers columns 0 to
    // 3 of rows 0 and 1.
    D3DRECT r = {0, 0, 4, 2};  // top-left corner only
    // The alpha of 128 is written as given, with no blending, which shows a clear stores all four
    // channels.
    ASSERT_EQ(dev->Clear(1, &r, D3DCLEAR_TARGET, D3DCOLOR_ARGB(128, 200, 100, 50), 1.0f, 0), D3D_OK);
    // The pixels are indexed as y * kSize + x, and each one compares as red, green, blue, alpha
    // whatever the byte order the target stores.
    auto px = ReadBack();
    ExpectNear(px[0], {200, 100, 50, 128}, 0);
    // Row 1, column 3 is the last pixel inside the rectangle, so an off-by-one at either exclusive
    // bound shows up here.
    ExpectNear(px[1 * kSize + 3], {200, 100, 50, 128}, 0);
    // Row 2 is the first row below the rectangle and must keep the first clear colour.
    ExpectNear(px[2 * kSize + 0], {10, 20, 30, 255}, 0);
    ExpectNear(px[kSize * kSize - 1], {10, 20, 30, 255}, 0);
}

TEST_F(D3D9Test, ScreenQuadMapsTexelsToPixelsRightWayUp)
{
    // Each texel a distinct colour: pixel (x, y) must show texel (x, y).
    std::vector<D3DCOLOR> texels(kSize * kSize);
    // Red grows with x and green with y in steps of 16, and blue is a constant 77, so neighbouring
    // texels differ by 16 in one channel and any half-texel shift is caught.
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            texels[y * kSize + x] = D3DCOLOR_ARGB(255, x * 16, y * 16, 77);
    IDirect3DTexture9* t = MakeTexture(kSize, kSize, texels);
    dev->SetTexture(0, t);
    // Linear filtering is chosen so that pixel centres must land exactly on texel centres: a
    // half-texel offset would blend in a neighbour and miss the tolerance of 1 by about 8.
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // COLORARG1 keeps its default, which in Direct3D 9 is the texture.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    DrawScreenQuad(0xFFFFFFFF);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    auto px = ReadBack();
    // Checking every pixel catches a flipped image as well as an offset one, since a vertical flip
    // would swap the green values of the rows.
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            ExpectNear(px[y * kSize + x], {static_cast<int>(x * 16), static_cast<int>(y * 16), 77, 255}, 1);
    t->Release();
}

// One row of the stage table: the colour operation and its three arguments, and the expected
// centre pixel.
struct StageCase {
    const char* name;
    // arg0 is only read by the three-argument operations, lerp and multiplyadd; it is 0 in the
    // others.
    DWORD op, arg1, arg2, arg0;
    Rgba want;  // texture (200,100,50,128), diffuse (100,150,200,64), tfactor (40,80,120,192)
};

TEST_F(D3D9Test, TextureStageOperations)
{
    // A 1x1 texture gives the same texel wherever and however it is sampled, so the filter plays
    // no part.
    IDirect3DTexture9* t = MakeTexture(1, 1, {D3DCOLOR_ARGB(128, 200, 100, 50)});
    dev->SetTexture(0, t);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(192, 40, 80, 120));
    // Clamps to 0..255 and rounds, as the device saturates: add on red gives 200 + 100 = 300,
    // which becomes 255, and subtract on blue gives 50 - 200, which becomes 0.
    auto f = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    const double tex[4] = {200, 100, 50, 128}, dif[4] = {100, 150, 200, 64}, tf[4] = {40, 80, 120, 192};
    auto per = [&](auto fn) {
        // Only red, green and blue are computed from the operation. Alpha is always 64 because the
        // alpha stage set in the loop selects the diffuse alpha.
        return Rgba{f(fn(tex[0], dif[0], tf[0])), f(fn(tex[1], dif[1], tf[1])), f(fn(tex[2], dif[2], tf[2])), 64};
    };
    // Worked red values: modulate 200 * 100 / 255 = 78; modulate2x 157; addsigned 172.5, rounded
    // to 173; blendtexturealpha 150; complement 255 - 40 = 215; lerp (192 * 200 + 63 * 100) / 255
    // = 175; multiplyadd 40 + 78.4 = 118; modulatealpha_addcolor 200 + 128 * 100 / 255 = 250.
    const StageCase cases[] = {
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return a * b / 255; })},
        {"modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return 2 * a * b / 255; })},
        {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, per([](double a, double b, double) { return a + b; })},
        {"addsigned", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return a + b - 127.5; })},
        {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return a - b; })},
        {"blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return a * 128 / 255 + b * (1 - 128 / 255.0); })},
        {"complement tfactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, 0, 0,
         per([](double, double, double c) { return 255 - c; })},
        {"alphareplicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0, 0,
         per([](double, double, double) { return 128; })},
        {"lerp", D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
         per([](double a, double b, double c) { return (c * a + (255 - c) * b) / 255; })},
        {"multiplyadd", D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR,
         per([](double a, double b, double c) { return c + a * b / 255; })},
        {"modulatealpha_addcolor", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         per([](double a, double b, double) { return a + 128 * b / 255; })},
    };
    for (const auto& c : cases) {
        // Puts the case name on any failure inside this iteration.
        SCOPED_TRACE(c.name);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
        // ARG0 is reset every case. A 0 here, as in ARG2 of the select cases, means D3DTA_DIFFUSE,
        // whose value is 0.
        dev->SetTextureStageState(0, D3DTSS_COLORARG0, c.arg0);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // Clearing to black between cases keeps the previous case's pixels from passing a later
        // check by accident.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        // The diffuse colour passed here is the dif array, with alpha 64, that the expected values
        // were computed from.
        DrawScreenQuad(D3DCOLOR_ARGB(64, 100, 150, 200));
        // A tolerance of 2 covers rounding in 8-bit arithmetic against the exact double results.
        ExpectNear(Center(), c.want, 2);
    }
    // DOTPRODUCT3 writes the same value to all four channels.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    // COLOROP is now DOTPRODUCT3. The alpha stage left by the loop still selects diffuse alpha 64,
    // so an alpha of d proves the result also replaces alpha.
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // No clear is needed because the quad covers every pixel that Center reads.
    DrawScreenQuad(D3DCOLOR_ARGB(64, 100, 150, 200));
    // Each channel is mapped from 0..255 to -1..1 before the dot product. Texture (200,100,50)
    // becomes (0.569,-0.216,-0.608) and diffuse (100,150,200) becomes (-0.216,0.176,0.569).
    double dot = 0;
    for (int i = 0; i < 3; ++i)
        dot += (tex[i] / 255 * 2 - 1) * (dif[i] / 255 * 2 - 1);
    // The sum here is about -0.51, so f clamps it and d is 0 in all four channels.
    const int d = f(dot * 255);
    ExpectNear(Center(), {d, d, d, d}, 2);
    t->Release();
}

TEST_F(D3D9Test, AlphaTestAndBlending)
{
    // The colour and the alpha both come from the vertex diffuse, so the alpha test and the blend
    // see the alpha passed to DrawScreenQuad.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // An opaque blue background that must survive the rejected draw unchanged.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 200), 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // GREATER is strict, so a fragment alpha equal to the reference 0x80 fails.
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    DrawScreenQuad(D3DCOLOR_ARGB(0x80, 255, 0, 0));  // equal: rejected
    ExpectNear(Center(), {0, 0, 200, 255}, 0);
    // The alpha test has to be off here, or the 0x40 quad below, being under 0x80, would be
    // rejected too.
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Blending applies to all four channels with a = 64 / 255 = 0.251. Red is 255a = 64, blue
    // 200(1 - a) = 150, and alpha 64a + 255(1 - a) = 207.
    DrawScreenQuad(D3DCOLOR_ARGB(0x40, 255, 0, 0));
    const double a = 0x40 / 255.0;
    ExpectNear(Center(), {static_cast<int>(std::lround(255 * a)), 0, static_cast<int>(std::lround(200 * (1 - a))),
                          static_cast<int>(std::lround(0x40 * a + 255 * (1 - a)))},
               2);
}

// A unit quad facing -z in front of the camera at z = 5 with an identity
// view and a simple perspective projection.
struct LitVertex {
    // Position then normal, the order D3DFVF_XYZ | D3DFVF_NORMAL expects.
    float x, y, z;
    float nx, ny, nz;
};

void SetCamera(IDirect3DDevice9* dev)
{
    // Identity world and view, so object space, world space and view space coincide.
    D3DMATRIX id = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    // Left-handed perspective, 90 degrees, near 1, far 100.
    const float zn = 1, zf = 100, q = zf / (zf - zn);
    // Row-major: _33 = q and _34 = 1 make w equal to view z, and _43 = -q * zn. An x and y scale
    // of 1 means x / z maps to -1..1, so a quad of ±10 at z 5 spans ±2 and covers the target.
    D3DMATRIX proj = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q * zn, 0}}};
    dev->SetTransform(D3DTS_PROJECTION, &proj);
}

TEST_F(D3D9Test, DirectionalLightAmbientAndMaterial)
{
    SetCamera(dev);
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    // A global ambient of 40 / 255, about 0.157, that is scaled by the material's ambient colour.
    dev->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 40, 40, 40));
    D3DMATERIAL9 m = {};
    m.Diffuse = {0.8f, 0.6f, 0.4f, 1.0f};
    m.Ambient = {1.0f, 0.5f, 0.0f, 1.0f};
    dev->SetMaterial(&m);
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    // Lighting uses the reverse of Direction: (0, 0.866, -0.5) against the normal (0, 0, -1) gives
    // N.L = 0.5.
    l.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    // 60 degrees from the normal: N.L = 0.5.
    l.Direction = {0.0f, -std::sqrt(3.0f) / 2, 0.5f};
    dev->SetLight(0, &l);
    dev->LightEnable(0, TRUE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Each normal points at the camera, -z, so every vertex gets the same N.L and the centre
    // colour is flat.
    LitVertex v[4] = {{-10, -10, 5, 0, 0, -1}, {10, -10, 5, 0, 0, -1}, {-10, 10, 5, 0, 0, -1}, {10, 10, 5, 0, 0, -1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    const double amb = 40 / 255.0;
    // Colour = diffuse * N.L + material ambient * global ambient, clamped to 1. Red is 0.4 + 0.157
    // = 0.557, or 142; green about 96.5; blue 0.2, or 51.
    auto c = [&](double d, double a) { return static_cast<int>(std::lround(255 * std::min(1.0, d * 0.5 + a * amb))); };
    ExpectNear(Center(), {c(0.8, 1.0), c(0.6, 0.5), c(0.4, 0.0), 255}, 2);
}

TEST_F(D3D9Test, LinearVertexFogAndClipPlane)
{
    SetCamera(dev);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Linear vertex fog from depth 2 to 10, blending towards pure green.
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 255, 0));
    float start = 2.0f, end = 10.0f;
    DWORD s, e;
    // FOGSTART and FOGEND take the bit pattern of a float in a DWORD. memcpy copies the bits,
    // where a cast would convert the value.
    std::memcpy(&s, &start, 4);
    std::memcpy(&e, &end, 4);
    dev->SetRenderState(D3DRS_FOGSTART, s);
    dev->SetRenderState(D3DRS_FOGEND, e);
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } v[4] = {{-10, -10, 5, 0xFFFF0000}, {10, -10, 5, 0xFFFF0000}, {-10, 10, 5, 0xFFFF0000}, {10, 10, 5, 0xFFFF0000}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    // The fog factor is (end - depth) / (end - start) = 5 / 8 = 0.625 at the quad's depth 5. Red
    // is 255 * 0.625 = 159 and green 255 * 0.375 = 96.
    const double fog = (10.0 - 5.0) / (10.0 - 2.0);
    ExpectNear(Center(), {static_cast<int>(std::lround(255 * fog)), static_cast<int>(std::lround(255 * (1 - fog))), 0,
                          255},
               2);

    // Clip plane x >= 0 (world space): the left half stays clear.
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // A point is kept where 1*x + 0 >= 0, that is on the right half of the screen, since view x
    // maps straight to screen x here.
    const float plane[4] = {1, 0, 0, 0};
    dev->SetClipPlane(0, plane);
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    auto px = ReadBack();
    // Row 8 is a middle row. Column 2 is left of centre and keeps the cleared zero, alpha
    // included, while column 13 shows the unfogged red.
    ExpectNear(px[8 * kSize + 2], {0, 0, 0, 0}, 0);
    ExpectNear(px[8 * kSize + 13], {255, 0, 0, 255}, 0);

    // The plane stays in world space under a world transform: the quad moved
    // 1.5 to the right against the plane x >= 1.5 is cut at world x 1.5
    // (column 10.4 at z 5), not at object x 1.5 (world x 3, column 12.8).
    const float moved[4] = {1, 0, 0, -1.5f};
    // The translation sits in _41, row-major, moving the quad 1.5 along world x.
    D3DMATRIX shift = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 0, 0, 1}}};
    dev->SetTransform(D3DTS_WORLD, &shift);
    // With d = -1.5, points are kept where x - 1.5 >= 0 in world space.
    dev->SetClipPlane(0, moved);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    px = ReadBack();
    // Column 9 is left of the world cut at 10.4 and stays clear. Column 11 lies between 10.4 and
    // 12.8, so it is red only if the plane is applied in world space.
    ExpectNear(px[8 * kSize + 9], {0, 0, 0, 0}, 0);
    ExpectNear(px[8 * kSize + 11], {255, 0, 0, 255}, 0);
}

// Clip distances and point sizes are only written when the state asks for
// them; turning either on and off between draws must take effect each time.
TEST_F(D3D9Test, ClipPlanesAndPointSizesFollowTheStateBetweenDraws)
{
    struct V {
        float x, y, z;
        D3DCOLOR c;
    } quad[4] = {{-1, -1, 0.5f, 0xFFFF0000}, {1, -1, 0.5f, 0xFFFF0000}, {-1, 1, 0.5f, 0xFFFF0000},
                 {1, 1, 0.5f, 0xFFFF0000}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const float plane[4] = {1, 0, 0, 0};
    dev->SetClipPlane(0, plane);
    // Off, on, off, on checks both transitions twice, so a clip distance left enabled, or never
    // re-enabled, fails.
    for (DWORD enable : {0u, 1u, 0u, 1u}) {
        dev->SetRenderState(D3DRS_CLIPPLANEENABLE, enable ? D3DCLIPPLANE0 : 0);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        auto px = ReadBack();
        // Only column 2, left of x = 0, depends on the plane. Column 13 must be red in every
        // round.
        ExpectNear(px[8 * kSize + 2], enable ? Rgba{0, 0, 0, 0} : Rgba{255, 0, 0, 255}, 0);
        ExpectNear(px[8 * kSize + 13], {255, 0, 0, 255}, 0);
    }
    // Turned off so the point and quad draws below are not clipped.
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);

    // A 5-pixel point at the centre, then a triangle list, then the point again.
    const float size = 5.0f;
    // POINTSIZE also takes a float's bits in a DWORD.
    DWORD bits;
    std::memcpy(&bits, &size, 4);
    dev->SetRenderState(D3DRS_POINTSIZE, bits);
    // A pre-transformed, opaque green vertex at the middle of the target.
    TLVertex point = {8.0f - 0.5f, 8.0f - 0.5f, 0.5f, 1, 0xFF00FF00, 0, 0};
    // The second round draws the point right after a triangle draw, so a point size that is not
    // written again after a non-point draw shows up there.
    for (int round = 0; round < 2; ++round) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(TLVertex)), D3D_OK);
        auto px = ReadBack();
        ExpectNear(px[8 * kSize + 8], {0, 255, 0, 255}, 0);
        ExpectNear(px[8 * kSize + 6], {0, 255, 0, 255}, 0);  // two pixels off: inside a 5-pixel point
        // Column 4 is four pixels from the centre, beyond the half-width of 2.5, and must stay
        // clear.
        ExpectNear(px[8 * kSize + 4], {0, 0, 0, 0}, 0);
        DrawScreenQuad(0xFF0000FF);
        // The quad that follows the points must still fill the centre normally.
        ExpectNear(Center(), {0, 0, 255, 255}, 0);
    }
}

TEST_F(D3D9Test, Dxt1TextureDecodesBlocks)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // A compressed level's pitch counts the bytes of one row of 4x4 blocks: one DXT1 block is 8
    // bytes.
    EXPECT_EQ(lr.Pitch, 8);  // one row of 4x4 blocks
    // color0 = pure red (565), color1 = pure blue; all indices 0 -> color0.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
    // The single block fills the whole 4x4 level.
    std::memcpy(lr.pBits, block, 8);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    dev->SetTexture(0, t);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DrawScreenQuad(0xFFFFFFFF);
    // A tolerance of 1 allows for how the 5- and 6-bit channels widen to 8 bits.
    ExpectNear(Center(), {255, 0, 0, 255}, 1);
    t->Release();
}

TEST_F(D3D9Test, CubeMapFacesInDirect3DOrder)
{
    IDirect3DCubeTexture9* cube = nullptr;
    // One pixel per face, one level, so each face holds one colour.
    ASSERT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    const D3DCOLOR colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    // Faces 0 to 5 are, in Direct3D 9 order, +X, -X, +Y, -Y, +Z and -Z.
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
        // In memory a D3DCOLOR's four bytes are in the A8R8G8B8 layout, so it can be copied
        // straight into the texel.
        std::memcpy(lr.pBits, &colors[f], 4);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    dev->SetTexture(0, cube);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    struct V {
        float x, y, z, rhw;
        float u, v, w;
    };
    // These directions follow the same order as the faces, so direction f must sample face f.
    const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // TEXCOORDSIZE3(0) makes coordinate set 0 three floats, u, v and w, for the cube lookup.
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        // Direct3D 9 pixel centres fall on whole coordinates, so corners at -0.5 and kSize - 0.5
        // put the quad's edges on pixel edges.
        const float s = kSize - 0.5f;
        V v[4] = {{-0.5f, -0.5f, 0.5f, 1, dirs[f][0], dirs[f][1], dirs[f][2]},
                  {s, -0.5f, 0.5f, 1, dirs[f][0], dirs[f][1], dirs[f][2]},
                  {-0.5f, s, 0.5f, 1, dirs[f][0], dirs[f][1], dirs[f][2]},
                  {s, s, 0.5f, 1, dirs[f][0], dirs[f][1], dirs[f][2]}};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        const D3DCOLOR c = colors[f];
        // Unpacks red, green and blue from the face's D3DCOLOR for the comparison.
        ExpectNear(Center(), {static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255),
                              static_cast<int>(c & 255), 255},
                   0);
    }
    cube->Release();
}

TEST_F(D3D9Test, RenderTargetTextureAndStretchRectStayUpright)
{
    IDirect3DTexture9* rt = nullptr;
    // A render-target texture has to be in the default pool: the managed pool is refused, as the
    // bad-arguments test checks.
    ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* rtSurface = nullptr;
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &rtSurface), D3D_OK);
    // Keeps a reference to the back buffer so it can be bound again at 471 and released at 487.
    ASSERT_EQ(dev->GetRenderTarget(0, &bb), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, rtSurface), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    // Rows 0 to 3 red over a blue target, so that a vertical flip is visible.
    D3DRECT top = {0, 0, static_cast<LONG>(kSize), 4};
    dev->Clear(1, &top, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    ASSERT_EQ(dev->SetRenderTarget(0, bb), D3D_OK);
    // Sample the target as a texture: top rows red.
    dev->SetTexture(0, rt);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DrawScreenQuad(0xFFFFFFFF);
    auto px = ReadBack();
    // Row 1 must be red and row 12 blue. A target stored upside down would swap them when sampled.
    ExpectNear(px[1 * kSize + 5], {255, 0, 0, 255}, 0);
    ExpectNear(px[12 * kSize + 5], {0, 0, 255, 255}, 0);
    // StretchRect the target's top half onto the whole back buffer.
    dev->SetTexture(0, nullptr);
    // The source is the top half, rows 0 to kSize / 2 - 1. Stretched over the whole back buffer it
    // doubles in height, so the 4 red rows become 8.
    RECT src = {0, 0, static_cast<LONG>(kSize), static_cast<LONG>(kSize / 2)};
    ASSERT_EQ(dev->StretchRect(rtSurface, &src, bb, nullptr, D3DTEXF_POINT), D3D_OK);
    px = ReadBack();
    // Row 3 falls in the stretched red band and row 14 in the blue one. Flipping either the source
    // or the destination would swap them.
    ExpectNear(px[3 * kSize + 5], {255, 0, 0, 255}, 0);
    ExpectNear(px[14 * kSize + 5], {0, 0, 255, 255}, 0);
    rtSurface->Release();
    bb->Release();
    rt->Release();
}

TEST_F(D3D9Test, PresentAppliesGammaToFrontBuffer)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(100, 100, 100), 1.0f, 0);
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        // Red is inverted and the other channels are identity, with i * 257 widening 0..255 to
        // 0..65535. Red 100 becomes 65535 - 25700 = 39835, which is 155 in 8 bits.
        ramp.red[i] = static_cast<WORD>(65535 - i * 257);  // inverted red
        ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
    }
    dev->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    // The front buffer is read after Present. The gamma ramp shows up only in this presented
    // image.
    ASSERT_EQ(dev->GetFrontBufferData(0, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint8_t* p = static_cast<const uint8_t*>(lr.pBits);
    // Bytes are in B, G, R, A order, so p[2] is red (inverted to 155), p[1] green (left at 100)
    // and p[3] alpha.
    EXPECT_NEAR(p[2], 155, 1);
    EXPECT_NEAR(p[1], 100, 1);
    EXPECT_EQ(p[3], 255);
    sys->UnlockRect();
    // The next frame drawn into the back buffer leaves the presented image
    // as it was, and lands in the back buffer.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 200, 0), 1.0f, 0);
    // The new clear lands in the back buffer without any gamma applied.
    ExpectNear(ReadBack()[5], {0, 200, 0, 255}, 0);
    ASSERT_EQ(dev->GetFrontBufferData(0, sys), D3D_OK);
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    p = static_cast<const uint8_t*>(lr.pBits);
    // The front image still holds the gamma-mapped grey from the first Present.
    EXPECT_NEAR(p[2], 155, 1);
    EXPECT_NEAR(p[1], 100, 1);
    sys->UnlockRect();
    // Presented again, the new frame is the front image.
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetFrontBufferData(0, sys), D3D_OK);
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    p = static_cast<const uint8_t*>(lr.pBits);
    // After the second Present, red 0 is inverted to 255 and green 200 passes unchanged.
    EXPECT_NEAR(p[2], 255, 1);
    EXPECT_NEAR(p[1], 200, 1);
    sys->UnlockRect();
    sys->Release();
}

TEST_F(D3D9Test, FrontBufferDataFillsADisplaySizedSurface)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 200, 30), 1.0f, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    // The display must be larger than the target, so that pixels outside the window exist to
    // check.
    ASSERT_GT(mode.Width, kSize);
    ASSERT_GT(mode.Height, kSize);
    IDirect3DSurface9* screen = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen,
                                              nullptr),
              D3D_OK);
    ASSERT_EQ(dev->GetFrontBufferData(0, screen), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(screen->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto at = [&](UINT x, UINT y) {
        // Reads pixel (x, y) by stepping Pitch bytes per row and 4 bytes per pixel, and converts
        // it from BGRA.
        return qftest::FromBgra(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4);
    };
    // The headless window sits at the display's origin; the rest is black.
    ExpectNear(at(0, 0), {10, 200, 30, 255}, 1);
    ExpectNear(at(kSize - 1, kSize - 1), {10, 200, 30, 255}, 1);
    // Column kSize, the first one right of the window, must be black and opaque.
    ExpectNear(at(kSize, 0), {0, 0, 0, 255}, 0);
    ExpectNear(at(0, kSize), {0, 0, 0, 255}, 0);
    ExpectNear(at(mode.Width - 1, mode.Height - 1), {0, 0, 0, 255}, 0);
    screen->UnlockRect();
    screen->Release();

    // Any other size, a format other than A8R8G8B8 or another pool is refused.
    struct Case {
        UINT w, h;
        D3DFORMAT format;
        D3DPOOL pool;
    };
    // The refused cases: one column too wide, one row short of the display, X8R8G8B8, and the
    // default pool. Each surface is created first, so only GetFrontBufferData can refuse it.
    for (const Case& c : {Case{kSize + 1, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM},
                          Case{mode.Width, mode.Height - 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM},
                          Case{kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM},
                          Case{kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT}}) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(c.w, c.h, c.format, c.pool, &s, nullptr), D3D_OK);
        EXPECT_EQ(dev->GetFrontBufferData(0, s), D3DERR_INVALIDCALL) << c.w << "x" << c.h;
        s->Release();
    }
}

TEST_F(D3D9Test, VertexAndIndexBuffersWithBaseVertex)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // Room for 8 vertices. The index buffer holds 6 indices of 4 bytes each.
    ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(TLVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    TLVertex* v = nullptr;
    // An offset and size of 0 lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
    const float s = kSize - 0.5f;
    // Vertices 4..7 hold the green quad; 0..3 are junk.
    for (int i = 0; i < 4; ++i)
        v[i] = {0, 0, 0.5f, 1, 0xFFFF0000, 0, 0};
    v[4] = {-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0};
    v[5] = {s, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0};
    v[6] = {-0.5f, s, 0.5f, 1, 0xFF00FF00, 0, 0};
    v[7] = {s, s, 0.5f, 1, 0xFF00FF00, 0, 0};
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    uint32_t* idx = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
    // Two triangles, 0-1-2 and 2-1-3, in buffer-relative indices that the base vertex moves to
    // 4..7.
    const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(idx, quad, sizeof(quad));
    ib->Unlock();
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev->SetStreamSource(0, vb, 0, sizeof(TLVertex));
    dev->SetIndices(ib);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The arguments are base vertex 4, minimum index 0, 4 vertices, start index 0 and 2 triangles,
    // so indices 0..5 read vertices 4..7.
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
    ExpectNear(ReadBack()[0], {0, 255, 0, 255}, 0);
    // Index range past the buffer is refused, not read.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 4, 2), D3DERR_INVALIDCALL);
    vb->Release();
    ib->Release();
}

TEST_F(D3D9Test, ResetNeedsDefaultPoolReleased)
{
    IDirect3DTexture9* rt = nullptr;
    // A default-pool resource still alive blocks Reset.
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 24;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    // After the failed Reset the device waits for a successful Reset, and Present reports the
    // device lost until then.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    rt->Release();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    // The viewport is reset to cover the new 32x24 back buffer.
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 24u);
    DWORD lighting = 0;
    dev->GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, static_cast<DWORD>(TRUE));  // states back to defaults
}

TEST_F(D3D9Test, BadArgumentsFailCleanly)
{
    IDirect3DTexture9* t = nullptr;
    // Zero width.
    EXPECT_EQ(dev->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    // A format value the device does not know.
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, static_cast<D3DFORMAT>(12345), D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    // Render-target usage in the managed pool.
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    // No out pointer.
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr), D3DERR_INVALIDCALL);
    // Zero levels asks for the full chain, 8, 4, 2 and 1, so 4 levels.
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 4u);
    D3DLOCKED_RECT lr;
    // The right edge, 9, exceeds the width, 8.
    RECT outside = {4, 4, 9, 8};
    EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    // Levels are numbered 0 to 3.
    EXPECT_EQ(t->LockRect(4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(t->LockRect(1, &lr, nullptr, 0), D3D_OK);
    // Level 1 is 4 pixels wide at 4 bytes each, so 16 bytes per row.
    EXPECT_EQ(lr.Pitch, 16);
    // A level already locked cannot be locked again, and one not locked cannot be unlocked.
    EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    EXPECT_EQ(t->UnlockRect(1), D3D_OK);
    EXPECT_EQ(t->UnlockRect(1), D3DERR_INVALIDCALL);
    t->Release();

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    // Offset 60 plus 8 bytes ends at 68, past the 64-byte buffer.
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);
    // The buffer was never locked.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetStreamSource(0, vb, 0, 20);
    // A stride of 20, 16 for XYZRHW and 4 for DIFFUSE, fits 3 whole vertices in 64 bytes.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);  // 6 vertices > 3 in the buffer
    vb->Release();

    EXPECT_EQ(dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(5000), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
    // A null data pointer is refused even where the range would otherwise be asked about.
    EXPECT_EQ(dev->SetVertexShaderConstantF(250, nullptr, 4), D3DERR_INVALIDCALL);
    float c[4 * 8] = {};
    // Registers 250 through 257, a range the device refuses.
    EXPECT_EQ(dev->SetVertexShaderConstantF(250, c, 8), D3DERR_INVALIDCALL);
    const DWORD junk[] = {0xDEADBEEF, 0};
    IDirect3DVertexShader9* vs = nullptr;
    // The first token is not a shader version token.
    EXPECT_EQ(dev->CreateVertexShader(junk, &vs), D3DERR_INVALIDCALL);
    // No element is D3DDECL_END, so the parser must stop at the length limit and not read past the
    // array.
    D3DVERTEXELEMENT9 noEnd[MAXD3DDECLLENGTH + 2];
    for (auto& e : noEnd)
        e = {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0};
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(dev->CreateVertexDeclaration(noEnd, &decl), D3DERR_INVALIDCALL);
    // EndScene without a BeginScene before it.
    EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // A version other than D3D_SDK_VERSION gets no object.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

TEST(D3D9Constants, ValuesStoredDataDependsOn)
{
    // These pin values that stored data and binaries depend on, so a header change that moves them
    // fails here.
    EXPECT_EQ(D3DERR_INVALIDCALL, static_cast<HRESULT>(0x8876086Cu));
    EXPECT_EQ(D3DERR_DEVICELOST, static_cast<HRESULT>(0x88760868u));
    EXPECT_EQ(D3DFMT_DXT5, static_cast<D3DFORMAT>(0x35545844));
    // ARGB packs alpha into the top byte and blue into the bottom byte.
    EXPECT_EQ(D3DCOLOR_ARGB(1, 2, 3, 4), 0x01020304u);
    // The struct sizes pin the layouts that applications compile against.
    EXPECT_EQ(sizeof(D3DVERTEXELEMENT9), 8u);
    EXPECT_EQ(sizeof(D3DMATRIX), 64u);
    EXPECT_EQ(sizeof(D3DLIGHT9), 104u);
    EXPECT_EQ(D3DFVF_TEXCOORDSIZE3(1), 0x40000u);
}

}  // namespace

namespace {

TEST_F(D3D9Test, DefaultCullingKeepsClockwiseTriangles)
{
    // Counter-clockwise triangles are culled, which is the Direct3D 9 default.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    // Clockwise on screen (y grows downwards): right, then down-left.
    V cw[3] = {{0, 0, 0.5f, 1, 0xFFFF0000}, {16, 0, 0.5f, 1, 0xFFFF0000}, {0, 16, 0.5f, 1, 0xFFFF0000}};
    // The same triangle with its last two vertices swapped, which turns it counter-clockwise.
    V ccw[3] = {cw[0], cw[2], cw[1]};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(V));
    // Pixel (2, 2) lies inside both triangles, so it is clear only because the counter-clockwise
    // one was culled.
    ExpectNear(ReadBack()[2 * kSize + 2], {0, 0, 0, 0}, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(V));
    ExpectNear(ReadBack()[2 * kSize + 2], {255, 0, 0, 255}, 0);
}

}  // namespace

namespace {

TEST_F(D3D9Test, StateChangesBetweenDrawsAreNeverLost)
{
    // The device only re-sends what changed; each step here changes one thing
    // that a stale cache would miss.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Each step checks the centre pixel after exactly one kind of change.
    IDirect3DTexture9* a = MakeTexture(1, 1, {0xFFFF0000});
    dev->SetTexture(0, a);
    DrawScreenQuad(0xFFFFFFFF);
    ExpectNear(Center(), {255, 0, 0, 255}, 0);
    // A texture deleted while its GL name may be handed to the next one.
    dev->SetTexture(0, nullptr);
    // The bound texture is unbound, then released before the next texture is made.
    a->Release();
    IDirect3DTexture9* b = MakeTexture(1, 1, {0xFF00FF00});
    dev->SetTexture(0, b);
    DrawScreenQuad(0xFFFFFFFF);
    ExpectNear(Center(), {0, 255, 0, 255}, 0);
    // Uniform-only render state.
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    // Only the texture factor differs between these two draws.
    for (D3DCOLOR c : {D3DCOLOR_XRGB(10, 20, 30), D3DCOLOR_XRGB(200, 100, 50)}) {
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, c);
        DrawScreenQuad(0xFFFFFFFF);
        ExpectNear(Center(), {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                              static_cast<int>(c & 0xFF), 255},
                   0);
    }
    // ColorFill leaves GL's scissor on a corner; the next draw must cover everything.
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    const RECT corner = {0, 0, 2, 2};
    // Fills only the top-left 2x2 corner of the back buffer.
    ASSERT_EQ(dev->ColorFill(bb, &corner, 0xFF0000FF), D3D_OK);
    bb->Release();
    // The quad still outputs the last texture factor, (200, 100, 50).
    DrawScreenQuad(0xFFFFFFFF);
    const auto px = ReadBack();
    ExpectNear(px[kSize * kSize - 1], {200, 100, 50, 255}, 0);
    // Sampler state alone.
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Two texels, red on the left and blue on the right.
    IDirect3DTexture9* c = MakeTexture(2, 1, {0xFFFF0000, 0xFF0000FF});
    dev->SetTexture(0, c);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    DrawScreenQuad(0xFFFFFFFF);
    // With point filtering, column 7, just left of the middle, is pure red.
    ExpectNear(ReadBack()[8 * kSize + 7], {255, 0, 0, 255}, 0);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    DrawScreenQuad(0xFFFFFFFF);
    // With linear filtering, column 7 sits near the border between the texels, so blue mixes in. A
    // sampler change that is not sent would keep it pure red.
    EXPECT_GT(ReadBack()[8 * kSize + 7].b, 40);
    dev->SetTexture(0, nullptr);
    b->Release();
    c->Release();
}

}  // namespace

// The cursor image must be A8R8G8B8 with its hot spot inside; headless a
// good image is taken (there is no window to show it on) and showing or
// moving the cursor only answers.
TEST_F(D3D9Test, CursorPropertiesAreChecked)
{
    struct Case {
        D3DFORMAT format;
        UINT x, y;
        HRESULT expected;
    };
    // The surface below is 32x16, so a hot spot of (31, 15) is the last one accepted. An x of 32
    // or a y of 16 falls outside, and a format other than A8R8G8B8 is refused.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0, 0, D3D_OK},           {D3DFMT_A8R8G8B8, 31, 15, D3D_OK},
        {D3DFMT_A8R8G8B8, 32, 0, D3DERR_INVALIDCALL}, {D3DFMT_A8R8G8B8, 0, 16, D3DERR_INVALIDCALL},
        {D3DFMT_X8R8G8B8, 0, 0, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        IDirect3DSurface9* s = nullptr;
        // The scratch pool is used for the cursor image, and it is created in each format tested.
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 16, c.format, D3DPOOL_SCRATCH, &s, nullptr), D3D_OK);
        EXPECT_EQ(c.expected, dev->SetCursorProperties(c.x, c.y, s)) << c.format << " " << c.x << "," << c.y;
        s->Release();
    }
    // A null surface is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, dev->SetCursorProperties(0, 0, nullptr));
    dev->SetCursorPosition(5, 5, 0);
    // ShowCursor returns the previous visibility: FALSE at first, then TRUE after the cursor has
    // been shown.
    EXPECT_FALSE(dev->ShowCursor(TRUE));
    EXPECT_TRUE(dev->ShowCursor(FALSE));
}
