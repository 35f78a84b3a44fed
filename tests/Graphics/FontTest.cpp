/*
 * Builds small font images by hand and checks the bitmap font loader, the text layout built on its
 * tables, the colour packing rule, the installed font files and the debug overlay's shape and
 * console lists. MakeFont writes a 32-byte header, 32-byte glyph records, 8-byte kerning records
 * and filler page bytes, all little-endian. The header tests overwrite one 4-byte field at a fixed
 * offset and expect the load to fail, log an error and leave the tables empty. Because the filler
 * page is refused by the texture loader, most tests ignore the load result and inspect the tables
 * it leaves filled. The file tests work in /tmp folders and remove them with rm -rf.
 */
#include "Engine/BitmapFont.h"
#include "Engine/CDebugInfo.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../../platform/tests/support/BoundedChild.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes the low byte first. Casting to uint32_t first makes negative values come out in two's
// complement, so -2 becomes FE FF FF FF.
void Put32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The code and then the seven ints in the order they appear in a glyph record.
struct GlyphSpec {
    uint16_t code;
    int xOffset, yOffset, x, y, w, h, advance;
};

// A "fnt0" image with the given glyphs and kerning records and a page image
// of imageBytes junk bytes (the texture loader rejects it, which leaves the
// tables filled).
std::vector<uint8_t> MakeFont(char encoding, const std::vector<GlyphSpec>& glyphs,
                              const std::vector<std::pair<std::pair<uint16_t, uint16_t>, int>>& kerning,
                              int imageBytes = 4)
{
    // Magic "fnt0" and the encoding byte, padded with 0xCC. Header offsets from here: 8 line
    // height, 12 page width, 16 page height, 20 image size, 24 glyph count, 28 kerning count.
    std::vector<uint8_t> out = {'f', 'n', 't', '0', static_cast<uint8_t>(encoding), 0xCC, 0xCC, 0xCC};
    Put32(out, 20);  // line height
    Put32(out, 64);  // page width
    Put32(out, 32);  // page height
    Put32(out, imageBytes);
    Put32(out, static_cast<int32_t>(glyphs.size()));
    Put32(out, static_cast<int32_t>(kerning.size()));
    for (const GlyphSpec& g : glyphs) {
        // Two code bytes, where the high byte is written only for encoding '1' and is filler
        // otherwise. Then two filler bytes and the seven ints, making 4 + 28 = 32 bytes per
        // record.
        out.push_back(static_cast<uint8_t>(g.code));
        out.push_back(encoding == '1' ? static_cast<uint8_t>(g.code >> 8) : 0xCC);
        out.push_back(0xCC);
        out.push_back(0xCC);
        for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.w, g.h, g.advance})
            Put32(out, v);
    }
    for (const auto& k : kerning) {
        // Both codes of a kerning pair are always written as 16-bit values, whatever the encoding,
        // followed by the amount.
        out.push_back(static_cast<uint8_t>(k.first.first));
        out.push_back(static_cast<uint8_t>(k.first.first >> 8));
        out.push_back(static_cast<uint8_t>(k.first.second));
        out.push_back(static_cast<uint8_t>(k.first.second >> 8));
        Put32(out, k.second);
    }
    out.insert(out.end(), static_cast<size_t>(imageBytes), 0x55);
    return out;
}

// A is 10x12 at page (0, 0) with offset (1, 2) and advance 11. V is 10x12 at (16, 0) with offset
// (0, 2) and advance 10.
const std::vector<GlyphSpec> kAV = {{'A', 1, 2, 0, 0, 10, 12, 11}, {'V', 0, 2, 16, 0, 10, 12, 10}};

TEST(BitmapFont, RejectsShortNullAndForeignData)
{
    BitmapFont font;
    std::vector<uint8_t> data = MakeFont('0', kAV, {});
    EXPECT_FALSE(font.LoadFromMemory(nullptr, 100));
    // 31 bytes is one short of the 32-byte header.
    EXPECT_FALSE(font.LoadFromMemory(data.data(), 31));
    data[0] = 'F';
    // Changing the first magic byte makes the data foreign. None of the three loads may leave
    // glyphs or a line height behind.
    EXPECT_FALSE(font.LoadFromMemory(data.data(), data.size()));
    EXPECT_TRUE(font.GetGlyphs().empty());
    EXPECT_EQ(font.GetLineHeight(), 0);
}

