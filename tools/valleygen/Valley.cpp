/*
 * Builds the whole valley scene: ground tiles, far land, water bodies, falls, foam, sound and
 * spray markers, camera paths, the sun and the sky dome. Build methods append objects, materials,
 * cameras and lights through s(). Textures are only registered at first, as a size, a format and a
 * paint callback kept in textures_ and texOrder_. LightMapped records light-map jobs, and Bake
 * fills baked_ from them. The light maps' paint callbacks read baked_, so Build must run Bake
 * before PaintTextures, which paints every registered texture in parallel.
 */
#include "Valley.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "MeshBuilder.h"
#include "Noise.h"
#include "Painter.h"
#include "Terrain.h"

namespace valley {

// ------------------------------------------------------------------ helpers

const std::string& ValleyBuilder::Texture(const std::string& name, int w, int h, DdsFormat f,
                                          std::function<Rgba(int, int)> paint) {
    // The first registration of a name wins. A later call with the same name keeps the earlier
    // size, format and callback and only returns the name.
    auto it = textures_.find(name);
    if (it == textures_.end()) {
        TexSpec spec;
        spec.w = Size(w);
        spec.h = Size(h);
        spec.format = f;
        spec.paint = std::move(paint);
        textures_.emplace(name, std::move(spec));
        texOrder_.push_back(name);
    }
    // A second lookup serves both the new and the existing entry. The reference returned is the
    // key stored in the map, not the caller's argument.
    return textures_.find(name)->first;
}

// Every object starts with a single key at time 0 holding its local matrix. Callers use the
// returned reference at once, before they add another object.
GeomObject& ValleyBuilder::Object(const std::string& name, const Mat4& local, const std::string& parent) {
    GeomObject o;
    o.object.name = name;
    o.object.parentName = parent;
    o.object.keys.push_back({0, local});
    s().objects.push_back(std::move(o));
    return s().objects.back();
}

void ValleyBuilder::Marker(const std::string& name, const Vec3& pos, const std::string& parent) {
    Object(name, Mat4::Translation(pos), parent);
}

// Diffuse and ambient start white, so the maps added afterwards decide the colour.
Material& ValleyBuilder::NewMaterial(const std::string& name) {
    Material m;
    m.name = name;
    m.diffuse = {1, 1, 1, 1};
    m.ambient = {1, 1, 1, 1};
    s().materials.push_back(std::move(m));
    return s().materials.back();
}

// Width and height are copied only when the texture is already registered. Calling Texture for a
// name before MapOf is what gives the map its size.
TextureMap ValleyBuilder::MapOf(const std::string& type, const std::string& texture, int address, int channel) {
    TextureMap m;
    m.typeName = type;
    m.addressModes = address;
    m.texCoordChannel = channel;
    auto it = textures_.find(texture);
    if (it != textures_.end()) {
        m.width = it->second.w;
        m.height = it->second.h;
    }
    m.textures.push_back(texture);
    return m;
}

// Every mesh of the object's first frame switches to two UV sets. The second set is placed in one
// of three ways: laid flat over the rectangle x0..x1, y0..y1; packed into a box atlas that all the
// meshes share; or left as the mesh already has it when ownUV1 is set. The object must exist and
// have at least one frame.
void ValleyBuilder::LightMapped(const std::string& object, int texels, bool planar, float x0, float y0, float x1,
                                float y1, bool ownUV1) {
    GeomObject* o = s().FindObject(object);
    std::vector<Mesh*> meshes;
    for (auto& m : o->frames.front().meshes) {
        m.fvf = kFvfPosNormalTex2;
        meshes.push_back(&m);
    }
    int size = Size(texels);
    if (planar)
        for (Mesh* m : meshes) PlanarUV1(*m, x0, y0, x1, y1);
    else if (!ownUV1)
        BoxAtlasUV1(meshes, size);
    std::string image = object + "_LM.dds";
    // The callback ignores the size it is given and reads baked_ only when PaintTextures runs. By
    // then Bake must have stored an image under this name.
    Texture(image, texels, texels, DdsFormat::Dxt1, [this, image](int, int) { return baked_.at(image); });
    for (Mesh* m : meshes) {
        // Meshes often share a material: each terrain tile has 100 meshes on one material. The
        // FindMap check gives that material a single Light map, not one per mesh.
        for (auto& mat : s().materials)
            if (mat.name == m->materialName && !mat.FindMap("Light"))
                mat.maps.push_back(MapOf("Light", image, kAddressClamp, 1));
    }
    // The job keeps the texel count after Size has been applied to it, so the bake works at the
    // same resolution the texture was registered with.
    lightJobs_.push_back({object, image, size});
}

// The keep value goes unchanged to the baker's AddOccluder, together with every mesh of the
// object's first frame.
void ValleyBuilder::Occluder(const std::string& object, float keep) { occluders_.push_back({object, keep}); }

// ------------------------------------------------------------------ terrain

void ValleyBuilder::BuildTerrain() {
    // Each 2000 m tile is split into 250 cells per side, so one cell is 8 m. The tile is cut into
    // 10 x 10 chunk meshes of 25 cells each.
    const int seg = 250;
    const int kChunks = 10;
    static_assert(seg % kChunks == 0, "chunks share the tile's grid");
    const float step = kTileSize / seg;
    // The detail layer repeats every few metres, fine enough to stay sharp
    // in front of the low cameras; its mip levels fade it into its mean
    // brightness further off.
    const float kDetailTile = 24.0f;
    Texture("Ground_detail.dds", 512, 512, DdsFormat::Dxt1, [](int w, int) { return PaintGroundDetail(w); });
    int tile = 0;
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            ++tile;
            std::string name = "Landscape" + Num2(tile);
            float x0 = -kInnerHalf + tx * kTileSize, y0 = -kInnerHalf + ty * kTileSize;
            float x1 = x0 + kTileSize, y1 = y0 + kTileSize;
            std::string tex = name + ".dds";
            Texture(tex, 1024, 1024, DdsFormat::Dxt1,
                    [x0, y0](int w, int) { return PaintGround(x0, y0, kTileSize, w, 1.0f / kDetailMean); });
            Material& mat = NewMaterial(name + "_mat");
            // The tile's own colour spans it on the light map's coordinates
            // (the second set); the first set tiles the detail layer.
            mat.maps.push_back(MapOf("Diffuse", tex, kAddressClamp, 1));
            mat.maps.push_back(MapOf("Diffuse2", "Ground_detail.dds"));

            // The tile is cut into square meshes, small enough that a pass
            // which needs only part of the land (what shows through the water,
            // what the camera sees) leaves most of them out, and large enough
            // to keep the draw calls few. Each stays well under the 65,535
            // faces that the loader's 16-bit indices allow.
            std::vector<Mesh> meshes;
            // sub is 25 cells, so a chunk covers 200 m. It has 26 x 26 = 676 grid vertices and
            // 1250 triangles before any skirt is added.
            const int sub = seg / kChunks;
            for (int qy = 0; qy < kChunks; ++qy)
                for (int qx = 0; qx < kChunks; ++qx) {
                    MeshBuilder mb(name + "_mat");
                    // The chunk's corner is qx * 200 m and qy * 200 m from the tile's corner, so
                    // neighbouring chunks share their edge vertices' positions.
                    float px0 = x0 + qx * sub * step, py0 = y0 + qy * sub * step;
                    for (int j = 0; j <= sub; ++j)
                        for (int i = 0; i <= sub; ++i) {
                            float x = px0 + i * step, y = py0 + j * step;
                            // The first UV set repeats the detail layer every 24 m. v is negated
                            // so that the image's rows run against +y.
                            mb.Add(OnGround(x, y), GroundNormal(x, y), x / kDetailTile, -y / kDetailTile);
                        }
                    // Indices run row by row within the chunk. The largest is 25 * 26 + 25 = 675,
                    // well inside 16 bits.
                    auto V = [&](int i, int j) { return (uint16_t)(j * (sub + 1) + i); };
                    for (int j = 0; j < sub; ++j)
                        for (int i = 0; i < sub; ++i) {
                            // Front faces look up: (b-a)x(c-a) must point to +z.
                            mb.Tri(V(i, j), V(i + 1, j), V(i + 1, j + 1));
                            // Same diagonal as the triangle above, with the same upward winding.
                            mb.Tri(V(i, j), V(i + 1, j + 1), V(i, j + 1));
                        }
                    // Skirts on the outer edges hide the cracks against the coarser far land.
                    auto Skirt = [&](bool alongX, int fixed, bool flip) {
                        std::vector<uint16_t> top, bottom;
                        for (int k = 0; k <= sub; ++k) {
                            int i = alongX ? k : fixed, j = alongX ? fixed : k;
                            Vertex v = mb.mesh().vertices[V(i, j)];
                            top.push_back(V(i, j));
                            // The far land's seam vertices sink only 30 m, so this 90 m drop
                            // always reaches below them.
                            v.p.z -= 90.0f;
                            bottom.push_back(mb.Add(v));
                        }
                        for (int k = 0; k < sub; ++k) {
                            if (flip) {
                                // Traced on the north edge: the flipped order turns the strip's
                                // normal towards +y, away from the tile.
                                mb.Tri(top[k], bottom[k + 1], bottom[k]);
                                mb.Tri(top[k], top[k + 1], bottom[k + 1]);
                            } else {
                                // Traced on the south edge (j = 0): (bottom k − top k) x (bottom
                                // k+1 − top k) = (0,0,−90) x (8,0,−90) points to −y, out of the
                                // tile.
                                mb.Tri(top[k], bottom[k], bottom[k + 1]);
                                mb.Tri(top[k], bottom[k + 1], top[k + 1]);
                            }
                        }
                    };
                    // Only chunks on the outer border of the 2 x 2 square get skirts. The seams
                    // between the four tiles are closed by shared vertices, not skirts.
                    if (ty == 0 && qy == 0) Skirt(true, 0, false);
                    if (ty == 1 && qy == kChunks - 1) Skirt(true, sub, true);
                    if (tx == 0 && qx == 0) Skirt(false, 0, true);
                    if (tx == 1 && qx == kChunks - 1) Skirt(false, sub, false);
                    meshes.push_back(mb.Take());
                }
            GeomObject& o = Object(name, Mat4::Identity());
            o.frames.push_back({0, std::move(meshes)});
            // The planar second UV set spans exactly the tile's square. That is the same
            // coordinate set the tile's Diffuse map (channel 1) reads, so the colour texture fits
            // the tile edge to edge.
            LightMapped(name, 512, true, x0, y0, x1, y1);
            Occluder(name);
        }

