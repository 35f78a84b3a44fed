// Light-map baking on Embree: every texel of a light map is lit by the sun
// (with the shadows of hills, house and trees) and by the sky (ambient
// occlusion over the hemisphere above the surface).
#pragma once

#include <memory>
#include <vector>

#include "Images.h"
#include "Model.h"

namespace valley {

struct Receiver {
    const Mesh* mesh;
    Mat4 world;
};

class Baker {
public:
    Baker();
    ~Baker();
    Baker(const Baker&) = delete;
    Baker& operator=(const Baker&) = delete;

    // Static shadow casters. `keep` below 1 drops that share of the triangles
    // (deterministically): leaf cards let light through their gaps.
    void AddOccluder(const Mesh& mesh, const Mat4& world, float keep = 1.0f);
    // The one moving caster (the wheel), in its own local space; placed by SetDynamicTransform.
    void AddDynamic(const Mesh& mesh, const Mat4& local);
    void Commit();
    void SetDynamicTransform(const Mat4& world);

    // A light map of texels x texels over the receivers' second texture set.
    Rgba Bake(const std::vector<Receiver>& receivers, int texels, uint32_t seed, int aoSamples = 12);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace valley
