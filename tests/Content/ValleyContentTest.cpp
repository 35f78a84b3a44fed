// The generated valley against every name, pattern and rule the engine relies
// on. The names are written out here on purpose: a rename on either side must
// fail this test, not pass silently as a pattern that matches nothing.
#include <gtest/gtest.h>

#include <Engine/PatternMatch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SceneExport.h"
#include "ScenePack/Scene.pb.h"
#include "Valley.h"

namespace {

// The whole file is read as bytes. A file that cannot be opened yields an empty string, which
// later checks then reject.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines as the engine's string-list reader splits them: at runs of CR/LF.
std::vector<std::string> ReadList(const std::string& name) {
    // Empty lines vanish, so "a\r\n\r\nb" gives just "a" and "b". Blanks inside a line are kept.
    std::string text = ReadAll(std::string(QF_CONTENT_DIR) + "/" + name);
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!cur.empty()) lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // A last line without a trailing line break is still kept.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// Translation sits in elements 12 to 14, and World multiplies a child's matrix by its parent's on
// the right. Points are therefore row vectors, transformed by the child first and then by each
// ancestor.
struct M4 {
    float m[16];
    float Tx() const { return m[12]; }
    float Ty() const { return m[13]; }
    float Tz() const { return m[14]; }
};
M4 ToM4(const ScenePack::Matrix& mx) {
    M4 r{};
    // Values missing from a short matrix stay 0, and any values past the sixteenth are ignored.
    for (int i = 0; i < 16 && i < mx.values_size(); ++i) r.m[i] = mx.values(i);
    return r;
}
M4 Mul(const M4& a, const M4& b) {
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i * 4 + j] += a.m[i * 4 + k] * b.m[k * 4 + j];
    return r;
}

struct V {
    float p[3], n[3], uv0[2], uv1[2];
};
// Gives the byte size of one vertex for each format the scenes may use. An unknown format gives 0,
// which Vertices treats as having no vertices and MeshesUseAllowedFormatsAndValidIndices rejects.
int VertexSize(int fvf) {
    switch (fvf) {
        case 0x12: return 24;
        case 0x112: return 32;
        case 0x212: return 40;
        case 0x111C: return 48;
        case 0x121C: return 56;
        default: return 0;
    }
}
std::vector<V> Vertices(const ScenePack::Mesh& mesh) {
    std::vector<V> out;
    int size = VertexSize(mesh.vertexformat());
    const std::string& b = mesh.vertices();
    if (size == 0) return out;
    // Position is read at byte 0 and the normal at 12. The first UV pair is read at 24 when a
    // vertex has at least 32 bytes, and the second at 32 when it has at least 40. Bytes beyond
    // that in the 48- and 56-byte formats are skipped, and a trailing partial vertex is ignored.
    for (size_t at = 0; at + size <= b.size(); at += size) {
        V v{};
        std::memcpy(v.p, b.data() + at, 12);
        std::memcpy(v.n, b.data() + at + 12, 12);
        if (size >= 32) std::memcpy(v.uv0, b.data() + at + 24, 8);
        if (size >= 40) std::memcpy(v.uv1, b.data() + at + 32, 8);
        out.push_back(v);
    }
    return out;
}
std::vector<uint16_t> Indices(const ScenePack::Mesh& mesh) {
    // Each index takes two bytes copied in host byte order, and an odd trailing byte is dropped.
    std::vector<uint16_t> out(mesh.indices().size() / 2);
    std::memcpy(out.data(), mesh.indices().data(), out.size() * 2);
    return out;
}

class Valley : public ::testing::Test {
protected:
    // Both scenes are parsed once for the whole suite and shared by every test. A parse failure is
    // only recorded in the flags, which BothFilesParseWithEveryRequiredField asserts.
    static void SetUpTestSuite() {
        land_ = new ScenePack::Scene;
        sky_ = new ScenePack::Scene;
        landOk_ = land_->ParseFromString(ReadAll(std::string(QF_VALLEY_DIR) + "/Quillfern.SSS"));
        skyOk_ = sky_->ParseFromString(ReadAll(std::string(QF_VALLEY_DIR) + "/Skybox2048.sss"));
    }
    static void TearDownTestSuite() {
        delete land_;
        delete sky_;
    }
    // Searches geometry objects only, not cameras or lights, and returns the first exact match or
    // nullptr.
    static const ScenePack::GeomObject* Find(const std::string& name) {
        for (const auto& o : land_->geomobject())
            if (o.object().name() == name) return &o;
        return nullptr;
    }
    // Uses the engine's whole-name matcher, so a pattern must cover the entire name:
    // "Wheel_side.*" matches "Wheel_side01", while "Wheel_side" alone would not.
    static std::vector<const ScenePack::GeomObject*> Matching(const std::string& pattern) {
        std::vector<const ScenePack::GeomObject*> out;
        for (const auto& o : land_->geomobject())
            if (Utils::MatchesWholeName(pattern, o.object().name(), true)) out.push_back(&o);
        return out;
    }
    static const ScenePack::Material* FindMaterial(const std::string& name) {
        for (const auto& m : land_->material())
            if (m.name() == name) return &m;
        return nullptr;
    }
    // Starts from the object's first key and multiplies by each ancestor's first key on the right.
    // It stops at a parent that is not a geometry object, such as "Scene Root", or after 32
    // levels. With identity rotations, a child at (1,0,0) under a parent at (0,0,5) ends at
    // (1,0,5).
    static M4 World(const std::string& name) {
        M4 w = ToM4(Find(name)->object().matrixframe(0).matrix());
        std::string parent = Find(name)->object().parentname();
        for (int depth = 0; depth < 32 && Find(parent); ++depth) {
            w = Mul(w, ToM4(Find(parent)->object().matrixframe(0).matrix()));
            parent = Find(parent)->object().parentname();
        }
        return w;
    }
    static ScenePack::Scene* land_;
    static ScenePack::Scene* sky_;
    static bool landOk_, skyOk_;
};
ScenePack::Scene* Valley::land_ = nullptr;
ScenePack::Scene* Valley::sky_ = nullptr;
bool Valley::landOk_ = false;
bool Valley::skyOk_ = false;

