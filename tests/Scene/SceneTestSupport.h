// Scene files for the tests: written with the scene-file writer into a
// private folder that the main storage searches while the fixture lives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Engine/Storage.h"
#include "SceneWriter.h"

namespace scene_test {

class SceneFolder {
public:
    SceneFolder() {
        char pattern[] = "/tmp/qf_scene_test_XXXXXX";
        char* made = mkdtemp(pattern);
        folder = made ? made : "/tmp";
        storage.SetPath(folder.c_str());
        GetMainStorage()->AddStorage(&storage, false);
    }
    ~SceneFolder() {
        GetMainStorage()->RemoveStorage(&storage);
        std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Write(const std::string& name, const SceneWriter::SceneFile& scene) {
        std::string bytes, error;
        ASSERT_TRUE(scene.Serialize(&bytes, &error)) << error;
        Write(name, bytes);
    }
    std::string folder;
    Storage::CDiskStorage storage;
};

// A triangle in the xy plane, 0.5 units around the origin.
inline SceneWriter::MeshData Triangle(const std::string& material = "Mat",
                                      int format = SceneWriter::kPositionNormalTex1) {
    SceneWriter::MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = format;
    const float p[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    for (const auto& xy : p) {
        SceneWriter::Vertex v;
        v.position[0] = xy[0];
        v.position[1] = xy[1];
        v.uv[0][0] = xy[0] + 0.5f;
        v.uv[0][1] = xy[1] + 0.5f;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2};
    return mesh;
}

// A 4 x 4 light map, dark (0x20) on its left half and bright (0xC0) on its
// right: which half a draw shows tells which coordinates it read.
inline std::string SplitShade() {
    std::vector<uint32_t> shade(16);
    for (int i = 0; i < 16; ++i) shade[i] = (i % 4) < 2 ? 0xFF202020 : 0xFFC0C0C0;
    return SceneWriter::EncodeTga(4, 4, shade);
}

}  // namespace scene_test
