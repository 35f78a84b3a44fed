// The object graph at run time: render-queue order, hierarchy and static
// objects, billboards, cloning, removal, modifiers and tuning bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Engine/Camera.h"
#include "Engine/FarObject.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/ObjectInspector.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "SceneTestSupport.h"
#include "ScenePack/Scene.pb.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

// A queue part that records its id when drawn; priority and sortKey are set in the constructor,
// and PrepareSortKey does nothing, so the queue sorts on exactly those values.
struct FakePart : RenderQueueObjectPart {
    FakePart(int p, float k, std::vector<int>* log, int id) : log(log), id(id) {
        priority = p;
        sortKey = k;
    }
    void Render() override { log->push_back(id); }
    void PrepareSortKey() override {}
    std::vector<int>* log;
    int id;
};

// Hands the queue a fixed list of parts by index.
struct FakeObject : RenderQueueObject {
    std::vector<FakePart*> parts;
    int GetPartCount() override { return static_cast<int>(parts.size()); }
    RenderQueueObjectPart* GetPart(int i) override { return parts[size_t(i)]; }
};

// Object A has mesh frames at 0 and 100 for animation, a child Hand, and a camera parented to it;
// the light's name holds a space and a dot, which the tuning tests look up as Sun_Light_01.
SceneFile Villager() {
    SceneFile file;
    file.AddMaterial("Mat", MaterialColors::White());
    auto& body = file.AddObject("A", "", Translation(1, 0, 0));
    AddMesh(AddMeshFrame(body, 0), Triangle());
    AddMesh(AddMeshFrame(body, 100), Triangle());
    auto& hand = file.AddObject("Hand", "A", Identity());
    AddMesh(AddMeshFrame(hand, 0), Triangle());
    file.AddCamera("HeadCam", Identity(), PerspectiveFovLH(1, 1, 1, 100), "A");
    file.AddLight("Sun Light.01", ScenePack::Light::POINT, Translation(0, 0, 50));
    return file;
}

}  // namespace

TEST(RenderQueue, OrdersByPriorityThenKey) {
    std::vector<int> log;
    // Lower priority is drawn first and, within equal priority, the lower key: sky (99000) first
    // whatever its key, then near (key 1) and farther (key 5) at 100000, then glass at 200000
    // despite its key of -9, giving 3, 1, 2, 4.
    FakePart near(100000, 1, &log, 1), farther(100000, 5, &log, 2), sky(99000, 1e9f, &log, 3),
        glass(200000, -9, &log, 4);
    FakeObject a, b;
    a.parts = {&farther, &near};
    b.parts = {&glass, &sky};
    RenderQueue queue;
    queue.Add(&a);
    queue.Add(&b);
    queue.Render();
    EXPECT_EQ(log, (std::vector<int>{3, 1, 2, 4}));
    // Twice added, twice drawn; removing a stranger changes nothing.
    FakeObject stranger;
    FakePart lone(1, 1, &log, 9);
    stranger.parts = {&lone};
    queue.Remove(&stranger);
    queue.Add(&a);
    // a's two parts added twice plus b's two make 6; one Remove of a takes out one addition's two
    // parts, leaving 4.
    EXPECT_EQ(queue.GetSize(), 6u);
    queue.Remove(&a);
    EXPECT_EQ(queue.GetSize(), 4u);

    FarObject farObject(nullptr);
    // A FarObject hands out the same part for any index; after PrepareSortKey its priority is
    // 99000, the value the sky part used above.
    EXPECT_EQ(farObject.GetPart(0), farObject.GetPart(5));
    farObject.PrepareSortKey();
    EXPECT_EQ(farObject.priority, 99000);
}

// Update uses parent's worldMatrix as set (x = 10) and puts the child's local x = 3 on it, but
// only once the child is no longer static: 0 before ClearStatic, 13 after.
TEST(ObjectGraph, StaticObjectsAndChildren) {
    Object parent("P"), child("C");
    parent.AddChild(&child);
    child.localMatrix._41 = 3;
    child.isStatic = true;
    parent.worldMatrix._41 = 10;
    parent.Update();
    EXPECT_FLOAT_EQ(child.worldMatrix._41, 0);  // static: not recomputed
    child.ClearStatic();
    parent.Update();
    EXPECT_FLOAT_EQ(child.worldMatrix._41, 13);
    parent.RemoveChild(&child);
    // hasChildren goes false once the last child is removed.
    EXPECT_FALSE(parent.hasChildren);
}