TEST_F(Valley, BothFilesParseWithEveryRequiredField) {
    ASSERT_TRUE(landOk_);
    ASSERT_TRUE(skyOk_);
    EXPECT_TRUE(land_->IsInitialized()) << land_->InitializationErrorString();
    EXPECT_TRUE(sky_->IsInitialized()) << sky_->InitializationErrorString();
    // Exactly one light is allowed, and its range and attenuation must equal these values to
    // within a few float units.
    ASSERT_EQ(land_->light_size(), 1);
    const auto& sun = land_->light(0);
    EXPECT_EQ(sun.object().name(), "Sun") << "the built-in tuning names it Scene.Sun";
    EXPECT_EQ(sun.type(), ScenePack::Light::POINT);
    EXPECT_FLOAT_EQ(sun.range(), 4e20f);
    EXPECT_FLOAT_EQ(sun.attenconst(), 0.01f);
    EXPECT_FLOAT_EQ(sun.attenlinear(), 1e-22f);
    EXPECT_TRUE(land_->has_environment());
}

TEST_F(Valley, NamesAreUniqueAndEveryParentExists) {
    std::set<std::string> names;
    // insert().second is false for a name already seen. The set is shared across geometry, cameras
    // and lights, so names must be unique across all three kinds.
    for (const auto& o : land_->geomobject()) EXPECT_TRUE(names.insert(o.object().name()).second) << o.object().name();
    for (const auto& c : land_->camera()) EXPECT_TRUE(names.insert(c.object().name()).second) << c.object().name();
    for (const auto& l : land_->light()) EXPECT_TRUE(names.insert(l.object().name()).second) << l.object().name();
    for (const auto& o : land_->geomobject()) {
        const std::string& p = o.object().parentname();
        // "Scene Root" is the only parent accepted that is not itself a geometry object.
        EXPECT_TRUE(p == "Scene Root" || Find(p)) << o.object().name() << " has parent " << p;
        EXPECT_GE(o.object().matrixframe_size(), 1) << o.object().name();
    }
}

TEST_F(Valley, EveryExactNameTheCodeLooksUpExists) {
    struct Want {
        const char* name;
        bool geometry;
    };
    const Want wanted[] = {
        {"Dummy_meter01", false}, {"Dummy_meter02", false}, {"Dummy_sound_river01", false},
        {"Dummy_sound_river02", false}, {"Dummy_sound_river03", false}, {"Dummy_sound_waterfall01", false},
        {"Wheel01", true}, {"Boat01", true}, {"Water_high01", true}, {"Water_low01", true},
        {"Waterfall01", true}, {"Water_middle01", true}, {"Waterfall_foam01", true},
        {"Water_middle_foam01", true}, {"Grass_Surface01", true}, {"Grass_Sample01", true},
        {"Grass_Sample02", true}, {"Grass_Sample03", true}, {"Bird01", true},
    };
    // The first missing name stops the test. Names flagged as geometry must also carry at least
    // one mesh frame, while the markers only need to exist.
    for (const Want& w : wanted) {
        const auto* o = Find(w.name);
        ASSERT_TRUE(o) << w.name;
        if (w.geometry) {
            EXPECT_GE(o->meshframe_size(), 1) << w.name;
        }
    }
    bool shadowCam = false;
    for (const auto& c : land_->camera()) shadowCam |= c.object().name() == "Cam_shadow01";
    EXPECT_TRUE(shadowCam);
    EXPECT_FALSE(Find("Grass_Sample04")) << "the grass code counts samples until the first gap";
}

TEST_F(Valley, EveryPatternTheCodeLooksUpMatches) {
    struct Want {
        const char* pattern;
        size_t atLeast;
    };
    const Want wanted[] = {
        {"Dummy_sound_woodpecker[0-9]{2}", 1}, {"Dummy_sound_birds[0-9]{2}", 1}, {"Wheel_side.*", 2},
        {".*_waterclip.*", 1}, {"bb_Ray\\d+", 70}, {"Shadow_[bB]ox\\d+", 1}, {"House_[bB]ox\\d+", 1},
        {".*underwater.*", 1}, {".*(far|Gristwheel_stone01).*", 1},
    };
    // Each pattern is a regular expression that must match at least the given number of geometry
    // objects. For example, the sun rays need 70 or more.
    for (const Want& w : wanted) EXPECT_GE(Matching(w.pattern).size(), w.atLeast) << w.pattern;
    // Every waterclip object must hang directly under Boat01.
    for (const auto* clip : Matching(".*_waterclip.*")) EXPECT_EQ(clip->object().parentname(), "Boat01");
}

TEST_F(Valley, MetreMarkersAreTenUnitsApart) {
    M4 a = World("Dummy_meter01"), b = World("Dummy_meter02");
    // This is the straight distance between the two world translations: (0,0,0) and (6,8,0) are 10
    // apart.
    float d = std::sqrt((a.Tx() - b.Tx()) * (a.Tx() - b.Tx()) + (a.Ty() - b.Ty()) * (a.Ty() - b.Ty()) +
                        (a.Tz() - b.Tz()) * (a.Tz() - b.Tz()));
    EXPECT_NEAR(d, 10.0f, 1e-4f);
}

