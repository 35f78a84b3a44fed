// The landscape application on the generated valley, on the headless device
// (Mesa's software rasteriser): the time from an empty application to the
// first landscape frame, and per frame the CPU time of the application's
// update and drawing with the draw calls the frame makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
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
#include "ShallowWater.h"
#include "WaterParticleSystem.h"
#include "d3d9/Gl.h"

// The GL work the layer hands the driver: every GL call, the draws and their
// triangles, and the render-target changes. The linker sends each GL entry
// point the layer calls through a wrapper here (see CMakeLists.txt); a
// plain build of the benchmark reports no counts.
namespace glcount {
struct Counts {
    unsigned long long calls = 0, draws = 0, triangles = 0, targetChanges = 0, drawCpuNs = 0;
};
}  // namespace glcount
extern "C" __attribute__((visibility("hidden"))) unsigned long long qf_gl_calls;
unsigned long long qf_gl_calls = 0;
namespace glcount {
unsigned long long g_draws = 0, g_triangles = 0, g_targetChanges = 0;
// The calling thread's CPU time inside the draw calls: on Mesa's software
// rasteriser the vertex processing and triangle set-up, which a GPU takes
// over.
unsigned long long g_drawCpuNs = 0;
bool Enabled()
{
#ifdef QF_COUNT_GL_CALLS
    return true;
#else
    return false;
#endif
}
Counts Now() { return {qf_gl_calls, g_draws, g_triangles, g_targetChanges, g_drawCpuNs}; }
unsigned long long ThreadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}
// Adds the thread's CPU time from its making to its end to g_drawCpuNs.
struct DrawClock {
    unsigned long long start = ThreadCpuNs();
    ~DrawClock() { g_drawCpuNs += ThreadCpuNs() - start; }
};
GLuint g_colourTarget = ~0u;  // the texture last attached as colour target 0 (0: the window)
// Draws and triangles per colour target, for QF_GL_CALL_TABLE=1.
struct TargetWork {
    GLuint target;
    unsigned long long draws, triangles;
};
std::vector<TargetWork> g_targetWork;
void Primitives(GLenum mode, GLsizei count)
{
    ++g_draws;
    unsigned long long tris = 0;
    if (count > 0) {
        switch (mode) {
        case GL_TRIANGLES: tris = count / 3; break;
        case GL_TRIANGLE_STRIP:
        case GL_TRIANGLE_FAN: tris = count >= 3 ? count - 2 : 0; break;
        default: break;
        }
    }
    g_triangles += tris;
    auto it = std::find_if(g_targetWork.begin(), g_targetWork.end(),
                           [](const TargetWork& w) { return w.target == g_colourTarget; });
    if (it == g_targetWork.end())
        it = g_targetWork.insert(g_targetWork.end(), {g_colourTarget, 0, 0});
    ++it->draws;
    it->triangles += tris;
}
void ColourTarget(GLuint texture)
{
    if (texture != g_colourTarget) ++g_targetChanges;
    g_colourTarget = texture;
}
}  // namespace glcount

