// The grass of the meadows: the valley floor is cut into square cells, each
// one grass surface ("Grass_SurfaceNN", hidden by the player, which plants
// blades on it) with its light map, its walk-surface file and its top-down
// height map ("Grass_SurfaceNN_01.jpg": 0 = no grass, brighter = taller).
//
// The player places the same number of blades on every surface, spread over
// the bright part of its height map. Neighbouring cells overlap by a margin in
// which every spot belongs to exactly one of them (a hashed draw against
// weights that add up to one), so no straight seam shows where the density of
// one surface meets the next, and the outer cells fade out into clumps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "MeshBuilder.h"
#include "Noise.h"
#include "Painter.h"
#include "Terrain.h"
#include "Valley.h"
#include "WalkSurfaceFile.h"

namespace valley {

namespace {

// Cells share the landscape's 8-unit grid, so a surface's triangles lie
// exactly on the ground's (same vertices, same diagonals).
constexpr float kGrid = kTileSize / 250.0f;
constexpr float kCell = 39 * kGrid;    // 312
constexpr float kMargin = 4 * kGrid;   // 32: the overlap on each side of a cell edge
constexpr float kGridX0 = -392.0f, kGridY0 = -664.0f;
static_assert((int)(kGridX0 + kInnerHalf) % 8 == 0 && (int)(kGridY0 + kInnerHalf) % 8 == 0, "on the ground's grid");

struct Cell {
    float x0, y0, x1, y1;  // the cell; the surface reaches kMargin beyond it
    int cells;             // walk-surface cells along each side
};

// The cells the cameras look across: the valley floor from above the falls
// to below the pond and the slopes on both sides, where the cameras of the
// mill, the path and the pond stand. The player plants the same number of
// blades per walk-surface cell everywhere, so the cells around the mill, the
// path and the pond get finer walk surfaces (thick grass) than the outer
// ones on the slopes (thin grass), whose blades the frame could not afford.
std::vector<Cell> Cells() {
    static const int kCells[4][4] = {
        // columns x0 = -392, -80, 232, 544; rows from y0 = -664 northwards
        {kGrassCellsOuter, kGrassCellsNear, kGrassCellsNear, kGrassCellsOuter},
        {kGrassCellsOuter, kGrassCellsNear, kGrassCellsNear, kGrassCellsOuter},
        {kGrassCellsOuter, kGrassCellsNear, kGrassCellsNear, kGrassCellsOuter},
        {kGrassCellsOuter, kGrassCellsOuter, kGrassCellsOuter, kGrassCellsOuter},
    };
    // The thick ones first: Grass_Surface01 lies by the mill.
    std::vector<Cell> cells;
    for (int near : {1, 0})
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                if ((kCells[j][i] == kGrassCellsNear) == (near == 1)) {
                    float x0 = kGridX0 + i * kCell, y0 = kGridY0 + j * kCell;
                    cells.push_back({x0, y0, x0 + kCell, y0 + kCell, kCells[j][i]});
                }
    return cells;
}

// 1 inside [a, b] widened by the margin's half, ramping to 0 over the margin
// on each side: neighbours' ramps add up to 1 across a shared edge.
float Ramp(float v, float a, float b) {
    return Saturate((v - (a - kMargin)) / (2 * kMargin)) * Saturate(((b + kMargin) - v) / (2 * kMargin));
}

class GrassField {
public:
    GrassField(std::vector<Cell> cells, const std::vector<ValleyBuilder::KeepOut>& keep)
        : cells_(std::move(cells)), keep_(keep) {}

    // Which cell's surface grows the grass at (x, y); -1 for none (outside
    // the cells, or in the fading margin of an outer cell).
    int Owner(float x, float y) const {
        // Clumps of a few units draw once against the cells' weights.
        float u = HashFloat((int)std::floor(x / 5.0f), (int)std::floor(y / 5.0f), 3301);
        float acc = 0;
        for (size_t k = 0; k < cells_.size(); ++k) {
            const Cell& c = cells_[k];
            acc += Ramp(x, c.x0, c.x1) * Ramp(y, c.y0, c.y1);
            if (u < acc) return (int)k;
        }
        return -1;
    }

