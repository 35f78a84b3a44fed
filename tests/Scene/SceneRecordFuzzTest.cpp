// Scene files with lying records (counts, byte strings, vertex formats, bone
// palettes, key-frame times, hierarchy, projections) or hostile shapes (deep
// parent chains, wide key grids, huge map requests, long lists), loaded on the headless
// device, animated and drawn for a few frames: each loads or fails with a log
// line and nothing reads past what the file holds. The byte-level fuzz mostly
// breaks the parse; this one keeps the file well-formed and makes its values
// hostile.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Map.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

// Seed builds the well-formed scene that every round copies before mutating it. It has a textured
// material, an object with matrix keys at 33 and 66 and mesh frames at 0 and 100, a bone child, a
// skinned child whose mesh names two bones, a "bb2_" object, a point light, and a camera with a
// key at 500.
SceneFile Seed() {
    SceneFile scene;
    scene.AddImage("a.tga", EncodeTga(4, 4, std::vector<uint32_t>(16, 0xFF336699)));
    auto& material = scene.AddMaterial("Mat", MaterialColors::White());
    AddTextureMap(material, "Diffuse", "a.tga");
    auto& thing = scene.AddObject("Thing", "", Identity());
    AddMatrixKey(*thing.mutable_object(), 33, Translation(1, 0, 0));
    AddMatrixKey(*thing.mutable_object(), 66, Translation(2, 0, 0));
    AddMesh(AddMeshFrame(thing, 0), Triangle());
    AddMesh(AddMeshFrame(thing, 100), Triangle());
    scene.AddObject("Bone", "Thing", Identity());
    auto& skin = scene.AddObject("Skin", "Thing", Identity());
    MeshData skinned = Triangle("Mat", kSkinnedTex1);
    skinned.bones = {{"Bone", 0}, {"Thing", 1}};
    AddMesh(AddMeshFrame(skin, 0), skinned);
    auto& flag = scene.AddObject("bb2_Flag", "", Translation(0, 2, 0));
    AddMesh(AddMeshFrame(flag, 0), Triangle());
    scene.AddLight("Sun", ScenePack::Light::POINT, Translation(0, 0, 10));
    auto& camera = scene.AddCamera("Camera01_1", CameraWorld({0, -5, 0}, {0, 0, 0}), PerspectiveFovLH(1, 1, 0.1f, 100));
    AddMatrixKey(*camera.mutable_object(), 500, CameraWorld({0, -4, 0}, {0, 0, 0}));
    return scene;
}

// Boundary integers picked uniformly. There are eleven entries, so random() % 11 indexes them:
// zero, small counts, -1, the values on either side of 65536, a million, INT_MAX and INT_MIN.
int32_t AnyInt(std::mt19937& random) {
    static const int32_t values[] = {0, 1, 2, 3, -1, 33, 65535, 65536, 1000000, INT_MAX, INT_MIN};
    return values[random() % (sizeof(values) / sizeof(values[0]))];
}

// Hostile floats: signed zero-like and unit values, ±1e30, NaN, infinity and a denormal-range
// 1e-30.
float AnyFloat(std::mt19937& random) {
    static const float values[] = {0.0f, -1.0f, 1.0f, 1e30f, -1e30f, NAN, INFINITY, 1e-30f};
    return values[random() % (sizeof(values) / sizeof(values[0]))];
}

// Makes a byte string disagree with the count stored beside it. It either cuts it to a shorter
// prefix (an empty string stays empty), appends 1 to 64 copies of one random byte, keeps the
// length but fills it with 0xFF, or overwrites one byte.
std::string AnyBytes(const std::string& bytes, std::mt19937& random) {
    switch (random() % 4) {
    case 0:
        return bytes.substr(0, bytes.empty() ? 0 : random() % bytes.size());
    case 1:
        return bytes + std::string(1 + random() % 64, char(random()));
    case 2:
        return std::string(bytes.size(), '\xFF');
    default: {
        std::string out = bytes;
        if (!out.empty()) out[random() % out.size()] = char(random());
        return out;
    }
    }
}

