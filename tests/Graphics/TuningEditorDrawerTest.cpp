// The on-screen tuning editor: rows placed around the cursor, the header above
// them, background rectangles, and the whole panel rendered on the headless
// device with the program's own tuning text and font (written as a PNG for
// looking at).
#include "GraphicsTestDevice.h"

#include "Engine/BitmapFont.h"
#include "Engine/TuningControl.h"
#include "Engine/TuningEditorDrawer.h"

#include <d3dx9tex.h>

#include <cmath>
#include <string>

namespace {

using graphics_test::DeviceTest;
using graphics_test::Image;

std::string Name(int i)
{
    return (i < 10 ? "0" : "") + std::to_string(i);
}

class TuningDrawing : public DeviceTest {
protected:
    UINT Width() const override { return 512; }
    UINT Height() const override { return 384; }

    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
        TuningEditorDrawer::Install();
    }
    void TearDown() override
    {
        TuningControl::SetDrawFunction(nullptr);
        font.FreeFontData();
        DeviceTest::TearDown();
    }

    TuningControl::CDrawSettings PlainSettings() const
    {
        TuningControl::CDrawSettings s;
        s.leafColor[1] = 1;
        s.branchColor[0] = 1;
        s.tabShift = 15;
        s.fontScale = 0.5f;
        s.posX = 10;
        s.posY = 200;
        s.rowsShown = 3;
        return s;
    }

    // The first queued piece that starts with this text, or null.
    const CachedText::QueuedText* Find(const std::string& piece)
    {
        for (const CachedText::QueuedText& t : font.GetText().GetTexts())
            if (t.text.compare(0, piece.size(), piece) == 0)
                return &t;
        return nullptr;
    }

    BitmapFont font;
};

TEST_F(TuningDrawing, RowsAroundTheCursorAreIndentedAndPlacedByRow)
{
    TuningControl control;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "Group.L" + Name(i) + " 0\r\n";
    ASSERT_TRUE(control.LoadFromText(text));
    control.ExpandAll(true);
    control.MoveCursor(5);
    ASSERT_EQ(control.GetCursorRow(), 5);
    const TuningControl::CDrawSettings settings = PlainSettings();
    control.Draw(font.GetText(), settings);

    const float line = static_cast<float>(font.GetLineHeight()) * settings.fontScale;
    // Rows: 0 the root, 1 the group, 2 + i leaf Li; rows 2..8 are within 3.
    for (int i = 0; i < 12; ++i) {
        const int row = 2 + i;
        const CachedText::QueuedText* t = Find("L" + Name(i));
        if (std::abs(row - 5) > 3) {
            EXPECT_EQ(t, nullptr) << i;
            continue;
        }
        ASSERT_NE(t, nullptr) << i;
        const float y = std::floor(static_cast<float>(static_cast<int>(200 + (row - 5) * line))) + 0.5f;
        EXPECT_FLOAT_EQ(t->y, y) << i;
        EXPECT_FLOAT_EQ(t->x, 10 + 2 * 15 + 0.5f) << i;
    }
    // The branch rows are out of reach; the header sits rows shown + 2 lines up.
    EXPECT_EQ(Find(" --------"), nullptr);
    const CachedText::QueuedText& header = font.GetText().GetTexts().front();
    EXPECT_FLOAT_EQ(header.y, static_cast<float>(static_cast<int>(200 - 5 * line)) + 0.5f);
}

TEST_F(TuningDrawing, BackgroundRectanglesOnlyWhenSwitchedOn)
{
    TuningControl control;
    ASSERT_TRUE(control.LoadFromText("Alpha 1\r\n"));
    control.ExpandAll(true);
    TuningControl::CDrawSettings settings = PlainSettings();
    settings.backgroundColor[2] = 1;  // blue
    settings.backgroundMarginX = 3;
    settings.backgroundMarginY = 2;
    const struct {
        bool on;
        bool blueBehindRoot;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        font.GetText().Clear();
        settings.backgroundOn = c.on;
        control.Draw(font.GetText(), settings);
        const Image image = ReadBack();
        // Left of the root row's text, inside the margin.
        EXPECT_EQ(image.At(8, 203).b > 200, c.blueBehindRoot) << c.on << " " << image.At(8, 203);
    }
}

TEST_F(TuningDrawing, BuiltInTuningPanelRendersAndIsWrittenAsPng)
{
    TuningControl control;
    ASSERT_TRUE(control.LoadFromResource());
    const TuningControl::CDrawSettings settings = control.BuildDrawSettings("Tuning");
    TuningControl::CDrawSettings scaled = settings;
    scaled.fontScale = 0.5f;
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    control.Draw(font.GetText(), scaled);
    ASSERT_GT(font.GetText().GetCharacterCount(), 20);
    font.GetText().Render();

    IDirect3DSurface9* bb = BackBuffer();
    // Into the test temporary folder, never into whatever folder the test
    // program was started from.
    const std::string png = ::testing::TempDir() + "tuning_editor.png";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(png.c_str(), D3DXIFF_PNG, bb, nullptr, nullptr), D3D_OK);

    // Something other than the clear colour was drawn along the cursor row,
    // and the far right of the screen stays clear.
    const Image image = ReadBack();
    const int rowY = static_cast<int>(scaled.posY) + 5;
    int drawn = 0;
    for (UINT x = 0; x < 200; ++x)
        if (!image.At(x, static_cast<UINT>(rowY)).Near(0x20, 0x30, 0x40, 2))
            ++drawn;
    EXPECT_GT(drawn, 20);
    EXPECT_TRUE(image.At(510, 380).Near(0x20, 0x30, 0x40, 2));
}

TEST(TuningDrawHook, DrawWithoutAnInstalledFunctionDoesNothing)
{
    TuningControl::SetDrawFunction(nullptr);
    TuningControl control;
    CachedText text;
    control.Draw(text, TuningControl::CDrawSettings());
    EXPECT_TRUE(text.GetTexts().empty());
}

} // namespace
