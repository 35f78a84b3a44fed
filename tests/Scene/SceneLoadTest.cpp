// Loading scene files into a scene: hierarchy, name rules, environment,
// the parse-ahead store, and records the loader must not trust.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "SceneTestSupport.h"
#include "ScenePack/Scene.pb.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

// Builds one file that hits each name rule at once: a plain parent and child, a parent name that
// matches nothing, a second "Parent", an object that is its own parent, a two-object loop,
// billboard prefixes in two cases, an occluder name, an object kept out of the ambient colour, and
// one perspective and one orthographic camera.
SceneFile Landscape() {
    SceneFile scene;
    scene.AddMaterial("Mat", MaterialColors::White());
    auto& parent = scene.AddObject("Parent", "Scene Root", Translation(1, 0, 0));
    AddMesh(AddMeshFrame(parent, 0), Triangle());
    auto& child = scene.AddObject("Child", "Parent", Translation(0, 2, 0));
    AddMesh(AddMeshFrame(child, 0), Triangle());
    scene.AddObject("Orphan", "Nobody", Identity());
    scene.AddObject("Parent", "", Identity());  // a duplicate name
    scene.AddObject("Self", "Self", Identity());
    scene.AddObject("LoopA", "LoopB", Identity());  // each the other's parent
    scene.AddObject("LoopB", "LoopA", Identity());
    scene.AddObject("bb_Ray01", "", Identity());
    scene.AddObject("bb2_Tree", "", Identity());
    scene.AddObject("BB_Ray02", "", Identity());
    auto& occluder = scene.AddObject("WallOccluder02", "", Identity());
    AddMesh(AddMeshFrame(occluder, 0), Triangle());
    auto& excluded = scene.AddObject("Dark", "", Identity());
    AddMesh(AddMeshFrame(excluded, 0), Triangle());
    scene.AddCamera("Camera01_1", CameraWorld({0, -10, 0}, {0, 0, 0}), PerspectiveFovLH(0.8f, 1.6f, 5, 15000));
    scene.AddCamera("Camera02_1", Identity(), OrthoLH(200, 100, 1, 1001));
    // The load test expects the scene ambient to become 0xFF804000: red 0.5 gives 0x80, green 0.25
    // gives 0x40, blue 0 gives 0x00, and the 7 in the fourth place comes out as 0xFF.
    scene.SetAmbient({0.5f, 0.25f, 0, 7});
    scene.Message().mutable_environment()->add_ambientexcludedobject("Dark");
    return scene;
}

}  // namespace

