// Grass generation against a small ground and height map: placement, the
// instance budget of the device limits, sub-areas and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"
#include "GrassArea.h"
#include "GrassController.h"
#include "GroundFixture.h"
#include "WalkSurface.h"

using namespace units_test;

namespace {

// A blade: one quad of four vertices, two faces, 2 wide and 4 tall.
SceneWriter::MeshData Blade() {
    SceneWriter::MeshData mesh;
    const float p[4][3] = {{-1, 0, 0}, {1, 0, 0}, {1, 0, 4}, {-1, 0, 4}};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        SceneWriter::Vertex v;
        std::memcpy(v.position, p[i], sizeof(v.position));
        v.uv[0][0] = uv[i][0];
        v.uv[0][1] = uv[i][1];
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

struct GrassFixture : ::testing::Test {
    GrassFixture() {
        srand(7);
        ground = Ground("Ground", {HeightField(0, 0, 100, 10, [](float x, float) { return 0.1f * x; })});
        sample = Ground("Sample", {Blade()});
        walk.Generate(ground.get(), 10, 10);
        caps.MaxVertexIndex = 0xFFFFFF;
        caps.MaxPrimitiveCount = 0xFFFFF;
        params.sample = sample.get();
        params.surface = ground.get();
        params.walkSurface = &walk;
        params.widthCells = params.heightCells = 10;
        params.grassPerCell = 2.0f;
        params.widthSubAreas = params.heightSubAreas = 2;
        params.minHeight = 10;
        params.totalScale = 1.0f;
        params.maxScaleDelta = 0.5f;
        // 4 x 4 map, row 0 at the top (high y): bright left half only.
        params.mapWidth = params.mapHeight = 4;
        params.heightMap = {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0};
    }
    std::unique_ptr<GeomObject> ground, sample;
    WalkSurface walk;
    D3DCAPS9 caps{};
    GrassGenerationParams params;
};

}  // namespace

TEST_F(GrassFixture, PlacesTheBudgetWhereTheMapIsBrightInContiguousSubAreas) {
    GrassArea area(nullptr, nullptr, &caps);
    ASSERT_TRUE(area.Generate(params));
    EXPECT_TRUE(area.IsReady());
    // 10 x 2 x 10 = 200 blades of 4 vertices and 2 faces.
    EXPECT_EQ(area.GetVertexCount(), 800);
    EXPECT_EQ(area.GetPrimitiveCount(), 400);
    EXPECT_EQ(area.GetIndexFormat(), D3DFMT_INDEX16);
    // Only the left half is bright: the right column of sub-areas stays
    // empty and is dropped.
    ASSERT_EQ(area.GetSubAreas().size(), 2u);
    int total = 0;
    for (const auto& sub : area.GetSubAreas()) {
        EXPECT_EQ(sub->minX, 0.0f);
        EXPECT_TRUE(sub->instances.empty());  // freed after the upload
        total += sub->instanceCount;
        // Corners: the blade's half width around the cell, its height above.
        EXPECT_FLOAT_EQ(sub->corners[0].x, -1.0f);
        EXPECT_LE(sub->corners[0].z, 5.0f + 1e-4f);
        EXPECT_GT(sub->corners[4].z, sub->corners[0].z + 3.9f);
    }
    EXPECT_EQ(total, 200);
    // Every vertex: on the left half, with its blade's scale in the third
    // texture coordinate, and at most 1 - 0.5 below full scale.
    const auto& range = area.GetVertexRange();
    ASSERT_TRUE(range);
    ASSERT_EQ(range->GetSize(), 800u * GrassArea::kVertexSize);
    const float* v = static_cast<const float*>(range->GetData(false));
    for (int i = 0; i < 800; ++i, v += 6) {
        EXPECT_LE(v[0], 51.0f);
        EXPECT_GE(v[5], 0.5f);
        EXPECT_LE(v[5], 1.0f);
    }
    // Indices of blade i point at its own four vertices.
    const uint16_t* index = static_cast<const uint16_t*>(area.GetIndexRange()->GetData(false));
    EXPECT_EQ(index[6 * 199 + 1], 199 * 4 + 2);
}

TEST_F(GrassFixture, DeviceLimitsCapTheBudgetAndWidenIndices) {
    params.grassPerCell = 200.0f;  // 20000 blades, 80000 vertices
    params.maxScaleDelta = 0.0f;
    params.heightMap.assign(16, 255);
    {
        caps.MaxVertexIndex = 65535;
        GrassArea area(nullptr, nullptr, &caps);
        ASSERT_TRUE(area.Generate(params));
        EXPECT_EQ(area.GetVertexCount(), 65535 / 4 * 4);
        EXPECT_EQ(area.GetIndexFormat(), D3DFMT_INDEX16);
    }
    {
        caps.MaxVertexIndex = 0xFFFFFF;
        GrassArea area(nullptr, nullptr, &caps);
        ASSERT_TRUE(area.Generate(params));
        EXPECT_EQ(area.GetVertexCount(), 80000);
        EXPECT_EQ(area.GetIndexFormat(), D3DFMT_INDEX32);
        const uint32_t* index = static_cast<const uint32_t*>(area.GetIndexRange()->GetData(false));
        EXPECT_EQ(index[6 * 19999 + 1], 19999u * 4 + 2);
    }
    {
        caps.MaxPrimitiveCount = 1000;
        GrassArea area(nullptr, nullptr, &caps);
        ASSERT_TRUE(area.Generate(params));
        EXPECT_EQ(area.GetPrimitiveCount(), 1000);
    }
}

TEST_F(GrassFixture, AnyDensityIsHeldToTheAreasVertexCap) {
    // Past the int range, at the edge of it, and large enough for the
    // device's 32-bit indices alone to allow 16 million vertices: each gives
    // the area's cap, with a line in the log.
    params.maxScaleDelta = 0.0f;
    params.heightMap.assign(16, 255);
    const int cap = GrassArea::kMaxAreaVertices / 4;
    for (float density : {1e9f, 6e5f, 1e5f, std::numeric_limits<float>::infinity()}) {
        GrassGenerationParams p = params;
        p.grassPerCell = density;
        GrassArea area(nullptr, nullptr, &caps);
        const size_t start = g_Log.GetText().size();
        ASSERT_TRUE(area.Generate(p)) << density;
        EXPECT_EQ(area.GetVertexCount(), cap * 4) << density;
        EXPECT_NE(g_Log.GetText().find("is held to " + std::to_string(cap), start), std::string::npos) << density;
    }
    // Not a number asks for nothing.
    params.grassPerCell = std::numeric_limits<float>::quiet_NaN();
    GrassArea area(nullptr, nullptr, &caps);
    EXPECT_FALSE(area.Generate(params));
}

TEST_F(GrassFixture, RefusesWhatCannotGrow) {
    struct Case {
        const char* what;
        std::function<void(GrassGenerationParams&)> change;
    } cases[] = {
        {"a black map", [](GrassGenerationParams& p) { p.heightMap.assign(16, 0); }},
        {"a map darker than the threshold", [](GrassGenerationParams& p) {
             p.heightMap.assign(16, 9);
         }},
        {"min height 0 still rejects black", [](GrassGenerationParams& p) {
             p.minHeight = 0;
             p.heightMap.assign(16, 0);
         }},
        {"no cells", [](GrassGenerationParams& p) { p.widthCells = 0; }},
        {"no density", [](GrassGenerationParams& p) { p.grassPerCell = 0; }},
        {"min height past 255", [](GrassGenerationParams& p) { p.minHeight = 256; }},
        {"no sample", [](GrassGenerationParams& p) { p.sample = nullptr; }},
    };
    for (const Case& c : cases) {
        GrassGenerationParams p = params;
        c.change(p);
        GrassArea area(nullptr, nullptr, &caps);
        EXPECT_FALSE(area.Generate(p)) << c.what;
        EXPECT_FALSE(area.IsReady()) << c.what;
    }
    // Samples without exactly one mesh, or with a mesh without vertices.
    auto two = Ground("Two", {Blade(), Blade()});
    auto empty = Ground("Empty", {SceneWriter::MeshData()});
    for (GeomObject* bad : {two.get(), empty.get()}) {
        GrassGenerationParams p = params;
        p.sample = bad;
        GrassArea area(nullptr, nullptr, &caps);
        EXPECT_FALSE(area.Generate(p)) << bad->GetName();
    }
}

TEST(GrassController, ShaderFilesFollowTheFogMode) {
    EXPECT_STREQ(GrassController::ShaderFileName(1, false), "GrassFogExp.vsh");
    EXPECT_STREQ(GrassController::ShaderFileName(2, true), "GrassProjShadowsFogExp2.vsh");
    for (int mode : {0, 3, 4, -1}) EXPECT_STREQ(GrassController::ShaderFileName(mode, false), "GrassFogLinear.vsh");
}

TEST(GrassController, BindsItsKeysAndTakesItsHandlersAlong) {
    TuningControl tuning;
    {
        GrassController grass(nullptr, nullptr, &tuning, "Grass", 0, "");
        // An empty ambient prefix becomes the prefix + "Ambient".
        ASSERT_NE(tuning.FindLeaf("GrassAmbient.R"), nullptr);
        EXPECT_FLOAT_EQ(tuning.GetValueRef("GrassAmbient.R"), 0.25f);
        EXPECT_FLOAT_EQ(tuning.GetValueRef("Grass.WaveDirX.X"), -0.004f);
        EXPECT_FLOAT_EQ(tuning.GetValueRef("Grass.MaxDrawDistance"), 1000.0f);
        EXPECT_EQ(1u, tuning.CallChangeHandlers("Grass.WaveDirX.X"));
        EXPECT_EQ(1u, tuning.CallChangeHandlers("GrassAmbient.R"));
    }
    // The controller is gone: a change reaches none of its handlers.
    tuning.GetValueRef("Grass.WaveDirX.X") = 1.0f;
    EXPECT_EQ(0u, tuning.CallChangeHandlers("Grass.WaveDirX.X"));
    EXPECT_EQ(0u, tuning.CallChangeHandlers("GrassAmbient.R"));
}
