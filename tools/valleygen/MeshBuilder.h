// Building blocks for the valley's meshes: boxes, tubes, cones, cards and
// their light-map coordinates.
#pragma once

#include <functional>

#include "Model.h"

namespace valley {

class MeshBuilder {
public:
    explicit MeshBuilder(std::string material, uint32_t fvf = kFvfPosNormalTex2) {
        mesh_.materialName = std::move(material);
        mesh_.fvf = fvf;
    }
    uint16_t Add(const Vertex& v);
    uint16_t Add(const Vec3& p, const Vec3& n, float u, float v);
    void Tri(uint16_t a, uint16_t b, uint16_t c) { mesh_.indices.insert(mesh_.indices.end(), {a, b, c}); }
    // Quad a-b-c-d; its front (outside) is where (b-a)x(c-a) points.
    void Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float uScale = 1, float vScale = 1);
    // Axis-aligned box in the frame `m` (local corners -h..h), outward faces.
    void Box(const Mat4& m, const Vec3& h, float uvScale);
    // Tube from p0 to p1 with radii r0 and r1; u around, v along (times vScale).
    void Tube(const Vec3& p0, const Vec3& p1, float r0, float r1, int sides, float vScale, bool capEnd);
    // Flat ring or disc in the plane through `c` with normal `n` (outer radius ro, inner ri).
    void Ring(const Vec3& c, const Vec3& n, const Vec3& ref, float ri, float ro, int sides, bool front);
    void Append(const Mesh& other, const Mat4& m);
    size_t VertexCount() const { return mesh_.vertices.size(); }
    Mesh& mesh() { return mesh_; }
    Mesh Take() { return std::move(mesh_); }

private:
    Mesh mesh_;
};

// Light-map coordinates (second set) from six box-projection charts over the
// mesh's bounding box; triangles are grouped by their main normal direction,
// vertices shared across charts are split. `texels` is the light map's size,
// used to keep a margin between the charts.
void BoxAtlasUV1(Mesh& mesh, int texels);
// Several meshes that share one light map: the same charts over their common box.
void BoxAtlasUV1(std::vector<Mesh*> meshes, int texels);
// Top-down light-map coordinates over the rectangle [x0,x1] x [y0,y1]
// (u along x, v = 1 at y0 so that the image reads north up).
void PlanarUV1(Mesh& mesh, float x0, float y0, float x1, float y1);

}  // namespace valley
