// The walk surface: generation by rays, the surface file's round trip and
// its refusals, the height planes and the node look-ups.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/Spline.h"
#include "GroundFixture.h"
#include "SceneTestSupport.h"
#include "WalkSurface.h"

using namespace units_test;

namespace {

float Slope(float x, float y) { return 0.5f * x + 0.25f * y; }

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutF32(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

// A surface file for the object: cells x cells over [0, cells]^2, with
// records for the given slots and heights.
std::vector<uint8_t> File(GeomObject* source, int cells, const std::vector<std::array<float, 3>>& records) {
    std::vector<uint8_t> b(WalkSurface::kHeaderSize + records.size() * WalkSurface::kRecordSize);
    SurfaceHash h = SurfaceHash::Of(source);
    PutU32(b, 0, 0);
    PutU32(b, 4, 1);
    PutU32(b, 8, h.h0);
    PutU32(b, 12, h.h1);
    PutU32(b, 16, h.h2);
    PutF32(b, 20, static_cast<float>(cells));
    PutF32(b, 24, static_cast<float>(cells));
    PutF32(b, 28, 1.0f);
    PutF32(b, 32, 1.0f);
    PutF32(b, 36, 0.0f);
    PutF32(b, 40, 0.0f);
    PutU32(b, 44, static_cast<uint32_t>(cells));
    PutU32(b, 48, static_cast<uint32_t>(cells));
    size_t at = WalkSurface::kHeaderSize;
    for (const auto& r : records) {
        PutU32(b, at, static_cast<uint32_t>(r[0]));
        PutU32(b, at + 4, static_cast<uint32_t>(r[1]));
        PutF32(b, at + 8, 99.0f);  // x and y say nothing
        PutF32(b, at + 12, -99.0f);
        PutF32(b, at + 16, r[2]);
        at += WalkSurface::kRecordSize;
    }
    return b;
}

}  // namespace

TEST(WalkSurface, GeneratesFromRaysAndRoundTripsThroughItsFile) {
    auto ground = Ground("Ground", {HeightField(0, 0, 4, 4, Slope)});
    WalkSurface surface;
    ASSERT_TRUE(surface.Generate(ground.get(), 8, 4));
    EXPECT_EQ(surface.GetNet().GetNodeCount(), 9u * 5u);
    EXPECT_FLOAT_EQ(surface.GetNet().GetCellSizeX(), 0.5f);
    ASSERT_NE(surface.GetNode(4, 8), nullptr);
    EXPECT_NEAR(surface.GetNode(4, 8)->z, Slope(4, 4), 1e-4);
    EXPECT_NEAR(surface.GetMinHeight(), 0.0f, 1e-5);
    EXPECT_NEAR(surface.GetMaxHeight(), 3.0f, 1e-4);
    D3DXVECTOR3 at;
    ASSERT_TRUE(surface.GetHeight(1.3f, 2.7f, at));
    EXPECT_NEAR(at.z, Slope(1.3f, 2.7f), 1e-4);

    // Saved to disk and loaded through the storage: same nodes, heights, links.
    scene_test::SceneFolder folder;
    ASSERT_TRUE(surface.Save(folder.folder + "/Ground.bin"));
    WalkSurface loaded;
    ASSERT_TRUE(loaded.Load("GROUND.BIN", ground.get(), 8, 4));
    ASSERT_EQ(loaded.GetNet().GetNodeCount(), surface.GetNet().GetNodeCount());
    for (int r = 0; r <= 4; ++r)
        for (int c = 0; c <= 8; ++c) {
            NetNode* a = surface.GetNode(r, c);
            NetNode* b = loaded.GetNode(r, c);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->z, b->z);
            EXPECT_EQ(a->x, b->x);
            ASSERT_EQ(a->GetLinkCount(), b->GetLinkCount());
        }
    EXPECT_EQ(loaded.SaveToBytes(), surface.SaveToBytes());
    // The records run column by column.
    std::vector<uint8_t> bytes = surface.SaveToBytes();
    uint32_t second[2];
    std::memcpy(second, bytes.data() + WalkSurface::kHeaderSize + WalkSurface::kRecordSize, 8);
    EXPECT_EQ(second[0], 1u);  // row 1
    EXPECT_EQ(second[1], 0u);  // column 0
    EXPECT_FALSE(loaded.Load("Missing.bin", ground.get(), 0, 0));

    WalkSurface empty;
    EXPECT_FALSE(empty.Save(folder.folder + "/Empty.bin"));
    EXPECT_FALSE(empty.Generate(nullptr, 4, 4));
    EXPECT_FALSE(empty.IsInitialized());
}