TEST(BitmapFont, HeadersThatLieFailCleanly)
{
    struct Case {
        int offset;
        int32_t value;
    } cases[] = {
        {24, 1000},        // more glyph records than the data holds
        {28, 0x7FFFFFFF},  // kerning count far past the end
        {20, 1 << 30},     // page image larger than the data
        {24, -1},          // negative count
        {12, 0},           // glyphs on a page without size
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = MakeFont('0', kAV, {});
        // memcpy writes the value in host byte order, which matches Put32 on a little-endian host.
        std::memcpy(&data[static_cast<size_t>(c.offset)], &c.value, 4);
        BitmapFont font;
        // Searching the log only from its earlier length finds the message logged by this load
        // alone.
        const size_t before = g_Log.GetText().size();
        EXPECT_FALSE(font.LoadFromMemory(data.data(), data.size())) << c.offset;
        EXPECT_TRUE(font.GetGlyphs().empty()) << c.offset;
        EXPECT_NE(g_Log.GetText().find("BitmapFont: FAILED to load font: ", before), std::string::npos) << c.offset;
    }
}

TEST(BitmapFont, FilesOpenByWindowsNamesAndAreBounded)
{
    char folder[] = "/tmp/qf-font-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::vector<uint8_t> data = MakeFont('0', kAV, {{{'A', 'V'}, -2}});
    std::ofstream(dir + "/SMALLFONT.FNT", std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                                  static_cast<std::streamsize>(data.size()));
    // Installed fonts carry upper-case names; the code asks in mixed case.
    BitmapFont font;
    // The file was saved as SMALLFONT.FNT and is opened here as SmallFont.fnt. The glyph table
    // always has 256 entries, and the A-V pair is stored in A's kerning map under key 'V'.
    font.LoadFromFile((dir + "/SmallFont.fnt").c_str());
    ASSERT_EQ(font.GetGlyphs().size(), 256u);
    EXPECT_EQ(font.GetGlyphs()['A'].kerning.at('V'), -2);
    EXPECT_EQ(font.GetLineHeight(), 20);

    // A file far larger than any font is not read into memory.
    const std::string huge = dir + "/HUGE.FNT";
    std::ofstream(huge, std::ios::binary).close();
    // An empty file truncated to 65 << 20 bytes (65 MiB) is refused for its size, with a log line
    // naming the file.
    ASSERT_EQ(truncate(huge.c_str(), 65 << 20), 0);
    const size_t before = g_Log.GetText().size();
    BitmapFont big;
    EXPECT_FALSE(big.LoadFromFile(huge.c_str()));
    EXPECT_NE(g_Log.GetText().find("HUGE.FNT\" is larger than", before), std::string::npos);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(BitmapFont, TablesFromBothEncodings)
{
    // UTF-16 code unit U+0041 and 8-bit code 0x41 both land at byte 65.
    for (char encoding : {'0', '1'}) {
        BitmapFont font;
        // Two records for 'A'. The first is at (16, 8) with size 10x12; the second has width 5 and
        // advance 7.
        std::vector<uint8_t> data =
            MakeFont(encoding, {{'A', 1, 2, 16, 8, 10, 12, 11}, {'A', 3, 4, 0, 0, 5, 6, 7}}, {{{'Q', 'A'}, -3}});
        // The page is junk, so the texture fails but the tables stay.
        EXPECT_FALSE(font.LoadFromMemory(data.data(), data.size()));
        ASSERT_EQ(font.GetGlyphs().size(), 256u);
        const BitmapFont::Glyph& a = font.GetGlyphs()[65];
        ASSERT_TRUE(a.present);
        // The later record wins the sizes; the corners of the first stay first.
        EXPECT_EQ(a.width, 5.0f);
        EXPECT_EQ(a.xAdvance, 7.0f);
        ASSERT_EQ(a.corners.size(), 8u);
        // Corner coordinates are divided by the page size: 16 / 64 = 0.25 for x, and (8 + 12) / 32
        // = 0.625 for the bottom y.
        EXPECT_FLOAT_EQ(a.corners[0].x, 16.0f / 64);
        EXPECT_FLOAT_EQ(a.corners[2].y, 20.0f / 32);
        // Kerning for a character without a glyph still goes into its entry.
        EXPECT_FALSE(font.GetGlyphs()['Q'].present);
        EXPECT_EQ(font.GetGlyphs()['Q'].kerning.at('A'), -3);
        EXPECT_EQ(font.GetLineHeight(), 20);
    }
}

TEST(BitmapFont, KerningFollowsTheFontsCodePage)
{
    // De-A and the quote pair in a 1251 font; the same units in a 1252 font.
    const std::vector<std::pair<std::pair<uint16_t, uint16_t>, int>> kerning = {
        {{0x0414, 0x0410}, -3}, {{0x201C, 'A'}, -5}, {{0x2116, '1'}, 2}};
    const std::vector<uint8_t> data = MakeFont('0', kAV, kerning);
    BitmapFont russian;
    russian.SetCodePage(1251);
    russian.LoadFromMemory(data.data(), data.size());
    ASSERT_EQ(russian.GetGlyphs().size(), 256u);
    EXPECT_EQ(russian.GetGlyphs()[0xC4].kerning.at(0xC0), -3);  // De, A
    EXPECT_EQ(russian.GetGlyphs()[0x93].kerning.at('A'), -5);   // left double quote
    EXPECT_EQ(russian.GetGlyphs()[0xB9].kerning.at('1'), 2);    // numero sign

    BitmapFont latin;
    // With no code page set, the font behaves as 1252. The quote still maps to 0x93, both Cyrillic
    // letters become '?', and the De-A pair lands on '?' with kerning '?'.
    latin.LoadFromMemory(data.data(), data.size());
    EXPECT_EQ(latin.GetGlyphs()[0x93].kerning.at('A'), -5);
    EXPECT_EQ(latin.GetGlyphs()['?'].kerning.at('?'), -3);  // no Cyrillic in 1252
    EXPECT_TRUE(latin.GetGlyphs()[0xC4].kerning.empty());
}

class CachedTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> data = MakeFont('0', kAV, {{{'A', 'V'}, -2}});
        // The load result is ignored because the filler page fails while the tables stay filled.
        font.LoadFromMemory(data.data(), data.size());
    }
    BitmapFont font;
};