// Collects every mesh of every mesh frame of every geom object and picks one. It returns null when
// the scene holds none, which is why each mesh case in Mutate checks the pointer.
ScenePack::Mesh* AnyMesh(ScenePack::Scene& scene, std::mt19937& random) {
    std::vector<ScenePack::Mesh*> meshes;
    for (auto& object : *scene.mutable_geomobject())
        for (auto& frame : *object.mutable_meshframe())
            for (auto& mesh : *frame.mutable_mesh()) meshes.push_back(&mesh);
    return meshes.empty() ? nullptr : meshes[random() % meshes.size()];
}

// Pools geom objects, lights and cameras and picks one. The seed always has a light and a camera,
// so the pool is never empty here.
ScenePack::ObjectProperties* AnyObject(ScenePack::Scene& scene, std::mt19937& random) {
    std::vector<ScenePack::ObjectProperties*> objects;
    for (auto& o : *scene.mutable_geomobject()) objects.push_back(o.mutable_object());
    for (auto& o : *scene.mutable_light()) objects.push_back(o.mutable_object());
    for (auto& o : *scene.mutable_camera()) objects.push_back(o.mutable_object());
    return objects[random() % objects.size()];
}

// Applies one hostile change chosen by random() % 20. There is no case 15, so it falls to the
// default along with any other unlisted value. Mesh and object are drawn before the switch even
// when the case ignores them.
void Mutate(ScenePack::Scene& scene, std::mt19937& random) {
    ScenePack::Mesh* mesh = AnyMesh(scene, random);
    ScenePack::ObjectProperties* object = AnyObject(scene, random);
    switch (random() % 20) {
    case 0:
        if (mesh) mesh->set_numvertices(AnyInt(random));
        break;
    case 1:
        if (mesh) mesh->set_vertices(AnyBytes(mesh->vertices(), random));
        break;
    case 2:
        if (mesh) mesh->set_numindices(AnyInt(random));
        break;
    case 3:
        if (mesh) mesh->set_indices(AnyBytes(mesh->indices(), random));
        break;
    case 4: {
        // Only the format word changes, to values including zero, -1 and INT_MAX. The vertex bytes
        // keep the layout they were written with, so the stored size need not match the stride the
        // loader derives.
        static const int32_t formats[] = {0, 0x2, 0x12, 0x112, 0x212, 0x111C, 0x121C, 0x1C, 0x811C, -1, 0x7FFFFFFF};
        if (mesh) mesh->set_vertexformat(formats[random() % (sizeof(formats) / sizeof(formats[0]))]);
        break;
    }
    case 5:
        if (mesh) {
            auto* bone = mesh->add_bone();
            // The name is either an existing object or one no object carries, and the index may be
            // negative or far past the palette.
            bone->set_name(random() % 2 ? "Bone" : "Nowhere");
            bone->set_index(AnyInt(random));
        }
        break;
    case 6:
        if (object->matrixframe_size() > 0)
            object->mutable_matrixframe(random() % object->matrixframe_size())->set_time(AnyInt(random));
        break;
    case 7:
        // Start and end are drawn independently, so the end may lie before the start.
        object->set_animtimestart(AnyInt(random));
        object->set_animtimeend(AnyInt(random));
        break;
    case 8:
        if (object->matrixframe_size() > 0) {
            auto* values = object->mutable_matrixframe(random() % object->matrixframe_size())->mutable_matrix();
            // Half the time the matrix loses all its values; otherwise one value becomes NaN,
            // infinite or huge.
            if (random() % 2)
                values->clear_values();
            else if (values->values_size() > 0)
                values->set_values(random() % values->values_size(), AnyFloat(random));
        }
        break;
    case 9:
        // The parent may be the object itself or one of its descendants, giving self-parenting or
        // cycles.
        object->set_parentname(AnyObject(scene, random)->name());
        break;
    case 10:
        // Copies another object's name, so two records can share one name.
        object->set_name(AnyObject(scene, random)->name());
        break;
    case 11:
        if (scene.camera_size() > 0) {
            // Only the first camera's projection is damaged: a third of the time it is emptied,
            // otherwise one entry is overwritten.
            auto* values = scene.mutable_camera(0)->mutable_projectionmatrix();
            if (random() % 3 == 0)
                values->clear_values();
            else if (values->values_size() > 0)
                values->set_values(random() % values->values_size(), AnyFloat(random));
        }
        break;
    case 12:
        if (scene.light_size() > 0) {
            auto* light = scene.mutable_light(0);
            light->set_range(AnyFloat(random));
            light->set_attenconst(AnyFloat(random));
            // Also appends an exclusion naming some object, possibly a camera or the light itself.
            light->add_excludedobject(AnyObject(scene, random)->name());
        }
        break;
    case 13:
        for (auto& geom : *scene.mutable_geomobject())
            if (geom.meshframe_size() > 0) geom.mutable_meshframe(random() % geom.meshframe_size())->set_time(AnyInt(random));
        break;
    case 14:
        // A later mesh frame with another shape than the first.
        for (auto& geom : *scene.mutable_geomobject())
            if (geom.meshframe_size() > 1) {
                // The second mesh frame either loses its meshes or gains a triangle of another
                // vertex format than the first frame's.
                auto* frame = geom.mutable_meshframe(1);
                if (random() % 2)
                    frame->clear_mesh();
                else
                    AddMesh(*frame, Triangle("Mat", kPositionNormal));
            }
        break;
    case 16: {
        // A chain of parents deeper than any walk may recurse, hung below
        // any object (or the root).
        const int length = 200 + int(random() % 900);
        // The chain hangs from the picked object half the time, else from the root.
        std::string parent = random() % 2 ? object->name() : "";
        // A random number in the prefix keeps two chains in one round apart unless both draw the
        // same number.
        const std::string prefix = "Deep" + std::to_string(random() % 1000) + "_";
        for (int i = 0; i < length; ++i) {
            auto* link = scene.add_geomobject()->mutable_object();
            link->set_name(prefix + std::to_string(i));
            link->set_parentname(parent);
            SetMatrix(link->add_matrixframe()->mutable_matrix(), Identity());
            parent = link->name();
        }
        break;
    }
    case 17: {
        // A wide key grid: keys 1 ms apart, then one far away.
        object->clear_matrixframe();
        // An end of 2 keeps the keys 1 ms apart; the larger ends stretch the span up to INT_MAX,
        // so a time lookup must cope with a huge gap after a tight pair.
        static const int32_t ends[] = {2, 4190000, 65536000, INT_MAX};
        const int32_t times[] = {0, 1, ends[random() % (sizeof(ends) / sizeof(ends[0]))]};
        for (int32_t t : times) {
            auto* key = object->add_matrixframe();
            key->set_time(t);
            SetMatrix(key->mutable_matrix(), Translation(float(t % 7), 0, 0));
        }
        // The animation end is set to the far key, so playback covers the whole span.
        object->set_animtimeend(times[2]);
        break;
    }
    case 18: {
        // A map asking for a huge size, flat or as a cube over six images.
        static const int32_t sides[] = {2048, 4096, 16384, 65535, INT_MAX, -1};
        // Material 0 is the seed's "Mat".
        auto* material = scene.mutable_material(0);
        auto* map = material->add_texturemap();
        map->set_typename_(random() % 2 ? "Environment" : "Diffuse");
        // Six textures when the coin says so, otherwise one.
        for (int i = 0, n = random() % 2 ? 6 : 1; i < n; ++i) map->add_texture("a.tga");
        // Width and height are drawn separately, so a map may be non-square, negative or INT_MAX
        // wide.
        map->set_width(sides[random() % (sizeof(sides) / sizeof(sides[0]))]);
        map->set_height(sides[random() % (sizeof(sides) / sizeof(sides[0]))]);
        break;
    }
    case 19: {
        // Huge lists: exclusion names and empty meshes by the thousand.
        const int names = 5000 + int(random() % 15000);
        auto* environment = scene.mutable_environment();
        SetColor(environment->mutable_ambient(), {0.3f, 0.3f, 0.3f, 1});
        for (int i = 0; i < names; ++i) {
            // Every hundredth entry (i = 0, 100, 200, ...) names a real object; the rest name
            // nobody.
            environment->add_ambientexcludedobject(i % 100 ? "Nobody" + std::to_string(i) : object->name());
            if (scene.light_size() > 0)
                scene.mutable_light(0)->add_excludedobject(i % 100 ? "Noone" + std::to_string(i) : object->name());
        }
        // Geom object 0 is the seed's "Thing", since mutations only append objects.
        auto& geom = *scene.mutable_geomobject(0);
        if (geom.meshframe_size() > 0)
            for (int i = 0, n = 1000 + int(random() % 3000); i < n; ++i) {
                auto* empty = geom.mutable_meshframe(0)->add_mesh();
                empty->set_numvertices(0);
                empty->set_vertices("");
            }
        break;
    }
    default:
        // The mesh names either no material or one the file lacks.
        if (mesh) mesh->set_materialname(random() % 2 ? "" : "Missing");
        break;
    }
}

