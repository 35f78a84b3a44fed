/*
 * Defines the valley's terrain as pure functions of ground position (x, y). Water comes from a
 * winding river plus two circular pools, combined into one signed edge distance that is negative
 * over water. GroundHeight layers river bed or banks, the rock step of the falls, hills, ridges,
 * mountains and the closed valley ends, then flattens a yard for the mill and carves the race
 * under its wheel. Mill and PathLine are built once on first call and cached, and GroundNormal
 * samples GroundHeight four times by central differences.
 */
#include "Terrain.h"

#include <algorithm>
#include <cmath>

#include "Noise.h"

namespace valley {

namespace {
constexpr uint32_t kSeedHills = 1101, kSeedBank = 1202, kSeedRidge = 1303, kSeedMount = 1404;

float PondDistance(const Pond& p, float x, float y) {
    // Signed distance to the pool's rim: negative inside, zero on the edge, positive outside.
    return std::sqrt((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y)) - p.r;
}
}  // namespace

float RiverCenterY(float x) {
    // Upstream the river winds gently, then bends north towards the pond.
    float up = -20.0f + 70.0f * std::sin((x + 60.0f) / 520.0f) * Smoothstep(0.0f, -400.0f, x);
    float bend = 75.0f * Smoothstep(20.0f, 330.0f, x);
    float down = 90.0f * std::sin((x - 330.0f) / 700.0f) * Smoothstep(330.0f, 700.0f, x);
    return up + bend + down;
}

float RiverHalfWidth(float x) {
    return 38.0f + 6.0f * std::sin(x / 170.0f) + 10.0f * Smoothstep(600.0f, 1400.0f, x);
}

// The water level jumps at the falls, and x exactly at kFallsX already takes the lower level.
float WaterLevelAt(float x) { return x < kFallsX ? kUpperWater : kLowerWater; }

float WaterEdgeDistance(float x, float y) {
    // Taking the minimum of the three signed distances gives the union of river, pool and pond.
    float river = std::fabs(y - RiverCenterY(x)) - RiverHalfWidth(x);
    float d = std::min(river, PondDistance(kPool, x, y));
    return std::min(d, PondDistance(kPond, x, y));
}

const MillSite& Mill() {
    static const MillSite site = [] {
        MillSite s;
        float x = 175.0f;
        float cy = RiverCenterY(x);
        // The hub sits 14 units past this bank line, on the water side, while the house stands 52
        // units back on land.
        float edge = cy - RiverHalfWidth(x);  // south bank
        s.houseYaw = 0.0f;
        s.houseCenter = {x, edge - 52.0f, 0};
        s.wheelRadius = 30.0f;
        s.wheelWidth = 16.0f;
        s.wheelHub = {x, edge + 14.0f, kLowerWater + 21.0f};
        // Both heights are fixed relative to the lower water level.
        s.houseCenter.z = kLowerWater + 6.0f;
        return s;
    }();
    return site;
}

const std::vector<Vec3>& PathLine() {
    static const std::vector<Vec3> path = [] {
        const MillSite& mill = Mill();
        std::vector<Vec3> p;
        // 41 points at t = 0, 1/40, ..., 1. The path starts at house (x-20, y-40). At the end,
        // sin(5) ≈ -0.96 gives about x+302 and y-660 from the house centre.
        for (int i = 0; i <= 40; ++i) {
            float t = (float)i / 40;
            float x = mill.houseCenter.x - 20 + 380 * t + 60 * std::sin(t * 5);
            float y = mill.houseCenter.y - 40 - 620 * t;
            p.push_back({x, y, 0});
        }
        return p;
    }();
    return path;
}

float PathDistance(float x, float y) {
    const std::vector<Vec3>& p = PathLine();
    float best = 1e30f;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        float dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
        // Projects the point onto the segment, and the clamp keeps the closest point between its
        // two ends.
        float t = Clamp(((x - p[i].x) * dx + (y - p[i].y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
        float ex = p[i].x + dx * t - x, ey = p[i].y + dy * t - y;
        // Squared distances are compared, so only one sqrt is needed at the end.
        best = std::min(best, ex * ex + ey * ey);
    }
    return std::sqrt(best);
}

Vec3 SunDirection() { return Normalize(Vec3(-0.55f, -0.45f, 0.62f)); }

float GroundHeight(float x, float y) {
    const MillSite& mill = Mill();
    float edge = WaterEdgeDistance(x, y);
    // The rock ledge of the falls: a sharp step at the river that softens into
    // a winding slope across the meadows.
    float side = std::fabs(y - RiverCenterY(kFallsX)) - RiverHalfWidth(kFallsX);
    float away = Smoothstep(10.0f, 160.0f, side);
    // Away from the river, the ledge wanders with noise and slants by 0.15 of the side distance.
    float ledgeX = kFallsX + away * (40.0f * Fbm(y / 160.0f, 3.7f, kSeedBank + 11, 3) + 0.15f * side);
    // The step is 20 units wide at the water and widens to 240 out in the meadows.
    float soft = 20.0f + 220.0f * away;
    float step = Smoothstep(ledgeX - 6.0f, ledgeX - 6.0f + soft, x);
    float level = Mix(kUpperWater, kLowerWater, step);
    float bank = level + 5.0f + 1.5f * Fbm(x / 90.0f, y / 90.0f, kSeedBank, 3);

    float h;
    if (edge < 0) {
        // River bed: deeper towards the middle; the pond is deeper still.
        float depth = 8.0f + 14.0f * Smoothstep(0.0f, -120.0f, edge);
        h = level - 2.0f - depth * Smoothstep(0.0f, -30.0f, edge);
        h += 1.0f * Fbm(x / 30.0f, y / 30.0f, kSeedBank + 5, 2);
    } else {
        // Banks rise out of the water over a few metres.
        h = Mix(level - 2.0f, bank, Smoothstep(0.0f, 14.0f, edge));
    }

    // Hills on both sides, rising from the meadows to far ridges.
    float hillBase = std::max(0.0f, edge - 70.0f);
    // The rise saturates: at hillBase 900 it is 1 - e^-1 ≈ 0.63, and it approaches 1 further out.
    float rise = 1.0f - std::exp(-hillBase / 900.0f);
    float hills = rise * (420.0f + 260.0f * Fbm(x / 1400.0f, y / 1400.0f, kSeedHills, 4));
    hills += Smoothstep(60.0f, 400.0f, edge) * 45.0f * Fbm(x / 300.0f, y / 300.0f, kSeedHills + 9, 4);
    float ridge = Smoothstep(1500.0f, 5000.0f, hillBase) * 1100.0f * Ridged(x / 4200.0f, y / 4200.0f, kSeedRidge, 5);
    float mountains = Smoothstep(5000.0f, 14000.0f, hillBase) * 1800.0f *
                      (0.6f + 0.4f * Ridged(x / 7000.0f, y / 7000.0f, kSeedMount, 4));
    // The valley closes upstream and downstream, out of sight of the cameras.
    float ends = 520.0f * Smoothstep(2200.0f, 4800.0f, x) + 520.0f * Smoothstep(-1600.0f, -4200.0f, x);
    h += hills + ridge + mountains + ends;

    // A level yard for the mill house.
    float dx = std::fabs(x - mill.houseCenter.x) - 60.0f, dy = std::fabs(y - mill.houseCenter.y) - 48.0f;
    // Box distance: zero or below inside the 60 by 48 half-extent yard, where h becomes the house
    // height, blending back to terrain over 40 units.
    float yard = std::max(dx, dy);
    if (edge > 0) h = Mix(mill.houseCenter.z, h, Smoothstep(0.0f, 40.0f, yard));
    // The race under the wheel.
    float rx = std::fabs(x - mill.wheelHub.x) - 26.0f, ry = std::fabs(y - mill.wheelHub.y) - 14.0f;
    float race = std::max(rx, ry);
    // The min can only lower ground. Inside the race the floor is hub z minus radius minus 6, and
    // outside it the h+50 target leaves h unchanged.
    h = std::min(h, Mix(mill.wheelHub.z - mill.wheelRadius - 6.0f, h + 50.0f, Smoothstep(0.0f, 10.0f, race)));
    return h;
}

Vec3 GroundNormal(float x, float y) {
    const float e = 2.0f;
    float hx = GroundHeight(x + e, y) - GroundHeight(x - e, y);
    float hy = GroundHeight(x, y + e) - GroundHeight(x, y - e);
    // (-hx, -hy, 2e) is the gradient normal (-dh/dx, -dh/dy, 1) scaled by 2e, which Normalize
    // removes.
    return Normalize(Vec3(-hx, -hy, 2 * e));
}

}  // namespace valley
