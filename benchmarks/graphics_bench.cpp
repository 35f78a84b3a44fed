// Cost of the render core's per-frame work: laying out and queuing a frame of
// 2,000 cached characters, and 1,000 redundant state sets that the state
// cache must filter before they reach the device.
#include "Engine/BitmapFont.h"
#include "Engine/CRenderStateManager.h"

#include <benchmark/benchmark.h>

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

void CachedTextFrame(benchmark::State& state)
{
    std::ifstream in(std::string(kFontDir) + "/NEWFONT.FNT", std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BitmapFont font;
    font.LoadFromMemory(data.data(), data.size());
    CachedText& text = font.GetText();
    const std::string line(50, 'W');
    for (auto _ : state) {
        text.Clear();
        for (int i = 0; i < 40; ++i)
            text.AddText(line.c_str(), D3DXVECTOR2(10, 10.0f + 20 * i), D3DXCOLOR(1, 1, 1, 1), 0.5f);
        text.Render();
        benchmark::DoNotOptimize(text.GetQuadCount());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(CachedTextFrame);

void RedundantStateSets(benchmark::State& state)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetDevice(rs->GetDevice());
    for (auto _ : state) {
        rs->PushStates();
        for (int i = 0; i < 1000; ++i) {
            const DWORD stage = static_cast<DWORD>(i & 7);
            switch (i % 3) {
            case 0: rs->SetRenderState(D3DRS_ZENABLE, 1); break;
            case 1: rs->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE); break;
            default: rs->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP); break;
            }
        }
        rs->PopStates();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(RedundantStateSets);

} // namespace
