// Small scene files that would cost the player its stack, its memory or its
// time: each is loaded in a child process of its own under a time limit, an
// address-space limit and a small stack, and must load within them. And the
// lifetimes between a scene and what points into it: a deleted camera, a
// removed object, a tuning tree that goes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../../platform/tests/support/BoundedChild.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Scene.h"
#include "Engine/TuningControl.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;
using scene_test::SceneFolder;

namespace {

// The sanitizers slow the loads down many times over: there the files are
// smaller and the limits wider, while the plain build shows the faults.
#ifdef QF_BOUNDED_CHILD_ASAN
const int kScale = 4;
const unsigned kSlowdown = 4;
#else
const int kScale = 1;
const unsigned kSlowdown = 1;
#endif

std::string Numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof(text), "%s%06d", prefix, i);
    return text;
}

// Reports a failed check of the child on its error output.
bool Check(bool condition, const std::string& what) {
    if (!condition) std::fprintf(stderr, "check failed: %s\n", what.c_str());
    return condition;
}

// Meshes without vertices: a few bytes each in the file.
void AddEmptyMeshes(ScenePack::GeomObject& object, int count, int frameMs = 0) {
    auto& frame = AddMeshFrame(object, frameMs);
    for (int i = 0; i < count; ++i) {
        ScenePack::Mesh* mesh = frame.add_mesh();
        mesh->set_vertexformat(kPositionNormal);
        mesh->set_numvertices(0);
        mesh->set_vertices("");
    }
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

// A parent chain tens of thousands of objects long: every walk of the
// hierarchy recursed once per level and overflowed the stack during the load.
// Objects past the depth bound go under the root, each with a log line, and
// every walk then stays shallow. Linking in name order also walked up the
// whole chain once per object.
TEST(SceneHostileFile, DeepParentChainIsCutAtTheDepthBound) {
    const int kChain = 60000 / kScale;
    SceneFile file;
    for (int i = 0; i < kChain; ++i) file.AddObject(Numbered("N", i), i ? Numbered("N", i - 1) : "", Identity());
    SceneFolder folder;
    folder.Write("chain.sss", file);
    bounded_child::Limits limits;
    limits.seconds = 60 * kSlowdown;
    limits.stackBytes = size_t(1) << 20;
    bounded_child::Outcome outcome = bounded_child::Run(
        [] {
            const size_t logStart = g_Log.GetText().size();
            Scene scene(nullptr);
            scene.LoadScene("chain.sss", nullptr);
            bool ok = Check(scene.objects.size() == size_t(kChain), "every object is kept");
            int deepest = 0;
            for (auto& entry : scene.objects) deepest = std::max(deepest, entry.second->GetDepth());
            ok &= Check(deepest == Object::kMaxDepth, "the deepest object lies at the bound");
            const size_t cuts = CountOf(g_Log.GetText().substr(logStart), "levels deep; the object is put under");
            ok &= Check(cuts == size_t(kChain / Object::kMaxDepth), "one log line per cut");
            // Every recursive walk, from the top of the first piece.
            GeomObject* top = scene.GetGeomObject(Numbered("N", 0));
            if (!Check(top != nullptr, "the chain's first object")) return false;
            for (int frame = 0; frame < 3; ++frame) scene.root->Update();
            scene.root->ClearStatic();
            top->SetVisible(false, true);
            D3DXVECTOR3 box;
            top->GetBoundingBoxMin(&box, true);
            top->StartMatrixAnimation(0, 100, 0, 1, -1, true, false);
            top->SetAnimationSpeed(2, true);
            top->IsAnimationStarted(true);
            top->SetStartAnimationFromParent(true, true);
            GeomObject* copy = top->Clone("_copy", &scene, nullptr, false, true, true);
            ok &= Check(copy != nullptr && scene.GetObject(Numbered("N", Object::kMaxDepth - 1) + "_copy"),
                        "the whole piece is cloned");
            // A copy hung below the deepest object would lie past the bound.
            Object* deepestObject = scene.GetObject(Numbered("N", Object::kMaxDepth - 1));
            ok &= Check(deepestObject && deepestObject->GetDepth() == Object::kMaxDepth, "the last of the piece");
            GeomObject* leaf = scene.GetGeomObject(Numbered("N", 5 * Object::kMaxDepth));
            ok &= Check(leaf && !leaf->Clone("_deep", &scene, static_cast<GeomObject*>(deepestObject), false, true,
                                              false),
                        "no clone past the bound");
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Three key frames 1 ms apart at the start and one at 4,190,000 ms lay out a
// grid of 16 MB; a hundred such objects in a file of a few kilobytes took
// 1.6 GB. The grids of one file share one budget.
TEST(SceneHostileFile, KeyFrameGridsShareOneBudgetPerFile) {
    const int kObjects = 100;
    SceneFile file;
    for (int i = 0; i < kObjects; ++i) {
        auto& object = file.AddObject(Numbered("Wide", i), "", Identity());
        AddMatrixKey(*object.mutable_object(), 1, Translation(1, 0, 0));
        AddMatrixKey(*object.mutable_object(), 4190000, Translation(2, 0, 0));
    }
    SceneFolder folder;
    folder.Write("grids.sss", file);
    bounded_child::Limits limits;
    limits.extraBytes = size_t(768) << 20;
    bounded_child::Outcome outcome = bounded_child::Run(
        [] {
            Scene scene(nullptr);
            scene.LoadScene("grids.sss", nullptr);
            int animated = 0;
            for (auto& entry : scene.objects) animated += entry.second->GetKeyFrameCount() > 1;
            // Two grids of 4.19 million slots fit the file's budget.
            bool ok = Check(animated == 2, "two objects keep their tracks, not " + std::to_string(animated));
            GeomObject* first = scene.GetGeomObject(Numbered("Wide", 0));
            if (!Check(first != nullptr, "the first object")) return false;
            first->StartMatrixAnimation(0, 4190000, 0, 1, -1, false, false);
            scene.root->Update();
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Loading is linear in the file: objects with ten thousand empty meshes
// between them (each takes a default material, whose effect observer was
// removed by a search through all the others), and exclusion lists of hundreds of
// thousands of names against many objects (a search of the list per object).
TEST(SceneHostileFile, LongListsLoadInLinearTime) {
    const int kMeshes = int(GeomObject::kMaxMeshesPerObject) / kScale, kObjects = 40000 / kScale,
              kNames = 400000 / kScale;
    const int kMeshObjects = int(GeomObject::kMaxMeshesPerFile / GeomObject::kMaxMeshesPerObject) - 1;
    SceneFile file;
    for (int k = 0; k < kMeshObjects; ++k) AddEmptyMeshes(file.AddObject(Numbered("Many", k), "", Identity()), kMeshes);
    for (int i = 0; i < kObjects; ++i) file.AddObject(Numbered("N", i), "", Identity());
    file.SetAmbient({0.5f, 0.5f, 0.5f, 1});
    auto& light = file.AddLight("Lamp", ScenePack::Light::POINT, Identity());
    auto* environment = file.Message().mutable_environment();
    for (int i = 0; i < kNames; ++i) {
        environment->add_ambientexcludedobject(Numbered("X", i));
        light.add_excludedobject(Numbered("Y", i));
    }
    environment->add_ambientexcludedobject(Numbered("N", 5));
    light.add_excludedobject(Numbered("N", 7));
    light.add_excludedobject(Numbered("N", 7));
    SceneFolder folder;
    folder.Write("lists.sss", file);
    bounded_child::Limits limits;
    // Far above what a linear load takes even under the sanitizers; the
    // quadratic one took many minutes.
    limits.seconds = 120 * kSlowdown;
    limits.extraBytes = size_t(1) << 30;
    bounded_child::Outcome outcome = bounded_child::Run(
        [] {
            Scene scene(nullptr);
            scene.LoadScene("lists.sss", nullptr);
            GeomObject* many = scene.GetGeomObject(Numbered("Many", kMeshObjects - 1));
            GeomObject* excluded = scene.GetGeomObject(Numbered("N", 5));
            GeomObject* lit = scene.GetGeomObject(Numbered("N", 6));
            GeomObject* unlit = scene.GetGeomObject(Numbered("N", 7));
            if (!Check(many && excluded && lit && unlit, "the objects load")) return false;
            bool ok = Check(many->GetNumMeshes() == size_t(kMeshes), "every mesh is kept");
            ok &= Check(!excluded->ambientOverride && lit->ambientOverride, "the ambient list applies");
            ok &= Check(unlit->excludedLights.size() == 1 && lit->excludedLights.empty(), "the light's list applies");
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// A file of 1.2 MB that holds one object of 200,000 empty meshes took 2 GiB:
// each mesh costs kilobytes. Meshes are bounded per object and, with the
// copies that mesh frames keep, charged to one budget per file; what does
// not fit is left out with a log line.
TEST(SceneHostileFile, MeshesAreBoundedPerObjectAndPerFile) {
    const size_t kPerObject = GeomObject::kMaxMeshesPerObject, kPerFile = GeomObject::kMaxMeshesPerFile;
    SceneFile file;
    AddEmptyMeshes(file.AddObject("A_Huge", "", Identity()), 200000 / kScale);
    // Two frames of the largest mesh count cost twice that; then the
    // objects until the budget runs out.
    auto& framed = file.AddObject("B_Framed", "", Identity());
    AddEmptyMeshes(framed, int(kPerObject), 0);
    AddEmptyMeshes(framed, int(kPerObject), 100);
    const int kFull = int(kPerFile / kPerObject) - 3;
    for (int i = 0; i < kFull + 2; ++i) AddEmptyMeshes(file.AddObject(Numbered("C_Full", i), "", Identity()), int(kPerObject));
    SceneFolder folder;
    folder.Write("meshes.sss", file);
    bounded_child::Limits limits;
    limits.seconds = 60 * kSlowdown;
    limits.extraBytes = size_t(512) << 20;
    bounded_child::Outcome outcome = bounded_child::Run(
        [kPerObject, kFull] {
            const size_t logStart = g_Log.GetText().size();
            Scene scene(nullptr);
            scene.LoadScene("meshes.sss", nullptr);
            GeomObject* huge = scene.GetGeomObject("A_Huge");
            GeomObject* framed = scene.GetGeomObject("B_Framed");
            GeomObject* last = scene.GetGeomObject(Numbered("C_Full", kFull - 1));
            GeomObject* over = scene.GetGeomObject(Numbered("C_Full", kFull));
            if (!Check(huge && framed && last && over, "every object loads")) return false;
            bool ok = Check(huge->GetNumMeshes() == kPerObject, "the huge object keeps the bound");
            ok &= Check(framed->GetNumMeshes() == kPerObject && framed->meshFrames.size() == 2,
                        "the framed object keeps its meshes and frames");
            ok &= Check(last->GetNumMeshes() == kPerObject, "the budget's last full object");
            ok &= Check(over->GetNumMeshes() == 0, "past the budget, no meshes");
            const std::string log = g_Log.GetText().substr(logStart);
            ok &= Check(log.find("ERROR: object A_Huge has more meshes than can be loaded (" +
                                 std::to_string(200000 / kScale) + "); only the first 1024 are kept") !=
                            std::string::npos,
                        "the cut is logged");
            ok &= Check(log.find("ERROR: object " + Numbered("C_Full", kFull) + " has more meshes") != std::string::npos,
                        "the budget's end is logged");
            scene.root->Update();
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Mesh frames draw on the same budget: an object whose frames would not fit
// keeps its first frame and is not animated.
TEST(SceneHostileFile, MeshFramesBeyondTheBudgetAreLeftOut) {
    SceneFile file;
    auto& framed = file.AddObject("Framed", "", Identity());
    const int kFrames = 40;
    for (int f = 0; f < kFrames; ++f) AddEmptyMeshes(framed, 1000, f * 100);
    auto& small = file.AddObject("Small", "", Identity());
    AddEmptyMeshes(small, 2, 0);
    AddEmptyMeshes(small, 2, 100);
    SceneFolder folder;
    folder.Write("frames.sss", file);
    Scene scene(nullptr);
    scene.LoadScene("frames.sss", nullptr);
    GeomObject* object = scene.GetGeomObject("Framed");
    GeomObject* other = scene.GetGeomObject("Small");
    ASSERT_TRUE(object && other);
    EXPECT_EQ(1000u, object->GetNumMeshes());
    EXPECT_TRUE(object->meshFrames.empty());
    EXPECT_NE(std::string::npos, g_Log.GetText().find("ERROR: object Framed has more mesh frames than can be loaded"));
    EXPECT_EQ(2u, other->meshFrames.size()) << "what fits after it still loads";
}

// The maps keep the scene's camera between frames; a camera deleted with its
// scene was read (and written) by the next scene's first update.
TEST(SceneLifetimes, DeletedCameraLeavesNoMapPointingAtIt) {
    Scene scene(nullptr);  // sets the maps' view-matrix function
    Camera* camera = new Camera("Camera01_1");
    D3DXMatrixTranslation(&camera->view, 5, 6, 7);
    EnvironmentMap::SetCamera(camera);
    ProjectionMap::SetCamera(camera);
    ProjectionMap::SetProjector(camera);
    Object::SetCamera(camera);
    delete camera;
    EXPECT_EQ(EnvironmentMap::GetCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetCamera(), nullptr);
    EXPECT_EQ(ProjectionMap::GetProjector(), nullptr);
    EXPECT_EQ(Object::GetCamera(), nullptr);
    // A projection map's next update finds no camera and keeps its
    // transform (it read the freed camera's view).
    ProjectionMap map;
    const D3DXMATRIX before = map.GetTransform();
    map.UpdateTransform();
    EXPECT_EQ(0, std::memcmp(&before, &map.GetTransform(), sizeof(D3DXMATRIX)));
}

// A removed object is the caller's, who may delete it at once: its children
// stay in the scene, under the root, and the frame's walk still reaches them.
TEST(SceneLifetimes, RemovedObjectsChildrenMoveUnderTheRoot) {
    Scene scene(nullptr);
    GeomObject* parent = new GeomObject("Parent");
    ASSERT_TRUE(scene.AddObject(parent));
    GeomObject* child = new GeomObject("Child");
    parent->AddChild(child);
    ASSERT_TRUE(scene.AddObject(child));
    scene.RemoveObject(parent);
    EXPECT_EQ(scene.GetObject("Parent"), nullptr);
    EXPECT_EQ(child->parent, scene.root);
    EXPECT_TRUE(parent->children.empty());
    delete parent;
    EXPECT_EQ(scene.GetObject("Child"), child);
    scene.root->Update();
    EXPECT_EQ(child->GetDepth(), 1);
}

// The scene does not own the tuning tree it is bound to and may outlive it:
// it then lets go of the tree instead of removing its handlers from it.
TEST(SceneLifetimes, SceneOutlivesItsTuningTree) {
    Scene scene(nullptr);
    ASSERT_TRUE(scene.AddObject(new Light("Lamp")));
    TuningControl* tuning = new TuningControl();
    scene.BindTuning(tuning, "Scene.");
    EXPECT_EQ(scene.GetTuningControl(), tuning);
    delete tuning;
    EXPECT_EQ(scene.GetTuningControl(), nullptr);
    // A reloaded effect and the scene's end reach for the tree no more.
    scene.OnEffectUpdate(std::weak_ptr<Effect>());
    Object* lamp = scene.GetObject("Lamp");
    scene.RemoveObject(lamp);
    delete lamp;
}
