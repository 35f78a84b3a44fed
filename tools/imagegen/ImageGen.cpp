// Draws the player's own images: the loading-screen logo (a quill over a
// river with the program's name), the window icon in two sizes, and writes
// the version resource block.
// usage: qf_imagegen <face.ttf> <logo.png> <icon.ico> <version.bin> <major> <minor> [<icon48.png>]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A float RGBA canvas, four values per pixel in row order, which starts fully transparent; every
// shape is drawn through Blend, and Bytes turns the canvas into the 8-bit rows that stb writes.
struct Image {
    int w, h;
    std::vector<float> rgba;  // premultiplied-free, 0..1
    Image(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 0.0f) {}
    // Composites a colour over the pixel with the straight-alpha over rule; pixels outside the
    // image and alpha of zero or less are skipped, and alpha above 1 is clamped. Example: red at
    // 0.5 over opaque blue gives alpha 1 and colour (0.5, 0, 0.5); over a transparent pixel the
    // colour is kept as given and the alpha becomes a.
    void Blend(int x, int y, float r, float g, float b, float a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f)
            return;
        a = std::min(a, 1.0f);
        float* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        const float outA = a + p[3] * (1.0f - a);
        if (outA <= 0.0f)
            return;
        p[0] = (r * a + p[0] * p[3] * (1.0f - a)) / outA;
        p[1] = (g * a + p[1] * p[3] * (1.0f - a)) / outA;
        p[2] = (b * a + p[2] * p[3] * (1.0f - a)) / outA;
        p[3] = outA;
    }
    // Clamps each channel to 0..1 and rounds it to 0..255, so 0.5 becomes 128.
    std::vector<unsigned char> Bytes() const
    {
        std::vector<unsigned char> out(rgba.size());
        for (size_t i = 0; i < rgba.size(); ++i)
            out[i] = static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, rgba[i])) * 255.0f));
        return out;
    }
};

// Smoothstep: 0 at or below edge0, 1 at or above edge1, cubic in between, so Smooth(-1, 1, 0) is
// 0.5. Shapes take 1 minus this of a signed distance to get an anti-aliased edge about two pixels
// wide.
float Smooth(float edge0, float edge1, float x)
{
    float t = std::min(1.0f, std::max(0.0f, (x - edge0) / (edge1 - edge0)));
    return t * t * (3 - 2 * t);
}

// A quill feather: a curved vane around a shaft from (x0,y0) to (x1,y1).
void DrawQuill(Image& img, float x0, float y0, float x1, float y1, float width)
{
    const float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
    // The endpoints must differ, because len divides here.
    const float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            // t is 0 at (x0,y0) and 1 at (x1,y1); s is the signed distance from the straight line
            // of the shaft. Every pixel of the image is tested.
            const float px = x + 0.5f - x0, py = y + 0.5f - y0;
            const float t = (px * ux + py * uy) / len;  // along the shaft
            const float s = px * nx + py * ny;            // across
            // The small margin past both ends leaves room for the soft edge at the point and at
            // the butt.
            if (t < -0.02f || t > 1.02f)
                continue;
            // The vane is widest two thirds up and ends in a point.
            const float half = width * std::sin(std::min(1.0f, std::max(0.0f, (t - 0.12f) / 0.88f)) * 3.14159f) *
                               (0.55f + 0.45f * t);
            // The shaft bows sideways by up to 0.15 × width at mid-length, which is 4.5 pixels for
            // width 30; the vane and the shaft both follow the bowed line.
            const float bend = 0.15f * width * std::sin(t * 3.14159f);
            // Distance outside the vane edge. half is zero up to t = 0.12, which leaves a bare
            // butt, and at t = 0.56 the sine is 1 and half is 0.802 × width.
            const float d = std::fabs(s - bend) - half;
            float a = 1.0f - Smooth(-1.0f, 1.0f, d);
            // Barbs: fine stripes across the vane.
            const float barbs = 0.82f + 0.18f * std::sin((t * len + std::fabs(s) * 0.8f) * 0.9f);
            // The vane is blended before the shaft, so the shaft lies on top of it in every pixel.
            if (a > 0.0f)
                img.Blend(x, y, 0.93f * barbs, 0.90f * barbs, 0.82f * barbs, a);
            // The shaft.
            const float shaft = std::fabs(s - bend) - 1.6f;
            // The shaft is about 1.6 pixels to each side whatever the width, and it stops at t =
            // 1.
            const float sa = (1.0f - Smooth(-0.8f, 0.8f, shaft)) * (t < 1.0f ? 1.0f : 0.0f);
            if (sa > 0.0f)
                img.Blend(x, y, 0.55f, 0.42f, 0.25f, sa);
        }
}