TEST_F(CachedTextTest, WidthAndSnapping)
{
    CachedText& text = font.GetText();
    // 11 + 10 - 2 = 19.
    EXPECT_EQ(text.GetTextWidth("AV", 1.0f), 11 + 10 - 2);
    // The pair V-A has no kerning, so (10 + 11) * 2 = 42 at scale 2.
    EXPECT_EQ(text.GetTextWidth("VA", 2.0f), 42);
    EXPECT_EQ(text.GetTextWidth("", 1.0f), 0);
    // Character 0x01 has no glyph, and the returned width is A's 11 plus V's 10 = 21, with no A-V
    // kerning across it. Positions are snapped to floor plus 0.5: 10.7 becomes 10.5, 20.2 becomes
    // 20.5, -0.5 becomes -0.5 and 3 becomes 3.5.
    EXPECT_EQ(text.AddText("A\x01V", D3DXVECTOR2(10.7f, 20.2f), D3DXCOLOR(1, 1, 1, 1), 1.0f), 21);
    EXPECT_EQ(text.AddText("zz", D3DXVECTOR2(-0.5f, 3), D3DXCOLOR(1, 1, 1, 1), 1.0f), 0);
    ASSERT_EQ(text.GetTexts().size(), 2u);
    EXPECT_EQ(text.GetTexts()[0].x, 10.5f);
    EXPECT_EQ(text.GetTexts()[0].y, 20.5f);
    EXPECT_EQ(text.GetTexts()[1].x, -0.5f);
    EXPECT_EQ(text.GetTexts()[1].y, 3.5f);
    // All 5 characters count, including the control character and the missing 'z's.
    EXPECT_EQ(text.GetCharacterCount(), 5);
    // Right-aligned: queued at x minus the width, before snapping.
    const int width =
        text.AddTextAligned("AV", D3DXVECTOR2(100, 50), D3DXVECTOR2(1, 0.5f), D3DXCOLOR(1, 1, 1, 1), 1.0f);
    // Alignment (1, 0.5) moves the text left by the full width and up by half the line height: 100
    // - 19 = 81 becomes 81.5, and 50 - 10 = 40 becomes 40.5.
    EXPECT_EQ(width, 19);
    EXPECT_EQ(text.GetTexts()[2].x, 81.5f);
    EXPECT_EQ(text.GetTexts()[2].y, 40.5f);
}

