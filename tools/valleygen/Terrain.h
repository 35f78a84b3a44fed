// The shape of the valley: one height function for the ground, the river's
// course and the two water levels. Every builder asks these functions, so the
// trees stand on the ground and the water fills the bed.
#pragma once

#include <vector>

#include "ValleyMath.h"

namespace valley {

// The river runs towards +x. Above the falls it stands at kUpperWater; the
// falls drop it into the pool at kLowerWater, the level the spray code fixes.
constexpr float kUpperWater = 0.0f;
constexpr float kLowerWater = -32.791f;
constexpr float kFallsX = -45.0f;  // the lip of the falls

// Inner landscape: 2 x 2 tiles of kTileSize, centred on the origin.
constexpr float kInnerHalf = 2000.0f;
constexpr float kTileSize = 2000.0f;
// Far landscape reaches beyond every camera's far plane (15000).
constexpr float kFarHalf = 24000.0f;

struct Pond {
    float x, y, r;
};
constexpr Pond kPool{-5.0f, -22.0f, 62.0f};   // under the falls
constexpr Pond kPond{330.0f, 50.0f, 165.0f};  // the wide water past the mill

// Centre line of the river (y as a function of x).
float RiverCenterY(float x);
float RiverHalfWidth(float x);
// Water level that belongs to the ground at x (upper or lower river).
float WaterLevelAt(float x);
// Signed distance to the water's edge (negative in the water).
float WaterEdgeDistance(float x, float y);
// Ground height.
float GroundHeight(float x, float y);
Vec3 GroundNormal(float x, float y);
inline Vec3 OnGround(float x, float y, float lift = 0.0f) { return {x, y, GroundHeight(x, y) + lift}; }

// The mill stands on the south bank, its wheel in the river.
struct MillSite {
    Vec3 houseCenter;  // ground level under the house centre
    float houseYaw;    // the house faces the river with its local +y
    Vec3 wheelHub;     // world position of the hub
    float wheelRadius;
    float wheelWidth;
};
const MillSite& Mill();

// The path from the mill yard up the southern slope: its centre line (z = 0)
// and the distance of a point to that line in the ground plane.
const std::vector<Vec3>& PathLine();
float PathDistance(float x, float y);

// Sun direction (towards the sun) and colours shared by the baker, the light
// and the sky painter.
Vec3 SunDirection();

}  // namespace valley
