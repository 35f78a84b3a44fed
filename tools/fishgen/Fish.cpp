#include "Fish.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "SceneWriter.h"
#include "ValleyMath.h"

namespace fishgen {

namespace {

using valley::Vec3;

constexpr float kPi = 3.14159265f;
constexpr int kKinds = 6;
constexpr int kRings = 16, kSegments = 12;
constexpr int kImageWidth = 64, kBandHeight = 32;
// The part of the image's width that wraps round the body; the fins' colour
// lies beyond it.
constexpr float kBodyWidth = 0.86f;

struct Rgb {
    float r, g, b;
};

struct Kind {
    const char* name;
    Rgb back, side, belly, fin;
    float width, height;  // half-width and half-height of the body at its widest, per length
    int marks;            // 0 none, 1 spots, 2 bars, 3 stripe
};

// Carp, trout, perch, roach, tench and a golden orfe: the fish of a mill pond.
const Kind kKindsTable[kKinds] = {
    {"Fish01", {0.35f, 0.27f, 0.1f}, {0.72f, 0.56f, 0.24f}, {0.9f, 0.84f, 0.6f}, {0.55f, 0.35f, 0.2f}, 0.1f, 0.17f, 0},
    {"Fish02", {0.22f, 0.28f, 0.22f}, {0.6f, 0.6f, 0.5f}, {0.9f, 0.9f, 0.84f}, {0.45f, 0.42f, 0.35f}, 0.08f, 0.12f, 1},
    {"Fish03", {0.18f, 0.28f, 0.1f}, {0.55f, 0.6f, 0.25f}, {0.9f, 0.85f, 0.7f}, {0.9f, 0.4f, 0.15f}, 0.08f, 0.15f, 2},
    {"Fish04", {0.2f, 0.25f, 0.32f}, {0.75f, 0.78f, 0.8f}, {0.95f, 0.95f, 0.95f}, {0.8f, 0.3f, 0.25f}, 0.07f, 0.13f, 0},
    {"Fish05", {0.22f, 0.27f, 0.08f}, {0.4f, 0.45f, 0.15f}, {0.62f, 0.6f, 0.3f}, {0.3f, 0.32f, 0.12f}, 0.1f, 0.14f, 0},
    {"Fish06", {0.8f, 0.32f, 0.04f}, {0.95f, 0.55f, 0.1f}, {1.0f, 0.86f, 0.62f}, {0.95f, 0.5f, 0.15f}, 0.08f, 0.13f, 3},
};

Rgb Mix(const Rgb& a, const Rgb& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// One band of the shared image per kind: x runs round the body (a quarter
// of the body's width the back, three quarters the belly), y from the nose
// to the tail; the right eighth of the band is the fins' colour. Painted at half strength: the fish draw with
// a doubling effect.
std::vector<uint32_t> PaintImage()
{
    std::vector<uint32_t> argb(static_cast<size_t>(kImageWidth) * kBandHeight * kKinds);
    for (int k = 0; k < kKinds; ++k) {
        const Kind& kind = kKindsTable[k];
        for (int y = 0; y < kBandHeight; ++y)
            for (int x = 0; x < kImageWidth; ++x) {
                const float u = (x + 0.5f) / kImageWidth, v = (y + 0.5f) / kBandHeight;
                Rgb c;
                if (u >= 0.875f) {
                    c = kind.fin;
                } else {
                    // 1 on the back, 0 on the belly.
                    const float up = 0.5f + 0.5f * std::cos(2.0f * kPi * (u / kBodyWidth - 0.25f));
                    c = up > 0.5f ? Mix(kind.side, kind.back, (up - 0.5f) * 2.0f) : Mix(kind.belly, kind.side, up * 2.0f);
                    if (kind.marks == 1 && up > 0.4f && ((x * 7 + y * 13) % 17) < 2)
                        c = Mix(c, {0.05f, 0.05f, 0.05f}, 0.7f);
                    if (kind.marks == 2 && up > 0.35f && static_cast<int>(v * 12) % 2 == 1 && v > 0.2f && v < 0.8f)
                        c = Mix(c, {0.05f, 0.1f, 0.02f}, 0.6f);
                    if (kind.marks == 3 && up > 0.6f && ((x + y) % 9) < 3)
                        c = Mix(c, {1.0f, 1.0f, 0.95f}, 0.6f);
                    // The head a little darker, the eye a dark dot.
                    if (v < 0.12f)
                        c = Mix(c, kind.back, 0.3f);
                    if (v > 0.06f && v < 0.1f && std::fabs(up - 0.65f) < 0.08f)
                        c = {0.02f, 0.02f, 0.02f};
                }
                auto channel = [](float value) {
                    return static_cast<uint32_t>(std::min(255.0f, std::max(0.0f, value * 0.5f * 255.0f + 0.5f)));
                };
                argb[static_cast<size_t>(k * kBandHeight + y) * kImageWidth + x] =
                    0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
            }
    }
    return argb;
}

// Fullness of the body from the nose (s = 0) to the root of the tail (1).
float Profile(float s) { return std::sqrt(s) * (1.0f - 0.85f * s) / 0.42f; }

struct Model {
    std::vector<Vec3> rest;         // positions of the straight fish
    std::vector<float> uv;          // two per vertex
    std::vector<uint16_t> indices;  // triangle list
};

Model BuildModel(const Kind& kind, int k)
{
    Model m;
    const float L = kModelLength, head = L / 2, tailRoot = -L / 2 + 0.22f * L;
    auto add = [&](const Vec3& p, float u, float v) {
        m.rest.push_back(p);
        // The kind's band of the shared image.
        m.uv.push_back(u);
        m.uv.push_back((k + 0.02f + 0.96f * v) / kKinds);
        return static_cast<uint16_t>(m.rest.size() - 1);
    };
    auto tri = [&](uint16_t a, uint16_t b, uint16_t c) { m.indices.insert(m.indices.end(), {a, b, c}); };

    // The body: rings from the nose to the tail root; the seam repeats the
    // first column so that the image wraps.
    const uint16_t nose = add({0, head + 0.02f * L, 0.01f * L}, 0.3f, 0.0f);
    std::vector<uint16_t> previous;
    for (int r = 1; r <= kRings; ++r) {
        const float s = static_cast<float>(r) / kRings;
        const float y = head - s * (head - tailRoot);
        const float w = kind.width * L * std::max(Profile(s), 0.12f), h = kind.height * L * std::max(Profile(s), 0.16f);
        // A slight arch: the back rises more than the belly drops.
        const float lift = 0.02f * L * std::sin(kPi * s);
        std::vector<uint16_t> ring;
        for (int a = 0; a <= kSegments; ++a) {
            const float angle = 2.0f * kPi * a / kSegments;  // 0 on the right side, pi/2 on the back
            ring.push_back(add({w * std::cos(angle), y, lift + h * std::sin(angle)}, kBodyWidth * a / kSegments, s));
        }
        for (int a = 0; a < kSegments; ++a) {
            if (previous.empty())
                tri(nose, ring[a + 1], ring[a]);
            else {
                tri(previous[a], previous[a + 1], ring[a + 1]);
                tri(previous[a], ring[a + 1], ring[a]);
            }
        }
        previous = ring;
    }
    // Close the tail root.
    const uint16_t tailCentre = add({0, tailRoot, 0}, 0.3f, 1.0f);
    for (int a = 0; a < kSegments; ++a)
        tri(tailCentre, previous[a], previous[a + 1]);

    // Fins in the fin colour: the forked tail, the dorsal fin and two
    // pectoral fins; the material is two-sided.
    const float fin = 0.94f;
    const float tailEnd = -L / 2, spread = kind.height * L * 1.4f;
    const uint16_t t0 = add({0, tailRoot + 0.03f * L, 0.05f * L}, fin, 0.8f);
    const uint16_t t1 = add({0, tailRoot + 0.03f * L, -0.05f * L}, fin, 0.8f);
    const uint16_t t2 = add({0, tailEnd, spread}, fin, 1.0f);
    const uint16_t t3 = add({0, tailEnd + 0.08f * L, 0}, fin, 0.95f);
    const uint16_t t4 = add({0, tailEnd, -spread}, fin, 1.0f);
    tri(t0, t2, t3);
    tri(t0, t3, t1);
    tri(t1, t3, t4);
    const float back = kind.height * L * 0.9f;
    const uint16_t d0 = add({0, 0.12f * L, back}, fin, 0.4f);
    const uint16_t d1 = add({0, -0.12f * L, back * 0.85f}, fin, 0.6f);
    const uint16_t d2 = add({0, -0.08f * L, back * 1.6f}, fin, 0.55f);
    tri(d0, d1, d2);
    for (float side : {-1.0f, 1.0f}) {
        const float x = side * kind.width * L * 0.8f;
        const uint16_t p0 = add({x, 0.28f * L, -0.06f * L}, fin, 0.25f);
        const uint16_t p1 = add({x, 0.18f * L, -0.08f * L}, fin, 0.3f);
        const uint16_t p2 = add({x + side * 0.12f * L, 0.12f * L, -0.14f * L}, fin, 0.35f);
        tri(p0, p1, p2);
    }
    return m;
}

// The fish bent at phase 'phase' of its beat: a wave runs from the head to
// the tail, its sideways swing growing towards the tail.
std::vector<SceneWriter::Vertex> Bend(const Model& m, float phase)
{
    const float L = kModelLength;
    std::vector<Vec3> p(m.rest.size());
    for (size_t i = 0; i < m.rest.size(); ++i) {
        const Vec3& r = m.rest[i];
        const float s = std::min(std::max((L / 2 - r.y) / L, 0.0f), 1.0f);
        const float swing = 0.14f * L * s * s * std::sin(phase - 1.6f * kPi * s);
        p[i] = {r.x + swing, r.y, r.z};
    }
    std::vector<Vec3> n(p.size(), Vec3(0, 0, 0));
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint16_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        const Vec3 face = valley::Cross(p[b] - p[a], p[c] - p[a]);
        n[a] = n[a] + face;
        n[b] = n[b] + face;
        n[c] = n[c] + face;
    }
    std::vector<SceneWriter::Vertex> out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec3 unit = valley::Length(n[i]) > 0 ? valley::Normalize(n[i]) : Vec3(0, 0, 1);
        out[i].position[0] = p[i].x, out[i].position[1] = p[i].y, out[i].position[2] = p[i].z;
        out[i].normal[0] = unit.x, out[i].normal[1] = unit.y, out[i].normal[2] = unit.z;
        out[i].uv[0][0] = m.uv[2 * i];
        out[i].uv[0][1] = m.uv[2 * i + 1];
    }
    return out;
}

}  // namespace