class SceneRecordFuzz : public graphics_test::DeviceTest {
protected:
    // Clears the cube-map cache and releases the effect manager before the base class's teardown
    // runs.
    void TearDown() override {
        EnvironmentMap::ClearCubeCache();
        EffectManager::ReleaseInstance();
        graphics_test::DeviceTest::TearDown();
    }
};

}  // namespace

TEST_F(SceneRecordFuzz, LyingRecordsLoadAnimateAndDrawOrFailCleanly) {
    SetDebugTimerMode();
    SceneFolder folder;
    const SceneFile seed = Seed();
    // QF_FUZZ_SEED and QF_FUZZ_ROUNDS override the default seed 777 and 150 rounds. The same seed
    // replays the same files and calls.
    const char* seedText = std::getenv("QF_FUZZ_SEED");
    const char* roundsText = std::getenv("QF_FUZZ_ROUNDS");
    std::mt19937 random(seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 777u);
    const int rounds = roundsText ? std::atoi(roundsText) : 150;
    for (int round = 0; round < rounds; ++round) {
        SceneFile file = seed;
        // Each round applies one to three mutations to a fresh copy of the seed.
        for (int changes = 1 + random() % 3; changes > 0; --changes) Mutate(file.Message(), random);
        std::string bytes;
        // A record the writer cannot serialise (a required field lost) is
        // no file at all.
        if (!file.Message().SerializePartialToString(&bytes)) continue;
        folder.Write("records.sss", bytes);
        // The clock returns to 0 before each load so times from the previous round do not carry
        // over.
        GetGlobalTimer()->SetTime(0);
        Scene scene(dev);
        // The load's outcome is not checked: the test passes as long as loading, animating and
        // updating finish.
        scene.LoadScene("records.sss", nullptr);
        for (auto& entry : scene.objects) {
            Object* object = entry.second;
            // Boundary ints cast to unsigned turn -1 into UINT_MAX and INT_MIN into 2147483648.
            // The speed is 1 half the time, and int(random() % 3) - 1 yields -1, 0 or 1.
            object->StartMatrixAnimation(unsigned(AnyInt(random)), unsigned(AnyInt(random)), AnyFloat(random),
                                         random() % 2 ? 1.0f : AnyFloat(random), int(random() % 3) - 1, true,
                                         random() % 2 != 0);
            // A type of 0 is taken as a geom object, so only those get mesh animation.
            if (object->GetType() == 0)
                static_cast<GeomObject*>(object)->StartMeshAnimation(unsigned(AnyInt(random)), unsigned(AnyInt(random)), 0,
                                                                     1.0f, -1, false);
        }
        // The times run from the start through values past every ordinary key to 1000 s, each
        // followed by an update that animates and draws.
        for (float t : {0.0f, 0.02f, 0.5f, 1.7f, 1000.0f}) {
            GetGlobalTimer()->SetTime(t);
            scene.Update();
        }
    }
}
