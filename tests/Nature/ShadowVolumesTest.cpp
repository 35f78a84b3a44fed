// Shade boxes: planes from a box mesh, the inside test, which group decides,
// the fade of the factors and the material copies it writes.
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "GroundFixture.h"
#include "SceneTestSupport.h"
#include "ShadowVolumes.h"

using namespace units_test;

namespace {

// A closed box of 12 triangles, every face normal (p1-p0)x(p2-p0) pointing
// into the box, as the scene's boxes are authored.
SceneWriter::MeshData Box(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    // Corner i takes hi or lo per bit: bit 0 picks x, bit 1 picks y and bit 2 picks z, so i = 5
    // (binary 101) is (hi.x, lo.y, hi.z); the quads below rely on this numbering.
    SceneWriter::MeshData mesh;
    for (int i = 0; i < 8; ++i) {
        SceneWriter::Vertex v;
        v.position[0] = (i & 1) ? hi.x : lo.x;
        v.position[1] = (i & 2) ? hi.y : lo.y;
        v.position[2] = (i & 4) ? hi.z : lo.z;
        mesh.vertices.push_back(v);
    }
    // Each quad lists the four corners of one face in order around it, e.g. {0, 1, 3, 2} is the z
    // = lo face; it is split into the triangles (q0, q1, q2) and (q0, q2, q3).
    const uint16_t quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    const D3DXVECTOR3 centre = (lo + hi) * 0.5f;
    auto at = [&](uint16_t i) {
        const auto& p = mesh.vertices[i].position;
        return D3DXVECTOR3(p[0], p[1], p[2]);
    };
    // The winding is chosen per triangle instead of being written by hand: if the normal has a
    // non-negative dot product with the vector to the centre, it already points inward; otherwise
    // the last two indices swap. For lo = -1 and hi = 1, triangle (0, 1, 3) gives e1 = (2,0,0) and
    // e2 = (2,2,0), so n = (0,0,4); with in = (1,1,1) the dot product is 4, so it is kept.
    for (const auto& q : quads) {
        const uint16_t tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (const auto& t : tris) {
            D3DXVECTOR3 e1 = at(t[1]) - at(t[0]), e2 = at(t[2]) - at(t[0]), n;
            D3DXVec3Cross(&n, &e1, &e2);
            const D3DXVECTOR3 in = centre - at(t[0]);
            if (D3DXVec3Dot(&n, &in) >= 0)
                mesh.indices.insert(mesh.indices.end(), {t[0], t[1], t[2]});
            else
                mesh.indices.insert(mesh.indices.end(), {t[0], t[2], t[1]});
        }
    }
    return mesh;
}

// Every Update sees a frame of step seconds (0.1 unless changed), so fades advance by a known
// amount per call while the absolute time stays 0.
class FixedStep : public CTimer {
public:
    double GetTime() override { return 0.0; }
    double GetFrameTime() override { return step; }
    double step = 0.1;
};

struct ShadowVolumesFixture : ::testing::Test {
    Scene scene{nullptr};
    FixedStep clock;

    // Overwrites the whole world matrix with a pure translation, then hands the raw pointer to the
    // scene, which holds it from then on.
    GeomObject* Add(std::unique_ptr<GeomObject> object, const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0)) {
        D3DXMatrixTranslation(&object->worldMatrix, at.x, at.y, at.z);
        GeomObject* raw = object.release();
        EXPECT_TRUE(scene.AddObject(raw));
        return raw;
    }
    // The box is built around its local origin and moved by at, so its world extent is lo + at to
    // hi + at.
    GeomObject* Volume(const std::string& name, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi,
                       const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0)) {
        return Add(Ground(name, {Box(lo, hi)}), at);
    }
    // A person: one mesh whose material has grey colours.
    GeomObject* Person(const std::string& name, Material* material, const D3DXVECTOR3& at) {
        GeomObject* person = Add(Ground(name, {scene_test::Triangle()}), at);
        person->GetMesh(0)->SetMaterial(material);
        return person;
    }
    // The grey diffuse of 0.5 is what the last test checks, to show that the shadow copies leave
    // this shared source unchanged.
    Material* SharedMaterial() {
        auto* material = new Material(Material(), "Cloth");
        material->GetColours().Diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1};
        return scene.AddMaterial(material);
    }
    // Writes only the translation row of the matrix (_41.._43), leaving any rotation or scale in
    // place.
    static void MoveTo(Object* object, float x, float y, float z) {
        object->worldMatrix._41 = x;
        object->worldMatrix._42 = y;
        object->worldMatrix._43 = z;
    }
};

}  // namespace