TEST(SceneLoad, BuildsTheHierarchyWithTheNameRules) {
    SceneFolder folder;
    folder.Write("land.sss", Landscape());
    // No device: this test checks only the object graph, names and camera parameters.
    Scene scene(nullptr);
    scene.LoadScene("land.sss", nullptr);

    GeomObject* parent = scene.GetGeomObject("Parent");
    ASSERT_NE(parent, nullptr);
    // The first of two equal names stays; the second is gone from the tree.
    EXPECT_EQ(parent->GetNumMeshes(), 1u);
    size_t parents = 0;
    // Counting root children by name shows that the second "Parent" was never linked into the
    // tree, and the count in objects shows that it is not in the name map either.
    for (Object* child : scene.root->children) parents += child->name == "Parent";
    EXPECT_EQ(parents, 1u);
    EXPECT_EQ(scene.objects.count("Parent"), 1u);

    GeomObject* child = scene.GetGeomObject("Child");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    // World transforms are current after the load.
    EXPECT_FLOAT_EQ(child->worldMatrix._41, 1);
    // Child's own offset (0, 2, 0) put on Parent's (1, 0, 0) gives the world position (1, 2, 0).
    EXPECT_FLOAT_EQ(child->worldMatrix._42, 2);

    Object* orphan = scene.GetObject("Orphan");
    EXPECT_EQ(orphan->parent, scene.root);
    // The unknown parent "Nobody" is replaced in parentName as well, not only in the parent
    // pointer.
    EXPECT_EQ(orphan->parentName, "SceneRoot");
    // An object naming itself as parent is hung below the root, like an orphan.
    EXPECT_EQ(scene.GetObject("Self")->parent, scene.root);
    // A loop of parents is broken at the link that would close it, so both
    // hang below the root (in name order, LoopA is linked first).
    Object* loopA = scene.GetObject("LoopA");
    Object* loopB = scene.GetObject("LoopB");
    EXPECT_EQ(loopA->parent, loopB);
    EXPECT_EQ(loopB->parent, scene.root);

    // "bb_" gives a cylindrical billboard, "bb2_" a billboard that is not cylindrical, and
    // upper-case "BB_" no billboard at all, so the prefix test is case-sensitive.
    EXPECT_TRUE(scene.GetObject("bb_Ray01")->billboard);
    EXPECT_TRUE(scene.GetObject("bb_Ray01")->billboardCylindrical);
    EXPECT_TRUE(scene.GetObject("bb2_Tree")->billboard);
    EXPECT_FALSE(scene.GetObject("bb2_Tree")->billboardCylindrical);
    EXPECT_FALSE(scene.GetObject("BB_Ray02")->billboard);

    GeomObject* occluder = scene.GetGeomObject("WallOccluder02");
    // The occluder is loaded as a geometry object but is neither drawn nor occlusion-tested
    // itself.
    EXPECT_FALSE(occluder->visible);
    EXPECT_FALSE(occluder->occlusionTest);

    // Cameras are found through GetCamera, never through GetGeomObject; the root is not a geometry
    // object either.
    EXPECT_EQ(scene.GetGeomObject("Camera01_1"), nullptr);
    ASSERT_NE(scene.GetCamera("Camera01_1"), nullptr);
    // The first camera in the file becomes the current one.
    EXPECT_EQ(scene.currentCamera, scene.GetCamera("Camera01_1"));
    EXPECT_EQ(scene.GetGeomObject("SceneRoot"), nullptr);

    EXPECT_EQ(scene.ambientColor, 0xFF804000u);
    // Every geometry object gets the scene ambient as an override, except the one named in the
    // environment's exclusion list.
    EXPECT_TRUE(parent->ambientOverride);
    EXPECT_EQ(parent->ambientColor, 0xFF804000u);
    EXPECT_FALSE(scene.GetGeomObject("Dark")->ambientOverride);

    // Whole-name, case-sensitive patterns.
    int matches = 0;
    scene.ForEachObjectByRegex("Camera.*", [&](Object*, void*) { ++matches; }, nullptr);
    EXPECT_EQ(matches, 2);
    // The lower-case pattern matches no name, so the total stays at 2.
    scene.ForEachObjectByRegex("camera.*", [&](Object*, void*) { ++matches; }, nullptr);
    EXPECT_EQ(matches, 2);
    int geometric = 0;
    // The regex matches by name whatever the object type, so GetType() == 0 keeps only geometry
    // objects; LoopA is not matched because its only "a" is upper-case.
    for (Scene::CRegexObjectIterator<GeomObject> it(scene.GetObjectsByRegex(".*a.*")); !it.AtEnd(); ++it)
        geometric += (*it)->GetType() == 0;
    // Parent, Orphan, bb_Ray01, BB_Ray02, WallOccluder02 and Dark; not the
    // two cameras.
    EXPECT_EQ(geometric, 6);
    EXPECT_FALSE(scene.IsInNameList("Parent"));
}