#ifdef QF_COUNT_GL_CALLS
// Each listed entry point: count (in all and per entry point), then jump on
// to the real one with the caller's registers untouched (any signature).
#define QF_GL_ENTRY(name)                                                                                    \
    extern "C" __attribute__((visibility("hidden"))) unsigned long long qf_glc_##name;                     \
    unsigned long long qf_glc_##name = 0;                                                                   \
    asm(".text\n.globl __wrap_" #name "\n.type __wrap_" #name ",@function\n__wrap_" #name                  \
        ":\n    incq qf_gl_calls(%rip)\n    incq qf_glc_" #name "(%rip)\n    jmp __real_" #name              \
        "@PLT\n.size __wrap_" #name ",.-__wrap_" #name "\n");
#define QF_GL_OWN_WRAPPER(name)
#include "qf_gl_entries.inc"
#undef QF_GL_ENTRY
#undef QF_GL_OWN_WRAPPER
namespace glcount {
// The calls per entry point, for QF_GL_CALL_TABLE=1 (which GL calls a frame
// makes most of).
struct Entry {
    const char* name;
    unsigned long long* count;
};
const Entry kEntries[] = {
#define QF_GL_ENTRY(name) {#name, &qf_glc_##name},
#define QF_GL_OWN_WRAPPER(name)
#include "qf_gl_entries.inc"
#undef QF_GL_ENTRY
#undef QF_GL_OWN_WRAPPER
};
}  // namespace glcount

extern "C" {
void __real_glDrawArrays(GLenum, GLint, GLsizei);
void __real_glDrawElements(GLenum, GLsizei, GLenum, const void*);
void __real_glDrawElementsBaseVertex(GLenum, GLsizei, GLenum, const void*, GLint);
void __real_glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint);
void __real_glBindFramebuffer(GLenum, GLuint);
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    ++qf_gl_calls;
    glcount::Primitives(mode, count);
    glcount::DrawClock clock;
    __real_glDrawArrays(mode, first, count);
}
void __wrap_glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    ++qf_gl_calls;
    glcount::Primitives(mode, count);
    glcount::DrawClock clock;
    __real_glDrawElements(mode, count, type, indices);
}
void __wrap_glDrawElementsBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base)
{
    ++qf_gl_calls;
    glcount::Primitives(mode, count);
    glcount::DrawClock clock;
    __real_glDrawElementsBaseVertex(mode, count, type, indices, base);
}
void __wrap_glFramebufferTexture2D(GLenum fb, GLenum attachment, GLenum target, GLuint texture, GLint level)
{
    ++qf_gl_calls;
    // Detaching (texture 0) is no change of target; drawing into another
    // image is.
    if (attachment == GL_COLOR_ATTACHMENT0 && texture != 0 && fb != GL_READ_FRAMEBUFFER)
        glcount::ColourTarget(texture);
    __real_glFramebufferTexture2D(fb, attachment, target, texture, level);
}
void __wrap_glBindFramebuffer(GLenum target, GLuint fb)
{
    ++qf_gl_calls;
    if (fb == 0 && target != GL_READ_FRAMEBUFFER)
        glcount::ColourTarget(0);
    __real_glBindFramebuffer(target, fb);
}
}
#endif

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
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // Per frame: the wall time until the picture is finished, the main
    // thread's CPU time of the update, the drawing and Present (the
    // rasteriser's threads finish the pictures outside it), and the GL work.
    struct Figures {
        double wallMs = 0, mainCpuMs = 0, drawCpuMs = 0, draws = 0, glCalls = 0, targetChanges = 0, triangles = 0;
    };
    Figures MeasureFrames(double& t, int count)
    {
        Figures f;
        Finish();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i, t += 0.04) {
            const glcount::Counts c0 = glcount::Now();
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            Frame(t);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            const glcount::Counts c1 = glcount::Now();
            f.mainCpuMs += (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) * 1e-6;
            f.draws += static_cast<double>(c1.draws - c0.draws);
            f.glCalls += static_cast<double>(c1.calls - c0.calls);
            f.targetChanges += static_cast<double>(c1.targetChanges - c0.targetChanges);
            f.triangles += static_cast<double>(c1.triangles - c0.triangles);
            f.drawCpuMs += static_cast<double>(c1.drawCpuNs - c0.drawCpuNs) * 1e-6;
            Finish();
        }
        f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        for (double* v : {&f.wallMs, &f.mainCpuMs, &f.drawCpuMs, &f.draws, &f.glCalls, &f.targetChanges, &f.triangles})
            *v /= count;
        return f;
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

