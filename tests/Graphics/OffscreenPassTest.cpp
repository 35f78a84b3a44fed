// Off-screen passes on the headless device: render-to-texture round trips,
// the random blur and the texture mixer's techniques.
#include "GraphicsTestDevice.h"

#include <algorithm>
#include <climits>

#include "Engine/CRandomBlur.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/DXUtil.h"
#include "Engine/TextureMixer.h"
#include "Engine/Timer.h"

#include <cstdlib>

namespace {

using graphics_test::DeviceTest;
using graphics_test::Image;
using graphics_test::Pixel;
using graphics_test::LogMark;

class OffscreenPasses : public DeviceTest {};

TEST_F(OffscreenPasses, RenderToTextureRoundTripRestoresTheBackBuffer)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(dev, true, 16, 16, D3DFMT_A8R8G8B8, nullptr), S_OK);
    target.SetClearColor(D3DXCOLOR(0, 1, 0, 1));
    ASSERT_EQ(target.Begin(true), S_OK);
    EXPECT_NE(CurrentTarget(), BackBuffer());
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u);
    const RECT left = {0, 0, 8, 16};
    DrawTexturedRect(dev, &left, SolidTexture(0xFFFF0000), 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
    ASSERT_EQ(target.End(), S_OK);
    EXPECT_EQ(CurrentTarget(), BackBuffer());
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, Width());
    EXPECT_EQ(vp.Height, Height());

    const Image inside = ReadTexture(target.GetTexture());
    ASSERT_EQ(inside.width, 16u);
    EXPECT_TRUE(inside.At(3, 8).Near(255, 0, 0)) << inside.At(3, 8);
    EXPECT_TRUE(inside.At(12, 8).Near(0, 255, 0)) << inside.At(12, 8);

    // And back onto the back buffer, stretched over all of it.
    DXUtil::DrwaRect(dev, static_cast<int>(Width()), static_cast<int>(Height()), target.GetTexture());
    const Image screen = ReadBack();
    EXPECT_TRUE(screen.At(4, 16).Near(255, 0, 0)) << screen.At(4, 16);
    EXPECT_TRUE(screen.At(28, 16).Near(0, 255, 0)) << screen.At(28, 16);
}

TEST_F(OffscreenPasses, TargetsOfOneSizeShareTheirDepthSurfaceAndSurviveAReset)
{
    CRenderToTexture::ClearDepthBufferCache();
    CRenderToTexture a, b, c;
    ASSERT_EQ(a.Create(dev, true, 16, 16, D3DFMT_A8R8G8B8, nullptr), S_OK);
    ASSERT_EQ(b.Create(dev, true, 16, 16, D3DFMT_A8R8G8B8, nullptr), S_OK);
    ASSERT_EQ(c.Create(dev, true, 8, 8, D3DFMT_A8R8G8B8, nullptr), S_OK);
    EXPECT_EQ(a.GetDepthSurface(), b.GetDepthSurface());
    EXPECT_NE(a.GetDepthSurface(), c.GetDepthSurface());
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 2u);

    // A reset lets go of every default-pool object; the target makes its
    // texture again on the next use and still renders.
    dev->EndScene();
    ASSERT_TRUE(CRenderStateManager::GetInstance()->ResetDevice(&pp));
    dev->BeginScene();
    a.SetClearColor(D3DXCOLOR(0, 0, 1, 1));
    ASSERT_EQ(a.Begin(true), S_OK);
    ASSERT_EQ(a.End(), S_OK);
    const Image image = ReadTexture(a.GetTexture());
    ASSERT_EQ(image.width, 16u);
    EXPECT_TRUE(image.At(5, 5).Near(0, 0, 255)) << image.At(5, 5);
    CRenderToTexture::ClearDepthBufferCache();
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 0u);
}

TEST_F(OffscreenPasses, CachedDepthSurfacesStayWithTheDeviceThatMadeThem)
{
    CRenderToTexture first;
    ASSERT_EQ(first.Create(dev, true, 16, 16, D3DFMT_A8R8G8B8, nullptr), S_OK);

    // A device made after the first one (the program re-creating its device)
    // asks for the same size.
    D3DPRESENT_PARAMETERS otherPp = pp;
    IDirect3DDevice9* other = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &otherPp, &other),
              D3D_OK);
    CRenderStateManager::GetInstance()->SetDevice(other);
    {
        CRenderToTexture second;
        ASSERT_EQ(second.Create(other, true, 16, 16, D3DFMT_A8R8G8B8, nullptr), S_OK);
        ASSERT_NE(second.GetDepthSurface(), nullptr);
        EXPECT_NE(second.GetDepthSurface(), first.GetDepthSurface());
        IDirect3DDevice9* owner = nullptr;
        ASSERT_EQ(second.GetDepthSurface()->GetDevice(&owner), D3D_OK);
        EXPECT_EQ(owner, other);
        owner->Release();
        EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 2u);
    }
    CRenderStateManager::GetInstance()->SetDevice(dev);
    CRenderToTexture::ClearDepthBufferCache();
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(OffscreenPasses, TargetsFallBackToAFormatTheDeviceRendersTo)
{
    // No device renders to 24-bit pixels: D3DX picks a 32-bit format.
    IDirect3DTexture9* direct = nullptr;
    ASSERT_TRUE(FAILED(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R8G8B8, D3DPOOL_DEFAULT, &direct,
                                          nullptr)));
    CRenderToTexture target;
    ASSERT_EQ(target.Create(dev, false, 16, 16, D3DFMT_R8G8B8, nullptr), S_OK);
    ASSERT_NE(target.GetTexture(), nullptr);
    D3DSURFACE_DESC desc;
    target.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Width, 16u);
}