TEST_F(Valley, ThirtyCameraFlightsInSixGroupsOfBothLists) {
    // Each flight is keyed by its group number and by whether it belongs to the "s" list.
    std::set<std::pair<int, bool>> groups;
    int count = 0;
    for (const auto& c : land_->camera()) {
        const auto& o = c.object();
        if (o.name() == "Cam_shadow01") continue;
        ++count;
        ASSERT_TRUE(Utils::MatchesWholeName("Camera(\\d+)(s)?_(\\d+)(c(\\d+))?.*", o.name())) << o.name();
        // An offset of 6 skips "Camera", and atoi reads digits up to the first non-digit:
        // "Camera3s_45c2" gives 3.
        int group = std::atoi(o.name().c_str() + 6);
        // "Camera" itself holds no 's', so the first 's' found marks the second list.
        bool second = o.name().find('s') != std::string::npos;
        // The digits after the first underscore give the flight length in seconds: "Camera3s_45c2"
        // gives 45.
        int seconds = std::atoi(o.name().c_str() + o.name().find('_') + 1);
        groups.insert({group, second});
        EXPECT_GE(seconds, 30);
        ASSERT_GE(o.matrixframe_size(), 2) << o.name();
        EXPECT_EQ(o.animtimeend(), o.matrixframe(o.matrixframe_size() - 1).time()) << o.name();
        // Key times are in milliseconds, so a 45-second flight must end at 45000, which must also
        // be the last key's time.
        EXPECT_EQ(o.animtimeend(), seconds * 1000) << o.name();
        M4 first = ToM4(o.matrixframe(0).matrix()), last = ToM4(o.matrixframe(o.matrixframe_size() - 1).matrix());
        // The first and last matrices are compared byte by byte, so a flight whose end equals its
        // start fails.
        EXPECT_NE(std::memcmp(first.m, last.m, sizeof first.m), 0) << o.name() << " does not move";
        for (int k = 1; k < o.matrixframe_size(); ++k) {
            // Neighbouring keys must be at least 33 ms apart.
            ASSERT_GE(o.matrixframe(k).time() - o.matrixframe(k - 1).time(), 33) << o.name();
            // The player blends neighbouring keys element by element: the view
            // direction (row 2) may turn only a little from key to key.
            M4 a = ToM4(o.matrixframe(k - 1).matrix()), b = ToM4(o.matrixframe(k).matrix());
            // This is the dot product of row 2 of neighbouring keys. It must exceed cos 3°, about
            // 0.99863, which for unit rows limits the turn to under 3 degrees per key.
            float dot = a.m[8] * b.m[8] + a.m[9] * b.m[9] + a.m[10] * b.m[10];
            ASSERT_GT(dot, std::cos(3.0f * 3.14159265f / 180.0f)) << o.name() << " key " << k;
        }
    }
    // The shadow camera is excluded from the 30, and each of groups 1 to 6 must appear in both
    // lists.
    EXPECT_EQ(count, 30);
    for (int g = 1; g <= 6; ++g) {
        EXPECT_TRUE(groups.count({g, false})) << "group " << g;
        EXPECT_TRUE(groups.count({g, true})) << "group " << g << "s";
    }
}

TEST_F(Valley, WaterBodiesAreFlatAtTheirObjectHeight) {
    struct Want {
        const char* name;
        float z;
    };
    // The spray code fixes the pool level under the falls.
    for (const Want& w : {Want{"Water_low01", -32.791f}, Want{"Water_high01", 0.0f}}) {
        const auto* o = Find(w.name);
        ASSERT_TRUE(o);
        // The object's world height must be the given level, and every local vertex z must be
        // exactly 0, so the surface lies flat at that height.
        EXPECT_FLOAT_EQ(World(w.name).Tz(), w.z) << w.name;
        auto verts = Vertices(o->meshframe(0).mesh(0));
        ASSERT_FALSE(verts.empty());
        for (const V& v : verts) ASSERT_EQ(v.p[2], 0.0f) << w.name;
    }
}

TEST_F(Valley, WaterfallMaterialsLeaveRoomForTheWaterEffects) {
    // The waterfall code switches Diffuse off and four maps on; any other map
    // (a light map) would make the material miss its effect.
    for (const char* name : {"Waterfall01", "Water_middle01"}) {
        // Only the material of each object's first mesh is checked, and every one of its maps must
        // be of type Diffuse.
        const auto* m = FindMaterial(Find(name)->meshframe(0).mesh(0).materialname());
        ASSERT_TRUE(m) << name;
        for (const auto& map : m->texturemap()) EXPECT_EQ(map.typename_(), "Diffuse") << name;
    }
}

TEST_F(Valley, EmitterChainsAreNumberedWithoutGapsWithTwoPointsOrMore) {
    // For emitter 1 and point 2, the names built below are "Emitter01_main02",
    // "Emitter01_vector01_02" and "Emitter01_vector02_02".
    auto Has = [&](const std::string& n) { return Find(n) != nullptr; };
    char buf[64];
    int emitters = 0;
    // Emitters are counted until the first one without main01, and the points of each emitter
    // until the first missing mainNN.
    for (int e = 1; e < 100; ++e) {
        std::snprintf(buf, sizeof buf, "Emitter%02d_main%02d", e, 1);
        if (!Has(buf)) break;
        ++emitters;
        int points = 0;
        for (int p = 1; p < 100; ++p) {
            std::snprintf(buf, sizeof buf, "Emitter%02d_main%02d", e, p);
            if (!Has(buf)) break;
            ++points;
            std::snprintf(buf, sizeof buf, "Emitter%02d_vector01_%02d", e, p);
            EXPECT_TRUE(Has(buf)) << buf;
            std::snprintf(buf, sizeof buf, "Emitter%02d_vector02_%02d", e, p);
            EXPECT_TRUE(Has(buf)) << buf;
        }
        EXPECT_GE(points, 2) << "emitter " << e;
    }
    EXPECT_GE(emitters, 1);
    // The scene-wide counts must agree, which also catches objects past a gap that the loops above
    // never reach.
    EXPECT_EQ(Matching("Emitter\\d+_main\\d+").size(), Matching("Emitter\\d+_vector01_\\d+").size());
}

