/*
 * Builds files in the player's scene format. The matrix helpers produce 16-float row-major
 * matrices for row vectors, with translation in elements 12..14. The encoders turn vertices,
 * indices and ARGB pixels into little-endian byte strings. SceneFile gathers images, materials,
 * objects, lights and cameras into one ScenePack message. Each object gets its time-0 matrix key
 * from InitObject, so any later key must come at a positive time. Serialize checks the required
 * fields, and Save writes the bytes to a temporary file first.
 */
#include "SceneWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace SceneWriter {

namespace {

// Copies the float's raw bits and writes them low byte first, so the output does not depend on the
// host's byte order.
void PutFloat(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Low byte first: 0x1234 is written as 0x34, 0x12.
void PutU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// A zero-length vector is returned unchanged rather than divided by zero.
std::array<float, 3> Normalize(std::array<float, 3> v) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0) {
        for (float& c : v) c /= len;
    }
    return v;
}

// Right-handed cross product, e.g. Cross({1,0,0},{0,1,0}) gives {0,0,1}.
std::array<float, 3> Cross(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The size_t products keep width*height from overflowing int. The 16384 cap keeps the sizes within
// the TGA header's 16-bit fields. A 2x3 image must come with exactly 6 pixels.
void CheckImageSize(int width, int height, const std::vector<uint32_t>& argb) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        argb.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("image size does not match its pixels");
}

}  // namespace

// ---------------------------------------------------------------- math

