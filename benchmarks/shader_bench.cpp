// Shader assembly and bytecode translation, per shader.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shader/ShaderAssembler.h"
#include "shader/ShaderBlob.h"

namespace {

// Vertex-shader source exercising matrix transforms, normalisation, a lit colour, a constant read
// through the address register (c[a0.x + 20]) and fog output.
const char* const kVertex =
    "vs_2_0\n"
    "dcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\n"
    "def c90, 0.5, 1, 0, 2\n"
    "m4x4 oPos, v0, c0\n"
    "m3x3 r0.xyz, v1, c4\nnrm r1.xyz, r0\n"
    "dp3 r2.x, r1, c8\nmax r2.x, r2.x, c90.z\n"
    "mova a0.x, v2.z\nmov r3, c[a0.x + 20]\n"
    "mad oD0, r2.x, c9, r3\n"
    "mov oT0, v2\nmul oT1, v2, c90.w\n"
    "rcp r4.w, v0.w\nmov oFog, r4.w\n";

// Pixel-shader source with two sampled textures blended by lrp, then cmp and dp2add before the
// colour output.
const char* const kPixel =
    "ps_2_0\n"
    "dcl t0.xy\ndcl t1.xy\ndcl v0\ndcl_2d s0\ndcl_2d s1\n"
    "def c5, 0.5, 0.25, 1, 0\n"
    "texld r0, t0, s0\ntexld r1, t1, s1\n"
    "lrp r2, c5.x, r0, r1\nmul r2, r2, v0\n"
    "cmp r3, r2, c1, c2\ndp2add r4, r3, c3, c5.y\n"
    "mad r0, r4, c4, r2\nmov oC0, r0\n";

void BM_Assemble(benchmark::State& state, const char* text)
{
    // The length is taken once, outside the timed loop, so only assembly is measured.
    size_t len = std::char_traits<char>::length(text);
    std::vector<uint32_t> tokens;
    std::string errors;
    for (auto _ : state) {
        // The same token and error buffers are reused every round; the result is not checked.
        qf::shader::AssembleShaderText(text, len, {}, tokens, errors);
        benchmark::DoNotOptimize(tokens.data());
    }
}

// Each round carries a different comment so the translation cache misses.
void BM_TranslateUncached(benchmark::State& state, const char* text)
{
    std::vector<uint32_t> tokens;
    std::string errors;
    qf::shader::AssembleShaderText(text, std::char_traits<char>::length(text), {}, tokens, errors);
    // Two words go in right after the version token at index 0, so tokens[2] becomes the comment's
    // one changing word.
    tokens.insert(tokens.begin() + 1, {0x0001FFFEu, 0u});
    uint32_t round = 0;
    qf::shader::TranslatedStage stage;
    std::string error;
    for (auto _ : state) {
        // Pre-increment writes 1 on the first round, 2 on the second, and so on, so no two rounds
        // in a run translate the same stream.
        tokens[2] = ++round;
        qf::shader::TranslateBytecode(tokens.data(), tokens.size(), stage, error);
        benchmark::DoNotOptimize(stage.glsl.data());
    }
}

void BM_TranslateCached(benchmark::State& state, const char* text)
{
    std::vector<uint32_t> tokens;
    std::string errors;
    qf::shader::AssembleShaderText(text, std::char_traits<char>::length(text), {}, tokens, errors);
    qf::shader::TranslatedStage stage;
    std::string error;
    for (auto _ : state) {
        // The token stream never changes here, unlike the uncached run.
        qf::shader::TranslateBytecode(tokens.data(), tokens.size(), stage, error);
        benchmark::DoNotOptimize(stage.glsl.data());
    }
}

BENCHMARK_CAPTURE(BM_Assemble, vs_2_0, kVertex);
BENCHMARK_CAPTURE(BM_Assemble, ps_2_0, kPixel);
BENCHMARK_CAPTURE(BM_TranslateUncached, vs_2_0, kVertex);
BENCHMARK_CAPTURE(BM_TranslateUncached, ps_2_0, kPixel);
// Only the vertex shader has a cached run.
BENCHMARK_CAPTURE(BM_TranslateCached, vs_2_0, kVertex);

}  // namespace