TEST_F(Valley, ShadowVolumesAreClosedBoxesFacingInwards) {
    // Both box families are checked by the same rules.
    auto volumes = Matching("Shadow_[bB]ox\\d+");
    for (const auto* o : Matching("House_[bB]ox\\d+")) volumes.push_back(o);
    ASSERT_FALSE(volumes.empty());
    for (const auto* o : volumes) {
        ASSERT_EQ(o->meshframe_size(), 1);
        ASSERT_EQ(o->meshframe(0).mesh_size(), 1) << o->object().name();
        auto v = Vertices(o->meshframe(0).mesh(0));
        auto idx = Indices(o->meshframe(0).mesh(0));
        // 36 indices make 12 triangles, two for each of six faces.
        ASSERT_EQ(idx.size(), 36u) << o->object().name();
        float c[3] = {0, 0, 0};
        for (const V& x : v)
            for (int k = 0; k < 3; ++k) c[k] += x.p[k] / v.size();
        for (size_t t = 0; t < idx.size(); t += 3) {
            const float *p0 = v[idx[t]].p, *p1 = v[idx[t + 1]].p, *p2 = v[idx[t + 2]].p;
            float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // The normal is (p1-p0)×(p2-p0). For p0=(0,0,0), p1=(1,0,0) and p2=(0,1,0) it is
            // (0,0,1), and a centre at z=0.5 gives a positive 0.5, a face turned inward.
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            float toCentre = n[0] * (c[0] - p0[0]) + n[1] * (c[1] - p0[1]) + n[2] * (c[2] - p0[2]);
            EXPECT_GT(toCentre, 0) << o->object().name() << " face " << t / 3;
        }
    }
}

TEST_F(Valley, WheelLightMapsTurnWithTheWheelAndSideWallsAreCentred) {
    const auto* wheel = Find("Wheel01");
    ASSERT_TRUE(wheel);
    ASSERT_GE(wheel->meshframe(0).mesh_size(), 1);
    // The frame count is taken from the first mesh, and every other mesh must match it.
    int frames = -1;
    for (const auto& mesh : wheel->meshframe(0).mesh()) {
        const auto* m = FindMaterial(mesh.materialname());
        ASSERT_TRUE(m);
        const ScenePack::TextureMap* light = nullptr;
        for (const auto& map : m->texturemap())
            if (map.typename_() == "Light") light = &map;
        ASSERT_TRUE(light) << mesh.materialname();
        if (frames < 0) frames = light->texture_size();
        EXPECT_EQ(light->texture_size(), frames) << "every wheel mesh needs the same frame count";
        // The light map must use UV channel 1, the pair that Vertices reads as uv1.
        EXPECT_EQ(light->texcoordchannel(), 1);
    }
    EXPECT_EQ(frames, 240);
    // The frames are baked at different angles: the shading moves over the wheel.
    {
        const auto* m = FindMaterial(wheel->meshframe(0).mesh(0).materialname());
        const ScenePack::TextureMap* light = nullptr;
        for (const auto& map : m->texturemap())
            if (map.typename_() == "Light") light = &map;
        std::map<std::string, const std::string*> data;
        // Images are looked up by name, and frames 0 and 60 must hold different bytes.
        for (const auto& img : land_->textureimage()) data[img.name()] = &img.data();
        ASSERT_TRUE(data.count(light->texture(0)) && data.count(light->texture(60)));
        EXPECT_NE(*data[light->texture(0)], *data[light->texture(60)]);
    }
    auto sides = Matching("Wheel_side.*");
    ASSERT_FALSE(sides.empty());
    for (const auto* side : sides) {
        EXPECT_EQ(side->object().parentname(), "Wheel01") << "the side walls must turn with the wheel";
        for (const V& v : Vertices(side->meshframe(0).mesh(0))) {
            // Light-map distance from (0.5, 0.5) proportional to the distance from the axle.
            float r = std::sqrt(v.p[0] * v.p[0] + v.p[1] * v.p[1]);
            float d = std::sqrt((v.uv1[0] - 0.5f) * (v.uv1[0] - 0.5f) + (v.uv1[1] - 0.5f) * (v.uv1[1] - 0.5f));
            // A radius above 1 keeps the ratio away from vertices at the axle, where it would be
            // unstable.
            ASSERT_GT(r, 1.0f);
            EXPECT_NEAR(d / r, 1.0f / (2.1f * 30.0f), 1e-4f);
            ASSERT_LE(d, 0.5f);
        }
    }
}

