// Loading every built-in effect file (headers, full loads, meta-effect
// expansion and compile) on the headless device, as start-up pays for it:
// cold, with the shader assembly, translation and compile caches empty. Each
// iteration runs in a child process of its own, forked before anything was
// loaded, so nothing from an earlier iteration is cached; the child reports
// the time of the loading alone (device creation is not counted).
#include "Engine/CRenderStateManager.h"
#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"

#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

std::string ContentFolder()
{
    return std::string(QF_SOURCE_DIR) + "/content/RCDATA";
}

struct TLoadResult {
    double seconds = -1.0;
    int effects = 0;
};

// Runs in the child: a device, then every effect loaded and compiled once.
TLoadResult LoadOnce()
{
    TLoadResult result;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
        return result;
    CRenderStateManager::GetInstance()->SetDevice(device);
    Storage::CDiskStorage storage;
    storage.SetPath(ContentFolder().c_str());
    const int32_t zero = 0, power = 3;
    CLuaMetaText::VariableMap values = {{"BumpTexCoordIndex", &zero}, {"SpecularPow", &power}};

    const auto start = std::chrono::steady_clock::now();
    EffectManager* manager = EffectManager::GetInstance(&storage);
    for (const EffectFileEntry& entry : manager->GetEntries()) {
        Effect* effect = manager->GetEffect(entry.GetEffectName());
        if (effect && effect->IsMeta()) {
            Effect copy = *effect;
            MakeMetaEffectWithoutStaticVariables(&copy, &values);
        }
        result.effects += effect ? 1 : 0;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void LoadAllBuiltinEffectsCold(benchmark::State& state)
{
    int effects = 0;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            const TLoadResult result = LoadOnce();
            const bool sent = write(channel[1], &result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
            // No exit handlers: the parent's objects are not the child's to tear down.
            _exit(sent ? 0 : 1);
        }
        close(channel[1]);
        TLoadResult result;
        const bool received = child > 0 && read(channel[0], &result, sizeof(result)) == sizeof(result);
        close(channel[0]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        if (!received || result.seconds < 0) {
            state.SkipWithError("no headless device in the child");
            return;
        }
        state.SetIterationTime(result.seconds);
        effects = result.effects;
    }
    state.counters["effects"] = static_cast<double>(effects);
}
BENCHMARK(LoadAllBuiltinEffectsCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
