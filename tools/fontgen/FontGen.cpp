// Bakes a "fnt0" bitmap font from a TrueType face.
//
// usage: qf_fontgen <face.ttf> <out.fnt> <pixel size> <page size> <code page 1251|1252>
//
// The glyph codes are 8-bit bytes of the given Windows code page (encoding digit
// 0), because the texts the player draws arrive already converted to the code
// page of their language; the code page's characters come from the C library's
// converter. Kerning records carry UTF-16 code units, as the loader expects;
// the amounts come from shaping each pair with HarfBuzz, which reads the
// face's GPOS pair adjustments as well as a legacy kern table (DejaVu keeps
// most of its kerning, all of the Cyrillic, in GPOS). The page is an uncompressed 32-bit TGA, white with the glyph coverage
// in alpha, so that the vertex colour alone tints the text. The output depends
// only on the face file and the arguments.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include "Engine/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Horizontal advance, in 1/64 pixel, of the shaped text; the number of
// glyphs the shaping gave in glyphCount.
int32_t ShapedAdvance(hb_font_t* font, hb_buffer_t* buffer, const uint16_t* units, int count, unsigned* glyphCount,
                      int32_t* firstAdvance)
{
    // Ligatures would merge the pair into one glyph; the pair is wanted as two.
    static const hb_feature_t kFeatures[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, units, count, 0, count);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, kFeatures, sizeof(kFeatures) / sizeof(kFeatures[0]));
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, glyphCount);
    int32_t total = 0;
    for (unsigned i = 0; i < *glyphCount; ++i)
        total += positions[i].x_advance;
    // An offset of the second glyph moves it as kerning would.
    if (*glyphCount == 2)
        total += positions[1].x_offset;
    *firstAdvance = *glyphCount ? positions[0].x_advance : 0;
    return total;
}

struct Glyph {
    int code = 0;         // byte of the code page
    uint16_t unit = 0;    // UTF-16 code unit
    FT_UInt index = 0;    // glyph index in the face
    int left = 0, top = 0, width = 0, height = 0, advance = 0;
    int x = 0, y = 0;     // place on the page
    std::vector<uint8_t> coverage;
};

