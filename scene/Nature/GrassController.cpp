/*
 * Finds the scene's grass surfaces and samples by numbered name and builds one GrassArea for each
 * pair that tuning switches on. It keeps a cache of walk surfaces, one per surface object, which
 * the areas point into. BindParameters registers change handlers that copy wave, lighting, ambient
 * and drawing values into every area. BoundKeyNames lists those same keys, so Recreate can replay
 * them into freshly built areas. Each frame, UpdateDistances orders the areas farthest first and
 * draws the ready ones. Vertex shaders load lazily per fog mode and are dropped when the mode
 * changes.
 */
#include "GrassController.h"

#include <algorithm>
#include <cstdio>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "WalkSurface.h"

namespace {

// Formats one int into a 64-byte buffer, where snprintf truncates rather than overruns;
// Format("Grass_Sample%02i", 3) gives Grass_Sample03.
std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

GrassController::GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning, const std::string& prefix,
                                 int quality, const std::string& ambientPrefix)
    : m_Tuning(tuning), m_Quality(quality), m_Prefix(prefix), m_AmbientPrefix(ambientPrefix), m_Scene(scene),
      m_Caps(caps) {
    GenerateGrass(quality);
    BindParameters();
}

// Handlers are released first, then the areas before the surface cache, because areas hold
// pointers into cached walk surfaces.
GrassController::~GrassController() {
    m_Handlers.clear();
    m_Areas.clear();
    m_SurfaceCache.clear();
    DropShaders();
    if (m_VertexDeclaration) m_VertexDeclaration->Release();
}

// Clearing the failure flags lets the next shader getter try loading again.
void GrassController::DropShaders() {
    if (m_VertexShader) m_VertexShader->Release();
    if (m_ProjShadowsVertexShader) m_ProjShadowsVertexShader->Release();
    m_VertexShader = m_ProjShadowsVertexShader = nullptr;
    m_VertexShaderFailed = m_ProjShadowsVertexShaderFailed = false;
}

// Surfaces and samples are looked up only on the first call and reused afterwards, for example
// after Recreate. Numbering starts at 01 and stops at the first missing name, so a gap hides every
// later object. Each pair whose "<prefix>.Generation.<surface>.<sample>" key exceeds 0.5 gets an
// area. The area uses its pair's height map, or the surface's _01 map when that file does not
// exist.
void GrassController::GenerateGrass(int quality) {
    m_Quality = quality;
    if (!m_Scene) return;
    if (m_Surfaces.empty())
        for (int n = 1;; ++n) {
            GeomObject* surface = m_Scene->GetGeomObject(Format("Grass_Surface%02i", n));
            if (!surface) break;
            m_Surfaces.push_back(surface);
        }
    for (GeomObject* surface : m_Surfaces) {
        // ShowSurface defaults to 0, so surfaces are hidden unless the key says otherwise; this
        // repeats on every call.
        const float show = m_Tuning->GetValueRefWithDefault(m_Prefix + ".Generation." + surface->GetName() +
                                                                ".ShowSurface",
                                                            0.0f);
        if (show < 0.5f) {
            // Hidden but kept in the scene, which still owns it: the grass
            // stands on it and is placed with its world matrix.
            surface->SetVisible(false, true);
            m_Scene->renderQueue.Remove(surface);
        }
    }
    if (m_Samples.empty()) {
        for (int n = 1;; ++n) {
            GeomObject* sample = m_Scene->GetGeomObject(Format("Grass_Sample%02i", n));
            if (!sample) break;
            m_Samples.push_back(sample);
        }
        // Templates only: never drawn themselves.
        for (GeomObject* sample : m_Samples) {
            sample->SetVisible(false, true);
            m_Scene->renderQueue.Remove(sample);
        }
    }
    for (size_t s = 0; s < m_Surfaces.size(); ++s)
        for (size_t k = 0; k < m_Samples.size(); ++k) {
            GeomObject* surface = m_Surfaces[s];
            GeomObject* sample = m_Samples[k];
            const float on = m_Tuning->GetValueRefWithDefault(
                m_Prefix + ".Generation." + surface->GetName() + "." + sample->GetName(), 0.0f);
            // The negated test also rejects a NaN value.
            if (!(on > 0.5f)) continue;
            const int sampleNumber = static_cast<int>(k) + 1;
            const std::string area = surface->GetName() + Format("_%02i", sampleNumber);
            DeclareAreaParameters(area);
            char name[64];
            // Surface 3 with sample 2 gives Grass_Surface03_02.jpg. The file is opened and closed
            // only to test that it exists.
            std::snprintf(name, sizeof(name), "Grass_Surface%02i_%02i.jpg", static_cast<int>(s) + 1, sampleNumber);
            std::string heightMap = name;
            Storage::IStorage* storage = GetMainStorage();
            if (Storage::IStorageFile* file = storage->Open(name)) {
                storage->Close(file);
            } else {
                heightMap = Format("Grass_Surface%02i_01.jpg", static_cast<int>(s) + 1);
            }
            GenerateArea(surface, sample, sampleNumber, heightMap, quality);
        }
}

