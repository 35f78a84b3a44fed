// Loading every built-in effect file (headers, full loads, meta-effect
// expansion and compile) on the headless device.
#include "Engine/CRenderStateManager.h"
#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"

#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <string>

namespace {

std::string ContentFolder()
{
    return std::string(QF_SOURCE_DIR) + "/content/RCDATA";
}

void LoadAllBuiltinEffects(benchmark::State& state)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
        state.SkipWithError("no headless device");
        if (d3d)
            d3d->Release();
        return;
    }
    CRenderStateManager::GetInstance()->SetDevice(device);
    Storage::CDiskStorage storage;
    storage.SetPath(ContentFolder().c_str());
    const int32_t zero = 0, power = 3;
    CLuaMetaText::VariableMap values = {{"BumpTexCoordIndex", &zero}, {"SpecularPow", &power}};
    size_t effects = 0;
    for (auto _ : state) {
        EffectManager* manager = EffectManager::GetInstance(&storage);
        effects = 0;
        for (const EffectFileEntry& entry : manager->GetEntries()) {
            Effect* effect = manager->GetEffect(entry.GetEffectName());
            if (effect && effect->IsMeta()) {
                Effect copy = *effect;
                MakeMetaEffectWithoutStaticVariables(&copy, &values);
            }
            effects += effect ? 1 : 0;
        }
        EffectManager::ReleaseInstance();
    }
    state.counters["effects"] = static_cast<double>(effects);
    CRenderStateManager::DestroyInstance();
    device->Release();
    d3d->Release();
}
BENCHMARK(LoadAllBuiltinEffects)->Unit(benchmark::kMillisecond);

} // namespace