    // The far land: a coarse grid around the inner square out beyond the far plane.
    {
        const std::string name = "Landscape_far01";
        const float fstep = 250.0f;
        // The grid has 48000 / 250 = 192 cells per side. The inner square ±2000 is 16 whole cells,
        // from cell 88 to cell 103, so its border lies on grid lines.
        const int n = (int)(2 * kFarHalf / fstep);
        Texture(name + ".dds", 1024, 1024, DdsFormat::Dxt1,
                [](int w, int) { return PaintGround(-kFarHalf, -kFarHalf, 2 * kFarHalf, w); });
        Material& mat = NewMaterial(name + "_mat");
        // The first UV set maps the far square onto 0..1 once, so this map covers it exactly.
        mat.maps.push_back(MapOf("Diffuse", name + ".dds", kAddressClamp));
        // Square meshes, so that what lies out of a pass's view is left out
        // whole: most of the far land lies beyond the far plane.
        const int kTiles = 12;
        static_assert((int)(2 * kFarHalf / 250.0f) % kTiles == 0, "tiles share the far grid");
        // k is 16 cells, so each far mesh spans 4000 m and has 17 x 17 = 289 vertices.
        const int k = n / kTiles;
        std::vector<Mesh> meshes;
        for (int tj = 0; tj < kTiles; ++tj)
            for (int ti = 0; ti < kTiles; ++ti) {
                MeshBuilder mb(name + "_mat");
                const int i0 = ti * k, j0 = tj * k;
                for (int j = j0; j <= j0 + k; ++j)
                    for (int i = i0; i <= i0 + k; ++i) {
                        float x = -kFarHalf + i * fstep, y = -kFarHalf + j * fstep;
                        // Along the inner square the coarse edge sinks below the fine
                        // tiles' edge, so their skirts always close the seam.
                        bool seam = std::fabs(x) <= kInnerHalf && std::fabs(y) <= kInnerHalf;
                        // A grid point exactly on the inner border counts as part of the seam,
                        // because the test uses <=.
                        mb.Add(OnGround(x, y, seam ? -30.0f : 0.0f), GroundNormal(x, y),
                               (x + kFarHalf) / (2 * kFarHalf), 1 - (y + kFarHalf) / (2 * kFarHalf));
                    }
                auto V = [&](int i, int j) { return (uint16_t)((j - j0) * (k + 1) + (i - i0)); };
                for (int j = j0; j < j0 + k; ++j)
                    for (int i = i0; i < i0 + k; ++i) {
                        float cx = -kFarHalf + (i + 0.5f) * fstep, cy = -kFarHalf + (j + 0.5f) * fstep;
                        // Cell centres lie 125 m off the grid lines and so are never on the
                        // border. The hole is exactly cells 88..103 in both directions. It
                        // straddles meshes 5 and 6 on each axis, so each of those four meshes
                        // loses an 8 x 8 corner.
                        if (std::fabs(cx) < kInnerHalf && std::fabs(cy) < kInnerHalf) continue;
                        mb.Tri(V(i, j), V(i + 1, j), V(i + 1, j + 1));
                        mb.Tri(V(i, j), V(i + 1, j + 1), V(i, j + 1));
                    }
                Mesh mesh = mb.Take();
                // A mesh left with no triangles is dropped rather than kept empty.
                if (!mesh.indices.empty()) meshes.push_back(std::move(mesh));
            }
        GeomObject& o = Object(name, Mat4::Identity());
        o.frames.push_back({0, std::move(meshes)});
        // A 256-texel light map over 48 km gives about 190 m per texel.
        LightMapped(name, 256, true, -kFarHalf, -kFarHalf, kFarHalf, kFarHalf);
        Occluder(name);
    }
}