// The camera sits at (0, -10, 7) and the ray at (5, 0, 0): the flat direction to the camera is
// (-5, -10, 0), and the camera's height of 7 is left out.
TEST(ObjectGraph, CylindricalBillboardTurnsItsYAxisToTheCamera) {
    Camera camera("Cam");
    camera.worldMatrix._41 = 0;
    camera.worldMatrix._42 = -10;
    camera.worldMatrix._43 = 7;
    Object::SetCamera(&camera);
    ScenePack::ObjectProperties record;
    record.set_name("bb_Ray01");
    SetMatrix(record.add_matrixframe()->mutable_matrix(), Translation(5, 0, 0));
    Object ray(record);
    ray.billboard = true;  // the scene sets it for "bb_" names
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ray.UpdateWorldTransform(identity);
    // The camera is a static setting of Object; it is cleared before the local camera goes out of
    // scope.
    Object::SetCamera(nullptr);
    // Local z stays up, local y points at the camera in the xy plane.
    EXPECT_NEAR(ray.worldMatrix._33, 1, 1e-5);
    D3DXVECTOR3 y(ray.worldMatrix._21, ray.worldMatrix._22, ray.worldMatrix._23);
    D3DXVECTOR3 toCamera(-5, -10, 0);
    D3DXVec3Normalize(&toCamera, &toCamera);
    EXPECT_NEAR(D3DXVec3Dot(&y, &toCamera), 1, 1e-4);
    EXPECT_NEAR(ray.worldMatrix._41, 5, 1e-5);

    // The camera straight above: no direction to turn to, no NaN.
    camera.worldMatrix._41 = 5;
    camera.worldMatrix._42 = 0;
    Object::SetCamera(&camera);
    ray.UpdateWorldTransform(identity);
    Object::SetCamera(nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&ray.worldMatrix._11)[i]));
    EXPECT_NEAR(ray.worldMatrix._11, 1, 1e-6);
}

TEST(SceneObjects, CloningSharesWhatItMaySharesAndOwnsTheRest) {
    // In debug timer mode the test sets the time itself through SetTime.
    SetDebugTimerMode();
    SceneFolder folder;
    folder.Write("v.sss", Villager());
    Scene scene(nullptr);
    scene.LoadScene("v.sss", nullptr);
    GeomObject* source = scene.GetGeomObject("A");
    ASSERT_NE(source, nullptr);
    source->isStatic = true;
    // The suffix is added to the clone's name, to its material's name and to the names of its
    // children.
    GeomObject* clone = source->Clone("_2", &scene, nullptr, true, true, true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->name, "A_2");
    EXPECT_EQ(clone->GetMesh(0)->GetMaterial()->GetName(), "Mat_2");
    EXPECT_NE(scene.GetMaterial("Mat_2"), nullptr);
    // A clone of a static object is not static: it moves and animates.
    EXPECT_FALSE(clone->isStatic);
    // Children of every kind come along.
    EXPECT_NE(scene.GetGeomObject("Hand_2"), nullptr);
    EXPECT_NE(scene.GetCamera("HeadCam_2"), nullptr);
    EXPECT_EQ(scene.GetCamera("HeadCam_2")->parent, clone);
    // Deep meshes: own vertex range, shared index range.
    EXPECT_NE(clone->GetMesh(0)->GetVertexRange(), source->GetMesh(0)->GetVertexRange());
    EXPECT_EQ(clone->GetMesh(0)->GetIndexRange(), source->GetMesh(0)->GetIndexRange());
    // The mesh frames are shared; the clone keeps them after the source goes.
    ASSERT_EQ(clone->meshFrames.size(), 2u);
    EXPECT_EQ(clone->meshFrames[1].meshes[0], source->meshFrames[1].meshes[0]);
    // The source is removed and deleted before the clone animates, so the shared frame-100 mesh
    // must outlive it.
    scene.RemoveObject(source);
    delete source;
    clone->StartMeshAnimation(0, 100, 0, 1, -1, false);
    GetGlobalTimer()->SetTime(0.05f);
    clone->UpdateAnimation();
    EXPECT_EQ(clone->meshFrames[1].meshes[0]->GetCount(), 3u);

    // Same suffix again: the name is taken, the clone is refused and gone.
    GeomObject* hand = scene.GetGeomObject("Hand_2");
    size_t children = clone->children.size();
    // An empty suffix keeps the name "Hand_2", which is already taken, so Clone returns null and
    // attaches nothing to clone.
    EXPECT_EQ(hand->Clone("", &scene, clone, false, true, false), nullptr);
    EXPECT_EQ(clone->children.size(), children);
}

