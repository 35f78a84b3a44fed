// Pixel buffers and the texture files the scene carries: DDS (DXT1, DXT5 or
// uncompressed, with full mip chains), 32-bit TGA and greyscale JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace valley {

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // RGBA8, rows top to bottom

    Rgba() = default;
    Rgba(int w, int h) : width(w), height(h), px((size_t)w * h * 4, 255) {}
    uint8_t* At(int x, int y) { return &px[((size_t)y * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &px[((size_t)y * width + x) * 4]; }
    void Set(int x, int y, float r, float g, float b, float a = 1.0f);
};

enum class DdsFormat { Dxt1, Dxt5, A8R8G8B8 };

// Halves an image with a 2x2 box filter (a 1-pixel side stays 1).
Rgba Downsample(const Rgba& img);
// The complete mip chain down to 1x1, level 0 first.
std::vector<Rgba> MipChain(const Rgba& img);

// A DDS file holding `img` and its full mip chain.
std::vector<uint8_t> WriteDds(const Rgba& img, DdsFormat format, bool mips = true);
// A DDS cube map; faces in the order +x, -x, +y, -y, +z, -z, all square and equal.
std::vector<uint8_t> WriteDdsCube(const std::vector<Rgba>& faces, DdsFormat format);
// An uncompressed 32-bit TGA (origin top left).
std::vector<uint8_t> WriteTga(const Rgba& img);
// A greyscale JPEG of the red channel.
std::vector<uint8_t> WriteGreyJpeg(const Rgba& img, int quality);

}  // namespace valley
