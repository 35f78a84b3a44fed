/*
 * Renders a still picture for each camera of the landscape scene by ray casting with Embree,
 * without the engine. Render decodes every scene image (DDS or TGA) into a map keyed by name, then
 * builds one Embree triangle geometry per mesh of each visible object's first frame. It then
 * traces one ray per pixel from each camera's first key, splitting the rows across up to four
 * threads. Trace shades the nearest hit from its diffuse and light maps, passes through
 * alpha-tested texels, turns water into a sky reflection and shows the sky image on a miss. The
 * two entry points differ only in which cameras they ask for and how their callback writes the RGB
 * bytes.
 */
#include "Preview.h"

#include <embree3/rtcore.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include <stb/stb_image_write.h>

#include "Painter.h"
#include "Terrain.h"

namespace valley {

namespace {
// Reads a little-endian 32-bit value at byte offset `at`; the top byte is cast first so that it
// lands in bit 31 without going through a signed int.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | ((uint32_t)d[at + 3] << 24);
}

// Level 0 of a DDS (DXT1, DXT5 or A8R8G8B8) or a 32-bit TGA, as RGBA.
Rgba Decode(const std::vector<uint8_t>& d) {
    // A buffer that is too short or not recognised returns the default Rgba, whose zero width Tex
    // later treats as plain white.
    Rgba out;
    if (d.size() >= 128 && std::memcmp(d.data(), "DDS ", 4) == 0) {
        // DDS header fields: height at byte 12, width at 16 and the pixel-format four-character
        // code at 84; the pixel data starts right after the 128-byte header.
        int h = (int)Le32(d, 12), w = (int)Le32(d, 16);
        uint32_t four = Le32(d, 84);
        out = Rgba(w, h);
        // Only these two codes go to squish, as DXT1 or DXT5; any other code is read as
        // uncompressed 4-byte BGRA texels.
        if (four == 0x31545844 || four == 0x35545844) {
            int flags = four == 0x31545844 ? squish::kDxt1 : squish::kDxt5;
            squish::DecompressImage(out.px.data(), w, h, d.data() + 128, flags);
        } else {
            // Swaps the stored B and R into RGBA order; only the first mip level is read.
            for (size_t i = 0; i < (size_t)w * h; ++i) {
                out.px[i * 4] = d[128 + i * 4 + 2];
                out.px[i * 4 + 1] = d[128 + i * 4 + 1];
                out.px[i * 4 + 2] = d[128 + i * 4];
                out.px[i * 4 + 3] = d[128 + i * 4 + 3];
            }
        }
    } else if (d.size() >= 18) {
        // TGA path: width and height are 16-bit little-endian at bytes 12 and 14, and 32-bit BGRA
        // pixels are taken right after the 18-byte header.
        int w = d[12] | (d[13] << 8), h = d[14] | (d[15] << 8);
        out = Rgba(w, h);
        // The loop also stops when the data runs out, so a short file leaves its remaining texels
        // untouched.
        for (size_t i = 0; i < (size_t)w * h && 18 + i * 4 + 3 < d.size(); ++i) {
            out.px[i * 4] = d[18 + i * 4 + 2];
            out.px[i * 4 + 1] = d[18 + i * 4 + 1];
            out.px[i * 4 + 2] = d[18 + i * 4];
            out.px[i * 4 + 3] = d[18 + i * 4 + 3];
        }
    }
    return out;
}

// One filtered texel, with each channel in 0..1.
struct Sample {
    float r, g, b, a;
};
// Bilinear lookup at texture coordinates (u, v) with texel centres at half-integers. On a 4-wide
// image, u = 0 gives x = -0.5, x0 = -1 and fx = 0.5. The two texels blended are then column 0
// twice when clamped, or columns 3 and 0 when wrapped.
Sample Tex(const Rgba& img, float u, float v, bool clamp) {
    // A missing (empty) image samples as opaque white, so multiplied colours and alpha tests are
    // left unchanged.
    if (img.width == 0) return {1, 1, 1, 1};
    float x = u * img.width - 0.5f, y = v * img.height - 0.5f;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    float fx = x - x0, fy = y - y0;
    auto At = [&](int xx, int yy) {
        if (clamp) {
            xx = std::min(std::max(xx, 0), img.width - 1);
            yy = std::min(std::max(yy, 0), img.height - 1);
        } else {
            // The double modulo keeps negative coordinates in range: -1 % 4 is -1 in C++, and (-1
            // + 4) % 4 gives 3.
            xx = ((xx % img.width) + img.width) % img.width;
            yy = ((yy % img.height) + img.height) % img.height;
        }
        return img.At(xx, yy);
    };
    Sample s{0, 0, 0, 0};
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const uint8_t* p[4] = {At(x0, y0), At(x0 + 1, y0), At(x0, y0 + 1), At(x0 + 1, y0 + 1)};
    for (int k = 0; k < 4; ++k) {
        s.r += w[k] * p[k][0] / 255.0f;
        s.g += w[k] * p[k][1] / 255.0f;
        s.b += w[k] * p[k][2] / 255.0f;
        s.a += w[k] * p[k][3] / 255.0f;
    }
    return s;
}

// Ray-tracing copy of one mesh, with positions and normals already in world space and pointers
// into the Scene's mesh and material, so the scene must outlive the render. Its index in `parts`
// is its Embree geometry ID.
struct Part {
    const Mesh* mesh;
    const Material* material;
    std::vector<Vec3> world;
    std::vector<Vec3> normals;
    int kind;  // 0 solid, 1 water
};
}  // namespace