TEST_F(OffscreenPasses, CreateRefusesSizesNoDeviceCanMake)
{
    CRenderToTexture target;
    EXPECT_TRUE(FAILED(target.Create(dev, false, CRenderToTexture::kMaxSide + 1, 4, D3DFMT_A8R8G8B8, nullptr)));
    EXPECT_FALSE(target.IsValid());
}

// A black 32x32 texture with a white 4x4 square in the middle.
class Blur : public DeviceTest {
protected:
    IDirect3DTexture9* Square()
    {
        return MakeTexture(32, 32, [](UINT x, UINT y) {
            return (x >= 14 && x < 18 && y >= 14 && y < 18) ? 0xFFFFFFFFu : 0xFF000000u;
        });
    }
};

TEST_F(Blur, ReturnsTheSourceUntilALevelAsksForBlur)
{
    IDirect3DTexture9* source = Square();
    CRandomBlur blur(dev, source, 0, 0, false);
    EXPECT_EQ(blur.Render(), source);
    blur.SetBlurLevel(1);
    EXPECT_EQ(blur.GetTaps(), 0);
    EXPECT_EQ(blur.Render(), source);
    EXPECT_EQ(CurrentTarget(), BackBuffer());
}

TEST_F(Blur, SizesFromTuningOutOfRangeKeepTheSourceSize)
{
    IDirect3DTexture9* source = Square();
    for (int size : {INT_MIN, -20000, 20000}) {
        LogMark mark;
        CRandomBlur blur(dev, source, size, 8, false);
        EXPECT_NE(mark.Since().find("is out of range"), std::string::npos) << size;
        blur.SetParams(1, 4, 0.06f);
        IDirect3DTexture9* result = blur.Render();
        ASSERT_NE(result, nullptr) << size;
        EXPECT_EQ(ReadTexture(result).width, 32u) << size;
    }
    // A negative size in range counts by its magnitude.
    CRandomBlur blur(dev, source, -16, -8, false);
    blur.SetParams(1, 4, 0.06f);
    const Image image = ReadTexture(blur.Render());
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 16u);
}

TEST_F(Blur, SpreadsTheEnergyOfASquareAndKeepsItsSum)
{
    IDirect3DTexture9* source = Square();
    const long long before = 16 * 255;
    CRandomBlur blur(dev, source, 0, 0, false);
    blur.SetParams(3, 8, 0.06f);
    IDirect3DTexture9* result = blur.Render();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, source);
    EXPECT_TRUE(blur.IsValid());
    // Three passes end in work texture 0; the device state is back.
    EXPECT_EQ(result, blur.GetWorkTexture(0)->GetTexture());
    EXPECT_EQ(CurrentTarget(), BackBuffer());
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, Width());

    const Image image = ReadTexture(result);
    ASSERT_EQ(image.width, 32u);
    // Energy moved out of the square: a lower peak, a lit ring around it,
    // the far corner still dark, and about the same total (each tap weighs
    // 1/8 and rounding costs at most a few levels per pixel and pass).
    int peak = 0, litOutside = 0;
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x) {
            peak = std::max(peak, image.At(x, y).r);
            const bool inSquare = x >= 14 && x < 18 && y >= 14 && y < 18;
            if (!inSquare && image.At(x, y).r > 8)
                ++litOutside;
        }
    EXPECT_LT(peak, 250);
    EXPECT_GT(litOutside, 8);
    EXPECT_LT(image.At(0, 0).r, 4);
    const long long after = image.RedSum();
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), before * 0.15);
}