// ------------------------------------------------------------------ water

void ValleyBuilder::BuildWater() {
    // The water texture is DXT1. Foam uses DXT5, so its alpha survives compression.
    Texture("Water.dds", 128, 128, DdsFormat::Dxt1, [](int w, int) { return PaintWater(w); });
    Texture("Foam.dds", 256, 256, DdsFormat::Dxt5, [](int w, int) { return PaintFoam(w); });

    // Flat water bodies: the object sits at the water height, the mesh is flat at
    // its local z = 0 and covers every cell where the bed lies below the water.
    auto Body = [&](const std::string& name, float level, float xa, float xb, float ya, float yb) {
        Material& mat = NewMaterial(name + "_mat");
        mat.maps.push_back(MapOf("Diffuse", "Water.dds"));
        MeshBuilder mb(name + "_mat", kFvfPosNormalTex1);
        const float st = 10.0f;
        // The division truncates. For the lower water, 2745 / 10 = 274 cells, so the last 5 m
        // strip is left out. Its 275 x 106 grid stays under 16-bit indices.
        int nx = (int)((xb - xa) / st), ny = (int)((yb - ya) / st);
        std::vector<int> id((size_t)(nx + 1) * (ny + 1), -1);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                float cx = xa + (i + 0.5f) * st, cy = ya + (j + 0.5f) * st;
                bool wet = false;
                for (int k = 0; k < 4 && !wet; ++k)
                    wet = GroundHeight(xa + (i + (k & 1)) * st, ya + (j + (k >> 1)) * st) < level + 0.5f;
                if (!wet || GroundHeight(cx, cy) > level + 6.0f) continue;
                uint16_t q[4];
                for (int k = 0; k < 4; ++k) {
                    int ii = i + (k & 1), jj = j + (k >> 1);
                    int& slot = id[(size_t)jj * (nx + 1) + ii];
                    if (slot < 0) {
                        float x = xa + ii * st, y = ya + jj * st;
                        slot = mb.Add({x, y, 0}, {0, 0, 1}, x / 200.0f, -y / 200.0f);
                    }
                    q[k] = (uint16_t)slot;
                }
                // q[0], q[1], q[3] is (i,j), (i+1,j), (i+1,j+1): the same upward winding as the
                // ground.
                mb.Tri(q[0], q[1], q[3]);
                mb.Tri(q[0], q[3], q[2]);
            }
        // The mesh is flat at z = 0, so the object's translation alone sets the water height.
        GeomObject& o = Object(name, Mat4::Translation({0, 0, level}));
        o.frames.push_back({0, {mb.Take()}});
    };
    // The upper body ends at the lip and the lower body starts there, so the two water levels meet
    // along x = kFallsX.
    Body("Water_high01", kUpperWater, -1900.0f, kFallsX, -450.0f, 350.0f);
    Body("Water_low01", kLowerWater, kFallsX, 2700.0f, -450.0f, 600.0f);

    // half widens the river's half width by 4 m, so the rapids reach past the banks.
    const float lipY = RiverCenterY(kFallsX), half = RiverHalfWidth(kFallsX) + 4.0f;
    // The rapids above the lip: a tongue of water that rises out of the
    // river's surface (its upstream end and its sides lie under it, so the
    // two meet along a rippled line instead of an edge), runs a little above
    // it to the lip and drops there into the curtain's top edge.
    {
        Material& mat = NewMaterial("Water_middle01_mat");
        mat.maps.push_back(MapOf("Diffuse", "Water.dds"));
        MeshBuilder mb("Water_middle01_mat", kFvfPosNormalTex1);
        const int nu = 32, nv = 36;
        // t runs along x from −115 to 2 m past the lip, where the curtain starts. s runs across
        // the river from −1 to 1.
        const float xs = -115.0f, xe = kFallsX + 2.0f;
        auto Surface = [&](float t, float s) {
            float y = lipY + half * s;
            float x = xs + t * (xe - xs);
            // Traced: t = 0 gives −0.5 (under the upper water), t = 0.3 gives 0.3, t = 0.97 gives
            // 0.05, and t = 1 gives −1.25. That last value is the curtain's top height.
            float z = -0.5f + 0.8f * Smoothstep(0.0f, 0.3f, t) - 0.25f * Smoothstep(0.3f, 0.97f, t) -
                      1.3f * Smoothstep(0.97f, 1.0f, t);
            // The cubic in s sinks the sides by up to 0.9 m while the middle barely moves. The
            // term fades to zero at t = 1, so the lip row is level to meet the curtain.
            z -= 0.9f * std::fabs(s * s * s) * (1 - Smoothstep(0.9f, 1.0f, t));
            // Ripples fade in over the first 15 % of the tongue and are gone by t = 0.97, so the
            // lip row stays exactly on its profile.
            z += 0.12f * ValueNoise(x / 6.0f, y / 6.0f, 233) * Smoothstep(0.0f, 0.15f, t) * (1 - Smoothstep(0.9f, 0.97f, t));
            return Vec3(x, y, z);
        };
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                float t = (float)j / nv, s = -1 + 2.0f * i / nu;
                const float e = 0.01f;
                Vec3 p = Surface(t, s);
                // Central differences give the slope. They turn one-sided at the borders, where
                // the parameter is clamped to its range.
                Vec3 du = Surface(std::min(1.0f, t + e), s) - Surface(std::max(0.0f, t - e), s);
                Vec3 dv = Surface(t, std::min(1.0f, s + e)) - Surface(t, std::max(-1.0f, s - e));
                Vec3 n = Normalize(Cross(du, dv));
                // The sign of the cross product depends on the order of its factors, so the normal
                // is forced to face up.
                if (n.z < 0) n = -n;
                mb.Add(p, n, (float)i / nu, t * 2.8f);
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                // a, b are neighbours in row j and c, d are the same columns in row j+1. The
                // indices stay below 37 * 33 = 1221.
                uint16_t a = j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
                mb.Tri(a, b, d);
                mb.Tri(a, d, c);
            }
        GeomObject& o = Object("Water_middle01", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
    }
    // The curtain of the falls, from the lip to the pool.
    {
        Material& mat = NewMaterial("Waterfall01_mat");
        mat.maps.push_back(MapOf("Diffuse", "Water.dds"));
        mat.twoSided = true;
        MeshBuilder mb("Waterfall01_mat", kFvfPosNormalTex1);
        const int nu = 24, nv = 16;
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                float t = (float)j / nv, s = (float)i / nu;
                // The curtain covers 90 % of the widened river width.
                float y = lipY - half * 0.9f + 2 * half * 0.9f * s;
                // A ballistic curve: leaves the lip forwards, then falls steeply.
                float x = kFallsX + 2.0f + 16.0f * std::sqrt(t) + 1.5f * std::sin(s * 9.0f) * t;
                // At t = 1 the factor t*t*(1.4 − 0.4t) is 1, so the bottom lies 0.5 m below the
                // pool surface. Its slope is 0 at t = 0, so the water leaves the lip horizontally.
                float z = -1.25f + (kLowerWater + 1.25f - 0.5f) * t * t * (1.4f - 0.4f * t);
                // The normal turns from mostly up at the lip (z = 8) to mostly +x at the bottom (z
                // = 8/21, about 0.38).
                Vec3 n = Normalize(Vec3(1.0f, 0, 8.0f / (1 + 20 * t)));
                mb.Add({x, y, z}, n, s * 3, t * 4);
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                uint16_t a = j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
                // The winding is the opposite of the rapids' grid. The material is two-sided, so
                // both faces draw.
                mb.Tri(a, d, b);
                mb.Tri(a, c, d);
            }
        GeomObject& o = Object("Waterfall01", Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
    }
    // Foam patches: where the falls hit the pool, and on the rapids.
    auto Foam = [&](const std::string& name, const Vec3& c, float rx, float ry, float z) {
        Material& mat = NewMaterial(name + "_mat");
        mat.maps.push_back(MapOf("Diffuse", "Foam.dds"));
        mat.twoSided = true;
        MeshBuilder mb(name + "_mat", kFvfPosNormalTex1);
        const int rings = 6, sides = 24;
        uint16_t centre = mb.Add({c.x, c.y, z}, {0, 0, 1}, 0.5f, 0.5f);
        for (int r = 1; r <= rings; ++r)
            for (int k = 0; k < sides; ++k) {
                float a = 2 * kPi * k / sides, f = (float)r / rings;
                // The wobble depends on the vertex's ring and side, so the outline is irregular
                // but the same on every run.
                float wob = 1 + 0.15f * ValueNoise(k * 0.7f, r * 0.9f, 231);
                // u and v are 0.5 ± cos, sin times f, so the outer ring reaches from −0.5 to 1.5.
                mb.Add({c.x + std::cos(a) * rx * f * wob, c.y + std::sin(a) * ry * f * wob, z}, {0, 0, 1},
                       0.5f + 0.5f * std::cos(a) * f * 2, 0.5f + 0.5f * std::sin(a) * f * 2);
            }
        // The fan joins the centre to the first ring, in the same turning order as the ring quads
        // below.
        for (int k = 0; k < sides; ++k) mb.Tri(centre, 1 + (k + 1) % sides, 1 + k);
        for (int r = 1; r < rings; ++r)
            for (int k = 0; k < sides; ++k) {
                uint16_t a = 1 + (r - 1) * sides + k, b = 1 + (r - 1) * sides + (k + 1) % sides;
                uint16_t c2 = a + sides, d = b + sides;
                mb.Tri(a, d, c2);
                mb.Tri(a, b, d);
            }
        GeomObject& o = Object(name, Mat4::Identity());
        o.frames.push_back({0, {mb.Take()}});
    };
    // The falls foam sits 30 m past the lip, 0.25 m above the pool surface.
    Foam("Waterfall_foam01", {kFallsX + 30.0f, lipY, 0}, 34.0f, half * 1.05f, kLowerWater + 0.25f);
    Foam("Water_middle_foam01", {-62.0f, lipY, 0}, 30.0f, half * 0.8f, 0.45f);
}

