// Time to translate one HLSL stage to GLSL (cache bypassed by a changing
// comment, so every iteration pays for the full path).
#include <benchmark/benchmark.h>

#include <string>

#include "hlsl/HlslCompiler.h"

namespace {

// Two-bone skinning: each vertex is blended from two Bones rows picked by its blend indices, then
// transformed by WVP.
const char* const kVertex = R"(
float4x4 WVP; float4x3 Bones[20]; float Tile;
struct O { float4 p : POSITION; float2 t : TEXCOORD0; float4 c : COLOR0; };
O main(float3 p : POSITION, float2 t : TEXCOORD0, float4 bi : BLENDINDICES, float4 bw : BLENDWEIGHT)
{
    O o;
    float3 s = mul(float4(p, 1), Bones[(int)bi.x]) * bw.x + mul(float4(p, 1), Bones[(int)bi.y]) * bw.y;
    o.p = mul(float4(s, 1), WVP); o.t = t * Tile; o.c = bw; return o;
}
)";

// Samples a 2D map and a cube map and blends them by pow(saturate(n.z), Power).
const char* const kPixel = R"(
sampler2D Diffuse; samplerCUBE Env; float4 Tint; float Power;
float4 main(float2 t : TEXCOORD0, float3 n : TEXCOORD1, float4 c : COLOR0) : COLOR
{
    float4 d = tex2D(Diffuse, t) * c;
    return lerp(d, texCUBE(Env, n), pow(saturate(n.z), Power)) * Tint;
}
)";

void Translate(benchmark::State& state, const char* source, const char* profile)
{
    unsigned n = 0;
    for (auto _ : state) {
        qf::hlsl::CompileRequest req;
        // The leading comment line differs each iteration ("// 0", "// 1", ...), so the source
        // never matches an earlier one.
        req.source = std::string("// ") + std::to_string(n++) + "\n" + source;
        req.profile = profile;
        auto r = qf::hlsl::Compile(req);
        // A failed translation stops the benchmark with the compiler's messages.
        if (!r->ok)
            state.SkipWithError(r->messages.c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_TranslateSkinningVertexShader(benchmark::State& state) { Translate(state, kVertex, "vs_2_0"); }
void BM_TranslateEnvironmentPixelShader(benchmark::State& state) { Translate(state, kPixel, "ps_2_0"); }

// The source is the same every iteration, so after the first call the result comes from the cache.
void BM_CachedTranslation(benchmark::State& state)
{
    qf::hlsl::CompileRequest req;
    req.source = kPixel;
    req.profile = "ps_2_0";
    for (auto _ : state)
        benchmark::DoNotOptimize(qf::hlsl::Compile(req));
}

BENCHMARK(BM_TranslateSkinningVertexShader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateEnvironmentPixelShader)->Unit(benchmark::kMillisecond);
// No unit is given, so this one reports in nanoseconds.
BENCHMARK(BM_CachedTranslation);

}  // namespace
