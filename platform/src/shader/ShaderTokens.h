// Direct3D 9 shader token layout: opcodes, register types, modifiers and the
// operand shape of every instruction of the models the layer supports. Shared
// by the assembler (which writes tokens) and the translator (which reads them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qf {
namespace shader {

// ---- versions (major << 8 | minor; 2_x is minor 1) ----
constexpr uint32_t kVsVersionBase = 0xFFFE0000u;
constexpr uint32_t kPsVersionBase = 0xFFFF0000u;
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kPhaseOpcode = 0xFFFDu;

inline bool IsVertexVersion(uint32_t token) { return (token & 0xFFFF0000u) == kVsVersionBase; }
inline bool IsPixelVersion(uint32_t token) { return (token & 0xFFFF0000u) == kPsVersionBase; }
inline unsigned ModelOf(uint32_t token) { return token & 0xFFFFu; }  // e.g. 0x0200
// True for the version tokens of the models the layer handles.
bool IsSupportedVersion(uint32_t token);

// ---- opcodes ----
enum Opcode : uint16_t {
    OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7,
    OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13, OP_EXP = 14, OP_LOG = 15,
    OP_LIT = 16, OP_DST = 17, OP_LRP = 18, OP_FRC = 19, OP_M4x4 = 20, OP_M4x3 = 21, OP_M3x4 = 22,
    OP_M3x3 = 23, OP_M3x2 = 24, OP_CALL = 25, OP_CALLNZ = 26, OP_LOOP = 27, OP_RET = 28, OP_ENDLOOP = 29,
    OP_LABEL = 30, OP_DCL = 31, OP_POW = 32, OP_CRS = 33, OP_SGN = 34, OP_ABS = 35, OP_NRM = 36,
    OP_SINCOS = 37, OP_REP = 38, OP_ENDREP = 39, OP_IF = 40, OP_IFC = 41, OP_ELSE = 42, OP_ENDIF = 43,
    OP_BREAK = 44, OP_BREAKC = 45, OP_MOVA = 46, OP_DEFB = 47, OP_DEFI = 48,
    OP_TEXCOORD = 64, OP_TEXKILL = 65, OP_TEX = 66, OP_TEXBEM = 67, OP_TEXBEML = 68, OP_TEXREG2AR = 69,
    OP_TEXREG2GB = 70, OP_TEXM3x2PAD = 71, OP_TEXM3x2TEX = 72, OP_TEXM3x3PAD = 73, OP_TEXM3x3TEX = 74,
    OP_TEXM3x3SPEC = 76, OP_TEXM3x3VSPEC = 77, OP_EXPP = 78, OP_LOGP = 79, OP_CND = 80, OP_DEF = 81,
    OP_TEXREG2RGB = 82, OP_TEXDP3TEX = 83, OP_TEXM3x2DEPTH = 84, OP_TEXDP3 = 85, OP_TEXM3x3 = 86,
    OP_TEXDEPTH = 87, OP_CMP = 88, OP_BEM = 89, OP_DP2ADD = 90, OP_DSX = 91, OP_DSY = 92, OP_TEXLDD = 93,
    OP_SETP = 94, OP_TEXLDL = 95, OP_BREAKP = 96,
};

// Instruction token fields.
constexpr uint32_t kOpcodeMask = 0xFFFFu;
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kControlMask = 0x00FF0000u;
constexpr uint32_t kLengthShift = 24;
constexpr uint32_t kLengthMask = 0x0F000000u;
constexpr uint32_t kPredicatedBit = 1u << 28;
constexpr uint32_t kCoissueBit = 1u << 30;
constexpr uint32_t kTexldProject = 1u << 16;  // texldp
constexpr uint32_t kTexldBias = 2u << 16;     // texldb

// Comparison in the control field of ifc, breakc, setp.
enum Comparison : uint8_t { CMP_GT = 1, CMP_EQ = 2, CMP_GE = 3, CMP_LT = 4, CMP_NE = 5, CMP_LE = 6 };

// ---- register types ----
enum RegType : uint8_t {
    REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_TEXTURE = 3, REG_RASTOUT = 4,
    REG_ATTROUT = 5, REG_TEXCRDOUT = 6, REG_OUTPUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8,
    REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONST2 = 11, REG_CONST3 = 12, REG_CONST4 = 13,
    REG_CONSTBOOL = 14, REG_LOOP = 15, REG_TEMPFLOAT16 = 16, REG_MISCTYPE = 17, REG_LABEL = 18,
    REG_PREDICATE = 19,
};

// Operand token fields.
constexpr uint32_t kRegNumMask = 0x7FFu;
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kResultModShift = 20;
constexpr uint32_t kDstShiftShift = 24;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSrcModShift = 24;
constexpr uint32_t kIdentitySwizzle = 0xE4u;

constexpr uint32_t kModSaturate = 1;
constexpr uint32_t kModPartial = 2;
constexpr uint32_t kModCentroid = 4;

enum SrcMod : uint8_t {
    SM_NONE = 0, SM_NEG = 1, SM_BIAS = 2, SM_BIASNEG = 3, SM_SIGN = 4, SM_SIGNNEG = 5, SM_COMP = 6,
    SM_X2 = 7, SM_X2NEG = 8, SM_DZ = 9, SM_DW = 10, SM_ABS = 11, SM_ABSNEG = 12, SM_NOT = 13,
};

// dcl token fields.
constexpr uint32_t kDclUsageMask = 0x1Fu;
constexpr uint32_t kDclIndexShift = 16;
constexpr uint32_t kDclIndexMask = 0xF0000u;
constexpr uint32_t kSamplerTypeShift = 27;
constexpr uint32_t kSamplerTypeMask = 0x78000000u;
enum SamplerTex : uint8_t { TEX_UNKNOWN = 0, TEX_2D = 2, TEX_CUBE = 3, TEX_VOLUME = 4 };

inline uint32_t RegTypeOf(uint32_t token) { return ((token >> 28) & 7u) | ((token >> 8) & 0x18u); }
inline uint32_t MakeRegToken(uint32_t type, uint32_t num)
{
    return kParamBit | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (num & kRegNumMask);
}

// ---- operand shapes ----
// Which models an instruction belongs to and what operands it takes there.
struct OpInfo {
    const char* name;
    uint16_t opcode;
    uint8_t dst;          // destination operands (0 or 1)
    uint8_t src;          // source operands
    uint16_t vsMin, vsMax;  // model range for vertex programs (0 = none)
    uint16_t psMin, psMax;  // model range for pixel programs (0 = none)
};

// Looks an opcode up; null when unknown.
const OpInfo* FindOpcode(uint16_t opcode);
// Looks an instruction up by assembler name (lower case, no modifiers); null when unknown.
const OpInfo* FindMnemonic(const char* name, size_t length);
// True when the instruction exists in the model of the given version token.
bool OpcodeInModel(const OpInfo& info, uint32_t versionToken);
// Source operand count for the model (a few instructions change shape between models).
unsigned SourceCount(const OpInfo& info, uint32_t versionToken);
unsigned DestCount(const OpInfo& info, uint32_t versionToken);

}  // namespace shader
}  // namespace qf
