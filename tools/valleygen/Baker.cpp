/*
 * Bakes a square light map from Embree ray queries: occluder meshes go into a static scene and a
 * dynamic scene, and each is wrapped in an instance inside the top scene that every ray is traced
 * against. Add occluders and dynamic meshes first, call Commit once, and only then Bake;
 * SetDynamicTransform can move the dynamic instance between bakes. Bake rasterises each receiver
 * triangle into UV1 space to find a world position and normal per texel. It traces a sun shadow
 * ray and cosine-weighted sky rays per texel on up to four threads, grows the result into empty
 * texels, and fills whatever is left with the mean.
 */
#include "Baker.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Noise.h"
#include "Painter.h"
#include "Terrain.h"

namespace valley {

namespace {
// Sun colour and strength, the sky term's scale, and the maximum length of an ambient-occlusion
// ray in world units.
const Vec3 kSunColor(1.0f, 0.94f, 0.82f);
constexpr float kSunStrength = 0.78f;
constexpr float kSkyStrength = 0.62f;
constexpr float kAoDistance = 350.0f;

// Copies mesh into a new Embree triangle geometry with every vertex moved by m, attaches it to
// scene, and drops the local reference, since the scene keeps its own.
void AttachTriangles(RTCDevice device, RTCScene scene, const Mesh& mesh, const Mat4& m, float keep, uint32_t salt) {
    std::vector<uint32_t> tris;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        // When keep is below 1, the occluder is thinned: a triangle stays only if its hash for
        // index t and this mesh's salt is below keep.
        if (keep < 1.0f && HashFloat((int)t, (int)salt, 4242) >= keep) continue;
        tris.insert(tris.end(), {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]});
    }
    // A mesh with no kept triangles or no vertices attaches nothing.
    if (tris.empty() || mesh.vertices.empty()) return;
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vb = (float*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                               mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vec3 p = m.TransformPoint(mesh.vertices[i].p);
        vb[i * 3] = p.x; vb[i * 3 + 1] = p.y; vb[i * 3 + 2] = p.z;
    }
    auto* ib = (uint32_t*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                  3 * sizeof(uint32_t), tris.size() / 3);
    std::copy(tris.begin(), tris.end(), ib);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
}

// One light-map texel to bake: its index in the map, its averaged world position and normal, and
// its accumulated coverage weight.
struct Texel {
    int index;
    Vec3 p, n;
    float weight;
};
}  // namespace

struct Baker::Impl {
    RTCDevice device = nullptr;
    RTCScene top = nullptr, statics = nullptr, dynamic = nullptr;
    RTCGeometry staticInst = nullptr, dynamicInst = nullptr;
    uint32_t salt = 0;
    bool hasDynamic = false;

    // rtcOccluded1 sets tfar to negative infinity on a hit, so a negative tfar means blocked; a
    // tnear of 0.05 skips hits right at the origin.
    bool Occluded(const Vec3& o, const Vec3& d, float far) const {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRay ray;
        ray.org_x = o.x; ray.org_y = o.y; ray.org_z = o.z;
        ray.dir_x = d.x; ray.dir_y = d.y; ray.dir_z = d.z;
        ray.tnear = 0.05f;
        ray.tfar = far;
        ray.time = 0;
        ray.mask = 0xFFFFFFFF;
        ray.id = 0;
        ray.flags = 0;
        rtcOccluded1(top, &ctx, &ray);
        return ray.tfar < 0;
    }
};

// Creates one device and three scenes; top later holds only the two instances.
Baker::Baker() : impl_(new Impl) {
    impl_->device = rtcNewDevice(nullptr);
    impl_->top = rtcNewScene(impl_->device);
    impl_->statics = rtcNewScene(impl_->device);
    impl_->dynamic = rtcNewScene(impl_->device);
}

Baker::~Baker() {
    // The instances keep their own references, as the scenes they draw do.
    if (impl_->staticInst) rtcReleaseGeometry(impl_->staticInst);
    if (impl_->dynamicInst) rtcReleaseGeometry(impl_->dynamicInst);
    rtcReleaseScene(impl_->top);
    rtcReleaseScene(impl_->statics);
    rtcReleaseScene(impl_->dynamic);
    rtcReleaseDevice(impl_->device);
}

// Each added mesh increments the salt, so different meshes thin different triangle subsets.
void Baker::AddOccluder(const Mesh& mesh, const Mat4& world, float keep) {
    AttachTriangles(impl_->device, impl_->statics, mesh, world, keep, ++impl_->salt);
}

// Dynamic meshes stay in local space and are placed by the instance transform; hasDynamic decides
// whether Commit builds that instance.
void Baker::AddDynamic(const Mesh& mesh, const Mat4& local) {
    AttachTriangles(impl_->device, impl_->dynamic, mesh, local, 1.0f, ++impl_->salt);
    impl_->hasDynamic = true;
}

