// Pieces of the small written scenes the water tests draw.
#pragma once

#include <string>

#include "SceneWriter.h"

namespace water_test {

// A square parallel to the object's xy plane at height z, facing +z.
inline SceneWriter::MeshData Flat(const std::string& material, float half, float z = 0)
{
    SceneWriter::MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = SceneWriter::kPositionNormalTex1;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        SceneWriter::Vertex v;
        v.position[0] = c[0] * half;
        v.position[1] = c[1] * half;
        v.position[2] = z;
        v.normal[2] = 1;
        v.uv[0][0] = (c[0] + 1) / 2;
        v.uv[0][1] = (c[1] + 1) / 2;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

}  // namespace water_test
