// The application shell: start to first frame (warm: the second and later
// starts in one process) and the frame loop's own cost per frame with an
// empty scene, on the headless device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Engine/ScreensaverApp.h"
#include "Engine/SystemUtils.h"

namespace {

// Headless, with settings and logs in a folder of its own.
struct Environment {
    Environment()
    {
        char pattern[] = "/tmp/qf_d3dapp_bench_XXXXXX";
        const char* home = mkdtemp(pattern);
        std::string h = home ? home : "/tmp";
        setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 0);
        setenv("XDG_STATE_HOME", (h + "/state").c_str(), 0);
        setenv("XDG_RUNTIME_DIR", h.c_str(), 0);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Measured starts send no usage statistics.
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", false);
    }
} g_Environment;

class EmptyApp : public CScreensaverApp {
public:
    EmptyApp() : CScreensaverApp("")
    {
        m_strApplicationName = "QuillfernBench";
        m_strScreensaverName = "QuillfernBench 3D Screensaver";
        m_uProgressTotal = 1;
    }
    ~EmptyApp() override
    {
        if (m_hSingleInstanceMutex)
            CloseHandle(m_hSingleInstanceMutex);
    }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteScene() override {}
    void RenderScene() override {}
};

// Creation of the application, its device and its device objects, and the
// first frame rendered and presented.
void BM_StartToFirstFrame(benchmark::State& state)
{
    {
        // The first start in the process pays for the driver and shader
        // caches; it is not measured.
        EmptyApp warm;
        if (FAILED(warm.CreateApplication(nullptr))) {
            state.SkipWithError("no device");
            return;
        }
        warm.ProcessFrame();
        warm.PresentFrame();
        warm.Cleanup();
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        EmptyApp* app = new EmptyApp();
        app->CreateApplication(nullptr);
        app->ProcessFrame();
        app->PresentFrame();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        app->Cleanup();
        delete app;
    }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One pass of the loop's work for a frame: the device check, the timers,
// the update, the clear and overlays, the frame-rate count and the present.
void BM_FrameLoopEmptyScene(benchmark::State& state)
{
    EmptyApp app;
    if (FAILED(app.CreateApplication(nullptr))) {
        state.SkipWithError("no device");
        return;
    }
    for (int i = 0; i < 30; ++i) {
        app.ProcessFrame();
        app.PresentFrame();
    }
    for (auto _ : state) {
        app.ProcessFrame();
        app.PresentFrame();
    }
    app.Cleanup();
}
BENCHMARK(BM_FrameLoopEmptyScene)->Unit(benchmark::kMicrosecond);

}  // namespace
