// Builds scene files ("*.sss") from code.
//
// A scene file is one serialized ScenePack::Scene message (src/Scene/Scene.proto).
// SceneFile collects the records in memory and writes them in one go. Every
// Add... member returns the record it made, so that a caller can set any field
// the helpers do not cover (or break a rule on purpose, for test files).
//
// Conventions of the format that this API keeps:
//  - names are keys: objects, materials and images are referred to by name,
//    byte for byte;
//  - matrices are Direct3D row-vector matrices (translation in elements 12-14),
//    an object's matrices are local to its parent;
//  - times are integer milliseconds from the start of the object's animation;
//  - vertices are packed little-endian in flexible-vertex-format order.
//
// Typical use:
//
//     SceneWriter::SceneFile scene;
//     scene.AddImage("grass.tga", SceneWriter::EncodeTga(64, 64, pixels));
//     auto& mat = scene.AddMaterial("Grass", SceneWriter::MaterialColors::White());
//     SceneWriter::AddTextureMap(mat, "Diffuse", "grass.tga");
//     auto& terrain = scene.AddObject("Terrain", "", SceneWriter::Identity());
//     SceneWriter::MeshData mesh;  // fill vertices and indices
//     mesh.material = "Grass";
//     SceneWriter::AddMesh(SceneWriter::AddMeshFrame(terrain, 0), mesh);
//     scene.AddLight("Sun", ScenePack::Light::DIRECTIONAL, SceneWriter::Translation(0, 0, 100));
//     scene.AddCamera("Camera01_1", SceneWriter::LookAt(eye, at),
//                     SceneWriter::PerspectiveFovLH(0.9f, 4.f / 3.f, 0.01f, 1000.f));
//     std::string error;
//     if (!scene.Save("out.sss", &error)) ...
//
// Helpers that take data which the format cannot hold (more than 65,535
// vertices, an index past the vertices, a bone index past 255, a vertex format
// outside the allowed set) throw std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ScenePack/Scene.pb.h"

namespace SceneWriter {

// ---------------------------------------------------------------- math
// 16 floats, row by row, applied to row vectors (v * M).
using Matrix = std::array<float, 16>;

Matrix Identity();
Matrix Translation(float x, float y, float z);
Matrix Scaling(float x, float y, float z);
// Rotations by an angle in radians, left-handed as in Direct3D.
Matrix RotationX(float angle);
Matrix RotationY(float angle);
Matrix RotationZ(float angle);
// a * b: first a, then b.
Matrix Multiply(const Matrix& a, const Matrix& b);
// The world transform of a camera at eye looking at target with z up, in the
// form the player reads it: row 0 points right, row 1 up, row 2 backwards
// (the player negates it to get the viewing direction), row 3 is the eye.
// The world is left-handed like the view: looking along +x with z up, +y is
// on the right.
Matrix CameraWorld(const std::array<float, 3>& eye, const std::array<float, 3>& target);
// Direct3D left-handed perspective projection (vertical field of view in
// radians, width / height).
Matrix PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
// Direct3D left-handed orthographic projection.
Matrix OrthoLH(float width, float height, float zNear, float zFar);

// ---------------------------------------------------------------- colours
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
};
void SetColor(ScenePack::Color* out, const Color& c);

// ---------------------------------------------------------------- vertices
// The vertex formats a scene file may hold.
enum VertexFormat : int {
    kPositionNormal = 0x12,           // 24 bytes
    kPositionNormalTex1 = 0x112,      // 32 bytes
    kPositionNormalTex2 = 0x212,      // 40 bytes
    kSkinnedTex1 = 0x111C,            // position, 3 weights, 4 bone bytes, normal, 1 set: 48 bytes
    kSkinnedTex2 = 0x121C,            // ... 2 sets: 56 bytes
};
// Bytes per vertex of an allowed format; 0 for any other code.
int VertexSize(int vertexFormat);
bool IsSkinned(int vertexFormat);

// One vertex with every field any allowed format can take; the encoder writes
// the fields the format names.
struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    float uv[2][2] = {{0, 0}, {0, 0}};
    float weights[3] = {1, 0, 0};        // skinned formats; the fourth weight is the rest
    uint8_t bones[4] = {0, 0, 0, 0};     // palette indices, skinned formats
};