// Three wavy bands of water.
void DrawRiver(Image& img, float top, float height)
{
    // Band centres are height/3 apart; each band is 0.06 × height to each side of a sine wave with
    // that same amplitude. For the logo (top 180, height 60) the centres are at 180, 200 and 220,
    // and both measures are 3.6 pixels.
    for (int band = 0; band < 3; ++band) {
        const float yBase = top + band * height / 3.0f;
        const float r = 0.10f + 0.05f * band, g = 0.45f + 0.08f * band, b = 0.75f - 0.05f * band;
        for (int x = 0; x < img.w; ++x) {
            const float wave = std::sin(x * 0.035f + band * 1.7f) * height * 0.06f;
            for (int y = 0; y < img.h; ++y) {
                const float d = std::fabs(y + 0.5f - (yBase + wave)) - height * 0.06f;
                // 0 at the left and right edges and 1 in the middle, so the river fades out
                // towards the sides.
                const float fade = std::sin(3.14159f * (x + 0.5f) / img.w);
                const float a = (1.0f - Smooth(-1.0f, 1.0f, d)) * fade;
                img.Blend(x, y, r, g, b, a);
            }
        }
    }
}

// Draws one line centred on centreX, with each byte taken as a character code; characters that
// fail to load are left out of both the measuring and the drawing, and no kerning is applied.
// Returns false only when the size cannot be set.
bool DrawText(Image& img, FT_Face face, const char* text, int pixelSize, float centreX, float baseline, float r,
              float g, float b)
{
    if (FT_Set_Pixel_Sizes(face, 0, pixelSize))
        return false;
    // First pass adds whole-pixel advances for centring: a 400-pixel line centred on 560 starts
    // its pen at 360.
    int width = 0;
    for (const char* c = text; *c; ++c)
        if (!FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT))
            width += face->glyph->advance.x >> 6;
    int pen = static_cast<int>(centreX - width * 0.5f);
    for (const char* c = text; *c; ++c) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER))
            continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x) {
                const float a = bm.buffer[y * bm.pitch + x] / 255.0f;
                // bitmap_top is the height of the glyph's top above the baseline, so rows go
                // downward from baseline − bitmap_top.
                img.Blend(pen + face->glyph->bitmap_left + static_cast<int>(x),
                          static_cast<int>(baseline) - face->glyph->bitmap_top + static_cast<int>(y), r, g, b, a);
            }
        pen += face->glyph->advance.x >> 6;
    }
    return true;
}

// stb hands each piece of PNG output to the lambda, which appends it to out passed as the context.
std::vector<unsigned char> Png(const Image& img)
{
    std::vector<unsigned char> out;
    std::vector<unsigned char> bytes = img.Bytes();
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<unsigned char>*>(ctx);
            v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &out, img.w, img.h, 4, bytes.data(), img.w * 4);
    return out;
}

// An opaque disc of radius 0.47 × size with a soft edge, its green growing downward, and the quill
// from lower left to upper right; for size 32 the shaft runs from (7.04, 27.2) to (25.6, 3.84)
// with vane width 5.12.
Image Icon(int size)
{
    Image img(size, size);
    // A round blue ground with the quill across it.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = x + 0.5f - size * 0.5f, dy = y + 0.5f - size * 0.5f;
            const float d = std::sqrt(dx * dx + dy * dy) - size * 0.47f;
            img.Blend(x, y, 0.12f, 0.38f + 0.2f * y / size, 0.62f, 1.0f - Smooth(-0.7f, 0.7f, d));
        }
    DrawQuill(img, size * 0.22f, size * 0.85f, size * 0.8f, size * 0.12f, size * 0.16f);
    return img;
}