// ------------------------------------------------------------------ markers

void ValleyBuilder::BuildMarkers() {
    // One metre apart: the sound code takes this distance as its unit.
    Marker("Dummy_meter01", {0, 0, 40});
    // The sound markers below sit 2 m above the ground or the lower water, so they are not buried.
    Marker("Dummy_meter02", {10, 0, 40});
    const MillSite& mill = Mill();
    Marker("Dummy_sound_river01", OnGround(-400.0f, RiverCenterY(-400.0f), 2));
    Marker("Dummy_sound_river02", {mill.wheelHub.x, mill.wheelHub.y, kLowerWater + 2});
    Marker("Dummy_sound_river03", {kPond.x + 120, kPond.y, kLowerWater + 2});
    Marker("Dummy_sound_waterfall01", {kFallsX + 20, RiverCenterY(kFallsX), kLowerWater + 10});
    const Vec3 woodpeckers[] = {{-300, 420, 0}, {520, -380, 0}, {120, 620, 0}};
    for (int i = 0; i < 3; ++i)
        Marker("Dummy_sound_woodpecker" + Num2(i + 1), OnGround(woodpeckers[i].x, woodpeckers[i].y, 60));
    const Vec3 birds[] = {{-600, -350, 0}, {700, 300, 0}, {200, -700, 0}};
    for (int i = 0; i < 3; ++i) Marker("Dummy_sound_birds" + Num2(i + 1), OnGround(birds[i].x, birds[i].y, 80));

    // Spray paths: each emitter is a chain of points on its main curve with two
    // vector curves beside it; particles fly from the main point towards the rung.
    const float lipY = RiverCenterY(kFallsX), half = RiverHalfWidth(kFallsX);
    // Each emitter becomes points triples of markers, with the main points spread evenly from a to
    // b.
    struct Emit {
        int points;
        Vec3 a, b;       // main curve from a to b
        Vec3 v1, v2;     // offsets of the two vector curves from the main curve
    };
    const Emit emitters[] = {
        {9, {kFallsX + 4, lipY - half * 0.8f, -2}, {kFallsX + 4, lipY + half * 0.8f, -2}, {22, 0, -30}, {30, 0, -20}},
        {5, {kFallsX + 24, lipY - half * 0.6f, kLowerWater + 1}, {kFallsX + 24, lipY + half * 0.6f, kLowerWater + 1},
         {20, 0, 14}, {34, 0, 8}},
        {4, {-70, lipY - half * 0.5f, 0.5f}, {-70, lipY + half * 0.5f, 0.5f}, {14, 0, 4}, {20, 0, 1}},
        {2, {Mill().wheelHub.x - 20, Mill().wheelHub.y - 6, kLowerWater + 1},
         {Mill().wheelHub.x - 20, Mill().wheelHub.y + 6, kLowerWater + 1}, {-8, 0, 12}, {-14, 0, 6}},
        {2, {Mill().wheelHub.x + 20, Mill().wheelHub.y - 6, kLowerWater + 1},
         {Mill().wheelHub.x + 20, Mill().wheelHub.y + 6, kLowerWater + 1}, {10, 0, 10}, {16, 0, 5}},
        {2, {kFallsX + 10, lipY - half, kLowerWater + 4}, {kFallsX + 10, lipY + half, kLowerWater + 4},
         {12, 0, 10}, {20, 0, 4}},
    };
    int e = 0;
    for (const Emit& em : emitters) {
        ++e;
        for (int p = 1; p <= em.points; ++p) {
            // A single point takes t = 0, which avoids dividing by zero. With 9 points the step is
            // 1/8.
            float t = em.points > 1 ? (float)(p - 1) / (em.points - 1) : 0;
            Vec3 m = Lerp(em.a, em.b, t);
            std::string base = "Emitter" + Num2(e);
            Marker(base + "_main" + Num2(p), m);
            Marker(base + "_vector01_" + Num2(p), m + em.v1);
            Marker(base + "_vector02_" + Num2(p), m + em.v2);
        }
    }
}

