// Ground objects for the walk-surface tests: height fields built as meshes
// of a geometric object, without a device.
#pragma once

#include <functional>
#include <memory>

#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "SceneWriter.h"
#include "ScenePack/Scene.pb.h"

namespace units_test {

// A square grid of quads over [x0, x0 + size] x [y0, y0 + size] with
// n x n cells and heights from the function.
inline SceneWriter::MeshData HeightField(float x0, float y0, float size, int n,
                                         const std::function<float(float, float)>& height) {
    SceneWriter::MeshData mesh;
    mesh.vertexFormat = SceneWriter::kPositionNormalTex1;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            SceneWriter::Vertex v;
            v.position[0] = x0 + size * i / n;
            v.position[1] = y0 + size * j / n;
            v.position[2] = height(v.position[0], v.position[1]);
            mesh.vertices.push_back(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            uint16_t a = static_cast<uint16_t>(j * (n + 1) + i), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + n + 2), d = static_cast<uint16_t>(a + n + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    return mesh;
}

inline std::unique_ptr<GeomObject> Ground(const std::string& name, const std::vector<SceneWriter::MeshData>& meshes) {
    auto object = std::make_unique<GeomObject>(name);
    for (const auto& data : meshes) {
        ScenePack::MeshFrame frame;
        SceneWriter::AddMesh(frame, data);
        Mesh* mesh = new Mesh(frame.mesh(0), nullptr, nullptr, 0, false);
        // The object holds it, as the loader's objects do: its release frees it.
        mesh->AddRef();
        object->meshes.push_back(mesh);
    }
    return object;
}

}  // namespace units_test