TEST_F(Valley, SunRaysAreBillboardQuadsAlongLocalZWithAnOpacityMap) {
    auto rays = Matching("bb_Ray\\d+");
    ASSERT_FALSE(rays.empty());
    for (const auto* r : rays) {
        const auto& mesh = r->meshframe(0).mesh(0);
        // Every vertex must have a local y of exactly 0.
        for (const V& v : Vertices(mesh)) ASSERT_EQ(v.p[1], 0.0f) << "quad in the local xz plane";
        const auto* m = FindMaterial(mesh.materialname());
        ASSERT_TRUE(m);
        bool diffuseAlpha = false;
        // At least one map of type DiffuseAlpha is required.
        for (const auto& map : m->texturemap()) diffuseAlpha |= map.typename_() == "DiffuseAlpha";
        EXPECT_TRUE(diffuseAlpha);
    }
}

TEST_F(Valley, GrassSamplesAndTheBirdHaveTheShapesTheirCodeNeeds) {
    for (const char* name : {"Grass_Sample01", "Grass_Sample02", "Grass_Sample03"}) {
        const auto* o = Find(name);
        ASSERT_EQ(o->meshframe(0).mesh_size(), 1) << name;
        auto v = Vertices(o->meshframe(0).mesh(0));
        for (const V& x : v) {
            // v = 1 at the root (lowest z), 0 at the tip.
            if (x.p[2] == 0.0f) {
                // Only vertices at exactly z = 0 count as roots; all other vertices must have v
                // below 1.
                EXPECT_EQ(x.uv0[1], 1.0f) << name;
            } else {
                EXPECT_LT(x.uv0[1], 1.0f) << name;
            }
        }
    }
    const auto* surface = Find("Grass_Surface01");
    ASSERT_EQ(surface->meshframe(0).mesh_size(), 1);
    const auto* mat = FindMaterial(surface->meshframe(0).mesh(0).materialname());
    bool light = false;
    for (const auto& map : mat->texturemap()) light |= map.typename_() == "Light";
    EXPECT_TRUE(light);

    const auto* bird = Find("Bird01");
    // The bird's mesh animation needs at least two frames, running from time 0 to 600.
    ASSERT_GE(bird->meshframe_size(), 2);
    EXPECT_EQ(bird->meshframe(0).time(), 0);
    EXPECT_EQ(bird->meshframe(bird->meshframe_size() - 1).time(), 600);
}

// The tuning text's values by key (the first number after the name; commented lines skipped).
std::map<std::string, float> TuningValues() {
    std::map<std::string, float> values;
    // The key is the text before the first blank, and strtof reads the leading number after it (0
    // if there is none). A trailing CR is ignored because strtof stops before it. Lines without a
    // blank or starting with '#' are skipped, and a repeated key keeps its last value.
    std::string text = ReadAll(std::string(QF_CONTENT_DIR) + "/../CONTROLFILE/108");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        values[line.substr(0, blank)] = std::strtof(line.c_str() + blank + 1, nullptr);
    }
    return values;
}

// Checks the walk-surface file of one grass surface against the surface's
// mesh: the player takes the file only when its hash equals the hash of the
// surface's one mesh and its cell counts are the tuned ones.
void CheckWalkSurfaceFile(const std::string& name, const ScenePack::Mesh& mesh, uint32_t cellsX, uint32_t cellsY) {
    SCOPED_TRACE(name);
    std::string file = ReadAll(std::string(QF_VALLEY_DIR) + "/" + name + ".bin");
    // The file is a 52-byte header followed by 20-byte records.
    ASSERT_GE(file.size(), 52u);
    auto U32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    auto F32 = [&](size_t at) {
        float v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    // The header holds 0 at offset 0 and 1 at offset 4, the three hashes at 8 to 16, and the x
    // extent at 20. The x and y minima are at 36 and 40, and the cell counts at 44 and 48.
    EXPECT_EQ(U32(0), 0u);
    EXPECT_EQ(U32(4), 1u);
    // Each axis hash XORs the bit patterns of that coordinate over all vertices into a fixed seed.
    // Vertex order therefore does not change it, and a coordinate value occurring twice cancels
    // out.
    uint32_t h[3] = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const V& v : Vertices(mesh))
        for (int k = 0; k < 3; ++k) {
            uint32_t bits;
            std::memcpy(&bits, &v.p[k], 4);
            h[k] ^= bits;
            lo[k] = std::min(lo[k], v.p[k]);
            hi[k] = std::max(hi[k], v.p[k]);
        }
    EXPECT_EQ(U32(8), h[0]);
    EXPECT_EQ(U32(12), h[1]);
    EXPECT_EQ(U32(16), h[2]);
    EXPECT_EQ(U32(44), cellsX);
    EXPECT_EQ(U32(48), cellsY);
    EXPECT_FLOAT_EQ(F32(36), lo[0]);
    EXPECT_FLOAT_EQ(F32(40), lo[1]);
    EXPECT_FLOAT_EQ(F32(20), hi[0] - lo[0]);
    // The records must fill the rest of the file exactly. More than 90% of the grid points must be
    // present: 10×10 cells have 121 points, so more than 108 are needed.
    size_t records = (file.size() - 52) / 20;
    EXPECT_EQ((file.size() - 52) % 20, 0u);
    EXPECT_GT(records, (cellsX + 1) * (cellsY + 1) * 9 / 10);
    long previous = -1;
    for (size_t i = 0; i < records; ++i) {
        size_t at = 52 + i * 20;
        int row = (int)U32(at), col = (int)U32(at + 4);
        ASSERT_TRUE(row >= 0 && row <= (int)cellsY && col >= 0 && col <= (int)cellsX);
        // The order must strictly increase, which also rules out duplicates. With cellsY = 10, row
        // 2 of column 1 is 13, and row 0 of column 2 is 22.
        long order = (long)col * (cellsY + 1) + row;  // column by column, row by row
        ASSERT_GT(order, previous);
        previous = order;
        float z = F32(at + 16);
        // The height at record offset 16 must lie within the mesh's z range, widened by 0.01 on
        // each side.
        ASSERT_TRUE(z >= lo[2] - 0.01f && z <= hi[2] + 0.01f) << row << "," << col << ": " << z;
    }
}