TEST_F(Blur, GainScalesEveryTapAndPassCountPicksTheWorkTexture)
{
    IDirect3DTexture9* source = MakeTexture(16, 16, [](UINT, UINT) { return 0xFF808080u; });
    CRandomBlur blur(dev, source, 0, 0, true);
    blur.SetGain(0.5f);
    blur.SetParams(1, 2, 0.01f);
    IDirect3DTexture9* half = blur.Render();
    ASSERT_NE(half, nullptr);
    EXPECT_TRUE(ReadTexture(half).At(8, 8).Near(64, 64, 64, 3)) << ReadTexture(half).At(8, 8);
    blur.SetGain(1.0f);
    blur.SetParams(4, 2, 0.01f);
    EXPECT_EQ(blur.Render(), blur.GetWorkTexture(1)->GetTexture());
    const Image full = ReadTexture(blur.GetWorkTexture(1)->GetTexture());
    ASSERT_EQ(full.width, 16u);
    // Each pass rounds its 8-bit taps, so four passes may gain a few levels.
    EXPECT_TRUE(full.At(8, 8).Near(128, 128, 128, 6)) << full.At(8, 8);
}

// Mid-grey 64x64 images with a white 4x4 square at (x0, y0): the blur of a
// region on a flat colour.
class RegionBlur : public DeviceTest {
protected:
    UINT Width() const override { return 64; }
    UINT Height() const override { return 64; }
    IDirect3DTexture9* SquareAt(UINT x0, UINT y0)
    {
        return MakeTexture(64, 64, [=](UINT x, UINT y) {
            return (x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4) ? 0xFFFFFFFFu : 0x7F7F7F7Fu;
        });
    }
    static void ExpectSame(const Image& limited, const Image& whole, const char* what)
    {
        int worst = 0;
        for (UINT y = 0; y < whole.height; ++y)
            for (UINT x = 0; x < whole.width; ++x) {
                const Pixel &a = limited.At(x, y), &b = whole.At(x, y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                  std::abs(a.a - b.a)});
            }
        EXPECT_LE(worst, 1) << what;
    }
};

TEST_F(RegionBlur, BlursOnlyAroundTheRegionAndMatchesTheWholeImage)
{
    // Two frames, the square moving: the second must also clear what the
    // first left behind. Each frame is blurred whole by a second blur.
    const UINT where[2][2] = {{10, 12}, {44, 40}};
    CRandomBlur limited(dev, SquareAt(0, 0), 0, 0, false);
    CRandomBlur whole(dev, SquareAt(0, 0), 0, 0, false);
    for (CRandomBlur* b : {&limited, &whole})
        b->SetParams(3, 4, 0.03f);
    for (const auto& at : where) {
        IDirect3DTexture9* source = SquareAt(at[0], at[1]);
        limited.SetSource(source);
        whole.SetSource(source);
        limited.SetSourceRegion(at[0] / 64.0f, at[1] / 64.0f, (at[0] + 4) / 64.0f, (at[1] + 4) / 64.0f,
                                0x7F7F7F7Fu);
        const Image a = ReadTexture(limited.Render());
        const Image b = ReadTexture(whole.Render());
        ExpectSame(a, b, at[0] == 10 ? "first frame" : "second frame");
        // The square was spread (the blur did something), and only a part
        // of the image was drawn.
        EXPECT_LT(b.At(at[0] + 1, at[1] + 1).r, 250);
        const RECT& drawn = limited.GetLastDrawnRect();
        EXPECT_LT((drawn.right - drawn.left) * (drawn.bottom - drawn.top), 64 * 64 / 2)
            << drawn.left << "," << drawn.top << " - " << drawn.right << "," << drawn.bottom;
        EXPECT_LE(drawn.left, static_cast<LONG>(at[0]));
        EXPECT_GE(drawn.right, static_cast<LONG>(at[0] + 4));
    }
    // Two squares far apart are two parts: less is drawn than their
    // bounding rectangle, and the result is still the whole image's.
    IDirect3DTexture9* two = MakeTexture(64, 64, [](UINT x, UINT y) {
        const bool a = x >= 6 && x < 10 && y >= 6 && y < 10, b = x >= 50 && x < 54 && y >= 48 && y < 52;
        return a || b ? 0xFFFFFFFFu : 0x7F7F7F7Fu;
    });
    const CRandomBlur::Region parts[2] = {{6 / 64.0f, 6 / 64.0f, 10 / 64.0f, 10 / 64.0f},
                                          {50 / 64.0f, 48 / 64.0f, 54 / 64.0f, 52 / 64.0f}};
    limited.SetSource(two);
    whole.SetSource(two);
    limited.SetSourceRegions(parts, 2, 0x7F7F7F7Fu);
    ExpectSame(ReadTexture(limited.Render()), ReadTexture(whole.Render()), "two parts");
    const RECT& box = limited.GetLastDrawnRect();
    EXPECT_LT(limited.GetLastDrawnArea(), (box.right - box.left) * (box.bottom - box.top) / 2);
    // No parts: nothing but the flat colour.
    limited.SetSourceRegions(nullptr, 0, 0x7F7F7F7Fu);
    limited.SetSource(SquareAt(0, 0));
    const Image flat = ReadTexture(limited.Render());
    EXPECT_TRUE(flat.At(30, 30).Near(0x7F, 0x7F, 0x7F, 0)) << flat.At(30, 30);
    EXPECT_TRUE(flat.At(8, 8).Near(0x7F, 0x7F, 0x7F, 0)) << flat.At(8, 8);
    EXPECT_EQ(limited.GetLastDrawnArea(), 0);
    // Without the limit the whole image is drawn again.
    limited.SetRegionLimit(false);
    limited.Render();
    EXPECT_EQ(limited.GetLastDrawnRect().right, 64);
    EXPECT_EQ(limited.GetLastDrawnRect().left, 0);
}