bool WriteFish(const std::string& folder, std::string* error)
{
    SceneWriter::SceneFile scene;
    scene.AddImage("Fish01.tga", SceneWriter::EncodeTga(kImageWidth, kBandHeight * kKinds, PaintImage()));
    for (int k = 0; k < kKinds; ++k) {
        const Kind& kind = kKindsTable[k];
        const std::string material = std::string(kind.name) + "_mat";
        SceneWriter::MaterialColors colors = SceneWriter::MaterialColors::White();
        colors.twoSided = true;
        auto& mat = scene.AddMaterial(material, colors);
        SceneWriter::AddTextureMap(mat, "Diffuse", "Fish01.tga", 0,
                                   SceneWriter::AddressModes(SceneWriter::kWrap, SceneWriter::kClamp));
        const Model model = BuildModel(kind, k);
        // The templates stand apart; the flocks place their clones.
        auto& object = scene.AddObject(kind.name, "", SceneWriter::Translation(600.0f * k, 0, 0));
        for (int f = 0; f < kFrames; ++f) {
            SceneWriter::MeshData mesh;
            mesh.material = material;
            mesh.vertexFormat = SceneWriter::kPositionNormalTex1;
            mesh.vertices = Bend(model, 2.0f * kPi * f / (kFrames - 1));
            mesh.indices = model.indices;
            SceneWriter::AddMesh(SceneWriter::AddMeshFrame(object, f * kFrameStepMs), mesh);
        }
    }
    return scene.Save(folder + "/Fish01.sss", error);
}

}  // namespace fishgen