Matrix Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Translation sits in the last row, so a point is transformed as a row vector on the left:
// (x,y,z,1)*M.
Matrix Translation(float x, float y, float z) {
    Matrix m = Identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Matrix Scaling(float x, float y, float z) {
    Matrix m = Identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

// With row vectors, +Y maps to (0,c,s), so a quarter turn sends +Y to +Z.
Matrix RotationX(float a) {
    Matrix m = Identity();
    float c = std::cos(a), s = std::sin(a);
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    return m;
}

// +X maps to (c,0,-s), so a quarter turn sends +X to -Z.
Matrix RotationY(float a) {
    Matrix m = Identity();
    float c = std::cos(a), s = std::sin(a);
    m[0] = c;
    m[2] = -s;
    m[8] = s;
    m[10] = c;
    return m;
}

// +X maps to (c,s,0), so a quarter turn sends +X to +Y.
Matrix RotationZ(float a) {
    Matrix m = Identity();
    float c = std::cos(a), s = std::sin(a);
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    return m;
}

// Plain product a*b; with row vectors the result applies a first, then b.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    return r;
}

// The rows are right, up, negated forward and the eye position, so the camera looks down its own
// -Z axis with world Z as up. For an eye at the origin and a target at (1,0,0): forward is
// (1,0,0), right is (0,1,0) and up is (0,0,1).
Matrix CameraWorld(const std::array<float, 3>& eye, const std::array<float, 3>& target) {
    std::array<float, 3> forward =
        Normalize({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    // 0.9999 means forward lies within about 0.8 degrees of vertical, where the cross product with
    // Z would nearly vanish.
    std::array<float, 3> worldUp{0, 0, 1};
    // Straight up or down: any horizontal right vector will do.
    if (std::fabs(forward[2]) > 0.9999f) worldUp = {0, 1, 0};
    std::array<float, 3> right = Normalize(Cross(worldUp, forward));
    std::array<float, 3> up = Cross(forward, right);
    return {right[0],    right[1],    right[2],    0, up[0],  up[1],  up[2],  0,
            -forward[0], -forward[1], -forward[2], 0, eye[0], eye[1], eye[2], 1};
}

// Left-handed projection: w takes view z through m[11]. Depth maps zNear to 0 and zFar to 1. With
// near 1 and far 101, m[10]=1.01 and m[14]=-1.01, so z=101 gives (102.01-1.01)/101 = 1. fovY is in
// radians, and aspect divides x, so it is width over height.
Matrix PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
    float yScale = 1.0f / std::tan(fovY / 2);
    float xScale = yScale / aspect;
    Matrix m{};
    m[0] = xScale;
    m[5] = yScale;
    m[10] = zFar / (zFar - zNear);
    m[11] = 1;
    m[14] = -zNear * zFar / (zFar - zNear);
    return m;
}

// Maps x in [-width/2, width/2] to [-1,1], and depth zNear to 0 and zFar to 1, with w fixed at 1.
Matrix OrthoLH(float width, float height, float zNear, float zFar) {
    Matrix m{};
    m[0] = 2 / width;
    m[5] = 2 / height;
    m[10] = 1 / (zFar - zNear);
    m[14] = zNear / (zNear - zFar);
    m[15] = 1;
    return m;
}

// Clearing first means a repeated call replaces the 16 values instead of appending to them.
void SetMatrix(ScenePack::Matrix* out, const Matrix& m) {
    out->clear_values();
    for (float v : m) out->add_values(v);
}

void SetColor(ScenePack::Color* out, const Color& c) {
    out->set_r(c.r);
    out->set_g(c.g);
    out->set_b(c.b);
    out->set_a(c.a);
}

// ---------------------------------------------------------------- vertices

int VertexSize(int vertexFormat) {
    // Bytes per vertex: 12 for position plus 12 for normal, and 8 per texture set. The skinned
    // layouts add 16 bytes for weights and bone bytes. Any other value gives 0, which the callers
    // treat as an unknown format.
    switch (vertexFormat) {
    case kPositionNormal: return 24;
    case kPositionNormalTex1: return 32;
    case kPositionNormalTex2: return 40;
    case kSkinnedTex1: return 48;
    case kSkinnedTex2: return 56;
    default: return 0;
    }
}

bool IsSkinned(int vertexFormat) {
    return vertexFormat == kSkinnedTex1 || vertexFormat == kSkinnedTex2;
}

// Each vertex is written as position, then weights and bone bytes for skinned formats, then
// normal, then the uv pairs. The number of uv pairs is read from bits 8..11 of the format value.
std::string EncodeVertices(int vertexFormat, const std::vector<Vertex>& vertices) {
    int size = VertexSize(vertexFormat);
    if (size == 0) throw std::invalid_argument("vertex format outside the scene format");
    int sets = (vertexFormat >> 8) & 0xF;
    std::string out;
    out.reserve(vertices.size() * size);
    for (const Vertex& v : vertices) {
        for (float f : v.position) PutFloat(out, f);
        if (IsSkinned(vertexFormat)) {
            for (float f : v.weights) PutFloat(out, f);
            for (uint8_t b : v.bones) out.push_back(static_cast<char>(b));
        }
        for (float f : v.normal) PutFloat(out, f);
        for (int s = 0; s < sets; ++s) {
            PutFloat(out, v.uv[s][0]);
            PutFloat(out, v.uv[s][1]);
        }
    }
    return out;
}

// Two bytes per index, low byte first.
std::string EncodeIndices(const std::vector<uint16_t>& indices) {
    std::string out;
    out.reserve(indices.size() * 2);
    for (uint16_t i : indices) PutU16(out, i);
    return out;
}

// ---------------------------------------------------------------- images

std::string EncodeTga(int width, int height, const std::vector<uint32_t>& argb) {
    // Writes the 18-byte TGA header with zero origin, then the pixels in the order given.
    CheckImageSize(width, height, argb);
    std::string out;
    out.reserve(18 + argb.size() * 4);
    out.push_back(0);  // no image id
    out.push_back(0);  // no colour map
    out.push_back(2);  // uncompressed true colour
    // Five zero bytes of colour-map description.
    out.append(5, '\0');
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, static_cast<uint16_t>(width));
    PutU16(out, static_cast<uint16_t>(height));
    // 32 bits per pixel.
    out.push_back(32);
    out.push_back(0x28);  // 8 alpha bits, first row at the top
    for (uint32_t p : argb) PutU32(out, p);  // B, G, R, A in memory
    return out;
}

std::string EncodeDdsArgb(int width, int height, const std::vector<uint32_t>& argb) {
    CheckImageSize(width, height, argb);
    // Writes the magic, then a 124-byte header, so the pixels start at byte 128.
    std::string out = "DDS ";
    PutU32(out, 124);
    PutU32(out, 0x100F);  // caps, height, width, pitch, pixel format
    PutU32(out, height);
    PutU32(out, width);
    // The row pitch is 4 bytes per pixel, e.g. 256 for a 64-pixel row.
    PutU32(out, width * 4);
    PutU32(out, 0);  // depth
    PutU32(out, 0);  // mip levels
    // Eleven reserved words.
    for (int i = 0; i < 11; ++i) PutU32(out, 0);
    // The 32-byte pixel-format block: flags, no fourCC, 32 bits, then the R, G, B and A masks that
    // match an ARGB word stored low byte first.
    PutU32(out, 32);
    PutU32(out, 0x41);  // RGB with alpha
    PutU32(out, 0);
    PutU32(out, 32);
    PutU32(out, 0x00FF0000);
    PutU32(out, 0x0000FF00);
    PutU32(out, 0x000000FF);
    PutU32(out, 0xFF000000);
    PutU32(out, 0x1000);  // texture
    // The remaining caps words and the last reserved word.
    for (int i = 0; i < 4; ++i) PutU32(out, 0);
    for (uint32_t p : argb) PutU32(out, p);
    return out;
}

// ---------------------------------------------------------------- materials

int AddressModes(AddressMode u, AddressMode v) {
    // Puts u in the bits from 2 up and v in the bits from 4 up, leaving bits 0..1 clear: u=1 and
    // v=2 give 4|32 = 36.
    return (static_cast<int>(u) << 2) | (static_cast<int>(v) << 4);
}

// When addressModes is 0 the field is left unset, and an empty texture name adds no texture entry.
ScenePack::TextureMap& AddTextureMap(ScenePack::Material& material, const std::string& typeName,
                                     const std::string& texture, int texCoordChannel,
                                     int addressModes) {
    ScenePack::TextureMap* map = material.add_texturemap();
    map->set_typename_(typeName);
    map->set_texcoordchannel(texCoordChannel);
    if (addressModes != 0) map->set_addressmodes(addressModes);
    if (!texture.empty()) map->add_texture(texture);
    return *map;
}

// ---------------------------------------------------------------- animation

void AddMatrixKey(ScenePack::ObjectProperties& object, int timeMs, const Matrix& local) {
    // Times must strictly increase, so a key at the same time as the last one is rejected.
    // animTimeEnd is set only from the second key on: keys at 0 and 500 give 500, and a lone key
    // at 0 leaves it unset.
    int count = object.matrixframe_size();
    if (count > 0 && object.matrixframe(count - 1).time() >= timeMs)
        throw std::invalid_argument("key frames must come in ascending time");
    ScenePack::MatrixFrame* frame = object.add_matrixframe();
    frame->set_time(timeMs);
    SetMatrix(frame->mutable_matrix(), local);
    if (count > 0) object.set_animtimeend(timeMs);
}

// Unlike matrix keys, mesh frame times are not checked for order.
ScenePack::MeshFrame& AddMeshFrame(ScenePack::GeomObject& object, int timeMs) {
    ScenePack::MeshFrame* frame = object.add_meshframe();
    frame->set_time(timeMs);
    return *frame;
}

// Every check runs before the mesh is added, so a throw leaves the frame untouched. The vertex
// count is capped because indices are 16-bit. With 3 vertices, only indices 0..2 pass. Bone
// indices must fit in the one-byte bone slots of a vertex.
ScenePack::Mesh& AddMesh(ScenePack::MeshFrame& frame, const MeshData& data) {
    if (VertexSize(data.vertexFormat) == 0)
        throw std::invalid_argument("vertex format outside the scene format");
    if (data.vertices.size() > 65535) throw std::invalid_argument("more than 65535 vertices");
    if (data.indices.size() % 3 != 0)
        throw std::invalid_argument("index count is not a multiple of 3");
    for (uint16_t i : data.indices)
        if (i >= data.vertices.size()) throw std::invalid_argument("index past the vertices");
    for (const auto& bone : data.bones)
        if (bone.second < 0 || bone.second > 255)
            throw std::invalid_argument("bone index outside 0..255");
    ScenePack::Mesh* mesh = frame.add_mesh();
    if (!data.material.empty()) mesh->set_materialname(data.material);
    mesh->set_vertexformat(data.vertexFormat);
    mesh->set_numvertices(static_cast<int>(data.vertices.size()));
    mesh->set_vertices(EncodeVertices(data.vertexFormat, data.vertices));
    // A mesh without indices leaves both index fields unset.
    if (!data.indices.empty()) {
        mesh->set_numindices(static_cast<int>(data.indices.size()));
        mesh->set_indices(EncodeIndices(data.indices));
    }
    for (const auto& bone : data.bones) {
        ScenePack::Bone* b = mesh->add_bone();
        b->set_name(bone.first);
        b->set_index(bone.second);
    }
    return *mesh;
}

// ---------------------------------------------------------------- the file

namespace {

// Gives the object its key at time 0, so any key added later must have a positive time.
void InitObject(ScenePack::ObjectProperties* object, const std::string& name,
                const std::string& parent, const Matrix& local) {
    object->set_name(name);
    if (!parent.empty()) object->set_parentname(parent);
    AddMatrixKey(*object, 0, local);
}

}  // namespace

// The bytes are moved into the message rather than copied.
ScenePack::TextureImage& SceneFile::AddImage(const std::string& name, std::string bytes) {
    ScenePack::TextureImage* image = scene_.add_textureimage();
    image->set_name(name);
    image->set_data(std::move(bytes));
    return *image;
}

ScenePack::Material& SceneFile::AddMaterial(const std::string& name, const MaterialColors& colors) {
    ScenePack::Material* m = scene_.add_material();
    m->set_name(name);
    SetColor(m->mutable_diffuse(), colors.diffuse);
    SetColor(m->mutable_ambient(), colors.ambient);
    SetColor(m->mutable_specular(), colors.specular);
    SetColor(m->mutable_emissive(), colors.emissive);
    m->set_power(colors.power);
    m->set_twosided(colors.twoSided);
    // A negative alphaRef leaves the field unset.
    if (colors.alphaRef >= 0) m->set_alpharef(colors.alphaRef);
    return *m;
}

ScenePack::GeomObject& SceneFile::AddObject(const std::string& name, const std::string& parent,
                                            const Matrix& local) {
    ScenePack::GeomObject* object = scene_.add_geomobject();
    InitObject(object->mutable_object(), name, parent, local);
    return *object;
}

ScenePack::Light& SceneFile::AddLight(const std::string& name, ScenePack::Light::Type type,
                                      const Matrix& local, const Color& diffuse,
                                      const std::string& parent) {
    ScenePack::Light* light = scene_.add_light();
    InitObject(light->mutable_object(), name, parent, local);
    light->set_type(type);
    SetColor(light->mutable_diffuse(), diffuse);
    SetColor(light->mutable_specular(), {0, 0, 0, 1});
    SetColor(light->mutable_ambient(), {0, 0, 0, 1});
    // Directional lights get no range or attenuation.
    if (type != ScenePack::Light::DIRECTIONAL) {
        // An unattenuated light that reaches everything, as the landscape's sun.
        light->set_range(4e20f);
        light->set_attenconst(1.0f);
    }
    return *light;
}

ScenePack::Camera& SceneFile::AddCamera(const std::string& name, const Matrix& local,
                                        const Matrix& projection, const std::string& parent) {
    ScenePack::Camera* camera = scene_.add_camera();
    InitObject(camera->mutable_object(), name, parent, local);
    SetMatrix(camera->mutable_projectionmatrix(), projection);
    return *camera;
}

void SceneFile::SetAmbient(const Color& ambient) {
    SetColor(scene_.mutable_environment()->mutable_ambient(), ambient);
}

// The output is cleared on every failure, so a caller never sees partial bytes. error may be null.
bool SceneFile::Serialize(std::string* bytes, std::string* error) const {
    bytes->clear();
    if (!scene_.IsInitialized()) {
        if (error) *error = "missing required fields: " + scene_.InitializationErrorString();
        return false;
    }
    if (!scene_.SerializeToString(bytes)) {
        if (error) *error = "the scene is too large to serialize";
        bytes->clear();
        return false;
    }
    return true;
}

bool SceneFile::Save(const std::string& path, std::string* error) const {
    std::string bytes;
    if (!Serialize(&bytes, error)) return false;
    // Writing to path.tmp and then renaming means an existing file at path is replaced only after
    // a complete write. The fclose result is checked because buffered data is flushed there. On
    // any failure the temporary file is removed.
    std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot create " + temp;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (std::fclose(file) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        if (error) *error = "cannot write " + path;
    }
    return ok;
}

}  // namespace SceneWriter
