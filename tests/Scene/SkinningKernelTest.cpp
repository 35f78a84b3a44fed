// CPU skinning: the vertex-format decoding, the blend of up to four bones,
// the guard for vertices without a bone, and the agreement of the SSE2 and
// plain kernels.
#include "Engine/SkinningKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// The narrow job's destination is cast to this struct with a stride of sizeof(OutVertex), 32
// bytes, so the kernel's output for each vertex is read back by field: position, normal and one
// texture pair.
struct OutVertex {
    float position[3];
    float normal[3];
    float uv[2];
};

// Position has w = 1 and normal has w = 0, the usual homogeneous split between a point and a
// direction. SetSkinWeights then fills the weights, bone indices and influence count from the
// three given weights and four bone bytes.
SkinVertexNarrow MakeVertex(float x, float y, float z, const float weights[3], const uint8_t bones[4])
{
    SkinVertexNarrow v = {};
    v.position[0] = x, v.position[1] = y, v.position[2] = z, v.position[3] = 1;
    v.normal[0] = 0, v.normal[1] = 0, v.normal[2] = 1, v.normal[3] = 0;
    v.uv0[0] = 0.25f, v.uv0[1] = 0.75f;
    SetSkinWeights(v, weights, bones);
    return v;
}

// The plain kernel is always tested; SSE2 is added only when IsSkinPathAvailable reports it, so
// each test runs once per path this machine can execute.
std::vector<SkinPath> Paths()
{
    std::vector<SkinPath> paths = {SkinPath::Plain};
    if (IsSkinPathAvailable(SkinPath::SSE2))
        paths.push_back(SkinPath::SSE2);
    return paths;
}

}  // namespace

TEST(FvfLayout, DecodesOffsetsAndSizes)
{
    const struct {
        DWORD fvf;
        UINT size, normal, diffuse, tex0, tex1, sets;
    } cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32, 12, 24, 24, 32, 1},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, 48, 12, 24, 24, 32, 3},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2, 44, 12, 24, 28, 36, 2},
        {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0), 32, 12, 12, 12, 24, 2},
        // Only D3DFVF_XYZ counts as a position: the layout starts at 0.
        {D3DFVF_XYZRHW | D3DFVF_TEX1, 24, 0, 0, 0, 8, 1},
    };
    // Worked case for XYZ | NORMAL | DIFFUSE | TEX2: the position is 12 bytes, so the normal sits
    // at 12. The 4-byte diffuse sits at 24, set 0 at 28 and set 1 at 36, giving a size of 44. With
    // TEXCOORDSIZE3(0), set 0 holds three floats, so set 1 moves from 20 to 24 bytes after the
    // position.
    for (const auto& c : cases) {
        const FvfLayout layout(c.fvf);
        EXPECT_EQ(layout.vertexSize, c.size) << std::hex << c.fvf;
        EXPECT_EQ(layout.normalOffset, c.normal) << std::hex << c.fvf;
        EXPECT_EQ(layout.diffuseOffset, c.diffuse) << std::hex << c.fvf;
        EXPECT_EQ(layout.texCoordOffsets[0], c.tex0) << std::hex << c.fvf;
        EXPECT_EQ(layout.texCoordOffsets[1], c.tex1) << std::hex << c.fvf;
        EXPECT_EQ(layout.texCoordCount, c.sets);
    }
    // A pre-transformed position counts as none, and the normal then starts
    // at the beginning.
    EXPECT_FALSE(FvfLayout(D3DFVF_XYZRHW | D3DFVF_TEX1).hasPosition);
}

TEST(SkinWeights, FourthWeightIsTheRestAndAllAreNormalised)
{
    // Three weights of 0.2 leave 1 - 0.6 = 0.4 for the fourth. Of the bones {1, 2, 255, 3}, three
    // slots are not 255, and the influence count is expected to be 3.
    const float weights[3] = {0.2f, 0.2f, 0.2f};
    const uint8_t bones[4] = {1, 2, 255, 3};
    SkinVertexNarrow v = MakeVertex(0, 0, 0, weights, bones);
    EXPECT_NEAR(v.weights[3], 0.4f, 1e-6f);
    EXPECT_NEAR(v.weights[0] + v.weights[1] + v.weights[2] + v.weights[3], 1.0f, 1e-6f);
    EXPECT_EQ(v.influenceCount, 3);
}

