// The landscape application on the generated valley, on the headless device
// (Mesa's software rasteriser): the time from an empty application to the
// first landscape frame, and per frame the CPU time of the application's
// update and drawing with the draw calls the frame makes.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Engine/CBufferManager.h"
#include "Engine/Camera.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRandomBlur.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "GrassController.h"
#include "Leaves.h"
#include "Quillfern.h"
#include "Engine/CRandomBlur.h"
#include "ShallowWater.h"
#include "WaterParticleSystem.h"

namespace {

// The CPU time of the whole process, the software rasteriser's threads
// included: on a busy machine it blurs less than the wall time.
double ProcessCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

class BenchQuillfern : public CQuillfern {
public:
    BenchQuillfern() : CQuillfern("") {}
    void DrawLoadingScreen(unsigned) override {}
};

struct Rig {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    std::unique_ptr<BenchQuillfern> app;

    bool Open(UINT width, UINT height)
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d)
            return false;
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &pp, &dev)))
            return false;
        CRenderStateManager::GetInstance()->SetDevice(dev);
        app.reset(new BenchQuillfern());
        app->m_pd3dDevice = dev;
        // The limits the player's shell reads from its device: the grass
        // sizes its buffers by them and makes none without them.
        dev->GetDeviceCaps(&app->m_DeviceCaps);
        app->m_fAspectRatio = static_cast<float>(width) / height;
        app->m_Tuning.LoadFromResource();
        app->DeclareSettings();
        // No sound device is wanted here: the figures are the picture's.
        app->m_Settings.GetItem("DisableSound") = CSettingsItem(1);
        app->m_Settings.GetItem("DisableMusic") = CSettingsItem(1);
        return true;
    }
    // The device and the valley loaded at a quality (below 0: the declared
    // setting); false, with the benchmark skipped, without a device.
    bool OpenValley(benchmark::State& state, UINT width, UINT height, int quality)
    {
        if (!Open(width, height)) {
            state.SkipWithError("no headless device");
            return false;
        }
        if (quality >= 0)
            app->m_Settings.GetItem("GraphicsQuality") = CSettingsItem(quality);
        app->InitScene();
        return true;
    }
    void Frame(double t)
    {
        GetGlobalTimer()->SetTime(static_cast<float>(t));
        app->UpdateFrame();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, app->m_BackgroundColor, 1.0f, 0);
        dev->BeginScene();
        app->RenderScene();
        dev->EndScene();
    }
    // The mean wall time in milliseconds of count finished frames from time
    // t on (advanced past them), after three frames that settle the caches;
    // with cpuMs, also their mean process CPU time.
    double TimeFrames(double& t, int count, double* cpuMs = nullptr)
    {
        for (int i = 0; i < 3; ++i, t += 0.04)
            Frame(t);
        Finish();
        const auto start = std::chrono::steady_clock::now();
        const double cpu = ProcessCpuMs();
        for (int i = 0; i < count; ++i, t += 0.04) {
            Frame(t);
            Finish();
        }
        if (cpuMs)
            *cpuMs = (ProcessCpuMs() - cpu) / count;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / count;
    }
    // Waits until the device has drawn everything sent so far.
    void Finish()
    {
        IDirect3DSurface9* bb = nullptr;
        if (SUCCEEDED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb))) {
            D3DLOCKED_RECT lr;
            IDirect3DSurface9* sys = nullptr;
            if (SUCCEEDED(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
                RECT r = {0, 0, 8, 8};
                dev->GetRenderTargetData(bb, sys);
                if (SUCCEEDED(sys->LockRect(&lr, &r, D3DLOCK_READONLY)))
                    sys->UnlockRect();
                sys->Release();
            }
            bb->Release();
        }
    }
    // The draw calls of the frame just drawn: every mesh of the render list
    // that passed its visibility tests, once per pass of its material, and
    // the sky's meshes.
    int CountDrawCalls()
    {
        Scene* scene = app->GetMainScene();
        int calls = 0;
        for (size_t i = 0; i < scene->renderQueue.GetSize(); ++i) {
            auto* part = dynamic_cast<GeomObjectPart*>(scene->renderQueue.GetEntry(i));
            if (!part || !part->object->visible)
                continue;
            Mesh* mesh = part->object->GetMesh(part->meshIndex);
            if (!mesh || (mesh->GetVisibilityTests() && (!mesh->GetFrustumResult() || mesh->GetOccluded())))
                continue;
            Material* material = mesh->GetMaterial();
            calls += material ? std::max(1, material->GetPassCount()) : 1;
        }
        if (GeomObject* sky = app->GetSkyScene()->GetGeomObject("Skybox01"))
            calls += static_cast<int>(sky->GetNumMeshes());
        return calls;
    }
    ~Rig()
    {
        if (app) {
            app->DeleteScene();
            app->DeleteSounds();
            app.reset();
        }
        EffectManager::ReleaseInstance();
        DestroyDebugInfo();
        CRenderToTexture::ClearDepthBufferCache();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CRenderStateManager::DestroyInstance();
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
};

double CpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// From an application with a device to the first landscape frame drawn:
// the settings, the valley's loading sequence and one frame.
void StartToFirstFrame(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Rig rig;
        if (!rig.Open(1024, 768)) {
            state.SkipWithError("no headless device");
            return;
        }
        rig.app->InitScene();
        rig.Frame(10.0);
        rig.Finish();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        state.counters["first_frame_ms"] = ms;
    }
}
BENCHMARK(StartToFirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One frame of the running landscape: the main thread's CPU time of the application's
// update and drawing (the software rasteriser's own threads finish the
// pictures outside the measured time), and the frame's draw calls.
void FrameUpdateAndDraw(benchmark::State& state)
{
    Rig rig;
    if (!rig.Open(1024, 768)) {
        state.SkipWithError("no headless device");
        return;
    }
    rig.app->InitScene();
    double t = 10.0;
    for (int i = 0; i < 5; ++i, t += 0.04)
        rig.Frame(t);
    rig.Finish();
    double cpu = 0;
    int frames = 0;
    long long calls = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        rig.Frame(t);
        cpu += CpuSeconds() - c0;
        state.PauseTiming();
        calls += rig.CountDrawCalls();
        rig.Finish();
        state.ResumeTiming();
        ++frames;
        t += 0.04;
    }
    state.counters["update_draw_cpu_ms"] = frames ? cpu / frames * 1000.0 : 0.0;
    state.counters["draw_calls"] = frames ? static_cast<double>(calls) / frames : 0.0;
}
BENCHMARK(FrameUpdateAndDraw)->Iterations(100)->Unit(benchmark::kMillisecond);

// The valley frame at 1280 x 720 with a feature and without it, in one
// run: the wall time of each until the picture is finished, and their ratio
// (counters named after the feature). takeAway removes the feature and
// returns what puts it back. A quality below 0 keeps the declared setting.
template <class TakeAway>
void FrameWithAndWithout(benchmark::State& state, const std::string& feature, int quality, TakeAway takeAway)
{
    Rig rig;
    if (!rig.OpenValley(state, 1280, 720, quality))
        return;
    double t = 10.0;
    double with = 0, without = 0, withCpu = 0, withoutCpu = 0;
    // The first frames after opening also fill caches of this process that
    // a rig opened before left behind (shader variants, textures): the
    // measured frames are the settled ones.
    rig.TimeFrames(t, 20);
    for (auto _ : state) {
        with = rig.TimeFrames(t, 10, &withCpu);
        auto putBack = takeAway(*rig.app);
        without = rig.TimeFrames(t, 10, &withoutCpu);
        putBack();
        state.SetIterationTime((with + without) / 1000.0);
    }
    state.counters["with_" + feature + "_ms"] = with;
    state.counters["without_" + feature + "_ms"] = without;
    state.counters["ratio"] = without > 0 ? with / without : 0.0;
    state.counters["with_" + feature + "_cpu_ms"] = withCpu;
    state.counters["without_" + feature + "_cpu_ms"] = withoutCpu;
    state.counters["cpu_ratio"] = withoutCpu > 0 ? withCpu / withoutCpu : 0.0;
}

