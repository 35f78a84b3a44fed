// The villagers are small jointed figures in the proportions of grown
// people (about 17 scene units tall, ten to the metre): pelvis, spine, head,
// two-part arms and legs, each part a tapered tube skinned rigidly to its
// bone, dressed by a palette texture whose rows carry the shading, since
// the skinned effect draws without lights. The figures face their local -Y.
//
// Clips are baked as key frames at 30 per second:
//   frame 0        bind pose (standing)
//   10-40 "Walk"   one stride cycle; the stance foot moves back at exactly the
//                  person's reference speed, so feet do not slide
//   50-70 "Run"
//   80-140 "Animation" idle: breathing, a look to the side
//   140-210 work clip (chop, sweep, mow, fork, fish, carry, sit), the axe
//                  striking at frame 210
#include "People.h"

#include "SceneWriter.h"
#include "Terrain.h"

#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace unitgen {
namespace {

using SceneWriter::Matrix;
using SceneWriter::Vertex;
const float kPi = 3.14159265f;
// Milliseconds per key frame at 30 frames a second, rounded down from 33.3. Key times are frame
// times 33, so frame 210 falls at 6930 ms.
const int kFrameMs = 33;

// Minimal vector used for geometry and joint positions in the figures' Z-up space.
struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Len(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// A zero-length vector maps to +Z instead of dividing by zero. The tube caps pass a repeated
// point, so their normals come out as +Z.
V3 Unit(V3 a)
{
    const float l = Len(a);
    return l > 0 ? a * (1 / l) : V3{0, 0, 1};
}
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// ---------------------------------------------------------------- palette
// 16 colour columns x 8 shade rows of 4 x 4 texels.
const int kColumns = 16, kRows = 8, kCell = 4;

struct Rgb {
    float r, g, b;
};

std::string PaletteImage(const std::vector<Rgb>& colours, float scale)
{
    const int w = kColumns * kCell, h = kRows * kCell;
    std::vector<uint32_t> argb(static_cast<size_t>(w) * h, 0xFF808080u);
    for (int c = 0; c < kColumns && c < static_cast<int>(colours.size()); ++c)
        for (int r = 0; r < kRows; ++r) {
            // Example: at scale 1, row 3 gives 0.42 + 0.58*3/7 ≈ 0.669 of the colour.
            const float shade = (0.42f + 0.58f * r / (kRows - 1)) * scale;
            auto channel = [&](float v) {
                return static_cast<uint32_t>(std::min(255.0f, std::max(0.0f, v * shade * 255.0f + 0.5f)));
            };
            const uint32_t pixel = 0xFF000000u | channel(colours[c].r) << 16 | channel(colours[c].g) << 8 |
                                   channel(colours[c].b);
            for (int y = 0; y < kCell; ++y)
                for (int x = 0; x < kCell; ++x)
                    argb[static_cast<size_t>(r * kCell + y) * w + c * kCell + x] = pixel;
        }
    return SceneWriter::EncodeTga(w, h, argb);
}

// The shade row of a face from a fixed light over the shoulder.
void PaletteUv(int colour, V3 normal, float uv[2])
{
    const V3 light = Unit({-0.4f, 0.5f, 0.75f});
    // The Lambert term is remapped from -1..1 to 0..1, so faces turned away from the light land on
    // the darkest row rather than below it.
    const float lit = 0.5f + 0.5f * (normal.x * light.x + normal.y * light.y + normal.z * light.z);
    // The row index is clamped to 0..7, because lit equal to 1 would give 8. A face square to the
    // light gets row 7, and one edge-on (lit 0.5) gets row 4.
    const int row = std::max(0, std::min(kRows - 1, static_cast<int>(lit * kRows)));
    // Both coordinates point at a cell's centre, so clamped sampling stays inside the 4 x 4 cell
    // of that colour and shade.
    uv[0] = (colour + 0.5f) / kColumns;
    uv[1] = (row + 0.5f) / kRows;
}

// ---------------------------------------------------------------- geometry
struct MeshBuilder {
    std::vector<Vertex> vertices;
    // Indices are 16-bit, so one mesh can address at most 65536 vertices. Each Quad adds four
    // vertices.
    std::vector<uint16_t> indices;

    // Appends a flat quad a-b-c-d as the triangles (a,b,c) and (a,c,d). One normal from (b-a) x
    // (d-a) is shared by all four vertices and also picks the shade row, so lighting is baked per
    // face into the UV. Every vertex is bound wholly to one bone with weight 1.
    void Quad(V3 a, V3 b, V3 c, V3 d, int colour, int bone)
    {
        const V3 n = Unit(Cross(b - a, d - a));
        const uint16_t base = static_cast<uint16_t>(vertices.size());
        for (V3 p : {a, b, c, d}) {
            Vertex v;
            v.position[0] = p.x;
            v.position[1] = p.y;
            v.position[2] = p.z;
            v.normal[0] = n.x;
            v.normal[1] = n.y;
            v.normal[2] = n.z;
            PaletteUv(colour, n, v.uv[0]);
            v.weights[0] = 1;
            v.weights[1] = v.weights[2] = 0;
            v.bones[0] = v.bones[1] = v.bones[2] = v.bones[3] = static_cast<uint8_t>(bone);
            vertices.push_back(v);
        }
        for (int i : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<uint16_t>(base + i));
    }

    // A tube from a to b with elliptic ends (radii along the frame's x and
    // y), closed at both ends; faces outward.
    void Tube(V3 a, V3 b, float ra, float rb, float squash, int colour, int bone, int sides = 8)
    {
        const V3 axis = Unit(b - a);
        // Chooses a side vector perpendicular to the axis. For a nearly vertical axis it crosses
        // with +Y instead of +Z, so the cross product does not vanish.
        V3 side = std::fabs(axis.z) < 0.9f ? Unit(Cross(axis, {0, 0, 1})) : Unit(Cross(axis, {0, 1, 0}));
        // With side and axis unit and perpendicular, up is unit too, giving an orthonormal frame
        // around the tube.
        V3 up = Cross(side, axis);
        auto ring = [&](V3 c, float r, int i) {
            // Squash scales the radius along up. For a vertical tube up is +Y, the facing axis, so
            // squash 0.6 flattens a torso front to back.
            const float t = 2 * kPi * i / sides;
            return c + side * (r * std::cos(t)) + up * (r * squash * std::sin(t));
        };
        for (int i = 0; i < sides; ++i) {
            // At i = sides-1 the ring index i+1 reaches the angle 2π, which closes the ring on the
            // first point.
            const V3 p0 = ring(a, ra, i), p1 = ring(a, ra, i + 1), q0 = ring(b, rb, i), q1 = ring(b, rb, i + 1);
            Quad(p0, p1, q1, q0, colour, bone);
            // Each cap quad repeats the end centre, so it renders as one triangle of a fan.
            Quad(a, a, p1, p0, colour, bone);
            Quad(b, b, q0, q1, colour, bone);
        }
    }

    // Axis-aligned box from a centre and half extents. The face table orders each face's corners
    // so the Quad normal points outward; for example, face 0,3,2,1 gives -Z on the bottom.
    void Box(V3 c, V3 half, int colour, int bone)
    {
        const V3 p[8] = {{c.x - half.x, c.y - half.y, c.z - half.z}, {c.x + half.x, c.y - half.y, c.z - half.z},
                         {c.x + half.x, c.y + half.y, c.z - half.z}, {c.x - half.x, c.y + half.y, c.z - half.z},
                         {c.x - half.x, c.y - half.y, c.z + half.z}, {c.x + half.x, c.y - half.y, c.z + half.z},
                         {c.x + half.x, c.y + half.y, c.z + half.z}, {c.x - half.x, c.y + half.y, c.z + half.z}};
        const int f[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
        for (auto& q : f)
            Quad(p[q[0]], p[q[1]], p[q[2]], p[q[3]], colour, bone);
    }
};

// ---------------------------------------------------------------- people
enum Colour { Skin, Hair, Shirt, Legs, Shoes, Hat, Apron, Belt, Wood, Metal, Straw, White, Dark };
enum Work { None, Chop, Sweep, Mow, Fork, Fish, Carry, Sit, Lean };
// Bone order is also hierarchy order: every parent index is smaller than its child's.
// BuildFigure's one-pass world positions and WriteUnits' parent-by-name lookup both rely on this.
enum Bone { Pelvis, Spine, Head, LThigh, LCalf, RThigh, RCalf, LUpper, LFore, RUpper, RFore, BoneCount };
// Each suffix is appended to the person's name to form the bone object's name, as in
// "Woodcutter01_Bip01 L Thigh".
const char* kBoneSuffix[BoneCount] = {"_Bip01",          "_Bip01 Spine",      "_Bip01 Head",
                                      "_Bip01 L Thigh",  "_Bip01 L Calf",     "_Bip01 R Thigh",
                                      "_Bip01 R Calf",   "_Bip01 L UpperArm", "_Bip01 L Forearm",
                                      "_Bip01 R UpperArm", "_Bip01 R Forearm"};
// Parent bone per bone. The root's -1 means it hangs from the person's dummy.
const int kParent[BoneCount] = {-1, Pelvis, Spine, Pelvis, LThigh, Pelvis, RThigh, Spine, LUpper, Spine, RUpper};

struct Person {
    std::string name;    // object names; the person key of the tuning
    bool woman;
    float height;        // 1.0 = 17.5 units
    // Scene units per second that the walk clip's planted foot moves at. The run uses 2.2 times
    // this value.
    float referenceSpeed;
    Work work;
    Rgb shirt, legs, hat;
    bool hasHat;
    std::string tool;     // carried object, named as the scene application expects
};

// A person's scale and each bone's rest offset from its parent, in the parent's space. The root's
// offset is measured from the dummy.
struct Figure {
    float scale;
    V3 offset[BoneCount];
};

// Women are scaled to 94% of their height factor. Offsets are given for scale 1: the hip joint at
// 9.4, the knee 4.5 below the thigh joint, and the elbow 3.0 below the shoulder. Example: height
// 1.05 gives scale 1.05 and a hip height of 9.87.
Figure FigureOf(const Person& p)
{
    Figure f;
    const float s = p.height * (p.woman ? 0.94f : 1.0f);
    f.scale = s;
    const float hip = 9.4f * s;
    f.offset[Pelvis] = {0, 0, hip};
    // At scale 1 the spine joint is 10.2 above the ground and the neck joint 16.5.
    f.offset[Spine] = {0, 0, 0.8f * s};
    f.offset[Head] = {0, 0, 6.3f * s};
    // Thighs sit 1.05 to either side of the pelvis and 0.2 below it, with the left one at +X.
    f.offset[LThigh] = {1.05f * s, 0, -0.2f * s};
    f.offset[RThigh] = {-1.05f * s, 0, -0.2f * s};
    f.offset[LCalf] = f.offset[RCalf] = {0, 0, -4.5f * s};
    f.offset[LUpper] = {2.15f * s, 0, 5.6f * s};
    f.offset[RUpper] = {-2.15f * s, 0, 5.6f * s};
    f.offset[LFore] = f.offset[RFore] = {0, 0, -3.0f * s};
    return f;
}

// The figure in bind pose, in the dummy's space, each part on its bone.
SceneWriter::MeshData BuildFigure(const Person& p, const Figure& f)
{
    MeshBuilder b;
    const float s = f.scale;
    V3 world[BoneCount];
    // World rest positions are summed down the hierarchy in one pass, which works because each
    // parent comes before its child.
    for (int i = 0; i < BoneCount; ++i)
        world[i] = kParent[i] < 0 ? f.offset[i] : world[kParent[i]] + f.offset[i];
    // Legs: trousers (or stockings under the skirt) and shoes.
    for (int side = 0; side < 2; ++side) {
        const int thigh = side ? RThigh : LThigh, calf = side ? RCalf : LCalf;
        // The calf bone's world position is the knee; the ankle is 4.3 lower, so the leg is 8.8
        // long at scale 1.
        const V3 knee = world[calf], ankle = world[calf] + V3{0, 0, -4.3f * s};
        // The thigh tube starts 0.4 above its joint so it overlaps the hip tube. Women's thighs
        // use the Skin column, and their calves use White.
        b.Tube(world[thigh] + V3{0, 0, 0.4f * s}, knee, 1.05f * s, 0.75f * s, 1.0f, p.woman ? Skin : Legs, thigh);
        b.Tube(knee, ankle, 0.72f * s, 0.5f * s, 1.0f, p.woman ? White : Legs, calf);
        // The shoe box is shifted toward -Y, the facing direction, so the toes point forward.
        b.Box(ankle + V3{0, -0.55f * s, -0.25f * s}, {0.55f * s, 1.15f * s, 0.35f * s}, Shoes, calf);
    }
    // Torso: hips, chest and shoulders in the shirt, a belt between.
    const V3 waist = world[Spine];
    // The hip tube runs from 0.6 below the pelvis joint to just above the waist and is squashed to
    // 0.62 front to back.
    b.Tube(world[Pelvis] + V3{0, 0, -0.6f * s}, waist + V3{0, 0, 0.3f * s}, 2.0f * s, 1.85f * s, 0.62f,
           p.woman ? Legs : Legs, Pelvis);
    b.Tube(waist + V3{0, 0, 0.2f * s}, waist + V3{0, 0, 0.7f * s}, 1.9f * s, 1.9f * s, 0.64f, Belt, Spine);
    b.Tube(waist + V3{0, 0, 0.6f * s}, world[Head] + V3{0, 0, -0.6f * s}, 1.95f * s, 2.35f * s, 0.6f, Shirt, Spine);
    b.Tube(world[Head] + V3{0, 0, -0.7f * s}, world[Head], 2.3f * s, 0.7f * s, 0.6f, Shirt, Spine);
    if (p.woman) {
        // A long skirt on the pelvis and an apron in front.
        b.Tube(world[Pelvis] + V3{0, 0, 0.6f * s}, world[Pelvis] + V3{0, 0, -6.8f * s}, 2.1f * s, 3.3f * s, 0.85f,
               Legs, Pelvis, 10);
        // The apron is a thin box 2.35 in front of the pelvis (toward -Y), hanging down over the
        // skirt.
        b.Box(world[Pelvis] + V3{0, -2.35f * s, -2.8f * s}, {1.5f * s, 0.15f * s, 3.4f * s}, Apron, Pelvis);
    }
    // Neck and head with hair or a hat.
    const V3 head = world[Head];
    b.Tube(head, head + V3{0, 0, 0.9f * s}, 0.6f * s, 0.6f * s, 1.0f, Skin, Head);
    b.Tube(head + V3{0, 0, 0.8f * s}, head + V3{0, 0, 3.1f * s}, 1.15f * s, 1.0f * s, 1.1f, Skin, Head);
    b.Box(head + V3{0, -1.2f * s, 1.9f * s}, {0.18f * s, 0.25f * s, 0.35f * s}, Skin, Head);  // nose
    // The hair cap sits on the crown. Women get the Hat column here, which carries their kerchief
    // colour in People.
    b.Tube(head + V3{0, 0.25f * s, 2.4f * s}, head + V3{0, 0.15f * s, 3.45f * s}, 1.25f * s, 0.9f * s, 1.05f,
           p.woman ? Hat : Hair, Head);
    // The brim is a flat 10-sided disc of radius 2.3 near the crown, with a crown tube rising 1.1
    // above it.
    if (p.hasHat) {
        b.Tube(head + V3{0, 0, 2.95f * s}, head + V3{0, 0, 3.1f * s}, 2.3f * s, 2.3f * s, 1.0f, Hat, Head, 10);
        b.Tube(head + V3{0, 0, 3.0f * s}, head + V3{0, 0, 4.1f * s}, 1.25f * s, 1.0f * s, 1.0f, Hat, Head);
    }
    // Arms: sleeves and hands.
    for (int side = 0; side < 2; ++side) {
        const int upper = side ? RUpper : LUpper, fore = side ? RFore : LFore;
        const V3 elbow = world[fore], wrist = world[fore] + V3{0, 0, -2.6f * s};
        b.Tube(world[upper] + V3{0, 0, 0.3f * s}, elbow, 0.72f * s, 0.6f * s, 1.0f, Shirt, upper);
        // Women's forearms are bare skin, while men's stay in the shirt colour. The hand adds 1.1
        // below the wrist.
        b.Tube(elbow, wrist, 0.6f * s, 0.45f * s, 1.0f, p.woman ? Skin : Shirt, fore);
        b.Tube(wrist, wrist + V3{0, 0, -1.1f * s}, 0.5f * s, 0.38f * s, 0.7f, Skin, fore);
    }
    SceneWriter::MeshData mesh;
    mesh.material = p.name + "_mat";
    // The skinned format carries one UV set. The material name and the bone names tie this mesh to
    // the texture and bone objects that WriteUnits creates under the same person name.
    mesh.vertexFormat = SceneWriter::kSkinnedTex1;
    mesh.vertices = std::move(b.vertices);
    mesh.indices = std::move(b.indices);
    // Each entry pairs a bone object's name with the index stored in the vertices' bone slots.
    for (int i = 0; i < BoneCount; ++i)
        mesh.bones.push_back({p.name + kBoneSuffix[i], i});
    return mesh;
}

// ---------------------------------------------------------------- clips
// Rotations of the bones for one frame: pitch (about x, positive swings
// the limb back) and roll (about y) and yaw (about z), radians.
struct Pose {
    float pitch[BoneCount] = {};
    float roll[BoneCount] = {};
    float yaw[BoneCount] = {};
    float lift = 0;  // pelvis height change
    // Forward tilt of the whole body, applied only at the pelvis in BoneMatrix.
    float lean = 0;
};

// The swing of one leg over the stride phase u in [0, 1): stance (the
// first 60%) moves the foot back in a straight line at the reference speed;
// the swing brings it forward with the knee bent.
void LegAt(float u, float legLength, float stanceReach, float& thigh, float& calf, float& hipDrop)
{
    const float stance = 0.6f;
    if (u < stance) {
        // During stance the foot's offset from the hip runs linearly from +reach to -reach.
        // Example: reach 3 at u = 0.15 gives x = 3*(1 - 0.5) = 1.5.
        const float x = stanceReach * (1 - 2 * u / stance);  // foot ahead of the hip: + front
        // This is the thigh angle that puts a straight leg over that foot. The ratio is clamped to
        // ±0.95 so asin stays defined for long strides.
        thigh = -std::asin(std::max(-0.95f, std::min(0.95f, x / legLength)));
        calf = 0.05f;
        // The hip must sink L - sqrt(L² - x²) for a straight leg of length L to reach ground at
        // offset x. Example: L 8.8 and x 3 give about 0.53.
        hipDrop = legLength - std::sqrt(std::max(0.0f, legLength * legLength - x * x));
    } else {
        const float v = (u - stance) / (1 - stance);
        // The swing carries the foot from -reach back to +reach along a cosine ease, so it meets
        // both stance endpoints with no jump.
        const float x = stanceReach * (-1 + 2 * (0.5f - 0.5f * std::cos(kPi * v)));
        thigh = -std::asin(std::max(-0.95f, std::min(0.95f, x / legLength))) - 0.25f * std::sin(kPi * v);
        // The knee bends most at mid-swing, reaching 0.05 + 1.1 = 1.15 rad, and the thigh lifts an
        // extra 0.25 there.
        calf = 0.05f + 1.1f * std::sin(kPi * v);
        // This large value makes the other, planted leg win the min in WalkPose.
        hipDrop = 1e9f;  // not the supporting leg
    }
}

// Builds one walk or run frame at t seconds into a cycle that lasts cycle seconds.
Pose WalkPose(const Person& p, const Figure& f, float t, float cycle, float speed, bool run)
{
    Pose pose;
    // Thigh joint to knee (4.5) plus knee to ankle (4.3) gives the 8.8 leg at scale 1.
    const float legLength = 8.8f * f.scale;
    // Each foot is planted for 60% of the cycle and moves back at the
    // reference speed meanwhile.
    const float reach = speed * cycle * 0.6f * 0.5f;
    // u is the phase in cycles, and the right leg runs half a cycle ahead. With speed 10 and cycle
    // 1, reach is 3, so the planted foot moves 6 units back in 0.6 s, which is 10 per second.
    const float u = t / cycle;
    float lt, lc, ld, rt, rc, rd;
    LegAt(std::fmod(u, 1.0f), legLength, reach, lt, lc, ld);
    LegAt(std::fmod(u + 0.5f, 1.0f), legLength, reach, rt, rc, rd);
    pose.pitch[LThigh] = lt;
    pose.pitch[LCalf] = lc;
    pose.pitch[RThigh] = rt;
    pose.pitch[RCalf] = rc;
    // Stance lasts 60% and the legs are half a cycle apart, so at least one foot is always
    // planted. When both are, the smaller sink sets the pelvis height.
    const float drop = std::min(ld, rd);
    pose.lift = drop < 1e8f ? -drop : 0;
    if (run)
        pose.lift += 0.6f * f.scale * std::fabs(std::sin(2 * kPi * u));
    const float swing = run ? 0.6f : 0.38f;
    if (p.work == Carry) {
        // Both arms forward, holding the load before the chest.
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.55f;
        pose.pitch[LFore] = pose.pitch[RFore] = -1.1f;
        pose.roll[LUpper] = 0.2f;
        pose.roll[RUpper] = -0.2f;
    } else {
        // The left arm swings back while the left foot is planted, the usual opposition of arm and
        // leg. Each forearm bends an extra 0.25 while its arm is forward.
        pose.pitch[LUpper] = swing * std::sin(2 * kPi * u);
        pose.pitch[RUpper] = -swing * std::sin(2 * kPi * u);
        pose.pitch[LFore] = -0.35f - 0.25f * std::max(0.0f, -std::sin(2 * kPi * u));
        pose.pitch[RFore] = -0.35f - 0.25f * std::max(0.0f, std::sin(2 * kPi * u));
    }
    pose.yaw[Spine] = 0.08f * std::sin(2 * kPi * u);
    pose.lean = run ? 0.15f : 0.04f;
    return pose;
}

// Builds an idle frame at t seconds. Breathing uses a 2-second sine on the spine and upper arms.
Pose IdlePose(const Person& p, float t)
{
    Pose pose;
    const float breath = std::sin(2 * kPi * t / 2.0f);
    pose.pitch[Spine] = -0.02f * breath;
    // sin² rises from 0 at t = 0 to 1 at t = 1 s and falls back to 0 at 2 s. The sign is positive
    // before 1 s and negative from 1 s on.
    pose.yaw[Head] = 0.45f * std::sin(kPi * t / 2.0f) * std::sin(kPi * t / 2.0f) * (t < 1.0f ? 1 : -1);
    pose.pitch[LUpper] = 0.05f + 0.02f * breath;
    pose.pitch[RUpper] = 0.05f - 0.02f * breath;
    pose.roll[LUpper] = 0.08f;
    pose.roll[RUpper] = -0.08f;
    pose.pitch[LFore] = pose.pitch[RFore] = -0.15f;
    // Carriers keep the same forward arm angles as in their walk, so the load stays in front of
    // the chest while they are idle.
    if (p.work == Carry) {
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.55f;
        pose.pitch[LFore] = pose.pitch[RFore] = -1.1f;
    }
    // Sitters fold thigh and calf by 1.5 rad each and lower the pelvis by 3.9 units.
    if (p.work == Sit) {
        pose.pitch[LThigh] = pose.pitch[RThigh] = -1.5f;
        pose.pitch[LCalf] = pose.pitch[RCalf] = 1.5f;
        pose.lift = -3.9f * 1.0f;
        pose.pitch[LFore] = pose.pitch[RFore] = -0.9f;
    }
    return pose;
}

// Work clips over u in [0, 1), one cycle.
Pose WorkPose(const Person& p, float u)
{
    // Starts from the idle pose and overrides only the bones each job moves. u*2.3 s matches the
    // 70-frame clip's 2.31 s, so breathing keeps its real-time rate.
    Pose pose = IdlePose(p, u * 2.3f);
    const float s = std::sin(2 * kPi * u);
    switch (p.work) {
    case Chop: {
        // Lift the axe over the right shoulder, then strike down at the end.
        const float raise = u < 0.8f ? std::sin(0.5f * kPi * u / 0.8f) : 1 - (u - 0.8f) / 0.2f;
        // As raise goes from 0 to 1, both arms move from -0.4 to -2.6 rad pitch, which is forward
        // and up over the head.
        pose.pitch[RUpper] = pose.pitch[LUpper] = -0.4f - 2.2f * raise;
        pose.pitch[RFore] = pose.pitch[LFore] = -0.6f - 0.6f * raise;
        pose.roll[LUpper] = -0.35f;
        pose.roll[RUpper] = 0.1f;
        pose.pitch[Spine] = 0.25f - 0.4f * raise;
        pose.pitch[LThigh] = -0.15f;
        pose.pitch[RThigh] = 0.12f;
        break;
    }
    case Sweep:
        // The arms and the spine's yaw follow one sine, so the broom sweeps side to side once per
        // cycle.
        pose.pitch[LUpper] = -0.6f + 0.15f * s;
        pose.pitch[RUpper] = -0.2f + 0.15f * s;
        pose.pitch[LFore] = pose.pitch[RFore] = -0.5f;
        pose.roll[LUpper] = -0.3f * s;
        pose.roll[RUpper] = -0.3f * s;
        pose.yaw[Spine] = 0.35f * s;
        pose.pitch[Spine] = 0.2f;
        break;
    case Mow:
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.7f;
        pose.pitch[LFore] = pose.pitch[RFore] = -0.4f;
        pose.yaw[Spine] = 0.6f * s;
        pose.pitch[Spine] = 0.25f;
        pose.pitch[LThigh] = -0.2f;
        pose.pitch[LCalf] = 0.3f;
        break;
    case Fork: {
        // push rises from 0 to 1 and back over the cycle as a raised cosine. The arms are highest
        // and the spine straightest at mid-cycle.
        const float push = 0.5f - 0.5f * std::cos(2 * kPi * u);
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.5f - 1.0f * push;
        pose.pitch[LFore] = pose.pitch[RFore] = -0.8f + 0.4f * push;
        pose.pitch[Spine] = 0.45f - 0.4f * push;
        break;
    }
    case Fish:
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.7f;
        pose.pitch[LFore] = pose.pitch[RFore] = -0.7f + 0.12f * s;
        pose.pitch[Head] = 0.25f;
        break;
    case Carry:
        // Only the spine rocks here; the arms keep IdlePose's carrying angles.
        pose.pitch[Spine] = 0.05f * s;
        break;
    case Sit:
        // The folded legs come from IdlePose; this replaces the idle head turn with a full
        // back-and-forth.
        pose.yaw[Head] = 0.5f * s;
        break;
    case Lean:
        pose.pitch[Spine] = 0.35f;
        pose.pitch[LUpper] = pose.pitch[RUpper] = -0.9f;
        pose.pitch[LFore] = pose.pitch[RFore] = -1.0f;
        pose.yaw[Head] = 0.4f * s;
        break;
    // Only None reaches this case, and it keeps the plain idle pose.
    default:
        break;
    }
    return pose;
}

// Composes the bone's roll (Y), pitch (X) and yaw (Z) rotations with its rest offset as a
// translation. Only the pelvis also takes the lift in Z and the lean. With a default Pose the
// result is just the rest offset, which WriteUnits uses as each bone's bind matrix.
Matrix BoneMatrix(const Figure& f, int bone, const Pose& pose)
{
    Matrix r = SceneWriter::Multiply(SceneWriter::RotationY(pose.roll[bone]), SceneWriter::RotationX(pose.pitch[bone]));
    r = SceneWriter::Multiply(r, SceneWriter::RotationZ(pose.yaw[bone]));
    V3 o = f.offset[bone];
    if (bone == Pelvis) {
        o.z += pose.lift;
        r = SceneWriter::Multiply(r, SceneWriter::RotationX(-pose.lean));
    }
    return SceneWriter::Multiply(r, SceneWriter::Translation(o.x, o.y, o.z));
}

// Keys for every bone over frames [first, last] of a clip function.
void AddClip(std::vector<ScenePack::GeomObject*>& bones, const Figure& f, int first, int last,
             const std::function<Pose(int frame)>& pose)
{
    // Evaluates the pose once per frame and keys every bone at frame times 33 ms. bones must be in
    // Bone order so that the index b matches.
    for (int frame = first; frame <= last; ++frame) {
        const Pose p = pose(frame);
        for (int b = 0; b < BoneCount; ++b)
            SceneWriter::AddMatrixKey(*bones[b]->mutable_object(), frame * kFrameMs, BoneMatrix(f, b, p));
    }
}

// ---------------------------------------------------------------- tools
SceneWriter::MeshData ToolMesh(const std::string& name, Work work)
{
    // Tool meshes are built in the tool object's own space, with the grip near the origin. Each
    // tool reaches down along -Z and forward along -Y.
    MeshBuilder b;
    switch (work) {
    case Chop:  // haft along -z from the hand, head at the end
        b.Tube({0, 0, 0.8f}, {0, -0.4f, -7.5f}, 0.28f, 0.25f, 1.0f, Wood, 0, 6);
        b.Box({0, -1.0f, -7.0f}, {0.3f, 1.3f, 0.8f}, Metal, 0);
        break;
    case Sweep:
        b.Tube({0, 0, 1.5f}, {0, -0.5f, -11.0f}, 0.25f, 0.25f, 1.0f, Wood, 0, 6);
        b.Tube({0, -0.5f, -10.5f}, {0, -0.8f, -14.5f}, 0.5f, 1.6f, 0.5f, Straw, 0, 8);
        break;
    case Mow:
        b.Tube({0, 0, 2.0f}, {0, -1.0f, -13.0f}, 0.25f, 0.25f, 1.0f, Wood, 0, 6);
        // The scythe blade is a thin flat box reaching toward -X from the end of the handle.
        b.Box({-3.0f, -1.6f, -13.0f}, {3.2f, 0.5f, 0.08f}, Metal, 0);
        break;
    case Fork:
        b.Tube({0, 0, 2.0f}, {0, -0.6f, -13.0f}, 0.25f, 0.25f, 1.0f, Wood, 0, 6);
        // Three thin tines, 0.7 apart, below the end of the handle.
        for (float x : {-0.7f, 0.0f, 0.7f})
            b.Tube({x, -0.6f, -12.8f}, {x, -0.8f, -15.8f}, 0.1f, 0.06f, 1.0f, Metal, 0, 4);
        break;
    case Fish:
        // The rod runs from the hand to 16 units ahead and 14 below.
        b.Tube({0, 0, 0.5f}, {0, -16.0f, -14.0f}, 0.25f, 0.1f, 1.0f, Wood, 0, 5);
        break;
    case Carry:  // a bundle of logs across the arms
        // Six logs in two layers of three, each 4.8 long along X across the arms.
        for (float z : {0.0f, 0.9f})
            for (float y : {-0.9f, 0.0f, 0.9f})
                b.Tube({-2.4f, y, z}, {2.4f, y + 0.1f, z}, 0.45f, 0.45f, 1.0f, Wood, 0, 6);
        break;
    default:
        break;
    }
    SceneWriter::MeshData mesh;
    // All tools share one material and the UnitTools.tga palette, whose Wood, Metal and Straw
    // columns WriteUnits fills.
    mesh.material = "UnitTools_mat";
    mesh.vertexFormat = SceneWriter::kPositionNormalTex1;
    mesh.vertices = std::move(b.vertices);
    mesh.indices = std::move(b.indices);
    (void)name;
    return mesh;
}

// Fills the palette columns by Colour index. The 13 named colours take columns 0 to 12, and
// columns 13 to 15 stay mid grey. Only shirt, legs and hat come from the person.
std::vector<Rgb> PersonColours(const Person& p)
{
    std::vector<Rgb> c(kColumns, Rgb{0.5f, 0.5f, 0.5f});
    c[Skin] = {0.93f, 0.74f, 0.6f};
    c[Hair] = p.woman ? Rgb{0.45f, 0.3f, 0.15f} : Rgb{0.3f, 0.22f, 0.14f};
    c[Shirt] = p.shirt;
    c[Legs] = p.legs;
    c[Shoes] = {0.22f, 0.15f, 0.1f};
    c[Hat] = p.hat;
    c[Apron] = {0.92f, 0.9f, 0.82f};
    c[Belt] = {0.3f, 0.2f, 0.12f};
    c[Wood] = {0.55f, 0.38f, 0.2f};
    c[Metal] = {0.6f, 0.62f, 0.66f};
    c[Straw] = {0.85f, 0.75f, 0.4f};
    c[White] = {0.9f, 0.9f, 0.88f};
    c[Dark] = {0.15f, 0.15f, 0.15f};
    return c;
}

// The cast, in the order StartOf indexes. Fields follow Person: name, woman, height, reference
// speed, work, shirt, legs, hat, hasHat, tool. StartOf has 18 spots and puts index 7 on the pond
// bank, so the fisherman must stay at index 7. Example: Woodcutter01 has height 1.05, speed 10 and
// carries Axe01.
std::vector<Person> People()
{
    const Rgb linen{0.88f, 0.85f, 0.76f}, brown{0.45f, 0.3f, 0.18f}, blue{0.25f, 0.35f, 0.6f},
        red{0.7f, 0.2f, 0.15f}, green{0.3f, 0.5f, 0.25f}, grey{0.5f, 0.5f, 0.5f}, flour{0.95f, 0.95f, 0.92f},
        ochre{0.8f, 0.6f, 0.25f}, navy{0.18f, 0.2f, 0.35f}, straw{0.85f, 0.75f, 0.4f}, white{0.92f, 0.92f, 0.9f},
        kerchiefRed{0.75f, 0.15f, 0.15f}, kerchiefBlue{0.3f, 0.4f, 0.75f};
    return {
        {"Miller_stand01", false, 1.02f, 12, Lean, flour, grey, flour, true, ""},
        {"Miller_sitting01", false, 1.0f, 12, Sit, flour, brown, flour, true, ""},
        {"Miller_balcony01", false, 1.0f, 12, Lean, flour, grey, flour, false, ""},
        {"Woodcutter01", false, 1.05f, 10, Chop, red, brown, brown, false, "Axe01"},
        {"Mower01", false, 1.0f, 10, Mow, linen, navy, straw, true, "Scythe01"},
        {"Peasant_woman_pitchfork01", true, 0.98f, 10, Fork, green, brown, kerchiefRed, false, "Pitchfork01"},
        {"Peasant_woman01_sweep01", true, 0.97f, 12, Sweep, blue, navy, white, false, "Peasant woman01_broom01"},
        {"Fisherman01", false, 1.0f, 12, Fish, ochre, navy, straw, true, "Fisherman_rod01"},
        {"Peasant01_carry01", false, 1.0f, 10, Carry, linen, brown, brown, false, "Firewood01"},
        {"Peasant01_walk01", false, 1.03f, 10, None, blue, brown, brown, true, ""},
        {"Peasant02_carry01", false, 0.98f, 10, Carry, green, grey, grey, false, "Firewood02"},
        {"Peasant02_walk01", false, 0.99f, 10, None, red, navy, straw, true, ""},
        {"Miller_carry01", false, 1.0f, 10, Carry, flour, grey, flour, true, ""},
        {"Miller_walk01", false, 1.01f, 10, None, flour, brown, flour, true, ""},
        {"Peasant_woman01_walk01", true, 0.96f, 10, None, red, brown, white, false, ""},
        {"Peasant_woman01_carry01", true, 0.97f, 10, Carry, ochre, green, kerchiefBlue, false, ""},
        {"Peasant_woman02_walk01", true, 0.95f, 10, None, green, navy, kerchiefRed, false, ""},
        {"Peasant_woman02_carry01", true, 0.98f, 10, Carry, blue, brown, white, false, ""},
    };
}

// Where each person starts: around the mill yard, on the path to the pond
// and at the pond's edge.
V3 StartOf(size_t index)
{
    const valley::MillSite& mill = valley::Mill();
    const float hx = mill.houseCenter.x, hy = mill.houseCenter.y;
    // Offsets from the mill house centre, one per person in People order. Entry 7 is bypassed by
    // the pond branch below.
    static const float spots[18][2] = {
        {-28, -30}, {26, -34}, {-10, -40}, {-55, -12}, {-70, -60}, {-45, -75}, {14, -48}, {0, 0},
        {-30, -55}, {40, -60}, {-60, -40}, {60, -20}, {18, -62}, {-15, -70}, {5, -85}, {35, -80}, {-38, -95},
        {55, -95}};
    // The fisherman's spot starts at the pond's radius on the 225° bearing and steps outward 2
    // units at a time until WaterEdgeDistance reports 4 or more.
    if (index == 7) {
        // The fisherman on the pond's south-west bank, at the water.
        const valley::Pond& pond = valley::kPond;
        const float a = kPi * 1.25f;
        float r = pond.r;
        while (r > 0 && valley::WaterEdgeDistance(pond.x + r * std::cos(a), pond.y + r * std::sin(a)) < 4)
            r += 2;
        const float x = pond.x + r * std::cos(a), y = pond.y + r * std::sin(a);
        // Heights are taken from the terrain so each dummy starts on the ground.
        return {x, y, valley::GroundHeight(x, y)};
    }
    const float x = hx + spots[index][0], y = hy + spots[index][1];
    return {x, y, valley::GroundHeight(x, y)};
}

void Marker(SceneWriter::SceneFile& scene, const std::string& name, V3 p)
{
    // Adds a parentless empty object whose only content is the position.
    scene.AddObject(name, "", SceneWriter::Translation(p.x, p.y, p.z));
}

// The loop the walkers follow: round the mill yard and down towards the
// pond, one point every few metres so that straight steps keep to the ground.
void WalkMarkers(SceneWriter::SceneFile& scene)
{
    const valley::MillSite& mill = valley::Mill();
    // The yard ellipse is centred 10 along +X and 55 along -Y from the house centre.
    const float cx = mill.houseCenter.x + 10, cy = mill.houseCenter.y - 55;
    int n = 0;
    // 32 points on a 75 by 42 ellipse, about 12 units apart along its rim, named Yard01 to Yard32.
    for (int i = 0; i < 32; ++i) {
        const float a = 2 * kPi * i / 32;
        const float x = cx + 75 * std::cos(a), y = cy + 42 * std::sin(a);
        char name[64];
        std::snprintf(name, sizeof(name), "UnitsPath_Yard%02d", ++n);
        Marker(scene, name, {x, y, valley::GroundHeight(x, y)});
    }
    // Along the bank towards the pond and back.
    const valley::Pond& pond = valley::kPond;
    n = 0;
    for (int i = 0; i <= 20; ++i) {
        const float t = i / 20.0f;
        // 21 points run from 60 along +X of the ellipse centre toward a spot 40 along -X of the
        // pond and 0.9 of its radius along -Y. Numbering restarts, giving Bank01 to Bank21.
        float x = cx + 60 + t * (pond.x - 40 - cx - 60), y = cy + t * (pond.y - pond.r * 0.9f - cy);
        // A point closer than 12 to the water is moved along -Y in 3-unit steps until it is 12 or
        // more away.
        while (valley::WaterEdgeDistance(x, y) < 12)
            y -= 3;
        char name[64];
        std::snprintf(name, sizeof(name), "UnitsPath_Bank%02d", ++n);
        Marker(scene, name, {x, y, valley::GroundHeight(x, y)});
    }
}

// ---------------------------------------------------------------- ducks
SceneWriter::MeshData BirdMesh(bool swan, const std::string& material)
{
    MeshBuilder b;
    // Swans are the duck shape scaled by 1.8 with a taller neck. Both birds face -Y, with the tail
    // toward +Y.
    const float s = swan ? 1.8f : 1.0f;
    // Palette columns are reused by index. Ducks take Shirt for the body and Hat for the head,
    // which WriteBirds colours brown and green; swans are White all over.
    const int body = swan ? White : Shirt, head = swan ? White : Hat;
    b.Tube({0, 2.2f * s, 0.6f * s}, {0, -1.8f * s, 0.8f * s}, 1.2f * s, 1.3f * s, 0.75f, body, 0, 8);
    b.Tube({0, 2.2f * s, 0.6f * s}, {0, 2.9f * s, 1.4f * s}, 1.2f * s, 0.2f * s, 0.6f, body, 0, 6);  // tail
    const V3 neck{0, -2.0f * s, 1.0f * s}, top{0, swan ? -2.6f * s : -2.3f * s, swan ? 4.6f * s : 2.6f * s};
    b.Tube(neck, top, 0.45f * s, 0.4f * s, 1.0f, head, 0, 6);
    b.Tube(top, top + V3{0, -0.2f, 0.6f * s}, 0.65f * s, 0.55f * s, 1.0f, head, 0, 6);
    // The beak uses the Straw column, which the bird palette sets to orange-yellow.
    b.Tube(top + V3{0, -0.5f * s, 0.2f * s}, top + V3{0, -1.6f * s, 0.1f * s}, 0.3f * s, 0.12f * s, 0.6f, Straw, 0,
           5);
    SceneWriter::MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = SceneWriter::kPositionNormalTex1;
    mesh.vertices = std::move(b.vertices);
    mesh.indices = std::move(b.indices);
    return mesh;
}

// Writes swans&ducks.SSS. Six ducks sit 60° apart at 30% to 70% of the pond radius, each under its
// own positioned dummy. Two swans sit 40 apart at half the radius along +Y, placed directly. All
// birds are at the lower water level, and a marker records the pond centre.
bool WriteBirds(const std::string& folder, std::string* error)
{
    SceneWriter::SceneFile scene;
    std::vector<Rgb> colours(kColumns, Rgb{0.5f, 0.5f, 0.5f});
    colours[Shirt] = {0.55f, 0.45f, 0.3f};  // the ducks' brown
    colours[Hat] = {0.1f, 0.4f, 0.2f};      // a drake's green head
    colours[White] = {0.95f, 0.95f, 0.95f};
    colours[Straw] = {0.95f, 0.65f, 0.1f};
    // Scale 0.5 halves every shade row, so the brightest row is 50% of each colour.
    scene.AddImage("UnitBirds.tga", PaletteImage(colours, 0.5f));
    auto& mat = scene.AddMaterial("UnitBirds_mat", SceneWriter::MaterialColors::White());
    SceneWriter::AddTextureMap(mat, "Diffuse", "UnitBirds.tga", 0, SceneWriter::AddressModes(SceneWriter::kClamp, SceneWriter::kClamp));
    const valley::Pond& pond = valley::kPond;
    const float water = valley::kLowerWater;
    for (int i = 0; i < 6; ++i) {
        const float a = 2 * kPi * i / 6 + 0.3f, r = pond.r * (0.3f + 0.08f * i);
        char dummy[32], name[32];
        std::snprintf(name, sizeof(name), "Duck%02d", i + 1);
        std::snprintf(dummy, sizeof(dummy), "Duck%02d_Dummy01", i + 1);
        scene.AddObject(dummy, "", SceneWriter::Translation(pond.x + r * std::cos(a), pond.y + r * std::sin(a), water));
        auto& duck = scene.AddObject(name, dummy, SceneWriter::Identity());
        SceneWriter::AddMesh(SceneWriter::AddMeshFrame(duck, 0), BirdMesh(false, "UnitBirds_mat"));
    }
    for (int i = 0; i < 2; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "Swan%02d", i + 1);
        auto& swan = scene.AddObject(name, "",
                                     SceneWriter::Translation(pond.x + 40.0f * i, pond.y + pond.r * 0.5f, water));
        SceneWriter::AddMesh(SceneWriter::AddMeshFrame(swan, 0), BirdMesh(true, "UnitBirds_mat"));
    }
    Marker(scene, "UnitsPond_Centre", {pond.x, pond.y, water});
    return scene.Save(folder + "/swans&ducks.SSS", error);
}

}  // namespace

// Builds units.SSS, then the bird scene. Each person gets a palette texture and material, a dummy
// at the start position, bones parented in Bone order, four baked clips, the skinned body, an
// optional tool on the right forearm and a start marker. The bird file is written only if
// units.SSS saved; otherwise error holds the first failure.
bool WriteUnits(const std::string& folder, std::string* error)
{
    SceneWriter::SceneFile scene;
    {
        std::vector<Rgb> tools(kColumns, Rgb{0.5f, 0.5f, 0.5f});
        tools[Wood] = {0.55f, 0.38f, 0.2f};
        tools[Metal] = {0.62f, 0.64f, 0.68f};
        tools[Straw] = {0.85f, 0.75f, 0.4f};
        // Tools use the same half-brightness palette as the birds.
        scene.AddImage("UnitTools.tga", PaletteImage(tools, 0.5f));
        auto& mat = scene.AddMaterial("UnitTools_mat", SceneWriter::MaterialColors::White());
        SceneWriter::AddTextureMap(mat, "Diffuse", "UnitTools.tga", 0,
                                   SceneWriter::AddressModes(SceneWriter::kClamp, SceneWriter::kClamp));
    }
    const std::vector<Person> people = People();
    for (size_t i = 0; i < people.size(); ++i) {
        const Person& p = people[i];
        const Figure f = FigureOf(p);
        scene.AddImage(p.name + ".tga", PaletteImage(PersonColours(p), 1.0f));
        auto& mat = scene.AddMaterial(p.name + "_mat", SceneWriter::MaterialColors::White());
        SceneWriter::AddTextureMap(mat, "Diffuse", p.name + ".tga", 0,
                                   SceneWriter::AddressModes(SceneWriter::kClamp, SceneWriter::kClamp));
        const V3 start = StartOf(i);
        const std::string dummy = p.name + "_Dummy01";
        scene.AddObject(dummy, "", SceneWriter::Translation(start.x, start.y, start.z));
        std::vector<ScenePack::GeomObject*> bones;
        for (int b = 0; b < BoneCount; ++b) {
            // The root bone hangs from the dummy and every other bone from its parent bone's
            // object by name. That parent object was added earlier in this loop.
            const std::string parent = kParent[b] < 0 ? dummy : p.name + kBoneSuffix[kParent[b]];
            // Bind matrices come from a zero pose, which is the rest offsets. The objects are kept
            // in Bone order for keying the clips.
            bones.push_back(&scene.AddObject(p.name + kBoneSuffix[b], parent, BoneMatrix(f, b, Pose())));
        }
        // Walk and run cycles at the person's reference speed.
        const float walkCycle = 1.0f, runCycle = 20 * kFrameMs / 1000.0f;
        AddClip(bones, f, 10, 40, [&](int frame) {
            return WalkPose(p, f, (frame - 10) * kFrameMs / 1000.0f, walkCycle, p.referenceSpeed, false);
        });
        AddClip(bones, f, 50, 70, [&](int frame) {
            // Example: reference speed 10 runs at 22, giving reach 22*0.66*0.3 ≈ 4.36 per foot.
            return WalkPose(p, f, (frame - 50) * kFrameMs / 1000.0f, runCycle, p.referenceSpeed * 2.2f, true);
        });
        AddClip(bones, f, 80, 140, [&](int frame) { return IdlePose(p, (frame - 80) * kFrameMs / 1000.0f); });
        // The work clip starts at frame 141 so it does not rekey idle's frame 140. u = (frame -
        // 140)/70 runs from 1/70 to 1, so frame 210 is u = 1, where the chop's strike ends.
        AddClip(bones, f, 141, 210, [&](int frame) { return WorkPose(p, (frame - 140) / 70.0f); });
        // The skinned figure, under the dummy with an identity matrix.
        auto& body = scene.AddObject(p.name, dummy, SceneWriter::Identity());
        SceneWriter::AddMesh(SceneWriter::AddMeshFrame(body, 0), BuildFigure(p, f));
        // The tool in the right hand: rigid, following the forearm.
        if (!p.tool.empty()) {
            // The hand point is 3.4 below the elbow, inside the hand tube, which spans 2.6 to 3.7.
            const float hand = -3.4f * f.scale;
            // For Carry the bundle shifts 2.1 along +X from the right hand toward the body's
            // midline and 1.2 forward. Other tools sit 0.2 forward of the forearm axis.
            auto& tool = scene.AddObject(p.tool, p.name + kBoneSuffix[RFore],
                                         SceneWriter::Translation(p.work == Carry ? 2.1f * f.scale : 0,
                                                                  p.work == Carry ? -1.2f : -0.2f, hand));
            // Keys through the work clip's last frame: the chop sounds when
            // the axe's own track passes frame 210.
            const Matrix local = SceneWriter::Translation(p.work == Carry ? 2.1f * f.scale : 0,
                                                          p.work == Carry ? -1.2f : -0.2f, hand);
            // Key time 210 * 33 = 6930 ms.
            SceneWriter::AddMatrixKey(*tool.mutable_object(), 210 * kFrameMs, local);
            SceneWriter::AddMesh(SceneWriter::AddMeshFrame(tool, 0), ToolMesh(p.tool, p.work));
        }
        // The start marker is named UnitsSpot_ plus the person's name.
        Marker(scene, "UnitsSpot_" + p.name, start);
    }
    WalkMarkers(scene);
    // A failed units save returns at once with error set, and the bird scene is not written.
    if (!scene.Save(folder + "/units.SSS", error))
        return false;
    return WriteBirds(folder, error);
}

}  // namespace unitgen
