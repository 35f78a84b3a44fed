// The generator's in-memory copy of a scene file: one structure per record of
// the scene format, filled by the valley builders and handed to the scene-file
// writer at the end. Meshes keep full vertices (position, normal, two texture
// coordinate sets) until they are packed in the vertex format they name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ValleyMath.h"

namespace valley {

// Vertex formats the scene files use.
constexpr uint32_t kFvfPosNormal = 0x12;       // 24 bytes
constexpr uint32_t kFvfPosNormalTex1 = 0x112;  // 32 bytes
constexpr uint32_t kFvfPosNormalTex2 = 0x212;  // 40 bytes, light-mapped

// Texture-map addressing codes.
constexpr int kAddressWrap = 0;
constexpr int kAddressClamp = 40;
constexpr int kAddressWrapMerge = 2;

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
};

struct Image {
    std::string name;
    std::vector<uint8_t> data;  // complete file bytes (DDS or TGA)
    int width = 0, height = 0;
};

struct TextureMap {
    std::string typeName;  // "Diffuse", "DiffuseAlpha", "Light", "Alpha", ...
    int addressModes = kAddressWrap;
    int texCoordChannel = 0;
    int width = 0, height = 0;  // must equal the image's size
    std::vector<std::string> textures;  // several for an animated map
};

struct Material {
    std::string name;
    Color diffuse{0.8f, 0.8f, 0.8f, 1}, ambient{0.8f, 0.8f, 0.8f, 1}, specular{0, 0, 0, 1}, emissive{0, 0, 0, 1};
    float power = 0;
    bool twoSided = false;
    int alphaRef = 0;
    bool hasAlphaRef = false;
    std::vector<TextureMap> maps;

    const TextureMap* FindMap(const std::string& type) const {
        for (const auto& m : maps)
            if (m.typeName == type) return &m;
        return nullptr;
    }
};

struct Vertex {
    Vec3 p, n;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

struct Mesh {
    std::string materialName;
    uint32_t fvf = kFvfPosNormalTex2;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;

    size_t VertexSize() const;
    std::vector<uint8_t> PackVertices() const;
    std::vector<uint8_t> PackIndices() const;
};

struct MeshFrame {
    int timeMs = 0;
    std::vector<Mesh> meshes;
};

struct MatrixKey {
    int timeMs = 0;
    Mat4 matrix;
};

struct ObjectProps {
    std::string name;
    std::string parentName = "Scene Root";
    int animTimeEnd = 0;
    std::vector<MatrixKey> keys;  // at least one; the first is the initial transform

    const Mat4& Local() const { return keys.front().matrix; }
};

struct GeomObject {
    ObjectProps object;
    std::vector<MeshFrame> frames;  // none for dummies and markers
};

struct Light {
    ObjectProps object;
    int type = 0;  // 0 point, 1 spot, 2 directional
    Color diffuse, specular, ambient;
    float range = 0, attenConst = 0, attenLinear = 0, attenQuad = 0;
};

struct Camera {
    ObjectProps object;
    Mat4 projection;
};

struct Scene {
    std::vector<Image> images;
    std::vector<Material> materials;
    std::vector<GeomObject> objects;
    std::vector<Light> lights;
    std::vector<Camera> cameras;
    bool hasEnvironment = false;
    Color ambient{1, 1, 1, 1};

    GeomObject* FindObject(const std::string& name);
    const GeomObject* FindObject(const std::string& name) const;
    const Material* FindMaterial(const std::string& name) const;
    const Image* FindImage(const std::string& name) const;
    // World matrix of an object at its first key, following the parent chain
    // (bounded: a cycle or an unknown parent ends the walk at the scene root).
    Mat4 WorldOf(const std::string& name) const;
};

// A file that is not part of a scene (textures loaded by name, lists).
struct LooseFile {
    std::string name;
    std::vector<uint8_t> data;
};

}  // namespace valley
