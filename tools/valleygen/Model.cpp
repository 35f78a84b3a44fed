/*
 * Converts meshes into little-endian byte arrays for the scene-file writer and finds scene records
 * by name. PackVertices writes position and normal floats, then zero, one or two
 * texture-coordinate pairs chosen by the mesh's fvf, so its output must match VertexSize. Each
 * Find method is a linear scan that returns the first record whose name matches. WorldOf chains
 * these lookups along parent names.
 */
#include "Model.h"

#include <cstring>

namespace valley {

namespace {
// Copies the float's bit pattern and emits it low byte first, so the bytes come out little-endian
// on any host.
void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(u >> (8 * i)));
}
}  // namespace

// Sizes follow the float count: position and normal take 6 floats (24 bytes), and each
// texture-coordinate pair adds 8 bytes.
size_t Mesh::VertexSize() const {
    switch (fvf) {
        case kFvfPosNormal: return 24;
        case kFvfPosNormalTex1: return 32;
        default: return 40;
    }
}

std::vector<uint8_t> Mesh::PackVertices() const {
    std::vector<uint8_t> out;
    out.reserve(vertices.size() * VertexSize());
    for (const auto& v : vertices) {
        PutFloat(out, v.p.x); PutFloat(out, v.p.y); PutFloat(out, v.p.z);
        PutFloat(out, v.n.x); PutFloat(out, v.n.y); PutFloat(out, v.n.z);
        // Both textured formats carry the first coordinate set; only the light-mapped format adds
        // the second, in that order after it.
        if (fvf == kFvfPosNormalTex1 || fvf == kFvfPosNormalTex2) { PutFloat(out, v.u0); PutFloat(out, v.v0); }
        if (fvf == kFvfPosNormalTex2) { PutFloat(out, v.u1); PutFloat(out, v.v1); }
    }
    return out;
}

std::vector<uint8_t> Mesh::PackIndices() const {
    std::vector<uint8_t> out;
    out.reserve(indices.size() * 2);
    // Each index becomes two bytes, low byte first, so a mesh can address at most 65536 vertices.
    for (uint16_t i : indices) { out.push_back((uint8_t)i); out.push_back((uint8_t)(i >> 8)); }
    return out;
}

// With duplicate names the earlier object wins; the pointer stays valid only until `objects`
// reallocates.
GeomObject* Scene::FindObject(const std::string& name) {
    for (auto& o : objects)
        if (o.object.name == name) return &o;
    return nullptr;
}
const GeomObject* Scene::FindObject(const std::string& name) const {
    for (const auto& o : objects)
        if (o.object.name == name) return &o;
    return nullptr;
}
const Material* Scene::FindMaterial(const std::string& name) const {
    for (const auto& m : materials)
        if (m.name == name) return &m;
    return nullptr;
}
const Image* Scene::FindImage(const std::string& name) const {
    for (const auto& i : images)
        if (i.name == name) return &i;
    return nullptr;
}

// Starts from a default Mat4 and multiplies each ancestor's first-key matrix on the right. For
// child C under parent P this gives C.Local * P.Local. The walk stops when the name is not found,
// when the object has no keys, or after 64 steps.
Mat4 Scene::WorldOf(const std::string& name) const {
    Mat4 world;
    std::string current = name;
    for (int depth = 0; depth < 64; ++depth) {
        const GeomObject* o = FindObject(current);
        if (!o || o->object.keys.empty()) break;
        world = world * o->object.Local();
        current = o->object.parentName;
    }
    return world;
}

}  // namespace valley