TEST(SkinKernel, BonesMoveVerticesByTheirWeights)
{
    SkinPalette palette;
    // Only slots 3 and 7 are given matrices: slot 3 translates by 10 in x, slot 7 turns a quarter
    // turn about z. The three vertices use one influence, two influences, and none.
    D3DXMatrixTranslation(&palette[3], 10, 0, 0);
    D3DXMatrixRotationZ(&palette[7], static_cast<float>(D3DX_PI / 2));
    const float single[3] = {1, 0, 0};
    const float half[3] = {0.5f, 0.5f, 0};
    const uint8_t onlyThree[4] = {3, 255, 255, 255};
    const uint8_t threeAndSeven[4] = {3, 7, 255, 255};
    const uint8_t none[4] = {255, 255, 255, 255};
    const SkinVertexNarrow source[3] = {MakeVertex(1, 2, 3, single, onlyThree),
                                        MakeVertex(1, 0, 0, half, threeAndSeven), MakeVertex(4, 5, 6, single, none)};
    for (SkinPath path : Paths()) {
        OutVertex out[3];
        // Zeroing first makes any field the kernel leaves unwritten read as 0 instead of stack
        // garbage.
        std::memset(out, 0, sizeof out);
        SkinJob job;
        job.narrow = source;
        job.count = 3;
        job.palette = palette.Get();
        job.destination = reinterpret_cast<BYTE*>(out);
        job.stride = sizeof(OutVertex);
        SkinVertices(path, job);
        // One influence: the bone's matrix itself.
        EXPECT_FLOAT_EQ(out[0].position[0], 11);
        EXPECT_FLOAT_EQ(out[0].position[1], 2);
        EXPECT_FLOAT_EQ(out[0].position[2], 3);
        EXPECT_FLOAT_EQ(out[0].uv[1], 0.75f);
        // Half translated by 10 in x, half turned onto y: (5.5, 0.5, 0).
        EXPECT_NEAR(out[1].position[0], 5.5f, 1e-5f);
        EXPECT_NEAR(out[1].position[1], 0.5f, 1e-5f);
        EXPECT_NEAR(out[1].normal[2], 1.0f, 1e-5f);
        // No bone at all: index 255 reads the identity behind the palette.
        EXPECT_FLOAT_EQ(out[2].position[0], 4);
        EXPECT_FLOAT_EQ(out[2].position[2], 6);
    }
}

TEST(SkinKernel, SseAndPlainPathsAgree)
{
    if (!IsSkinPathAvailable(SkinPath::SSE2))
        GTEST_SKIP() << "no SSE2 on this machine";
    // A fixed seed keeps the 5000 vertices and 62 matrices the same on every run, so a mismatch
    // reproduces.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    SkinPalette palette;
    // Each palette entry is a random rotation followed by a translation of up to 5 units. Bone
    // indices below are taken modulo 62, so they stay within these slots.
    for (unsigned i = 0; i < 62; ++i) {
        D3DXMATRIX rotation, translation;
        D3DXMatrixRotationYawPitchRoll(&rotation, unit(random), unit(random), unit(random));
        D3DXMatrixTranslation(&translation, unit(random) * 5, unit(random) * 5, unit(random) * 5);
        palette[i] = rotation * translation;
    }
    std::vector<SkinVertexWide> source(5000);
    std::vector<D3DXVECTOR4> tangents(2 * source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // a lies in [0, 1] and b is at most 1 - a, so the three given weights never sum past 1 and
        // the fourth weight, the rest, stays non-negative.
        const float a = std::fabs(unit(random)), b = std::fabs(unit(random)) * (1 - a);
        const float weights[3] = {a, b, 0.1f * (1 - a - b)};
        // Only every fifth vertex (i % 5 == 0) gets a real fourth bone, 61; the others leave that
        // slot at 255.
        const uint8_t bones[4] = {static_cast<uint8_t>(i % 62), static_cast<uint8_t>((i * 7) % 62),
                                  static_cast<uint8_t>((i * 13) % 62), static_cast<uint8_t>(i % 5 ? 255 : 61)};
        SkinVertexWide& v = source[i];
        v = SkinVertexWide();
        v.position[0] = unit(random), v.position[1] = unit(random), v.position[2] = unit(random), v.position[3] = 1;
        v.normal[0] = unit(random), v.normal[1] = unit(random), v.normal[2] = unit(random);
        v.uv1[0] = unit(random);
        SetSkinWeights(v, weights, bones);
        tangents[2 * i] = D3DXVECTOR4(unit(random), unit(random), unit(random), 1);
        tangents[2 * i + 1] = D3DXVECTOR4(unit(random), unit(random), unit(random), -1);
    }
    std::vector<float> plain(source.size() * 12), sse(source.size() * 12);
    std::vector<D3DXVECTOR4> plainTangents(tangents.size()), sseTangents(tangents.size());
    SkinJob job;
    job.wide = source.data();
    job.count = source.size();
    job.tangents = tangents.data();
    job.palette = palette.Get();
    // A stride of 48 bytes matches the 12 floats reserved per vertex in the plain and sse buffers.
    job.stride = 48;
    job.destination = reinterpret_cast<BYTE*>(plain.data());
    job.tangentDestination = plainTangents.data();
    SkinVertices(SkinPath::Plain, job);
    job.destination = reinterpret_cast<BYTE*>(sse.data());
    job.tangentDestination = sseTangents.data();
    SkinVertices(SkinPath::SSE2, job);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_NEAR(plain[i], sse[i], 1e-4f * (1 + std::fabs(plain[i]))) << "float " << i;
    for (size_t i = 0; i < tangents.size(); ++i) {
        ASSERT_NEAR(plainTangents[i].x, sseTangents[i].x, 1e-4f);
        ASSERT_NEAR(plainTangents[i].z, sseTangents[i].z, 1e-4f);
        ASSERT_EQ(plainTangents[i].w, tangents[i].w);
    }
    // Float 8 of vertex 0 is checked exactly against the source's uv1[0].
    EXPECT_EQ(plain[8], source[0].uv1[0]) << "the wide form carries texture set 1";
}
