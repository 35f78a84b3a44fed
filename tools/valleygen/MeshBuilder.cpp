/*
 * Builds one mesh at a time by appending vertices and index triples, with helpers for quads,
 * boxes, tapered tubes, rings and transformed copies of other meshes, and fills the second texture
 * set used by light maps. Indices are 16-bit, so a mesh holds at most 65536 addressable vertices.
 * BoxAtlasUV1 projects every triangle onto one of six axis charts laid out as a 3x2 atlas. It
 * splits vertices shared between charts, so it replaces the vertex and index arrays. PlanarUV1
 * instead maps positions top-down over a rectangle.
 */
#include "MeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace valley {

// Returns the new vertex's index, which Tri and the shape helpers use to form triangles.
uint16_t MeshBuilder::Add(const Vertex& v) {
    mesh_.vertices.push_back(v);
    return (uint16_t)(mesh_.vertices.size() - 1);
}

uint16_t MeshBuilder::Add(const Vec3& p, const Vec3& n, float u, float v) {
    Vertex x;
    x.p = p; x.n = n; x.u0 = u; x.v0 = v;
    return Add(x);
}

void MeshBuilder::Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float uScale, float vScale) {
    // One flat normal for all four corners, taken from the winding a, b, c; a gets UV (0, vScale)
    // and c gets (uScale, 0).
    Vec3 n = Normalize(Cross(b - a, c - a));
    uint16_t i0 = Add(a, n, 0, vScale), i1 = Add(b, n, 0, 0), i2 = Add(c, n, uScale, 0), i3 = Add(d, n, uScale, vScale);
    Tri(i0, i1, i2);
    Tri(i0, i2, i3);
}

void MeshBuilder::Box(const Mat4& m, const Vec3& h, float uvScale) {
    auto P = [&](float sx, float sy, float sz) { return m.TransformPoint({sx * h.x, sy * h.y, sz * h.z}); };
    // The corner lists below run the other way round; reverse them so the faces look outwards.
    auto Face = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float u, float v) { Quad(a, d, c, b, u, v); };
    // Texture repeats scale with the box's full edge length (twice the half-extent).
    float ux = 2 * h.x * uvScale, uy = 2 * h.y * uvScale, uz = 2 * h.z * uvScale;
    Face(P(-1, -1, -1), P(-1, -1, 1), P(1, -1, 1), P(1, -1, -1), ux, uz);  // -y
    Face(P(1, 1, -1), P(1, 1, 1), P(-1, 1, 1), P(-1, 1, -1), ux, uz);      // +y
    Face(P(1, -1, -1), P(1, -1, 1), P(1, 1, 1), P(1, 1, -1), uy, uz);      // +x
    Face(P(-1, 1, -1), P(-1, 1, 1), P(-1, -1, 1), P(-1, -1, -1), uy, uz);  // -x
    Face(P(-1, -1, 1), P(-1, 1, 1), P(1, 1, 1), P(1, -1, 1), ux, uy);      // top
    Face(P(-1, 1, -1), P(-1, -1, -1), P(1, -1, -1), P(1, 1, -1), ux, uy);  // bottom
}

void MeshBuilder::Tube(const Vec3& p0, const Vec3& p1, float r0, float r1, int sides, float vScale, bool capEnd) {
    Vec3 axis = Normalize(p1 - p0);
    // Picks a reference axis that is not nearly parallel to the tube's axis, so the cross product
    // never collapses.
    Vec3 ref = std::fabs(axis.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    Vec3 a = Normalize(Cross(ref, axis)), b = Cross(axis, a);
    float len = Length(p1 - p0);
    uint16_t base = (uint16_t)mesh_.vertices.size();
    // sides + 1 pairs of vertices: the last pair repeats the first at u = 1, so the texture seam
    // needs no wrap.
    for (int i = 0; i <= sides; ++i) {
        float t = 2 * kPi * i / sides;
        Vec3 dir = a * std::cos(t) + b * std::sin(t);
        // Tilts the normal for a cone: r0 = 2, r1 = 0 and length 4 give dir * 4 + axis * 2,
        // leaning it toward the narrow end.
        Vec3 n = Normalize(dir * len + axis * (r0 - r1));
        Add(p0 + dir * r0, n, (float)i / sides, 0);
        Add(p1 + dir * r1, n, (float)i / sides, len * vScale);
    }
    for (int i = 0; i < sides; ++i) {
        // Vertex 2i lies on the p0 circle and 2i + 1 on the p1 circle, so q2 and q3 belong to the
        // next column.
        uint16_t q0 = base + 2 * i, q1 = q0 + 1, q2 = q0 + 2, q3 = q0 + 3;
        Tri(q0, q3, q1);
        Tri(q0, q2, q3);
    }
    // A cap is only added when the far end has a radius; the cap disc faces along the axis.
    if (capEnd && r1 > 0) Ring(p1, axis, a, 0, r1, sides, true);
}

void MeshBuilder::Ring(const Vec3& c, const Vec3& n, const Vec3& ref, float ri, float ro, int sides, bool front) {
    // Projects ref into the ring's plane, so any ref not parallel to n gives an in-plane basis.
    Vec3 a = Normalize(ref - n * Dot(ref, n)), b = Cross(n, a);
    uint16_t base = (uint16_t)mesh_.vertices.size();
    Vec3 nn = front ? n : -n;
    for (int i = 0; i <= sides; ++i) {
        float t = 2 * kPi * i / sides;
        Vec3 dir = a * std::cos(t) + b * std::sin(t);
        // UVs map the outer circle onto the unit disc centred at (0.5, 0.5); with ri = 0 the inner
        // vertices meet at the centre and the ring becomes a disc.
        Add(c + dir * ri, nn, 0.5f + 0.5f * std::cos(t) * ri / ro, 0.5f + 0.5f * std::sin(t) * ri / ro);
        Add(c + dir * ro, nn, 0.5f + 0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t));
    }
    for (int i = 0; i < sides; ++i) {
        uint16_t q0 = base + 2 * i, q1 = q0 + 1, q2 = q0 + 2, q3 = q0 + 3;
        // The winding flips with `front`, matching the flipped normal.
        if (front) { Tri(q0, q1, q3); Tri(q0, q3, q2); }
        else { Tri(q0, q3, q1); Tri(q0, q2, q3); }
    }
}

