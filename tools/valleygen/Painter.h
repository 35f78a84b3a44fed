// The valley's textures, painted from noise. Tiling textures wrap without a
// seam (their noise is periodic); ground textures are painted once over the
// whole terrain so nothing repeats at camera distance.
#pragma once

#include "Images.h"
#include "ValleyMath.h"

namespace valley {

// Mean brightness of the detail layers (multiplied over their diffuse maps,
// which are painted brighter by its inverse so the distance looks the same).
constexpr float kDetailMean = 0.8f;

// Unique ground colour over the square [x0, x0+size] x [y0, y0+size]
// (row 0 = north edge, matching PlanarUV1), times `gain`.
Rgba PaintGround(float x0, float y0, float size, int texels, float gain = 1.0f);
// The ground's fine structure seen from close by, grey around kDetailMean,
// tiling: grass stalks, blades and crumbs of soil.
Rgba PaintGroundDetail(int size);
Rgba PaintBark(int size, bool birch);
Rgba PaintStoneWall(int size);
Rgba PaintPlanks(int size, float r, float g, float b);
Rgba PaintShingles(int size);
Rgba PaintRock(int size);
Rgba PaintRoad(int size);
Rgba PaintIron(int size);
// Leaf clusters with alpha (0 between leaves); `kind` 0 oak, 1 birch, 2 fir, 3 bush.
Rgba PaintLeaves(int size, int kind);
// A grass blade tuft with alpha, root at the bottom row (v = 1).
Rgba PaintGrassBlade(int w, int h, int kind);
Rgba PaintWater(int size);
Rgba PaintFoam(int size);
Rgba PaintSunRay(int w, int h);
Rgba PaintFeathers(int size);
// Sky: 360 degrees by 90 degrees above the horizon, top row = zenith.
Rgba PaintSky(int w, int h);
// Water ripples as a normal map around mid grey.
Rgba PaintWaterBump(int size);
// Six faces +x, -x, +y, -y, +z, -z of the environment cube; the engine puts the
// sky on the +y face.
std::vector<Rgba> PaintEnvironmentCube(int size);
// 2 x 2 atlas of spray puffs.
Rgba PaintWaterParticle(int size);
// Sky colour for a direction (shared by the baker's sky light and the cube).
Vec3 SkyColor(const Vec3& dir);

}  // namespace valley