// Declares defaults for all five quality levels, 0 to 4, so the keys of every level exist and not
// only those of the current quality.
void GrassController::DeclareAreaParameters(const std::string& areaName) {
    for (int i = 0; i <= 4; ++i) {
        const std::string level = m_Prefix + Format(".Generation.Quality%i.", i) + areaName;
        m_Tuning->GetValueRefWithDefault(level + ".GrassPerCell", 1.0f);
        m_Tuning->GetValueRefWithDefault(level + ".MinHeight", 10.0f);
        m_Tuning->GetValueRefWithDefault(level + ".TotalScale", 100.0f);
        m_Tuning->GetValueRefWithDefault(level + ".MaxScaleDelta", 10.0f);
        m_Tuning->GetValueRefWithDefault(level + ".UseSoftGrass", 0.0f);
    }
}

// Reads the per-quality keys Q and the per-surface subdivision keys S and bounds them into the
// parameters. The area is kept only if Generate succeeds; a failed area is destroyed on return.
// Percent keys are scaled by 0.01, so TotalScale 100 becomes 1.0 and MaxScaleDelta 20 becomes 0.2,
// the latter clamped to 0..1.
void GrassController::GenerateArea(GeomObject* surface, GeomObject* sample, int sampleNumber,
                                   const std::string& heightMapName, int quality) {
    const std::string Q = m_Prefix + Format(".Generation.Quality%i.", quality) + surface->GetName() +
                          Format("_%02i", sampleNumber);
    const std::string S = m_Prefix + ".Generation." + surface->GetName() + ".Subdivisions";
    const float maxScaleDelta = m_Tuning->GetValueRefWithDefault(Q + ".MaxScaleDelta", 20.0f);
    const float totalScale = m_Tuning->GetValueRefWithDefault(Q + ".TotalScale", 100.0f);
    const float minHeight = m_Tuning->GetValueRefWithDefault(Q + ".MinHeight", 30.0f);
    const float heightSubAreas = m_Tuning->GetValueRefWithDefault(S + ".HeightSubAreas", 3.0f);
    const float widthSubAreas = m_Tuning->GetValueRefWithDefault(S + ".WidthSubAreas", 3.0f);
    const float grassPerCell = m_Tuning->GetValueRefWithDefault(Q + ".GrassPerCell", 3.0f);
    const float heightCells = m_Tuning->GetValueRefWithDefault(S + ".HeightCells", 10.0f);
    const float widthCells = m_Tuning->GetValueRefWithDefault(S + ".WidthCells", 10.0f);

    // Tuning values are any floats: counts are truncated within what an int
    // and the walk surface's grid can hold.
    auto count = [](float value, int limit) {
        if (!(value > 0.0f)) return 0;
        return value >= static_cast<float>(limit) ? limit : static_cast<int>(value);
    };
    GrassGenerationParams params;
    params.sample = sample;
    params.surface = surface;
    params.heightCells = count(heightCells, WalkSurface::kMaxCells);
    params.widthCells = count(widthCells, WalkSurface::kMaxCells);
    params.grassPerCell = grassPerCell;
    // Each side gets between 1 and 256 sub-areas.
    params.heightSubAreas = std::max(1, count(heightSubAreas, 256));
    params.widthSubAreas = std::max(1, count(widthSubAreas, 256));
    params.minHeight = std::min(255, count(minHeight, 255));
    params.totalScale = std::max(0.0f, totalScale * 0.01f);
    params.maxScaleDelta = std::min(1.0f, std::max(0.0f, maxScaleDelta * 0.01f));
    params.heightMapName = heightMapName;
    // A failed load is only logged. Validate then finds heightMap empty, tries once more, and
    // fails generation if that also fails.
    if (!params.LoadHeightMap())
        LogPrint("Error while generating grass. Failed to load height map \"%s\".\n", heightMapName.c_str());

    auto area = std::make_unique<GrassArea>(this, m_Scene, m_Caps);
    if (!area->Generate(params)) return;
    area->softGrass = m_Tuning->GetValueRefWithDefault(Q + ".UseSoftGrass", 0.0f) > 0.5f;
    m_Areas.push_back(std::move(area));
}