TEST(WalkSurface, RefusesHostileAndStaleFiles) {
    auto ground = Ground("Ground", {HeightField(0, 0, 4, 4, Slope)});
    auto other = Ground("Other", {HeightField(0, 0, 4, 4, [](float, float) { return 1.0f; })});
    const std::vector<std::array<float, 3>> one = {{0, 0, 1.0f}};
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        int cellsX;
        bool accepted;
    } cases[] = {
        {"as written", [](std::vector<uint8_t>&) {}, 3, true},
        {"shorter than its header", [](std::vector<uint8_t>& b) { b.resize(51); }, 0, false},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, 0, false},
        {"format word not 0, version 1", [](std::vector<uint8_t>& b) { PutU32(b, 0, 7); }, 0, false},
        {"version 2", [](std::vector<uint8_t>& b) { PutU32(b, 4, 2); }, 0, false},
        {"other geometry's hash", [](std::vector<uint8_t>& b) { PutU32(b, 8, 0); }, 0, false},
        {"other cell count, expected one given", [](std::vector<uint8_t>& b) { PutU32(b, 44, 5); }, 3, false},
        {"other cell count, any accepted", [](std::vector<uint8_t>& b) { PutU32(b, 44, 5); }, 0, true},
        {"no cells", [](std::vector<uint8_t>& b) { PutU32(b, 44, 0); }, 0, false},
        {"negative cells", [](std::vector<uint8_t>& b) { PutU32(b, 48, 0xFFFFFFF0u); }, 0, false},
        {"giant grid", [](std::vector<uint8_t>& b) { PutU32(b, 44, 0x7FFFFFFFu); }, 0, false},
        {"extent not a number", [](std::vector<uint8_t>& b) { PutF32(b, 20, NAN); }, 0, false},
        {"origin infinite", [](std::vector<uint8_t>& b) { PutF32(b, 40, INFINITY); }, 0, false},
        {"a trailing partial record", [](std::vector<uint8_t>& b) { b.resize(b.size() + 13, 0xFF); }, 3, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = File(ground.get(), 3, one);
        c.change(bytes);
        WalkSurface surface;
        EXPECT_EQ(surface.LoadFromBytes(bytes, ground.get(), c.cellsX, 0), c.accepted) << c.what;
        EXPECT_EQ(surface.IsInitialized(), c.accepted) << c.what;
    }
    WalkSurface stale;
    EXPECT_FALSE(stale.LoadFromBytes(File(ground.get(), 3, one), other.get(), 0, 0));

    // Records: outside the grid skipped, later ones replace earlier ones,
    // the position follows the slot, not the record.
    WalkSurface surface;
    ASSERT_TRUE(surface.LoadFromBytes(File(ground.get(), 3, {{1, 2, 5.0f}, {9, 0, 1.0f}, {-1, 0, 1.0f}, {1, 2, 6.0f}}),
                                      ground.get(), 0, 0));
    EXPECT_EQ(surface.GetNet().GetNodeCount(), 1u);
    NetNode* node = surface.GetNode(1, 2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->z, 6.0f);
    EXPECT_EQ(node->x, 2.0f);
    EXPECT_EQ(node->y, 1.0f);
}

