/*
 * Converts the generator's Scene into a SceneWriter::SceneFile and returns its serialized bytes.
 * Images go in first, then materials with their texture maps, then geometry objects with keys and
 * mesh frames, then lights, then cameras, and finally the ambient colour. The small helpers in the
 * anonymous namespace copy matrices, colours, keys and meshes into the writer's types. An
 * exception thrown while the file is being built becomes a false return carrying its message, and
 * any error from serializing is reported through Serialize's own return.
 */
#include "SceneExport.h"

#include <SceneWriter.h>

#include <stdexcept>

namespace valley {

namespace {
SceneWriter::Matrix ToMatrix(const Mat4& m) {
    SceneWriter::Matrix r;
    // Copies all 16 floats in storage order with no transpose, so both types must share the same
    // layout.
    for (int i = 0; i < 16; ++i) r[i] = m.m[i];
    return r;
}
// Channels map one-to-one in r, g, b, a order.
SceneWriter::Color ToColor(const Color& c) { return {c.r, c.g, c.b, c.a}; }

void AddKeys(ScenePack::ObjectProperties& props, const ObjectProps& src) {
    // The first key was written with the object; the rest follow in time order.
    for (size_t i = 1; i < src.keys.size(); ++i)
        SceneWriter::AddMatrixKey(props, src.keys[i].timeMs, ToMatrix(src.keys[i].matrix));
    // A zero or negative end time leaves the field unset rather than writing it.
    if (src.animTimeEnd > 0) props.set_animtimeend(src.animTimeEnd);
}

SceneWriter::MeshData ToMeshData(const Mesh& mesh) {
    SceneWriter::MeshData data;
    data.material = mesh.materialName;
    // The vertex-format flags pass through as a plain int, so the writer sees the same bit values.
    data.vertexFormat = (int)mesh.fvf;
    data.vertices.reserve(mesh.vertices.size());
    for (const Vertex& v : mesh.vertices) {
        SceneWriter::Vertex w;
        w.position[0] = v.p.x; w.position[1] = v.p.y; w.position[2] = v.p.z;
        w.normal[0] = v.n.x; w.normal[1] = v.n.y; w.normal[2] = v.n.z;
        // Two UV sets per vertex: channel 0 comes from u0/v0 and channel 1 from u1/v1.
        w.uv[0][0] = v.u0; w.uv[0][1] = v.v0;
        w.uv[1][0] = v.u1; w.uv[1][1] = v.v1;
        data.vertices.push_back(w);
    }
    data.indices = mesh.indices;
    return data;
}
}  // namespace

bool SerializeScene(const Scene& scene, std::string* bytes, std::string* error) {
    SceneWriter::SceneFile file;
    try {
        for (const Image& img : scene.images)
            file.AddImage(img.name, std::string(img.data.begin(), img.data.end()));
        for (const Material& m : scene.materials) {
            SceneWriter::MaterialColors colors;
            colors.diffuse = ToColor(m.diffuse);
            colors.ambient = ToColor(m.ambient);
            colors.specular = ToColor(m.specular);
            colors.emissive = ToColor(m.emissive);
            colors.power = m.power;
            colors.twoSided = m.twoSided;
            // -1 marks a material with no alpha reference, so a real reference value cannot be
            // negative.
            colors.alphaRef = m.hasAlphaRef ? m.alphaRef : -1;
            ScenePack::Material& mat = file.AddMaterial(m.name, colors);
            for (const TextureMap& map : m.maps) {
                ScenePack::TextureMap& tm = SceneWriter::AddTextureMap(
                    mat, map.typeName, map.textures.empty() ? std::string() : map.textures.front(),
                    map.texCoordChannel, map.addressModes);
                for (size_t i = 1; i < map.textures.size(); ++i) tm.add_texture(map.textures[i]);
                tm.set_width(map.width);
                tm.set_height(map.height);
            }
        }
        for (const GeomObject& o : scene.objects) {
            // The object is created with its local matrix, which is why AddKeys skips key 0.
            ScenePack::GeomObject& g = file.AddObject(o.object.name, o.object.parentName, ToMatrix(o.object.Local()));
            AddKeys(*g.mutable_object(), o.object);
            for (const MeshFrame& f : o.frames) {
                ScenePack::MeshFrame& frame = SceneWriter::AddMeshFrame(g, f.timeMs);
                for (const Mesh& m : f.meshes) SceneWriter::AddMesh(frame, ToMeshData(m));
            }
        }
        for (const Light& l : scene.lights) {
            // The light type is cast numerically, so the generator's enum values must match
            // ScenePack::Light::Type.
            ScenePack::Light& light = file.AddLight(l.object.name, (ScenePack::Light::Type)l.type,
                                                    ToMatrix(l.object.Local()), ToColor(l.diffuse),
                                                    l.object.parentName);
            AddKeys(*light.mutable_object(), l.object);
            SceneWriter::SetColor(light.mutable_specular(), ToColor(l.specular));
            SceneWriter::SetColor(light.mutable_ambient(), ToColor(l.ambient));
            light.set_range(l.range);
            light.set_attenconst(l.attenConst);
            light.set_attenlinear(l.attenLinear);
            light.set_attenquad(l.attenQuad);
        }
        for (const Camera& c : scene.cameras) {
            ScenePack::Camera& cam = file.AddCamera(c.object.name, ToMatrix(c.object.Local()), ToMatrix(c.projection),
                                                    c.object.parentName);
            AddKeys(*cam.mutable_object(), c.object);
        }
        // Without an environment, no ambient is written at all.
        if (scene.hasEnvironment) file.SetAmbient(ToColor(scene.ambient));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    return file.Serialize(bytes, error);
}

}  // namespace valley
