/*
 * Turns RGBA8 pixel buffers into file bytes: DDS textures (uncompressed BGRA or DXT1/DXT5 through
 * squish, optionally with mip chains or six cube faces), 32-bit TGA and single-channel JPEG
 * through stb. A DDS is built by writing a 128-byte header sized from the top level and the chain
 * length, then appending every level in order. Each level's byte count comes from LevelBytes, so
 * the header's size fields and the appended data stay in step.
 */
#include "Images.h"

#include <squish.h>

#include <algorithm>
#include <cmath>

#include <stb/stb_image_write.h>

namespace valley {

namespace {
// Writes the value least significant byte first; `out` must already hold at least at + 4 bytes.
void Le32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}
// The first character goes in the lowest byte, so after Le32 the four characters appear in file
// order.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
           ((uint32_t)(uint8_t)d << 24);
}

// DXT codes 4x4 blocks and rounds partial blocks up: a 6x2 level is 2 x 1 blocks, 16 bytes as DXT1
// and 32 as DXT5, and a 1x1 mip still takes a whole block.
size_t LevelBytes(int w, int h, DdsFormat f) {
    if (f == DdsFormat::A8R8G8B8) return (size_t)w * h * 4;
    size_t blocks = (size_t)((w + 3) / 4) * ((h + 3) / 4);
    return blocks * (f == DdsFormat::Dxt1 ? 8 : 16);
}

// Grows `out` by exactly this level's size and fills the new space in place, so the levels lie
// back to back behind the header.
void AppendLevel(std::vector<uint8_t>& out, const Rgba& img, DdsFormat f) {
    size_t at = out.size();
    out.resize(at + LevelBytes(img.width, img.height, f));
    if (f == DdsFormat::A8R8G8B8) {
        for (size_t i = 0; i < (size_t)img.width * img.height; ++i) {
            // Swaps red and blue so the bytes match the BGRA channel masks written in Header.
            out[at + i * 4 + 0] = img.px[i * 4 + 2];
            out[at + i * 4 + 1] = img.px[i * 4 + 1];
            out[at + i * 4 + 2] = img.px[i * 4 + 0];
            out[at + i * 4 + 3] = img.px[i * 4 + 3];
        }
        return;
    }
    // Range fit is several times faster than cluster fit and looks the same on
    // the noisy, painted textures of the valley.
    int flags = (f == DdsFormat::Dxt1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourRangeFit;
    // squish writes its blocks straight into the room the resize above reserved.
    squish::CompressImage(img.px.data(), img.width, img.height, out.data() + at, flags);
}

std::vector<uint8_t> Header(int w, int h, int mips, DdsFormat f, bool cube) {
    std::vector<uint8_t> out(128, 0);
    Le32(out, 0, FourCC('D', 'D', 'S', ' '));
    Le32(out, 4, 124);
    uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
    flags |= f == DdsFormat::A8R8G8B8 ? 0x8 : 0x80000;  // pitch or linear size
    if (mips > 1) flags |= 0x20000;
    Le32(out, 8, flags);
    Le32(out, 12, (uint32_t)h);
    Le32(out, 16, (uint32_t)w);
    // Row pitch for uncompressed data, the byte size of the top level for DXT.
    Le32(out, 20, f == DdsFormat::A8R8G8B8 ? (uint32_t)w * 4 : (uint32_t)LevelBytes(w, h, f));
    Le32(out, 28, (uint32_t)mips);
    Le32(out, 76, 32);  // pixel format size
    if (f == DdsFormat::A8R8G8B8) {
        Le32(out, 80, 0x41);  // RGB with alpha
        Le32(out, 88, 32);
        Le32(out, 92, 0x00ff0000);
        Le32(out, 96, 0x0000ff00);
        Le32(out, 100, 0x000000ff);
        Le32(out, 104, 0xff000000);
    } else {
        Le32(out, 80, 0x4);
        Le32(out, 84, f == DdsFormat::Dxt1 ? FourCC('D', 'X', 'T', '1') : FourCC('D', 'X', 'T', '5'));
    }
    uint32_t caps = 0x1000;
    if (mips > 1) caps |= 0x8 | 0x400000;
    if (cube) caps |= 0x8;
    Le32(out, 108, caps);
    Le32(out, 112, cube ? 0x200 | 0xfc00 : 0);
    return out;
}
}  // namespace

