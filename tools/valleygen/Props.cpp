// The things standing in the valley: the mill and its wheel, the boat, trees,
// bushes, rocks, the fence and the path, the grass, the bird template, sun
// shafts and the invisible shadow volumes.
#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <cstdio>

#include "MeshBuilder.h"
#include "Noise.h"
#include "Painter.h"
#include "Terrain.h"
#include "Valley.h"

namespace valley {

// Names one light-map frame of the wheel: mesh 0 is the wood, any other index the iron, and the
// frame takes three digits, so mesh 1, frame 7 gives "Wheel01_iron_LM007.dds". The same strings
// key the baked_ images that BuildWheel's texture painters read.
std::string WheelFrameName(size_t mesh, int frame) {
    char b[64];
    std::snprintf(b, sizeof b, "Wheel01_%s_LM%03d.dds", mesh == 0 ? "wood" : "iron", frame);
    return b;
}

// ------------------------------------------------------------------ mill

void ValleyBuilder::BuildMill() {
    // Each Texture call registers an image by name, with its size, compression and a painter that
    // receives the width and height; the materials below refer to these names.
    const MillSite& mill = Mill();
    Texture("Stonewall.dds", 512, 512, DdsFormat::Dxt1, [](int w, int) { return PaintStoneWall(w); });
    Texture("Timber.dds", 512, 512, DdsFormat::Dxt1,
            [](int w, int) { return PaintPlanks(w, 0.62f, 0.45f, 0.30f); });
    Texture("Shingles.dds", 512, 512, DdsFormat::Dxt1, [](int w, int) { return PaintShingles(w); });
    // All three mill parts share this placement, so their local coordinates are relative to the
    // house centre, turned by its yaw.
    Mat4 place = Placement(mill.houseCenter, mill.houseYaw);
    const float hx = 40, hy = 30;          // half footprint
    const float base = 14, wallTop = 44;   // stone base height, eaves height
    const float ridge = 70;

    {
        Material& m = NewMaterial("Mill_stone01_mat");
        m.maps.push_back(MapOf("Diffuse", "Stonewall.dds"));
        // The base box is centred at z = (14 - 10) / 2 = 2 with half-height (14 + 10) / 2 = 12. It
        // therefore runs from 10 below the house origin up to the stone top at 14, and sticks out
        // 1.5 past the timber walls on every side.
        MeshBuilder mb("Mill_stone01_mat");
        // Reaches below the yard so the slope never shows a gap.
        mb.Box(Mat4::Translation({0, 0, (base - 10) / 2}), {hx + 1.5f, hy + 1.5f, (base + 10) / 2}, 1.0f / 40);
        GeomObject& o = Object("Mill_stone01", place);
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Mill_stone01", 128);
        Occluder("Mill_stone01");
    }
    {
        Material& m = NewMaterial("Mill_walls01_mat");
        m.maps.push_back(MapOf("Diffuse", "Timber.dds"));
        MeshBuilder mb("Mill_walls01_mat");
        // A centre of (14 + 44) / 2 = 29 and a half-height of 15 put the timber box exactly
        // between the top of the stone base and the eaves.
        mb.Box(Mat4::Translation({0, 0, (base + wallTop) / 2}), {hx, hy, (wallTop - base) / 2}, 1.0f / 30);
        // Gables at the two short ends.
        mb.Quad({-hx, -hy, wallTop}, {-hx, 0, ridge}, {-hx, 0, ridge}, {-hx, hy, wallTop});
        // Each gable quad repeats its ridge point, so it draws as one triangle from the two eave
        // corners up to (x, 0, 70).
        mb.Quad({hx, hy, wallTop}, {hx, 0, ridge}, {hx, 0, ridge}, {hx, -hy, wallTop});
        // Door and windows: dark frames standing a little out of the walls.
        mb.Box(Mat4::Translation({-12, -hy - 0.6f, base + 10}), {7, 0.6f, 10}, 1.0f / 30);
        for (int i = 0; i < 2; ++i) {
            // Two windows per long side, at x = 14 and 28 on the -y side and at x = -20 and 10 on
            // the +y side, each 8 wide and 10 high.
            mb.Box(Mat4::Translation({14.0f + i * 14, -hy - 0.6f, base + 18}), {4, 0.6f, 5}, 1.0f / 30);
            mb.Box(Mat4::Translation({-20.0f + i * 30, hy + 0.6f, base + 18}), {4, 0.6f, 5}, 1.0f / 30);
        }
        GeomObject& o = Object("Mill_walls01", place);
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Mill_walls01", 128);
        Occluder("Mill_walls01");
    }
    {
        Material& m = NewMaterial("Mill_roof01_mat");
        m.maps.push_back(MapOf("Diffuse", "Shingles.dds"));
        MeshBuilder mb("Mill_roof01_mat");
        // The roof overhangs the walls by 5 along x and 6 along y. Its eaves drop 3.5 below the
        // wall top, to z = 40.5, and both slopes meet at the ridge line y = 0, z = 70.
        const float ox = hx + 5, oy = hy + 6, drop = 3.5f;
        float zEave = wallTop - drop;
        mb.Quad({ox, -oy, zEave}, {ox, 0, ridge}, {-ox, 0, ridge}, {-ox, -oy, zEave}, 2, 2);
        mb.Quad({-ox, oy, zEave}, {-ox, 0, ridge}, {ox, 0, ridge}, {ox, oy, zEave}, 2, 2);
        // Undersides, so the eaves are not see-through from below.
        mb.Quad({-ox, -oy, zEave - 0.8f}, {-ox, 0, ridge - 0.8f}, {ox, 0, ridge - 0.8f}, {ox, -oy, zEave - 0.8f}, 2, 2);
        mb.Quad({ox, oy, zEave - 0.8f}, {ox, 0, ridge - 0.8f}, {-ox, 0, ridge - 0.8f}, {-ox, oy, zEave - 0.8f}, 2, 2);
        // A centre of 68 with half-height 14 spans 54 to 82, so the chimney rises 12 above the
        // ridge and reaches down through the roof slope.
        mb.Box(Mat4::Translation({-20, 8, ridge - 2}), {4, 4, 14}, 1.0f / 40);  // chimney
        GeomObject& o = Object("Mill_roof01", place);
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Mill_roof01", 128);
        Occluder("Mill_roof01");
    }
}

// ------------------------------------------------------------------ wheel

void ValleyBuilder::BuildWheel() {
    // The wheel is one object with a wood mesh and an iron mesh, lit through a series of baked
    // light-map frames, plus two side walls that are its children.
    const MillSite& mill = Mill();
    Texture("Iron.dds", 64, 64, DdsFormat::Dxt1, [](int w, int) { return PaintIron(w); });
    Texture("Wheelwood.dds", 256, 256, DdsFormat::Dxt1,
            [](int w, int) { return PaintPlanks(w, 0.45f, 0.36f, 0.26f); });
    const float R = mill.wheelRadius, W = mill.wheelWidth;
    // Local frame: z is the axle (pointing into the river, away from the house),
    // x and y span the wheel's plane with y up at rest.
    Mat4 local = Mat4::FromAxes({-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, mill.wheelHub);

    MeshBuilder wood("Wheel01_wood_mat");
    const int paddles = 16;
    // Paddles sit 22.5 degrees apart; each box is centred at 0.84 R with a half-length of 0.16 R,
    // so it runs from 0.68 R out to the rim at R.
    for (int i = 0; i < paddles; ++i) {
        float a = 2 * kPi * i / paddles;
        Vec3 dir(std::cos(a), std::sin(a), 0), side(-std::sin(a), std::cos(a), 0);
        Mat4 m = Mat4::FromAxes(dir, side, {0, 0, 1}, dir * (R * 0.84f));
        wood.Box(m, {R * 0.16f, 0.7f, W / 2 - 0.5f}, 1.0f / 20);  // paddle
        for (float zs : {-1.0f, 1.0f}) {
            // Two spokes per paddle, one near each face, centred at 0.42 R with a half-length of
            // 0.36 R, so they reach from 0.06 R out to 0.78 R and overlap the paddle's inner end.
            Mat4 sp = Mat4::FromAxes(dir, side, {0, 0, 1}, dir * (R * 0.42f) + Vec3(0, 0, zs * (W / 2 - 1.5f)));
            wood.Box(sp, {R * 0.36f, 0.9f, 0.9f}, 1.0f / 20);  // spoke
        }
    }
    // Rims between the paddles' outer ends.
    for (float zs : {-1.0f, 1.0f})
        wood.Tube({0, 0, zs * (W / 2 - 1.2f)}, {0, 0, zs * (W / 2 - 0.2f)}, R, R, 32, 1.0f / 20, false);
    MeshBuilder iron("Wheel01_iron_mat");
    // The axle runs from 30 past the -z face to 3 past the +z face.
    iron.Tube({0, 0, -W / 2 - 30}, {0, 0, W / 2 + 3}, 1.6f, 1.6f, 12, 1.0f / 10, true);  // axle into the house
    iron.Tube({0, 0, -W / 2 - 1}, {0, 0, W / 2 + 1}, 4.0f, 4.0f, 16, 1.0f / 10, true);   // hub
    iron.Tube({0, 0, W / 2 + 1}, {0, 0, -W / 2 - 1}, 4.0f, 4.0f, 16, 1.0f / 10, true);   // hub's other cap

    Material& mw = NewMaterial("Wheel01_wood_mat");
    mw.maps.push_back(MapOf("Diffuse", "Wheelwood.dds"));
    Material& mi = NewMaterial("Wheel01_iron_mat");
    mi.maps.push_back(MapOf("Diffuse", "Iron.dds"));
    GeomObject& o = Object("Wheel01", local);
    o.frames.push_back({0, {wood.Take(), iron.Take()}});
    // Both references point into the object's first frame and are taken after both meshes are
    // stored. Each mesh then gets light-map coordinates for a Size(64) or Size(32) map.
    Mesh& woodMesh = o.frames[0].meshes[0];
    Mesh& ironMesh = o.frames[0].meshes[1];
    const int sizes[2] = {64, 32};
    BoxAtlasUV1(woodMesh, Size(sizes[0]));
    BoxAtlasUV1(ironMesh, Size(sizes[1]));
    const char* mats[2] = {"Wheel01_wood_mat", "Wheel01_iron_mat"};
    // For each mesh, a single Light map lists every frame image in order and is read from texture
    // channel 1 with clamping.
    for (int mesh = 0; mesh < 2; ++mesh) {
        TextureMap light;
        light.typeName = "Light";
        light.addressModes = kAddressClamp;
        light.texCoordChannel = 1;
        for (int k = 0; k < opt_.wheelFrames; ++k) {
            std::string image = WheelFrameName(mesh, k);
            // The painter calls baked_.at(image) only when the texture is produced, so the bake
            // must have stored this frame by then; at() throws if the name is missing.
            Texture(image, sizes[mesh], sizes[mesh], DdsFormat::Dxt1, [this, image](int, int) { return baked_.at(image); });
            light.textures.push_back(image);
        }
        light.width = light.height = Size(sizes[mesh]);
        // The light map is appended to every material with this mesh's name.
        for (auto& mat : s().materials)
            if (mat.name == mats[mesh]) mat.maps.push_back(light);
    }

    // The side walls turn with the wheel; their light map turns back about its
    // centre at the same rate, so it is planar over the wheel's face with the
    // axle at (0.5, 0.5). v runs against local y: the texture's rotation then
    // undoes the wheel's.
    for (int side = 0; side < 2; ++side) {
        std::string name = "Wheel_side" + Num2(side + 1);
        Material& m = NewMaterial(name + "_mat");
        m.maps.push_back(MapOf("Diffuse", "Wheelwood.dds"));
        m.twoSided = true;
        MeshBuilder mb(name + "_mat");
        // Side 0 is the +z face and side 1 the -z face, each with its normal pointing outward.
        float z = side == 0 ? W / 2 : -W / 2;
        Vec3 n(0, 0, side == 0 ? 1.0f : -1.0f);
        // An annulus from 0.62 R to 1.02 R in 48 segments, reaching just past the rim.
        mb.Ring({0, 0, z}, n, {1, 0, 0}, R * 0.62f, R * 1.02f, 48, true);
        Mesh mesh = mb.Take();
        for (auto& v : mesh.vertices) {
            // Over the ring |x| ≤ 1.02 R, so u1 stays within 0.5 ± 1.02 / 2.1, about 0.014 to
            // 0.986, inside the clamped light map; v1 is bounded the same way.
            v.u1 = 0.5f + v.p.x / (2.1f * R);
            v.v1 = 0.5f - v.p.y / (2.1f * R);
            // The diffuse wood is planar too, with one repeat per 20 units.
            v.u0 = v.p.x / 20.0f;
            v.v0 = v.p.y / 20.0f;
        }
        // An identity transform with Wheel01 as parent, so the wall's mesh lies in the wheel's
        // local frame and turns with it.
        GeomObject& so = Object(name, Mat4::Identity(), "Wheel01");
        so.frames.push_back({0, {std::move(mesh)}});
        std::string image = name + "_LM.dds";
        Texture(image, 64, 64, DdsFormat::Dxt1, [this, image](int, int) { return baked_.at(image); });
        for (auto& mat : s().materials)
            if (mat.name == name + "_mat") mat.maps.push_back(MapOf("Light", image, kAddressClamp, 1));
        // Queues this object for light-map baking into the named image at Size(64) texels; the
        // painter above reads the result from baked_.
        lightJobs_.push_back({name, image, Size(64)});
    }
}

// ------------------------------------------------------------------ boat

void ValleyBuilder::BuildBoat() {
    Texture("Boatwood.dds", 256, 256, DdsFormat::Dxt1,
            [](int w, int) { return PaintPlanks(w, 0.55f, 0.40f, 0.28f); });
    Material& m = NewMaterial("Boat01_mat");
    m.maps.push_back(MapOf("Diffuse", "Boatwood.dds"));
    m.twoSided = true;
    // Hull lofted from cross-sections along local x (forward), the waterline at z = 0.
    MeshBuilder mb("Boat01_mat");
    // The hull is a 13 × 9 grid of vertices: 12 segments along its length and 8 across, from one
    // gunwale through the keel to the other.
    const int ns = 12, nr = 8;
    const float L = 44, Bm = 9, D = 6, freeboard = 3;
    auto Section = [&](float t, float s) {  // t along 0..1, s across -1..1
        float x = (t - 0.5f) * L;
        // The beam is widest amidships and pinches toward bow and stern. At t = 0.5 it is 9 + 0.3
        // = 9.3; at t = 0 or 1 only the 0.3 remains, which keeps the ends from closing to a line.
        float beam = Bm * std::pow(std::max(0.0f, 1 - std::pow(std::fabs(2 * t - 1), 2.2f)), 0.6f) + 0.3f;
        float y = s * beam;
        // The hull is deepest on the centre line (s = 0) amidships, where the keel reaches 3 - 6 =
        // -3. At the ends the centre line rises to 3 - 3.6 + 1.2 = 0.6 with the sheer term, while
        // the gunwales (s = ±1) stay at the freeboard of 3 plus the sheer.
        float z = freeboard - D * (1 - s * s) * (0.6f + 0.4f * (1 - std::fabs(2 * t - 1)));
        z += 1.2f * std::pow(std::fabs(2 * t - 1), 3.0f);  // sheer
        return Vec3(x, y, z);
    };
    for (int i = 0; i <= ns; ++i)
        for (int j = 0; j <= nr; ++j) {
            float t = (float)i / ns, s = -1 + 2.0f * j / nr;
            Vec3 p = Section(t, s);
            // The normals are a fixed outward-and-down guess across the hull, not taken from the
            // surface; the UVs repeat three times along the length and twice across.
            Vec3 n = Normalize(Vec3(0, s, -0.7f));
            mb.Add(p, n, t * 3, s + 1);
        }
    for (int i = 0; i < ns; ++i)
        for (int j = 0; j < nr; ++j) {
            // The vertex index is i × 9 + j, matching the add order above; each grid cell becomes
            // two triangles.
            uint16_t a = i * (nr + 1) + j, b = a + 1, c = a + nr + 1, d = c + 1;
            mb.Tri(a, b, d);
            mb.Tri(a, d, c);
        }
    // Seat boards across the hull: one amidships at z = 1 and a narrower one 14 forward at z =
    // 0.6.
    mb.Box(Mat4::Translation({0, 0, 1.0f}), {2.5f, Bm * 0.85f, 0.5f}, 1.0f / 20);  // thwart
    mb.Box(Mat4::Translation({14, 0, 0.6f}), {2.0f, Bm * 0.55f, 0.5f}, 1.0f / 20);
    // The boat is placed 40 along x and -60 along y from the pond's centre, at the lower water
    // level, which is the hull's waterline z = 0.
    Vec3 pos(kPond.x + 40, kPond.y - 60, kLowerWater);
    GeomObject& o = Object("Boat01", Placement(pos, 0.6f));
    o.frames.push_back({0, {mb.Take()}});
    LightMapped("Boat01", 64);
    Occluder("Boat01");

    // Depth-only mask that keeps the water out of the hull: a flat lid just above
    // the waterline inside the hull, rocking with the boat as its child.
    Material& clip = NewMaterial("Boat01_waterclip_mat");
    (void)clip;
    // The mask's material gets no maps, and its reference is not used further. The mesh stores
    // positions and normals only, with zero texture coordinates, as a fan of 16 triangles around a
    // centre at z = 0.4.
    MeshBuilder cb("Boat01_waterclip_mat", kFvfPosNormal);
    const int nk = 16;
    uint16_t centre = cb.Add({0, 0, 0.4f}, {0, 0, 1}, 0, 0);
    for (int k = 0; k < nk; ++k) {
        float a = 2 * kPi * k / nk;
        // As a goes round, t sweeps 0.03..0.97 along the length, and the across position follows
        // sin(a) scaled by 0.92. The rim thus traces an oval inside the hull's outline; only
        // Section's x and y are used, with y pulled in a further 5%.
        float t = 0.5f + 0.47f * std::cos(a), side = std::sin(a) >= 0 ? 1.0f : -1.0f;
        Vec3 p = Section(t, side * 0.92f * std::fabs(std::sin(a)));
        cb.Add({p.x, p.y * 0.95f, 0.4f}, {0, 0, 1}, 0, 0);
    }
    for (int k = 0; k < nk; ++k) cb.Tri(centre, (uint16_t)(1 + k), (uint16_t)(1 + (k + 1) % nk));
    // A child of Boat01 with an identity transform, so it follows the boat's placement and motion;
    // the preview skips it because of its "_waterclip" name.
    GeomObject& w = Object("Boat01_waterclip01", Mat4::Identity(), "Boat01");
    w.frames.push_back({0, {cb.Take()}});
}

// ------------------------------------------------------------------ trees and bushes

namespace {
// Leaf cards around a crown: each card hangs from its anchor (v = 1) outwards.
void LeafCards(MeshBuilder& mb, Rng& rng, const Vec3& centre, const Vec3& radii, int count, float size,
               bool hanging) {
    for (int i = 0; i < count; ++i) {
        Vec3 d;
        // Rejection sampling for a point uniform in the unit ball; about 52% of draws are kept
        // (π/6, the ball's share of the cube).
        do d = {rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1)};
        while (Dot(d, d) > 1);
        // Anchors fill the crown ellipsoid out to 85% of its radii.
        Vec3 anchor = centre + Vec3(d.x * radii.x, d.y * radii.y, d.z * radii.z) * 0.85f;
        // Hanging cards point outward and down (z = -0.6). Other cards point outward and, above
        // the centre, upward, with a little random jitter in x and y.
        Vec3 out = Normalize(Vec3(d.x, d.y, hanging ? -0.6f : d.z * 0.5f + 0.2f) + Vec3(rng.Range(-0.3f, 0.3f),
                                                                                       rng.Range(-0.3f, 0.3f), 0));
        // Crossing the card's direction with a random, mostly vertical vector gives the card a
        // random roll about that direction.
        Vec3 side = Normalize(Cross(out, Vec3(rng.Range(-0.5f, 0.5f), rng.Range(-0.5f, 0.5f), 1)));
        float s = size * rng.Range(0.75f, 1.25f);
        Vec3 n = Normalize(Cross(side, out));
        // The flip gives every card a normal with non-negative z.
        if (n.z < 0) n = -n;
        Vec3 a = anchor - side * (s * 0.5f), b = anchor + side * (s * 0.5f);
        Vec3 c = b + out * s, e = a + out * s;
        // The anchor edge gets v = 1 and the free end v = 0, so the leaf texture's bottom row sits
        // at the branch.
        uint16_t i0 = mb.Add(a, n, 0, 1), i1 = mb.Add(b, n, 1, 1), i2 = mb.Add(c, n, 1, 0), i3 = mb.Add(e, n, 0, 0);
        mb.Tri(i0, i1, i2);
        mb.Tri(i0, i2, i3);
    }
}
}  // namespace

void ValleyBuilder::BuildVegetation() {
    Texture("Bark_oak.dds", 256, 256, DdsFormat::Dxt1, [](int w, int) { return PaintBark(w, false); });
    Texture("Bark_birch.dds", 256, 256, DdsFormat::Dxt1, [](int w, int) { return PaintBark(w, true); });
    const char* leafTex[4] = {"Leaves_oak.dds", "Leaves_birch.dds", "Leaves_fir.dds", "Leaves_bush.dds"};
    // The leaf textures use DXT5, so they keep a full alpha channel for the alpha test.
    for (int k = 0; k < 4; ++k)
        Texture(leafTex[k], 256, 256, DdsFormat::Dxt5, [k](int w, int) { return PaintLeaves(w, k); });

    // A fixed seed means the same inputs grow the same trees on every run.
    Rng rng(777);
    int oaks = 0, birches = 0, firs = 0, bushes = 0;
    // Trees stand on the meadows and lower slopes, clear of the water, the mill
    // yard and the path.
    auto FreeSpot = [&](float x, float y, float radius, float reach) {
        const MillSite& mill = Mill();
        if (WaterEdgeDistance(x, y) < 25) return false;
        if (std::fabs(x - mill.houseCenter.x) < 95 && std::fabs(y - mill.houseCenter.y) < 80) return false;
        if (GroundNormal(x, y).z < 0.8f) return false;
        return !BlocksACamera(x, y, radius, reach);
    };
    auto Trunk = [&](const std::string& name, const std::string& bark, float height, float radius, Rng& r, bool branches,
                     const Mat4& place) {
        Material& m = NewMaterial(name + "_mat");
        m.maps.push_back(MapOf("Diffuse", bark));
        MeshBuilder mb(name + "_mat");
        // The trunk starts 3 below the placement point and tapers to 35% of its radius at the top.
        mb.Tube({0, 0, -3}, {0, 0, height}, radius, radius * 0.35f, 10, 1.0f / 30, true);
        if (branches)
            for (int b = 0; b < 4; ++b) {
                // Branches leave the trunk at 45% to 80% of its height and reach 0.35 h outward
                // and 0.25 h higher.
                float a = r.Range(0, 2 * kPi), z = height * r.Range(0.45f, 0.8f);
                Vec3 tip(std::cos(a) * height * 0.35f, std::sin(a) * height * 0.35f, z + height * 0.25f);
                mb.Tube({0, 0, z}, tip, radius * 0.45f, radius * 0.12f, 6, 1.0f / 30, false);
            }
        GeomObject& o = Object(name, place);
        o.frames.push_back({0, {mb.Take()}});
        LightMapped(name, 64);
        Occluder(name);
    };
    // The crown is its own object with the same placement as its trunk; `fill` adds its cards.
    auto Leaves = [&](const std::string& name, const std::string& tex, const Mat4& place, auto&& fill) {
        Material& m = NewMaterial(name + "_mat");
        m.maps.push_back(MapOf("Diffuse", tex));
        // The same image again as the alpha map: cut-out cards (alpha-tested)
        // when the leaves are drawn as plain scene objects.
        m.maps.push_back(MapOf("Alpha", tex));
        m.twoSided = true;
        // Texels with alpha at or below 100 (on the 0..255 scale) fail the alpha test; the preview
        // applies the same rule.
        m.alphaRef = 100;
        m.hasAlphaRef = true;
        MeshBuilder mb(name + "_mat");
        fill(mb);
        GeomObject& o = Object(name, place);
        o.frames.push_back({0, {mb.Take()}});
        LightMapped(name, 64);
        Occluder(name, 0.45f);
    };

    // A square patch of side 2r around (x, y) where `count` trees are attempted; rejected spots
    // are not retried, so fewer trees may grow.
    struct Grove {
        float x, y, r;
        int count;
        int kind;  // 0 mixed broadleaf, 1 firs
    };
    const Grove groves[] = {
        {-260, 260, 200, 9, 0},  {-520, -300, 240, 8, 1}, {420, -520, 220, 8, 0}, {80, 420, 220, 8, 0},
        {760, 420, 260, 7, 1},   {-120, -300, 160, 5, 0}, {640, -160, 200, 6, 0}, {-900, 250, 300, 8, 1},
        {1100, -300, 300, 7, 1}, {300, 700, 250, 6, 1},
        // Woods on the slopes further up.
        {-300, 700, 300, 10, 1}, {550, 950, 320, 10, 1},  {1250, 700, 300, 8, 0},  {-700, -820, 300, 10, 1},
        {300, -950, 320, 10, 1}, {1000, -820, 300, 8, 0}, {-1300, -500, 300, 8, 1}, {1600, 300, 300, 8, 1},
    };
    for (const Grove& g : groves) {
        for (int i = 0; i < g.count; ++i) {
            // Positions are uniform over the square, not over a disc.
            float x = g.x + rng.Range(-g.r, g.r), y = g.y + rng.Range(-g.r, g.r);
            float yaw = rng.Range(0, 2 * kPi);
            if (!FreeSpot(x, y, 30.0f, 220.0f)) continue;
            Mat4 place = Placement(OnGround(x, y), yaw);
            // Each tree leaves a keep-out circle of radius 5 at its foot.
            keepOut_.push_back({x, y, 5.0f});
            // Each tree draws from its own generator, seeded from the main one, so the number of
            // draws its shape uses never shifts the placements that follow.
            Rng tr(rng.Next());
            if (g.kind == 1) {
                ++firs;
                float h = tr.Range(90, 140);
                std::string n = "Fir_trunk" + Num2(firs);
                // Firs use the oak bark. Their trunk and crown objects are numbered by a counter
                // separate from those of the oaks and birches.
                Trunk(n, "Bark_oak.dds", h, tr.Range(2.5f, 3.5f), tr, false, place);
                Leaves("Fir" + Num2(firs), "Leaves_fir.dds", place, [&](MeshBuilder& mb) {
                    // Whorls of drooping sprays, wide at the bottom, narrow at the top.
                    for (int w = 0; w < 9; ++w) {
                        // The 9 whorls run from 20% of the height to about 91%, with sprays
                        // shorter higher up. For h = 100 the lowest whorl (z = 20) reaches 0.42 ×
                        // 80 + 4 = 37.6, and the highest (z ≈ 91) about 7.7.
                        float z = h * (0.2f + 0.8f * w / 9.0f), reach = (h - z) * 0.42f + 4;
                        for (int k = 0; k < 7; ++k) {
                            // Each whorl is turned 0.7 radians from the one below it, so its 7
                            // sprays do not line up with theirs.
                            float a = 2 * kPi * k / 7 + w * 0.7f;
                            Vec3 out(std::cos(a), std::sin(a), -0.35f);
                            out = Normalize(out);
                            Vec3 side(-std::sin(a), std::cos(a), 0);
                            Vec3 anchor(0, 0, z);
                            float s = reach * 0.55f;
                            Vec3 nrm = Normalize(Cross(side, out));
                            if (nrm.z < 0) nrm = -nrm;
                            uint16_t i0 = mb.Add(anchor - side * s, nrm, 0, 1), i1 = mb.Add(anchor + side * s, nrm, 1, 1);
                            uint16_t i2 = mb.Add(anchor + side * s + out * reach, nrm, 1, 0);
                            uint16_t i3 = mb.Add(anchor - side * s + out * reach, nrm, 0, 0);
                            mb.Tri(i0, i1, i2);
                            mb.Tri(i0, i2, i3);
                        }
                    }
                });
            } else if (tr.Uniform() < 0.6f) {
                // Broadleaf groves get about 60% oaks and birches for the rest.
                ++oaks;
                float h = tr.Range(55, 80);
                Trunk("Oak" + Num2(oaks), "Bark_oak.dds", h, tr.Range(3.0f, 4.5f), tr, true, place);
                Leaves("Oak_leaves" + Num2(oaks), "Leaves_oak.dds", place, [&](MeshBuilder& mb) {
                    // 140 upright cards of size 16, in a crown centred at 0.95 h and as wide as
                    // the tree is tall.
                    LeafCards(mb, tr, {0, 0, h * 0.95f}, {h * 0.5f, h * 0.5f, h * 0.38f}, 140, 16, false);
                });
            } else {
                ++birches;
                float h = tr.Range(60, 85);
                Trunk("Birch" + Num2(birches), "Bark_birch.dds", h, tr.Range(1.6f, 2.2f), tr, false, place);
                Leaves("Birch_leaves" + Num2(birches), "Leaves_birch.dds", place, [&](MeshBuilder& mb) {
                    // Birches get a narrower, taller crown lower down, centred at 0.8 h, made of
                    // 110 hanging cards.
                    LeafCards(mb, tr, {0, 0, h * 0.8f}, {h * 0.22f, h * 0.22f, h * 0.4f}, 110, 12, true);
                });
            }
        }
    }
    // Bushes along the banks and the path.
    for (int i = 0; i < 80 && bushes < 24; ++i) {
        // Up to 80 attempts for at most 24 bushes. Each bush's shape generator is drawn before its
        // spot is checked, so every attempt takes the same number of draws from the main
        // generator.
        float x = rng.Range(-700, 900), y = rng.Range(-500, 500);
        float yaw = rng.Range(0, 2 * kPi);
        Rng br(rng.Next());
        // Bushes must stand within 160 of the water's edge and, through FreeSpot, at least 25 away
        // from it.
        if (!FreeSpot(x, y, 8.0f, 60.0f) || WaterEdgeDistance(x, y) > 160) continue;
        ++bushes;
        Leaves("Bush" + Num2(bushes), "Leaves_bush.dds", Placement(OnGround(x, y, -1), yaw), [&](MeshBuilder& mb) {
            // Crown radius 8 to 14, centred at 0.6 r above the base, with 60 cards.
            float r = br.Range(8, 14);
            LeafCards(mb, br, {0, 0, r * 0.6f}, {r, r, r * 0.7f}, 60, 9, false);
        });
    }
}

// ------------------------------------------------------------------ rocks

namespace {
// A boulder: a sphere of rings x sides, pushed out and in by three octaves of
// noise and cut by a few planes (the flat faces where it split), with normals
// from its own faces. Texture coordinates come from three planar projections
// (each face takes the one its normal looks along; vertices on the seams are
// split), so the rock's grain has no pinched poles; `uvScale` is texture
// repeats per unit.
// Light-map coordinates follow the sphere's own rings and sides inside the
// rectangle `lm` (x, y, width, height in 0..1) of the object's light map:
// no two parts of a bumpy boulder share texels, as they would in a box atlas.
struct LightRect {
    float x, y, w, h;
};
void Boulder(MeshBuilder& mb, const Vec3& c, const Vec3& radii, uint32_t seed, LightRect lm, int lmTexels,
             float uvScale = 1.0f / 24) {
    // 15 rows of 25 positions; rows 0 and 14 are the poles, where every column is the same point.
    const int rings = 14, sides = 24;
    Rng rng(seed);
    struct Cut {
        Vec3 n;
        float d;
    };
    std::vector<Cut> cuts;
    // Five cut planes whose normals lean mostly upward (z from -0.3 to 0.9), at distances of 0.72
    // to 0.9 on the unit sphere.
    for (int k = 0; k < 5; ++k) {
        float a = rng.Range(0, 2 * kPi), z = rng.Range(-0.3f, 0.9f);
        float r = std::sqrt(std::max(0.0f, 1 - z * z));
        cuts.push_back({Vec3(r * std::cos(a), r * std::sin(a), z), rng.Range(0.72f, 0.9f)});
    }
    const float o1 = rng.Range(0, 50), o2 = rng.Range(0, 50);
    // One extra column closes the ring (same positions as the first) so the
    // light-map coordinates run 0..1 around it without wrapping back.
    const int cols = sides + 1;
    std::vector<Vec3> pos;
    for (int r = 0; r <= rings; ++r) {
        float th = kPi * r / rings;
        for (int k = 0; k < cols; ++k) {
            float ph = 2 * kPi * (k % sides) / sides;
            Vec3 d(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
            // Three noise octaves of rising frequency and falling amplitude (0.2, 0.09, 0.035)
            // push the unit radius in and out.
            float bump = 1 + 0.2f * ValueNoise(d.x * 1.6f + d.z + o1, d.y * 1.6f - d.z * 0.5f + o2, seed) +
                         0.09f * ValueNoise(d.x * 4.5f + o2, d.y * 4.5f + d.z * 3.1f, seed + 1) +
                         0.035f * ValueNoise(d.x * 11 - d.z * 5, d.y * 11 + o1, seed + 2);
            for (const Cut& cut : cuts) {
                float along = Dot(d, cut.n);
                // A direction leaning into a cut's normal is held at that plane, which flattens
                // the face. With along = 0.9 and d = 0.8 the radius is capped near 0.89 plus 2% of
                // the bump. Directions almost parallel to the plane (along ≤ 0.05) are left alone.
                if (along > 0.05f) bump = std::min(bump, cut.d / along + 0.02f * bump);
            }
            // The radii scale the unit shape per axis, so the boulder is an irregular ellipsoid.
            pos.push_back(c + Vec3(d.x * radii.x, d.y * radii.y, d.z * radii.z) * bump);
        }
    }
    auto Id = [&](int r, int k) { return r * cols + k; };
    std::vector<std::array<int, 3>> tris;
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < sides; ++k) {
            int a = Id(r, k), b = Id(r, k + 1), c2 = Id(r + 1, k), d = Id(r + 1, k + 1);
            // The first and last rows are the poles: one triangle per quad.
            if (r < rings - 1) tris.push_back({a, c2, d});
            if (r > 0) tris.push_back({a, d, b});
        }
    // Smooth normals from the faces around each position: the closing
    // column shares the first one's, each pole row is one point.
    std::vector<Vec3> nrm(pos.size(), Vec3(0, 0, 0));
    // Maps a grid index to one representative index: any pole-row index to its pole's first index
    // and the closing column to column 0, so duplicate positions sum into one shared normal.
    auto Key = [&](int i) {
        int r = i / cols, k = i % cols;
        if (r == 0) return 0;
        if (r == rings) return rings * cols;
        return r * cols + (k % sides);
    };
    for (const auto& t : tris) {
        // The cross product is not normalised, so larger faces weigh more in the sum.
        Vec3 fn = Cross(pos[t[1]] - pos[t[0]], pos[t[2]] - pos[t[0]]);
        for (int i : t) nrm[Key(i)] = nrm[Key(i)] + fn;
    }
    const float pad = 1.0f / lmTexels;
    std::map<std::pair<int, int>, uint16_t> made;
    for (const auto& t : tris) {
        Vec3 fn = Normalize(Cross(pos[t[1]] - pos[t[0]], pos[t[2]] - pos[t[0]]));
        // Picks the axis the face normal points along most, with ties going to z, then x.
        int axis = std::fabs(fn.z) >= std::fabs(fn.x) && std::fabs(fn.z) >= std::fabs(fn.y) ? 2
                   : (std::fabs(fn.x) >= std::fabs(fn.y) ? 0 : 1);
        uint16_t idx[3];
        for (int k = 0; k < 3; ++k) {
            // A position gets one vertex for each projection it is used with, so faces on either
            // side of a projection seam keep their own texture coordinates.
            auto key = std::make_pair(t[k], axis);
            auto it = made.find(key);
            if (it == made.end()) {
                const Vec3& q = pos[t[k]];
                // Faces that look along x project onto (y, z), along y onto (x, z), and along z
                // onto (x, y).
                float u = axis == 0 ? q.y : q.x, v = axis == 2 ? q.y : q.z;
                Vertex vx;
                vx.p = q;
                vx.n = Normalize(nrm[Key(t[k])]);
                vx.u0 = u * uvScale;
                vx.v0 = -v * uvScale;
                // Light-map coordinates are the grid column and row, mapped into the rectangle
                // inset by one texel. With 64 texels and the full rectangle, column 12 of 24 gives
                // 1/64 + (1 - 2/64) × 0.5 = 0.5.
                vx.u1 = lm.x + pad + (lm.w - 2 * pad) * (float)(t[k] % cols) / sides;
                vx.v1 = lm.y + pad + (lm.h - 2 * pad) * (float)(t[k] / cols) / rings;
                it = made.emplace(key, mb.Add(vx)).first;
            }
            idx[k] = it->second;
        }
        mb.Tri(idx[0], idx[1], idx[2]);
    }
}
// Cell `i` of an n x n grid over the unit square.
LightRect GridCell(int i, int n) {
    // For i = 7 and n = 6 this gives column 1, row 1: the cell at (1/6, 1/6) with side 1/6.
    float s = 1.0f / n;
    return {(i % n) * s, (i / n) * s, s, s};
}
}  // namespace

void ValleyBuilder::BuildRocks() {
    Texture("Rock.dds", 512, 512, DdsFormat::Dxt1, [](int w, int) { return PaintRock(w); });
    Rng rng(4242);
    int n = 0;
    // Up to 40 attempts for at most 22 loose rocks; the seed is drawn before the spot is checked.
    for (int i = 0; i < 40 && n < 22; ++i) {
        float x = rng.Range(-800, 900), y = rng.Range(-600, 600);
        float r = rng.Range(4, 14);
        uint32_t seed = (uint32_t)rng.Next();
        // A rock may stand anywhere at least 3 from the water's edge, unless it would block a
        // camera.
        if (WaterEdgeDistance(x, y) < 3 || BlocksACamera(x, y, r * 1.5f, 80.0f)) continue;
        ++n;
        std::string name = "Rock" + Num2(n);
        Material& m = NewMaterial(name + "_mat");
        m.maps.push_back(MapOf("Diffuse", "Rock.dds"));
        MeshBuilder mb(name + "_mat");
        // The shape is raised 0.3 r inside its object and the object is placed 0.3 r lower, so the
        // boulder's centre sits at ground level. Each loose rock owns its whole light map.
        Boulder(mb, {0, 0, r * 0.3f}, {r * 1.3f, r, r * 0.8f}, seed, {0, 0, 1, 1}, Size(64));
        GeomObject& o = Object(name, Placement(OnGround(x, y, -r * 0.3f), rng.Range(0, 2 * kPi)));
        // A keep-out radius of 1.4 r, just beyond the boulder's longest radius of 1.3 r.
        keepOut_.push_back({x, y, r * 1.4f});
        o.frames.push_back({0, {mb.Take()}});
        LightMapped(name, 64, false, 0, 0, 0, 0, true);
        Occluder(name);
    }
    // Boulders of the falls' ledge, on both sides of the curtain.
    {
        Material& m = NewMaterial("Rocks_waterfall01_mat");
        m.maps.push_back(MapOf("Diffuse", "Rock.dds"));
        MeshBuilder mb("Rocks_waterfall01_mat");
        // All the falls' boulders go into one mesh in world coordinates. Each takes its own cell
        // of a 6 × 6 grid in a 512-texel light map, and 26 + 6 = 32 of the 36 cells are used.
        const float lipY = RiverCenterY(kFallsX), half = RiverHalfWidth(kFallsX);
        Rng r2(99);
        for (int i = 0; i < 26; ++i) {
            // Boulders alternate sides; at 0.85 to 1.6 river half-widths from the centre line they
            // sit over the banks beside the lip.
            float side = i % 2 ? 1.0f : -1.0f;
            float y = lipY + side * (half * r2.Range(0.85f, 1.6f));
            float x = kFallsX + r2.Range(-20, 30);
            float rr = r2.Range(6, 16);
            // Each boulder is sunk a fifth of its radius into the ground.
            float z = GroundHeight(x, y) - rr * 0.2f;
            Boulder(mb, {x, y, z}, {rr * 1.2f, rr, rr * 0.9f}, (uint32_t)r2.Next(), GridCell(i, 6), Size(512));
            keepOut_.push_back({x, y, rr * 1.3f});
        }
        // A few in the pool at the foot of the curtain.
        for (int i = 0; i < 6; ++i) {
            // These lie 25 to 60 past the falls along x, with their centres 0.4 rr below the lower
            // water level.
            float x = kFallsX + r2.Range(25, 60), y = lipY + r2.Range(-half, half);
            float rr = r2.Range(4, 8);
            Boulder(mb, {x, y, kLowerWater - rr * 0.4f}, {rr * 1.3f, rr, rr * 0.8f}, (uint32_t)r2.Next(),
                    GridCell(26 + i, 6), Size(512));
        }
        GeomObject& o = Object("Rocks_waterfall01", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Rocks_waterfall01", 512, false, 0, 0, 0, 0, true);
        Occluder("Rocks_waterfall01");
    }
    // Pebbles on the pool's bed, seen only through the water.
    {
        Material& m = NewMaterial("Bottom_stones01_underwater_mat");
        m.maps.push_back(MapOf("Diffuse", "Rock.dds"));
        MeshBuilder mb("Bottom_stones01_underwater_mat");
        Rng r3(123);
        for (int i = 0; i < 40; ++i) {
            // The square root spreads the pebbles evenly over the area of a disc 0.9 times the
            // pool's radius, instead of bunching them at the centre. The 40 pebbles use 40 of the
            // 49 cells of a 7 × 7 light-map grid.
            float a = r3.Range(0, 2 * kPi), d = std::sqrt(r3.Uniform()) * kPool.r * 0.9f;
            float x = kPool.x + std::cos(a) * d, y = kPool.y + std::sin(a) * d, rr = r3.Range(1.5f, 4);
            Boulder(mb, {x, y, GroundHeight(x, y)}, {rr * 1.2f, rr, rr * 0.6f}, (uint32_t)r3.Next(), GridCell(i, 7),
                    Size(128));
        }
        GeomObject& o = Object("Bottom_stones01_underwater", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
        // The pebbles get a light map but no Occluder call.
        LightMapped("Bottom_stones01_underwater", 128, false, 0, 0, 0, 0, true);
    }
}

// ------------------------------------------------------------------ fence and path

void ValleyBuilder::BuildFenceAndRoad() {
    Texture("Road.dds", 256, 256, DdsFormat::Dxt1, [](int w, int) { return PaintRoad(w); });
    Texture("Fencewood.dds", 128, 128, DdsFormat::Dxt1,
            [](int w, int) { return PaintPlanks(w, 0.5f, 0.42f, 0.33f); });
    // The path leaves the mill yard southwards and climbs the slope.
    const std::vector<Vec3>& path = PathLine();
    {
        Material& m = NewMaterial("Road01_mat");
        m.maps.push_back(MapOf("Diffuse", "Road.dds"));
        MeshBuilder mb("Road01_mat");
        const float hw = 8;
        float along = 0;
        // Each path segment is cut into 4, which gives 4 × (segments) + 1 points.
        const int sub = 4;
        std::vector<Vec3> pts;
        for (size_t i = 0; i + 1 < path.size(); ++i)
            for (int k = 0; k < sub; ++k) pts.push_back(Lerp(path[i], path[i + 1], (float)k / sub));
        pts.push_back(path.back());
        for (size_t i = 0; i < pts.size(); ++i) {
            // The direction comes from the neighbouring points, one-sided at the two ends; the
            // side vector is horizontal and perpendicular to it.
            Vec3 dir = Normalize(pts[std::min(i + 1, pts.size() - 1)] - pts[i > 0 ? i - 1 : 0]);
            Vec3 side = Normalize(Cross(Vec3(0, 0, 1), dir));
            if (i > 0) along += Length(pts[i] - pts[i - 1]);
            // Three vertices across each point, at -8, 0 and +8 along the side vector, 0.6 above
            // the ground and with the ground's normal. u runs 0, 0.5, 1 across, and v makes one
            // repeat per 60 units of length.
            for (int s = 0; s < 3; ++s) {
                float o = (s - 1) * hw;
                Vec3 p = pts[i] + side * o;
                mb.Add(OnGround(p.x, p.y, 0.6f), GroundNormal(p.x, p.y), s * 0.5f, along / 60.0f);
            }
        }
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            for (int s = 0; s < 2; ++s) {
                // Vertex i × 3 + s sits at point i, column s; a and b are neighbours across the
                // road, and c and d are the same two at the next point.
                uint16_t a = (uint16_t)(i * 3 + s), b = a + 1, c = a + 3, d = c + 1;
                Vec3 n = Cross(mb.mesh().vertices[b].p - mb.mesh().vertices[a].p,
                               mb.mesh().vertices[d].p - mb.mesh().vertices[a].p);
                // The winding follows the sign of the cell's computed normal, so both triangles
                // face up however the cell lies.
                if (n.z >= 0) { mb.Tri(a, b, d); mb.Tri(a, d, c); }
                else { mb.Tri(a, d, b); mb.Tri(a, c, d); }
            }
        GeomObject& o = Object("Road01", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Road01", 256);
    }
    {
        Material& m = NewMaterial("Fence01_mat");
        m.maps.push_back(MapOf("Diffuse", "Fencewood.dds"));
        MeshBuilder mb("Fence01_mat");
        // Along the path's east side, a post every 20 units, two rails.
        const float off = 16;
        Vec3 prev;
        // Posts stand at path points 2 through 21, so the path needs at least 23 points for path[i
        // + 1].
        for (size_t i = 2; i < 22; ++i) {
            Vec3 dir = Normalize(path[i + 1] - path[i - 1]);
            Vec3 side = Normalize(Cross(Vec3(0, 0, 1), dir));
            // The posts stand 16 from the centre line, outside the road's half-width of 8.
            Vec3 base = path[i] + side * off;
            base = OnGround(base.x, base.y, -2);
            // A box centred 7 above the base with a half-height of 9 spans from 2 below the base
            // to 16 above it.
            mb.Box(Mat4::Translation(base + Vec3(0, 0, 7)), {0.8f, 0.8f, 9}, 1.0f / 20);
            // The first post has no previous post, so rails start at the second; each pair of
            // neighbours gets rails at 6 and 12 above their bases.
            if (i > 2)
                for (float h : {6.0f, 12.0f}) {
                    Vec3 a = prev + Vec3(0, 0, h), b = base + Vec3(0, 0, h);
                    mb.Tube(a, b, 0.5f, 0.5f, 5, 1.0f / 20, false);
                }
            prev = base;
        }
        GeomObject& o = Object("Fence01", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
        LightMapped("Fence01", 128);
        Occluder("Fence01");
    }
}

// ------------------------------------------------------------------ bridge

void ValleyBuilder::BuildBridge() {
    // A plank footbridge over the river below the pond, where no camera looks through it.
    float bx = 0;
    // Scans the river from x = 700 to 2200 in steps of 25 for the first crossing clear of every
    // camera. The scan can never yield 0, so bx = 0 means no bridge.
    for (float x = 700; x <= 2200; x += 25)
        if (!BlocksACamera(x, RiverCenterY(x), 40.0f, 200.0f)) {
            bx = x;
            break;
        }
    if (bx == 0) return;
    Texture("Bridgewood.dds", 256, 256, DdsFormat::Dxt1,
            [](int w, int) { return PaintPlanks(w, 0.5f, 0.4f, 0.3f); });
    Material& m = NewMaterial("Bridge01_mat");
    m.maps.push_back(MapOf("Diffuse", "Bridgewood.dds"));
    float cy = RiverCenterY(bx);
    // The river's slope dy/dx is a central difference over 10 units; (-slope, 1) is then
    // perpendicular to the river's direction (1, slope).
    float slope = (RiverCenterY(bx + 5) - RiverCenterY(bx - 5)) / 10;
    // Local y runs across the river, x along it.
    Vec3 across = Normalize(Vec3(-slope, 1, 0)), along = Cross(across, Vec3(0, 0, 1));
    // The deck reaches 18 past each bank and sits 2 above the higher of the ground points at its
    // two ends.
    float half = RiverHalfWidth(bx) + 18;
    float deckZ = std::max(GroundHeight(bx + across.x * half, cy + across.y * half),
                           GroundHeight(bx - across.x * half, cy - across.y * half)) + 2.0f;
    MeshBuilder mb("Bridge01_mat");
    const int planks = 26;
    for (int i = 0; i < planks; ++i) {
        // Plank centres are spread evenly over t in -1..1. The arch z = 5(1 - t²) peaks at 5
        // mid-river and drops to about 0.38 at the outermost plank (t = ±25/26).
        float t = -1 + 2 * (i + 0.5f) / planks;
        float y = t * half, z = 5.0f * (1 - t * t);
        // Each plank fills 90% of its slot along y, leaving gaps between boards, and is 18 wide
        // across the deck.
        mb.Box(Mat4::Translation({0, y, z}), {9, half / planks * 0.9f, 0.6f}, 1.0f / 20);
    }
    for (float side : {-1.0f, 1.0f}) {
        for (int k = 0; k <= 6; ++k) {
            float t = -1 + 2.0f * k / 6, y = t * half, z = 5.0f * (1 - t * t);
            mb.Box(Mat4::Translation({side * 8.5f, y, z + 4}), {0.6f, 0.6f, 5}, 1.0f / 20);  // post
            // The five inner posts also get piles reaching 28 below the arch.
            if (k > 0 && k < 6) mb.Box(Mat4::Translation({side * 8.5f, y, z - 14}), {0.9f, 0.9f, 14}, 1.0f / 20);  // pile
        }
        for (int k = 0; k < 12; ++k) {
            float t0 = -1 + 2.0f * k / 12, t1 = -1 + 2.0f * (k + 1) / 12;
            // The hand rail follows the arch 8.5 above it, in 12 straight pieces.
            Vec3 a(side * 8.5f, t0 * half, 5.0f * (1 - t0 * t0) + 8.5f), b(side * 8.5f, t1 * half, 5.0f * (1 - t1 * t1) + 8.5f);
            mb.Tube(a, b, 0.5f, 0.5f, 5, 1.0f / 20, false);  // hand rail
        }
    }
    // Local x runs along the river, y across it and z up, with the origin on the river's centre
    // line at deck height.
    GeomObject& o = Object("Bridge01", Mat4::FromAxes(along, across, {0, 0, 1}, {bx, cy, deckZ}));
    o.frames.push_back({0, {mb.Take()}});
    LightMapped("Bridge01", 128);
    Occluder("Bridge01");
}

// ------------------------------------------------------------------ bird

void ValleyBuilder::BuildBird() {
    Texture("Bird.dds", 64, 64, DdsFormat::Dxt1, [](int w, int) { return PaintFeathers(w); });
    Material& m = NewMaterial("Bird01_mat");
    m.maps.push_back(MapOf("Diffuse", "Bird.dds"));
    m.twoSided = true;
    GeomObject& o = Object("Bird01", Mat4::Translation({0, -100, 300}));
    // Forward is +y, up is +z; seven frames of one wing beat over 600 ms.
    for (int f = 0; f <= 6; ++f) {
        // beat = sin(2π f / 6) runs 0, 0.87, 0.87, 0, -0.87, -0.87, 0, so frame 6 matches frame 0
        // and the beat loops.
        float beat = std::sin(2 * kPi * f / 6.0f);
        MeshBuilder mb("Bird01_mat", kFvfPosNormalTex1);
        mb.Box(Mat4::Translation({0, 0, 0}), {0.8f, 3.0f, 0.8f}, 1.0f / 6);       // body
        mb.Box(Mat4::Translation({0, 3.4f, 0.3f}), {0.6f, 0.6f, 0.6f}, 1.0f / 6);  // head
        for (float side : {-1.0f, 1.0f}) {
            // The wing tip rises and falls by 3.5 with the beat, the mid joint by 1.5.
            float tipZ = 3.5f * beat, midZ = 1.5f * beat;
            Vec3 root0(side * 0.7f, 1.2f, 0), root1(side * 0.7f, -1.0f, 0);
            Vec3 mid0(side * 4.5f, 0.8f, midZ), mid1(side * 4.5f, -1.2f, midZ);
            Vec3 tip(side * 8.0f, -1.0f, tipZ);
            Vec3 n(0, 0, 1);
            // Five points per wing (two at the root, two at the mid joint and the tip) make three
            // triangles; the normal is fixed upward and the material is two-sided.
            uint16_t a = mb.Add(root0, n, 0, 0), b = mb.Add(root1, n, 0, 1), c = mb.Add(mid0, n, 0.5f, 0),
                     d = mb.Add(mid1, n, 0.5f, 1), e = mb.Add(tip, n, 1, 0.5f);
            mb.Tri(a, c, b);
            mb.Tri(b, c, d);
            mb.Tri(c, e, d);
        }
        // Frame times are f × 100, which puts the last frame at 600.
        o.frames.push_back({f * 100, {mb.Take()}});
    }
}

// ------------------------------------------------------------------ sun shafts

void ValleyBuilder::BuildSunRays() {
    Texture("SunRay.dds", 64, 256, DdsFormat::Dxt5, [](int w, int h) { return PaintSunRay(w, h); });
    Material& m = NewMaterial("Ray01_mat");
    m.twoSided = true;
    m.maps.push_back(MapOf("DiffuseAlpha", "SunRay.dds"));
    const Vec3 sun = SunDirection();
    // A shaft is a quad in its local xz plane, its axis along local z (towards
    // the sun); the player turns local y to the camera about that axis.
    Vec3 z = sun, x = Normalize(Cross(Vec3(0, 0, 1), z)), y = Cross(z, x);
    Rng rng(31337);
    // Six spots, five at broadleaf grove centres and one at the falls, with 14 shafts each, 84 in
    // all.
    const Vec3 spots[] = {{-260, 260, 0}, {80, 420, 0}, {420, -520, 0}, {-120, -300, 0}, {640, -160, 0},
                          {kFallsX + 20, RiverCenterY(kFallsX), 0}};
    int n = 0;
    for (const Vec3& spot : spots)
        for (int i = 0; i < 14; ++i) {
            float px = spot.x + rng.Range(-150, 150), py = spot.y + rng.Range(-150, 150);
            // Half-width 5 to 14, length 120 to 260.
            float w = rng.Range(5, 14), len = rng.Range(120, 260);
            Vec3 base = OnGround(px, py, -2);
            MeshBuilder mb("Ray01_mat", kFvfPosNormalTex1);
            // The quad is 2w wide and runs from the ground end (v = 1) out to len along local z,
            // toward the sun, with normal -y.
            uint16_t a = mb.Add({-w, 0, 0}, {0, -1, 0}, 0, 1), b = mb.Add({w, 0, 0}, {0, -1, 0}, 1, 1);
            uint16_t c = mb.Add({w, 0, len}, {0, -1, 0}, 1, 0), d = mb.Add({-w, 0, len}, {0, -1, 0}, 0, 0);
            mb.Tri(a, c, b);
            mb.Tri(a, d, c);
            // The local frame has z along the sun, x horizontal and across it, and y = z × x; the
            // "bb_" prefix makes the preview skip these objects.
            GeomObject& o = Object("bb_Ray" + Num2(++n), Mat4::FromAxes(x, y, z, base));
            o.frames.push_back({0, {mb.Take()}});
        }
}

// ------------------------------------------------------------------ shadow volumes

void ValleyBuilder::BuildShadowBoxes() {
    NewMaterial("ShadowBox_mat");
    // Builds one box of half-extents `half`, turns it inside out and places it at `centre` with
    // the given yaw.
    auto Volume = [&](const std::string& name, const Vec3& centre, const Vec3& half, float yaw) {
        MeshBuilder mb("ShadowBox_mat", kFvfPosNormal);
        mb.Box(Mat4::Identity(), half, 1);
        Mesh mesh = mb.Take();
        // The shadow code wants every face's normal (p1-p0)x(p2-p0) pointing into the box.
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
        // The swap above reverses each triangle's winding; negating the stored normals keeps them
        // in step, both now pointing inward.
        for (auto& v : mesh.vertices) v.n = -v.n;
        GeomObject& o = Object(name, Placement(centre, yaw));
        o.frames.push_back({0, {std::move(mesh)}});
    };
    const MillSite& mill = Mill();
    // Half-extents 40 × 30 × 35 around a centre 35 up match the mill's 40 × 30 half footprint and
    // reach from the house origin to z = 70, the ridge height.
    Volume("House_Box01", mill.houseCenter + Vec3(0, 0, 35), {40, 30, 35}, mill.houseYaw);
    const Vec3 spots[] = {{-260, 260, 0}, {80, 420, 0}, {-120, -300, 0}};
    // Three of the grove centres each get a 180 × 180 × 80 volume whose centre is 30 above the
    // ground, with yaws 0, 0.3 and 0.6.
    for (int i = 0; i < 3; ++i) Volume("Shadow_Box" + Num2(i + 1), OnGround(spots[i].x, spots[i].y, 30), {90, 90, 40}, 0.3f * i);
}

}  // namespace valley
