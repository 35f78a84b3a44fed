// Text and rectangles drawn on the headless device: glyph quads at the pixels
// the layout gives, kerning pulling glyphs together, the filled rectangle
// ending up behind the text queued in the same frame, and the debug overlay's
// geometry and labels landing where ProjectToScreen puts their points.
#include "GraphicsTestDevice.h"

#include "Engine/BitmapFont.h"
#include "Engine/CDebugInfo.h"
#include "Engine/DXUtil.h"

#include <cmath>

#include <cstdint>
#include <vector>

namespace {

using graphics_test::DeviceTest;
using graphics_test::Image;

void Put32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// A font on an all-white 8x8 page: 'A' is 4x6 with advance 5, 'V' 3x6 with
// advance 4, both one pixel below the line top; kerning (A, V) as given.
std::vector<uint8_t> TestFont(int kerning)
{
    const std::vector<uint8_t> page = graphics_test::SolidTga(8, 8, 0xFFFFFFFF);
    std::vector<uint8_t> out = {'f', 'n', 't', '0', '0', 0, 0, 0};
    Put32(out, 8);
    Put32(out, 8);
    Put32(out, 8);
    Put32(out, static_cast<int32_t>(page.size()));
    Put32(out, 2);
    Put32(out, 1);
    const int glyphs[2][8] = {{'A', 0, 1, 0, 0, 4, 6, 5}, {'V', 0, 1, 4, 0, 3, 6, 4}};
    for (const auto& g : glyphs) {
        out.insert(out.end(), {static_cast<uint8_t>(g[0]), 0, 0, 0});
        for (int i = 1; i < 8; ++i)
            Put32(out, g[i]);
    }
    out.insert(out.end(), {'A', 0, 'V', 0});
    Put32(out, kerning);
    out.insert(out.end(), page.begin(), page.end());
    return out;
}

// The columns of row y that are lit (red above 128).
std::vector<UINT> LitColumns(const Image& image, UINT y)
{
    std::vector<UINT> lit;
    for (UINT x = 0; x < image.width; ++x)
        if (image.At(x, y).r > 128)
            lit.push_back(x);
    return lit;
}

class TextPixels : public DeviceTest {};

TEST_F(TextPixels, GlyphQuadsLandOnTheLaidOutPixelsWithKerning)
{
    struct Case {
        int kerning;
        std::vector<UINT> lit;
    } cases[] = {
        // At (10.2, 10.9) the text snaps to 10.5: 'A' covers pixels 11-14;
        // 'V', three wide, starts at pen 5 plus the kerning.
        {0, {11, 12, 13, 14, 16, 17, 18}},
        {-2, {11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kerning);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        const std::vector<uint8_t> data = TestFont(c.kerning);
        BitmapFont font;
        ASSERT_TRUE(font.LoadFromMemory(data.data(), data.size()));
        ASSERT_NE(font.GetTexture(), nullptr);
        CachedText& text = font.GetText();
        EXPECT_EQ(text.AddText("AV", D3DXVECTOR2(10.2f, 10.9f), D3DXCOLOR(1, 0, 0, 1), 1.0f), 9 + c.kerning);
        text.Render();
        const Image image = ReadBack();
        EXPECT_EQ(LitColumns(image, 14), c.lit);
        // Rows: one pixel below the line top (10.5 + 1), six high.
        EXPECT_LT(image.At(12, 11).r, 128);
        EXPECT_GT(image.At(12, 12).r, 128);
        EXPECT_GT(image.At(12, 17).r, 128);
        EXPECT_LT(image.At(12, 18).r, 128);
        EXPECT_TRUE(image.At(12, 14).Near(255, 0, 0));
    }
}

TEST_F(TextPixels, RedrawingTheBatchKeepsTheQuadsAndStates)
{
    const std::vector<uint8_t> data = TestFont(0);
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(data.data(), data.size()));
    CachedText& text = font.GetText();
    text.AddText("A", D3DXVECTOR2(2, 2), D3DXCOLOR(0, 1, 0, 1), 2.0f);
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD blendBefore = rs->GetRenderState(D3DRS_ALPHABLENDENABLE);
    text.Render();
    EXPECT_EQ(rs->GetRenderState(D3DRS_ALPHABLENDENABLE), blendBefore);
    EXPECT_EQ(rs->GetPushDepth(), 0);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    text.Render();
    EXPECT_TRUE(text.IsBuilt());
    EXPECT_EQ(text.GetCapacity(), 1001);
    // Scale 2: 8 pixels wide from 2.5, 12 high from 4.5.
    const Image image = ReadBack();
    EXPECT_GT(image.At(3, 6).g, 200);
    EXPECT_GT(image.At(10, 16).g, 200);
    EXPECT_LT(image.At(11, 6).g, 60);
    EXPECT_LT(image.At(3, 17).g, 60);
}

TEST_F(TextPixels, RectangleDrawnAtOnceEndsUpBehindQueuedText)
{
    const std::vector<uint8_t> data = TestFont(0);
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(data.data(), data.size()));
    CachedText& text = font.GetText();
    text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 0, 0, 1), 1.0f);
    Font::DrawRect(nullptr, 8, 8, 20, 20, 0, 0, 1, 1);
    text.Render();
    const Image image = ReadBack();
    EXPECT_TRUE(image.At(12, 14).Near(255, 0, 0)) << image.At(12, 14);
    EXPECT_TRUE(image.At(18, 18).Near(0, 0, 255)) << image.At(18, 18);
    EXPECT_TRUE(image.At(8, 8).Near(0, 0, 255)) << image.At(8, 8);
    EXPECT_TRUE(image.At(20, 20).Near(0, 0, 0)) << image.At(20, 20);
    EXPECT_TRUE(image.At(7, 7).Near(0, 0, 0)) << image.At(7, 7);

    // Half-transparent rectangles blend; mirrored corners still fill (no culling).
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Font::DrawRect(dev, 20, 20, 4, 4, 1, 1, 1, 0.5f);
    const Image blended = ReadBack();
    EXPECT_TRUE(blended.At(10, 10).Near(128, 128, 128, 4)) << blended.At(10, 10);
    EXPECT_TRUE(blended.At(2, 2).Near(0, 0, 0)) << blended.At(2, 2);
}