// ------------------------------------------------------------------ cameras

namespace {
// r is the world up crossed with the view direction, so it stays horizontal and the horizon stays
// level.
Mat4 CameraMatrix(const Vec3& eye, const Vec3& target) {
    // Row 0 right, row 1 up, row 2 backwards (the player looks down local -Z).
    Vec3 f = Normalize(target - eye);
    Vec3 r = Normalize(Cross(Vec3(0, 0, 1), f));
    Vec3 u = Cross(f, r);
    return Mat4::FromAxes(r, u, -f, eye);
}
// m[11] = 1 copies view z into w. m[10] and m[14] map z = zn to depth 0 and z = zf to depth 1: for
// z = zf, (zf·zf − zn·zf)/(zf − zn) = zf, and zf / w = 1.
Mat4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    Mat4 p;
    float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    for (float& v : p.m) v = 0;
    p.m[0] = xs;
    p.m[5] = ys;
    p.m[10] = zf / (zf - zn);
    p.m[11] = 1;
    p.m[14] = -zn * zf / (zf - zn);
    return p;
}
// Keeps a camera above the ground and the water.
Vec3 Clear(Vec3 p, float margin) {
    // Water counts only within 5 m of its edge or inside it. Elsewhere −1e9 lets the ground
    // decide.
    float g = GroundHeight(p.x, p.y);
    float w = WaterEdgeDistance(p.x, p.y) < 5 ? WaterLevelAt(p.x) : -1e9f;
    p.z = std::max(p.z, std::max(g, w) + margin);
    return p;
}
}  // namespace