// Returns the cached walk surface for this object, ignoring the cell counts on a hit. On a miss it
// loads "<name>.bin" and, failing that, generates the surface from the object. A surface that
// neither loads nor generates is not cached, so a later call retries. The cache owns the surfaces,
// and areas keep raw pointers to them.
WalkSurface* GrassController::GetSurface(GeomObject* surface, int widthCells, int heightCells) {
    auto found = m_SurfaceCache.find(surface);
    if (found != m_SurfaceCache.end()) return found->second.surface.get();
    if (!surface) return nullptr;
    auto walk = std::make_unique<WalkSurface>();
    const std::string file = surface->GetName() + ".bin";
    if (!walk->Load(file, surface, widthCells, heightCells)) {
        LogPrint("Error loading grass surface %s at GrassController::GetSurface.\n", file.c_str());
        if (!walk->Generate(surface, widthCells, heightCells)) {
            LogPrint("Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n");
            return nullptr;
        }
    }
    WalkSurface* result = walk.get();
    m_SurfaceCache[surface] = SurfaceEntry{std::move(walk), widthCells, heightCells};
    return result;
}

// Lists the thirty keys that BindParameters attaches handlers to. These are three wave-distortion
// components, four components for each of five vector groups, four drawing keys, and ambient red,
// green and blue.
std::vector<std::string> GrassController::BoundKeyNames() const {
    std::vector<std::string> names;
    const char* xyz = "XYZ";
    const char* xyzw = "XYZW";
    for (int i = 0; i < 3; ++i) names.push_back(m_Prefix + ".WaveDistort." + xyz[i]);
    for (const char* group : {".WaveDirX.", ".WaveDirY.", ".WaveSpeed.", ".LightingWaveScale.", ".LightingScaleBias."})
        for (int i = 0; i < 4; ++i) names.push_back(m_Prefix + group + xyzw[i]);
    for (const char* key : {".MaxDrawDistance", ".UseFrustumCulling", ".UseProjectionShadows", ".UseDoublePassRendering"})
        names.push_back(m_Prefix + key);
    for (const char* key : {".R", ".G", ".B"}) names.push_back(m_AmbientPrefix + key);
    return names;
}

// Areas go before the cache they point into, then grass is rebuilt at the new quality. New areas
// start from constructor defaults, such as zero wave constants, so every bound key's handlers run
// again to push the current values into them.
void GrassController::Recreate(int quality) {
    m_Areas.clear();
    m_SurfaceCache.clear();
    GenerateGrass(quality);
    for (const std::string& name : BoundKeyNames()) m_Tuning->CallChangeHandlers(name);
}

// Shader files differ only by fog mode, so only a mode change drops both shaders and lets the next
// getter load the matching file.
void GrassController::SetFog(const GrassFogParams& fog) {
    if (fog.mode != m_Fog.mode) DropShaders();
    m_Fog = fog;
}

// Modes 1 and 2 pick the exponential and squared-exponential files; every other mode falls back to
// linear.
const char* GrassController::ShaderFileName(int fogMode, bool projectedShadows) {
    switch (fogMode) {
        case 1: return projectedShadows ? "GrassProjShadowsFogExp.vsh" : "GrassFogExp.vsh";
        case 2: return projectedShadows ? "GrassProjShadowsFogExp2.vsh" : "GrassFogExp2.vsh";
        default: return projectedShadows ? "GrassProjShadowsFogLinear.vsh" : "GrassFogLinear.vsh";
    }
}

// Loads at most once between DropShaders calls. After a failed load, the flag returns null without
// further attempts until the fog mode changes.
IDirect3DVertexShader9* GrassController::GetVertexShader() {
    if (!m_VertexShader && !m_VertexShaderFailed) {
        m_VertexShader = LoadGrassVertexShader(ShaderFileName(m_Fog.mode, false));
        m_VertexShaderFailed = !m_VertexShader;
    }
    return m_VertexShader;
}