namespace {
// One picture per camera (all of them, or the one named), handed to write.
int Render(const Valley& valley, const std::string& only, int width, int height,
           const std::function<bool(const std::string&, const std::vector<uint8_t>&)>& write);
}  // namespace

// Each camera's picture goes to <dir>/<camera name>.png as 3-channel RGB; the count includes only
// cameras whose file write succeeded.
int RenderPreviews(const Valley& valley, const std::string& dir, int width, int height) {
    return Render(valley, std::string(), width, height, [&](const std::string& name, const std::vector<uint8_t>& px) {
        std::string path = dir + "/" + name + ".png";
        return stbi_write_png(path.c_str(), width, height, 3, px.data(), width * 3) != 0;
    });
}

// Passing the camera name as `only` limits Render to cameras of that name. Success needs exactly
// one written picture, so both "no match" and "two cameras sharing the name" give false.
bool RenderStill(const Valley& valley, const std::string& camera, const std::string& path, int width, int height) {
    return Render(valley, camera, width, height, [&](const std::string&, const std::vector<uint8_t>& px) {
        return stbi_write_jpg(path.c_str(), width, height, 3, px.data(), 90) != 0;
    }) == 1;
}

namespace {
int Render(const Valley& valley, const std::string& only, int width, int height,
           const std::function<bool(const std::string&, const std::vector<uint8_t>&)>& write) {
    // Textures are looked up by image name, the same string a material map lists as its first
    // texture.
    const Scene& s = valley.landscape;
    std::map<std::string, Rgba> images;
    for (const auto& img : s.images) images[img.name] = Decode(img.data);
    // The sky image is the first image of the separate sky scene; without one, Tex returns white
    // for every sky lookup.
    Rgba sky = valley.sky.images.empty() ? Rgba() : Decode(valley.sky.images[0].data);

    // Objects whose names start with these prefixes, or contain "_waterclip" or "Occluder", are
    // left out entirely, so they neither show nor block rays.
    auto Hidden = [](const std::string& n) {
        const char* prefixes[] = {"Shadow_", "House_", "Grass_Sample", "Grass_Surface", "bb_", "Bird01", "Emitter"};
        for (const char* p : prefixes)
            if (n.rfind(p, 0) == 0) return true;
        return n.find("_waterclip") != std::string::npos || n.find("Occluder") != std::string::npos;
    };
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    std::vector<Part> parts;
    for (const auto& o : s.objects) {
        // Only the first animation frame's meshes are built, so animated objects appear in their
        // first pose.
        if (o.frames.empty() || Hidden(o.object.name)) continue;
        Mat4 world = s.WorldOf(o.object.name);
        for (const auto& m : o.frames.front().meshes) {
            Part p;
            p.mesh = &m;
            p.material = s.FindMaterial(m.materialName);
            // Water is any object named "Water_..." without "foam" in its name; foam objects stay
            // ordinary textured surfaces.
            p.kind = o.object.name.rfind("Water_", 0) == 0 && o.object.name.find("foam") == std::string::npos ? 1 : 0;
            for (const auto& v : m.vertices) {
                p.world.push_back(world.TransformPoint(v.p));
                p.normals.push_back(Normalize(world.TransformVector(v.n)));
            }
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            // A stride of 12 bytes is three floats per vertex, matching RTC_FORMAT_FLOAT3.
            auto* vb = (float*)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, p.world.size());
            for (size_t i = 0; i < p.world.size(); ++i) {
                vb[i * 3] = p.world[i].x; vb[i * 3 + 1] = p.world[i].y; vb[i * 3 + 2] = p.world[i].z;
            }
            // The mesh's 16-bit indices are widened into Embree's 32-bit triangle buffer, three
            // per triangle.
            auto* ib = (uint32_t*)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12,
                                                          m.indices.size() / 3);
            for (size_t i = 0; i < m.indices.size(); ++i) ib[i] = m.indices[i];
            rtcCommitGeometry(g);
            // Attaching with the current parts.size() as the ID makes rh.hit.geomID index straight
            // into `parts` after the push_back below.
            rtcAttachGeometryByID(scene, g, (unsigned)parts.size());
            // The scene holds its own reference, so releasing the local handle does not free the
            // geometry.
            rtcReleaseGeometry(g);
            parts.push_back(std::move(p));
        }
    }
    rtcCommitScene(scene);

    // Equirectangular lookup: azimuth 0..2π spans u, and elevation spans v from the zenith (v = 0)
    // down to the horizon (v = 1). A straight-up ray reads the top row; any downward ray is
    // clamped to the horizon row.
    auto SkyAt = [&](const Vec3& d) {
        float elev = std::asin(Clamp(d.z, -1, 1));
        float az = std::atan2(d.y, d.x);
        if (az < 0) az += 2 * kPi;
        Sample c = Tex(sky, az / (2 * kPi), 1.0f - std::max(0.0f, elev) / (kPi / 2), true);
        return Vec3(c.r, c.g, c.b);
    };
    // Follows one ray through up to 24 surfaces. A hit on an alpha-tested gap restarts the ray at
    // the hit point; every other hit returns a colour at once.
    auto Trace = [&](Vec3 o, Vec3 d) {
        for (int bounce = 0; bounce < 24; ++bounce) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            RTCRayHit rh;
            rh.ray.org_x = o.x; rh.ray.org_y = o.y; rh.ray.org_z = o.z;
            rh.ray.dir_x = d.x; rh.ray.dir_y = d.y; rh.ray.dir_z = d.z;
            // A tnear of 0.01 stops a ray restarted at a leaf's hit point from finding that same
            // surface again; past 15000 units the sky is shown.
            rh.ray.tnear = 0.01f; rh.ray.tfar = 15000.0f; rh.ray.time = 0; rh.ray.mask = ~0u; rh.ray.id = 0; rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &ctx, &rh);
            if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return SkyAt(d);
            const Part& p = parts[rh.hit.geomID];
            const Mesh& m = *p.mesh;
            uint16_t i0 = m.indices[rh.hit.primID * 3], i1 = m.indices[rh.hit.primID * 3 + 1],
                     i2 = m.indices[rh.hit.primID * 3 + 2];
            // Embree's u and v weight the triangle's second and third vertices, so the first
            // vertex gets 1 - u - v.
            float bu = rh.hit.u, bv = rh.hit.v, bw = 1 - bu - bv;
            const Vertex &a = m.vertices[i0], &b = m.vertices[i1], &c = m.vertices[i2];
            float u0 = bw * a.u0 + bu * b.u0 + bv * c.u0, v0 = bw * a.v0 + bu * b.v0 + bv * c.v0;
            float u1 = bw * a.u1 + bu * b.u1 + bv * c.u1, v1 = bw * a.v1 + bu * b.v1 + bv * c.v1;
            Vec3 n = Normalize(p.normals[i0] * bw + p.normals[i1] * bu + p.normals[i2] * bv);
            // After a hit, Embree has shortened tfar to the hit distance, so this gives the hit
            // point.
            Vec3 hit = o + d * rh.ray.tfar;
            if (p.kind == 1) {
                // Mirrors the ray about a horizontal water plane by flipping its z; only the sky
                // is reflected, not the valley.
                Vec3 r = d - Vec3(0, 0, 2 * d.z);
                // Looking straight down (|d.z| = 1) gives 0.1 of sky; a grazing ray (d.z = 0)
                // gives 0.9.
                float fres = 0.1f + 0.8f * std::pow(1 - std::fabs(d.z), 4.0f);
                return Lerp(Vec3(0.10f, 0.17f, 0.16f), SkyAt(r), fres);
            }
            // The untextured default is 0.8 grey; the detail factor stays 1 unless the material
            // has a Diffuse2 map.
            Sample col{0.8f, 0.8f, 0.8f, 1}, detail{1, 1, 1, 1};
            Vec3 light;
            bool hasLight = false;
            if (p.material) {
                for (const auto& map : p.material->maps) {
                    // Only a map's first texture is used, so an animated light map shows its first
                    // frame; maps whose image is not in the scene are skipped.
                    auto it = map.textures.empty() ? images.end() : images.find(map.textures.front());
                    if (it == images.end()) continue;
                    bool clamp = map.addressModes == kAddressClamp;
                    bool second = map.texCoordChannel == 1;
                    float mu = second ? u1 : u0, mv = second ? v1 : v0;
                    // When a material has several diffuse maps, the last one listed wins.
                    if (map.typeName == "Diffuse" || map.typeName == "DiffuseAlpha") col = Tex(it->second, mu, mv, clamp);
                    // The ray-cast preview has no mip levels: a fine detail
                    // layer counts with its mean brightness.
                    if (map.typeName == "Diffuse2") detail = {kDetailMean, kDetailMean, kDetailMean, 1};
                    if (map.typeName == "Light") {
                        // Light maps are always read from the second texture channel with
                        // clamping, whatever the map itself says.
                        Sample l = Tex(it->second, u1, v1, true);
                        light = {l.r, l.g, l.b};
                        hasLight = true;
                    }
                }
                // A detail layer multiplies the colour.
                col = {col.r * detail.r, col.g * detail.g, col.b * detail.b, col.a};
                // alphaRef is on the 0..255 scale, so the leaves' 100 becomes about 0.39, and
                // texels at or below it count as holes.
                float ref = p.material->hasAlphaRef ? p.material->alphaRef / 255.0f : 0.0f;
                if (p.material->hasAlphaRef && col.a <= ref) {
                    // The ray keeps its direction and restarts from the hit point; after 24 such
                    // gaps the sky is returned.
                    o = hit;
                    continue;  // see through the gaps between leaves
                }
            }
            // Without a baked light map, a fixed ambient term plus a sun term lights the surface.
            // Facing the sun (ndl = 1) gives (1.05, 1.04, 1.0), which is clamped to white when the
            // pixel is written.
            if (!hasLight) {
                float ndl = std::max(0.0f, Dot(n, SunDirection()));
                light = Vec3(0.45f, 0.47f, 0.5f) + Vec3(0.6f, 0.57f, 0.5f) * ndl;
            }
            return Vec3(col.r * light.x, col.g * light.y, col.b * light.z);
        }
        return SkyAt(d);
    };

    int written = 0;
    for (const auto& cam : s.cameras) {
        if (!only.empty() && cam.object.name != only) continue;
        // The camera pose comes from its first key only. Matrix rows 0 to 3 give right, up,
        // backward and the eye position, so the view looks along minus row 2.
        const Mat4& w = cam.object.keys.front().matrix;
        Vec3 r = w.Row(0), u = w.Row(1), f = -w.Row(2), eye = w.Row(3);
        // Projection elements [0] and [5] are the x and y scale factors; their inverses are the
        // half-extents of the image plane at distance 1.
        float ty = 1.0f / cam.projection.m[5], tx = 1.0f / cam.projection.m[0];
        std::vector<uint8_t> px((size_t)width * height * 3);
        std::vector<std::thread> pool;
        // Uses between one and four threads; hardware_concurrency may report 0, which max lifts to
        // 1.
        unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Rows are interleaved, so thread t takes rows t, t + threads, and so on. Each
                // pixel is written by exactly one thread, and the buffer needs no lock.
                for (int y = (int)t; y < height; y += (int)threads)
                    for (int x = 0; x < width; ++x) {
                        // Pixel centres map to -1..1 across the image; y is flipped so that row 0
                        // is the top of the picture.
                        float sx = (2 * (x + 0.5f) / width - 1) * tx, sy = (1 - 2 * (y + 0.5f) / height) * ty;
                        Vec3 d = Normalize(f + r * sx + u * sy);
                        Vec3 c = Trace(eye, d);
                        uint8_t* o = &px[((size_t)y * width + x) * 3];
                        o[0] = (uint8_t)(Saturate(c.x) * 255);
                        o[1] = (uint8_t)(Saturate(c.y) * 255);
                        o[2] = (uint8_t)(Saturate(c.z) * 255);
                    }
            });
        for (auto& th : pool) th.join();
        // Each camera's buffer goes to the callback once its threads have joined; writes that fail
        // are not counted.
        if (write(cam.object.name, px)) ++written;
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return written;
}
}  // namespace

}  // namespace valley