// The overlay's lists drawn the way a frame draws them, through the cached
// view and projection; its labels placed at projected points.
class DebugOverlay : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        CRenderStateManager* rs = CRenderStateManager::GetInstance();
        D3DXMATRIX world, view, projection;
        D3DXMatrixIdentity(&world);
        // The eye two units behind the origin, so the cached view matters.
        D3DXMatrixTranslation(&view, 0.0f, 0.0f, 2.0f);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
        rs->SetTransform(D3DTS_WORLD, &world);
        rs->SetTransform(D3DTS_VIEW, &view);
        rs->SetTransform(D3DTS_PROJECTION, &projection);
        rs->SetRenderState(D3DRS_LIGHTING, FALSE);
        rs->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTexture(0, nullptr);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    }

    void DrawLines(const SimpleMesh& mesh)
    {
        ASSERT_FALSE(mesh.indices.empty());
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, static_cast<UINT>(mesh.vertices.size()),
                                              static_cast<UINT>(mesh.indices.size() / 2), mesh.indices.data(),
                                              D3DFMT_INDEX32, mesh.vertices.data(), sizeof(SimpleMesh::Vertex)),
                  D3D_OK);
    }

    // Whether a pixel of the 3x3 block around the projected point is lit
    // green: rasterization may put a line's end one pixel off its point.
    static bool GreenNear(const Image& image, const D3DXVECTOR3& screen)
    {
        const int cx = static_cast<int>(std::lround(screen.x)), cy = static_cast<int>(std::lround(screen.y));
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < static_cast<int>(image.width) && y < static_cast<int>(image.height) &&
                    image.At(static_cast<UINT>(x), static_cast<UINT>(y)).g > 128)
                    return true;
        return false;
    }
};

TEST_F(DebugOverlay, CubeEdgesPassThroughTheProjectedCorners)
{
    CDebugInfo* info = GetDebugInfo();
    info->Reset();
    info->AddCube(D3DXVECTOR3(0.5f, -0.5f, 3.0f), 2.0f, D3DXCOLOR(0, 1, 0, 1));
    DrawLines(info->GetLines());
    const Image image = ReadBack();
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 point(0.5f + ((corner & 1) ? 1.0f : -1.0f), -0.5f + ((corner & 2) ? 1.0f : -1.0f),
                                3.0f + ((corner & 4) ? 1.0f : -1.0f));
        D3DXVECTOR3 screen;
        ProjectToScreen(&screen, &point);
        EXPECT_TRUE(GreenNear(image, screen)) << "corner " << corner << " at " << screen.x << "," << screen.y;
    }
    // The cube's middle, seen through both faces, holds no edge.
    const D3DXVECTOR3 middle(0.5f, -0.5f, 3.0f);
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, &middle);
    EXPECT_FALSE(GreenNear(image, screen));
    info->Reset();
    EXPECT_TRUE(info->GetLines().vertices.empty());
}

TEST_F(DebugOverlay, ImmediateLabelIsDrawnAtTheProjectedPoint)
{
    CDebugInfo* info = GetDebugInfo();
    const std::vector<uint8_t> data = TestFont(0);
    ASSERT_TRUE(info->GetFont().LoadFromMemory(data.data(), data.size()));
    info->GetImmediateText().SetFont(&info->GetFont());

    const D3DXVECTOR3 point(-1.0f, 0.75f, 4.0f);
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, &point);
    ASSERT_GT(screen.z, 0.0f);
    const UINT x = static_cast<UINT>(screen.x), y = static_cast<UINT>(screen.y);
    info->AddText(x, y, "A", D3DXCOLOR(1, 0, 0, 1), true);
    const Image image = ReadBack();
    // 'A' is four pixels wide and six high, one pixel below the line top;
    // the text snaps to the pixel centre after the point.
    std::vector<UINT> expected;
    for (UINT column = x + 1; column <= x + 4; ++column)
        expected.push_back(column);
    EXPECT_EQ(LitColumns(image, y + 4), expected) << "label at " << x << "," << y;
    EXPECT_GT(image.At(x + 2, y + 2).r, 128);
    EXPECT_GT(image.At(x + 2, y + 7).r, 128);
    EXPECT_LT(image.At(x + 2, y + 1).r, 128);
    EXPECT_LT(image.At(x + 2, y + 8).r, 128);
}

} // namespace
