// Image files in memory (DDS, TGA, BMP, PNG, JPG) read into levels of pixels,
// and images written back out as files.
#pragma once

#include <d3dx9tex.h>

#include <cstddef>
#include <vector>

namespace qfd3dx {

// Largest side and pixel count accepted from a file: a lying header must not
// make the loader reserve gigabytes.
const UINT kMaxImageSide = 16384;
const size_t kMaxImagePixels = (size_t)8192 * 8192;

struct ImageLevel {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> bytes;  // tightly packed rows in the image's format
};

struct DecodedImage {
    D3DXIMAGE_INFO info{};              // as the file describes itself
    D3DFORMAT format = D3DFMT_UNKNOWN;  // of the bytes in the levels
    UINT faceCount = 1;                 // 6 for a cube map, faces in Direct3D order
    std::vector<ImageLevel> faces[6];
};

// Fills info only; D3DXERR_INVALIDDATA for anything unreadable.
HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info);
// Decodes every level (and face) of the file; skipLevels top levels of a DDS
// file are dropped (never the last one).
HRESULT DecodeImageFile(const void* data, size_t size, UINT skipLevels, DecodedImage* image);

// One face of an image to save: levels in `format`, tightly packed.
struct SaveFace {
    std::vector<ImageLevel> levels;
};
// Encodes an image file. DDS keeps the format and every level and face; the
// other file formats take level 0 of face 0 as 8-bit colour.
HRESULT EncodeImageFile(D3DXIMAGE_FILEFORMAT fileFormat, D3DFORMAT format, const std::vector<SaveFace>& faces,
                        bool cube, std::vector<BYTE>* out);

}  // namespace qfd3dx
