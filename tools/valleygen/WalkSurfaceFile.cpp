/*
 * Turns a mesh into the walk-surface file: a header with a vertex hash, the world-space xy bounds
 * and the grid size, then one record per grid corner where a vertical ray hits the mesh.
 * WriteWalkSurface hashes the object-space vertices, then transforms them into world space for the
 * bounds and for an Embree scene, and casts one downward ray per corner. Every word goes out
 * little-endian through PutU32 and PutF32.
 */
#include "WalkSurfaceFile.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cstring>

namespace valley {

namespace {
// Least significant byte first, whatever the host's byte order.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(out, u);
}
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
}  // namespace

std::vector<uint8_t> WriteWalkSurface(const Mesh& mesh, const Mat4& world, int cellsX, int cellsY) {
    // The hash the player computes: the raw bits of every vertex's x, y and z
    // (object space, vertex order) folded into three words.
    uint32_t h[3] = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};
    // Each word XORs one coordinate of all vertices, so an empty mesh leaves the three seed words
    // unchanged.
    for (const Vertex& v : mesh.vertices) {
        h[0] ^= Bits(v.p.x);
        h[1] ^= Bits(v.p.y);
        h[2] ^= Bits(v.p.z);
    }
    std::vector<Vec3> pts;
    Vec3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const Vertex& v : mesh.vertices) {
        Vec3 p = world.TransformPoint(v.p);
        pts.push_back(p);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const float extentX = hi.x - lo.x, extentY = hi.y - lo.y;
    // With 400 units across and cellsX 40, cellX is 10; the loop below then samples 41 corners
    // along x, from 0 through 400.
    const float cellX = extentX / cellsX, cellY = extentY / cellsY;

    std::vector<uint8_t> out;
    // The header is thirteen words, 52 bytes: two constants, the hash, the extents, the cell
    // sizes, the lower corner and the cell counts.
    PutU32(out, 0);
    PutU32(out, 1);
    for (uint32_t w : h) PutU32(out, w);
    PutF32(out, extentX);
    PutF32(out, extentY);
    PutF32(out, cellX);
    PutF32(out, cellY);
    PutF32(out, lo.x);
    PutF32(out, lo.y);
    PutU32(out, (uint32_t)cellsX);
    PutU32(out, (uint32_t)cellsY);

    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    // Rays through shared edges and along the border must not slip through.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Stride 12 bytes, three packed floats per vertex, in the order of mesh.vertices so the
    // indices still apply.
    auto* vb = (float*)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        vb[i * 3] = pts[i].x; vb[i * 3 + 1] = pts[i].y; vb[i * 3 + 2] = pts[i].z;
    }
    auto* ib = (uint32_t*)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12,
                                                  mesh.indices.size() / 3);
    for (size_t i = 0; i < mesh.indices.size(); ++i) ib[i] = mesh.indices[i];
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    // The attached scene keeps its own reference, so the geometry handle can be dropped here.
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
    // Column by column, row by row; a slot whose ray misses the surface gets no record.
    for (int c = 0; c <= cellsX; ++c)
        for (int r = 0; r <= cellsY; ++r) {
            float x = lo.x + c * cellX, y = lo.y + r * cellY;
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            RTCRayHit rh;
            // The outermost slots lie on the border; rounding must not put them outside.
            const float eps = 1e-3f;
            rh.ray.org_x = Clamp(x, lo.x + eps, hi.x - eps);
            rh.ray.org_y = Clamp(y, lo.y + eps, hi.y - eps);
            // The ray starts one unit above the highest vertex and points straight down, so its
            // first hit is the topmost layer of the surface.
            rh.ray.org_z = hi.z + 1;
            rh.ray.dir_x = 0; rh.ray.dir_y = 0; rh.ray.dir_z = -1;
            rh.ray.tnear = 0; rh.ray.tfar = 1e30f; rh.ray.time = 0; rh.ray.mask = ~0u; rh.ray.id = 0; rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &ctx, &rh);
            if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
            PutU32(out, (uint32_t)r);
            PutU32(out, (uint32_t)c);
            PutF32(out, x);
            PutF32(out, y);
            // The direction has unit length, so tfar is the drop from the origin: origin z 51 and
            // tfar 11 give height 40. Each record is 20 bytes, row before column, and stores the
            // unclamped x and y.
            PutF32(out, hi.z + 1 - rh.ray.tfar);
        }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return out;
}

}  // namespace valley