TEST_F(Valley, EveryGrassSurfaceHasItsTuningWalkSurfaceFileAndHeightMap) {
    // The grass code counts surfaces until the first gap; each one grows
    // grass only where the tuning switches its samples on, from its own
    // height map and walk-surface file.
    const auto tuning = TuningValues();
    int surfaces = 0;
    for (int n = 1; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Grass_Surface%02d", n);
        const auto* surface = Find(name);
        if (!surface) break;
        ++surfaces;
        SCOPED_TRACE(name);
        // This gives keys such as "Grass.Generation.Grass_Surface01.Grass_Sample01".
        const std::string key = std::string("Grass.Generation.") + name;
        for (const char* sample : {".Grass_Sample01", ".Grass_Sample02", ".Grass_Sample03"}) {
            auto on = tuning.find(key + sample);
            ASSERT_NE(on, tuning.end()) << sample;
            // A value above 0.5 counts as switched on.
            EXPECT_GT(on->second, 0.5f) << sample;
        }
        ASSERT_EQ(surface->meshframe(0).mesh_size(), 1);
        const auto* mat = FindMaterial(surface->meshframe(0).mesh(0).materialname());
        ASSERT_TRUE(mat);
        bool light = false;
        for (const auto& map : mat->texturemap()) light |= map.typename_() == "Light";
        EXPECT_TRUE(light);
        auto cellsX = tuning.find(key + ".Subdivisions.WidthCells"), cellsY = tuning.find(key + ".Subdivisions.HeightCells");
        ASSERT_NE(cellsX, tuning.end());
        ASSERT_NE(cellsY, tuning.end());
        // The tuned cell counts are floats and are truncated to whole numbers here.
        CheckWalkSurfaceFile(name, surface->meshframe(0).mesh(0), (uint32_t)cellsX->second, (uint32_t)cellsY->second);
        // A greyscale JPEG with some grass on it.
        std::string jpeg = ReadAll(std::string(QF_VALLEY_DIR) + "/" + name + "_01.jpg");
        ASSERT_GT(jpeg.size(), 4u);
        // A JPEG file starts with the bytes FF D8.
        EXPECT_EQ((unsigned char)jpeg[0], 0xFFu);
        EXPECT_EQ((unsigned char)jpeg[1], 0xD8u);
    }
    EXPECT_GT(surfaces, 1);
    // No tuning key switches on a surface the scene lacks.
    for (const auto& kv : tuning) {
        int n = 0;
        // sscanf returns 1 only for keys that carry a surface number, and any number above the
        // surfaces found fails.
        if (std::sscanf(kv.first.c_str(), "Grass.Generation.Grass_Surface%d.", &n) == 1) {
            EXPECT_LE(n, surfaces) << kv.first;
        }
    }
}

TEST_F(Valley, MeshesUseAllowedFormatsAndValidIndices) {
    auto Check = [](const ScenePack::Scene& scene) {
        for (const auto& o : scene.geomobject()) {
            for (int f = 0; f < o.meshframe_size(); ++f) {
                // Every mesh frame must have as many meshes as frame 0, and each mesh must match
                // frame 0's in format, vertex count and material.
                ASSERT_EQ(o.meshframe(f).mesh_size(), o.meshframe(0).mesh_size()) << o.object().name();
                for (int i = 0; i < o.meshframe(f).mesh_size(); ++i) {
                    const auto& m = o.meshframe(f).mesh(i);
                    int size = VertexSize(m.vertexformat());
                    ASSERT_NE(size, 0) << o.object().name();
                    // At most 65535 vertices keeps every index within 16 bits.
                    ASSERT_LE(m.numvertices(), 65535) << o.object().name();
                    // Buffer lengths must equal the counts times the element sizes exactly, and
                    // the index count must be a multiple of 3.
                    ASSERT_EQ((int)m.vertices().size(), m.numvertices() * size) << o.object().name();
                    ASSERT_EQ((int)m.indices().size(), m.numindices() * 2);
                    ASSERT_EQ(m.numindices() % 3, 0);
                    for (uint16_t ix : Indices(m)) ASSERT_LT(ix, m.numvertices()) << o.object().name();
                    const auto& first = o.meshframe(0).mesh(i);
                    EXPECT_EQ(m.vertexformat(), first.vertexformat());
                    EXPECT_EQ(m.numvertices(), first.numvertices());
                    EXPECT_EQ(m.materialname(), first.materialname());
                }
            }
        }
    };
    Check(*land_);
    Check(*sky_);
}