// RemoveObject takes the object out of the name map, the render queue, its parent's children and
// the light lists; deleting it is left to the caller.
TEST(SceneObjects, RemovedObjectsLeaveEveryList) {
    SceneFolder folder;
    folder.Write("v.sss", Villager());
    TuningControl tuning;
    Scene scene(nullptr);
    scene.LoadScene("v.sss", nullptr);
    scene.BindTuning(&tuning, "Scene.");
    GeomObject* hand = scene.GetGeomObject("Hand");
    Object* parent = hand->parent;
    size_t queued = scene.renderQueue.GetSize();
    scene.RemoveObject(hand);
    EXPECT_EQ(scene.GetGeomObject("Hand"), nullptr);
    // Hand's one mesh was one queue entry.
    EXPECT_EQ(scene.renderQueue.GetSize(), queued - 1);
    EXPECT_EQ(std::count(parent->children.begin(), parent->children.end(), hand), 0);
    delete hand;
    Object* light = scene.GetObject("Sun Light.01");
    ASSERT_NE(light, nullptr);
    scene.RemoveObject(light);
    EXPECT_TRUE(scene.lights.empty());
    EXPECT_TRUE(scene.lightManager->GetLights().empty());
    delete light;
    // Nothing left points at the removed objects: no tuning handler, no list.
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Enable", 1) = 0;
    tuning.CallAllChangeHandlers();
    scene.Update();
}

// "Sun Light.01" is bound under the tuning name Sun_Light_01, its space and dot each made an
// underscore.
TEST(SceneObjects, LightTuningUsesTheTuningName) {
    SceneFolder folder;
    folder.Write("v.sss", Villager());
    TuningControl tuning;  // outlives the scene, as the program's does
    Scene scene(nullptr);
    scene.LoadScene("v.sss", nullptr);
    scene.BindTuning(&tuning, "Scene.");
    Light* light = scene.lights.at(0);
    EXPECT_TRUE(light->IsEnabled());
    // An Enable value of 0.5 turns the light off and 0.51 turns it back on, so it must lie above
    // 0.5 to enable.
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Enable", 1) = 0.5f;
    tuning.CallAllChangeHandlers();
    EXPECT_FALSE(light->IsEnabled());
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Enable", 1) = 0.51f;
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Color.g", 1) = 0.5f;
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Color.b", 1) = 0;
    tuning.CallAllChangeHandlers();
    EXPECT_TRUE(light->IsEnabled());
    // Color.g shows in Specular and Color.b in Diffuse, so the tuned colour reaches both; Diffuse
    // alpha stays 1.
    EXPECT_FLOAT_EQ(light->GetLight().Specular.g, 0.5f);
    EXPECT_FLOAT_EQ(light->GetLight().Diffuse.b, 0);
    EXPECT_FLOAT_EQ(light->GetLight().Diffuse.a, 1);
}

TEST(SceneObjects, TuningHandlersDoNotOutliveTheScene) {
    SceneFolder folder;
    folder.Write("v.sss", Villager());
    TuningControl tuning;
    {
        // The scene is destroyed at the end of this block while tuning lives on.
        Scene scene(nullptr);
        scene.LoadScene("v.sss", nullptr);
        scene.BindTuning(&tuning, "Scene.");
    }
    // A handler left behind would write into the deleted light: the
    // sanitizer run of the suite reports that write as a use after free.
    tuning.GetValueRefWithDefault("Scene.Sun_Light_01.Enable", 1) = 0;
    tuning.CallAllChangeHandlers();
}