void Put32(std::vector<uint8_t>& out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

int Fail(const char* what)
{
    std::fprintf(stderr, "qf_fontgen: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return Fail("usage: qf_fontgen <face.ttf> <out.fnt> <pixel size> <page size> <code page>");
    const char* facePath = argv[1];
    const char* outPath = argv[2];
    const int pixelSize = std::atoi(argv[3]);
    const int pageSize = std::atoi(argv[4]);
    const int codePage = std::atoi(argv[5]);
    if (pixelSize < 4 || pixelSize > 256 || pageSize < 64 || pageSize > 4096)
        return Fail("pixel size or page size out of range");
    if (codePage != 1251 && codePage != 1252)
        return Fail("code page must be 1251 or 1252");
    uint16_t units[256];
    if (!CodePageUnits(codePage, units))
        return Fail("the C library cannot convert the code page");

    FT_Library library;
    if (FT_Init_FreeType(&library))
        return Fail("FreeType does not start");
    FT_Face face;
    if (FT_New_Face(library, facePath, 0, &face))
        return Fail("cannot open the face");
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)))
        return Fail("cannot size the face");

    const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);

    // Rasterise every code the page defines and the face can show.
    std::vector<Glyph> glyphs;
    for (int code = 32; code < 256; ++code) {
        const uint16_t unit = units[code];
        if (code == 127 || unit == 0)
            continue;
        FT_UInt index = FT_Get_Char_Index(face, unit);
        if (index == 0)
            continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            continue;
        FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.code = code;
        g.unit = unit;
        g.index = index;
        g.left = slot->bitmap_left;
        g.top = ascender - slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.height = static_cast<int>(slot->bitmap.rows);
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        for (int row = 0; row < g.height; ++row)
            std::memcpy(&g.coverage[static_cast<size_t>(row) * g.width],
                        slot->bitmap.buffer + static_cast<ptrdiff_t>(row) * slot->bitmap.pitch,
                        static_cast<size_t>(g.width));
        glyphs.push_back(std::move(g));
    }

    // Shelf packing in code order with a two-pixel gap, so that linear
    // filtering never pulls in a neighbour.
    const int gap = 2;
    int penX = gap, penY = gap, shelf = 0;
    for (Glyph& g : glyphs) {
        if (penX + g.width + gap > pageSize) {
            penX = gap;
            penY += shelf + gap;
            shelf = 0;
        }
        if (penY + g.height + gap > pageSize)
            return Fail("the glyphs do not fit on the page");
        g.x = penX;
        g.y = penY;
        penX += g.width + gap;
        shelf = std::max(shelf, g.height);
    }

    // Kerning between every pair of baked glyphs: the pair shaped together
    // against each glyph shaped alone.
    struct Kern { uint16_t first, second; int32_t amount; };
    std::vector<Kern> kerns;
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buffer = hb_buffer_create();
    std::vector<int32_t> alone(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
        unsigned count = 0;
        int32_t first = 0;
        alone[i] = ShapedAdvance(font, buffer, &glyphs[i].unit, 1, &count, &first);
    }
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (size_t j = 0; j < glyphs.size(); ++j) {
            const uint16_t pair[2] = {glyphs[i].unit, glyphs[j].unit};
            unsigned count = 0;
            int32_t first = 0;
            const int32_t together = ShapedAdvance(font, buffer, pair, 2, &count, &first);
            if (count != 2)
                continue;
            const int32_t delta = together - alone[i] - alone[j];
            const int amount = delta >= 0 ? (delta + 32) >> 6 : -((-delta + 32) >> 6);
            if (amount != 0)
                kerns.push_back({pair[0], pair[1], amount});
        }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);

    // Page image: TGA type 2, 32 bits, top-left origin, 8 alpha bits.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = static_cast<uint8_t>(pageSize);
    tga[13] = static_cast<uint8_t>(pageSize >> 8);
    tga[14] = static_cast<uint8_t>(pageSize);
    tga[15] = static_cast<uint8_t>(pageSize >> 8);
    tga[16] = 32;
    tga[17] = 0x28;
    std::vector<uint8_t> pixels(static_cast<size_t>(pageSize) * pageSize * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
    for (const Glyph& g : glyphs)
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.width; ++col) {
                size_t at = (static_cast<size_t>(g.y + row) * pageSize + g.x + col) * 4;
                pixels[at + 3] = g.coverage[static_cast<size_t>(row) * g.width + col];
            }
    tga.insert(tga.end(), pixels.begin(), pixels.end());

    std::vector<uint8_t> out;
    out.insert(out.end(), {'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC});
    Put32(out, lineHeight);
    Put32(out, pageSize);
    Put32(out, pageSize);
    Put32(out, static_cast<int32_t>(tga.size()));
    Put32(out, static_cast<int32_t>(glyphs.size()));
    Put32(out, static_cast<int32_t>(kerns.size()));
    for (const Glyph& g : glyphs) {
        out.insert(out.end(), {static_cast<uint8_t>(g.code), 0xCC, 0xCC, 0xCC});
        Put32(out, g.left);
        Put32(out, g.top);
        Put32(out, g.x);
        Put32(out, g.y);
        Put32(out, g.width);
        Put32(out, g.height);
        Put32(out, g.advance);
    }
    for (const Kern& k : kerns) {
        Put16(out, k.first);
        Put16(out, k.second);
        Put32(out, k.amount);
    }
    out.insert(out.end(), tga.begin(), tga.end());

    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::string temp = std::string(outPath) + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return Fail("cannot write the output");
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), outPath) != 0)
        return Fail("cannot write the output");
    std::printf("%s: line height %d, %zu glyphs, %zu kerning pairs\n", outPath, lineHeight, glyphs.size(),
                kerns.size());
    return 0;
}