class Mixer : public DeviceTest {};

TEST_F(Mixer, TechniquesMixTheTwoTexturesAsTheirFormulasSay)
{
    // Full and empty channels make the two blends tell apart: the weight
    // 128/255 lands an 8-bit blend of 255 and 0 on exactly 128 or 127.
    IDirect3DTexture9* one = SolidTexture(0xFFFFC800);  // (255, 200, 0)
    IDirect3DTexture9* two = SolidTexture(0xFF0064FF);  // (0, 100, 255)
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                 nullptr),
              D3D_OK);
    owned.push_back(target);

    struct Case {
        unsigned mode;
        int technique;
        int r, g, b;
    } cases[] = {
        // One pass: texture 1 modulated by texture 2.
        {0, 1, 0, 78, 0},
        // Texture 2 blended over texture 1 with weight 128/255.
        {1, 4, 127, 150, 128},
        // The same with the weights the other way round.
        {2, 5, 128, 150, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TextureMixer mixer(one, two, target);
        mixer.SetMixMode(c.mode);
        ASSERT_EQ(mixer.Render(dev), S_OK);
        EXPECT_EQ(mixer.GetTechnique(), c.technique);
        EXPECT_EQ(CurrentTarget(), BackBuffer());
        const Image image = ReadTexture(target);
        ASSERT_EQ(image.width, 16u);
        EXPECT_EQ(image.At(8, 8).r, c.r) << image.At(8, 8);
        EXPECT_NEAR(image.At(8, 8).g, c.g, 1) << image.At(8, 8);
        EXPECT_EQ(image.At(8, 8).b, c.b) << image.At(8, 8);
    }
}

TEST_F(Mixer, NeedsATargetAndKeepsScrollAcrossSameSizeTargets)
{
    // Frames of 0.5 s on the testing clock, which the mixer's timer follows
    // from its construction on.
    struct ModeGuard {
        int saved = GetTimerMode();
        ~ModeGuard() { SetTimerMode(saved); }
    } guard;
    SetDebugTimerMode();
    GetGlobalTimer()->SetSpeed(0.5f);

    IDirect3DTexture9* one = SolidTexture(0xFF102030);
    TextureMixer mixer(one, nullptr, nullptr);
    EXPECT_EQ(mixer.Render(dev), E_FAIL);
    IDirect3DTexture9* target = nullptr;
    IDirect3DTexture9* same = nullptr;
    IDirect3DTexture9* other = nullptr;
    for (auto* out : {&target, &same})
        ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, out, nullptr),
                  D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other, nullptr),
              D3D_OK);
    owned.insert(owned.end(), {target, same, other});

    // The first set scrolls at 0.25 and 3 per second, the second at -1 in v.
    mixer.SetMoveSpeed1(D3DXVECTOR2(0.25f, 3.0f));
    mixer.SetMoveSpeed2(D3DXVECTOR2(0.0f, -1.0f));
    mixer.SetTexture(target);
    ASSERT_EQ(mixer.Render(dev), S_OK);
    EXPECT_TRUE(ReadTexture(target).At(4, 4).Near(0x10, 0x20, 0x30)) << ReadTexture(target).At(4, 4);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.125f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].tu0, 1.125f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tv0, 1.5f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[3].tv1, 0.5f);

    // A target of the same size keeps the scroll; the coordinates wrap by 5
    // once they pass it.
    mixer.SetTexture(same);
    ASSERT_EQ(mixer.Render(dev), S_OK);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.25f);
    ASSERT_EQ(mixer.Render(dev), S_OK);
    // tv0 of vertex 3 went 2.5, 4, 5.5: above 5, so the next frame takes 5 off.
    EXPECT_FLOAT_EQ(mixer.GetVertices()[3].tv0, 5.5f);
    ASSERT_EQ(mixer.Render(dev), S_OK);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[3].tv0, 2.0f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tv0, 1.0f);

    // Another size starts the coordinates over.
    mixer.SetTexture(other);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.0f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].tu0, 1.0f);
}

} // namespace