// Each shot has a group, a flag for the second set, a length in seconds and a path. The path maps
// t in 0..1 to an eye and a target.
std::vector<CameraShot> CameraShots() {
    using Shot = CameraShot;
    const MillSite& mill = Mill();
    const Vec3 falls(kFallsX + 10, RiverCenterY(kFallsX), -16);
    const Vec3 wheel = mill.wheelHub;
    const Vec3 house = mill.houseCenter + Vec3(0, 0, 25);
    const Vec3 pond(kPond.x, kPond.y, kLowerWater + 5);
    // The eye turns linearly from angle a0 to a1 and climbs by lift over the shot. It is kept 8 m
    // clear of ground and water, and it always looks at the centre.
    auto Orbit = [](Vec3 c, float r, float h, float a0, float a1, float lift) {
        return [=](float t, Vec3& eye, Vec3& at) {
            float a = a0 + (a1 - a0) * t;
            eye = Clear({c.x + r * std::cos(a), c.y + r * std::sin(a), c.z + h + lift * t}, 8);
            at = c;
        };
    };
    auto Dolly = [](Vec3 e0, Vec3 e1, Vec3 a0, Vec3 a1) {
        return [=](float t, Vec3& eye, Vec3& at) {
            // Smoothstep easing starts and stops at rest: t = 0.5 gives s = 0.5, and the speed is
            // zero at t = 0 and t = 1.
            float s = t * t * (3 - 2 * t);
            eye = Clear(Lerp(e0, e1, s), 8);
            at = Lerp(a0, a1, s);
        };
    };
    std::vector<Shot> shots = {
        // 1: the falls
        {1, false, 45, Orbit(falls, 190, 40, 0.3f, -0.5f, 20)},
        {1, false, 60, Dolly({150, -160, 10}, {40, -60, -10}, falls, falls + Vec3(0, 0, -10))},
        {1, false, 35, Orbit(falls + Vec3(-20, 0, 10), 110, 35, 2.6f, 3.4f, 0)},
        {1, true, 50, Dolly({-30, 160, 30}, {60, 110, 5}, falls, falls)},
        {1, true, 40, Orbit(falls, 260, 90, -0.9f, 0.1f, -40)},
        // 2: the mill and its wheel
        {2, false, 55, Orbit(wheel, 95, 10, 0.9f, 2.0f, 10)},
        {2, false, 40, Dolly({300, 40, -10}, {230, 10, -15}, wheel, wheel)},
        {2, false, 65, Orbit(house, 230, 40, 1.2f, 2.4f, 30)},
        {2, true, 45, Orbit(wheel, 70, 4, 1.9f, 1.2f, 5)},
        {2, true, 30, Dolly({60, 120, 10}, {120, 80, 0}, wheel, house)},
        // 3: the pond and the boat
        {3, false, 50, Orbit(pond, 300, 50, 1.0f, 2.2f, 30)},
        {3, false, 70, Dolly({620, -150, 30}, {520, 180, 20}, pond, pond + Vec3(-60, 0, 0))},
        {3, false, 40, Orbit(pond + Vec3(50, -40, 0), 140, 20, -0.4f, 0.6f, 0)},
        {3, true, 60, Orbit(pond, 420, 140, 3.6f, 2.6f, -40)},
        {3, true, 35, Dolly({180, 260, 20}, {300, 250, 15}, pond, wheel)},
        // 4: along the river
        {4, false, 75, Dolly({-900, -120, 60}, {-200, -60, 30}, {-300, -20, 0}, falls)},
        {4, false, 45, Dolly({900, 200, 20}, {600, 120, 0}, pond, wheel)},
        {4, false, 55, Dolly({-500, 200, 40}, {-150, 150, 30}, {-200, -20, 0}, falls)},
        {4, true, 65, Dolly({1300, 0, 80}, {800, 160, 30}, {400, 60, -20}, wheel)},
        {4, true, 50, Dolly({-700, -250, 80}, {-350, -200, 50}, {-100, 0, 0}, falls)},
        // 5: over the valley
        {5, false, 60, Dolly({-200, -1200, 500}, {400, -1100, 420}, {0, 0, 0}, {300, 100, -20})},
        {5, false, 75, Orbit({200, 0, 0}, 1300, 450, 0.0f, 0.8f, 0)},
        {5, false, 45, Dolly({1500, 900, 300}, {1000, 700, 200}, {0, 0, 0}, {100, -50, 0})},
        {5, true, 70, Orbit({100, 0, 0}, 900, 300, 2.3f, 3.3f, 60)},
        {5, true, 55, Dolly({-1400, 600, 400}, {-800, 500, 250}, {0, 0, 0}, {200, 0, 0})},
        // 6: the meadow, the path and the trees
        {6, false, 40, Dolly({260, -480, -5}, {330, -300, -10}, house, house + Vec3(50, 60, 0))},
        {6, false, 50, Orbit(house, 260, 30, -1.2f, -0.5f, 10)},
        {6, false, 65, Dolly({-150, -420, 20}, {120, -330, 0}, {200, -200, -20}, house)},
        {6, true, 45, Orbit(pond + Vec3(-100, 0, 0), 380, 90, 1.3f, 2.0f, 0)},
        {6, true, 60, Dolly({700, -500, 90}, {450, -420, 40}, house, wheel)},
    };
    return shots;
}

const std::vector<std::pair<Vec3, Vec3>>& CameraSightLines() {
    // A function-local static is built once, on first use, and later calls reuse it. Each shot is
    // sampled twice a second, ends included, so a 45 s shot gives 91 pairs.
    static const std::vector<std::pair<Vec3, Vec3>> lines = [] {
        std::vector<std::pair<Vec3, Vec3>> out;
        for (const CameraShot& sh : CameraShots())
            for (int k = 0; k <= sh.seconds * 2; ++k) {
                Vec3 eye, at;
                sh.path((float)k / (sh.seconds * 2), eye, at);
                out.push_back({eye, at});
            }
        return out;
    }();
    return lines;
}

