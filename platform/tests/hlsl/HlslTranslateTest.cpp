/*
 * Tests the HLSL-to-GLSL translator by checking what Compile returns: the constant table, the
 * stage interface and the generated GLSL text. Build turns its arguments into a CompileRequest,
 * and Find looks a constant up by name in the result. Many tests then link the GLSL with a
 * pass-through vertex stage on one shared GL context. They upload register values laid out as a
 * Direct3D runtime would, draw, and compare the read-back pixel bytes with values worked out on
 * the CPU. Results come back as shared pointers to const, and identical requests return the same
 * object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>

#include "GlTestContext.h"
#include "hlsl/HlslCompiler.h"

namespace {

using qf::hlsl::Compile;
using qf::hlsl::CompileRequest;
using qf::hlsl::CompileResult;
using qf::hlsl::ConstantInfo;
using qf::hlsl::RegisterSet;
using qf::shaderlink::SamplerType;

// Moves the macros into the request. rowMajor becomes packRowMajor, a compile-wide default that an
// explicit column_major qualifier still overrides, as the matrix packing test shows.
std::shared_ptr<const CompileResult> Build(const std::string& source, const char* profile, const char* entry = "main",
                                           std::vector<qf::hlsl::Macro> macros = {}, bool rowMajor = false)
{
    CompileRequest r;
    r.source = source;
    r.profile = profile;
    r.entry = entry;
    r.macros = std::move(macros);
    r.packRowMajor = rowMajor;
    return Compile(r);
}

// Linear search that returns the first entry with that name. nullptr means the compiler gave the
// name no entry, and tests use this to check that unread constants get no register.
const ConstantInfo* Find(const CompileResult& r, const std::string& name)
{
    for (const ConstantInfo& c : r.constants)
        if (c.name == name)
            return &c;
    return nullptr;
}

// One context is built on the first call and shared by every later test. GL tests check Ok()
// before use, so tests that need no GL still run when the context could not be made.
qftest::GlTestContext& Gl()
{
    static qftest::GlTestContext ctx;
    return ctx;
}

// Returns its POSITION input unchanged, so the pixel stage under test alone decides the colour.
const char* const kPassVertex = "float4 main(float4 p : POSITION) : POSITION { return p; }";

// Links a pixel stage with the pass-through vertex stage; 0 on failure.
GLuint LinkWithPassVertex(const CompileResult& pixel, std::string& log)
{
    // Each call compiles the same request again, and that repeat is served by the compile cache
    // exercised in the macro test.
    auto vs = Build(kPassVertex, "vs_2_0");
    if (!vs->ok) {
        log = vs->messages;
        return 0;
    }
    // qf_in_0_0 is the attribute the translated vertex stage declares for POSITION. A result of 0
    // means the link failed, with the reason left in log.
    return Gl().Link(vs->glsl, pixel.glsl, log, {"qf_in_0_0"});
}

// Explicit register bindings are placed first: Bones takes 4 elements times 3 column registers, so
// c10..c21. The other constants that are read then take the lowest free run in declaration order:
// WVP c0..c3, RM c4..c7 (4 row registers), Tile c8 and Late c9. Unused is never read and gets
// nothing.
TEST(HlslTranslate, RegistersFollowExplicitBindingsThenDeclarationOrderOfUse)
{
    auto r = Build(R"(
float4x4 WVP;                          // c0..c3
float4x3 Bones[4] : register(c10);     // 3 columns each: c10..c21
row_major float4x4 RM;                 // rows: needs 4 free in a row -> c4..c7
float Tile;                            // c8
float3 Unused;                         // never read: no register
float4 Late;                           // c9
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD1; };
VS_OUT main(float3 p : POSITION, float2 t : TEXCOORD0, float4 bi : BLENDINDICES)
{
    VS_OUT o;
    float3 s = mul(float4(p, 1), Bones[(int)bi.x]);
    o.pos = mul(float4(s, 1), WVP) + mul(float4(p, 1), RM) + Late;
    o.uv = t * Tile;
    return o;
}
)", "vs_2_0");
    ASSERT_TRUE(r->ok) << r->messages;
    // elements is 0 for a constant that is not an array. regCount counts registers, not floats.
    struct Expect {
        const char* name;
        unsigned reg, count, rows, cols, elements;
        bool rowMajor;
    } expected[] = {
        {"WVP", 0, 4, 4, 4, 0, false}, {"Bones", 10, 12, 4, 3, 4, false}, {"RM", 4, 4, 4, 4, 0, true},
        {"Tile", 8, 1, 1, 1, 0, false}, {"Late", 9, 1, 1, 4, 0, false},
    };
    for (const Expect& e : expected) {
        const ConstantInfo* c = Find(*r, e.name);
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->reg, e.reg) << e.name;
        EXPECT_EQ(c->regCount, e.count) << e.name;
        EXPECT_EQ(c->rows, e.rows) << e.name;
        EXPECT_EQ(c->cols, e.cols) << e.name;
        EXPECT_EQ(c->elements, e.elements) << e.name;
        EXPECT_EQ(c->rowMajor, e.rowMajor) << e.name;
    }
    EXPECT_EQ(Find(*r, "Unused"), nullptr);
    // 22 is one past c21, the last register Bones uses.
    EXPECT_EQ(r->iface.floatConstants, 22u);
    ASSERT_EQ(r->iface.inputs.size(), 3u);
    // Input names follow qf_in_<usage>_<index> with the Direct3D declaration usage codes: POSITION
    // 0, BLENDINDICES 2, TEXCOORD 5.
    EXPECT_NE(r->glsl.find("in vec4 qf_in_0_0;"), std::string::npos);
    EXPECT_NE(r->glsl.find("in vec4 qf_in_5_0;"), std::string::npos);
    EXPECT_NE(r->glsl.find("in vec4 qf_in_2_0;"), std::string::npos);
    // Vertex outputs are named by semantic, so TEXCOORD1 becomes qf_v_tex1.
    EXPECT_NE(r->glsl.find("out vec4 qf_v_tex1;"), std::string::npos);
    // The position is passed through qf_fixup before it reaches the rasteriser. rfind with start 0
    // only matches when the text begins with the version line.
    EXPECT_NE(r->glsl.find("gl_Position = qf_fixup(gl_Position);"), std::string::npos);
    EXPECT_EQ(r->glsl.rfind("#version 330 core\n", 0), 0u);
    ASSERT_TRUE(Gl().Ok()) << Gl().Error();
    std::string log;
    // Compiling the stage on its own shows the text is valid GLSL before any link. The source is
    // printed on failure.
    EXPECT_TRUE(Gl().CompileStage(GL_VERTEX_SHADER, r->glsl, log)) << log << r->glsl;
}

// Fills registers the way D3DX uploads a matrix parameter: M[i][j] of the
// HLSL matrix is m._ij; column-major constants hold one column a register.
void PackMatrix(const float m[4][4], unsigned rows, unsigned cols, bool rowMajor, float* regs)
{
    // Each register holds 4 floats. Row-major puts row i in register i; column-major puts column j
    // in register j, so a 4x3 matrix fills only 3 registers. For example, m[1][2] lands at regs[6]
    // when row-major and at regs[9] when column-major.
    if (rowMajor) {
        for (unsigned i = 0; i < rows; ++i)
            for (unsigned j = 0; j < cols; ++j)
                regs[i * 4 + j] = m[i][j];
    } else {
        for (unsigned j = 0; j < cols; ++j)
            for (unsigned i = 0; i < rows; ++i)
                regs[j * 4 + i] = m[i][j];
    }
}

// Every case must compute the row vector v times M, with M packed the way the case expects.
// Component j is the sum of v[i]*m[i][j]; for j=0 that is 0.1+0+0.05+0.05 = 0.2, which reads back
// as about 51.
TEST(HlslTranslate, MatrixPackingComputesRowVectorProducts)
{
    ASSERT_TRUE(Gl().Ok()) << Gl().Error();
    // The values are kept small so all four products (0.2, 0.3, 0.225, 0.275) stay below 1 and
    // survive 8-bit output without clamping.
    const float m[4][4] = {{0.1f, 0.2f, 0.0f, 0.05f}, {0.0f, 0.1f, 0.3f, 0.0f},
                           {0.2f, 0.0f, 0.1f, 0.1f}, {0.05f, 0.05f, 0.05f, 0.2f}};
    // Must match the literal vector written into the shader source below.
    const float v[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    struct Case {
        const char* name;
        const char* decl;
        bool flagRowMajor;
        bool rowMajor;
    } cases[] = {
        {"default column-major", "float4x4 M;", false, false},
        {"row_major qualifier", "row_major float4x4 M;", false, true},
        {"pack_matrix pragma", "#pragma pack_matrix(row_major)\nfloat4x4 M;", false, true},
        {"row-major flag", "float4x4 M;", true, true},
        {"column_major beats the flag", "column_major float4x4 M;", true, false},
    };
    for (const Case& c : cases) {
        std::string src = std::string(c.decl) +
                          "\nfloat4 main() : COLOR { return mul(float4(1.0, 0.5, 0.25, 1.0), M); }\n";
        auto r = Build(src, "ps_2_0", "main", {}, c.flagRowMajor);
        ASSERT_TRUE(r->ok) << c.name << ": " << r->messages;
        const ConstantInfo* info = Find(*r, "M");
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->rowMajor, c.rowMajor) << c.name;
        std::string log;
        GLuint prog = LinkWithPassVertex(*r, log);
        ASSERT_NE(prog, 0u) << c.name << ": " << log << r->glsl;
        float regs[16] = {};
        PackMatrix(m, 4, 4, c.rowMajor, regs);
        glUseProgram(prog);
        // qf_ps_c is the pixel stage's float register array. Here 4 vec4 values are uploaded from
        // c0, where M was placed.
        glUniform4fv(glGetUniformLocation(prog, "qf_ps_c"), 4, regs);
        std::vector<unsigned char> px = Gl().DrawAndRead(prog);
        for (int j = 0; j < 4; ++j) {
            float expect = 0;
            for (int i = 0; i < 4; ++i)
                expect += v[i] * m[i][j];
            // The 1.5 tolerance covers rounding to 8 bits.
            EXPECT_NEAR(px[j], expect * 255.0f, 1.5f) << c.name << " component " << j;
        }
        glDeleteProgram(prog);
    }
}

// Each column-major float4x3 element takes 3 registers, so Bones[b] starts at c(2+3b) and the
// array ends at c10. Which=2 selects Bones[2], whose entries are 0.02*3*(j+1). The all-ones row
// vector sums the 4 equal rows, giving 0.24 (about 61) for j=0.
TEST(HlslTranslate, MatrixArraysIndexedAtRunTime)
{
    ASSERT_TRUE(Gl().Ok()) << Gl().Error();
    auto r = Build(R"(
float4x3 Bones[3] : register(c2);
float Which : register(c0);
float4 main() : COLOR { return float4(mul(float4(1, 1, 1, 1), Bones[(int)Which]), 1); }
)", "ps_3_0");
    ASSERT_TRUE(r->ok) << r->messages;
    std::string log;
    GLuint prog = LinkWithPassVertex(*r, log);
    ASSERT_NE(prog, 0u) << log << r->glsl;
    // 11 registers cover c0..c10: Which in c0.x, c1 unused, then Bones.
    float regs[11 * 4] = {};
    regs[0] = 2.0f;  // Which = 2
    for (int b = 0; b < 3; ++b) {
        float m[4][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = 0.02f * (b + 1) * (j + 1);
        PackMatrix(m, 4, 3, false, regs + (2 + b * 3) * 4);
    }
    glUseProgram(prog);
    glUniform4fv(glGetUniformLocation(prog, "qf_ps_c"), 11, regs);
    std::vector<unsigned char> px = Gl().DrawAndRead(prog);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(px[j], 4 * 0.02f * 3 * (j + 1) * 255.0f, 1.5f) << j;
    glDeleteProgram(prog);
}

// Explicitly bound samplers keep their registers: Env s0 and Volume s5. Unbound samplers that are
// used take the lowest free register in declaration order: Plain s1, Cube s2. A plain sampler's
// type comes from the texture function that reads it, and an unused sampler2D gets no entry.
TEST(HlslTranslate, SamplersByRegisterAndTypeByUse)
{
    auto r = Build(R"(
sampler Plain;
sampler Cube;
sampler Volume : register(s5);
sampler2D NeverUsed;
samplerCUBE Env : register(s0);
float4 main(float2 t : TEXCOORD0, float3 n : TEXCOORD1) : COLOR
{
    return tex2D(Plain, t) + texCUBE(Cube, n) + tex3D(Volume, n) + texCUBE(Env, n);
}
)", "ps_2_0");
    ASSERT_TRUE(r->ok) << r->messages;
    struct Expect {
        const char* name;
        unsigned reg;
        SamplerType type;
    } expected[] = {{"Env", 0, SamplerType::kCube}, {"Plain", 1, SamplerType::k2D},
                    {"Cube", 2, SamplerType::kCube}, {"Volume", 5, SamplerType::kVolume}};
    for (const Expect& e : expected) {
        const ConstantInfo* c = Find(*r, e.name);
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->set, RegisterSet::kSampler);
        EXPECT_EQ(c->reg, e.reg) << e.name;
        EXPECT_EQ(c->samplerType, e.type) << e.name;
    }
    EXPECT_EQ(Find(*r, "NeverUsed"), nullptr);
    EXPECT_EQ(r->iface.samplers.size(), 4u);
    // GLSL sampler uniforms are named qf_s<register> and carry the type inferred from use.
    EXPECT_NE(r->glsl.find("uniform samplerCube qf_s2;"), std::string::npos) << r->glsl;
    EXPECT_NE(r->glsl.find("uniform sampler3D qf_s5;"), std::string::npos) << r->glsl;
    ASSERT_TRUE(Gl().Ok());
    std::string log;
    EXPECT_NE(LinkWithPassVertex(*r, log), 0u) << log << r->glsl;
}

// Stages compiled separately must agree on varying names from the semantic alone. COLOR0 (2, 0.5,
// -1, 1) clamps to (1, 0.5, 0, 1), so the pixel is (1*0.25, 0.5, 0.5*0.5, 0.75).
TEST(HlslTranslate, VaryingsLinkByOutputSemantic)
{
    ASSERT_TRUE(Gl().Ok()) << Gl().Error();
    auto vs = Build(R"(
struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD3; float3 n : NORMAL; float f : FOG; };
O main(float4 p : POSITION) { O o; o.p = p; o.c = float4(2, 0.5, -1, 1); o.t = float2(0.25, 0.75);
    o.n = float3(0.5, 0.5, 0.5); o.f = 0.5; return o; }
)", "vs_3_0");
    auto ps = Build(R"(
float4 main(float4 c : COLOR0, float2 t : TEXCOORD3, float3 n : NORMAL, float f : FOG) : COLOR
{ return float4(c.r * t.x, c.g, n.z * f, t.y); }
)", "ps_3_0");
    ASSERT_TRUE(vs->ok) << vs->messages;
    ASSERT_TRUE(ps->ok) << ps->messages;
    // NORMAL is not a fixed slot: both stages put it in the first free one.
    EXPECT_NE(vs->glsl.find("out vec4 qf_v_tex0;"), std::string::npos) << vs->glsl;
    EXPECT_NE(ps->glsl.find("in vec4 qf_v_tex0;"), std::string::npos) << ps->glsl;
    std::string log;
    // The position attribute is named explicitly, as in LinkWithPassVertex.
    GLuint prog = Gl().Link(vs->glsl, ps->glsl, log, {"qf_in_0_0"});
    ASSERT_NE(prog, 0u) << log;
    std::vector<unsigned char> px = Gl().DrawAndRead(prog);
    // The colour varying is clamped to 0..1 as Direct3D does.
    EXPECT_NEAR(px[0], 0.25f * 255, 1.5f);
    EXPECT_NEAR(px[1], 0.5f * 255, 1.5f);
    EXPECT_NEAR(px[2], 0.25f * 255, 1.5f);
    EXPECT_NEAR(px[3], 0.75f * 255, 1.5f);
    glDeleteProgram(prog);
}

// bool and int constants are read from the x of a float register. Flag=1 gives r=0.5 (about 128),
// and Count=3 adds 0.25 three times for g=0.75 (about 191).
TEST(HlslTranslate, BoolAndIntConstantsReadFromFloatRegisters)
{
    ASSERT_TRUE(Gl().Ok());
    auto r = Build(R"(
bool Flag;
int Count;
float4 main() : COLOR { float4 c = 0; if (Flag) c.r = 0.5; for (int i = 0; i < Count; i++) c.g += 0.25; return c; }
)", "ps_3_0");
    ASSERT_TRUE(r->ok) << r->messages;
    ASSERT_NE(Find(*r, "Flag"), nullptr);
    ASSERT_NE(Find(*r, "Count"), nullptr);
    std::string log;
    GLuint prog = LinkWithPassVertex(*r, log);
    ASSERT_NE(prog, 0u) << log << r->glsl;
    // Two registers are uploaded from c0; the test expects both constants to land inside them.
    float regs[8] = {};
    regs[Find(*r, "Flag")->reg * 4] = 1.0f;
    regs[Find(*r, "Count")->reg * 4] = 3.0f;
    glUseProgram(prog);
    glUniform4fv(glGetUniformLocation(prog, "qf_ps_c"), 2, regs);
    std::vector<unsigned char> px = Gl().DrawAndRead(prog);
    EXPECT_NEAR(px[0], 128, 1.5f);
    EXPECT_NEAR(px[1], 191, 1.5f);
    glDeleteProgram(prog);
}

// Macros change which constants are read: with USE_B only B gets an entry and SCALE expands to 2.
// A repeated identical request returns the very same result object. Changing only the profile
// gives a different object, so the profile is part of the cache key.
TEST(HlslTranslate, MacrosSwitchCodeAndResultsAreCached)
{
    const char* src = R"(
float4 A; float4 B;
float4 main() : COLOR {
#ifdef USE_B
    return B * SCALE;
#else
    return A;
#endif
}
)";
    auto withB = Build(src, "ps_2_0", "main", {{"USE_B", ""}, {"SCALE", "2"}});
    auto withoutB = Build(src, "ps_2_0");
    ASSERT_TRUE(withB->ok) << withB->messages;
    ASSERT_TRUE(withoutB->ok) << withoutB->messages;
    EXPECT_NE(Find(*withB, "B"), nullptr);
    EXPECT_EQ(Find(*withB, "A"), nullptr);
    EXPECT_NE(Find(*withoutB, "A"), nullptr);
    EXPECT_EQ(Build(src, "ps_2_0", "main", {{"USE_B", ""}, {"SCALE", "2"}}).get(), withB.get());
    EXPECT_NE(Build(src, "ps_3_0").get(), withoutB.get());
}

TEST(HlslTranslate, ProfilesAndEntryPoints)
{
    // The entry point is chosen by name, so vmain works as the entry.
    auto vs11 = Build("float4 vmain(float4 p : POSITION) : POSITION { return p; }", "vs_1_1", "vmain");
    ASSERT_TRUE(vs11->ok) << vs11->messages;
    EXPECT_FALSE(vs11->pixel);
    // The version token has 0xFFFE for vertex and 0xFFFF for pixel in the high word, and
    // major/minor in the low bytes; vs_1_1 is reported as 2.0.
    EXPECT_EQ(vs11->version, 0xFFFE0200u);
    auto ps30 = Build("float4 main() : COLOR { return 1; }", "ps_3_0");
    ASSERT_TRUE(ps30->ok);
    EXPECT_TRUE(ps30->pixel);
    EXPECT_EQ(ps30->version, 0xFFFF0300u);
    // The pixel entry becomes qf_ps_main and no main is emitted, while COLOR goes to output
    // location 0.
    EXPECT_NE(ps30->glsl.find("void qf_ps_main()"), std::string::npos);
    EXPECT_NE(ps30->glsl.find("layout(location = 0) out vec4 qf_out_color0;"), std::string::npos);
    EXPECT_EQ(ps30->glsl.find("void main()"), std::string::npos);
}

// Each bad input, from source errors to unsupported profiles, includes, struct constants,
// non-COLOR pixel outputs and arrays beyond ps_3_0's registers, must fail. Its first message line
// must have the form (line,col): error Xnnnn: text. The line is compared only when the case gives
// one.
TEST(HlslTranslate, BadSourcesGiveDirect3DStyleMessages)
{
    const std::regex form("^\\((\\d+),(\\d+)\\): error X\\d{4}: .+$");
    struct Case {
        const char* what;
        const char* source;
        const char* profile;
        const char* entry;
        unsigned line;  // 0: any
    } cases[] = {
        {"undeclared name", "float4 main() : COLOR\n{\n    return undefinedThing;\n}\n", "ps_2_0", "main", 3},
        {"syntax", "float4 main( : COLOR { return 1; }", "ps_2_0", "main", 1},
        {"missing entry", "float4 main() : COLOR { return 1; }", "ps_2_0", "other", 0},
        {"bad profile", "float4 main() : COLOR { return 1; }", "ps_9_9", "main", 0},
        {"include refused", "#include \"x.h\"\nfloat4 main() : COLOR { return 1; }", "ps_2_0", "main", 0},
        {"#error", "#error stop here\n", "ps_2_0", "main", 0},
        {"unterminated comment", "/* float4 main() : COLOR { return 1; }", "ps_2_0", "main", 0},
        {"unbalanced braces", "float4 main() : COLOR { { return 1; }", "ps_2_0", "main", 0},
        {"empty", "", "vs_2_0", "main", 0},
        {"struct constant", "struct S { float4 a; }; S s; float4 main() : COLOR { return s.a; }", "ps_2_0", "main", 0},
        {"output semantic", "float4 main() : TEXCOORD0 { return 1; }", "ps_2_0", "main", 0},
        {"too many registers", "float4 big[300]; float4 main(float i : TEXCOORD0) : COLOR { return big[i]; }",
         "ps_3_0", "main", 0},
    };
    for (const Case& c : cases) {
        auto r = Build(c.source, c.profile, c.entry);
        EXPECT_FALSE(r->ok) << c.what;
        ASSERT_FALSE(r->messages.empty()) << c.what;
        // Only the first line is checked, since a failure may produce several messages.
        std::string first = r->messages.substr(0, r->messages.find('\n'));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(first, m, form)) << c.what << ": " << r->messages;
        if (c.line) {
            EXPECT_EQ(std::stoul(m[1].str()), c.line) << c.what << ": " << r->messages;
        }
    }
}

// A macro name that is not an identifier is refused. So is a value holding a newline, which would
// otherwise add a directive of its own.
TEST(HlslTranslate, InvalidMacrosAreRefused)
{
    EXPECT_FALSE(Build("float4 main() : COLOR { return 1; }", "ps_2_0", "main", {{"1BAD", ""}})->ok);
    EXPECT_FALSE(Build("float4 main() : COLOR { return 1; }", "ps_2_0", "main", {{"A", "1\n#error x"}})->ok);
}

// Deterministic mutations of a valid program: every result is either a
// translation or a message, never a crash or a hang.
TEST(HlslTranslate, MutatedSourcesFailCleanly)
{
    // The base program is valid for both entries; mutations of it cover both the vertex and pixel
    // paths.
    const std::string base = R"(
float4x4 WVP; float4 Col : register(c8); sampler2D Tex : register(s1);
struct O { float4 p : POSITION; float2 t : TEXCOORD0; };
O vsmain(float3 p : POSITION, float2 t : TEXCOORD0) { O o; o.p = mul(float4(p, 1), WVP); o.t = t; return o; }
float4 psmain(float2 t : TEXCOORD0) : COLOR { return tex2D(Tex, t) * Col; }
)";
    // sizeof minus 1 leaves out the terminating NUL when picking a character.
    const char junk[] = "{}()[];:<>=,.#\"/*+-0123456789 \nabcXYZ_";
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run sees the same 150 mutated
    // sources. It returns bits 16..30, a value from 0 to 32767.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 150; ++i) {
        std::string s = base;
        // From 1 to 4 edits. Each one erases 1 to 8 characters (erase stops at the end), inserts
        // one junk character, or overwrites one.
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; ++e) {
            size_t at = next() % s.size();
            switch (next() % 3) {
            case 0: s.erase(at, 1 + next() % 8); break;
            case 1: s.insert(at, 1, junk[next() % (sizeof(junk) - 1)]); break;
            default: s[at] = junk[next() % (sizeof(junk) - 1)]; break;
            }
        }
        // Even iterations compile the pixel entry and odd ones the vertex entry.
        bool pixel = i % 2 == 0;
        auto r = Build(s, pixel ? "ps_2_0" : "vs_2_0", pixel ? "psmain" : "vsmain");
        if (r->ok) {
            EXPECT_FALSE(r->glsl.empty());
        } else {
            EXPECT_FALSE(r->messages.empty()) << s;
        }
    }
}

}  // namespace
