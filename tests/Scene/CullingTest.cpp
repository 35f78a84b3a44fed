// The static-object octree and the occluders on a loaded scene: objects out
// of view are culled node by node, an object behind an occluder quad is
// hidden from either side, and the drawn objects are counted.
#include <gtest/gtest.h>

#include "../Graphics/GraphicsTestDevice.h"

#include "Engine/Camera.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/OccluderManager.h"
#include "Engine/OctreeManager.h"
#include "Engine/Scene.h"
#include "SceneTestSupport.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

// Eight objects 30 units out along the axes and diagonals, all beyond the ±20 region of
// RegionPlanes, so the octree should cull each one.
const char* const kFar[] = {"Far1", "Far2", "Far3", "Far4", "Far5", "Far6", "Far7", "Far8"};
const float kFarAt[8][2] = {{30, 5}, {-30, 5}, {5, 30}, {5, -30}, {30, 30}, {-30, -30}, {30, -30}, {-30, 30}};

// All objects lie in one region seen from z = -10. Near (-10, 10, 0) is in view and off the quad.
// Hidden (0, 0, 5) is straight behind the 4 x 4 wall. Beside (5, 0, 5) is outside the wall's
// shadow. The shadow's edge at z = 5 is 2 * 15 / 10 = 3, the wall's half-width scaled by distance.
SceneFile Field()
{
    SceneFile scene;
    scene.AddMaterial("Mat", MaterialColors::White());
    for (int i = 0; i < 8; ++i)
        AddMesh(AddMeshFrame(scene.AddObject(kFar[i], "", Translation(kFarAt[i][0], kFarAt[i][1], 0)), 0), Triangle());
    AddMesh(AddMeshFrame(scene.AddObject("Near", "", Translation(-10, 10, 0)), 0), Triangle());
    AddMesh(AddMeshFrame(scene.AddObject("Hidden", "", Translation(0, 0, 5)), 0), Triangle());
    AddMesh(AddMeshFrame(scene.AddObject("Beside", "", Translation(5, 0, 5)), 0), Triangle());
    // The quad's shadow reaches x = 3 at z = 5: this one sticks out of it.
    AddMesh(AddMeshFrame(scene.AddObject("Straddle", "", Translation(3, 0, 5)), 0), Triangle());
    // A 4 x 4 quad at z = 0 (the triangle's box, scaled).
    AddMesh(AddMeshFrame(scene.AddObject("WallOccluder01", "", Scaling(4, 4, 1)), 0), Triangle());
    // A "quad" without extent in x: no area.
    MeshData edge;
    // Every corner has x = 0, so this mesh's box is flat in x. AddOccluder refuses it and logs its
    // name.
    edge.material = "Mat";
    for (const auto& p : {std::array<float, 3>{0, -1, -1}, {0, 1, -1}, {0, 0, 1}}) {
        Vertex v;
        v.position[0] = p[0], v.position[1] = p[1], v.position[2] = p[2];
        edge.vertices.push_back(v);
    }
    edge.indices = {0, 1, 2};
    // Placed far outside the region. The octree tests exclude it, so the index holds 8 far + Near,
    // Hidden, Beside, Straddle + the wall = 13 records.
    AddMesh(AddMeshFrame(scene.AddObject("EdgeOccluder01", "", Translation(50, 50, 0)), 0), edge);
    return scene;
}

// Inward planes of the box x, y in [-20, 20], z in [-15, 15].
void RegionPlanes(D3DXPLANE planes[6])
{
    // Inward planes: (1, 0, 0, 20) keeps x + 20 >= 0, that is x >= -20. The others bound x, y at
    // 20 and z at 15 the same way.
    planes[0] = D3DXPLANE(1, 0, 0, 20);
    planes[1] = D3DXPLANE(-1, 0, 0, 20);
    planes[2] = D3DXPLANE(0, 1, 0, 20);
    planes[3] = D3DXPLANE(0, -1, 0, 20);
    planes[4] = D3DXPLANE(0, 0, 1, 15);
    planes[5] = D3DXPLANE(0, 0, -1, 15);
}

