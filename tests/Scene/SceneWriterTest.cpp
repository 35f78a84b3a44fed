// The scene-file writer: what it writes must be what the format says, since
// every fixture and the landscape are made with it.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "SceneWriter.h"

using namespace SceneWriter;

namespace {

float FloatAt(const std::string& bytes, size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

MeshData Triangle(int format) {
    MeshData mesh;
    mesh.vertexFormat = format;
    mesh.material = "Mat";
    for (int i = 0; i < 3; ++i) {
        Vertex v;
        v.position[0] = static_cast<float>(i);
        v.normal[2] = 1;
        v.uv[0][0] = 0.25f * i;
        v.uv[1][1] = 0.5f * i;
        v.weights[0] = 0.75f;
        v.bones[0] = 2;
        v.bones[1] = 7;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2};
    return mesh;
}

}  // namespace

TEST(SceneWriter, WritesEveryRecordKindAndReadsBack) {
    SceneFile scene;
    scene.AddImage("a.tga", EncodeTga(2, 1, {0xFF102030u, 0x80405060u}));
    auto& material = scene.AddMaterial("Mat", MaterialColors::White());
    AddTextureMap(material, "Diffuse", "a.tga", 0, AddressModes(kClamp, kClamp));
    auto& root = scene.AddObject("Root", "", Translation(1, 2, 3));
    AddMatrixKey(*root.mutable_object(), 33, Translation(2, 2, 3));
    auto& child = scene.AddObject("Child", "Root", Identity());
    AddMesh(AddMeshFrame(child, 0), Triangle(kSkinnedTex2));
    scene.AddLight("Sun", ScenePack::Light::POINT, Translation(0, 0, 100));
    scene.AddCamera("Camera01_1", CameraWorld({0, -10, 5}, {0, 0, 0}),
                    PerspectiveFovLH(0.8f, 1.6f, 5, 15000));
    scene.SetAmbient({1, 1, 1, 1});

    std::string bytes, error;
    ASSERT_TRUE(scene.Serialize(&bytes, &error)) << error;
    // The image record comes first, as in the shipped files.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x0A);

    ScenePack::Scene read;
    ASSERT_TRUE(read.ParseFromString(bytes));
    ASSERT_EQ(read.geomobject_size(), 2);
    EXPECT_EQ(read.geomobject(1).object().parentname(), "Root");
    EXPECT_EQ(read.geomobject(0).object().animtimeend(), 33);
    EXPECT_FALSE(read.geomobject(0).object().has_parentname());
    EXPECT_EQ(read.material(0).texturemap(0).addressmodes(), 40);
    EXPECT_EQ(read.camera(0).projectionmatrix().values_size(), 16);

    const ScenePack::Mesh& mesh = read.geomobject(1).meshframe(0).mesh(0);
    ASSERT_EQ(mesh.vertices().size(), 3u * 56u);
    // Position, three weights, four bone bytes, normal, two sets.
    const std::string& v = mesh.vertices();
    EXPECT_FLOAT_EQ(FloatAt(v, 56 + 0), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(v, 56 + 12), 0.75f);
    EXPECT_EQ(static_cast<unsigned char>(v[56 + 24]), 2);
    EXPECT_EQ(static_cast<unsigned char>(v[56 + 25]), 7);
    EXPECT_FLOAT_EQ(FloatAt(v, 56 + 36), 1.0f);    // normal z
    EXPECT_FLOAT_EQ(FloatAt(v, 56 + 40), 0.25f);   // u of set 0
    EXPECT_FLOAT_EQ(FloatAt(v, 56 + 52), 0.5f);    // v of set 1
    EXPECT_EQ(mesh.indices(), std::string("\0\0\1\0\2\0", 6));
}

TEST(SceneWriter, RefusesWhatTheFormatCannotHold) {
    MeshData tooMany = Triangle(kPositionNormal);
    tooMany.vertices.resize(65536);
    MeshData pastEnd = Triangle(kPositionNormal);
    pastEnd.indices = {0, 1, 3};
    MeshData badFormat = Triangle(0x142);
    MeshData badBone = Triangle(kSkinnedTex1);
    badBone.bones = {{"Bone", 256}};
    for (const MeshData* mesh : {&tooMany, &pastEnd, &badFormat, &badBone}) {
        ScenePack::MeshFrame frame;
        EXPECT_THROW(AddMesh(frame, *mesh), std::invalid_argument);
        EXPECT_EQ(frame.mesh_size(), 0);
    }
    ScenePack::ObjectProperties object;
    AddMatrixKey(object, 0, Identity());
    EXPECT_THROW(AddMatrixKey(object, 0, Identity()), std::invalid_argument);

    // A record left incomplete on purpose is reported, not written.
    SceneFile scene;
    scene.Message().add_material()->set_name("NoColours");
    std::string bytes, error;
    EXPECT_FALSE(scene.Serialize(&bytes, &error));
    EXPECT_NE(error.find("diffuse"), std::string::npos) << error;
}

TEST(SceneWriter, CameraWorldTurnsIntoTheExpectedView) {
    // Looking from (0,-10,0) along +y with z up: in the left-handed world
    // -x is on the right. Rows right, up, back (the player negates it), eye.
    Matrix m = CameraWorld({0, -10, 0}, {0, 0, 0});
    const float expected[16] = {-1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -10, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-6f) << i;
}
