/*
 * Tests BuildProgram, which takes effect source text and a list of macro definitions and fills a
 * Program with parameters, techniques, passes with their state lists, and shader stages, returning
 * false with text in a message string on failure. One water-like effect, kWater, is built both
 * with and without USE_SPECULAR_LIGHTSOURCE; that macro adds a parameter, a function and a second
 * pass. Pass states refer to stages and textures by index into prog.stages and prog.params, so the
 * tests follow those indices back to names. Failing builds must produce messages whose first line
 * has the "(line,column): error Xnnnn: text" form. A seeded mutation loop requires damaged source
 * either to build or to fail with messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>

#include "effect/FxProgram.h"

namespace {

using qf::fx::BuildProgram;
using qf::fx::Param;
using qf::fx::Program;
using qf::fx::StateValue;

// A small water-like effect: semantics, a cube and a 2D sampler, macros
// switching a second pass, a vs_1_1 request and uniform compile arguments.
const char* const kWater = R"(
float4x4 WVP : MatrixWorldViewProjection;
float Tile : BumpTexCoordTile < string UIName = "tile"; float UIMin = 0.5; > = 2.0;
float4 Shade : ReflectShadeColor = {1, 0.5, 0.25, 1};
texture BumpTex : TextureBump;
textureCUBE EnvTex : TextureEnvironment;
sampler2D Bump = sampler_state { Texture = <BumpTex>; MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; };
samplerCUBE Env = sampler_state { Texture = <EnvTex>; AddressU = Clamp; };
#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightColor : LightColor;
#endif
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD1; float3 n : TEXCOORD2; };
VOut vs(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0)
{
    VOut o; o.pos = mul(float4(p, 1), WVP); o.uv = t * Tile; o.n = n; return o;
}
float4 ps20(float2 uv : TEXCOORD1, float3 n : TEXCOORD2, uniform float k) : COLOR
{
    return tex2D(Bump, uv) * texCUBE(Env, n) * Shade * k;
}
#ifdef USE_SPECULAR_LIGHTSOURCE
float4 specular(float2 uv : TEXCOORD1) : COLOR { return LightColor * tex2D(Bump, uv).a; }
#endif
technique main
{
    pass p0
    {
        VertexShader = compile vs_1_1 vs();
        PixelShader = compile ps_2_0 ps20(0.5);
        AlphaBlendEnable = False;
        AlphaTestEnable = false;
        FogEnable = FALSE;
        CullMode = None;
        ZFunc = LessEqual;
        AlphaRef = 100;
        FogDensity = 0.25;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass p1
    {
        VertexShader = compile vs_1_1 vs();
        PixelShader = compile ps_2_0 specular();
        AlphaBlendEnable = True; SrcBlend = One; DestBlend = One;
        AddressV[1] = Mirror; ColorOp[0] = Modulate; Texture[2] = <BumpTex>;
    }
#endif
}
technique simple { pass { VertexShader = compile vs_2_0 vs(); PixelShader = NULL; } }
)";

// Linear search by exact name that returns the first match or null, so a missing parameter fails
// at the ASSERT_NE that follows. The pointer points into prog.params and stays valid only while
// that vector is unchanged.
const Param* FindParam(const Program& p, const char* name)
{
    for (const Param& q : p.params)
        if (q.name == name)
            return &q;
    return nullptr;
}

TEST(FxProgram, ReadsParametersTechniquesPassesAndStates)
{
    Program prog;
    std::string messages;
    // An empty value is enough for the #ifdef blocks to keep LightColor, specular() and pass p1.
    ASSERT_TRUE(BuildProgram(kWater, {{"USE_SPECULAR_LIGHTSOURCE", ""}}, false, prog, messages)) << messages;
    ASSERT_EQ(prog.techniques.size(), 2u);
    EXPECT_EQ(prog.techniques[0].name, "main");
    ASSERT_EQ(prog.techniques[0].passes.size(), 2u);
    EXPECT_EQ(prog.techniques[0].passes[1].name, "p1");

    const Param* tile = FindParam(prog, "Tile");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->semantic, "BumpTexCoordTile");
    // A scalar float holds one element in value. Annotations keep declaration order, so the string
    // UIName (read from text) comes before the number UIMin (read from value).
    ASSERT_EQ(tile->value.size(), 1u);
    EXPECT_FLOAT_EQ(tile->value[0], 2.0f);
    ASSERT_EQ(tile->annotations.size(), 2u);
    EXPECT_EQ(tile->annotations[0].text, "tile");
    EXPECT_FLOAT_EQ(tile->annotations[1].value[0], 0.5f);
    const Param* shade = FindParam(prog, "Shade");
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(shade->value, (std::vector<float>{1, 0.5f, 0.25f, 1}));
    const Param* wvp = FindParam(prog, "WVP");
    ASSERT_NE(wvp, nullptr);
    // A float4x4 declared without a packing keyword is expected to take the column-major class.
    EXPECT_EQ(wvp->cls, D3DXPC_MATRIX_COLUMNS);
    EXPECT_EQ(wvp->rows, 4u);
    const Param* env = FindParam(prog, "Env");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->type, D3DXPT_SAMPLERCUBE);
    // samplerTexture indexes prog.params and comes from the sampler_state's Texture = <EnvTex>. It
    // must be non-negative before it is used as an index.
    ASSERT_GE(env->samplerTexture, 0);
    EXPECT_EQ(prog.params[env->samplerTexture].name, "EnvTex");
    EXPECT_EQ(prog.params[env->samplerTexture].type, D3DXPT_TEXTURECUBE);
    ASSERT_NE(FindParam(prog, "LightColor"), nullptr);

    const auto& p0 = prog.techniques[0].passes[0].states;
    // Nine states in source order: the two shaders at 0 and 1, the six render states in the table
    // below at 2 to 7, and FogDensity at 8.
    ASSERT_EQ(p0.size(), 9u);
    EXPECT_EQ(p0[0].kind, StateValue::kVertexShader);
    EXPECT_EQ(p0[1].kind, StateValue::kPixelShader);
    struct Expect {
        size_t at;
        DWORD state;
        DWORD value;
    } expected[] = {{2, D3DRS_ALPHABLENDENABLE, 0}, {3, D3DRS_ALPHATESTENABLE, 0}, {4, D3DRS_FOGENABLE, 0},
                    {5, D3DRS_CULLMODE, D3DCULL_NONE}, {6, D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {7, D3DRS_ALPHAREF, 100}};
    for (const Expect& e : expected) {
        EXPECT_EQ(p0[e.at].kind, StateValue::kRender) << e.at;
        EXPECT_EQ(p0[e.at].state, e.state) << e.at;
        EXPECT_EQ(p0[e.at].value, e.value) << e.at;
    }
    // FogDensity is a float state. Its DWORD value is reinterpreted bit for bit, so a 0.25 stored
    // as an integer would fail here.
    float density;
    std::memcpy(&density, &p0[8].value, 4);
    EXPECT_FLOAT_EQ(density, 0.25f);  // float states carry the float's bits
    const auto& p1 = prog.techniques[0].passes[1].states;
    // p1 holds two shaders, AlphaBlendEnable, SrcBlend (index 3), DestBlend, AddressV[1] (5),
    // ColorOp[0] (6) and Texture[2] (7).
    ASSERT_EQ(p1.size(), 8u);
    EXPECT_EQ(p1[3].value, static_cast<DWORD>(D3DBLEND_ONE));
    // The bracketed number of AddressV[1] becomes the sampler index.
    EXPECT_EQ(p1[5].kind, StateValue::kSampler);
    EXPECT_EQ(p1[5].index, 1u);
    EXPECT_EQ(p1[5].value, static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(p1[6].kind, StateValue::kStage);
    EXPECT_EQ(p1[6].value, static_cast<DWORD>(D3DTOP_MODULATE));
    // A texture state names its texture by an index into prog.params rather than by a value.
    EXPECT_EQ(p1[7].kind, StateValue::kTexture);
    EXPECT_EQ(prog.params[p1[7].param].name, "BumpTex");
    // The same "compile" is made once; NULL gives no stage.
    EXPECT_EQ(p0[0].shader, p1[0].shader);
    EXPECT_EQ(prog.techniques[1].passes[0].states[1].shader, -1);
    EXPECT_EQ(prog.stages.size(), 4u);  // vs (1_1 and 2_0), ps20(0.5), specular
}

TEST(FxProgram, CompiledStagesBindSamplersAndConstantsByName)
{
    Program prog;
    std::string messages;
    ASSERT_TRUE(BuildProgram(kWater, {}, false, prog, messages)) << messages;
    ASSERT_EQ(prog.techniques[0].passes.size(), 1u);  // no light source pass without the macro
    EXPECT_EQ(FindParam(prog, "LightColor"), nullptr);
    // The pixel shader state's shader field indexes prog.stages, and compiled is dereferenced, so
    // it must be set for a built stage.
    const auto& ps = *prog.stages[prog.techniques[0].passes[0].states[1].shader].compiled;
    ASSERT_TRUE(ps.ok);
    bool bump = false, env = false, shade = false;
    // Each check needs both the name and the binding kind, so a uniform that is present but bound
    // to the wrong register set or sampler type does not count.
    for (const auto& c : ps.constants) {
        bump = bump || (c.name == "Bump" && c.set == qf::hlsl::RegisterSet::kSampler);
        env = env || (c.name == "Env" && c.samplerType == qf::shaderlink::SamplerType::kCube);
        shade = shade || (c.name == "Shade" && c.set == qf::hlsl::RegisterSet::kFloat4);
    }
    // On failure the stage's glsl text is printed to show which binding is missing.
    EXPECT_TRUE(bump && env && shade) << ps.glsl;
    const auto& vs = *prog.stages[prog.techniques[0].passes[0].states[0].shader].compiled;
    EXPECT_EQ(vs.version, 0xFFFE0200u);  // vs_1_1 runs as vs_2_0
}

TEST(FxProgram, BadEffectsFailWithMessages)
{
    // Requires a first line like "(3,14): error X1234: text", with the line and column in
    // parentheses, a four-digit code and a non-empty message.
    const std::regex form("^\\((\\d+),(\\d+)\\): error X\\d{4}: .+$");
    struct Case {
        const char* what;
        const char* text;
    } cases[] = {
        {"no technique", "float4 x;"},
        {"unknown state", "technique t { pass { Bogus = 1; } }"},
        {"bad value", "technique t { pass { CullMode = Sideways; } }"},
        {"missing semicolon", "technique t { pass { CullMode = None } }"},
        {"unclosed technique", "technique t { pass { CullMode = None; }"},
        {"not a pass", "technique t { CullMode = None; }"},
        {"unknown function", "technique t { pass { PixelShader = compile ps_2_0 nothing(); } }"},
        {"wrong profile", "float4 f() : COLOR { return 1; } technique t { pass { VertexShader = compile ps_2_0 f(); } }"},
        {"shader error", "float4 f() : COLOR { return nope; } technique t { pass { PixelShader = compile ps_2_0 f(); } }"},
        {"too many args", "float4 f() : COLOR { return 1; } technique t { pass { PixelShader = compile ps_2_0 f(1); } }"},
        {"texture state not a texture", "float a; technique t { pass { Texture[0] = <a>; } }"},
        {"sampler without block", "texture T; sampler2D S = T; technique t { pass { } }"},
        {"bad annotation", "float a < float = 1; >; technique t { pass { } }"},
        {"unterminated string", "string s = \"abc; technique t { pass { } }"},
    };
    // Each case builds into a fresh Program so no state carries over between cases.
    for (const Case& c : cases) {
        Program prog;
        std::string messages;
        EXPECT_FALSE(BuildProgram(c.text, {}, false, prog, messages)) << c.what;
        ASSERT_FALSE(messages.empty()) << c.what;
        // Only the first line is checked. If there is no newline, find returns npos and substr
        // keeps the whole string.
        std::string first = messages.substr(0, messages.find('\n'));
        EXPECT_TRUE(std::regex_match(first, form)) << c.what << ": " << messages;
    }
}

TEST(FxProgram, MutatedEffectsFailCleanly)
{
    // A fixed seed makes the 80 mutated texts the same on every run, so any failure can be
    // reproduced from the printed source.
    const std::string base = kWater;
    const char junk[] = "{}()[];:<>=,.#\"/*+-0123456789 \nabcXYZ_";
    uint32_t seed = 777;
    // Linear congruential step; bits 16 to 30 of the new seed give a value in 0..32767.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 80; ++i) {
        std::string s = base;
        // One to four edits per text, each an erase, an insert or an overwrite at a random
        // position.
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; ++e) {
            // s is never empty here: at most 32 characters are erased per text, and kWater is far
            // longer.
            size_t at = next() % s.size();
            switch (next() % 3) {
            // std::string::erase clamps a count that runs past the end, so erasing near the tail
            // is allowed.
            case 0: s.erase(at, 1 + next() % 8); break;
            // sizeof(junk) - 1 leaves out the terminating NUL, so only the listed characters are
            // inserted.
            case 1: s.insert(at, 1, junk[next() % (sizeof(junk) - 1)]); break;
            default: s[at] = junk[next() % (sizeof(junk) - 1)]; break;
            }
        }
        Program prog;
        std::string messages;
        // A build may still succeed when an edit leaves valid source. Only a failure is required
        // to explain itself.
        if (!BuildProgram(s, {{"USE_SPECULAR_LIGHTSOURCE", ""}}, false, prog, messages)) {
            EXPECT_FALSE(messages.empty()) << s;
        }
    }
}

}  // namespace