struct MeshData {
    std::string material;                // Mesh.materialName; empty leaves it out
    int vertexFormat = kPositionNormalTex1;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;       // triangle list
    // The bone palette of a skinned mesh: (object name, palette index).
    std::vector<std::pair<std::string, int>> bones;
};

// The packed little-endian bytes of the vertices in the given format.
std::string EncodeVertices(int vertexFormat, const std::vector<Vertex>& vertices);
std::string EncodeIndices(const std::vector<uint16_t>& indices);

// ---------------------------------------------------------------- images
// An uncompressed 32-bit TGA file (top-left origin) of width x height pixels
// given as 0xAARRGGBB, row by row from the top.
std::string EncodeTga(int width, int height, const std::vector<uint32_t>& argb);
// An uncompressed A8R8G8B8 DDS file without mip levels (the loader makes them).
std::string EncodeDdsArgb(int width, int height, const std::vector<uint32_t>& argb);

// ---------------------------------------------------------------- materials
struct MaterialColors {
    Color diffuse{1, 1, 1, 1};
    Color ambient{1, 1, 1, 1};
    Color specular{0, 0, 0, 1};
    Color emissive{0, 0, 0, 1};
    float power = 0;
    bool twoSided = false;
    int alphaRef = -1;                   // < 0 leaves the field out
    static MaterialColors White() { return MaterialColors(); }
};

// Texture addressing for TextureMap.addressModes.
enum AddressMode { kWrap = 0, kMirror = 1, kClamp = 2, kBorder = 3 };
int AddressModes(AddressMode u, AddressMode v);

// Appends a texture map of the given kind ("Diffuse", "Light", "Alpha",
// "DiffuseAlpha", "Bump", ...) sampling one texture (empty: no texture).
ScenePack::TextureMap& AddTextureMap(ScenePack::Material& material, const std::string& typeName,
                                     const std::string& texture, int texCoordChannel = 0,
                                     int addressModes = 0);

// ---------------------------------------------------------------- animation
// Appends a key frame of the local transform and moves animTimeEnd to the
// latest key time. Keys must come in ascending time.
void AddMatrixKey(ScenePack::ObjectProperties& object, int timeMs, const Matrix& local);
// Appends a mesh frame at the given time.
ScenePack::MeshFrame& AddMeshFrame(ScenePack::GeomObject& object, int timeMs);
// Appends a mesh to a frame; throws std::invalid_argument on data the format
// cannot hold.
ScenePack::Mesh& AddMesh(ScenePack::MeshFrame& frame, const MeshData& mesh);

void SetMatrix(ScenePack::Matrix* out, const Matrix& m);

// ---------------------------------------------------------------- the file
class SceneFile {
public:
    // An embedded texture file (DDS, TGA, PNG, JPG or BMP bytes).
    ScenePack::TextureImage& AddImage(const std::string& name, std::string bytes);
    ScenePack::Material& AddMaterial(const std::string& name, const MaterialColors& colors);
    // A geometric object or plain node with its initial local transform as
    // the first key frame. An empty parent puts it under the scene root.
    ScenePack::GeomObject& AddObject(const std::string& name, const std::string& parent,
                                     const Matrix& local);
    ScenePack::Light& AddLight(const std::string& name, ScenePack::Light::Type type,
                               const Matrix& local, const Color& diffuse = {1, 1, 1, 1},
                               const std::string& parent = "");
    ScenePack::Camera& AddCamera(const std::string& name, const Matrix& local,
                                 const Matrix& projection, const std::string& parent = "");
    void SetAmbient(const Color& ambient);

    // The records, for anything the helpers do not cover.
    ScenePack::Scene& Message() { return scene_; }
    const ScenePack::Scene& Message() const { return scene_; }

    // The file's bytes. Fails (empty result, error set) when a required field
    // is missing somewhere.
    bool Serialize(std::string* bytes, std::string* error = nullptr) const;
    // Writes the file (through a temporary file and a rename).
    bool Save(const std::string& path, std::string* error = nullptr) const;

private:
    ScenePack::Scene scene_;
};

}  // namespace SceneWriter