// A second file repeating names of the first: its objects of those names are
// refused and deleted, also when one refused object is the parent of another;
// their children move to the root, and nothing keeps pointing at them.
TEST(SceneLoad, RefusedDuplicatesAreDeletedWhateverTheirLinks) {
    SceneFile first;
    first.AddObject("Dup1", "", Identity());
    first.AddObject("Dup2", "", Identity());
    SceneFile second;
    second.AddObject("Dup1", "", Identity());
    second.AddObject("Dup2", "Dup1", Identity());
    second.AddObject("Keep", "Dup2", Identity());
    second.AddLight("Lamp", ScenePack::Light::POINT, Identity());
    // The lamp's exclusion list names Dup1, so a refused Dup1 of the second file must not stay
    // reachable through the light either.
    second.Message().mutable_light(0)->add_excludedobject("Dup1");
    SceneFolder folder;
    folder.Write("first.sss", first);
    folder.Write("second.sss", second);
    Scene scene(nullptr);
    scene.LoadScene("first.sss", nullptr);
    // Pointers from the first load, to show that the second load keeps these objects and does not
    // replace them.
    Object* dup1 = scene.GetObject("Dup1");
    Object* dup2 = scene.GetObject("Dup2");
    scene.LoadScene("second.sss", nullptr);
    EXPECT_EQ(scene.objects.count("Dup1"), 1u);
    EXPECT_EQ(scene.objects.count("Dup2"), 1u);
    EXPECT_EQ(scene.GetObject("Dup1"), dup1);
    EXPECT_EQ(scene.GetObject("Dup2"), dup2);
    ASSERT_NE(scene.GetObject("Keep"), nullptr);
    // Keep's parent is the refused Dup2 of the second file, so Keep ends up below the root.
    EXPECT_EQ(scene.GetObject("Keep")->parent, scene.root);
    // Every node under the root is one the scene owns.
    std::set<Object*> owned;
    for (auto& entry : scene.objects) owned.insert(entry.second);
    // A refused object still linked below the root would be a child that objects does not hold.
    for (Object* child : scene.root->children) EXPECT_EQ(owned.count(child), 1u) << child;
    // Update walks the whole tree, so a deleted object left in it would be read here.
    scene.root->Update();
}

TEST(SceneLoad, CamerasTakeTheirParametersFromTheProjection) {
    SceneFolder folder;
    folder.Write("cams.sss", Landscape());
    Scene scene(nullptr);
    scene.LoadScene("cams.sss", nullptr);
    Camera* perspective = scene.GetCamera("Camera01_1");
    // Each camera parameter is read back from the projection matrix given in the file; the far
    // plane is compared with the widest tolerance.
    EXPECT_NEAR(perspective->fieldOfView, 0.8f, 1e-5);
    EXPECT_NEAR(perspective->aspectRatio, 1.6f, 1e-5);
    EXPECT_NEAR(perspective->nearPlane, 5, 1e-3);
    EXPECT_NEAR(perspective->farPlane, 15000, 2);
    EXPECT_FALSE(perspective->orthographic);
    Camera* ortho = scene.GetCamera("Camera02_1");
    EXPECT_TRUE(ortho->orthographic);
    EXPECT_NEAR(ortho->orthoWidth, 200, 1e-3);
    EXPECT_NEAR(ortho->orthoHeight, 100, 1e-3);
    EXPECT_NEAR(ortho->nearPlane, 1, 1e-4);
    EXPECT_NEAR(ortho->farPlane, 1001, 1e-2);
    // The orthographic camera still gets a field of view: twice the arctangent of 50, half of its
    // orthoHeight of 100.
    EXPECT_NEAR(ortho->fieldOfView, 2 * std::atan(50.0f), 1e-5);

    // Identity world: view diag(1, 1, -1, 1); mirrored: diag(1, -1, 1, 1).
    Camera plain("Plain");
    plain.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(plain.view._33, -1);
    EXPECT_FLOAT_EQ(plain.view._22, 1);
    // Setting reflected moves the negated axis from z to y.
    plain.reflected = true;
    plain.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(plain.view._22, -1);
    EXPECT_FLOAT_EQ(plain.view._33, 1);
}