void Put16(std::vector<unsigned char>& v, unsigned x)
{
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<unsigned char>& v, unsigned x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// True only when the file opens, every byte is written and the close succeeds.
bool WriteFile(const char* path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int Fail(const char* why)
{
    std::fprintf(stderr, "qf_imagegen: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7 && argc != 8)
        return Fail("usage: qf_imagegen <face.ttf> <logo.png> <icon.ico> <version.bin> <major> <minor> "
                    "[<icon48.png>]");
    FT_Library ft;
    FT_Face face;
    if (FT_Init_FreeType(&ft) || FT_New_Face(ft, argv[1], 0, &face))
        return Fail("cannot open the font face");

    // The logo: 960 x 240, transparent around the drawing. Its height is
    // under a quarter of its width's reference height (1080), so the
    // loading screen has room for it below the middle of the screen.
    Image logo(960, 240);
    // Back to front: the river, then the quill, then the two text lines, since each Blend
    // composites over what is already drawn.
    DrawRiver(logo, 180.0f, 60.0f);
    DrawQuill(logo, 90.0f, 215.0f, 240.0f, 12.0f, 30.0f);
    DrawText(logo, face, "Quillfern", 104, 560.0f, 118.0f, 0.93f, 0.90f, 0.82f);
    DrawText(logo, face, "3D SCREENSAVER", 30, 560.0f, 162.0f, 0.74f, 0.25f, 0.34f);
    if (!WriteFile(argv[2], Png(logo)))
        return Fail("cannot write the logo");

    // The icon file: a directory of two PNG images (32 and 16 pixels).
    std::vector<std::vector<unsigned char>> images = {Png(Icon(32)), Png(Icon(16))};
    const int sizes[2] = {32, 16};
    std::vector<unsigned char> ico;
    // ICO header: reserved 0, type 1, and the count of 2 images.
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, 2);
    // Image data starts after the 6-byte header and the two 16-byte entries, at byte 38, and each
    // entry advances it by its PNG's size.
    unsigned offset = 6 + 16 * 2;
    for (int i = 0; i < 2; ++i) {
        // Entry: width and height bytes, a colour count of 0, a reserved byte, 1 plane, 32 bits,
        // then size and offset.
        ico.push_back(static_cast<unsigned char>(sizes[i]));
        ico.push_back(static_cast<unsigned char>(sizes[i]));
        ico.push_back(0);
        ico.push_back(0);
        Put16(ico, 1);
        Put16(ico, 32);
        Put32(ico, static_cast<unsigned>(images[i].size()));
        Put32(ico, offset);
        offset += static_cast<unsigned>(images[i].size());
    }
    for (auto& image : images)
        ico.insert(ico.end(), image.begin(), image.end());
    if (!WriteFile(argv[3], ico))
        return Fail("cannot write the icon");
    // The same icon for the desktop's icon theme (menus, the settings
    // program's entry), installed with the packaging files.
    if (argc == 8 && !WriteFile(argv[7], Png(Icon(48))))
        return Fail("cannot write the theme icon");

    // VS_VERSION_INFO with the fixed file information only.
    const unsigned major = static_cast<unsigned>(std::atoi(argv[5])), minor = static_cast<unsigned>(std::atoi(argv[6]));
    std::vector<unsigned char> ver;
    const char key[] = "VS_VERSION_INFO";
    const unsigned fixedSize = 52;
    // The 15-character key and its terminator take 32 bytes, so 6 + 32 = 38 bytes pad to 40, and
    // with the 52 bytes of fields the length patched in at the end is 92.
    Put16(ver, 0);  // length, patched below
    Put16(ver, fixedSize);
    Put16(ver, 0);  // binary value
    for (const char* c = key; *c; ++c)
        Put16(ver, static_cast<unsigned char>(*c));
    Put16(ver, 0);
    while (ver.size() % 4)
        ver.push_back(0);
    // Major in the high 16 bits and minor in the low ones, so 2 and 5 give 0x00020005, written
    // into two of the fixed fields.
    const unsigned ms = (major << 16) | minor;
    const unsigned fields[13] = {0xFEEF04BDu, 0x00010000u, ms, 0, ms, 0, 0x3F, 0, 0x40004u, 1, 0, 0, 0};
    for (unsigned f : fields)
        Put32(ver, f);
    ver[0] = static_cast<unsigned char>(ver.size() & 0xFF);
    ver[1] = static_cast<unsigned char>(ver.size() >> 8);
    if (!WriteFile(argv[4], ver))
        return Fail("cannot write the version block");
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    return 0;
}