bool BlocksACamera(float x, float y, float radius, float reach) {
    for (const auto& line : CameraSightLines()) {
        Vec3 e = line.first, d = line.second - line.first;
        d.z = 0;
        // The sight line lies flat in the ground plane and is cut off at reach.
        float len = std::min(Length(d), reach);
        Vec3 dir = Normalize(d);
        // A wedge around the line of sight, about as wide as the view.
        float t = Clamp((x - e.x) * dir.x + (y - e.y) * dir.y, 0.0f, len);
        float px = e.x + dir.x * t - x, py = e.y + dir.y * t - y;
        if (std::sqrt(px * px + py * py) < radius + 12.0f + 0.65f * t) return true;
    }
    return false;
}

void ValleyBuilder::BuildCameras() {
    std::vector<CameraShot> shots = CameraShots();
    Mat4 proj = PerspectiveFovLH(52.0f * kPi / 180.0f, 4.0f / 3.0f, 5.0f, 15000.0f);
    for (const CameraShot& sh : shots) {
        Camera cam;
        // The name is "Camera", the group, an "s" for the second set, "_" and the length in
        // seconds.
        cam.object.name = "Camera" + std::to_string(sh.group) + (sh.second ? "s" : "") + "_" + std::to_string(sh.seconds);
        cam.projection = proj;
        // Ten keys a second: turns between keys stay small, so the player's
        // element-wise blend of the matrices stays close to a rotation.
        const int stepMs = 100, endMs = sh.seconds * 1000;
        // A 45 s shot gets 451 keys, from 0 to 45000 ms inclusive.
        for (int t = 0; t <= endMs; t += stepMs) {
            Vec3 eye, at;
            sh.path((float)t / endMs, eye, at);
            cam.object.keys.push_back({t, CameraMatrix(eye, at)});
        }
        cam.object.animTimeEnd = endMs;
        s().cameras.push_back(std::move(cam));
    }
    // The shadow projector looks at the mill yard from far along the sun.
    Camera shadow;
    shadow.object.name = "Cam_shadow01";
    Vec3 target = Mill().houseCenter + Vec3(60, 40, 0);
    // The eye sits 5000 m from the target along the sun direction, looking back at it.
    shadow.object.keys.push_back({0, CameraMatrix(target + SunDirection() * 5000.0f, target)});
    // A narrow 9.64° view. The far plane at 6200 m reaches 1200 m past the target.
    shadow.projection = PerspectiveFovLH(9.64f * kPi / 180.0f, 1.5f, 2.0f, 6200.0f);
    s().cameras.push_back(std::move(shadow));
}

void ValleyBuilder::BuildLight() {
    Light sun;
    sun.object.name = "Sun";  // its tuning is "Scene.Sun.*"
    // The light sits 100000 m out along the direction towards the sun.
    sun.object.keys.push_back({0, Mat4::Translation(SunDirection() * 100000.0f)});
    sun.type = 0;
    sun.diffuse = {1.0f, 0.96f, 0.88f, 1};
    sun.specular = {1, 1, 1, 1};
    sun.ambient = {0, 0, 0, 1};
    // With this range and these attenuation values the light barely fades with distance.
    sun.range = 4e20f;
    sun.attenConst = 0.01f;
    sun.attenLinear = 1e-22f;
    sun.attenQuad = 0;
    s().lights.push_back(sun);
    s().hasEnvironment = true;
    s().ambient = {1, 1, 1, 1};
}

// ------------------------------------------------------------------ sky

void ValleyBuilder::BuildSky() {
    Scene& sky = out_.sky;
    // The panorama is four times wider than it is tall: u spans the full circle of azimuth and v
    // spans from the horizon to the zenith.
    const int w = Size(4096), h = Size(1024);
    Image img;
    img.name = "Skybox2048.tga";
    img.width = w;
    img.height = h;
    img.data = WriteTga(PaintSky(w, h));
    sky.images.push_back(std::move(img));
    Material m;
    m.name = "Skybox01_mat";
    m.diffuse = m.ambient = {1, 1, 1, 1};
    m.emissive = {1, 1, 1, 1};
    m.twoSided = true;
    TextureMap map;
    map.typeName = "Diffuse";
    map.addressModes = 2 << 4;  // u wraps around the horizon, v is clamped
    map.width = w;
    map.height = h;
    map.textures.push_back("Skybox2048.tga");
    m.maps.push_back(map);
    sky.materials.push_back(m);

    // A dome around every camera position: rows from below the horizon (which
    // take the horizon's colour) up to the zenith.
    MeshBuilder mb("Skybox01_mat", kFvfPosNormalTex1);
    const float radius = 60000.0f;
    const int sides = 64, rows = 24;
    for (int r = 0; r <= rows; ++r) {
        // The rows run from −0.35 rad up to the zenith. Rows below 0 get v clamped to half a texel
        // above 1, so they sample the image's bottom row, the horizon. 45° maps to v = 0.5.
        float elev = -0.35f + (kPi / 2 + 0.35f) * r / rows;
        // The column at k = sides repeats the first one with u = 1, so the seam does not run back
        // from u near 1 to 0.
        for (int k = 0; k <= sides; ++k) {
            float az = 2 * kPi * k / sides;
            Vec3 d(std::cos(elev) * std::cos(az), std::cos(elev) * std::sin(az), std::sin(elev));
            float v = 1.0f - std::max(0.0f, elev) / (kPi / 2);
            // The normals −d point into the dome, towards the camera.
            mb.Add(d * radius, -d, (float)k / sides, std::min(v, 1.0f - 0.5f / h));
        }
    }
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < sides; ++k) {
            uint16_t a = r * (sides + 1) + k, b = a + 1, c = a + sides + 1, d = c + 1;
            // Seen from inside.
            mb.Tri(a, d, b);
            mb.Tri(a, c, d);
        }
    // The dome goes straight into the sky scene, not through Object, which adds to the main scene.
    GeomObject o;
    o.object.name = "Skybox01";
    o.object.keys.push_back({0, Mat4::Identity()});
    o.frames.push_back({0, {mb.Take()}});
    sky.objects.push_back(std::move(o));
    sky.hasEnvironment = true;
}

