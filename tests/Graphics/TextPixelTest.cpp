// Text and rectangles drawn on the headless device: glyph quads at the pixels
// the layout gives, kerning pulling glyphs together, and the filled rectangle
// ending up behind the text queued in the same frame.
#include "GraphicsTestDevice.h"

#include "Engine/BitmapFont.h"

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

} // namespace
