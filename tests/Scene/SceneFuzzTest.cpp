// Mutated scene files: each loads or fails with a log line, never reads past
// a byte string, and ends in bounded time and memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "SceneTestSupport.h"
#include "ScenePack/Scene.pb.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

std::string Seed() {
    SceneFile scene;
    auto& material = scene.AddMaterial("Mat", MaterialColors::White());
    AddTextureMap(material, "Diffuse", "");
    auto& object = scene.AddObject("Thing", "", Identity());
    AddMatrixKey(*object.mutable_object(), 33, Translation(1, 0, 0));
    AddMatrixKey(*object.mutable_object(), 66, Translation(2, 0, 0));
    auto& frame0 = AddMeshFrame(object, 0);
    AddMesh(frame0, Triangle());
    auto& frame1 = AddMeshFrame(object, 100);
    AddMesh(frame1, Triangle());
    scene.AddObject("Bone", "Thing", Identity());
    auto& skinned = scene.AddObject("Skin", "Thing", Identity());
    MeshData skin = Triangle("Mat", kSkinnedTex2);
    skin.bones = {{"Bone", 0}};
    AddMesh(AddMeshFrame(skinned, 0), skin);
    scene.AddLight("Sun", ScenePack::Light::POINT, Translation(0, 0, 10));
    scene.AddCamera("Camera01_1", Identity(), PerspectiveFovLH(1, 1, 1, 100));
    std::string bytes;
    scene.Serialize(&bytes);
    return bytes;
}

// Rewrites a byte that starts a varint to a large value, so that lengths
// and counts lie.
void Lie(std::string& bytes, std::mt19937& random) {
    size_t at = random() % bytes.size();
    bytes[at] = static_cast<char>(0xF0 | (random() & 0x0F));
}

}  // namespace

TEST(SceneFuzz, MutatedFilesLoadOrFailCleanly) {
    SceneFolder folder;
    const std::string seed = Seed();
    // Fixed by default; QF_FUZZ_SEED and QF_FUZZ_ROUNDS widen a run by hand.
    const char* seedText = std::getenv("QF_FUZZ_SEED");
    const char* roundsText = std::getenv("QF_FUZZ_ROUNDS");
    std::mt19937 random(seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 12345u);
    int rounds = roundsText ? std::atoi(roundsText) : 300;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = seed;
        switch (round % 3) {
        case 0:
            for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] ^= char(1 << (random() % 8));
            break;
        case 1:
            bytes.resize(random() % bytes.size());
            break;
        default:
            Lie(bytes, random);
            break;
        }
        folder.Write("fuzz.sss", bytes);
        Scene scene(nullptr);
        scene.LoadScene("fuzz.sss", nullptr);
        // Whatever was built must be walkable and queryable.
        scene.root->Update();
        for (auto& entry : scene.objects) {
            if (entry.second->GetType() != 0) continue;
            GeomObject* geom = static_cast<GeomObject*>(entry.second);
            D3DXVECTOR3 box;
            geom->GetBoundingBoxMin(&box, true);
            for (size_t m = 0; m < geom->GetNumMeshes(); ++m) {
                Mesh* mesh = geom->GetMesh(m);
                ASSERT_LE(size_t(mesh->GetFullVertexCount()) * mesh->GetStride(), mesh->GetVertexData().size());
                for (UINT i = 0; i < mesh->GetIndexCount(); ++i) ASSERT_LT(mesh->GetIndex(i), mesh->GetFullVertexCount());
            }
        }
    }
}