    // Brightness of the height maps at (x, y): 0 where nothing grows, else the
    // blades' height (the player scales them by it).
    float Amount(float x, float y, const std::vector<ValleyBuilder::KeepOut>& keep) const {
        float edge = WaterEdgeDistance(x, y);
        if (edge < 3.0f) return 0;
        float path = PathDistance(x, y);
        if (path < 9.5f) return 0;
        const MillSite& mill = Mill();
        float hx = std::fabs(x - mill.houseCenter.x) - 46.0f, hy = std::fabs(y - mill.houseCenter.y) - 36.0f;
        float house = std::max(hx, hy);
        if (house < 0) return 0;
        float clear = Smoothstep(3.0f, 12.0f, edge) * Smoothstep(9.5f, 14.0f, path) * Smoothstep(0.0f, 8.0f, house);
        for (const auto& k : keep) {
            float d = std::sqrt((x - k.x) * (x - k.x) + (y - k.y) * (y - k.y));
            if (d < k.r) return 0;
            clear *= Smoothstep(k.r, k.r + 4.0f, d);
        }
        Vec3 n = GroundNormal(x, y);
        clear *= Smoothstep(0.62f, 0.8f, n.z);
        if (clear <= 0) return 0;

        // Height above the river: the grass thins into clumps up the slopes,
        // except around the mill, the path and the pond, where it stands thick.
        float e = GroundHeight(x, y) - WaterLevelAt(x);
        float dMill = std::sqrt((x - mill.houseCenter.x) * (x - mill.houseCenter.x) +
                                (y - mill.houseCenter.y) * (y - mill.houseCenter.y));
        float dPond = std::sqrt((x - kPond.x) * (x - kPond.x) + (y - kPond.y) * (y - kPond.y)) - kPond.r;
        float nearF = std::max({Smoothstep(260.0f, 120.0f, dMill), Smoothstep(130.0f, 40.0f, path),
                                Smoothstep(160.0f, 50.0f, dPond)});
        float up = Smoothstep(50.0f, 260.0f, e);
        float cover = Mix(Mix(1.0f, 0.35f, up) * Smoothstep(420.0f, 300.0f, e), 1.0f, nearF);
        float v = Saturate((Fbm(x / 30.0f, y / 30.0f, 223, 3) * 1.1f) + 0.5f);
        if (v > cover) return 0;
        float height = 0.52f + 0.3f * Fbm(x / 60.0f, y / 60.0f, 224, 3) + 0.15f * nearF;
        height *= Mix(1.0f, 0.7f, up);
        return Saturate(height * clear);
    }

    // Surface k's height map over [x0, x1] x [y0, y1], row 0 at y1.
    Rgba Paint(int k, int size, float x0, float y0, float x1, float y1) const {
        Rgba img(size, size);
        std::vector<ValleyBuilder::KeepOut> near;
        for (const auto& o : keep_)
            if (o.x > x0 - o.r - 8 && o.x < x1 + o.r + 8 && o.y > y0 - o.r - 8 && o.y < y1 + o.r + 8) near.push_back(o);
        unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < n; ++t)
            threads.emplace_back([&, t] {
                for (int py = (int)t; py < size; py += (int)n)
                    for (int px = 0; px < size; ++px) {
                        float x = x0 + (px + 0.5f) / size * (x1 - x0);
                        float y = y1 - (py + 0.5f) / size * (y1 - y0);  // v = 1 - (y - y0) / H
                        float b = Owner(x, y) == k ? Amount(x, y, near) : 0.0f;
                        img.Set(px, py, b, b, b, 1);
                    }
            });
        for (auto& t : threads) t.join();
        return img;
    }

private:
    std::vector<Cell> cells_;
    const std::vector<ValleyBuilder::KeepOut>& keep_;
};
}  // namespace