TEST(WalkSurface, HeightPlanesAndLookUps) {
    auto ground = Ground("Ground", {HeightField(0, 0, 4, 4, Slope)});
    WalkSurface surface;
    D3DXVECTOR3 out(7, 7, 7);
    // Not initialised: true, output unchanged; look-ups null.
    EXPECT_TRUE(surface.GetHeight(1, 1, out));
    EXPECT_EQ(out, D3DXVECTOR3(7, 7, 7));
    EXPECT_TRUE(surface.IsWalkable(1, 1, out));
    EXPECT_EQ(surface.GetNodeNear(1, 1), nullptr);
    EXPECT_EQ(surface.GetRandomNode(), nullptr);
    EXPECT_EQ(surface.GetMinHeight(), 0.0f);

    // One cell A=(0,0) z0, B=(0,1) z0, C=(1,1) z1, D=(1,0) z0 and a second
    // cell missing its corner (1,2).
    ASSERT_TRUE(surface.LoadFromBytes(File(ground.get(), 2, {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 0}, {0, 2, 0}}),
                                      ground.get(), 0, 0));
    // On the diagonal the plane through B, A and C applies: z = x there too.
    ASSERT_TRUE(surface.GetHeight(0.5f, 0.5f, out));
    EXPECT_NEAR(out.z, 0.5f, 1e-6);
    // Below the diagonal (towards B): plane B, A, C gives z = y.
    ASSERT_TRUE(surface.GetHeight(0.75f, 0.25f, out));
    EXPECT_NEAR(out.z, 0.25f, 1e-6);
    // Above it (towards D): plane D, A, C gives z = x.
    ASSERT_TRUE(surface.GetHeight(0.25f, 0.75f, out));
    EXPECT_NEAR(out.z, 0.25f, 1e-6);
    ASSERT_TRUE(surface.GetHeight(0.2f, 0.9f, out));
    EXPECT_NEAR(out.z, 0.2f, 1e-6);
    // A cell with a missing corner: false, output unchanged.
    out = D3DXVECTOR3(7, 7, 7);
    EXPECT_FALSE(surface.GetHeight(1.5f, 0.5f, out));
    EXPECT_EQ(out, D3DXVECTOR3(7, 7, 7));
    EXPECT_FALSE(surface.GetHeight(NAN, 0.5f, out));
    EXPECT_FALSE(surface.GetHeight(-1e30f, 1e30f, out));
    // Walkable near a node, not far away from all of them.
    D3DXVECTOR3 p(1.6f, 0.2f, 0);
    EXPECT_TRUE(surface.IsWalkable(1.6f, 0.2f, p));
    p = D3DXVECTOR3(5.0f, 5.0f, 0);
    EXPECT_FALSE(surface.IsWalkable(5.0f, 5.0f, p));
    // Near: the cell's own corner first, then the listed neighbours.
    EXPECT_EQ(surface.GetNodeNear(0.5f, 0.5f), surface.GetNode(0, 0));
    EXPECT_EQ(surface.GetNodeNear(1.5f, 1.5f), surface.GetNode(1, 1));
    // (1, 2), (2, 2) and the slots past the last column are empty: (0, 2).
    EXPECT_EQ(surface.GetNodeNear(2.5f, 1.5f), surface.GetNode(0, 2));
    EXPECT_EQ(surface.GetMaxHeight(), 1.0f);

    NodeList path;
    EXPECT_TRUE(surface.FindPath(surface.GetNode(0, 0), surface.GetNode(1, 1), path, false));
    EXPECT_EQ(path.size(), 2u);
    CSpline spline;
    EXPECT_TRUE(surface.FindPathToSpline(surface.GetNode(0, 0), surface.GetNode(0, 2), spline, false));
    EXPECT_EQ(spline.GetControlPoints().size(), 3u);
    EXPECT_TRUE(spline.IsDirty());
}

TEST(WalkSurface, ObstaclesRemoveTheNodesTheyCover) {
    auto ground = Ground("Ground", {HeightField(0, 0, 4, 4, [](float, float) { return 0.0f; })});
    // Raised blocks over the last row and over the last column.
    auto raised = [](float, float) { return 2.0f; };
    auto row = Ground("Row", {HeightField(-0.5f, 3.5f, 5.0f, 1, raised)});
    auto column = Ground("Column", {HeightField(3.5f, -0.5f, 5.0f, 1, raised)});
    WalkSurface surface;
    surface.AddObstacle(row.get());
    surface.AddObstacle(nullptr);
    surface.AddObstacle(column.get());
    ASSERT_TRUE(surface.Generate(ground.get(), 4, 4));
    EXPECT_EQ(surface.GetNode(4, 4), nullptr);
    EXPECT_EQ(surface.GetNode(4, 0), nullptr);
    EXPECT_EQ(surface.GetNode(0, 4), nullptr);
    EXPECT_NE(surface.GetNode(3, 3), nullptr);
    EXPECT_EQ(surface.GetNet().GetNodeCount(), 16u);
    // Up, left and the diagonal between them remain.
    EXPECT_EQ(surface.GetNode(3, 3)->GetLinkCount(), 3u);
}

TEST(WalkSurface, HashFoldsEveryMesh) {
    auto flat = [](float, float) { return 0.0f; };
    auto one = Ground("One", {HeightField(0, 0, 4, 4, flat)});
    // A one-mesh hash is the three words folded over the positions' bits.
    SurfaceHash expected;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) expected ^= D3DXVECTOR3(static_cast<float>(i), static_cast<float>(j), 0.0f);
    EXPECT_EQ(SurfaceHash::Of(one.get()), expected);
    EXPECT_EQ(SurfaceHash::Of(nullptr), SurfaceHash());
    // Two different two-mesh objects no longer share one hash.
    auto a = Ground("A", {HeightField(0, 0, 4, 4, flat), HeightField(5, 0, 2, 2, flat)});
    auto b = Ground("B", {HeightField(0, 0, 4, 4, flat), HeightField(9, 0, 2, 2, flat)});
    EXPECT_NE(SurfaceHash::Of(a.get()), SurfaceHash::Of(b.get()));
    EXPECT_NE(SurfaceHash::Of(a.get()), SurfaceHash(0, 0, 0));
}
