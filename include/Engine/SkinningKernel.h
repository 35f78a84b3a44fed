// The arithmetic of CPU skinning: the decoded vertex format, the source
// vertices in world space with their bone weights and indices, and the
// per-frame kernel that blends up to four bone matrices per vertex. The
// kernel has an SSE2 path (x86-64) and a plain path that give the same
// results; the plain path is the only one elsewhere.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A Direct3D flexible vertex format decoded into sizes and offsets.
class FvfLayout {
public:
    explicit FvfLayout(DWORD fvf);

    void SetData(BYTE* base) { data = base; }
    BYTE* GetVertex(size_t i) const { return data + i * vertexSize; }
    BYTE* GetNormal(size_t i) const { return GetVertex(i) + normalOffset; }
    BYTE* GetTexCoord(size_t i, unsigned set) const { return GetVertex(i) + texCoordOffsets[set & 7]; }

    BYTE* data = nullptr;
    DWORD fvf = 0;
    UINT vertexSize = 0;
    bool hasPosition = false;
    bool hasNormal = false;
    UINT normalOffset = 0;
    bool hasDiffuse = false;
    UINT diffuseOffset = 0;
    bool hasSpecular = false;
    UINT specularOffset = 0;
    UINT texCoordCount = 0;
    UINT texCoordFloats[8] = {};
    UINT texCoordOffsets[8] = {};
};

// The bone palette: 255 slots, plus one identity matrix behind them that an
// index of 255 ("no bone") reads, so that no index from a file can reach
// past the palette.
static const unsigned kSkinBoneSlots = 255;
static const unsigned kSkinPaletteSize = 256;

// A source vertex. The narrow form ends after the bone indices; the wide
// form (meshes with two or more texture sets) adds sets 1 and 2.
struct alignas(16) SkinVertexNarrow {
    float position[4];  // world space at initialisation, w = 1
    float normal[4];    // world space, w = 0
    float weights[4];   // normalised to a sum of 1
    float uv0[2];
    int32_t influenceCount;  // bone indices other than 255
    uint8_t bones[4];        // 255 = none
};

struct alignas(16) SkinVertexWide : SkinVertexNarrow {
    float uv1[2];
    float uv2[2];
};

// Fills the skinning fields from a mesh's blend record: the fourth weight
// is what the first three leave of 1, all four are divided by their sum, and
// the influence count is the number of indices other than 255.
void SetSkinWeights(SkinVertexNarrow& vertex, const float weights[3], const uint8_t bones[4]);

enum class SkinPath { Plain, SSE2 };
bool IsSkinPathAvailable(SkinPath path);
// SSE2 where the machine has it, else plain.
SkinPath GetDefaultSkinPath();

// One mesh's skinning job: the source vertices (one of the two forms), an
// optional array of tangent frames (two four-float vectors per vertex), the
// palette (kSkinPaletteSize matrices, 16-byte aligned) and the destination:
// position, normal, texture sets every stride bytes, and the transformed
// tangent frames.
struct SkinJob {
    const SkinVertexNarrow* narrow = nullptr;
    const SkinVertexWide* wide = nullptr;
    size_t count = 0;
    const D3DXVECTOR4* tangents = nullptr;
    const D3DXMATRIX* palette = nullptr;
    BYTE* destination = nullptr;
    UINT stride = 0;
    // Bytes of texture sets 1 and 2 the wide form writes behind set 0 (0, 8
    // or 16): what the destination's vertex holds room for.
    UINT extraTexCoordBytes = 16;
    D3DXVECTOR4* tangentDestination = nullptr;
};
void SkinVertices(SkinPath path, const SkinJob& job);

// A palette of kSkinPaletteSize matrices on a 16-byte boundary, all identity
// at first.
class SkinPalette {
public:
    SkinPalette();
    D3DXMATRIX* Get() { return reinterpret_cast<D3DXMATRIX*>(m_Storage.data()); }
    const D3DXMATRIX* Get() const { return reinterpret_cast<const D3DXMATRIX*>(m_Storage.data()); }
    D3DXMATRIX& operator[](size_t i) { return Get()[i]; }

private:
    struct alignas(16) Block {
        float m[16];
    };
    std::vector<Block> m_Storage;
};
