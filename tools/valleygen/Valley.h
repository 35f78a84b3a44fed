// Builds the valley: the landscape scene, the sky scene and the textures the
// engine loads by name. Deterministic: the same options give the same bytes.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Baker.h"
#include "Images.h"
#include "Model.h"

namespace valley {

// Object and file names number their parts with two digits ("Rock07").
inline std::string Num2(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", i);
    return b;
}

struct ValleyOptions {
    // Texture and light-map sizes are divided by this (tests build a small valley).
    int sizeDivisor = 1;
    // Hemisphere samples per light-map texel.
    int aoSamples = 12;
    // Frames of the wheel's animated light map.
    int wheelFrames = 240;
    bool verbose = false;
};

struct Valley {
    Scene landscape;
    Scene sky;
    std::vector<LooseFile> loose;  // "Bump.dds", "Environment.dds", ...
};

Valley BuildValley(const ValleyOptions& options);

// The thirty camera flights: group, second list, shot length and the path
// (eye and target for t in 0..1).
struct CameraShot {
    int group;
    bool second;
    int seconds;
    std::function<void(float t, Vec3& eye, Vec3& at)> path;
};
std::vector<CameraShot> CameraShots();
// True when something of `radius` standing at (x, y) would stand in front of
// a camera: near its eye or in the wedge of its view up to `reach` ahead.
bool BlocksACamera(float x, float y, float radius, float reach);

// Walk-surface cells along each side of the grass surfaces around the mill,
// the path and the pond, and of those further out ("Grass.Generation.
// Grass_SurfaceNN.Subdivisions.WidthCells" and "HeightCells" must agree).
constexpr int kGrassCellsNear = 40;
constexpr int kGrassCellsOuter = 20;

// Name of frame `frame` of the animated light map of the wheel's mesh `mesh`.
std::string WheelFrameName(size_t mesh, int frame);

// Internal: the builder the generator's source files share.
class ValleyBuilder {
public:
    explicit ValleyBuilder(const ValleyOptions& o) : opt_(o) {}
    Valley Build();

    // ---- helpers shared by the parts
    struct TexSpec {
        int w = 0, h = 0;
        DdsFormat format = DdsFormat::Dxt1;
        bool tga = false;
        std::function<Rgba(int w, int h)> paint;
    };
    // Registers a painted texture (size before the divisor) and returns its name.
    const std::string& Texture(const std::string& name, int w, int h, DdsFormat f,
                               std::function<Rgba(int, int)> paint);
    GeomObject& Object(const std::string& name, const Mat4& local, const std::string& parent = "Scene Root");
    void Marker(const std::string& name, const Vec3& pos, const std::string& parent = "Scene Root");
    Material& NewMaterial(const std::string& name);
    TextureMap MapOf(const std::string& type, const std::string& texture, int address = kAddressWrap, int channel = 0);
    // Gives every mesh of `object` light-map coordinates and a Light map of
    // its own ("<object>_LM.dds"), baked later. Meshes must already carry their
    // materials. `ownUV1` keeps the light-map coordinates the meshes carry.
    void LightMapped(const std::string& object, int texels, bool planar = false, float x0 = 0, float y0 = 0,
                     float x1 = 0, float y1 = 0, bool ownUV1 = false);
    void Occluder(const std::string& object, float keep = 1.0f);

    // ---- the parts
    void BuildTerrain();
    void BuildWater();
    void BuildMill();
    void BuildWheel();
    void BuildBoat();
    void BuildVegetation();
    void BuildRocks();
    void BuildFenceAndRoad();
    void BuildBridge();
    void BuildGrass();
    void BuildBird();
    void BuildMarkers();
    void BuildSunRays();
    void BuildShadowBoxes();
    void BuildCameras();
    void BuildLight();
    void BuildSky();
    void BuildLooseTextures();
    void Bake();
    void PaintTextures();

    int Size(int s) const { return std::max(4, s / opt_.sizeDivisor); }

    ValleyOptions opt_;
    Valley out_;
    Scene& s() { return out_.landscape; }
    std::vector<std::string> texOrder_;
    std::map<std::string, TexSpec> textures_;
    struct LightJob {
        std::string object;
        std::string image;
        int texels;
    };
    std::vector<LightJob> lightJobs_;
    struct OccluderRef {
        std::string object;
        float keep;
    };
    std::vector<OccluderRef> occluders_;
    // Round footprints (x, y, radius) of trunks and rocks: no grass grows there.
    struct KeepOut {
        float x, y, r;
    };
    std::vector<KeepOut> keepOut_;
    std::map<std::string, Rgba> baked_;
};

}  // namespace valley