// With the water (reflection, refraction, depth and waterfall passes, foam
// and spray) and without it, at the graphics quality of the argument (from
// 3 on the surfaces run at full quality, below it at reduced quality).
void FrameWithAndWithoutWater(benchmark::State& state)
{
    FrameWithAndWithout(state, "water", static_cast<int>(state.range(0)), [](CQuillfern& app) {
        // The surfaces, the waterfall's back objects, the foam and the spray
        // are taken away for the second run.
        auto surfaces = std::make_shared<std::array<std::unique_ptr<ShallowWater>, 2>>();
        (*surfaces)[0] = std::move(app.m_pWater[0]);
        (*surfaces)[1] = std::move(app.m_pWater[1]);
        auto back = std::make_shared<std::vector<GeomObject*>>();
        auto foam = std::make_shared<std::vector<GeomObject*>>();
        auto spray = std::make_shared<std::vector<std::shared_ptr<CWaterParticleSystem>>>();
        back->swap(app.m_WaterfallBackObjects);
        foam->swap(app.m_FoamObjects);
        spray->swap(app.m_WaterParticleSystems);
        return [&app, surfaces, back, foam, spray] {
            app.m_pWater[0] = std::move((*surfaces)[0]);
            app.m_pWater[1] = std::move((*surfaces)[1]);
            back->swap(app.m_WaterfallBackObjects);
            foam->swap(app.m_FoamObjects);
            spray->swap(app.m_WaterParticleSystems);
        };
    });
}
BENCHMARK(FrameWithAndWithoutWater)->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Where a water frame's time goes, at the graphics quality of the argument:
// the process CPU time and the wall time of each water step drawn on its own,
// five times, each
// time until the picture is finished.
void WaterStepsCpu(benchmark::State& state)
{
    Rig rig;
    if (!rig.OpenValley(state, 1280, 720, static_cast<int>(state.range(0))))
        return;
    CQuillfern& app = *rig.app;
    double t = 10.0;
    for (int i = 0; i < 3; ++i, t += 0.04)
        rig.Frame(t);
    rig.Finish();
    // Sets name_cpu_ms to the step's process CPU time and name_ms to its
    // wall time (both per run).
    auto cost = [&](const std::string& name, auto step) {
        const double cpu = ProcessCpuMs();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            rig.dev->BeginScene();
            step();
            rig.dev->EndScene();
            rig.Finish();
        }
        state.counters[name + "_cpu_ms"] = (ProcessCpuMs() - cpu) / 5;
        state.counters[name + "_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 5;
    };
    Camera* camera = app.GetMainScene()->currentCamera;
    for (auto _ : state) {
        cost("waterfall_prepass", [&] { app.UpdateWaterfallTextures(); });
        for (int level = 0; level < 2; ++level) {
            ShallowWater* water = app.m_pWater[level].get();
            if (!water)
                continue;
            const std::string name = level == 0 ? "high" : "low";
            cost(name + "_textures", [&] { water->RenderTextures(camera); });
            cost(name + "_draw", [&] { water->BlurAndRender(); });
            // The draw's two halves: smoothing the reflection, and the pond
            // (its depth passes and the water itself).
            if (CRandomBlur* blur = water->GetReflectionBlur())
                cost(name + "_blur", [&] { blur->Render(); });
            cost(name + "_pond", [&] { water->GetPond().Render(); });
        }
        cost("whole_frame", [&] {
            rig.dev->EndScene();
            rig.Frame(t);
            rig.dev->BeginScene();
        });
    }
}
BENCHMARK(WaterStepsCpu)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The CPU time of one frame's spray step for the valley's six systems at the
// shipped tuning and full quality: the fixed steps of a 1/30 s frame and the
// vertices written for the draw.
void SprayStepCpu(benchmark::State& state)
{
    Rig rig;
    if (!rig.OpenValley(state, 320, 240, 4))
        return;
    std::vector<std::shared_ptr<CWaterParticleSystem>>& systems = rig.app->m_WaterParticleSystems;
    std::vector<WaterParticleVertex> vertices(CWaterParticleSimpleList::kMaxParticles * 4);
    double cpu = 0;
    long long frames = 0, particles = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        for (auto& system : systems) {
            system->Advance(1.0f / 30.0f);
            system->collection->WriteVertices(vertices.data());
        }
        cpu += CpuSeconds() - c0;
        for (auto& system : systems)
            particles += system->GetParticleCount();
        ++frames;
    }
    state.counters["systems"] = static_cast<double>(systems.size());
    state.counters["spray_cpu_ms"] = frames ? cpu / frames * 1000.0 : 0.0;
    state.counters["particles"] = frames ? static_cast<double>(particles) / frames : 0.0;
}
BENCHMARK(SprayStepCpu)->Iterations(300)->Unit(benchmark::kMillisecond);

// At the highest quality with the grass and the swaying leaves and without
// both. Without them the foliage is not drawn at all (the leaves took it out
// of the scene).
void FrameWithAndWithoutGrassAndLeaves(benchmark::State& state)
{
    FrameWithAndWithout(state, "grass_leaves", 4, [](CQuillfern& app) {
        auto grass = std::make_shared<std::unique_ptr<GrassController>>(std::move(app.m_pGrassController));
        auto leaves = std::make_shared<std::unique_ptr<LeavesController>>(std::move(app.m_pLeavesController));
        return [&app, grass, leaves] {
            app.m_pGrassController = std::move(*grass);
            app.m_pLeavesController = std::move(*leaves);
        };
    });
}
BENCHMARK(FrameWithAndWithoutGrassAndLeaves)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The grass set-up of the valley at the highest quality: every area's
// walk surface, placement and buffers.
void GrassGenerationHighestQuality(benchmark::State& state)
{
    Rig rig;
    if (!rig.OpenValley(state, 320, 240, 4))
        return;
    for (auto _ : state)
        rig.app->InitGrass();
    // What the set-up made: a time without areas would measure nothing.
    long long vertices = 0;
    for (const auto& area : rig.app->m_pGrassController->GetAreas())
        vertices += area->GetVertexCount();
    state.counters["areas"] = static_cast<double>(rig.app->m_pGrassController->GetAreas().size());
    state.counters["grass_vertices"] = static_cast<double>(vertices);
}
BENCHMARK(GrassGenerationHighestQuality)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace


// The valley frame with the grass and without it (the leaves stay), at the
// graphics quality of the argument: what the meadows' grass costs.
void FrameWithAndWithoutGrass(benchmark::State& state)
{
    FrameWithAndWithout(state, "grass", static_cast<int>(state.range(0)), [](CQuillfern& app) {
        auto grass = std::make_shared<std::unique_ptr<GrassController>>(std::move(app.m_pGrassController));
        return [&app, grass] { app.m_pGrassController = std::move(*grass); };
    });
}
BENCHMARK(FrameWithAndWithoutGrass)->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