void Rgba::Set(int x, int y, float r, float g, float b, float a) {
    uint8_t* p = At(x, y);
    // Clamps to [0, 1] and rounds to nearest, so 0.5 becomes lround(127.5) = 128.
    auto q = [](float v) { return (uint8_t)std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f); };
    p[0] = q(r); p[1] = q(g); p[2] = q(b); p[3] = q(a);
}

Rgba Downsample(const Rgba& img) {
    // Odd sides round down (5 becomes 2, dropping the last column); a side of 1 clamps both taps
    // to the same pixel, which is then counted twice.
    int w = std::max(1, img.width / 2), h = std::max(1, img.height / 2);
    Rgba out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int x0 = std::min(x * 2, img.width - 1), x1 = std::min(x * 2 + 1, img.width - 1);
            int y0 = std::min(y * 2, img.height - 1), y1 = std::min(y * 2 + 1, img.height - 1);
            for (int c = 0; c < 4; ++c) {
                int s = img.At(x0, y0)[c] + img.At(x1, y0)[c] + img.At(x0, y1)[c] + img.At(x1, y1)[c];
                // Adding 2 before dividing rounds the four-sample average to nearest.
                out.At(x, y)[c] = (uint8_t)((s + 2) / 4);
            }
        }
    return out;
}

std::vector<Rgba> MipChain(const Rgba& img) {
    std::vector<Rgba> chain{img};
    while (chain.back().width > 1 || chain.back().height > 1) chain.push_back(Downsample(chain.back()));
    return chain;
}

std::vector<uint8_t> WriteDds(const Rgba& img, DdsFormat format, bool mips) {
    std::vector<Rgba> chain = mips ? MipChain(img) : std::vector<Rgba>{img};
    // The header's mip count is the chain length, so without mips it says 1 and sets no mipmap
    // flags.
    std::vector<uint8_t> out = Header(img.width, img.height, (int)chain.size(), format, false);
    for (const auto& level : chain) AppendLevel(out, level, format);
    return out;
}

std::vector<uint8_t> WriteDdsCube(const std::vector<Rgba>& faces, DdsFormat format) {
    std::vector<std::vector<Rgba>> chains;
    for (const auto& f : faces) chains.push_back(MipChain(f));
    // Dimensions and mip count come from face 0 alone; each face is followed by its whole chain
    // before the next face starts.
    std::vector<uint8_t> out = Header(faces[0].width, faces[0].height, (int)chains[0].size(), format, true);
    for (const auto& chain : chains)
        for (const auto& level : chain) AppendLevel(out, level, format);
    return out;
}

std::vector<uint8_t> WriteTga(const Rgba& img) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // uncompressed true colour
    // Width and height are 16-bit little-endian, so sides above 65535 do not fit.
    out[12] = (uint8_t)img.width; out[13] = (uint8_t)(img.width >> 8);
    out[14] = (uint8_t)img.height; out[15] = (uint8_t)(img.height >> 8);
    out[16] = 32;
    out[17] = 0x28;  // 8 alpha bits, origin top left
    out.reserve(18 + img.px.size());
    for (size_t i = 0; i < (size_t)img.width * img.height; ++i) {
        out.push_back(img.px[i * 4 + 2]);
        out.push_back(img.px[i * 4 + 1]);
        out.push_back(img.px[i * 4 + 0]);
        out.push_back(img.px[i * 4 + 3]);
    }
    return out;
}

std::vector<uint8_t> WriteGreyJpeg(const Rgba& img, int quality) {
    std::vector<uint8_t> grey((size_t)img.width * img.height);
    // Keeps only the red byte of each pixel.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = img.px[i * 4];
    std::vector<uint8_t> out;
    // stb hands the encoded data over in chunks; the callback appends each one to `out`.
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(ctx);
            o->insert(o->end(), (uint8_t*)data, (uint8_t*)data + size);
        },
        &out, img.width, img.height, 1, grey.data(), quality);
    return out;
}

}  // namespace valley