// The player's frame at 1280 x 720 at the graphics quality of the argument,
// with everything the player draws at it (the villagers and, from quality 2
// on, their projected shadows; the water, the grass, the leaves), presented
// as the player presents it.
void ValleyFrame(benchmark::State& state)
{
    Rig rig;
    if (!rig.OpenValley(state, 1280, 720, static_cast<int>(state.range(0))))
        return;
    double t = 10.0;
    rig.TimeFrames(t, 20);
    Rig::Figures f;
    for (auto _ : state) {
#ifdef QF_COUNT_GL_CALLS
        for (const glcount::Entry& e : glcount::kEntries)
            *e.count = 0;
        glcount::g_targetWork.clear();
#endif
        f = rig.MeasureFrames(t, 10);
        state.SetIterationTime(f.wallMs / 1000.0);
    }
    state.counters["wall_ms"] = f.wallMs;
    state.counters["main_cpu_ms"] = f.mainCpuMs;
    if (glcount::Enabled()) {
        state.counters["draws"] = f.draws;
        state.counters["gl_calls"] = f.glCalls;
        state.counters["gl_calls_per_draw"] = f.draws > 0 ? f.glCalls / f.draws : 0.0;
        state.counters["target_changes"] = f.targetChanges;
        state.counters["triangles"] = f.triangles;
        // What stays on the main thread once a GPU draws: the engine, the
        // layer and the GL calls other than the draws themselves.
        state.counters["main_cpu_outside_draws_ms"] = f.mainCpuMs - f.drawCpuMs;
    }
#ifdef QF_COUNT_GL_CALLS
    if (const char* table = std::getenv("QF_GL_CALL_TABLE"); table && table[0] == '1') {
        // The measured frames' calls per entry point (all frames since the
        // counts were last cleared), most first.
        std::vector<const glcount::Entry*> order;
        for (const glcount::Entry& e : glcount::kEntries)
            if (*e.count) order.push_back(&e);
        std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return *a->count > *b->count; });
        std::fprintf(stderr, "GL calls at quality %d per frame:\n", static_cast<int>(state.range(0)));
        for (const glcount::Entry* e : order)
            std::fprintf(stderr, "  %-28s %10.1f\n", e->name, static_cast<double>(*e->count) / 10.0);
        std::fprintf(stderr, "Draws and triangles per colour target (GL texture, 0: the window) per frame:\n");
        for (const glcount::TargetWork& w : glcount::g_targetWork) {
            GLint width = 0, height = 0;
            if (w.target != 0 && w.target != ~0u) {
                glGetTextureLevelParameteriv(w.target, 0, GL_TEXTURE_WIDTH, &width);
                glGetTextureLevelParameteriv(w.target, 0, GL_TEXTURE_HEIGHT, &height);
            }
            std::fprintf(stderr, "  %6u %5dx%-5d %8.1f %10.1f\n", w.target, width, height,
                         static_cast<double>(w.draws) / 10.0, static_cast<double>(w.triangles) / 10.0);
        }
    }
#endif
    state.counters["villagers"] = static_cast<double>(rig.app->GetUnitObjects().size());
    state.counters["projected_shadows"] = rig.app->m_pShadowBlur ? 1.0 : 0.0;
    if (CRandomBlur* blur = rig.app->m_pShadowBlur.get()) {
        // The share of the shadow image the last blur pass drew.
        const RECT& all = blur->GetRect();
        const double whole = static_cast<double>(all.right - all.left) * (all.bottom - all.top);
        state.counters["shadow_blur_side"] = all.right - all.left;
        state.counters["shadow_blur_drawn_share"] =
            whole > 0 ? static_cast<double>(blur->GetLastDrawnArea()) / whole : 0.0;
    }
}
BENCHMARK(ValleyFrame)->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
        const glcount::Counts c0 = glcount::Now();
        const double cpu = ProcessCpuMs();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            rig.dev->BeginScene();
            step();
            rig.dev->EndScene();
            rig.Finish();
        }
        state.counters[name + "_cpu_ms"] = (ProcessCpuMs() - cpu) / 5;
        if (glcount::Enabled()) {
            // Finishing the picture reads back a few pixels: one copy a run.
            const glcount::Counts c1 = glcount::Now();
            state.counters[name + "_draws"] = static_cast<double>(c1.draws - c0.draws) / 5;
            state.counters[name + "_triangles"] = static_cast<double>(c1.triangles - c0.triangles) / 5;
        }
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
            // The reflection's parts, and those no culling test can leave
            // out (no bounds tests: the sky, skinned figures).
            int parts = 0, untested = 0;
            for (RenderQueueObjectPart* part : water->GetReflectionList()) {
                ++parts;
                auto* geom = dynamic_cast<GeomObjectPart*>(part);
                Mesh* mesh = geom ? geom->object->GetMesh(geom->meshIndex) : nullptr;
                if (!mesh || !mesh->GetVisibilityTests()) ++untested;
            }
            state.counters[name + "_reflection_parts"] = parts;
            state.counters[name + "_reflection_untested"] = untested;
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

// At the highest quality: the shadow blur limited to the part of the shadow
// image the villagers can cover, and the whole image blurred (ratio: limited
// over whole).
void FrameWithAndWithoutShadowBlurLimit(benchmark::State& state)
{
    FrameWithAndWithout(state, "blur_limit", 4, [](CQuillfern& app) {
        CRandomBlur* blur = app.m_pShadowBlur.get();
        if (blur) blur->SetRegionLimit(false);
        return [blur] {
            if (blur) blur->SetRegionLimit(true);
        };
    });
}
BENCHMARK(FrameWithAndWithoutShadowBlurLimit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