// Each test gets a freshly written and loaded scene, so moves made by one test do not leak into
// another.
class CullingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Write("field.sss", Field());
        scene.LoadScene("field.sss", nullptr);
        // Computes the world matrices that the octree, the occluders and Occluded all read.
        scene.root->Update();
    }
    // Occluded uses the render-state singleton, so it is dropped after each test.
    void TearDown() override { CRenderStateManager::DestroyInstance(); }

    // Each object here has a single mesh, index 0. IsOccluded gets no matrix, so the object's
    // world matrix is first put into the render-state cache as D3DTS_WORLD. The answer is then
    // read back through GetOccluded.
    bool Occluded(const char* name)
    {
        GeomObject* object = scene.GetGeomObject(name);
        CRenderStateManager::GetInstance()->SetTransform(D3DTS_WORLD, &object->worldMatrix);
        Mesh* mesh = object->GetMesh(0);
        mesh->SetOccluderSet(&occluders);
        mesh->IsOccluded(nullptr);
        return mesh->GetOccluded();
    }

    SceneFolder folder;
    Scene scene{nullptr};
    OccluderManager occluders;
};

}  // namespace

TEST_F(CullingTest, OctreeCullsWholeNodesOutsideTheView)
{
    D3DXPLANE planes[6];
    RegionPlanes(planes);
    // Both tree kinds must cull exactly the same objects.
    for (int kind : {COctreeManager::KindOctree, COctreeManager::KindQuadtree}) {
        COctreeManager octree(&scene);
        octree.AddExcludedStaticObject("EdgeOccluder01");
        octree.Build(kind, 3);
        ASSERT_EQ(octree.GetRecordCount(), 13u) << kind;
        // A quadtree splits only in x and y: every child keeps the root's z span.
        if (kind == COctreeManager::KindQuadtree)
            for (size_t i = 0; i < octree.GetRoot()->GetChildCount(); ++i) {
                EXPECT_EQ(octree.GetRoot()->GetChild(i)->minimum.z, octree.GetRoot()->minimum.z);
                EXPECT_EQ(octree.GetRoot()->GetChild(i)->maximum.z, octree.GetRoot()->maximum.z);
            }
        octree.Cull(planes);
        for (const char* name : kFar)
            EXPECT_TRUE(scene.GetGeomObject(name)->octreeCulled) << name << " kind " << kind;
        for (const char* name : {"Near", "Hidden", "Beside", "Straddle"})
            EXPECT_FALSE(scene.GetGeomObject(name)->octreeCulled) << name << " kind " << kind;
        // Exactly the eight far objects; the in-view objects and the wall stay.
        EXPECT_EQ(octree.CountCulled(), 8u);
        // Switched off, nothing stays culled and nothing is culled.
        octree.SetEnabled(false);
        EXPECT_EQ(octree.CountCulled(), 0u);
        octree.Cull(planes);
        EXPECT_EQ(octree.CountCulled(), 0u);
    }
    // Depth 0: one leaf with every record, partly in view: nothing is culled.
    COctreeManager flat(&scene);
    flat.Build(COctreeManager::KindOctree, 0);
    flat.Cull(planes);
    EXPECT_EQ(flat.CountCulled(), 0u);
    EXPECT_EQ(flat.GetRoot()->GetChildCount(), 0u);
}

TEST_F(CullingTest, MovedObjectsLeaveTheIndex)
{
    D3DXPLANE planes[6];
    RegionPlanes(planes);
    COctreeManager octree(&scene);
    octree.Build(COctreeManager::KindOctree, 3);
    const size_t before = octree.GetRecordCount();
    GeomObject* far = scene.GetGeomObject("Far1");
    EXPECT_TRUE(far->isStatic);
    // ClearStatic alone takes Far1 out of the index, with no rebuild. It sits at (30, 5), so it
    // would otherwise be culled.
    far->ClearStatic();
    EXPECT_EQ(octree.GetRecordCount(), before - 1);
    EXPECT_FALSE(far->isStatic);
    octree.Cull(planes);
    EXPECT_FALSE(far->octreeCulled) << "no longer indexed, no longer culled";
    // LogMark collects log text written after its creation. An unknown name is only logged, and
    // the call returns normally.
    graphics_test::LogMark mark;
    octree.AddExcludedStaticObject("NoSuchThing");
    EXPECT_NE(mark.Since().find("Error at function COctreeManager::AddExcludedStaticObject no object with name "
                                "NoSuchThing"),
              std::string::npos);
}

