// The assembler against hand-encoded token streams, its error messages, and
// a bounded fuzz of damaged text.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "shader/ShaderAssembler.h"
#include "shader/ShaderBlob.h"

namespace {

using qf::shader::AssembleShaderText;

// The assembler's bool result is dropped; callers judge failure by the returned tokens being empty
// and read the messages through errors.
std::vector<uint32_t> Asm(const std::string& text, std::string* errors = nullptr)
{
    std::vector<uint32_t> tokens;
    std::string e;
    AssembleShaderText(text.data(), text.size(), {}, tokens, e);
    if (errors)
        *errors = e;
    return tokens;
}

// Name, source text and the exact token stream the text must assemble to, end token included.
struct EncodeCase {
    const char* name;
    const char* text;
    std::vector<uint32_t> tokens;
};

// Streams spelled out token by token from the documented layout.
const EncodeCase kEncodeCases[] = {
    {"vs_1_1 dcl, m4x4, relative constant (no address token)",
     "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c[a0.x + 4]\nmov a0.x, v0.x\n",
     {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000001,
      0xD00F0000, 0xA0E42004, 0x00000001, 0xB0010000, 0x90000000, 0x0000FFFF}},
    {"vs_2_0 mova, relative with address token, rep, sincos",
     "vs_2_0\ndcl_position v0\nmova a0.x, v0.x\nmov r0, c[a0.x + 3]\nrep i0\nadd r0, r0, c1\nendrep\n"
     "sincos r1.xy, r0.x, c0, c1\nmov oPos, r0\n",
     {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200002E, 0xB0010000, 0x90000000, 0x03000001, 0x800F0000,
      0xA0E42003, 0xB0000000, 0x01000026, 0xF0E40000, 0x03000002, 0x800F0000, 0x80E40000, 0xA0E40001, 0x00000027,
      0x04000025, 0x80030001, 0x80000000, 0xA0E40000, 0xA0E40001, 0x02000001, 0xC00F0000, 0x80E40000, 0x0000FFFF}},
    {"vs_3_0 outputs, loop aL, predicate, texldl",
     "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_2d s0\ndefi i0, 4, 0, 1, 0\nloop aL, i0\n"
     "add r0, r0, c[aL + 2]\nendloop\n(!p0.x) mov o0, -v0.yzxw\ntexldl r1, v0, s0\n",
     {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000, 0x0200001F, 0x90000000,
      0xA00F0800, 0x05000030, 0xF00F0000, 4, 0, 1, 0, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x04000002, 0x800F0000,
      0x80E40000, 0xA0E42002, 0xF0000800, 0x0000001D, 0x13000001, 0xE00F0000, 0xBD001000, 0x91C90000, 0x0300005F,
      0x800F0001, 0x90E40000, 0xA0E40800, 0x0000FFFF}},
    {"ps_1_1 tex, texm3x2pad with _bx2, cnd",
     "ps_1_1\ntex t0\ntexm3x2pad t1, t0_bx2\ncnd r0, r0.a, t0, c1\n",
     {0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000047, 0xB00F0001, 0xB4E40000, 0x00000050, 0x800F0000, 0x80FF0000,
      0xB0E40000, 0xA0E40001, 0x0000FFFF}},
    {"ps_1_4 texld, shift and saturate, 1-x, co-issue, phase",
     "ps_1_4\ntexld r0, t0\nmul_x2_sat r1.rgb, r0_bx2, 1-c0\n+mov r1.a, -r0.a\nphase\n",
     {0xFFFF0104, 0x00000042, 0x800F0000, 0xB0E40000, 0x00000005, 0x81170001, 0x84E40000, 0xA6E40000, 0x40000001,
      0x80080001, 0x81FF0000, 0x0000FFFD, 0x0000FFFF}},
    {"ps_2_0 dcl, texld, texldp on a cube sampler",
     "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t0, s1\nmov oC0, r0\n",
     {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x90000000, 0xA00F0800, 0x0200001F, 0x98000000,
      0xA00F0801, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03010042, 0x800F0001, 0xB0E40000, 0xA0E40801,
      0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF}},
    {"ps_2_x setp, predicated add, if_ne/else/endif",
     "ps_2_x\nsetp_gt p0, c0, r1\n(p0.y) add r0, r0, c3\nif_ne c0.x, c1.x\nelse\nendif\n",
     {0xFFFF0201, 0x0301005E, 0xB00F1000, 0xA0E40000, 0x80E40001, 0x14000002, 0x800F0000, 0xB0551000, 0x80E40000,
      0xA0E40003, 0x02050029, 0xA0000000, 0xA0000001, 0x0000002A, 0x0000002B, 0x0000FFFF}},
    {"ps_3_0 def, dcl usage and vPos, _sat with _abs",
     "ps_3_0\ndcl_texcoord0 v0.xy\ndcl vPos.xy\ndef c0, 1, 0.5, -2, 0\nmov_sat oC0, v0_abs\n",
     {0xFFFF0300, 0x0200001F, 0x80000005, 0x90030000, 0x0200001F, 0x80000000, 0x90031000, 0x05000051, 0xA00F0000,
      0x3F800000, 0x3F000000, 0xC0000000, 0x00000000, 0x02000001, 0x801F0800, 0x9BE40000, 0x0000FFFF}},
};

TEST(ShaderAssembler, EncodesDocumentedTokens)
{
    // The whole stream is compared at once; on a mismatch the case name and any assembler messages
    // are printed.
    for (const EncodeCase& c : kEncodeCases) {
        std::string errors;
        std::vector<uint32_t> got = Asm(c.text, &errors);
        EXPECT_EQ(got, c.tokens) << c.name << "\n" << errors;
    }
}

TEST(ShaderAssembler, CommentsMacrosAndCaseAreAccepted)
{
    std::string errors;
    // The reference stream; every spelling below must assemble to exactly these tokens.
    std::vector<uint32_t> plain = Asm("vs_1_1\ndcl_position v0\nmov oPos, v0\n", &errors);
    ASSERT_FALSE(plain.empty()) << errors;
    // comments of every kind, upper case, the dotted version spelling
    EXPECT_EQ(Asm("// header\nVS.1.1 ; version\n/* block\n comment */ DCL_POSITION V0\nMOV oPos, v0 // done\n"),
              plain);

    // USE_ONE is not defined here, so the #else branch assembles mov oPos, v0 through SRC,
    // matching plain.
    const char* text = "#define SRC v0\nvs_1_1\ndcl_position v0\n#ifdef USE_ONE\nmov oPos, c0\n#else\nmov oPos, SRC\n#endif\n";
    EXPECT_EQ(Asm(text), plain);
    // a caller's macro switches the branch
    std::vector<uint32_t> tokens;
    // Defining USE_ONE, even with an empty value, selects the mov oPos, c0 branch, so the stream
    // must differ.
    ASSERT_TRUE(AssembleShaderText(text, std::strlen(text), {{"USE_ONE", ""}}, tokens, errors)) << errors;
    EXPECT_NE(tokens, plain);
}

// Columns are 1-based and point at the offending text: in "mov q0, v0" the register starts at
// column 5.
struct ErrorCase {
    const char* text;
    const char* expected;  // start of the first error line
};

// A swizzle error points at its first letter: "mov r0, v0.xq" reports column 12, the x after the
// dot.
const ErrorCase kErrorCases[] = {
    {"", "(1,1): error X5006:"},
    {"mov r0, r1\n", "(1,1): error X5006:"},
    {"vs_4_0\n", "(1,1): error X5006:"},
    {"vs_1_1\nfoo r0, v0\n", "(2,1): error X5001:"},
    {"vs_1_1\nmov q0, v0\n", "(2,5): error X5002:"},
    {"vs_1_1\nmov r0, c[b0]\n", "(2,11): error X5002:"},
    {"vs_1_1\nmov r99, v0\n", "(2,5): error X5011:"},
    {"vs_1_1\nmov r0, v0.xq\n", "(2,12): error X5003:"},
    {"vs_1_1\nmov r0.yx, v0\n", "(2,8): error X5003:"},
    {"vs_1_1\nnrm r0, v0\n", "(2,1): error X5004:"},
    {"ps_2_0\ntex t0\n", "(2,1): error X5004:"},
    {"ps_2_0\n(p0) mov r0, c0\n", "(2,1): error X5004:"},
    {"vs_1_1\nmov r0, v0, v1\n", "(2,11): error X5005:"},
    {"vs_1_1\ndef c0, 1.0, 2.0, x, 4\n", "(2,19): error X5007:"},
    {"vs_1_1\ndef r0, 1, 2, 3, 4\n", "(2,1): error X5007:"},
    {"vs_2_0\ndefb b0, maybe\n", "(2,10): error X5007:"},
    {"vs_2_0\nrep i0\nmov r0, c0\n", "(2,1): error X5008:"},
    {"vs_2_0\nendif\n", "(2,1): error X5008:"},
    {"vs_2_x\nbreak\n", "(2,1): error X5008:"},
    {"ps_1_1\nmov_sat_pp r0, c0\n", "(2,1): error X5009:"},
    {"ps_2_0\nmov r0, c0_bx2\n", "(2,9): error X5009:"},
    {"#include \"other.vsh\"\nvs_1_1\n", "(1,2): error X5010:"},
};

TEST(ShaderAssembler, ReportsErrorsWithLineAndColumn)
{
    for (const ErrorCase& c : kErrorCases) {
        std::string errors;
        std::vector<uint32_t> tokens = Asm(c.text, &errors);
        // A failed assembly must leave no partial stream behind.
        EXPECT_TRUE(tokens.empty()) << c.text;
        // Only the first message's prefix is compared, since later lines may hold further
        // messages.
        EXPECT_EQ(errors.compare(0, std::strlen(c.expected), c.expected), 0)
            << "text: " << c.text << "\nerrors: " << errors;
    }
}

TEST(ShaderAssembler, ReportsEveryBadLine)
{
    std::string errors;
    Asm("vs_1_1\nfoo\nmov r0, v0\nbar r1\n", &errors);
    EXPECT_NE(errors.find("(2,1): error X5001"), std::string::npos) << errors;
    EXPECT_NE(errors.find("(4,1): error X5001"), std::string::npos) << errors;
}

TEST(ShaderAssembler, D3DXCallsReturnBuffers)
{
    const char* good = "ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n";
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    ASSERT_EQ(D3DXAssembleShader(good, static_cast<UINT>(std::strlen(good)), nullptr, nullptr, 0, &code, &errors),
              D3D_OK);
    ASSERT_NE(code, nullptr);
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    EXPECT_EQ(D3DXGetShaderVersion(tokens), D3DPS_VERSION(2, 0));
    // The buffer size in 4-byte tokens must equal the measured stream, so the buffer holds exactly
    // one stream.
    EXPECT_EQ(qf::shader::MeasureTokens(tokens, code->GetBufferSize() / 4), code->GetBufferSize() / 4);
    code->Release();
    if (errors)
        errors->Release();

    const char* bad = "ps_2_0\nmov oC0, r0.q\n";
    code = nullptr;
    errors = nullptr;
    // On failure no code buffer is returned, but the errors buffer carries the text with the same
    // row and column prefix.
    EXPECT_EQ(D3DXAssembleShader(bad, static_cast<UINT>(std::strlen(bad)), nullptr, nullptr, 0, &code, &errors),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    std::string text(static_cast<const char*>(errors->GetBufferPointer()));
    EXPECT_EQ(text.rfind("(2,13): error X5003:", 0), 0u) << text;
    errors->Release();

    // the caller's macros reach the text
    const char* withMacro = "ps_2_0\nmov oC0, COLOUR\n";
    // The macro list ends at an entry whose name is null.
    D3DXMACRO macros[] = {{"COLOUR", "c3"}, {nullptr, nullptr}};
    ASSERT_EQ(D3DXAssembleShader(withMacro, static_cast<UINT>(std::strlen(withMacro)), macros, nullptr, 0, &code,
                                 nullptr),
              D3D_OK);
    // Matches the operand that c3 assembles to in the ps_2_x encode case, so COLOUR was replaced
    // with c3.
    EXPECT_EQ(static_cast<const DWORD*>(code->GetBufferPointer())[3], 0xA0E40003u);
    code->Release();

    // A path that cannot be read is reported as invalid data.
    EXPECT_EQ(D3DXAssembleShaderFromFileA("/nonexistent/shader.psh", nullptr, nullptr, 0, &code, &errors),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(code, nullptr);
}

// Damaged text: the assembler answers with a valid stream or well-formed
// messages, never a crash or a hang, and what it accepts the translator reads.
TEST(ShaderAssembler, FuzzedTextNeverBreaksIt)
{
    // Starts from the texts that assemble correctly, plus one program that adds subroutines,
    // breaks and texldb.
    std::vector<std::string> corpus;
    for (const EncodeCase& c : kEncodeCases)
        corpus.push_back(c.text);
    corpus.push_back("ps_2_x\ndcl t0\ndcl_2d s0\nrep i0\nbreak_lt r0.x, c0.x\nendrep\ncall l1\nret\nlabel l1\n"
                     "texldb r1, t0, s0\ncmp r0, r1, c0, -c1\nmov oC0, r0\nret\n");
    // Only a message's first line is matched against this shape.
    const std::regex messageLine(R"(\(\d+,\d+\): error X\d+: .*)");
    // Characters that shader text is made of; sizeof - 1 leaves out the terminating NUL.
    const char alphabet[] = "vps_0123.xyzwrgbac[]+-,()!#;/ \n\tolmdtxe_";
    // A fixed seed repeats the same 3000 inputs on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string text = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 6);
        // Stops early if the erasures have emptied the text.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0: text[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
            case 1: text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
            case 2: text.erase(at, 1 + rng() % 4); break;
            // Duplicates up to 11 characters from a random place; substr shortens the copy at the
            // end of the text.
            default: text.insert(at, text.substr(rng() % text.size(), rng() % 12)); break;
            }
        }
        // Every tenth text, iteration 0 included, is replaced by 0 to 63 random bytes.
        if (iter % 10 == 0) {  // also pure noise, including bytes outside ASCII
            text.clear();
            for (int k = 0, n = static_cast<int>(rng() % 64); k < n; ++k)
                text += static_cast<char>(rng() % 256);
        }
        std::vector<uint32_t> tokens;
        std::string errors;
        bool ok = AssembleShaderText(text.data(), text.size(), {}, tokens, errors);
        // An accepted text must give a complete stream ending in the end token; translating it
        // need not succeed, only return.
        if (ok) {
            ASSERT_FALSE(tokens.empty());
            ASSERT_EQ(tokens.back(), 0x0000FFFFu);
            ASSERT_EQ(qf::shader::MeasureTokens(tokens.data(), tokens.size()), tokens.size()) << text;
            qf::shader::TranslatedStage stage;
            std::string error;
            qf::shader::TranslateBytecode(tokens.data(), tokens.size(), stage, error);
        } else {
            // A rejected text must leave no tokens and at least one message in the expected
            // format.
            ASSERT_TRUE(tokens.empty());
            ASSERT_FALSE(errors.empty()) << text;
            std::string first = errors.substr(0, errors.find('\n'));
            ASSERT_TRUE(std::regex_match(first, messageLine)) << first;
        }
    }
}

}  // namespace