void ValleyBuilder::BuildGrass() {
    Texture("Grass_ground.dds", 256, 256, DdsFormat::Dxt1, [](int w, int) { return PaintLeaves(w, 3); });
    const std::vector<Cell> cells = Cells();
    GrassField field(cells, keepOut_);
    for (size_t k = 0; k < cells.size(); ++k) {
        const Cell& c = cells[k];
        const std::string name = "Grass_Surface" + Num2((int)k + 1);
        const float x0 = c.x0 - kMargin, y0 = c.y0 - kMargin, x1 = c.x1 + kMargin, y1 = c.y1 + kMargin;
        // Each surface has a material of its own: the light map is its own.
        Material& mat = NewMaterial(name + "_mat");
        mat.maps.push_back(MapOf("Diffuse", "Grass_ground.dds"));
        MeshBuilder mb(name + "_mat");
        const int nx = (int)std::lround((x1 - x0) / kGrid), ny = (int)std::lround((y1 - y0) / kGrid);
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                float x = x0 + i * kGrid, y = y0 + j * kGrid;
                mb.Add(OnGround(x, y, 0.2f), GroundNormal(x, y), (x - x0) / 60, (y - y0) / 60);
            }
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                uint16_t a = (uint16_t)(j * (nx + 1) + i), b = a + 1, cc = (uint16_t)(a + nx + 1), d = cc + 1;
                mb.Tri(a, b, d);
                mb.Tri(a, d, cc);
            }
        GeomObject& o = Object(name, Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
        // The grass program reads this map top-down over the surface's rectangle.
        LightMapped(name, 128, true, x0, y0, x1, y1);
        // The walk surface the blades stand on, with the cells the tuning
        // asks for, so the player need not cast the rays at start.
        const GeomObject* g = s().FindObject(name);
        out_.loose.push_back(
            {name + ".bin", WriteWalkSurface(g->frames[0].meshes[0], g->object.Local(), c.cells, c.cells)});
        Rgba map = field.Paint((int)k, Size(256), x0, y0, x1, y1);
        if (opt_.verbose) {
            size_t on = 0;
            for (size_t p = 0; p < map.px.size(); p += 4) on += map.px[p] > 10;
            std::fprintf(stderr, "valleygen: %s over (%.0f, %.0f)-(%.0f, %.0f): grass on %.0f%%\n", name.c_str(), x0, y0,
                         x1, y1, 100.0 * on / (map.px.size() / 4));
        }
        out_.loose.push_back({name + "_01.jpg", WriteGreyJpeg(map, 95)});
    }

    // The blade templates, out of sight below the valley (the player takes
    // them out of the scene and copies their mesh).
    const float sx = Mill().houseCenter.x + 70, sy = Mill().houseCenter.y - 500;
    for (int k = 0; k < 3; ++k) {
        std::string name = "Grass_Sample" + Num2(k + 1);
        std::string tex = "Grass_blade" + Num2(k + 1) + ".dds";
        Texture(tex, 64, 128, DdsFormat::Dxt5, [k](int w, int h) { return PaintGrassBlade(w, h, k); });
        Material& sm = NewMaterial(name + "_mat");
        sm.maps.push_back(MapOf("Diffuse", tex));
        sm.twoSided = true;
        sm.alphaRef = 120;
        sm.hasAlphaRef = true;
        MeshBuilder mb(name + "_mat", kFvfPosNormalTex1);
        const float w = 6.0f + k, h = 9.0f + 2 * k;
        // v = 1 at the root: the program sways the blade by (1 - v)^2.
        uint16_t a = mb.Add({-w / 2, 0, 0}, {0, -1, 0}, 0, 1), b = mb.Add({w / 2, 0, 0}, {0, -1, 0}, 1, 1);
        uint16_t c = mb.Add({w / 2, 0, h}, {0, -1, 0}, 1, 0), d = mb.Add({-w / 2, 0, h}, {0, -1, 0}, 0, 0);
        mb.Tri(a, c, b);
        mb.Tri(a, d, c);
        GeomObject& o = Object(name, Mat4::Translation({sx + 20.0f * k, sy, -200}));
        o.frames.push_back({0, {mb.Take()}});
    }
}

}  // namespace valley
