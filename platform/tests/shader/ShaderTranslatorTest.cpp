// The bytecode translator: malformed streams, the packed GLSL block, and
// assembled programs of every model run on a real GL context, checked against
// what the instructions compute on Direct3D 9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "GlHarness.h"
#include "shader/ShaderAssembler.h"
#include "shader/ShaderBlob.h"

namespace {

using qf::shader::TranslatedStage;

// Unlike the assembler test's helper, this one expects success, so a slip in a test's shader text
// shows up here together with the assembler's messages.
std::vector<uint32_t> Asm(const std::string& text)
{
    std::vector<uint32_t> tokens;
    std::string errors;
    EXPECT_TRUE(qf::shader::AssembleShaderText(text.data(), text.size(), {}, tokens, errors)) << text << errors;
    return tokens;
}

bool Translate(const std::vector<uint32_t>& tokens, TranslatedStage& stage, std::string& error)
{
    return qf::shader::TranslateBytecode(tokens.data(), tokens.size(), stage, error);
}

TEST(ShaderTranslator, RefusesMalformedStreams)
{
    const uint32_t end = 0x0000FFFF;
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;
    };
    const Case cases[] = {
        {"version only", {0xFFFF0200}},
        {"unknown version", {0xFFFF0500, end}},
        {"not a version", {0x12345678, end}},
        {"no end token", {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000}},
        {"operands past the end", {0xFFFF0200, 0x02000001, 0x800F0800, end}},
        {"length disagrees with operands", {0xFFFF0200, 0x03000001, 0x800F0800, 0xA0E40000, 0xA0E40000, end}},
        {"unknown opcode", {0xFFFF0200, 0x00000077, end}},
        {"instruction of another model", {0xFFFE0101, 0x00000042, 0xB00F0000, end}},
        {"comment past the end", {0xFFFF0200, 0x0005FFFE, 1, 2, end}},
        {"operand without its marker bit", {0xFFFF0200, 0x02000001, 0x000F0800, 0x20E40000, end}},
        {"register out of range", {0xFFFF0200, 0x02000001, 0x800F07FF, 0xA0E40000, end}},
        {"endif without if", {0xFFFF0201, 0x0000002B, end}},
        {"call of a missing label", {0xFFFE0200, 0x0100001A, 0xF0E40802, end}},
    };
    // Every malformed stream must be refused with a message, not silently accepted.
    for (const Case& c : cases) {
        TranslatedStage stage;
        std::string error;
        EXPECT_FALSE(Translate(c.tokens, stage, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    TranslatedStage stage;
    std::string error;
    // A null stream with a count of zero is refused as well.
    EXPECT_FALSE(qf::shader::TranslateBytecode(nullptr, 0, stage, error));
}

TEST(ShaderTranslator, MeasuresStreams)
{
    std::vector<uint32_t> t = Asm("ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n");
    // The measured length includes the end token.
    EXPECT_EQ(qf::shader::MeasureTokens(t.data(), t.size()), t.size());
    EXPECT_EQ(qf::shader::MeasureTokens(t.data(), t.size() - 1), 0u);  // end token cut off
    // an end-token value inside a comment is not the end
    std::vector<uint32_t> withComment = {0xFFFF0200, 0x0002FFFE, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF};
    // All 5 tokens are counted, so the earlier 0x0000FFFF values are read as comment body and only
    // the last one ends the stream.
    EXPECT_EQ(qf::shader::MeasureTokens(withComment.data(), withComment.size()), 5u);
    const uint32_t bad[] = {0xDEADBEEF, 0x0000FFFF};
    // A first token that isn't a version gives 0.
    EXPECT_EQ(qf::shader::MeasureTokens(bad, 2), 0u);
}

TEST(ShaderTranslator, PackedStageComesBackUnchanged)
{
    TranslatedStage st;
    st.pixel = false;
    st.version = 0xFFFE0300;
    st.glsl = std::string(200000, 'x') + "end";  // larger than one comment block
    st.iface.inputs = {{qf::shaderlink::kPosition, 0}, {qf::shaderlink::kTexCoord, 3}};
    st.iface.samplers = {{2, qf::shaderlink::SamplerType::kCube, true}};
    st.iface.floatConstants = 17;
    st.iface.boolConstants = 3;
    st.iface.writesPointSize = true;
    // Serialises the stage into bytes; the translator must recognise such a stream and hand the
    // stage back as it went in.
    std::string bytes = qf::shader::PackTranslatedStage(st);
    ASSERT_EQ(bytes.size() % 4, 0u);
    std::vector<uint32_t> tokens(bytes.size() / 4);
    std::memcpy(tokens.data(), bytes.data(), bytes.size());
    // The packed bytes must form one complete stream that measures to their full length.
    EXPECT_EQ(qf::shader::MeasureTokens(tokens.data(), tokens.size()), tokens.size());
    TranslatedStage back;
    std::string error;
    ASSERT_TRUE(Translate(tokens, back, error)) << error;
    EXPECT_EQ(back.glsl, st.glsl);
    EXPECT_EQ(back.version, st.version);
    EXPECT_FALSE(back.pixel);
    ASSERT_EQ(back.iface.inputs.size(), 2u);
    EXPECT_EQ(back.iface.inputs[1].usage, qf::shaderlink::kTexCoord);
    EXPECT_EQ(back.iface.inputs[1].index, 3);
    ASSERT_EQ(back.iface.samplers.size(), 1u);
    EXPECT_EQ(back.iface.samplers[0].type, qf::shaderlink::SamplerType::kCube);
    EXPECT_TRUE(back.iface.samplers[0].vertexStage);
    EXPECT_EQ(back.iface.floatConstants, 17u);
    EXPECT_EQ(back.iface.boolConstants, 3u);
    EXPECT_TRUE(back.iface.writesPointSize);

    // a block whose counts overrun it is refused
    tokens[3 + 5] = 0x7FFFFFFF;  // input count
    // Corrupting the input count must make the packed stream fail instead of reading past its end.
    EXPECT_FALSE(Translate(tokens, back, error));
}

TEST(ShaderTranslator, DamagedBytecodeNeverBreaksIt)
{
    std::vector<std::vector<uint32_t>> corpus = {
        Asm("vs_3_0\ndcl_position v0\ndcl_position o0\ndefi i0, 4, 0, 1, 0\nloop aL, i0\nadd r0, r0, c[aL + 2]\n"
            "endloop\nmov o0, r0\n"),
        Asm("ps_1_4\ntexld r0, t0\nmul_x2_sat r1.rgb, r0_bx2, 1-c0\n+mov r1.a, -r0.a\nphase\nmov r0, r1\n"),
        Asm("ps_2_x\ndcl t0\ndcl_2d s0\nsetp_gt p0, c0, r1\n(p0.y) add r0, r0, c3\ntexld r1, t0, s0\nmov oC0, r0\n"),
    };
    std::mt19937 rng(777);
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<uint32_t> t = corpus[rng() % corpus.size()];
        for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e) {
            // Never touches index 0, so the version token survives and damage reaches the body.
            size_t at = 1 + rng() % (t.size() - 1);
            uint32_t bit = 1u << (rng() % 32);
            if (rng() % 3 == 0)
                t[at] = static_cast<uint32_t>(rng());
            else
                t[at] ^= bit;
        }
        // Truncation keeps between 1 token and the whole stream, so the version always stays.
        if (rng() % 4 == 0)
            t.resize(1 + rng() % t.size());
        TranslatedStage stage;
        std::string error;
        // Only a refusal is checked, and it must carry a message; the test passes if nothing
        // crashes or hangs.
        if (!Translate(t, stage, error)) {
            ASSERT_FALSE(error.empty());
        }
    }
}

// ---------------------------------------------------------------- on GL

bool GlAvailable()
{
    // The first call builds the shared harness and its context.
    return shadertest::Harness().Ok();
}

// One vertex stage, one pixel stage and the colour expected at the sampled pixel.
struct RunCase {
    const char* name;
    const char* vs;
    const char* ps;
    float expect[4];
    std::vector<float> texcoord;  // TEXCOORD0 of every vertex
};

// The vertex stage copies texcoord 0 to oT0 and kPassPs writes t0 as the colour, so a vertex
// test's oT0 becomes the pixel read back; kPassPs3 does the same for vs_3_0 outputs.
const char* const kPassVs = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\n";
const char* const kPassPs = "ps_2_0\ndcl t0\nmov oC0, t0\n";
const char* const kPassPs3 = "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n";

// Translates both stages, then feeds the position input a full-target quad and every other input
// the texcoord repeated for all four vertices, so the interpolated value is the same at every
// pixel.
bool RunPair(const std::string& vsText, const std::string& psText, const std::vector<float>& texcoord,
         const std::vector<shadertest::Texture>& textures, float out[4], std::string& log,
         const std::vector<float>& vsConst = {}, const std::vector<float>& psConst = {})
{
    TranslatedStage vs, ps;
    std::string error;
    if (!Translate(Asm(vsText), vs, error) || !Translate(Asm(psText), ps, error)) {
        log = error;
        return false;
    }
    std::vector<std::vector<float>> data;
    for (const auto& in : vs.iface.inputs) {
        if (in.usage == qf::shaderlink::kPosition)
            data.push_back({-1, -1, 0.5f, 1, 1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, 1, 0.5f, 1});
        else {
            std::vector<float> v;
            for (int k = 0; k < 4; ++k)
                v.insert(v.end(), texcoord.begin(), texcoord.end());
            data.push_back(v);
        }
    }
    bool ok = shadertest::Harness().Draw(vs, ps, data, vsConst, psConst, textures, out, log);
    // On a failed draw, both GLSL texts are added to the log for diagnosis.
    if (!ok)
        log += "\n--- vertex\n" + vs.glsl + "\n--- pixel\n" + ps.glsl;
    return ok;
}

void ExpectColour(const float got[4], const float want[4], const std::string& what)
{
    for (int i = 0; i < 4; ++i) {
        // Infinities are compared exactly, because the distance between an infinity and a
        // tolerance window is not meaningful.
        if (std::isinf(want[i]))
            EXPECT_EQ(got[i], want[i]) << what << " component " << i;
        else
            EXPECT_NEAR(got[i], want[i], 2e-3f) << what << " component " << i;
    }
}

const float kInf = std::numeric_limits<float>::infinity();

TEST(ShaderTranslatorGl, ArithmeticFollowsDirect3D)
{
    // Skips instead of failing when no GL context can be made, printing why.
    if (!GlAvailable())
        GTEST_SKIP() << shadertest::Harness().Error();
    // Worked values: rcp 0 gives +inf, rsq 0.25 gives 2, log 0 gives -inf, and pow(-4, 2) uses
    // |-4| to give 16. In the second case cmp picks -c1.x = -10 because c0.x = -1 is below 0,
    // dp2add gives 2*2 + 0.5*2 - 1 = 4, lrp gives 0.5*(10-1.25)+1.25 = 5.625, and frc -1.25 gives
    // 0.75.
    const RunCase cases[] = {
        {"rcp/rsq/log of 0, pow of |x|", kPassVs,
         "ps_2_0\ndef c1, 0, 0.25, -4, 2\nrcp r0.x, c1.x\nrsq r0.y, c1.y\nlog r0.z, c1.x\npow r0.w, c1.z, c1.w\n"
         "mov oC0, r0\n",
         {kInf, 2.0f, -kInf, 16.0f}, {0, 0, 0, 0}},
        {"cmp, dp2add, lrp, frc", kPassVs,
         "ps_2_0\ndef c0, -1, 0, 2, 0.5\ndef c1, 10, 20, 30, 40\ndef c2, 1.25, -1.25, 0, 0\n"
         "cmp r0, c0, c1, -c1\ndp2add r1, c0.zwzw, c0.zzzz, c0.x\nlrp r2, c0.w, c1, c2\nfrc r3, c2\n"
         "mov r0.y, r1.x\nmov r0.z, r2.x\nmov r0.w, r3.y\nmov oC0, r0\n",
         {-10.0f, 4.0f, 5.625f, 0.75f}, {0, 0, 0, 0}},
        {"crs, nrm, sincos, abs, min/max", kPassVs,
         "ps_2_0\ndef c0, 1, 0, 0, 0\ndef c1, 0, 1, 0, 0\ndef c2, 3, 0, 4, 7\ndef c3, 0, 0, 0, 0\n"
         "crs r0.xyz, c0, c1\nnrm r1, c2\nsincos r2.xy, c3.x, c0, c1\nmov r0.x, r1.z\nmov r0.y, r2.x\n"
         "max r3, -c2, c3\nmin r3, r3, c0\nabs r3, -c2\nmov r0.w, r3.w\nmov oC0, r0\n",
         {0.8f, 1.0f, 1.0f, 7.0f}, {0, 0, 0, 0}},
        {"vs_1_1 lit, dst, expp, logp, slt/sge, a0 floors", "vs_1_1\ndcl_position v0\ndef c0, 0.5, 0.25, 0, 2\n"
         "def c1, 1.7, 0, 0, 0\ndef c4, 9, 8, 7, 6\nmov oPos, v0\nlit r0, c0\nexpp r1, c0.w\nlogp r2, c1.w\n"
         "slt r3, c0, c1\nmov a0.x, c1.x\nmov r4, c[a0.x + 3]\nmov r5.x, r0.z\nmov r5.y, r1.x\n"
         "add r5.z, r3.x, r4.y\nmov r5.w, r0.w\nmov oT0, r5\n",
         kPassPs, {0.0625f, 4.0f, 9.0f, 1.0f}, {0, 0, 0, 0}},
        {"vs_2_0 mova rounds, relative read past the end is 0, rep sums",
         "vs_2_0\ndcl_position v0\ndef c0, 1.5, 300, 0, 0\ndefi i0, 3, 0, 0, 0\ndef c2, 0, 0, 10, 0\ndef c3, 5, 0, 0, 0\n"
         "mov oPos, v0\nmova a0.xy, c0\nmov r0, c[a0.x + 1]\nmov r1, c[a0.y + 1]\nmov r2, c0.z\n"
         "rep i0\nadd r2, r2, c3\nendrep\nmov r0.y, r1.x\nmov r0.w, r2.x\nmov oT0, r0\n",
         kPassPs, {5.0f, 0.0f, 0.0f, 15.0f}, {0, 0, 0, 0}},
        {"vs_3_0 loop over aL, if/else on bools, subroutine", "vs_3_0\ndcl_position v0\ndcl_position o0\n"
         "dcl_texcoord0 o1\ndefi i0, 3, 4, 1, 0\ndefb b0, true\ndef c4, 1, 0, 0, 0\ndef c5, 2, 0, 0, 0\n"
         "def c6, 4, 0, 0, 0\ndef c7, 8, 0, 0, 0\ndef c8, 0, 0, 0, 0\nmov o0, v0\nmov r0, c8\n"
         "loop aL, i0\nadd r0.x, r0.x, c[aL]\nendloop\nif b0\nmov r0.y, c6.x\nelse\nmov r0.y, c7.x\nendif\n"
         "call l3\nmov o1, r0\nret\nlabel l3\nmov r0.z, c5.x\nret\n",
         kPassPs3, {7.0f, 4.0f, 2.0f, 0.0f}, {0, 0, 0, 0}},
        {"ps_2_x predicates and break_comp", kPassVs,
         "ps_2_x\ndef c0, 1, -1, 1, -1\ndef c1, 0, 0, 0, 0\ndef c2, 5, 5, 5, 5\ndefi i0, 100, 0, 0, 0\n"
         "def c3, 1, 1, 1, 1\ndef c4, 3, 3, 3, 3\nmov r0, c1\nsetp_gt p0, c0, c1\n(p0) add r0, r0, c2\n"
         "mov r1, c1\nrep i0\nadd r1, r1, c3\nbreak_ge r1.x, c4.x\nendrep\nmov r0.y, r1.x\nmov oC0, r0\n",
         {5.0f, 3.0f, 5.0f, 0.0f}, {0, 0, 0, 0}},
        {"ps_3_0 texcoord input and vFace", "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\n"
         "dcl_texcoord0 o1\nmov o0, v0\nmov o1, v1\n",
         "ps_3_0\ndcl_texcoord0 v0.xy\ndcl vFace\nmov r0, v0\nmov r0.z, vFace\nmov r0.w, vFace\nmov oC0, r0\n",
         {0.25f, 0.5f, 1.0f, 1.0f}, {0.25f, 0.5f, 0, 1}},
        {"ps_1_1 modifiers clamp to [-1,1]", kPassVs,
         "ps_1_1\ndef c0, 0.75, 0.25, 1.0, 0.5\ndef c1, 3.0, -3.0, 0.5, 0.0\nmov r1, c1\n"
         "mad_x2 r0, c0_bx2, c0, r1_bias\n",
         {1.0f, -1.0f, 1.0f, -1.0f}, {0, 0, 0, 0}},
        {"ps_1_1 co-issued pair reads the registers before either writes", kPassVs,
         "ps_1_1\ndef c0, 0.75, 0.25, 1.0, 0.5\ndef c1, 0.5, 0.5, 0.5, 0.5\nmov r0, c0\nmov r0.rgb, c1\n"
         "+mov r0.a, r0.b\n",
         {0.5f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0}},
        {"ps_1_4 sub with 1-x and _d2, texcrd with _dz", kPassVs,
         "ps_1_4\ndef c0, 0.75, 0.25, 1, 0.5\ntexcrd r1.rgb, t0_dz\nsub_d2 r0.rgb, 1-c0, c0\n+mov r0.a, c0.b\n"
         "mov r0.rg, r1\n",
         {0.5f, 0.25f, -0.5f, 1.0f}, {1.0f, 0.5f, 2.0f, 1.0f}},
    };
    // More traces: in vs_1_1, a0 floors 1.7 to 1, so c[a0.x+3] is c4 and r5.z = 1 + 8 = 9. In
    // vs_2_0, mova rounds 1.5 to 2, so c3.x = 5, c[301] reads 0, and rep adds c3 three times for
    // 15. In vs_3_0 the loop sums c4 + c5 + c6 = 7. In ps_2_x, break_ge stops the counter at 3.
    for (const RunCase& c : cases) {
        float out[4] = {};
        std::string log;
        ASSERT_TRUE(RunPair(c.vs, c.ps, c.texcoord, {}, out, log)) << c.name << "\n" << log;
        // In ps_1_4, texcrd with _dz divides (1, 0.5, 2) by 2 to give (0.5, 0.25), and sub_d2
        // gives z = ((1-1) - 1)/2 = -0.5. In the co-issued pair, the alpha copies r0.b = 1 before
        // the rgb write lands.
        ExpectColour(out, c.expect, c.name);
    }
}

TEST(ShaderTranslatorGl, TextureSampling)
{
    if (!GlAvailable())
        GTEST_SKIP() << shadertest::Harness().Error();
    // 2x2 texture: texel (x, y) = (x, y, 0.5, 1)
    shadertest::Texture tex2d;
    tex2d.width = tex2d.height = 2;
    // Rows run bottom to top: texel (1,0) is the second group of four and holds (1, 0, 0.5, 1).
    tex2d.rgba = {0, 0, 0.5f, 1, 1, 0, 0.5f, 1, 0, 1, 0.5f, 1, 1, 1, 0.5f, 1};
    shadertest::Texture cube;
    cube.target = GL_TEXTURE_CUBE_MAP;
    // Each face is a single texel whose red component is face/8, so the face that was sampled can
    // be read back from the colour.
    for (int f = 0; f < 6; ++f)
        cube.rgba.insert(cube.rgba.end(), {static_cast<float>(f) / 8.0f, 0.25f, 0.75f, 1.0f});

    struct Case {
        const char* name;
        const char* ps;
        std::vector<float> texcoord;
        std::vector<shadertest::Texture> textures;
        float expect[4];
    };
    // texldp divides (0.5, 1.5) by w = 2 to give (0.25, 0.75), which selects texel (0,1). The cube
    // case points at -Y, which is face 3 in +X -X +Y -Y order, giving red 3/8.
    const Case cases[] = {
        {"ps_2_0 texld", "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n", {0.75f, 0.25f, 0, 1},
         {tex2d}, {1, 0, 0.5f, 1}},
        {"ps_2_0 texldp divides by w", "ps_2_0\ndcl t0\ndcl_2d s0\ntexldp r0, t0, s0\nmov oC0, r0\n",
         {0.5f, 1.5f, 0, 2}, {tex2d}, {0, 1, 0.5f, 1}},
        {"ps_2_0 cube", "ps_2_0\ndcl t0\ndcl_cube s0\ntexld r0, t0, s0\nmov oC0, r0\n", {0, -1, 0, 1}, {cube},
         {3.0f / 8.0f, 0.25f, 0.75f, 1}},
        {"ps_1_1 tex", "ps_1_1\ntex t0\nmov r0, t0\n", {0.25f, 0.75f, 0, 1}, {tex2d}, {0, 1, 0.5f, 1}},
        {"ps_1_4 texld", "ps_1_4\ntexld r0, t0\n", {0.75f, 0.75f, 0, 1}, {tex2d}, {1, 1, 0.5f, 1}},
        {"ps_2_0 texkill keeps the pixel", "ps_2_0\ndcl t0\ndef c0, 1, 2, 3, 4\ntexkill t0\nmov oC0, c0\n",
         {0.5f, 0.5f, 0.5f, 0.5f}, {}, {1, 2, 3, 4}},
        {"ps_2_0 texkill of a negative component", "ps_2_0\ndcl t0\ndef c0, 1, 2, 3, 4\ntexkill t0\nmov oC0, c0\n",
         {0.5f, 0.5f, -0.5f, 0.5f}, {}, {-7, -7, -7, -7}},  // the clear colour stays
    };
    for (const Case& c : cases) {
        float out[4] = {};
        std::string log;
        // Every case shares the pass-through vertex stage; only the pixel stage, the coordinate
        // and the textures vary.
        ASSERT_TRUE(RunPair(kPassVs, c.ps, c.texcoord, c.textures, out, log)) << c.name << "\n" << log;
        ExpectColour(out, c.expect, c.name);
    }
}

TEST(ShaderTranslatorGl, ConstantsComeFromTheDevicesArrays)
{
    if (!GlAvailable())
        GTEST_SKIP() << shadertest::Harness().Error();
    // c5 is uploaded; c6 is defined by the program and wins over the upload
    std::vector<float> ps(4 * 8, 0.0f);
    // c5 starts at float 5*4 = 20 in the uploaded array.
    ps[20] = 0.5f, ps[21] = 0.25f, ps[22] = 0.125f, ps[23] = 1.0f;
    // Uploaded c6.x = 9 must lose to the program's def of 2.
    ps[24] = 9.0f;
    float out[4] = {};
    std::string log;
    ASSERT_TRUE(RunPair(kPassVs, "ps_2_0\ndef c6, 2, 0, 0, 0\nadd r0, c5, c6.x\nmov oC0, r0\n", {0, 0, 0, 0}, {}, out,
                    log, {}, ps))
        << log;
    // c5 + c6.x, component by component: (0.5+2, 0.25+2, 0.125+2, 1+2).
    const float want[4] = {2.5f, 2.25f, 2.125f, 3.0f};
    ExpectColour(out, want, "constants");
    TranslatedStage stage;
    std::string error;
    ASSERT_TRUE(Translate(Asm("ps_2_0\ndef c6, 2, 0, 0, 0\nadd r0, c5, c6.x\nmov oC0, r0\n"), stage, error));
    // A count of 6 covers c0 through c5, the highest register read from the upload; the defined c6
    // does not add to it.
    EXPECT_EQ(stage.iface.floatConstants, 6u);
}

}  // namespace
