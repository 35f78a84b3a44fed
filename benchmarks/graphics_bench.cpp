// Cost of the render core's per-frame work on the headless device: a frame of
// 2,000 cached characters (queued once, redrawn), the same frame laid out
// again after a clear, and 1,000 redundant state sets that the state cache
// must filter before they reach the device.
#include "Engine/BitmapFont.h"
#include "Engine/CBufferManager.h"
#include "Engine/CRenderStateManager.h"

#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#ifdef QF_FONT_DIR
const char* const kFontDir = QF_FONT_DIR;
#else
const char* const kFontDir = "content/RCDATA";
#endif

// A headless 640x480 device registered with the state cache for one benchmark.
class HeadlessDevice {
public:
    HeadlessDevice()
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d)
            return;
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 640;
        pp.BackBufferHeight = 480;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev)))
            dev = nullptr;
        CRenderStateManager::GetInstance()->SetDevice(dev);
    }
    ~HeadlessDevice()
    {
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CRenderStateManager::DestroyInstance();
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    // Waits for the device to finish its queued work (the software
    // rasterizer draws asynchronously).
    void Finish()
    {
        IDirect3DSurface9* bb = nullptr;
        IDirect3DSurface9* sys = nullptr;
        if (FAILED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)))
            return;
        if (SUCCEEDED(dev->CreateOffscreenPlainSurface(640, 480, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
            dev->GetRenderTargetData(bb, sys);
            sys->Release();
        }
        bb->Release();
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
};

void QueueFrame(CachedText& text)
{
    const std::string line(50, 'W');
    for (int i = 0; i < 40; ++i)
        text.AddText(line.c_str(), D3DXVECTOR2(10, 10.0f + 11 * i), D3DXCOLOR(1, 1, 1, 1), 0.3f);
}

bool LoadFont(BitmapFont& font)
{
    std::ifstream in(std::string(kFontDir) + "/NEWFONT.FNT", std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return font.LoadFromMemory(data.data(), data.size());
}

// The steady state: the batch is built once and each frame draws it.
void CachedTextFrame(benchmark::State& state)
{
    HeadlessDevice device;
    BitmapFont font;
    if (!device.dev || !LoadFont(font)) {
        state.SkipWithError("no device or font");
        return;
    }
    CachedText& text = font.GetText();
    QueueFrame(text);
    for (auto _ : state) {
        device.dev->BeginScene();
        text.Render();
        device.dev->EndScene();
        benchmark::DoNotOptimize(text.GetQuadCount());
    }
    device.Finish();
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(CachedTextFrame)->Unit(benchmark::kMicrosecond);

// A frame whose texts changed: clear, queue, lay out, upload and draw.
void CachedTextRebuiltFrame(benchmark::State& state)
{
    HeadlessDevice device;
    BitmapFont font;
    if (!device.dev || !LoadFont(font)) {
        state.SkipWithError("no device or font");
        return;
    }
    CachedText& text = font.GetText();
    for (auto _ : state) {
        text.Clear();
        QueueFrame(text);
        device.dev->BeginScene();
        text.Render();
        device.dev->EndScene();
        benchmark::DoNotOptimize(text.GetQuadCount());
    }
    device.Finish();
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(CachedTextRebuiltFrame)->Unit(benchmark::kMicrosecond);

void RedundantStateSets(benchmark::State& state)
{
    HeadlessDevice device;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // The wanted values are already in place, so every set below is redundant.
    rs->SetRenderState(D3DRS_ZENABLE, 1);
    for (DWORD stage = 0; stage < 8; ++stage) {
        rs->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        rs->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    }
    for (auto _ : state) {
        rs->PushStates();
        for (int i = 0; i < 1000; ++i) {
            const DWORD stage = static_cast<DWORD>(i & 7);
            switch (i % 3) {
            case 0:
                rs->SetRenderState(D3DRS_ZENABLE, 1);
                break;
            case 1:
                rs->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
                break;
            default:
                rs->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
                break;
            }
        }
        rs->PopStates();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(RedundantStateSets)->Unit(benchmark::kMicrosecond);

} // namespace
