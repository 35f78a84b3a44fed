// Bakes a "fnt0" bitmap font from a TrueType face.
//
// usage: qf_fontgen <face.ttf> <out.fnt> <pixel size> <page size> <code page 1251|1252>
//
// The glyph codes are 8-bit bytes of the given Windows code page (encoding digit
// 0), because the texts the player draws arrive already converted to the code
// page of their language. Kerning records carry UTF-16 code units, as the loader
// expects. The page is an uncompressed 32-bit TGA, white with the glyph coverage
// in alpha, so that the vertex colour alone tints the text. The output depends
// only on the face file and the arguments.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Upper halves (0x80-0xFF) of the two Windows code pages; 0 marks an unused code.
const uint16_t kCp1252High[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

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
    const uint16_t* high = codePage == 1251 ? kCp1251High : kCp1252High;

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
        uint16_t unit = code < 128 ? static_cast<uint16_t>(code) : high[code - 128];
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

    // Kerning between every pair of baked glyphs.
    struct Kern { uint16_t first, second; int32_t amount; };
    std::vector<Kern> kerns;
    if (FT_HAS_KERNING(face)) {
        for (const Glyph& a : glyphs)
            for (const Glyph& b : glyphs) {
                FT_Vector delta;
                if (FT_Get_Kerning(face, a.index, b.index, FT_KERNING_DEFAULT, &delta))
                    continue;
                int amount = static_cast<int>(delta.x >= 0 ? (delta.x + 32) >> 6 : -((-delta.x + 32) >> 6));
                if (amount != 0)
                    kerns.push_back({a.unit, b.unit, amount});
            }
    }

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