TEST(SceneLoad, ParsedAheadNamesMatchWithoutCase) {
    SceneFolder folder;
    SceneFile units;
    units.AddObject("Villager", "", Identity());
    folder.Write("units.SSS", units);
    Scene scene(nullptr);
    // ParseSceneFile puts the file into parsedScenes ahead of any load; for this file it returns
    // 1.
    EXPECT_EQ(scene.ParseSceneFile("units.SSS"), 1u);
    std::remove((folder.folder + "/units.SSS").c_str());
    // Served from the store: the file is gone from the disk.
    scene.LoadScene("Units.sss", nullptr);
    // "Units.sss" differs from "units.SSS" only in case and still finds the stored parse.
    EXPECT_NE(scene.GetGeomObject("Villager"), nullptr);
    // The load takes its entry out of the store.
    EXPECT_TRUE(scene.parsedScenes.empty());

    // A missing file builds nothing.
    scene.LoadScene("missing.sss", nullptr);
    // Only Villager from the earlier load is counted.
    EXPECT_EQ(scene.objects.size(), 1u);
}

TEST(SceneLoad, MeshesRefuseRecordsTheyCannotTrust) {
    // Each case damages one field of an otherwise valid one-triangle record; every one must yield
    // an empty mesh, with no vertices and no faces.
    struct Case {
        const char* what;
        std::function<void(ScenePack::Mesh&)> damage;
    };
    const Case cases[] = {
        {"short vertex bytes", [](ScenePack::Mesh& m) { m.mutable_vertices()->resize(40); }},
        {"index past the vertices", [](ScenePack::Mesh& m) { (*m.mutable_indices())[4] = 9; }},
        {"short index bytes", [](ScenePack::Mesh& m) { m.set_numindices(30); }},
        {"too many vertices", [](ScenePack::Mesh& m) { m.set_numvertices(70000); }},
        {"negative count", [](ScenePack::Mesh& m) { m.set_numvertices(-3); }},
        {"unknown format", [](ScenePack::Mesh& m) { m.set_vertexformat(0x4); }},
        {"bone slot past the palette",
         [](ScenePack::Mesh& m) {
             // The skinned vertex names bone slot 5 while the mesh has one bone.
             m.set_vertexformat(kSkinnedTex1);
             MeshData skinned = Triangle("Mat", kSkinnedTex1);
             skinned.vertices[0].bones[0] = 5;
             m.set_vertices(EncodeVertices(kSkinnedTex1, skinned.vertices));
             m.add_bone()->set_name("Bone");
         }},
        {"palette index past the palette",
         [](ScenePack::Mesh& m) {
             // The one bone asks for palette index 3, past a palette of one.
             m.set_vertexformat(kSkinnedTex1);
             m.set_vertices(EncodeVertices(kSkinnedTex1, Triangle("Mat", kSkinnedTex1).vertices));
             ScenePack::Bone* bone = m.add_bone();
             bone->set_name("Bone");
             bone->set_index(3);
         }},
    };
    for (const Case& c : cases) {
        SceneFile file;
        auto& object = file.AddObject("Thing", "", Identity());
        ScenePack::Mesh& mesh = AddMesh(AddMeshFrame(object, 0), Triangle());
        c.damage(mesh);
        ScenePack::Scene& message = file.Message();
        // The mesh is built straight from the record, without a device or a scene.
        Mesh built(message.geomobject(0).meshframe(0).mesh(0), nullptr, nullptr, 0, true);
        // Both counts at zero show the whole record was refused, not partly built.
        EXPECT_EQ(built.GetFullVertexCount(), 0u) << c.what;
        EXPECT_EQ(built.GetFaceCount(), 0u) << c.what;
    }
    // The undamaged record builds.
    SceneFile file;
    auto& object = file.AddObject("Thing", "", Identity());
    AddMesh(AddMeshFrame(object, 0), Triangle());
    Mesh built(file.Message().geomobject(0).meshframe(0).mesh(0), nullptr, nullptr, 0, true);
    // One triangle: 3 vertices and 1 face, so the zeros above come from the damage and not from
    // the builder.
    EXPECT_EQ(built.GetFullVertexCount(), 3u);
    EXPECT_EQ(built.GetFaceCount(), 1u);
}