TEST_F(CachedTextTest, QuadsFollowKerningAndSkipMissingGlyphs)
{
    CachedText& text = font.GetText();
    // '?' has no glyph in this font. The second text is made only of '?', so it adds no quads.
    text.AddText("A?V", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 0.5f, 0, 1), 1.0f);
    text.AddText("??", D3DXVECTOR2(0, 40), D3DXCOLOR(1, 1, 1, 1), 2.0f);
    text.CreateBuffers(text.GetCharacterCount() + 1000);
    text.BuildQuads();
    // The capacity follows the request exactly: 5 + 1000 = 1005.
    EXPECT_EQ(text.GetCapacity(), 1005);
    ASSERT_EQ(text.GetQuadCount(), 2);
    // Four vertices per quad: v[0] to v[3] belong to A and v[4] to v[7] to V.
    const auto* v = static_cast<const CachedText::Vertex*>(text.GetVertexRange()->GetData(false));
    // A at pen 0 with x offset 1; V after A's advance 11 and the kerning -2.
    EXPECT_FLOAT_EQ(v[0].x, 0.5f + 1);
    EXPECT_FLOAT_EQ(v[0].y, 0.5f + 2);
    EXPECT_FLOAT_EQ(v[1].x, 0.5f + 1 + 10);
    // V's x offset is 0, so its left edge sits at A's advance 11 minus the A-V kerning 2; the
    // skipped '?' adds nothing.
    EXPECT_FLOAT_EQ(v[4].x, 0.5f + 11 - 2);
    EXPECT_FLOAT_EQ(v[6].y, 0.5f + 2 + 12);
    // The colour (1, 0.5, 0, 1) packs to FF FF 80 00 in A, R, G, B order.
    EXPECT_EQ(v[0].colour, 0xFFFF8000u);
    // V's right texture edge is 16 + 10 = 26 over the page width 64.
    EXPECT_FLOAT_EQ(v[5].u, 26.0f / 64);
}

TEST(ColorToARGB, ChannelRule)
{
    // Each channel is clamped to [0, 1], scaled by 255 and rounded. 0.5 gives 127.5, which rounds
    // to 0x80; 2 gives 0xFF and -1 gives 0. Likewise 0.999 gives 0xFF, 1/255 gives 1 and 0.25
    // gives 63.75, which rounds to 0x40.
    EXPECT_EQ(ColorToARGB(0.5f, 2.0f, -1.0f, 1.0f), 0xFF80FF00u);
    EXPECT_EQ(ColorToARGB(0.0f, 1.0f / 255.0f, 0.999f, 0.25f), 0x400001FFu);
    EXPECT_EQ(ColorToARGB(0.25f, 0, 0, 0), 0x00400000u);
}