IDirect3DVertexShader9* GrassController::GetProjShadowsVertexShader() {
    if (!m_ProjShadowsVertexShader && !m_ProjShadowsVertexShaderFailed) {
        m_ProjShadowsVertexShader = LoadGrassVertexShader(ShaderFileName(m_Fog.mode, true));
        m_ProjShadowsVertexShaderFailed = !m_ProjShadowsVertexShader;
    }
    return m_ProjShadowsVertexShader;
}

// The position at byte 0 and one three-float texture coordinate at byte 12 match the 24-byte
// kVertexFvf layout. A failed creation is logged but not remembered, so the next call tries again.
// Having no device returns null silently.
IDirect3DVertexDeclaration9* GrassController::GetVertexDeclaration() {
    if (m_VertexDeclaration) return m_VertexDeclaration;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    if (!device) return nullptr;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    HRESULT hr = device->CreateVertexDeclaration(elements, &m_VertexDeclaration);
    if (FAILED(hr)) {
        LogPrint("FAILED to create grass vertex declaration: %s\n", DXGetErrorString(hr));
        m_VertexDeclaration = nullptr;
    }
    return m_VertexDeclaration;
}

// Areas are stable-sorted farthest first, so near grass draws last and equal distances keep their
// order. The area box is tested only when that area's frustumCulling is on. Fog and the area's
// timer value are copied in just before its Draw.
void GrassController::UpdateDistances() {
    if (!m_Scene) return;
    D3DXVECTOR3 camera(0, 0, 0);
    // Without a current camera, distances are measured from the origin.
    if (Camera* current = m_Scene->currentCamera) {
        const float* p = current->GetPosition();
        camera = D3DXVECTOR3(p[0], p[1], p[2]);
    }
    for (auto& area : m_Areas) area->UpdateDistances(camera);
    std::stable_sort(m_Areas.begin(), m_Areas.end(),
                     [](const std::unique_ptr<GrassArea>& a, const std::unique_ptr<GrassArea>& b) {
                         return a->GetDistance() > b->GetDistance();
                     });
    const D3DXPLANE* planes = Camera::GetCurrentFrustum();
    for (auto& area : m_Areas) {
        if (!area->IsReady()) continue;
        if (area->frustumCulling && !GrassArea::CornersInFrustum(area->GetCorners(), planes)) continue;
        area->fog = m_Fog;
        area->waveTime = static_cast<float>(area->ReadTimer());
        area->Draw();
    }
}

