// scenepack check: a good scene passes, and each broken rule is listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "../../platform/tests/support/BoundedChild.h"

#include "SceneCheck.h"
#include "SceneTestSupport.h"
#include "ScenePack/Scene.pb.h"

using namespace SceneWriter;
using scene_test::SceneFolder;
using scene_test::Triangle;

namespace {

// Builds a scene that breaks no rule. The damage cases below index into it by position: geometric
// object 0 is Thing, 1 is Bone and 2 is Skin, and the three AddObject calls must keep this order.
SceneFile Good() {
    SceneFile scene;
    std::vector<uint32_t> pixels(4, 0xFF808080u);
    scene.AddImage("grey.tga", EncodeTga(2, 2, pixels));
    auto& material = scene.AddMaterial("Mat", MaterialColors::White());
    AddTextureMap(material, "Diffuse", "grey.tga");
    auto& object = scene.AddObject("Thing", "Scene Root", Identity());
    AddMesh(AddMeshFrame(object, 0), Triangle());
    // The "does not follow" case rewrites the time of Thing's second matrix key to 0, so this key
    // at 100 is what gives it a later key to put out of order.
    AddMatrixKey(*object.mutable_object(), 100, Translation(1, 0, 0));
    // Bone hangs under Thing, so the "own ancestor" case, which sets Thing's parent to Bone,
    // closes a two-object loop.
    scene.AddObject("Bone", "Thing", Identity());
    auto& skinned = scene.AddObject("Skin", "", Identity());
    MeshData skin = Triangle("Mat", kSkinnedTex1);
    // A palette of one bone at index 0; the "outside its palette" case moves it to index 4.
    skin.bones = {{"Bone", 0}};
    AddMesh(AddMeshFrame(skinned, 0), skin);
    scene.AddLight("Sun", ScenePack::Light::DIRECTIONAL, Identity());
    // The projection matrix holds 16 values; the "not 16" case appends a seventeenth.
    scene.AddCamera("Camera01_1", CameraWorld({0, -5, 1}, {0, 0, 0}), PerspectiveFovLH(0.9f, 4 / 3.f, 0.01f, 1000));
    return scene;
}

}  // namespace

TEST(SceneCheck, GoodSceneHasNoProblem) {
    SceneFolder folder;
    folder.Write("good.sss", Good());
    // Each problem becomes its own failure, so a broken good scene shows every complaint at once.
    std::vector<std::string> problems = SceneCheck::CheckFile(folder.folder + "/good.sss");
    for (const std::string& p : problems) ADD_FAILURE() << p;
    std::string dump;
    ASSERT_TRUE(SceneCheck::Dump(folder.folder + "/good.sss", &dump));
    // Dump counts the three geometric objects and prints Bone indented beneath its parent Thing.
    EXPECT_NE(dump.find("geometric objects: 3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    Bone (geometry"), std::string::npos) << dump;
    // Named as on Windows: another case and a backslash.
    for (const std::string& p : SceneCheck::CheckFile(folder.folder + "\\GOOD.SSS")) ADD_FAILURE() << p;
    // A path in another case and with a backslash must still find good.sss.
    EXPECT_TRUE(SceneCheck::Dump(folder.folder + "\\Good.Sss", &dump));
}

TEST(SceneCheck, EachBrokenRuleIsListed) {
    struct Case {
        const char* expected;
        // Damage edits the parsed message directly, so it can build states that the SceneFile
        // helpers would not produce.
        std::function<void(ScenePack::Scene&)> damage;
    };
    const Case cases[] = {
        {"is defined twice", [](ScenePack::Scene& s) { *s.add_geomobject() = s.geomobject(0); }},
        {"neither embedded", [](ScenePack::Scene& s) { s.mutable_material(0)->mutable_texturemap(0)->set_texture(0, "x.dds"); }},
        {"unknown map kind", [](ScenePack::Scene& s) { s.mutable_material(0)->mutable_texturemap(0)->set_typename_("Shiny"); }},
        {"vertex bytes", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->mutable_vertices()->resize(10); }},
        {"past the vertices", [](ScenePack::Scene& s) { (*s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->mutable_indices())[0] = 7; }},
        {"does not exist", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_materialname("Nope"); }},
        {"not one of the scene formats", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->set_vertexformat(0x142); }},
        {"names no object", [](ScenePack::Scene& s) { s.mutable_geomobject(2)->mutable_meshframe(0)->mutable_mesh(0)->mutable_bone(0)->set_name("Ghost"); }},
        {"outside its palette", [](ScenePack::Scene& s) { s.mutable_geomobject(2)->mutable_meshframe(0)->mutable_mesh(0)->mutable_bone(0)->set_index(4); }},
        {"does not follow", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_object()->mutable_matrixframe(1)->set_time(0); }},
        {"not 16", [](ScenePack::Scene& s) { s.mutable_camera(0)->mutable_projectionmatrix()->add_values(1); }},
        {"own ancestor", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_object()->set_parentname("Bone"); }},
        {"missing required fields", [](ScenePack::Scene& s) { s.mutable_material(0)->clear_power(); }},
        {"no key frame", [](ScenePack::Scene& s) { s.mutable_geomobject(1)->mutable_object()->clear_matrixframe(); }},
        {"animTimeEnd", [](ScenePack::Scene& s) { s.mutable_geomobject(0)->mutable_object()->set_animtimeend(5); }},
    };
    SceneFolder folder;
    for (const Case& c : cases) {
        // Each case starts again from a fresh good scene, so that exactly one rule is broken per
        // file.
        ScenePack::Scene message = Good().Message();
        c.damage(message);
        // SerializePartialAsString lets the "missing required fields" case write a message that
        // lacks a required field, which a full serialize would not accept.
        std::string bytes = message.SerializePartialAsString();
        folder.Write("bad.sss", bytes);
        std::vector<std::string> problems = SceneCheck::CheckFile(folder.folder + "/bad.sss");
        bool found = false;
        // A substring match in any problem is enough; other problems that follow from the same
        // damage are allowed.
        for (const std::string& p : problems) found = found || p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.expected << " not among " << ::testing::PrintToString(problems);
    }
    // Bytes that are no scene at all.
    folder.Write("junk.sss", std::string("\x0A\xFF\xFF\xFF\x0F", 5));
    // Undecodable input must give at least one problem, not an empty list that reads as a pass.
    EXPECT_FALSE(SceneCheck::CheckFile(folder.folder + "/junk.sss").empty());
}