TEST(BakedFonts, CarryLatinAndCyrillicWithKerning)
{
    struct Case {
        const char* file;
        unsigned char probe;
    } cases[] = {{"NEWFONT.FNT", 0xE9 /* e acute */}, {"SMALLFONT.FNT", 'g'}, {"RUSFONT.FNT", 0xC4 /* De */}};
    for (const Case& c : cases) {
        // The installed fonts are read from QF_FONT_DIR. Each must have 'A', its probe character,
        // a line height above 10 and at least one kerning pair.
        std::ifstream in(std::string(QF_FONT_DIR) + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        BitmapFont font;
        font.LoadFromMemory(data.data(), data.size());
        ASSERT_EQ(font.GetGlyphs().size(), 256u) << c.file;
        EXPECT_TRUE(font.GetGlyphs()['A'].present) << c.file;
        EXPECT_TRUE(font.GetGlyphs()[c.probe].present) << c.file;
        EXPECT_GT(font.GetLineHeight(), 10) << c.file;
        EXPECT_FALSE(font.GetKerningPairs().empty()) << c.file;
        // At the small size the pair's kerning rounds away; the large fonts keep it.
        if (font.GetLineHeight() > 30) {
            EXPECT_LT(font.GetText().GetTextWidth("AV", 1.0f),
                      font.GetGlyphs()['A'].xAdvance + font.GetGlyphs()['V'].xAdvance)
                << c.file;
        }
    }
}

// The overlay's font files sit beside the program; the current folder is
// wherever the program was started from, and a FIFO there named like a font
// would block its open for ever.
TEST(DebugInfo, FontsAreNotReadFromTheCurrentFolder)
{
    // The folder holds a FIFO named SmallFont.fnt and a valid made-up NewFont.fnt.
    char folder[] = "/tmp/qf-font-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    ASSERT_EQ(0, mkfifo((dir + "/SmallFont.fnt").c_str(), 0600));
    const std::vector<uint8_t> data = MakeFont('0', kAV, {});
    std::ofstream(dir + "/NewFont.fnt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    bounded_child::Limits limits;
    // The child process is given 10 seconds.
    limits.seconds = 10;
    const bounded_child::Outcome outcome = bounded_child::Run(
        [&] {
            // The child switches into the folder and then builds the overlay. The check passes
            // only if the font in use is not the made-up one with 256 glyphs and line height 20.
            if (chdir(dir.c_str()) != 0)
                return false;
            CDebugInfo info;
            // The made-up font's glyph table is not the one in use.
            return info.GetFont().GetGlyphs().size() != 256u || info.GetFont().GetLineHeight() != 20;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(DebugInfo, ShapesGoIntoTheLists)
{
    CDebugInfo info;
    const D3DXCOLOR red(1, 0, 0, 1);
    info.AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 2, 3), red);
    info.AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 2, 3), red);
    // Two identical lines are not merged: each adds its own two vertices and indices.
    EXPECT_EQ(info.GetLines().indices, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(info.GetLines().vertices[1].colour, 0xFFFF0000u);
    info.Reset();

    // The test expects the 12 edges of the cube as 24 vertices, each at plus or minus 1 on every
    // axis, whatever the size argument.
    info.AddCube(D3DXVECTOR3(0, 0, 0), 17.0f, red);
    ASSERT_EQ(info.GetLines().vertices.size(), 24u);
    for (const SimpleMesh::Vertex& v : info.GetLines().vertices)
        EXPECT_TRUE(std::fabs(v.x) == 1 && std::fabs(v.y) == 1 && std::fabs(v.z) == 1);
    info.Reset();

    info.AddDiamond(D3DXVECTOR3(0, 0, 0), 2.0f, red);
    ASSERT_EQ(info.GetLines().vertices.size(), 24u);
    // The diamond of size 2 is expected to reach x = -1, with its apex vertices at z = +1.5 and
    // -1.5.
    EXPECT_EQ(info.GetLines().vertices[0].x, -1.0f);
    EXPECT_EQ(info.GetLines().vertices[9].z, 1.5f);
    EXPECT_EQ(info.GetLines().vertices[17].z, -1.5f);
    info.Reset();

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The extents (2, 4, 6) give half-sizes, so the first corner is (-1, -2, 3).
    info.AddOrientedBox(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 4, 6), identity, red);
    ASSERT_EQ(info.GetLines().vertices.size(), 24u);
    EXPECT_EQ(info.GetLines().vertices[0].x, -1.0f);
    EXPECT_EQ(info.GetLines().vertices[0].y, -2.0f);
    EXPECT_EQ(info.GetLines().vertices[0].z, 3.0f);

    // The arrow adds 18 triangle vertices and no lines. The vertex at index 2 is expected at z =
    // 1.5.
    info.AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 0.25f, 0.1f, red);
    ASSERT_EQ(info.GetTriangles().vertices.size(), 18u);
    EXPECT_FLOAT_EQ(info.GetTriangles().vertices[2].z, 1.5f);
    EXPECT_FLOAT_EQ(info.GetTriangles().vertices[0].x, 0.25f); // side axis (-1, 0, 0)

    info.SetConsole(5, 100, 12);
    // A 3000-character line is kept as 2046 characters.
    info.Printf("%s", std::string(3000, 'x').c_str());
    EXPECT_EQ(info.GetConsoleLines().at(0).size(), 2046u);
    info.Reset();
    // Reset empties the shape lists and console lines but keeps the console position set by
    // SetConsole: x 5 and cursor y 100.
    EXPECT_TRUE(info.GetLines().vertices.empty());
    EXPECT_TRUE(info.GetTriangles().indices.empty());
    EXPECT_TRUE(info.GetConsoleLines().empty());
    EXPECT_EQ(info.GetConsoleCursorY(), 100);
    EXPECT_EQ(info.GetConsoleX(), 5);
}

} // namespace