// Commits both sub-scenes, wraps the static one in an identity-transform instance, wraps the
// dynamic one only if anything was added, and then commits top.
void Baker::Commit() {
    rtcCommitScene(impl_->statics);
    rtcCommitScene(impl_->dynamic);
    impl_->staticInst = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(impl_->staticInst, impl_->statics);
    Mat4 id;
    rtcSetGeometryTransform(impl_->staticInst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, id.m);
    rtcCommitGeometry(impl_->staticInst);
    rtcAttachGeometry(impl_->top, impl_->staticInst);
    if (impl_->hasDynamic) {
        impl_->dynamicInst = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(impl_->dynamicInst, impl_->dynamic);
        rtcSetGeometryTransform(impl_->dynamicInst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, id.m);
        rtcCommitGeometry(impl_->dynamicInst);
        rtcAttachGeometry(impl_->top, impl_->dynamicInst);
    }
    rtcCommitScene(impl_->top);
}

// This does nothing before Commit or when no dynamic mesh exists; otherwise it recommits the
// instance and top so the next ray query sees the new placement.
void Baker::SetDynamicTransform(const Mat4& world) {
    if (!impl_->dynamicInst) return;
    // A row-vector matrix stored by rows is the column-vector matrix stored by columns.
    rtcSetGeometryTransform(impl_->dynamicInst, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, world.m);
    rtcCommitGeometry(impl_->dynamicInst);
    rtcCommitScene(impl_->top);
}