// The check loads textures as the player does, on a device: a 2048-wide
// texture (which the loader retries at half size when it fails) loads, and a
// texture whose bytes are no image is listed.
TEST(SceneCheck, TexturesLoadOnADeviceAndABrokenOneIsListed) {
    // Adds a 2048 x 4 texture to the good scene and makes it used: the Sky material maps it, and
    // the SkyBox mesh uses that material, so the check has to load it.
    auto scene = [](const std::string& bytes) {
        SceneFile file = Good();
        file.AddImage("wide.tga", bytes);
        auto& sky = file.AddMaterial("Sky", MaterialColors::White());
        ScenePack::TextureMap& map = AddTextureMap(sky, "Diffuse", "wide.tga");
        map.set_width(2048);
        map.set_height(4);
        AddMesh(AddMeshFrame(file.AddObject("SkyBox", "", Identity()), 0), Triangle("Sky"));
        return file;
    };
    SceneFolder folder;
    // 2048 * 4 pixels, matching the declared width and height, so this scene must load with no
    // problem.
    folder.Write("wide.sss", scene(EncodeTga(2048, 4, std::vector<uint32_t>(2048 * 4, 0xFF3060A0u))));
    std::vector<std::string> problems = SceneCheck::CheckFile(folder.folder + "/wide.sss");
    for (const std::string& p : problems) ADD_FAILURE() << p;

    // 64 bytes of 'x' are no image, and the problem must name the texture file.
    folder.Write("broken.sss", scene(std::string(64, 'x')));
    problems = SceneCheck::CheckFile(folder.folder + "/broken.sss");
    bool listed = false;
    for (const std::string& p : problems) listed = listed || p.find("wide.tga") != std::string::npos;
    EXPECT_TRUE(listed) << ::testing::PrintToString(problems);
}

// What the loader refuses is listed: an environment map asking for a
// 2048-edge cube over six 1 x 1 images is made small, and the check says so
// instead of "OK".
TEST(SceneCheck, ARequestTheLoaderRefusesIsListed) {
    SceneFile file = Good();
    const char* const faces[] = {"f0.tga", "f1.tga", "f2.tga", "f3.tga", "f4.tga", "f5.tga"};
    for (const char* face : faces) file.AddImage(face, EncodeTga(1, 1, {0xFF808080u}));
    auto& shiny = file.AddMaterial("Shiny", MaterialColors::White());
    ScenePack::TextureMap& map = AddTextureMap(shiny, "Environment", faces[0]);
    // AddTextureMap gives the first face and this loop appends the other five, making the six
    // faces of the cube.
    for (int i = 1; i < 6; ++i) map.add_texture(faces[i]);
    map.set_width(2048);
    map.set_height(2048);
    AddMesh(AddMeshFrame(file.AddObject("Ball", "", Identity()), 0), Triangle("Shiny"));
    SceneFolder folder;
    folder.Write("shiny.sss", file);
    std::vector<std::string> problems = SceneCheck::CheckFile(folder.folder + "/shiny.sss");
    // The whole loader message is matched, so the problem must carry the texture name and the
    // refused size.
    bool listed = false;
    for (const std::string& p : problems)
        listed = listed || p.find("loader: ERROR: texture f0.tga: the map asks for 2048 x 2048") != std::string::npos;
    EXPECT_TRUE(listed) << ::testing::PrintToString(problems);
}

// The rule that parent chains end at the root walks each chain once: a chain
// of 40,000 objects took minutes when every object walked its whole chain.
TEST(SceneCheck, LongParentChainIsCheckedInLinearTime) {
    // A single chain: N0 has no parent and each later object hangs under the one before it, 40,000
    // levels deep.
    SceneFile file;
    for (int i = 0; i < 40000; ++i)
        file.AddObject("N" + std::to_string(i), i ? "N" + std::to_string(i - 1) : "", Identity());
    // And a loop at its end is still found.
    file.AddObject("LoopA", "LoopB", Identity());
    // The chain is free of loops, so only LoopA and LoopB may report, each as its own ancestor.
    file.AddObject("LoopB", "LoopA", Identity());
    std::string bytes;
    ASSERT_TRUE(file.Serialize(&bytes));
    bounded_child::Limits limits;
    limits.seconds = 20;
    // The check runs in a child process limited to 20 seconds; a walk of the whole chain for each
    // object would exceed that limit.
    bounded_child::Outcome outcome = bounded_child::Run(
        [&bytes] {
            std::vector<std::string> problems = SceneCheck::CheckBytes(bytes);
            int loops = 0;
            for (const std::string& p : problems) loops += p.find("is its own ancestor") != std::string::npos;
            // Requiring exactly two problems also proves the long chain itself raises none.
            if (loops != 2 || problems.size() != 2) {
                // Only the child's true or false comes back, so the problem list is printed on its
                // error output for diagnosis.
                std::fprintf(stderr, "problems: %s\n", ::testing::PrintToString(problems).c_str());
                return false;
            }
            return true;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