TEST_F(Valley, TextureMapsRecordTheirImagesSizesAndDxtImagesCarryFullMipChains) {
    auto Check = [](const ScenePack::Scene& scene) {
        std::map<std::string, const ScenePack::TextureImage*> images;
        for (const auto& img : scene.textureimage()) images[img.name()] = &img;
        for (const auto& m : scene.material())
            for (const auto& map : m.texturemap()) {
                // Any map kind outside this set fails.
                static const std::set<std::string> kinds = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment",
                                                            "Alpha", "Light", "DiffuseAlpha", "EnvAlpha"};
                EXPECT_TRUE(kinds.count(map.typename_())) << m.name() << " " << map.typename_();
                for (const auto& tex : map.texture()) {
                    auto it = images.find(tex);
                    ASSERT_NE(it, images.end()) << m.name() << " needs " << tex;
                    const std::string& d = it->second->data();
                    ASSERT_GE(d.size(), 18u);
                    uint32_t w = 0, h = 0;
                    // In a DDS header, height is at offset 12, width at 16 and the mip count at
                    // 28. The full chain is 1 plus the number of halvings of the larger side: 1024
                    // gives 11, and 4096 by 1024 gives 13.
                    if (d.compare(0, 4, "DDS ") == 0) {
                        ASSERT_GE(d.size(), 128u);
                        std::memcpy(&h, d.data() + 12, 4);
                        std::memcpy(&w, d.data() + 16, 4);
                        uint32_t mips = 0, full = 1;
                        std::memcpy(&mips, d.data() + 28, 4);
                        for (uint32_t s = std::max(w, h); s > 1; s /= 2) ++full;
                        EXPECT_EQ(mips, full) << tex;
                    } else {
                        // Any other image is read as a TGA header, with a little-endian width at
                        // 12, height at 14 and bits per pixel at 16.
                        w = (uint8_t)d[12] | ((uint8_t)d[13] << 8);
                        h = (uint8_t)d[14] | ((uint8_t)d[15] << 8);
                        EXPECT_EQ((uint8_t)d[16], 32) << tex << ": the sky is a 32-bit TGA";
                    }
                    EXPECT_EQ((int)w, map.width()) << m.name() << " " << tex;
                    EXPECT_EQ((int)h, map.height()) << m.name() << " " << tex;
                }
            }
    };
    Check(*land_);
    Check(*sky_);
}

TEST_F(Valley, EveryListLineNamesGeneratedObjects) {
    // Regex lists: every line must match at least one geometric object.
    for (const char* list : {"Underwater.txt", "UnderwaterObjects_high.txt", "UnderwaterObjects_low.txt",
                             "AbovewaterObjects_high.txt", "AbovewaterObjects_low.txt"}) {
        // Each line is a regular expression that must match at least one object, and every match
        // must have a mesh frame.
        auto lines = ReadList(list);
        EXPECT_FALSE(lines.empty()) << list;
        for (const auto& line : lines) {
            auto hits = Matching(line);
            EXPECT_FALSE(hits.empty()) << list << ": " << line;
            for (const auto* o : hits) EXPECT_GE(o->meshframe_size(), 1) << list << ": " << o->object().name();
        }
    }
    // The shadow receivers are exact names.
    auto receivers = ReadList("shadowed.txt");
    EXPECT_FALSE(receivers.empty());
    for (const auto& name : receivers) EXPECT_TRUE(Find(name)) << "shadowed.txt: " << name;
    // Objects seen only through water must be on a refraction or waterfall list.
    std::vector<std::string> refraction;
    for (const char* list : {"Underwater.txt", "UnderwaterObjects_high.txt", "UnderwaterObjects_low.txt"})
        for (const auto& line : ReadList(list)) refraction.push_back(line);
    // Any object with "underwater" in its name must match at least one line of the three
    // refraction lists.
    for (const auto* o : Matching(".*underwater.*")) {
        bool listed = false;
        for (const auto& p : refraction) listed |= Utils::MatchesWholeName(p, o->object().name(), true);
        EXPECT_TRUE(listed) << o->object().name();
    }
}

TEST_F(Valley, LeafKindsMatchLightMappedCardsAnchoredAtVOne) {
    auto lines = ReadList("Leaves.txt");
    std::map<std::string, size_t> perKind;
    std::string kind;
    for (const auto& line : lines) {
        // A line such as "[Tree]" starts the kind "Tree" and creates its count at 0.
        if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
            kind = line.substr(1, line.size() - 2);
            perKind[kind];
            continue;
        }
        // A pattern that comes before any kind line fails the test.
        ASSERT_FALSE(kind.empty()) << "a pattern before the first kind: " << line;
        auto hits = Matching(line);
        EXPECT_FALSE(hits.empty()) << "Leaves.txt: " << line;
        perKind[kind] += hits.size();
        for (const auto* o : hits) {
            for (const auto& mesh : o->meshframe(0).mesh()) {
                // Leaf cards must use the format VertexSize gives 40 bytes, the one carrying a
                // second UV pair.
                ASSERT_EQ(mesh.vertexformat(), 0x212) << o->object().name();
                // Every card has its anchored edge at v = 1 and its free edge at v = 0,
                // the anchored edge nearer the plant's axis.
                auto v = Vertices(mesh);
                auto idx = Indices(mesh);
                // These are the mean local xy radii of vertices with v exactly 1 and v exactly 0.
                // Other v values are ignored, and both groups must be non-empty.
                float anchored = 0, free = 0;
                int na = 0, nf = 0;
                for (const V& x : v) {
                    float r = std::sqrt(x.p[0] * x.p[0] + x.p[1] * x.p[1]);
                    if (x.uv0[1] == 1.0f) { anchored += r; ++na; }
                    else if (x.uv0[1] == 0.0f) { free += r; ++nf; }
                }
                ASSERT_GT(na, 0) << o->object().name();
                ASSERT_GT(nf, 0) << o->object().name();
                EXPECT_LT(anchored / na, free / nf) << o->object().name();
            }
        }
    }
    // Both the Tree and the Fir kind must match at least one object.
    EXPECT_GT(perKind["Tree"], 0u);
    EXPECT_GT(perKind["Fir"], 0u);
}