TEST_F(ShadowVolumesFixture, ABoxGivesSixWorldPlanesAndHoldsItsFacesButNotBeyond) {
    // The box spans 90..110 on x and -10..10 on y and z, so the cases at 110 and at the corner
    // (90, 10, -10) show that points on a face count as inside, while 110.5 lies outside.
    Volume("Shadow_Box01", D3DXVECTOR3(-10, -10, -10), D3DXVECTOR3(10, 10, 10), D3DXVECTOR3(100, 0, 0));
    ShadowVolumes volumes(&scene, &clock);
    ASSERT_TRUE(volumes.AddShadowVolume(0, "Shadow_Box01"));
    const ShadowVolume* volume = volumes.FindVolume("Shadow_Box01");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetPlanes().size(), 6u);
    EXPECT_EQ(volume->triangles.size(), 6u);
    EXPECT_FALSE(volume->GetObject()->visible);  // the box is never drawn
    // The box stands at x = 100 in the world.
    const struct {
        D3DXVECTOR3 p;
        bool inside;
    } cases[] = {
        {{100, 0, 0}, true},   {{110, 0, 0}, true},    {{90, 10, -10}, true}, {{110.5f, 0, 0}, false},
        {{0, 0, 0}, false},    {{100, 0, 10.5f}, false}, {{100, -10.5f, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volume->IsInside(c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
}

// A name with no object is refused and logged; an object without meshes is accepted with a
// warning. Using index 1 creates two groups, and group 0 stays empty after the refused add.
TEST_F(ShadowVolumesFixture, MissingBoxesAreRefusedAndABoxWithoutMeshHoldsNothing) {
    const size_t before = g_Log.GetText().size();
    ShadowVolumes volumes(&scene, &clock);
    EXPECT_FALSE(volumes.AddShadowVolume(0, "Shadow_Box07"));
    Add(std::make_unique<GeomObject>("House_Box01"));
    ASSERT_TRUE(volumes.AddShadowVolume(1, "House_Box01"));
    const std::string log = g_Log.GetText().substr(before);
    EXPECT_NE(log.find("Error: trying to add NULL as shadow volume. Volume name: \"Shadow_Box07\"\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("Warning: Shadow volume \"House_Box01\" must contain one mesh, but it has 0.\n"),
              std::string::npos) << log;
    EXPECT_EQ(volumes.GetGroupCount(), 2u);
    EXPECT_TRUE(volumes.GetGroup(0).empty());

    // An empty box would hold every point and darken the whole valley.
    volumes.SetMinFactor(1, 0.3f);
    volumes.SetFadeTime(1, 0.0f);
    GeomObject* person = Person("Miller", SharedMaterial(), D3DXVECTOR3(5, 5, 5));
    ShadedObject* shaded = volumes.AddShadowedObject(person, person);
    ASSERT_NE(shaded, nullptr);
    volumes.Update();
    EXPECT_EQ(shaded->ambientFactor, 1.0f);
    EXPECT_EQ(shaded->diffuseFactor, 1.0f);
}

TEST_F(ShadowVolumesFixture, TheFirstGroupThatHoldsThePointDecides) {
    Volume("House_Box01", D3DXVECTOR3(-50, -50, -50), D3DXVECTOR3(50, 50, 50));
    Volume("Shadow_Box01", D3DXVECTOR3(-5, -5, -5), D3DXVECTOR3(5, 5, 5));
    ShadowVolumes volumes(&scene, &clock);
    ASSERT_TRUE(volumes.AddShadowVolume(0, "Shadow_Box01"));
    ASSERT_TRUE(volumes.AddShadowVolume(1, "House_Box01"));
    volumes.SetMinFactor(0, 0.8f);
    volumes.SetFadeTime(0, 0.0f);
    volumes.SetMinFactor(1, 0.3f);
    volumes.SetFadeTime(1, 2.0f);
    GeomObject* person = Person("Miller", SharedMaterial(), D3DXVECTOR3(0, 0, 0));
    ShadedObject* shaded = volumes.AddShadowedObject(person, person);
    // The person at the origin is inside both boxes, and group 0, checked first, sets a minimum of
    // 0.8 with no fade.
    volumes.Update();
    // Inside both: the shadow box (group 0) with fade time 0 jumps at once.
    EXPECT_FLOAT_EQ(shaded->ambientFactor, 0.8f);
    EXPECT_EQ(shaded->diffuseFactor, 0.0f);
    EXPECT_EQ(shaded->fadeTime, 0.0f);
    // Only in the house: its fade time, 0.35 per second toward 0.3.
    MoveTo(person, 20, 0, 0);
    volumes.Update();
    EXPECT_EQ(shaded->fadeTime, 2.0f);
    EXPECT_NEAR(shaded->ambientFactor, 0.8f - 0.1f * 0.35f, 1e-5f);
    // Outside: back with the house's fade time, the diffuse factor at 1/T.
    MoveTo(person, 200, 0, 0);
    volumes.Update();
    EXPECT_NEAR(shaded->diffuseFactor, 0.05f, 1e-5f);
    EXPECT_EQ(shaded->fadeTime, 2.0f);
}

// With 0.1 s frames: 30 frames are 3 s, past the 2 s fade, so the factors rest at the target; 5
// frames are 0.5 s, giving ambient 1 - 0.35 * 0.5 = 0.825 and diffuse 1 - 0.5 * 0.5 = 0.75; 10
// frames at fade 0.31 s drive diffuse to 0 while ambient stays at 1; 20 frames are 2 s, past the 1
// s fade, so a minimum of -2 ends at 0.
TEST_F(ShadowVolumesFixture, FactorsFadeWithinTheirBoundsWhateverTheMinimum) {
    const struct {
        float minFactor, fadeTime;
        int frames;
        float ambient, diffuse;
    } cases[] = {
        {0.3f, 2.0f, 30, 0.3f, 0.0f},         // shipped house values, 3 s: at the target
        {0.3f, 2.0f, 5, 1.0f - 0.175f, 0.75f},  // halfway: 0.35/s ambient, 0.5/s diffuse
        {1.0000001f, 0.31f, 10, 1.0f, 0.0f},  // above 1 acts as 1; diffuse still falls
        {-2.0f, 1.0f, 20, 0.0f, 0.0f},        // below 0 acts as 0
        {0.5f, 0.0f, 1, 0.5f, 0.0f},          // fade time 0: one frame
    };
    for (const auto& c : cases) {
        // A fresh scene and volume set for each case makes every case start from factors of 1.
        Scene local(nullptr);
        GeomObject* box = Ground("Shadow_Box01", {Box(D3DXVECTOR3(-5, -5, -5), D3DXVECTOR3(5, 5, 5))}).release();
        ASSERT_TRUE(local.AddObject(box));
        ShadowVolumes volumes(&local, &clock);
        ASSERT_TRUE(volumes.AddShadowVolume(0, "Shadow_Box01"));
        volumes.SetMinFactor(0, c.minFactor);
        volumes.SetFadeTime(0, c.fadeTime);
        GeomObject* person = Ground("Miller", {scene_test::Triangle()}).release();
        ASSERT_TRUE(local.AddObject(person));
        person->GetMesh(0)->SetMaterial(local.AddMaterial(new Material(Material(), "Cloth")));
        ShadedObject* shaded = volumes.AddShadowedObject(person, person);
        // The bounds are checked after every frame, not only at the end, so an overshoot in an
        // intermediate frame would show.
        for (int i = 0; i < c.frames; ++i) {
            volumes.Update();
            EXPECT_GE(shaded->ambientFactor, 0.0f);
            EXPECT_LE(shaded->ambientFactor, 1.0f);
            EXPECT_GE(shaded->diffuseFactor, 0.0f);
            EXPECT_LE(shaded->diffuseFactor, 1.0f);
        }
        EXPECT_NEAR(shaded->ambientFactor, c.ambient, 1e-4f) << c.minFactor << " " << c.fadeTime;
        EXPECT_NEAR(shaded->diffuseFactor, c.diffuse, 1e-4f) << c.minFactor << " " << c.fadeTime;
    }
}

// Each added object gets its own material copy, named from the source plus "_ShadVol" and a
// counter that lives outside any instance, so the test reads the counter first.
TEST_F(ShadowVolumesFixture, EveryMeshGetsANumberedCopyWhoseColoursFade) {
    Volume("House_Box01", D3DXVECTOR3(-5, -5, -5), D3DXVECTOR3(5, 5, 5));
    ShadowVolumes volumes(&scene, &clock);
    ASSERT_TRUE(volumes.AddShadowVolume(0, "House_Box01"));
    volumes.SetMinFactor(0, 0.5f);
    volumes.SetFadeTime(0, 0.0f);
    Material* cloth = SharedMaterial();
    GeomObject* miller = Person("Miller", cloth, D3DXVECTOR3(0, 0, 0));
    GeomObject* wife = Person("Wife", cloth, D3DXVECTOR3(100, 0, 0));
    const int first = ShadowVolumes::GetCopyCounter();
    ShadedObject* a = volumes.AddShadowedObject("Miller", "Miller");
    ShadedObject* b = volumes.AddShadowedObject("Wife", "Wife");
    EXPECT_EQ(volumes.AddShadowedObject("Nobody", "Wife"), nullptr);
    EXPECT_EQ(volumes.AddShadowedObject("Wife", "Nowhere"), nullptr);
    ASSERT_TRUE(a && b);
    char name[32];
    // %02d pads the counter to two digits, e.g. 3 becomes "Cloth_ShadVol03".
    std::snprintf(name, sizeof(name), "Cloth_ShadVol%02d", first);
    EXPECT_EQ(miller->GetMesh(0)->GetMaterial()->GetName(), name);
    EXPECT_EQ(scene.GetMaterial(name), miller->GetMesh(0)->GetMaterial());
    std::snprintf(name, sizeof(name), "Cloth_ShadVol%02d", first + 1);
    EXPECT_EQ(wife->GetMesh(0)->GetMaterial()->GetName(), name);
    // The copies start white and unlit by specular or emissive light.
    EXPECT_EQ(a->baseColors.diffuse.r, 1.0f);
    EXPECT_EQ(a->baseColors.specular.r, 0.0f);

    // Miller sits inside the box with fade time 0, so one Update puts diffuse at 0 and ambient at
    // the minimum of 0.5 while alpha stays 1; the wife at x = 100 is outside the box and keeps a
    // diffuse of 1.
    volumes.Update();
    const D3DMATERIAL9& shaded = miller->GetMesh(0)->GetMaterial()->GetColours();
    EXPECT_EQ(shaded.Diffuse.r, 0.0f);
    EXPECT_EQ(shaded.Ambient.r, 0.5f);
    EXPECT_EQ(shaded.Diffuse.a, 1.0f);  // alpha stays
    EXPECT_EQ(wife->GetMesh(0)->GetMaterial()->GetColours().Diffuse.r, 1.0f);
    EXPECT_EQ(cloth->GetColours().Diffuse.r, 0.5f);  // the shared source is untouched
}