TEST(Modifiers, RotationAndNoise) {
    SetDebugTimerMode();
    Object wheel("Wheel");
    CRotationModifier rotation;
    rotation.mode = 0;
    rotation.SetSpeed(0);
    wheel.worldMatrix._41 = 4;
    rotation.Apply(&wheel);
    // Mode 0 at speed 0 leaves the rotation at identity.
    EXPECT_FLOAT_EQ(wheel.worldMatrix._11, 1);  // stopped
    rotation.SetSpeed(1);
    rotation.timer.SetTime(3.14159265f / 2);
    wheel.isStatic = true;
    rotation.Apply(&wheel);
    // At speed 1 and time pi/2 the turn is 90 degrees, so _11 (its cosine) is 0, while the
    // translation of 4 is kept; Apply also clears isStatic, so the changed matrix is taken up.
    EXPECT_NEAR(wheel.worldMatrix._11, 0, 1e-5);
    EXPECT_NEAR(wheel.worldMatrix._41, 4, 1e-5);  // spins about its own axis
    EXPECT_FALSE(wheel.isStatic);

    CNoiseTranslation noise;
    noise.SetStrength(0, 0, 0);
    Object boat("Boat");
    noise.Apply(&boat);
    // Zero strength leaves the boat at the origin.
    EXPECT_FLOAT_EQ(boat.worldMatrix._41, 0);
    EXPECT_EQ(noise.GetName(), "NoiseTranslation");
}

// The second frame moves every vertex 1 along x and turns the normal toward x; halfway data
// between frames 0 and 1000 is blended per vertex.
TEST(SceneObjects, MeshFramesBlendPositionsAndNormals) {
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(0);
    SceneFile file;
    file.AddMaterial("Mat", MaterialColors::White());
    auto& fish = file.AddObject("Fish", "", Identity());
    MeshData first = Triangle(), second = Triangle();
    for (Vertex& v : second.vertices) {
        v.position[0] += 1;
        v.normal[0] = 1;
        v.normal[2] = 0;
    }
    AddMesh(AddMeshFrame(fish, 0), first);
    AddMesh(AddMeshFrame(fish, 1000), second);
    ScenePack::Scene message = file.Message();
    GeomObject object(message.geomobject(0), nullptr);
    // Nothing moves before the animation starts.
    object.UpdateAnimation();
    object.StartMeshAnimation(0, 1000, 0, 1, -1, false);
    GetGlobalTimer()->SetTime(0.25f);
    object.UpdateAnimation();
    Mesh* mesh = object.GetMesh(0);
    const BYTE* data = static_cast<const BYTE*>(mesh->GetVertexRange()->GetData(false));
    float x, nx, nz;
    std::memcpy(&x, data, 4);
    std::memcpy(&nx, data + 12, 4);
    std::memcpy(&nz, data + 20, 4);
    // At time 0.25 the weight is 0.25: x goes from -0.5 to -0.25, nx from 0 to 0.25 and nz from 1
    // to 0.75; the blended normal is left unnormalized. The three floats are read at offsets 0, 12
    // and 20, past the three position floats.
    EXPECT_NEAR(x, -0.5f + 0.25f, 1e-5);
    EXPECT_NEAR(nx, 0.25f, 1e-5);
    EXPECT_NEAR(nz, 0.75f, 1e-5);
    // The meshes of an animated object are rewritten every frame.
    EXPECT_TRUE(mesh->GetVertexUsage() & D3DUSAGE_DYNAMIC);
    // Start and end equal, or reversed: nothing happens.
    GeomObject still(message.geomobject(0), nullptr);
    still.StartMeshAnimation(500, 500, 0, 1, -1, false);
    // With start equal to end the clock never runs.
    EXPECT_FALSE(still.meshClock.running);
}

// Objects register on construction and deregister on destruction; deleting B leaves A and C in
// that order and also clears a selection that pointed at B.
TEST(ObjectInspector, RegistryKeepsOrderAndForgetsTheDead) {
    ObjectInspector* inspector = GetObjectInspector();
    size_t before = inspector->registeredObjects.size();
    GeomObject a("A"), c("C");
    GeomObject* b = new GeomObject("B");
    // Registered in construction order: A, C, B.
    inspector->selectedObject = b;
    delete b;
    ASSERT_EQ(inspector->registeredObjects.size(), before + 2);
    EXPECT_EQ(inspector->registeredObjects[before], static_cast<CObjectInformation*>(&a));
    EXPECT_EQ(inspector->registeredObjects[before + 1], static_cast<CObjectInformation*>(&c));
    // A destroyed selection is not left dangling for the user camera.
    EXPECT_EQ(inspector->selectedObject, nullptr);
}