void ValleyBuilder::BuildLooseTextures() {
    // The bump and environment sizes pass through Size. The particle image below does not.
    out_.loose.push_back({"Bump.dds", WriteDds(PaintWaterBump(Size(256)), DdsFormat::A8R8G8B8)});
    out_.loose.push_back({"Environment.dds", WriteDdsCube(PaintEnvironmentCube(Size(128)), DdsFormat::A8R8G8B8)});
    // The particle code expects exactly 256 x 256.
    out_.loose.push_back({"WaterParticle.tga", WriteTga(PaintWaterParticle(256))});
}

// ------------------------------------------------------------------ baking and painting

void ValleyBuilder::Bake() {
    auto t0 = std::chrono::steady_clock::now();
    Baker baker;
    for (const auto& occ : occluders_) {
        const GeomObject* o = s().FindObject(occ.object);
        // Missing objects and objects with no frames are skipped, not treated as errors.
        if (!o || o->frames.empty()) continue;
        Mat4 world = s().WorldOf(occ.object);
        for (const auto& m : o->frames.front().meshes) baker.AddOccluder(m, world, occ.keep);
    }
    // The wheel and its side walls turn together: one moving caster.
    const GeomObject* wheel = s().FindObject("Wheel01");
    Mat4 wheelWorld = s().WorldOf("Wheel01");
    std::vector<const GeomObject*> sides;
    for (const auto& o : s().objects)
        if (o.object.parentName == "Wheel01" && !o.frames.empty()) sides.push_back(&o);
    if (wheel) {
        for (const auto& m : wheel->frames.front().meshes) baker.AddDynamic(m, Mat4::Identity());
        for (const GeomObject* side : sides)
            for (const auto& m : side->frames.front().meshes) baker.AddDynamic(m, side->object.Local());
    }
    // Commit closes the set of casters before any transform is set or any map is baked.
    baker.Commit();
    baker.SetDynamicTransform(wheelWorld);
    uint32_t seed = 1;
    for (const auto& job : lightJobs_) {
        const GeomObject* o = s().FindObject(job.object);
        std::vector<Receiver> rec;
        Mat4 world = s().WorldOf(job.object);
        for (const auto& m : o->frames.front().meshes) rec.push_back({&m, world});
        // Storing under the image name is what the paint callback set up in LightMapped reads
        // later.
        baked_[job.image] = baker.Bake(rec, job.texels, seed++, opt_.aoSamples);
    }
    auto t1 = std::chrono::steady_clock::now();
    // The wheel's animated light maps: frame k shows the wheel turned by
    // -2 pi k / N about its axle, the angle at which the player shows frame k.
    if (wheel) {
        const int n = opt_.wheelFrames;
        for (int k = 0; k < n; ++k) {
            Mat4 turned = Mat4::RotationZ(-2 * kPi * k / n) * wheelWorld;
            baker.SetDynamicTransform(turned);
            for (size_t mi = 0; mi < wheel->frames.front().meshes.size(); ++mi) {
                const Mesh& m = wheel->frames.front().meshes[mi];
                std::string image = WheelFrameName(mi, k);
                // The frame's texture must already be registered, because its width gives the bake
                // size.
                int texels = textures_.at(image).w;
                // Frames use seeds 5000 + k and half the AO samples, but never fewer than 4: 16
                // gives 8, and 6 gives 4.
                baked_[image] = baker.Bake({{&m, turned}}, texels, 5000 + k, std::max(4, opt_.aoSamples / 2));
            }
        }
    }
    auto t2 = std::chrono::steady_clock::now();
    if (opt_.verbose)
        std::fprintf(stderr, "valleygen: baked %zu light maps in %.1f s, wheel frames in %.1f s\n", lightJobs_.size(),
                     std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
}

void ValleyBuilder::PaintTextures() {
    // Each worker writes only its own slot images[i], so no lock is needed. The images keep the
    // order of registration.
    std::vector<Image> images(texOrder_.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            // fetch_add hands every index to exactly one worker. A worker stops once the counter
            // passes the end.
            size_t i = next.fetch_add(1);
            if (i >= texOrder_.size()) break;
            const TexSpec& spec = textures_.at(texOrder_[i]);
            Rgba img = spec.paint(spec.w, spec.h);
            images[i].name = texOrder_[i];
            images[i].width = img.width;
            images[i].height = img.height;
            images[i].data = WriteDds(img, spec.format);
        }
    };
    // hardware_concurrency may return 0. The formula then gives max(1, min(4, 0)) = 1 thread.
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    s().images = std::move(images);
}

// The order matters. Bake needs every occluder, light job and the wheel in place. PaintTextures
// must follow Bake because light-map callbacks read baked_. The sky and the loose textures only
// write to their own parts of out_.
Valley ValleyBuilder::Build() {
    auto t0 = std::chrono::steady_clock::now();
    BuildTerrain();
    BuildWater();
    BuildMill();
    BuildWheel();
    BuildBoat();
    BuildVegetation();
    BuildRocks();
    BuildFenceAndRoad();
    BuildBridge();
    BuildGrass();
    BuildBird();
    BuildMarkers();
    BuildSunRays();
    BuildShadowBoxes();
    BuildCameras();
    BuildLight();
    auto t1 = std::chrono::steady_clock::now();
    Bake();
    auto t2 = std::chrono::steady_clock::now();
    PaintTextures();
    BuildSky();
    BuildLooseTextures();
    auto t3 = std::chrono::steady_clock::now();
    if (opt_.verbose)
        std::fprintf(stderr, "valleygen: geometry %.1f s, baking %.1f s, textures %.1f s\n",
                     std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                     std::chrono::duration<double>(t3 - t2).count());
    // out_ is moved out, so the builder's result is handed over rather than copied.
    return std::move(out_);
}

// A temporary builder runs Build once and is then discarded.
Valley BuildValley(const ValleyOptions& options) { return ValleyBuilder(options).Build(); }

}  // namespace valley
