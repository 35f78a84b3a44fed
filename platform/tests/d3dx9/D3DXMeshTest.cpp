// Vertex sizes of flexible vertex formats and the cache ordering of triangle lists.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <vector>

TEST(D3DXMesh, FvfVertexSizes) {
    struct Case {
        DWORD fvf;
        UINT size;
    };
    const Case cases[] = {
        {0, 0},
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},  // 0x112
        {0x10102, 24},  // XYZ and one 3-float set (D3DFVF_TEXCOORDSIZE3(0))
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 44},
        {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE1(1), 32},
        {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48},
        {D3DFVF_XYZB5 | D3DFVF_PSIZE | D3DFVF_SPECULAR | D3DFVF_DIFFUSE, 44},
        {D3DFVF_XYZW | D3DFVF_TEX8, 16 + 8 * 8},
        {D3DFVF_XYZB1, 16},
        {D3DFVF_XYZB2, 20},
        {D3DFVF_XYZB3, 24},
    };
    for (const Case& c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

namespace {

// A grid of quads as a list of 16-bit triangles.
std::vector<WORD> Grid(UINT cells, UINT* vertexCount) {
    std::vector<WORD> idx;
    UINT row = cells + 1;
    for (UINT y = 0; y < cells; ++y)
        for (UINT x = 0; x < cells; ++x) {
            WORD a = WORD(y * row + x), b = WORD(a + 1), c = WORD(a + row), d = WORD(c + 1);
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    *vertexCount = row * row;
    return idx;
}

// Transformed vertices per triangle through a FIFO cache of the given size.
double Acmr(const std::vector<WORD>& idx, size_t cacheSize) {
    std::deque<WORD> fifo;
    size_t misses = 0;
    for (WORD v : idx)
        if (std::find(fifo.begin(), fifo.end(), v) == fifo.end()) {
            ++misses;
            fifo.push_back(v);
            if (fifo.size() > cacheSize) fifo.pop_front();
        }
    return double(misses) / double(idx.size() / 3);
}

bool IsPermutation(std::vector<DWORD> map) {
    std::sort(map.begin(), map.end());
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] != i) return false;
    return true;
}

}  // namespace

TEST(D3DXMesh, OptimizeFacesReordersAShuffledGridForTheCache) {
    UINT nv = 0;
    std::vector<WORD> grid = Grid(24, &nv);
    UINT nf = UINT(grid.size() / 3);
    // Shuffle the faces with a fixed generator so the input order is poor.
    std::vector<UINT> order(nf);
    std::iota(order.begin(), order.end(), 0u);
    DWORD seed = 12345;
    for (UINT i = nf - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[i], order[(seed >> 8) % (i + 1)]);
    }
    std::vector<WORD> shuffled;
    for (UINT f : order) shuffled.insert(shuffled.end(), grid.begin() + f * 3, grid.begin() + f * 3 + 3);

    std::vector<DWORD> faceMap(nf, 0xdeadbeef);
    ASSERT_EQ(D3DXOptimizeFaces(shuffled.data(), nf, nv, FALSE, faceMap.data()), D3D_OK);
    ASSERT_TRUE(IsPermutation(faceMap));
    std::vector<WORD> optimized;
    for (DWORD f : faceMap)
        optimized.insert(optimized.end(), shuffled.begin() + f * 3, shuffled.begin() + f * 3 + 3);
    // A random order misses nearly every vertex; a cache order of a grid
    // comes close to one new vertex per triangle.
    EXPECT_GT(Acmr(shuffled, 16), 2.0);
    EXPECT_LT(Acmr(optimized, 16), 0.9);

    // The same faces in 32-bit form give a valid map too.
    std::vector<DWORD> wide(shuffled.begin(), shuffled.end());
    std::vector<DWORD> wideMap(nf);
    ASSERT_EQ(D3DXOptimizeFaces(wide.data(), nf, nv, TRUE, wideMap.data()), D3D_OK);
    EXPECT_TRUE(IsPermutation(wideMap));
}

TEST(D3DXMesh, OptimizeVerticesOrdersByFirstUseAndKeepsUnusedLast) {
    // Vertex 2 is never used; degenerate faces are fine.
    const WORD idx[] = {4, 1, 3, 3, 1, 0, 0, 0, 5};
    std::vector<DWORD> map(6, 0xdeadbeef);
    ASSERT_EQ(D3DXOptimizeVertices(idx, 3, 6, FALSE, map.data()), D3D_OK);
    EXPECT_EQ(map, (std::vector<DWORD>{4, 1, 3, 0, 5, 2}));

    // Applying the map (entry = old vertex of each new slot) gives indices
    // that count up from 0 in order of first use.
    std::vector<DWORD> newOfOld(6);
    for (DWORD n = 0; n < 6; ++n) newOfOld[map[n]] = n;
    std::vector<DWORD> remapped;
    for (WORD v : idx) remapped.push_back(newOfOld[v]);
    EXPECT_EQ(remapped, (std::vector<DWORD>{0, 1, 2, 2, 1, 3, 3, 3, 4}));
}

TEST(D3DXMesh, BadArgumentsAreRefused) {
    const WORD idx[] = {0, 1, 7};
    DWORD map[8];
    EXPECT_EQ(D3DXOptimizeFaces(idx, 1, 3, FALSE, map), D3DERR_INVALIDCALL);  // index past the vertices
    EXPECT_EQ(D3DXOptimizeVertices(idx, 1, 3, FALSE, map), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 8, FALSE, map), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(idx, 1, 8, FALSE, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeVertices(idx, 1, 0, FALSE, map), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(idx, 1, 8, FALSE, map), D3D_OK);
    EXPECT_EQ(map[0], 0u);
}