// The effect index as the engine builds it: name = first <Name>, condition =
// the <Texture> texts of the first <Condition>.
struct EffectEntry {
    std::string name;
    std::multiset<std::string> condition;
};
std::vector<EffectEntry> EffectIndex() {
    // Every effect file of the program's resources, in name order.
    std::vector<std::string> files;
    // Directory order is unspecified, hence the sort. The size check skips a file named just
    // ".xml".
    for (const auto& entry : std::filesystem::directory_iterator(QF_CONTENT_DIR)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && Utils::MatchesWholeName(".*\\.xml", name, true)) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::vector<EffectEntry> out;
    for (const std::string& f : files) {
        std::string text = ReadAll(std::string(QF_CONTENT_DIR) + "/" + f);
        if (text.empty()) continue;
        EffectEntry e;
        // Only the first Name is read, and files that are empty or lack a Name are skipped.
        size_t a = text.find("<Name>"), b = text.find("</Name>");
        if (a == std::string::npos || b == std::string::npos) continue;
        e.name = text.substr(a + 6, b - a - 6);
        // Only the first Condition is read. The multiset keeps duplicates, so two Diffuse maps
        // need two Diffuse textures in the condition.
        size_t c0 = text.find("<Condition>"), c1 = text.find("</Condition>");
        if (c0 != std::string::npos && c1 != std::string::npos)
            for (size_t t = text.find("<Texture>", c0); t != std::string::npos && t < c1;
                 t = text.find("<Texture>", t + 1)) {
                size_t end = text.find("</Texture>", t);
                e.condition.insert(text.substr(t + 9, end - t - 9));
            }
        out.push_back(e);
    }
    return out;
}

TEST_F(Valley, EveryDrawnMaterialFindsAnEffect) {
    auto index = EffectIndex();
    ASSERT_FALSE(index.empty());
    // Materials the water code takes over (removed from the scene or rewired to
    // its own effects) are checked by WaterfallMaterialsLeaveRoomForTheWaterEffects.
    std::set<std::string> waterOwned;
    // These materials are skipped below.
    for (const char* n : {"Water_high01", "Water_low01", "Waterfall01", "Water_middle01", "Waterfall_foam01",
                          "Water_middle_foam01"})
        waterOwned.insert(Find(n)->meshframe(0).mesh(0).materialname());
    std::set<std::string> wheelMaterials;
    for (const auto& mesh : Find("Wheel01")->meshframe(0).mesh()) wheelMaterials.insert(mesh.materialname());
    // Map kinds are renamed to the names used in conditions: a material with DiffuseAlpha and
    // Light maps presents {Diffuse, Light}.
    auto Presented = [](const ScenePack::Material& m) {
        std::multiset<std::string> names;
        for (const auto& map : m.texturemap()) {
            std::string t = map.typename_();
            if (t == "DiffuseAlpha") t = "Diffuse";
            if (t == "EnvAlpha") t = "EnvironmentAlpha";
            names.insert(t);
        }
        return names;
    };
    auto Covered = [&](const ScenePack::Material& m, const std::string& pattern) {
        auto maps = Presented(m);
        for (const auto& e : index)
            if (Utils::MatchesWholeName(pattern, e.name, true) && e.condition == maps) return true;
        return false;
    };
    for (const auto& m : land_->material()) {
        if (waterOwned.count(m.name())) continue;
        // Wheel materials need an effect whose name ends in Anim, and all other materials one
        // whose name starts with Basic.
        std::string pattern = wheelMaterials.count(m.name()) ? ".*Anim" : "Basic.*";
        EXPECT_TRUE(Covered(m, pattern)) << m.name() << " finds no " << pattern << " effect";
    }
    for (const auto& m : sky_->material()) EXPECT_TRUE(Covered(m, "Basic.*")) << m.name();
}

TEST_F(Valley, SkyIsOneObjectWithItsFullSizeImage) {
    ASSERT_EQ(sky_->geomobject_size(), 1);
    EXPECT_EQ(sky_->geomobject(0).object().name(), "Skybox01");
    ASSERT_EQ(sky_->textureimage_size(), 1);
    ASSERT_EQ(sky_->material_size(), 1);
    // The size is read from the first map of the one sky material.
    EXPECT_EQ(sky_->material(0).texturemap(0).width(), 4096);
    EXPECT_EQ(sky_->material(0).texturemap(0).height(), 1024);
    // The dome must hold every camera: its nearest vertex lies far beyond them.
    float nearest = 1e30f;
    // Distances are measured from the sky's local origin, without applying its own transform.
    for (const V& v : Vertices(sky_->geomobject(0).meshframe(0).mesh(0)))
        nearest = std::min(nearest, std::sqrt(v.p[0] * v.p[0] + v.p[1] * v.p[1] + v.p[2] * v.p[2]));
    for (const auto& c : land_->camera())
        for (const auto& k : c.object().matrixframe()) {
            M4 m = ToM4(k.matrix());
            // Every key of every camera, the shadow camera included, must lie closer to the origin
            // than the dome's nearest vertex.
            ASSERT_LT(std::sqrt(m.Tx() * m.Tx() + m.Ty() * m.Ty() + m.Tz() * m.Tz()), nearest) << c.object().name();
        }
}

TEST(ValleyGenerator, WritesTheSameBytesOnEveryRun) {
    // The valley is built twice with the same small options, and the two serialised byte strings
    // must be identical.
    valley::ValleyOptions o;
    o.sizeDivisor = 32;
    o.aoSamples = 2;
    o.wheelFrames = 4;
    std::string a, b, error;
    ASSERT_TRUE(valley::SerializeScene(valley::BuildValley(o).landscape, &a, &error)) << error;
    ASSERT_TRUE(valley::SerializeScene(valley::BuildValley(o).landscape, &b, &error)) << error;
    // The sizes are compared first so that a mismatch gives a short message before the full byte
    // comparison.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
}

}  // namespace
