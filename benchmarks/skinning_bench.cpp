// CPU skinning of a villager-sized mesh: 62 bones over 5,000 vertices, four
// influences at most, on the SSE2 and the plain kernel. The figure is CPU
// time per skinned frame.
#include "Engine/SkinningKernel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void SkinFrame(benchmark::State& state, SkinPath path)
{
    // Without this check the run would time a kernel the CPU cannot execute.
    if (!IsSkinPathAvailable(path)) {
        state.SkipWithError("kernel not available on this machine");
        return;
    }
    const unsigned kBones = 62;
    const size_t kVertices = 5000;
    // A fixed seed of 1 gives the same palette and mesh on every run, so SSE2 and plain timings
    // compare like for like.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    SkinPalette palette;
    for (unsigned i = 0; i < kBones; ++i) {
        D3DXMATRIX rotation, translation;
        D3DXMatrixRotationYawPitchRoll(&rotation, unit(random), unit(random), unit(random));
        D3DXMatrixTranslation(&translation, unit(random), unit(random), unit(random));
        // Each bone is a random rotation followed by a random translation.
        palette[i] = rotation * translation;
    }
    std::vector<SkinVertexNarrow> source(kVertices);
    for (size_t i = 0; i < kVertices; ++i) {
        SkinVertexNarrow& v = source[i];
        // The vertex is reset first, so its unset fields start from the default and the normal is
        // (0, 0, 1).
        v = SkinVertexNarrow();
        v.position[0] = unit(random), v.position[1] = unit(random), v.position[2] = unit(random), v.position[3] = 1;
        v.normal[2] = 1;
        const float weights[3] = {0.4f, 0.3f, 0.2f};
        // The bones are four consecutive indices wrapping at 62, e.g. vertex 60 uses 60, 61, 0, 1,
        // with three weights summing to 0.9.
        const uint8_t bones[4] = {static_cast<uint8_t>(i % kBones), static_cast<uint8_t>((i + 1) % kBones),
                                  static_cast<uint8_t>((i + 2) % kBones), static_cast<uint8_t>((i + 3) % kBones)};
        SetSkinWeights(v, weights, bones);
    }
    // The mesh's system-memory copy: position, normal, one texture set.
    std::vector<BYTE> destination(kVertices * 32);
    SkinJob job;
    job.narrow = source.data();
    job.count = kVertices;
    job.palette = palette.Get();
    job.destination = destination.data();
    // Stride 32 matches the destination's 5,000 × 32 = 160,000 bytes.
    job.stride = 32;
    for (auto _ : state) {
        SkinVertices(path, job);
        benchmark::DoNotOptimize(destination.data());
        // Together these stop the compiler from dropping the kernel's writes as unused.
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = static_cast<double>(kVertices);
    state.counters["bones"] = kBones;
}

void SkinSSE2(benchmark::State& state)
{
    SkinFrame(state, SkinPath::SSE2);
}
void SkinPlain(benchmark::State& state)
{
    SkinFrame(state, SkinPath::Plain);
}

}  // namespace

// Both kernels report microseconds per 5,000-vertex frame.
BENCHMARK(SkinSSE2)->Unit(benchmark::kMicrosecond);
BENCHMARK(SkinPlain)->Unit(benchmark::kMicrosecond);
