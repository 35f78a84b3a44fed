// The grass's walk-surface file: a grid of ground heights sampled straight
// down onto the grass surface object, with a hash of the object's vertices so
// that the player takes it instead of casting the rays itself at start.
#pragma once

#include <cstdint>
#include <vector>

#include "Model.h"

namespace valley {

// The file for `object` (exactly one mesh; positions in object space, placed by
// `world`) over its world XY bounding box, cellsX x cellsY cells.
std::vector<uint8_t> WriteWalkSurface(const Mesh& mesh, const Mat4& world, int cellsX, int cellsY);

}  // namespace valley