void MeshBuilder::Append(const Mesh& other, const Mat4& m) {
    // Indices of the copied mesh are offset by the vertex count before the append.
    uint16_t base = (uint16_t)mesh_.vertices.size();
    for (Vertex v : other.vertices) {
        v.p = m.TransformPoint(v.p);
        v.n = Normalize(m.TransformVector(v.n));
        mesh_.vertices.push_back(v);
    }
    for (uint16_t i : other.indices) mesh_.indices.push_back((uint16_t)(base + i));
}

namespace {
struct Box3 {
    // Starts inverted so the first Add sets both corners.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    void Add(const Vec3& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
};

// The chart is picked by the dominant axis and sign of the face normal: a normal of (0, 0, -1)
// gives chart 5, column 2, row 1, so u lies in [2/3, 1] and v in [0.5, 1]. A vertex gets one copy
// per chart that uses it, keyed by its source index and chart.
void AtlasOne(Mesh& mesh, const Box3& box, int texels) {
    Vec3 size = box.hi - box.lo;
    size = {std::max(size.x, 1e-3f), std::max(size.y, 1e-3f), std::max(size.z, 1e-3f)};
    // A border of two texels inside each chart: 2 / 128 = 0.0156 for a 128-texel map.
    float margin = 2.0f / texels;
    float cw = 1.0f / 3.0f, ch = 0.5f;
    std::vector<Vertex> verts;
    std::vector<uint16_t> idx;
    std::map<std::pair<uint16_t, int>, uint16_t> split;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Vec3& a = mesh.vertices[mesh.indices[t]].p;
        Vec3 n = Cross(mesh.vertices[mesh.indices[t + 1]].p - a, mesh.vertices[mesh.indices[t + 2]].p - a);
        int axis = std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z) ? 0
                   : (std::fabs(n.y) >= std::fabs(n.z) ? 1 : 2);
        float comp = axis == 0 ? n.x : (axis == 1 ? n.y : n.z);
        int chart = axis * 2 + (comp < 0 ? 1 : 0);
        for (int k = 0; k < 3; ++k) {
            uint16_t src = mesh.indices[t + k];
            auto key = std::make_pair(src, chart);
            auto it = split.find(key);
            if (it == split.end()) {
                Vertex v = mesh.vertices[src];
                Vec3 q = v.p - box.lo;
                float s, r;
                if (axis == 0) { s = q.y / size.y; r = q.z / size.z; }
                else if (axis == 1) { s = q.x / size.x; r = q.z / size.z; }
                else { s = q.x / size.x; r = q.y / size.y; }
                int col = chart % 3, row = chart / 3;
                v.u1 = col * cw + margin + s * (cw - 2 * margin);
                // 1 - r puts the higher coordinate at the top of the chart.
                v.v1 = row * ch + margin + (1 - r) * (ch - 2 * margin);
                verts.push_back(v);
                it = split.emplace(key, (uint16_t)(verts.size() - 1)).first;
            }
            idx.push_back(it->second);
        }
    }
    // Only whole triangles are rebuilt; the vertex count can grow because of the splits.
    mesh.vertices = std::move(verts);
    mesh.indices = std::move(idx);
}
}  // namespace

void BoxAtlasUV1(Mesh& mesh, int texels) { BoxAtlasUV1(std::vector<Mesh*>{&mesh}, texels); }

void BoxAtlasUV1(std::vector<Mesh*> meshes, int texels) {
    Box3 box;
    // One box over all meshes gives them the same scale and placement in the shared atlas.
    for (Mesh* m : meshes)
        for (const auto& v : m->vertices) box.Add(v.p);
    for (Mesh* m : meshes) AtlasOne(*m, box, texels);
}

void PlanarUV1(Mesh& mesh, float x0, float y0, float x1, float y1) {
    for (auto& v : mesh.vertices) {
        v.u1 = (v.p.x - x0) / (x1 - x0);
        // v is flipped, so y1 maps to v = 0, the top row of the map.
        v.v1 = 1.0f - (v.p.y - y0) / (y1 - y0);
    }
}

}  // namespace valley