Rgba Baker::Bake(const std::vector<Receiver>& receivers, int texels, uint32_t seed, int aoSamples) {
    // The map is texels by texels; every per-texel array is indexed y * texels + x.
    const int n = texels * texels;
    std::vector<Vec3> posSum(n), nrmSum(n);
    std::vector<float> wSum(n, 0);
    // Rasterise every receiver triangle into light-map space; overlapping
    // triangles (leaf cards) average their positions and normals.
    for (const auto& r : receivers) {
        const Mesh& m = *r.mesh;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const Vertex* v[3] = {&m.vertices[m.indices[t]], &m.vertices[m.indices[t + 1]], &m.vertices[m.indices[t + 2]]};
            float ux[3], uy[3];
            Vec3 wp[3], wn[3];
            for (int k = 0; k < 3; ++k) {
                // Shifts UV1 so that texel centres fall on integers: with texels 256, u1 = 0.5
                // maps to 127.5, midway between texels 127 and 128.
                ux[k] = v[k]->u1 * texels - 0.5f;
                uy[k] = v[k]->v1 * texels - 0.5f;
                wp[k] = r.world.TransformPoint(v[k]->p);
                wn[k] = Normalize(r.world.TransformVector(v[k]->n));
            }
            // Twice the signed area in texel space; near-degenerate triangles are skipped before
            // it is used as a divisor.
            float area = (ux[1] - ux[0]) * (uy[2] - uy[0]) - (ux[2] - ux[0]) * (uy[1] - uy[0]);
            if (std::fabs(area) < 1e-12f) continue;
            // The triangle's texel bounding box is grown by one texel on each side and clamped to
            // the map.
            int x0 = std::max(0, (int)std::floor(std::min({ux[0], ux[1], ux[2]})) - 1);
            int x1 = std::min(texels - 1, (int)std::ceil(std::max({ux[0], ux[1], ux[2]})) + 1);
            int y0 = std::max(0, (int)std::floor(std::min({uy[0], uy[1], uy[2]})) - 1);
            int y1 = std::min(texels - 1, (int)std::ceil(std::max({uy[0], uy[1], uy[2]})) + 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    // Barycentric coordinates of the texel centre (x, y), from the same cross
                    // products as area.
                    float b1 = ((x - ux[0]) * (uy[2] - uy[0]) - (ux[2] - ux[0]) * (y - uy[0])) / area;
                    float b2 = ((ux[1] - ux[0]) * (y - uy[0]) - (x - ux[0]) * (uy[1] - uy[0])) / area;
                    float b0 = 1 - b1 - b2;
                    // A little outside the triangle still counts (weakly), so edge
                    // texels that straddle a seam get a value of their own.
                    const float slack = -0.15f;
                    if (b0 < slack || b1 < slack || b2 < slack) continue;
                    // Texels inside the triangle weigh 1 and those in the slack margin 0.05.
                    // Clamping and renormalising the coordinates snaps outside points onto the
                    // triangle: (-0.1, 0.6, 0.5) becomes (0, 0.6, 0.5) / 1.1.
                    float w = (b0 >= 0 && b1 >= 0 && b2 >= 0) ? 1.0f : 0.05f;
                    float c0 = Saturate(b0), c1 = Saturate(b1), c2 = Saturate(b2), cs = c0 + c1 + c2;
                    c0 /= cs; c1 /= cs; c2 /= cs;
                    int i = y * texels + x;
                    posSum[i] += (wp[0] * c0 + wp[1] * c1 + wp[2] * c2) * w;
                    nrmSum[i] += (wn[0] * c0 + wn[1] * c1 + wn[2] * c2) * w;
                    wSum[i] += w;
                }
        }
    }
    std::vector<Texel> work;
    // Only texels covered by some receiver are traced; the rest are filled by growth or the mean
    // below.
    for (int i = 0; i < n; ++i)
        if (wSum[i] > 0) work.push_back({i, posSum[i] * (1.0f / wSum[i]), Normalize(nrmSum[i]), wSum[i]});

    std::vector<Vec3> light(n);
    std::vector<char> done(n, 0);
    const Vec3 sun = SunDirection();
    // Threads claim 256 texels at a time from this shared counter; each texel index belongs to one
    // work item, so writes to light and done never overlap.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            size_t start = next.fetch_add(256);
            if (start >= work.size()) break;
            size_t end = std::min(work.size(), start + 256);
            for (size_t w = start; w < end; ++w) {
                const Texel& t = work[w];
                Vec3 nrm = t.n;
                // The ray origin is lifted 0.3 along the normal so that rays do not start inside
                // the receiver's own surface.
                Vec3 o = t.p + nrm * 0.3f;
                Vec3 result(0, 0, 0);
                float ndl = Dot(nrm, sun);
                // Two-sided cards are lit from whichever side faces the sun.
                if (ndl > 0 && !impl_->Occluded(o, sun, 1e6f)) result += kSunColor * (ndl * kSunStrength);
                // Orthonormal basis around the normal; the helper axis switches to x when the
                // normal is close to z, so the cross product never collapses.
                Vec3 a = Normalize(Cross(std::fabs(nrm.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(1, 0, 0), nrm));
                Vec3 b = Cross(nrm, a);
                Vec3 sky(0, 0, 0);
                for (int s = 0; s < aoSamples; ++s) {
                    // Each sample is stratified into its own 1/aoSamples slice of r1. The sqrt(r1)
                    // radius and sqrt(1 - r1) height give cosine-weighted directions over the
                    // hemisphere.
                    float r1 = (s + HashFloat(t.index, s, seed)) / aoSamples;
                    float r2 = HashFloat(t.index, s, seed + 99);
                    float rr = std::sqrt(r1), phi = 2 * kPi * r2;
                    Vec3 d = Normalize(a * (rr * std::cos(phi)) + b * (rr * std::sin(phi)) + nrm * std::sqrt(1 - r1));
                    // Blocked rays add a small constant; open rays add the sky colour above the
                    // horizon and a fixed ground colour below it.
                    if (impl_->Occluded(o, d, kAoDistance)) {
                        sky += Vec3(0.10f, 0.11f, 0.08f);  // light bounced off nearby surfaces
                    } else {
                        sky += d.z >= 0 ? SkyColor(d) : Vec3(0.28f, 0.30f, 0.22f);
                    }
                }
                // The sky term is the sample average scaled by kSkyStrength.
                result += sky * (kSkyStrength / aoSamples);
                light[t.index] = result;
                done[t.index] = 1;
            }
        }
    };
    // One to four threads; max guards against hardware_concurrency returning 0.
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (auto& th : pool) th.join();

    // Grow the baked texels into their empty neighbours so that filtering and
    // the smaller mip levels never pick up unbaked black.
    for (int pass = 0; pass < 4; ++pass) {
        // Each pass reads only the previous pass's done and light values and writes into copies,
        // so baked values spread by exactly one ring per pass, up to four texels in total.
        std::vector<char> grown = done;
        std::vector<Vec3> grownLight = light;
        for (int y = 0; y < texels; ++y)
            for (int x = 0; x < texels; ++x) {
                int i = y * texels + x;
                if (done[i]) continue;
                Vec3 s(0, 0, 0);
                int c = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= texels || yy >= texels) continue;
                        int j = yy * texels + xx;
                        if (done[j]) { s += light[j]; ++c; }
                    }
                // An empty texel takes the average of its baked neighbours among the eight around
                // it.
                if (c) { grownLight[i] = s * (1.0f / c); grown[i] = 1; }
            }
        light.swap(grownLight);
        done.swap(grown);
    }
    // Texels that growth never reached take the mean of all filled texels, or black when no texel
    // was baked.
    Vec3 mean(0, 0, 0);
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (done[i]) { mean += light[i]; ++count; }
    if (count) mean = mean * (1.0f / count);
    // Alpha is always 1.
    Rgba img(texels, texels);
    for (int y = 0; y < texels; ++y)
        for (int x = 0; x < texels; ++x) {
            int i = y * texels + x;
            Vec3 c = done[i] ? light[i] : mean;
            img.Set(x, y, c.x, c.y, c.z, 1);
        }
    return img;
}

}  // namespace valley
