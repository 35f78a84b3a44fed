/*
 * Holds the instruction-shape table and answers lookups against it: whether a version token is a
 * handled model, which row matches an opcode or mnemonic, whether that instruction exists in a
 * given model, and how many operands it takes there. Every lookup scans kOps linearly, so the
 * first matching row wins. Models are the low 16 bits of the version token on one scale for vertex
 * and pixel programs, which is why the pixel ranges can reuse the V constants.
 */
#include "shader/ShaderTokens.h"

#include <cstring>

namespace qf {
namespace shader {

namespace {

// Values follow ModelOf, major << 8 | minor, with 2_x stored as 0x201; P11 and V11 are the same
// number.
constexpr uint16_t V11 = 0x101, V20 = 0x200, V2X = 0x201, V30 = 0x300;
constexpr uint16_t P11 = 0x101, P12 = 0x102, P13 = 0x103, P14 = 0x104;
// Upper bound covering every model up to 3_0; a 0 minimum in a row means the instruction is absent
// from that program kind.
constexpr uint16_t ALL = 0x300;

// Shapes as the models of the vertex (1_1 .. 3_0) and pixel (1_1 .. 3_0)
// programs define them. Where the shape changes between models
// (tex/texld, texcoord/texcrd, sincos) SourceCount() adjusts.
const OpInfo kOps[] = {
    {"nop", OP_NOP, 0, 0, V11, ALL, P11, ALL},
    {"mov", OP_MOV, 1, 1, V11, ALL, P11, ALL},
    {"add", OP_ADD, 1, 2, V11, ALL, P11, ALL},
    {"sub", OP_SUB, 1, 2, V11, ALL, P11, ALL},
    {"mad", OP_MAD, 1, 3, V11, ALL, P11, ALL},
    {"mul", OP_MUL, 1, 2, V11, ALL, P11, ALL},
    {"rcp", OP_RCP, 1, 1, V11, ALL, V20, ALL},
    {"rsq", OP_RSQ, 1, 1, V11, ALL, V20, ALL},
    {"dp3", OP_DP3, 1, 2, V11, ALL, P11, ALL},
    {"dp4", OP_DP4, 1, 2, V11, ALL, P12, ALL},
    {"min", OP_MIN, 1, 2, V11, ALL, V20, ALL},
    {"max", OP_MAX, 1, 2, V11, ALL, V20, ALL},
    {"slt", OP_SLT, 1, 2, V11, ALL, 0, 0},
    {"sge", OP_SGE, 1, 2, V11, ALL, 0, 0},
    {"exp", OP_EXP, 1, 1, V11, ALL, V20, ALL},
    {"log", OP_LOG, 1, 1, V11, ALL, V20, ALL},
    {"lit", OP_LIT, 1, 1, V11, ALL, 0, 0},
    {"dst", OP_DST, 1, 2, V11, ALL, 0, 0},
    {"lrp", OP_LRP, 1, 3, V20, ALL, P11, ALL},
    {"frc", OP_FRC, 1, 1, V11, ALL, V20, ALL},
    {"m4x4", OP_M4x4, 1, 2, V11, ALL, V20, ALL},
    {"m4x3", OP_M4x3, 1, 2, V11, ALL, V20, ALL},
    {"m3x4", OP_M3x4, 1, 2, V11, ALL, V20, ALL},
    {"m3x3", OP_M3x3, 1, 2, V11, ALL, V20, ALL},
    {"m3x2", OP_M3x2, 1, 2, V11, ALL, V20, ALL},
    {"call", OP_CALL, 0, 1, V20, ALL, V2X, ALL},
    {"callnz", OP_CALLNZ, 0, 2, V20, ALL, V2X, ALL},
    {"loop", OP_LOOP, 0, 2, V20, ALL, V30, ALL},
    {"ret", OP_RET, 0, 0, V20, ALL, V2X, ALL},
    {"endloop", OP_ENDLOOP, 0, 0, V20, ALL, V30, ALL},
    {"label", OP_LABEL, 0, 1, V20, ALL, V2X, ALL},
    {"dcl", OP_DCL, 1, 0, V11, ALL, V20, ALL},
    {"pow", OP_POW, 1, 2, V20, ALL, V20, ALL},
    {"crs", OP_CRS, 1, 2, V20, ALL, V20, ALL},
    {"sgn", OP_SGN, 1, 3, V20, ALL, 0, 0},
    {"abs", OP_ABS, 1, 1, V20, ALL, V20, ALL},
    {"nrm", OP_NRM, 1, 1, V20, ALL, V20, ALL},
    {"sincos", OP_SINCOS, 1, 3, V20, ALL, V20, ALL},
    {"rep", OP_REP, 0, 1, V20, ALL, V2X, ALL},
    {"endrep", OP_ENDREP, 0, 0, V20, ALL, V2X, ALL},
    {"if", OP_IF, 0, 1, V20, ALL, V2X, ALL},
    {"if", OP_IFC, 0, 2, V2X, ALL, V2X, ALL},
    {"else", OP_ELSE, 0, 0, V20, ALL, V2X, ALL},
    {"endif", OP_ENDIF, 0, 0, V20, ALL, V2X, ALL},
    {"break", OP_BREAK, 0, 0, V2X, ALL, V2X, ALL},
    {"break", OP_BREAKC, 0, 2, V2X, ALL, V2X, ALL},
    {"mova", OP_MOVA, 1, 1, V20, ALL, 0, 0},
    {"defb", OP_DEFB, 1, 0, V20, ALL, V20, ALL},
    {"defi", OP_DEFI, 1, 0, V20, ALL, V20, ALL},
    {"texcoord", OP_TEXCOORD, 1, 0, 0, 0, P11, P14},
    {"texkill", OP_TEXKILL, 1, 0, 0, 0, P11, ALL},
    {"texld", OP_TEX, 1, 2, 0, 0, P11, ALL},
    {"texbem", OP_TEXBEM, 1, 1, 0, 0, P11, P13},
    {"texbeml", OP_TEXBEML, 1, 1, 0, 0, P11, P13},
    {"texreg2ar", OP_TEXREG2AR, 1, 1, 0, 0, P11, P13},
    {"texreg2gb", OP_TEXREG2GB, 1, 1, 0, 0, P11, P13},
    {"texm3x2pad", OP_TEXM3x2PAD, 1, 1, 0, 0, P11, P13},
    {"texm3x2tex", OP_TEXM3x2TEX, 1, 1, 0, 0, P11, P13},
    {"texm3x3pad", OP_TEXM3x3PAD, 1, 1, 0, 0, P11, P13},
    {"texm3x3tex", OP_TEXM3x3TEX, 1, 1, 0, 0, P11, P13},
    {"texm3x3spec", OP_TEXM3x3SPEC, 1, 2, 0, 0, P11, P13},
    {"texm3x3vspec", OP_TEXM3x3VSPEC, 1, 1, 0, 0, P11, P13},
    {"expp", OP_EXPP, 1, 1, V11, ALL, 0, 0},
    {"logp", OP_LOGP, 1, 1, V11, ALL, 0, 0},
    {"cnd", OP_CND, 1, 3, 0, 0, P11, P14},
    {"def", OP_DEF, 1, 0, V11, ALL, P11, ALL},
    {"texreg2rgb", OP_TEXREG2RGB, 1, 1, 0, 0, P12, P13},
    {"texdp3tex", OP_TEXDP3TEX, 1, 1, 0, 0, P12, P13},
    {"texm3x2depth", OP_TEXM3x2DEPTH, 1, 1, 0, 0, P13, P13},
    {"texdp3", OP_TEXDP3, 1, 1, 0, 0, P12, P13},
    {"texm3x3", OP_TEXM3x3, 1, 1, 0, 0, P12, P13},
    {"texdepth", OP_TEXDEPTH, 1, 0, 0, 0, P14, P14},
    {"cmp", OP_CMP, 1, 3, 0, 0, P12, ALL},
    {"bem", OP_BEM, 1, 2, 0, 0, P14, P14},
    {"dp2add", OP_DP2ADD, 1, 3, 0, 0, V20, ALL},
    {"dsx", OP_DSX, 1, 1, 0, 0, V2X, ALL},
    {"dsy", OP_DSY, 1, 1, 0, 0, V2X, ALL},
    {"texldd", OP_TEXLDD, 1, 4, 0, 0, V2X, ALL},
    {"setp", OP_SETP, 1, 2, V2X, ALL, V2X, ALL},
    {"texldl", OP_TEXLDL, 1, 2, V30, ALL, V30, ALL},
    {"breakp", OP_BREAKP, 0, 1, V2X, ALL, V2X, ALL},
    {"phase", kPhaseOpcode, 0, 0, 0, 0, P14, P14},
};

}  // namespace

// Vertex programs accept 1_1, 2_0, 2_x and 3_0; pixel programs also accept 1_2 through 1_4. Any
// other high word is rejected.
bool IsSupportedVersion(uint32_t token)
{
    unsigned model = ModelOf(token);
    if (IsVertexVersion(token))
        return model == V11 || model == V20 || model == V2X || model == V30;
    if (IsPixelVersion(token))
        return (model >= P11 && model <= P14) || model == V20 || model == V2X || model == V30;
    return false;
}

// No opcode appears twice in kOps, so the match is unique.
const OpInfo* FindOpcode(uint16_t opcode)
{
    for (const OpInfo& op : kOps) {
        if (op.opcode == opcode)
            return &op;
    }
    return nullptr;
}

// Compares full length and bytes, so "tex" does not match "texld". Because "if" and "break" each
// have two rows, this returns OP_IF and OP_BREAK; OP_IFC and OP_BREAKC are reachable only through
// FindOpcode.
const OpInfo* FindMnemonic(const char* name, size_t length)
{
    for (const OpInfo& op : kOps) {
        if (std::strlen(op.name) == length && std::memcmp(op.name, name, length) == 0)
            return &op;
    }
    return nullptr;
}

// Any token that is not a vertex version is checked against the pixel range. Example: texbem with
// 0xFFFF0104 gives model 0x104, above psMax 0x103, so false; with 0xFFFE0200 its vsMin is 0, so
// false.
bool OpcodeInModel(const OpInfo& info, uint32_t versionToken)
{
    unsigned model = ModelOf(versionToken);
    if (IsVertexVersion(versionToken))
        return info.vsMin != 0 && model >= info.vsMin && model <= info.vsMax;
    return info.psMin != 0 && model >= info.psMin && model <= info.psMax;
}

unsigned SourceCount(const OpInfo& info, uint32_t versionToken)
{
    unsigned model = ModelOf(versionToken);
    bool pixel = IsPixelVersion(versionToken);
    switch (info.opcode) {
    // Pixel 1_1..1_3 take no source, pixel 1_4 takes one, and everything else takes texture and
    // sampler; e.g. 0xFFFF0200 gives 2.
    case OP_TEX:  // tex t0 / texld r0, t0 / texld r0, t0, s0
        if (pixel && model <= P13)
            return 0;
        if (pixel && model == P14)
            return 1;
        return 2;
    // Only pixel 1_4 has the one-source form; every other model gets 0.
    case OP_TEXCOORD:  // texcoord t0 / texcrd r0, t0
        return (pixel && model == P14) ? 1 : 0;
    // Models 3_0 and above of either kind take one source; earlier models take the three the table
    // row lists.
    case OP_SINCOS:
        return model >= V30 ? 1 : 3;
    default:
        return info.src;
    }
}

// The destination count does not vary by model; the version token is ignored.
unsigned DestCount(const OpInfo& info, uint32_t) { return info.dst; }

}  // namespace shader
}  // namespace qf