TEST_F(CullingTest, OccluderHidesWhatIsBehindItFromEitherSide)
{
    Camera camera("Viewer");
    D3DXPLANE planes[6];
    RegionPlanes(planes);
    graphics_test::LogMark mark;
    EXPECT_TRUE(occluders.AddOccluder(scene.GetGeomObject("WallOccluder01")));
    EXPECT_FALSE(occluders.AddOccluder(scene.GetGeomObject("EdgeOccluder01")));
    EXPECT_NE(mark.Since().find("EdgeOccluder01"), std::string::npos);
    ASSERT_EQ(occluders.GetOccluders().size(), 1u);

    // Seen from z = -10 in front of the wall, only the wall makes a volume.
    occluders.Update(D3DXVECTOR3(0, 0, -10), planes, &camera);
    ASSERT_EQ(occluders.GetVolumes().size(), 1u);
    EXPECT_TRUE(Occluded("Hidden"));
    EXPECT_FALSE(Occluded("Beside"));
    // Straddle's triangle reaches past the shadow's edge at x = 3, so it is not wholly hidden.
    EXPECT_FALSE(Occluded("Straddle")) << "partly visible around the edge";
    EXPECT_FALSE(Occluded("Near"));

    // From the other side the windings flip; what is behind the quad from
    // there is hidden, what was hidden before is in front now.
    occluders.Update(D3DXVECTOR3(0, 0, 20), planes, &camera);
    // Seen from z = 20, Hidden at z = 5 lies between the viewer and the wall.
    EXPECT_FALSE(Occluded("Hidden"));
    GeomObject* hidden = scene.GetGeomObject("Hidden");
    D3DXMATRIX back;
    D3DXMatrixTranslation(&back, 0, 0, -5);
    // Occluded reads worldMatrix directly, so setting it moves the object without a node update.
    // At z = -5 it is now behind the wall.
    hidden->worldMatrix = back;
    EXPECT_TRUE(Occluded("Hidden"));

    // A quad out of view makes no volume.
    D3DXPLANE elsewhere[6];
    RegionPlanes(elsewhere);
    // Keeps -x - 10 >= 0, only x <= -10. The wall spans x in [-2, 2], so it is wholly out of view.
    elsewhere[1] = D3DXPLANE(-1, 0, 0, -10);  // only x < -10 is in view
    occluders.Update(D3DXVECTOR3(0, 0, -10), elsewhere, &camera);
    EXPECT_TRUE(occluders.GetVolumes().empty());
}

TEST_F(CullingTest, DrawnObjectsAreThoseNeitherCulledNorOccluded)
{
    Camera camera("Viewer");
    D3DXPLANE planes[6];
    RegionPlanes(planes);
    COctreeManager octree(&scene);
    octree.AddExcludedStaticObject("EdgeOccluder01");
    octree.Build(COctreeManager::KindOctree, 3);
    octree.Cull(planes);
    occluders.AddOccluder(scene.GetGeomObject("WallOccluder01"));
    occluders.Update(D3DXVECTOR3(0, 0, -10), planes, &camera);
    std::vector<std::string> drawn;
    for (const char* name : {"Far1", "Far2", "Far3", "Far4", "Far5", "Far6", "Far7", "Far8", "Near", "Hidden",
                             "Beside", "Straddle"})
        if (!scene.GetGeomObject(name)->octreeCulled && !Occluded(name))
            drawn.push_back(name);
    // The far eight are culled by the octree and Hidden by the wall. The rest stay in the order of
    // the name list.
    EXPECT_EQ(drawn, (std::vector<std::string>{"Near", "Beside", "Straddle"}));
}