// Each vector group declares its four keys with per-component defaults and registers one handler
// that receives all four values. The resulting handler objects are stored in m_Handlers together
// with the tuning control.
void GrassController::BindParameters() {
    TuningControl& t = *m_Tuning;
    auto key = [this](const char* name) { return m_Prefix + name; };
    // For ".WaveSpeed." the keys are "<prefix>.WaveSpeed.X" through ".W", defaulting to
    // defaults[0] through defaults[3].
    auto bind4 = [&](const char* group, const float defaults[4], void (GrassController::*setter)(const D3DXVECTOR4&)) {
        const char* parts = "XYZW";
        std::string names[4];
        for (int i = 0; i < 4; ++i) {
            names[i] = m_Prefix + group + parts[i];
            t.GetValueRefWithDefault(names[i], defaults[i]);
        }
        m_Handlers.emplace_back(t, t.AddChangeHandler4(names[0], names[1], names[2], names[3],
                                                       [this, setter](float x, float y, float z, float w) {
                                                           (this->*setter)(D3DXVECTOR4(x, y, z, w));
                                                       }));
    };
    for (const char* c : {".WaveDistort.X", ".WaveDistort.Y", ".WaveDistort.Z"}) t.GetValueRefWithDefault(key(c), 1.0f);
    m_Handlers.emplace_back(t, t.AddChangeHandler3(key(".WaveDistort.X"), key(".WaveDistort.Y"), key(".WaveDistort.Z"),
                                                   [this](float x, float y, float z) {
                                                       SetWaveDistort(D3DXVECTOR3(x, y, z));
                                                   }));
    const float dirX[4] = {-0.004f, 0.001f, 0.005f, 0.008f}, dirY[4] = {0.004f, 0.001f, 0.005f, -0.002f};
    const float speed[4] = {0.3f, 0.3f, 0.3f, 0.3f}, lighting[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    const float scaleBias[4] = {0.5f, 0.9f, 0.4f, 0.4f};
    bind4(".WaveDirX.", dirX, &GrassController::SetWaveDirX);
    bind4(".WaveDirY.", dirY, &GrassController::SetWaveDirY);
    bind4(".WaveSpeed.", speed, &GrassController::SetWaveSpeed);
    bind4(".LightingWaveScale.", lighting, &GrassController::SetLightingWaveScale);
    bind4(".LightingScaleBias.", scaleBias, &GrassController::SetLightingScaleBias);
    // An empty ambient prefix falls back to "<prefix>Ambient", joined without a dot.
    if (m_AmbientPrefix.empty()) m_AmbientPrefix = m_Prefix + "Ambient";
    const std::string r = m_AmbientPrefix + ".R", g = m_AmbientPrefix + ".G", b = m_AmbientPrefix + ".B";
    for (const std::string& name : {r, g, b}) t.GetValueRefWithDefault(name, 0.25f);
    // The fourth component repeats blue; the program reads only three.
    m_Handlers.emplace_back(t, t.AddChangeHandler4(r, g, b, b, [this](float x, float y, float z, float w) {
                                SetAmbient(D3DXVECTOR4(x, y, z, w));
                            }));
    // Only MaxDrawDistance gets a declared default here; the three switch keys get handlers
    // without one.
    t.GetValueRefWithDefault(key(".MaxDrawDistance"), 1000.0f);
    m_Handlers.emplace_back(t, t.AddChangeHandler(key(".MaxDrawDistance"), [this](float v) { SetMaxDrawDistance(v); }));
    m_Handlers.emplace_back(t, t.AddChangeHandler(key(".UseFrustumCulling"), [this](float v) { SetUseFrustumCulling(v); }));
    m_Handlers.emplace_back(t, t.AddChangeHandler(key(".UseProjectionShadows"),
                                                  [this](float v) { SetUseProjectionShadows(v); }));
    m_Handlers.emplace_back(t, t.AddChangeHandler(key(".UseDoublePassRendering"),
                                                  [this](float v) { SetUseDoublePassRendering(v); }));
}

// Each distortion component fills all four lanes of its own entry: X goes to entry 0, Y to entry 1
// and Z to entry 2.
void GrassController::SetWaveDistort(const D3DXVECTOR3& v) {
    ForEachArea([&](GrassArea& a) {
        a.waveConstants[0] = D3DXVECTOR4(v.x, v.x, v.x, v.x);
        a.waveConstants[1] = D3DXVECTOR4(v.y, v.y, v.y, v.y);
        a.waveConstants[2] = D3DXVECTOR4(v.z, v.z, v.z, v.z);
    });
}
// Entries 3 to 7 take the direction, speed and lighting vectors unchanged.
void GrassController::SetWaveDirX(const D3DXVECTOR4& v) { ForEachArea([&](GrassArea& a) { a.waveConstants[3] = v; }); }
void GrassController::SetWaveDirY(const D3DXVECTOR4& v) { ForEachArea([&](GrassArea& a) { a.waveConstants[4] = v; }); }
void GrassController::SetWaveSpeed(const D3DXVECTOR4& v) { ForEachArea([&](GrassArea& a) { a.waveConstants[5] = v; }); }
void GrassController::SetLightingWaveScale(const D3DXVECTOR4& v) {
    ForEachArea([&](GrassArea& a) { a.waveConstants[6] = v; });
}
void GrassController::SetLightingScaleBias(const D3DXVECTOR4& v) {
    ForEachArea([&](GrassArea& a) { a.waveConstants[7] = v; });
}
void GrassController::SetAmbient(const D3DXVECTOR4& v) { ForEachArea([&](GrassArea& a) { a.ambient = v; }); }
void GrassController::SetMaxDrawDistance(float value) { ForEachArea([&](GrassArea& a) { a.maxDrawDistance = value; }); }
// Values above 0.5 count as on, the same threshold the generation keys use.
void GrassController::SetUseFrustumCulling(float value) {
    ForEachArea([&](GrassArea& a) { a.frustumCulling = value > 0.5f; });
}
void GrassController::SetUseProjectionShadows(float value) {
    ForEachArea([&](GrassArea& a) { a.useProjectionShadows = value > 0.5f; });
}
void GrassController::SetUseDoublePassRendering(float value) {
    ForEachArea([&](GrassArea& a) { a.doublePass = value > 0.5f; });
}
