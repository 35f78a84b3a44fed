// Direct3D 9 shader bytecode to GLSL 330, with Direct3D's arithmetic rules.
//
// Every register of the program becomes a global GLSL variable so that
// subroutines (label/call) see the same state as the main program. The main
// program runs in qf_body(); main() (vertex) or qf_ps_main() (pixel) reads the
// inputs into registers, calls it and writes the outputs.
#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "shader/ShaderBlob.h"
#include "shader/ShaderPack.h"
#include "shader/ShaderTokens.h"

namespace qf {
namespace shader {

namespace {

using shaderlink::Usage;

// One decoded operand token. type and num are split out of token, while the swizzle, write mask,
// result shift and modifiers stay packed in token and are extracted where they are used. relative
// marks an indexed operand; from shader model 2 the index register is the separate relToken.
struct Param {
    uint32_t token = 0;
    uint32_t type = 0;
    uint32_t num = 0;
    bool relative = false;
    uint32_t relToken = 0;  // 0 in vs_1_1 (a0.x implied)
};

// One decoded instruction. control holds the opcode-specific bits (comparison code, texld flags)
// shifted down to bit 0. dst is meaningful only when hasDst is set and pred only when predicated
// is set. literal is filled only by def, defi and defb, and defb uses just literal[0]. dcl is the
// usage or sampler-type word of a dcl.
struct Ins {
    uint16_t op = 0;
    uint32_t control = 0;
    bool predicated = false;
    bool coissue = false;
    bool hasDst = false;
    Param dst;
    Param pred;
    std::vector<Param> src;
    uint32_t literal[4] = {0, 0, 0, 0};
    uint32_t dcl = 0;
    size_t word = 0;  // position in the stream, for messages
};

// reg is the v# or o# number, mask the dcl's write mask and centroid comes from its result
// modifier; Analyse fills these and VaryingOf turns them into GLSL varyings.
struct Decl {  // dcl of an input/output with a usage
    uint32_t reg;
    Usage usage;
    uint8_t index;
    uint32_t mask;
    bool centroid;
};

// Component letters indexed 0..3, shared by MaskString, SwizzleString and every per-component
// selection below.
const char* const kComp = "xyzw";

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into a fixed 512-byte buffer; the format attribute on the declaration
// lets the compiler check every format string against its arguments.
std::string Fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

// GLSL literal for a def constant's bit pattern. NaN and the infinities have no GLSL literal, so
// they are rebuilt from their bits. %.9g keeps enough digits to read back the same float, and ".0"
// is appended when the text has neither '.' nor 'e' so it stays a float literal: 1.0f prints "1"
// and becomes "1.0", while -2.5f stays "-2.5".
std::string FloatLit(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    if (std::isnan(f))
        return "uintBitsToFloat(0x7FC00000u)";
    if (std::isinf(f))
        return f > 0 ? "uintBitsToFloat(0x7F800000u)" : "uintBitsToFloat(0xFF800000u)";
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(f));
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// Bit i of the write mask selects component i, so 0x1 gives "x" and 0xB gives "xyw"; a zero mask
// gives an empty string.
std::string MaskString(uint32_t mask)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (mask & (1u << i))
            s += kComp[i];
    }
    return s;
}

// Two bits per destination component, lowest pair first, each indexing kComp; a swizzle whose four
// fields are all 3 gives "wwww".
std::string SwizzleString(uint32_t swz)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += kComp[(swz >> (2 * i)) & 3];
    return s;
}

// Translates one token stream; TranslateBytecode builds a fresh instance per call. Run drives
// Decode, Analyse and Generate in that order, each filling members that the next one reads, and
// Generate finishes with Assemble, which turns the collected usage into declarations and the I/O
// glue.
class Translator {
public:
    Translator(const uint32_t* t, size_t n) : t_(t), n_(n) {}

    // A stream carrying a GLSL-tagged comment is unpacked from that payload and skips analysis and
    // generation. Otherwise the translated fields are copied to out only after all three steps
    // have succeeded.
    bool Run(TranslatedStage& out, std::string& error)
    {
        if (!Decode(error))
            return false;
        if (haveGlslBlock_) {
            if (!UnpackTranslatedStage(glslPayload_, version_, out, error))
                return false;
            return true;
        }
        if (!Analyse(error))
            return false;
        if (!Generate(error))
            return false;
        out.pixel = pixel_;
        out.version = version_;
        out.glsl = glsl_;
        out.iface = iface_;
        return true;
    }

private:
    // ---------------------------------------------------------------- decoding
    bool Fail(std::string& error, size_t word, const std::string& what)
    {
        // Prefixes the message with the token index and always returns false, so callers can write
        // "return Fail(...)".
        error = Fmt("shader token %zu: ", word) + what;
        return false;
    }

    // Walks the stream from word 1 (word 0 is the version) up to the end token, building code_.
    // Comments are skipped unless tagged, ps_1_4 phase markers become operand-less entries, and
    // every other opcode is checked against the shader model before its operands are read. From
    // model 2 the opcode token carries the operand length, which must match what was read; in
    // model 1 the operand count comes from the opcode tables.
    bool Decode(std::string& error)
    {
        if (n_ < 2)
            return Fail(error, 0, "stream too short");
        version_ = t_[0];
        if (!IsSupportedVersion(version_))
            return Fail(error, 0, Fmt("unsupported shader version 0x%08X", version_));
        pixel_ = IsPixelVersion(version_);
        model_ = ModelOf(version_);
        sm1_ = model_ < 0x200;
        size_t pos = 1;
        while (true) {
            if (pos >= n_)
                return Fail(error, pos, "no end token");
            uint32_t tok = t_[pos];
            if (tok == kEndToken)
                break;
            uint32_t op = tok & kOpcodeMask;
            if (op == kCommentOpcode) {
                // The comment length sits in bits 16..30. pos < n_ holds here, so n_ - pos - 1
                // cannot underflow; with n_ = 10 and pos = 3 a comment may span at most 6 words.
                size_t len = (tok >> 16) & 0x7FFFu;
                if (len > n_ - pos - 1)
                    return Fail(error, pos, "comment runs past the end of the stream");
                // Every tagged comment is appended, so several tagged blocks join into one
                // payload; the tag word itself is left out.
                if (len >= 1 && t_[pos + 1] == kGlslTag) {
                    haveGlslBlock_ = true;
                    glslPayload_.insert(glslPayload_.end(), t_ + pos + 2, t_ + pos + 1 + len);
                }
                pos += 1 + len;
                continue;
            }
            if (op == kPhaseOpcode) {
                if (!pixel_ || model_ != 0x104)
                    return Fail(error, pos, "phase outside ps_1_4");
                Ins ins;
                ins.op = static_cast<uint16_t>(op);
                ins.word = pos;
                code_.push_back(ins);
                ++pos;
                continue;
            }
            const OpInfo* info = FindOpcode(static_cast<uint16_t>(op));
            if (!info)
                return Fail(error, pos, Fmt("unknown opcode %u", op));
            if (!OpcodeInModel(*info, version_))
                return Fail(error, pos, std::string("instruction '") + info->name + "' is not in this shader model");
            Ins ins;
            ins.op = static_cast<uint16_t>(op);
            ins.control = (tok & kControlMask) >> kControlShift;
            ins.coissue = (tok & kCoissueBit) != 0;
            ins.predicated = (tok & kPredicatedBit) != 0;
            ins.word = pos;
            // Co-issue is accepted only in pixel 1.x programs, and predication only from model
            // 2.01 (0x201).
            if ((ins.coissue && (!pixel_ || !sm1_)) || (ins.predicated && model_ < 0x201))
                return Fail(error, pos, "instruction flags not valid in this model");
            size_t start = pos + 1;
            // Model 1 has no length field, so the stream itself is the only bound; read() still
            // refuses the final word.
            size_t end = n_;  // operands must leave room for the end token
            if (!sm1_) {
                size_t len = (tok & kLengthMask) >> kLengthShift;
                if (len > n_ - start)
                    return Fail(error, pos, "instruction runs past the end of the stream");
                end = start + len;
            }
            pos = start;
            // Stops at the instruction's end and never consumes the last word of the stream, which
            // must remain for the end token.
            auto read = [&](uint32_t& v) {
                if (pos >= end || pos >= n_ - 1)
                    return false;
                v = t_[pos++];
                return true;
            };
            // Every operand token must have the parameter bit set. Relative addressing is refused
            // where allowRel is false (dcl/def destinations and the predicate). From model 2 a
            // second token names the index register, which must be a0 (vertex only) or aL; in
            // model 1 the index is implicitly a0.x, which pixel programs cannot use.
            auto readParam = [&](Param& p, bool allowRel) {
                if (!read(p.token) || !(p.token & kParamBit))
                    return false;
                p.type = RegTypeOf(p.token);
                p.num = p.token & kRegNumMask;
                p.relative = (p.token & kRelativeBit) != 0;
                if (p.relative) {
                    if (!allowRel)
                        return false;
                    if (!sm1_) {
                        if (!read(p.relToken) || !(p.relToken & kParamBit))
                            return false;
                        uint32_t rt = RegTypeOf(p.relToken);
                        if (rt != REG_ADDR && rt != REG_LOOP)
                            return false;
                        if (rt == REG_ADDR && pixel_)
                            return false;
                    } else if (pixel_) {
                        return false;
                    }
                }
                return true;
            };
            bool ok = true;
            // dcl has its usage/sampler word before the register; def and defi have the register
            // followed by four literal words, and defb by one.
            if (ins.op == OP_DCL) {
                ok = read(ins.dcl) && readParam(ins.dst, false);
                ins.hasDst = true;
            } else if (ins.op == OP_DEF || ins.op == OP_DEFI || ins.op == OP_DEFB) {
                ok = readParam(ins.dst, false);
                ins.hasDst = true;
                unsigned count = ins.op == OP_DEFB ? 1 : 4;
                for (unsigned k = 0; ok && k < count; ++k)
                    ok = read(ins.literal[k]);
            } else {
                if (DestCount(*info, version_)) {
                    ins.hasDst = true;
                    ok = readParam(ins.dst, true);
                }
                // The predicate operand sits between the destination and the sources and must be a
                // predicate register.
                if (ok && ins.predicated)
                    ok = readParam(ins.pred, false) && ins.pred.type == REG_PREDICATE;
                unsigned ns = SourceCount(*info, version_);
                for (unsigned k = 0; ok && k < ns; ++k) {
                    Param p;
                    ok = readParam(p, true);
                    ins.src.push_back(p);
                }
            }
            if (!ok)
                return Fail(error, ins.word, std::string("malformed operands of '") + info->name + "'");
            // For example, a model 2 add whose length field says 3 must read exactly a destination
            // and two sources, or it is rejected.
            if (!sm1_ && pos != end)
                return Fail(error, ins.word, std::string("length of '") + info->name + "' does not match its operands");
            code_.push_back(std::move(ins));
        }
        return true;
    }

    // ---------------------------------------------------------------- analysis
    bool RegLimitOk(uint32_t type, uint32_t num, bool relative) const
    {
        uint32_t limit;
        switch (type) {
        case REG_TEMP: limit = 32; break;
        case REG_INPUT: limit = pixel_ ? 10 : 16; break;
        case REG_CONST: limit = pixel_ ? 224 : 256; break;
        case REG_ADDR: limit = pixel_ ? 8 : 1; break;  // t# / a0
        case REG_RASTOUT: limit = pixel_ ? 0 : 3; break;
        case REG_ATTROUT: limit = pixel_ ? 0 : 2; break;
        case REG_TEXCRDOUT: limit = pixel_ ? 0 : 12; break;
        case REG_CONSTINT: case REG_CONSTBOOL: limit = 16; break;
        case REG_COLOROUT: limit = pixel_ ? 4 : 0; break;
        case REG_DEPTHOUT: limit = pixel_ ? 1 : 0; break;
        case REG_SAMPLER: limit = 16; break;
        case REG_LOOP: case REG_PREDICATE: limit = 1; break;
        case REG_MISCTYPE: limit = pixel_ ? 2 : 0; break;
        case REG_LABEL: limit = 2048; break;
        default: return false;
        }
        return relative ? num < limit || type == REG_CONST : num < limit;
    }

    // First pass over code_: checks every operand's register number and records sampler types,
    // input/output declarations, vPos/vFace use and the def/defi/defb values. It must finish
    // before Generate, because ReadReg, IntReg and BoolReg consult the def maps to choose between
    // a literal and a uniform on every read, including reads that appear before the def in the
    // stream.
    bool Analyse(std::string& error)
    {
        std::vector<const Param*> params;
        for (const Ins& ins : code_) {
            params.clear();
            if (ins.hasDst)
                params.push_back(&ins.dst);
            for (const Param& p : ins.src)
                params.push_back(&p);
            for (const Param* p : params) {
                if (!RegLimitOk(p->type, p->num, p->relative))
                    return Fail(error, ins.word, Fmt("register type %u index %u out of range", p->type, p->num));
            }
            switch (ins.op) {
            case OP_DCL: {
                uint32_t rt = ins.dst.type;
                if (rt == REG_SAMPLER) {
                    uint32_t tt = (ins.dcl & kSamplerTypeMask) >> kSamplerTypeShift;
                    if (tt != TEX_2D && tt != TEX_CUBE && tt != TEX_VOLUME)
                        return Fail(error, ins.word, "unknown sampler type");
                    samplerTypes_[ins.dst.num] = static_cast<uint8_t>(tt);
                } else if (rt == REG_INPUT || (!pixel_ && rt == REG_OUTPUT && model_ >= 0x300)) {
                    Decl d;
                    d.reg = ins.dst.num;
                    uint32_t usage = ins.dcl & kDclUsageMask;
                    // Usages above kSample are rejected; the usage index comes from the dcl word,
                    // while the mask and centroid flag come from the destination token.
                    if (usage > shaderlink::kSample)
                        return Fail(error, ins.word, "unknown declaration usage");
                    d.usage = static_cast<Usage>(usage);
                    d.index = static_cast<uint8_t>((ins.dcl & kDclIndexMask) >> kDclIndexShift);
                    d.mask = (ins.dst.token >> kWriteMaskShift) & 0xF;
                    d.centroid = ((ins.dst.token >> kResultModShift) & kModCentroid) != 0;
                    if (rt == REG_INPUT)
                        inDecls_.push_back(d);
                    else
                        outDecls_.push_back(d);
                } else if (rt == REG_MISCTYPE) {
                    (ins.dst.num == 0 ? usesVPos_ : usesVFace_) = true;
                }
                break;
            }
            case OP_DEF: {
                if (ins.dst.type != REG_CONST)
                    return Fail(error, ins.word, "def of a non-constant register");
                array4 v;
                for (int k = 0; k < 4; ++k)
                    v.v[k] = ins.literal[k];
                // A later def of the same register replaces the earlier value; each map keeps one
                // value per register.
                defF_[ins.dst.num] = v;
                break;
            }
            case OP_DEFI:
                if (ins.dst.type != REG_CONSTINT)
                    return Fail(error, ins.word, "defi of a non-integer register");
                // The four literal words are kept raw and printed as signed integers by IntReg.
                defI_[ins.dst.num] = {{ins.literal[0], ins.literal[1], ins.literal[2], ins.literal[3]}};
                break;
            case OP_DEFB:
                if (ins.dst.type != REG_CONSTBOOL)
                    return Fail(error, ins.word, "defb of a non-boolean register");
                defB_[ins.dst.num] = ins.literal[0] != 0;
                break;
            default:
                break;
            }
        }
        return true;
    }

    // ---------------------------------------------------------------- expressions
    std::string CPrefix() const { return pixel_ ? "qf_ps_" : "qf_vs_"; }

    // Pixel programs of model 1.x, whose constants and registers have a limited range.
    bool Ps1() const { return pixel_ && sm1_; }

    // Index expression of a relatively addressed operand.
    std::string RelIndex(const Param& p) const
    {
        // Model 1 always indexes with a0.x. From model 2 the first swizzle field of the index
        // token picks the a0 component, or aL is used; c[a0.y + 5] gives "a0.y + 5".
        if (sm1_)
            return Fmt("a0.x + %u", p.num);
        if (RegTypeOf(p.relToken) == REG_LOOP)
            return Fmt("aL + %u", p.num);
        uint32_t comp = (p.relToken >> kSwizzleShift) & 3;
        return Fmt("a0.%c + %u", kComp[comp], p.num);
    }

    // The register's value as a vec4 (no swizzle/modifier).
    std::string ReadReg(const Param& p, std::string& error, size_t word)
    {
        // Besides naming the register, records every read so that Assemble declares only what is
        // needed: temps up to the highest number, the input numbers read, the size of the float
        // uniform array, and whether the relative-access helpers must exist.
        switch (p.type) {
        case REG_TEMP:
            maxTemp_ = std::max(maxTemp_, p.num + 1);
            return Fmt("r%u", p.num);
        case REG_INPUT:
            if (p.relative) {
                usesInputRel_ = true;
                return "qf_in_rel(" + RelIndex(p) + ")";
            }
            usedInputs_.insert(p.num);
            return Fmt("v%u", p.num);
        case REG_CONST: {
            std::string v;
            if (p.relative) {
                constRelative_ = true;
                v = "qf_c_rel(" + RelIndex(p) + ")";
            } else if (defF_.count(p.num)) {
                v = Fmt("qf_def_c%u", p.num);
            } else {
                maxConst_ = std::max(maxConst_, p.num + 1);
                v = CPrefix() + Fmt("c[%u]", p.num);
            }
            if (Ps1())  // pixel 1.x constants hold -1..1
                v = "clamp(" + v + ", -1.0, 1.0)";
            return v;
        }
        case REG_ADDR:  // t# in pixel programs
            if (pixel_) {
                usedTex_.insert(p.num);
                // ps_1_4 and model 2+ programs read the interpolated coordinate directly;
                // ps_1_0..1_3 use the writable copy tN, which AssemblePixelIo loads from
                // qf_v_texN.
                if (model_ == 0x104 || model_ >= 0x200)
                    return Fmt("qf_v_tex%u", p.num);
                maxTReg_ = std::max(maxTReg_, p.num + 1);
                return Fmt("t%u", p.num);
            }
            // In vertex programs this register type is a0, an ivec4 converted to floats on read.
            return "vec4(a0)";
        case REG_LOOP:
            return "vec4(float(aL))";
        case REG_MISCTYPE:
            return p.num == 0 ? "qf_vpos" : "qf_vface";
        case REG_CONSTINT:
            // Integer and boolean constants are read as float vectors: each int component
            // converted, and a bool as 1.0 or 0.0 in all four components.
            return "vec4(" + IntReg(p.num) + ")";
        case REG_CONSTBOOL:
            return "vec4(" + BoolReg(p.num) + " ? 1.0 : 0.0)";
        case REG_PREDICATE:
            usesP0_ = true;
            return "vec4(p0)";
        default:
            error = Fmt("shader token %zu: register type %u cannot be read", word, p.type);
            return std::string();
        }
    }

    // A defi'd register becomes an ivec4 literal; any other grows the int uniform array to cover
    // index n. BoolReg below does the same for defb values and the bool array.
    std::string IntReg(uint32_t n)
    {
        if (defI_.count(n)) {
            const auto& d = defI_[n].v;
            return Fmt("ivec4(%d, %d, %d, %d)", static_cast<int32_t>(d[0]), static_cast<int32_t>(d[1]),
                       static_cast<int32_t>(d[2]), static_cast<int32_t>(d[3]));
        }
        maxInt_ = std::max(maxInt_, n + 1);
        return CPrefix() + Fmt("i[%u]", n);
    }
    std::string BoolReg(uint32_t n)
    {
        if (defB_.count(n))
            return defB_[n] ? "true" : "false";
        maxBool_ = std::max(maxBool_, n + 1);
        return CPrefix() + Fmt("b[%u]", n);
    }

    // Source modifiers as GLSL, applied after the swizzle by Src. bias gives x - 0.5, sign gives
    // 2x - 1 (0.25 becomes -0.5), comp gives 1 - x, and dz/dw divide xy by z or w through the
    // helpers that Assemble emits. An unknown modifier gives an empty string, which Src reports as
    // an error.
    static std::string ApplyMod(const std::string& e, uint32_t mod)
    {
        switch (mod) {
        case SM_NONE: return e;
        case SM_NEG: return "(-" + e + ")";
        case SM_BIAS: return "(" + e + " - 0.5)";
        case SM_BIASNEG: return "(0.5 - " + e + ")";
        case SM_SIGN: return "(2.0 * " + e + " - 1.0)";
        case SM_SIGNNEG: return "(1.0 - 2.0 * " + e + ")";
        case SM_COMP: return "(1.0 - " + e + ")";
        case SM_X2: return "(2.0 * " + e + ")";
        case SM_X2NEG: return "(-2.0 * " + e + ")";
        case SM_DZ: return "qf_dz(" + e + ")";
        case SM_DW: return "qf_dw(" + e + ")";
        case SM_ABS: return "abs(" + e + ")";
        case SM_ABSNEG: return "(-abs(" + e + "))";
        default: return std::string();
        }
    }

    // A source operand as vec4 after swizzle and modifier.
    std::string Src(const Param& p, std::string& error, size_t word)
    {
        std::string base = ReadReg(p, error, word);
        if (base.empty())
            return base;
        // In the second instruction of a co-issued pair, a register that the first instruction has
        // just overwritten is replaced by its qf_co_ snapshot, before the swizzle and modifier are
        // applied.
        auto alias = alias_.find(base);
        if (alias != alias_.end())
            base = alias->second;
        uint32_t swz = (p.token >> kSwizzleShift) & 0xFF;
        uint32_t mod = (p.token >> kSrcModShift) & 0xF;
        std::string e = base;
        if (swz != kIdentitySwizzle)
            e = "(" + base + ")." + SwizzleString(swz);
        // '!' belongs only to boolean conditions, which Cond handles.
        if (mod == SM_NOT) {
            error = Fmt("shader token %zu: '!' on a non-boolean operand", word);
            return std::string();
        }
        std::string r = ApplyMod(e, mod);
        if (r.empty())
            error = Fmt("shader token %zu: unknown source modifier %u", word, mod);
        return r;
    }

    // Scalar of a replicate-swizzled operand (Direct3D reads the last component).
    std::string Scalar(const Param& p, std::string& error, size_t word)
    {
        std::string e = Src(p, error, word);
        return e.empty() ? e : "(" + e + ").w";
    }

    // Boolean condition of if/callnz/breakp operands.
    std::string Cond(const Param& p, std::string& error, size_t word)
    {
        // Only bool constants and the predicate register can be conditions. For the predicate only
        // the first swizzle field is used, and '!' is the only modifier accepted.
        uint32_t mod = (p.token >> kSrcModShift) & 0xF;
        std::string v;
        if (p.type == REG_CONSTBOOL) {
            v = BoolReg(p.num);
        } else if (p.type == REG_PREDICATE) {
            usesP0_ = true;
            uint32_t swz = (p.token >> kSwizzleShift) & 0xFF;
            v = std::string("p0.") + kComp[swz & 3];
        } else {
            error = Fmt("shader token %zu: condition must be a boolean or predicate register", word);
            return std::string();
        }
        if (mod == SM_NOT)
            return "!" + v;
        if (mod != SM_NONE) {
            error = Fmt("shader token %zu: invalid modifier on a condition", word);
            return std::string();
        }
        return v;
    }

    // Comparison codes of ifc and breakc (control & 7); any code outside the six gives null, which
    // callers report as an invalid comparison. CmpFunc below gives the component-wise forms used
    // by setp.
    static const char* CmpOp(uint32_t c)
    {
        switch (c) {
        case CMP_GT: return ">";
        case CMP_EQ: return "==";
        case CMP_GE: return ">=";
        case CMP_LT: return "<";
        case CMP_NE: return "!=";
        case CMP_LE: return "<=";
        default: return nullptr;
        }
    }
    static const char* CmpFunc(uint32_t c)
    {
        switch (c) {
        case CMP_GT: return "greaterThan";
        case CMP_EQ: return "equal";
        case CMP_GE: return "greaterThanEqual";
        case CMP_LT: return "lessThan";
        case CMP_NE: return "notEqual";
        case CMP_LE: return "lessThanEqual";
        default: return nullptr;
        }
    }

    // Destination register's GLSL name; records what the stage writes.
    std::string DstName(const Param& p, std::string& error, size_t word)
    {
        // Besides naming the register, records what the program writes so the I/O assembly emits
        // matching variables and outputs. In pixel programs REG_ADDR is a tN register; model 1
        // vertex outputs are the fixed oPos, oFog, oPts, oDn and oTn.
        switch (p.type) {
        case REG_TEMP:
            maxTemp_ = std::max(maxTemp_, p.num + 1);
            return Fmt("r%u", p.num);
        case REG_ADDR:
            if (pixel_) {
                maxTReg_ = std::max(maxTReg_, p.num + 1);
                usedTex_.insert(p.num);
                return Fmt("t%u", p.num);
            }
            return "a0";
        case REG_RASTOUT:
            // rasout 0 is position and 1 is fog; any higher number (RegLimitOk allows only 2) is
            // point size.
            if (p.num == 0) { writesPos_ = true; return "o_pos"; }
            if (p.num == 1) { writesFog_ = true; return "o_fog"; }
            writesPts_ = true;
            return "o_pts";
        case REG_ATTROUT:
            writtenColor_.insert(p.num);
            return Fmt("oD%u", p.num);
        case REG_TEXCRDOUT:  // also o# of vs_3_0
            if (model_ >= 0x300) {
                writtenOut_.insert(p.num);
                return Fmt("o%u", p.num);
            }
            writtenTexOut_.insert(p.num);
            return Fmt("oT%u", p.num);
        case REG_COLOROUT:
            writtenColor_.insert(p.num);
            return Fmt("oC%u", p.num);
        case REG_DEPTHOUT:
            writesDepth_ = true;
            return "oDepth";
        case REG_PREDICATE:
            usesP0_ = true;
            return "p0";
        default:
            error = Fmt("shader token %zu: register type %u cannot be written", word, p.type);
            return std::string();
        }
    }

    // Writes a vec4 value through the destination's mask and modifiers.
    bool Write(const Ins& ins, const std::string& value, std::string& error, bool arithmetic = true)
    {
        // Builds the stored value in a fixed order: result shift, then the pixel 1.x range clamp,
        // then saturate, then only the masked components are assigned. DstName runs before the
        // mask check, so a destination with an all-zero mask still counts as written for the I/O
        // assembly.
        if (ins.dst.relative) {
            error = Fmt("shader token %zu: relatively addressed destinations are not supported", ins.word);
            return false;
        }
        std::string name = DstName(ins.dst, error, ins.word);
        if (name.empty())
            return false;
        uint32_t mask = (ins.dst.token >> kWriteMaskShift) & 0xF;
        uint32_t rmod = (ins.dst.token >> kResultModShift) & 0xF;
        uint32_t shift = (ins.dst.token >> kDstShiftShift) & 0xF;
        if (mask == 0)
            return true;
        std::string v = value;
        if (shift) {
            // Shift field values 1..3 multiply by 2, 4 and 8, values 13..15 divide by 8, 4 and 2,
            // and every other nonzero value is rejected; shift 15 turns v into "(v * 0.5)".
            static const char* kFactor[16] = {"", "2.0", "4.0", "8.0", "", "", "", "", "", "", "", "", "",
                                              "0.125", "0.25", "0.5"};
            if (!*kFactor[shift]) {
                error = Fmt("shader token %zu: invalid result shift", ins.word);
                return false;
            }
            v = "(" + v + " * " + kFactor[shift] + ")";
        }
        // Callers pass arithmetic = false for mova, setp, texture loads and texcoord-style
        // results, which skip this clamp; ps_1_4 keeps -8..8 and ps_1_0..1_3 keep -1..1, and
        // saturate still applies afterwards.
        if (Ps1() && arithmetic)  // registers of pixel 1.x programs hold a limited range
            v = model_ == 0x104 ? "clamp(" + v + ", -8.0, 8.0)" : "clamp(" + v + ", -1.0, 1.0)";
        if (rmod & kModSaturate)
            v = "clamp(" + v + ", 0.0, 1.0)";
        std::string m = MaskString(mask);
        bool addr = ins.dst.type == REG_ADDR && !pixel_;
        bool pred = ins.dst.type == REG_PREDICATE;
        std::string full = v;  // whole-vector value in the destination's type
        if (addr)  // mova rounds to nearest; vs_1_1 "mov a0" rounds down
            full = ins.op == OP_MOVA ? "ivec4(floor(" + v + " + 0.5))" : "ivec4(floor(" + v + "))";
        if (ins.predicated && (addr || pred)) {
            // mix() has no bool/int form in GLSL 3.30: per component
            Line("{");
            ++indent_;
            // The temporary lives in its own braces, so consecutive predicated writes to a0 or p0
            // do not clash.
            Line(std::string(addr ? "ivec4" : "bvec4") + " qf_t = " + full + ";");
            for (int i = 0; i < 4; ++i) {
                if (mask & (1u << i))
                    Line(Fmt("if (%s) %s.%c = qf_t.%c;", PredComp(ins, i).c_str(), name.c_str(), kComp[i], kComp[i]));
            }
            --indent_;
            Line("}");
            return true;
        }
        // With mask 0x5 this emits "r0.xz = (v).xz;". When predicated, mix with a bvec keeps the
        // old component wherever the predicate is false.
        std::string lhs = name + "." + m;
        std::string rhs = "(" + full + ")." + m;
        if (ins.predicated)
            rhs = "mix(" + lhs + ", " + rhs + ", " + PredicateFor(ins, mask) + ")";
        Line(lhs + " = " + rhs + ";");
        return true;
    }

    // Predicate component gating destination component dstComp: the predicate swizzle field at
    // that position, negated when the predicate carries '!'.
    std::string PredComp(const Ins& ins, int dstComp)
    {
        usesP0_ = true;
        uint32_t swz = (ins.pred.token >> kSwizzleShift) & 0xFF;
        bool neg = ((ins.pred.token >> kSrcModShift) & 0xF) == SM_NOT;
        return std::string(neg ? "!" : "") + "p0." + kComp[(swz >> (2 * dstComp)) & 3];
    }

    // Boolean vector matching the masked components: one swizzled predicate letter per set mask
    // bit, so p0.yyyy with mask .xz gives "p0.yy". Negation uses not() for a vector and '!' for a
    // single component, since GLSL's '!' takes only a scalar bool.
    std::string PredicateFor(const Ins& ins, uint32_t mask)
    {
        usesP0_ = true;
        uint32_t swz = (ins.pred.token >> kSwizzleShift) & 0xFF;
        bool neg = ((ins.pred.token >> kSrcModShift) & 0xF) == SM_NOT;
        std::string comps;
        for (int i = 0; i < 4; ++i) {
            if (mask & (1u << i))
                comps += kComp[(swz >> (2 * i)) & 3];
        }
        std::string e = "p0." + comps;
        if (neg)
            e = comps.size() == 1 ? "!" + e : "not(" + e + ")";
        return e;
    }

    // Appends to whichever string cur_ points at, the main body or the current subroutine,
    // indented four spaces per level.
    void Line(const std::string& s)
    {
        cur_->append(static_cast<size_t>(indent_) * 4, ' ');
        *cur_ += s;
        *cur_ += '\n';
    }

    // ---------------------------------------------------------------- samplers
    std::string Sampler(uint32_t reg, SamplerTex fallback, bool vertexStage)
    {
        // The type comes from the sampler's dcl when one exists, otherwise from the caller's
        // fallback (2D, or cube for the texm3x3 lookups). Only the first use records the type that
        // Assemble declares; later calls keep it. Vertex-stage samplers get their own names and
        // their own map.
        SamplerTex type = fallback;
        auto it = samplerTypes_.find(reg);
        if (it != samplerTypes_.end())
            type = static_cast<SamplerTex>(it->second);
        auto& used = vertexStage ? usedVsSamplers_ : usedSamplers_;
        if (!used.count(reg))
            used[reg] = type;
        return (vertexStage ? "qf_vs_s" : "qf_s") + std::to_string(reg);
    }
    // Returns 2D for a sampler never registered; every caller calls Sampler first, so the entry
    // exists.
    SamplerTex SamplerType(uint32_t reg, bool vertexStage) const
    {
        const auto& used = vertexStage ? usedVsSamplers_ : usedSamplers_;
        auto it = used.find(reg);
        return it == used.end() ? TEX_2D : it->second;
    }
    // 2D samplers take two coordinates, cube and volume samplers three.
    static const char* CoordSwz(SamplerTex type) { return type == TEX_2D ? "xy" : "xyz"; }

    // ---------------------------------------------------------------- generation
    bool Generate(std::string& error)
    {
        // Single pass over code_ writing into body_, switching to a subroutine's text at each
        // label. blockStack checks if/rep/loop nesting, counter gives every rep and loop unique
        // variable names, loopIds pairs each endloop with its saved aL, and padU/padV carry
        // texm3x2/texm3x3 pad results forward to the last instruction of the group.
        body_.clear();
        cur_ = &body_;
        indent_ = 1;
        std::vector<int> blockStack;  // 0 = if, 1 = rep, 2 = loop
        unsigned counter = 0;
        bool coOpen = false;
        std::vector<unsigned> loopIds;
        // pad state of the ps_1_x texture matrix instructions
        std::string padU, padV;

        for (size_t i = 0; i < code_.size(); ++i) {
            const Ins& ins = code_[i];
            std::string s0, s1, s2;
            // A missing operand records an error and yields an empty string, like any failing Src
            // call, so both cases stop generation the same way.
            auto src = [&](size_t k) -> std::string {
                if (k >= ins.src.size()) {
                    error = Fmt("shader token %zu: missing operand", ins.word);
                    return std::string();
                }
                return Src(ins.src[k], error, ins.word);
            };
            auto scalar = [&](size_t k) -> std::string {
                if (k >= ins.src.size()) {
                    error = Fmt("shader token %zu: missing operand", ins.word);
                    return std::string();
                }
                return Scalar(ins.src[k], error, ins.word);
            };
// Returns from Generate when an operand produced no text; the reason has already been stored in
// error by the lambda or by Src.
#define QF_SRC(var, k)          \
    var = src(k);               \
    if (var.empty())            \
        return false;
#define QF_SCALAR(var, k)       \
    var = scalar(k);            \
    if (var.empty())            \
        return false;

            // Co-issued pairs of pixel 1.x read their sources before either writes.
            bool coGroup = Ps1() && i + 1 < code_.size() && code_[i + 1].coissue && !ins.coissue;
            // A pair is opened at its first instruction: inside a new brace scope the second
            // instruction's temp sources (and, before ps_1_4, its texture sources) are copied into
            // qf_co_ variables before the first instruction writes. Copies are made only when the
            // second instruction writes a temp or texture register. If the first writes r0 and the
            // second reads r0, the second reads qf_co_r0 and so sees the old value.
            if (coGroup) {
                // the second instruction reads what the first one is about to overwrite
                Line("{");
                ++indent_;
                coOpen = true;
                alias_.clear();
                const Ins& next = code_[i + 1];
                if (next.hasDst && (next.dst.type == REG_TEMP || next.dst.type == REG_TEXTURE)) {
                    for (const Param& p : next.src) {
                        if (p.type != REG_TEMP && !(p.type == REG_TEXTURE && model_ < 0x104))
                            continue;
                        std::string reg = ReadReg(p, error, next.word);
                        if (reg.empty())
                            return false;
                        std::string copy = "qf_co_" + reg;
                        // A register read by several operands of the second instruction is copied
                        // only once.
                        if (!pendingAlias_.count(reg)) {
                            Line("vec4 " + copy + " = " + reg + ";");
                            pendingAlias_[reg] = copy;
                        }
                    }
                }
            } else if (ins.coissue && coOpen) {
                // The second instruction now reads through the snapshots, because Src consults
                // alias_.
                alias_ = pendingAlias_;
            }

            switch (ins.op) {
            case OP_NOP:
            case OP_DCL:
            case OP_DEF:
            case OP_DEFI:
            case OP_DEFB:
            case kPhaseOpcode:
                break;
            case OP_MOV:
            case OP_MOVA:
                QF_SRC(s0, 0);
                // Only mov is treated as arithmetic, so mova skips the pixel 1.x clamp; both go
                // through Write's rounding when the destination is a0.
                if (!Write(ins, s0, error, ins.op == OP_MOV))
                    return false;
                break;
            case OP_ADD: QF_SRC(s0, 0); QF_SRC(s1, 1); if (!Write(ins, s0 + " + " + s1, error)) return false; break;
            case OP_SUB: QF_SRC(s0, 0); QF_SRC(s1, 1); if (!Write(ins, s0 + " - " + s1, error)) return false; break;
            case OP_MUL: QF_SRC(s0, 0); QF_SRC(s1, 1); if (!Write(ins, s0 + " * " + s1, error)) return false; break;
            case OP_MAD:
                QF_SRC(s0, 0); QF_SRC(s1, 1); QF_SRC(s2, 2);
                if (!Write(ins, s0 + " * " + s1 + " + " + s2, error)) return false;
                break;
            // These read the w component of the (replicated) source. qf_rcp, qf_rsq, qf_log and
            // qf_pow give Direct3D's results for zero and negative inputs, where the plain GLSL
            // functions would be undefined.
            case OP_RCP: QF_SCALAR(s0, 0); if (!Write(ins, "vec4(qf_rcp(" + s0 + "))", error)) return false; break;
            case OP_RSQ: QF_SCALAR(s0, 0); if (!Write(ins, "vec4(qf_rsq(" + s0 + "))", error)) return false; break;
            case OP_EXP: QF_SCALAR(s0, 0); if (!Write(ins, "vec4(exp2(" + s0 + "))", error)) return false; break;
            case OP_LOG: QF_SCALAR(s0, 0); if (!Write(ins, "vec4(qf_log(" + s0 + "))", error)) return false; break;
            // Model 1 expp/logp return the four-component partial-precision results of
            // qf_expp1/qf_logp1; from model 2 they behave like exp and log.
            case OP_EXPP:
                QF_SCALAR(s0, 0);
                if (!Write(ins, sm1_ ? "qf_expp1(" + s0 + ")" : "vec4(exp2(" + s0 + "))", error)) return false;
                break;
            case OP_LOGP:
                QF_SCALAR(s0, 0);
                if (!Write(ins, sm1_ ? "qf_logp1(" + s0 + ")" : "vec4(qf_log(" + s0 + "))", error)) return false;
                break;
            case OP_DP3:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                if (!Write(ins, "vec4(dot((" + s0 + ").xyz, (" + s1 + ").xyz))", error)) return false;
                break;
            case OP_DP4:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                if (!Write(ins, "vec4(dot(" + s0 + ", " + s1 + "))", error)) return false;
                break;
            case OP_MIN: QF_SRC(s0, 0); QF_SRC(s1, 1); if (!Write(ins, "min(" + s0 + ", " + s1 + ")", error)) return false; break;
            case OP_MAX: QF_SRC(s0, 0); QF_SRC(s1, 1); if (!Write(ins, "max(" + s0 + ", " + s1 + ")", error)) return false; break;
            case OP_SLT:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                if (!Write(ins, "vec4(lessThan(" + s0 + ", " + s1 + "))", error)) return false;
                break;
            case OP_SGE:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                if (!Write(ins, "vec4(greaterThanEqual(" + s0 + ", " + s1 + "))", error)) return false;
                break;
            case OP_LIT: QF_SRC(s0, 0); if (!Write(ins, "qf_lit(" + s0 + ")", error)) return false; break;
            case OP_DST:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                // dst result: (1, s0.y * s1.y, s0.z, s1.w).
                if (!Write(ins, "vec4(1.0, (" + s0 + ").y * (" + s1 + ").y, (" + s0 + ").z, (" + s1 + ").w)", error))
                    return false;
                break;
            case OP_LRP:
                QF_SRC(s0, 0); QF_SRC(s1, 1); QF_SRC(s2, 2);
                // s0 * (s1 - s2) + s2: a weight of 0 gives s2 and 1 gives s1.
                if (!Write(ins, s0 + " * (" + s1 + " - " + s2 + ") + " + s2, error)) return false;
                break;
            case OP_FRC: QF_SRC(s0, 0); if (!Write(ins, "fract(" + s0 + ")", error)) return false; break;
            case OP_M4x4:
            case OP_M4x3:
            case OP_M3x4:
            case OP_M3x3:
            case OP_M3x2: {
                QF_SRC(s0, 0);
                if (ins.src.size() < 2)
                    return false;
                // m4x4 and m3x4 produce 4 components, m3x2 two and the rest three; the m3xN forms
                // dot only xyz, and unused output components are 0. For m4x4 r0, v0, c4 the rows
                // are c4..c7 and each output component is dot(v0, cK).
                unsigned rows = ins.op == OP_M4x4 || ins.op == OP_M3x4 ? 4 : ins.op == OP_M3x2 ? 2 : 3;
                bool three = ins.op != OP_M4x4 && ins.op != OP_M4x3;
                std::string v = "vec4(";
                for (unsigned r = 0; r < 4; ++r) {
                    if (r)
                        v += ", ";
                    if (r >= rows) {
                        v += "0.0";
                        continue;
                    }
                    Param row = ins.src[1];
                    row.num += r;
                    // Every row after the first must also be a valid register of the same type.
                    if (!row.relative && !RegLimitOk(row.type, row.num, false)) {
                        error = Fmt("shader token %zu: matrix rows out of range", ins.word);
                        return false;
                    }
                    std::string re = Src(row, error, ins.word);
                    if (re.empty())
                        return false;
                    v += three ? "dot((" + s0 + ").xyz, (" + re + ").xyz)" : "dot(" + s0 + ", " + re + ")";
                }
                v += ")";
                if (!Write(ins, v, error)) return false;
                break;
            }
            case OP_POW:
                QF_SCALAR(s0, 0); QF_SCALAR(s1, 1);
                if (!Write(ins, "vec4(qf_pow(" + s0 + ", " + s1 + "))", error)) return false;
                break;
            case OP_CRS:
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                if (!Write(ins, "vec4(cross((" + s0 + ").xyz, (" + s1 + ").xyz), 0.0)", error)) return false;
                break;
            case OP_SGN: QF_SRC(s0, 0); if (!Write(ins, "sign(" + s0 + ")", error)) return false; break;
            case OP_ABS: QF_SRC(s0, 0); if (!Write(ins, "abs(" + s0 + ")", error)) return false; break;
            case OP_NRM: QF_SRC(s0, 0); if (!Write(ins, "qf_nrm(" + s0 + ")", error)) return false; break;
            case OP_SINCOS:
                QF_SCALAR(s0, 0);
                // x gets the cosine and y the sine of the scalar; z and w are 0, and the write
                // mask decides which components are stored.
                if (!Write(ins, "vec4(cos(" + s0 + "), sin(" + s0 + "), 0.0, 0.0)", error)) return false;
                break;
            case OP_CMP:
                QF_SRC(s0, 0); QF_SRC(s1, 1); QF_SRC(s2, 2);
                // Per component: s1 where s0 >= 0, otherwise s2.
                if (!Write(ins, "mix(" + s2 + ", " + s1 + ", greaterThanEqual(" + s0 + ", vec4(0.0)))", error))
                    return false;
                break;
            case OP_CND:
                QF_SRC(s0, 0); QF_SRC(s1, 1); QF_SRC(s2, 2);
                if (model_ < 0x104 && ins.coissue) {
                    // Co-issued in ps_1_1..1_3, Direct3D hardware takes src1
                    // whatever r0.a holds.
                    if (!Write(ins, s1, error)) return false;
                    break;
                }
                if (model_ < 0x104)  // r0.a decides for the whole vector
                    s0 = "vec4((" + s0 + ").w)";
                // Per component: s1 where s0 > 0.5, otherwise s2; before ps_1_4 the w component of
                // src0 decides for all four.
                if (!Write(ins, "mix(" + s2 + ", " + s1 + ", greaterThan(" + s0 + ", vec4(0.5)))", error)) return false;
                break;
            case OP_DP2ADD:
                QF_SRC(s0, 0); QF_SRC(s1, 1); QF_SCALAR(s2, 2);
                // The third operand is a scalar taken from w and added to the two-component dot
                // product.
                if (!Write(ins, "vec4(dot((" + s0 + ").xy, (" + s1 + ").xy) + " + s2 + ")", error)) return false;
                break;
            case OP_DSX: QF_SRC(s0, 0); if (!Write(ins, "dFdx(" + s0 + ")", error)) return false; break;
            case OP_DSY: QF_SRC(s0, 0); if (!Write(ins, "dFdy(" + s0 + ")", error)) return false; break;
            case OP_SETP: {
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                const char* f = CmpFunc(ins.control & 7);
                if (!f) {
                    error = Fmt("shader token %zu: invalid comparison", ins.word);
                    return false;
                }
                // The comparison yields a bvec written to p0 without float clamping.
                if (!Write(ins, std::string(f) + "(" + s0 + ", " + s1 + ")", error, false)) return false;
                break;
            }
            case OP_TEX: {
                if (!TexLoad(ins, error))
                    return false;
                break;
            }
            case OP_TEXLDL:
            case OP_TEXLDD: {
                QF_SRC(s0, 0);
                if (ins.src.size() < 2 || ins.src[1].type != REG_SAMPLER) {
                    error = Fmt("shader token %zu: sampler expected", ins.word);
                    return false;
                }
                // Vertex programs use the vertex-stage samplers. texldl takes its level of detail
                // from coordinate w; texldd takes its gradients from sources 2 and 3.
                std::string smp = Sampler(ins.src[1].num, TEX_2D, !pixel_);
                const char* c = CoordSwz(SamplerType(ins.src[1].num, !pixel_));
                std::string v;
                if (ins.op == OP_TEXLDL) {
                    v = "textureLod(" + smp + ", (" + s0 + ")." + c + ", (" + s0 + ").w)";
                } else {
                    QF_SRC(s1, 2); QF_SRC(s2, 3);
                    v = "textureGrad(" + smp + ", (" + s0 + ")." + c + ", (" + s1 + ")." + c + ", (" + s2 + ")." + c + ")";
                }
                if (!Write(ins, v, error, false)) return false;
                break;
            }
            case OP_TEXKILL: {
                std::string v;
                // Model 1 ignores the mask and tests xyz; the fragment is discarded when any
                // tested component is negative.
                uint32_t mask = (ins.dst.token >> kWriteMaskShift) & 0xF;
                if (ins.dst.type == REG_TEXTURE && pixel_) {
                    usedTex_.insert(ins.dst.num);
                    v = Fmt("qf_v_tex%u", ins.dst.num);
                    if (sm1_)
                        mask = 0x7;
                } else if (ins.dst.type == REG_TEMP) {
                    maxTemp_ = std::max(maxTemp_, ins.dst.num + 1);
                    v = Fmt("r%u", ins.dst.num);
                    if (sm1_)
                        mask = 0x7;
                } else {
                    error = Fmt("shader token %zu: invalid texkill register", ins.word);
                    return false;
                }
                if (mask == 0)
                    break;
                std::string m = MaskString(mask);
                if (m.size() == 1)
                    Line("if (" + v + "." + m + " < 0.0) discard;");
                else
                    Line("if (any(lessThan(" + v + "." + m + ", vec" + std::to_string(m.size()) + "(0.0)))) discard;");
                break;
            }
            case OP_TEXCOORD: {
                std::string v;
                // ps_1_4 texcrd copies a source's xyz with w set to 1; earlier models copy texture
                // coordinate set N clamped to 0..1, also with w = 1.
                if (model_ == 0x104) {
                    QF_SRC(s0, 0);
                    v = "vec4((" + s0 + ").xyz, 1.0)";
                } else {
                    usedTex_.insert(ins.dst.num);
                    v = Fmt("vec4(clamp(qf_v_tex%u.xyz, 0.0, 1.0), 1.0)", ins.dst.num);
                }
                if (!Write(ins, v, error, false)) return false;
                break;
            }
            case OP_TEXDEPTH:
                writesDepth_ = true;
                maxTemp_ = std::max(maxTemp_, ins.dst.num + 1);
                // The depth is r.x / r.y clamped to 0..1, and 1.0 when r.y is 0.
                Line(Fmt("oDepth = vec4(r%u.y == 0.0 ? 1.0 : clamp(r%u.x / r%u.y, 0.0, 1.0));", ins.dst.num,
                         ins.dst.num, ins.dst.num));
                break;
            case OP_BEM: {
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                usesBump_ = true;
                // Uses the bump matrix of stage dst & 7 on s1.xy and adds it to s0.xy; zw of the
                // result are 0.
                unsigned st = ins.dst.num & 7;
                std::string m = Fmt("qf_ps_bumpenv[%u]", st);
                std::string v = "vec4((" + s0 + ").x + " + m + ".x * (" + s1 + ").x + " + m + ".z * (" + s1 +
                                ").y, (" + s0 + ").y + " + m + ".y * (" + s1 + ").x + " + m + ".w * (" + s1 +
                                ").y, 0.0, 0.0)";
                if (!Write(ins, v, error)) return false;
                break;
            }
            case OP_TEXBEM:
            case OP_TEXBEML:
            case OP_TEXREG2AR:
            case OP_TEXREG2GB:
            case OP_TEXREG2RGB:
            case OP_TEXM3x2PAD:
            case OP_TEXM3x2TEX:
            case OP_TEXM3x3PAD:
            case OP_TEXM3x3TEX:
            case OP_TEXM3x3SPEC:
            case OP_TEXM3x3VSPEC:
            case OP_TEXM3x3:
            case OP_TEXM3x2DEPTH:
            case OP_TEXDP3:
            case OP_TEXDP3TEX:
                if (!TexOps1x(ins, padU, padV, error))
                    return false;
                break;
            case OP_IF: {
                if (ins.src.empty()) return false;
                std::string c = Cond(ins.src[0], error, ins.word);
                if (c.empty()) return false;
                Line("if (" + c + ") {");
                ++indent_;
                blockStack.push_back(0);
                break;
            }
            case OP_IFC: {
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                const char* op = CmpOp(ins.control & 7);
                if (!op) { error = Fmt("shader token %zu: invalid comparison", ins.word); return false; }
                Line("if ((" + s0 + ").x " + op + " (" + s1 + ").x) {");
                ++indent_;
                blockStack.push_back(0);
                break;
            }
            case OP_ELSE:
                // else is valid only directly inside an if block.
                if (blockStack.empty() || blockStack.back() != 0) {
                    error = Fmt("shader token %zu: else without if", ins.word);
                    return false;
                }
                --indent_;
                Line("} else {");
                ++indent_;
                break;
            case OP_ENDIF:
            case OP_ENDREP:
            case OP_ENDLOOP: {
                // Kind codes: 0 if, 1 rep, 2 loop. rep and loop open two braces (an outer scope
                // for their counters, then the for), so they close two, and endloop restores aL
                // between the two while qf_saved_aL is still in scope.
                int want = ins.op == OP_ENDIF ? 0 : ins.op == OP_ENDREP ? 1 : 2;
                if (blockStack.empty() || blockStack.back() != want) {
                    error = Fmt("shader token %zu: unmatched end of block", ins.word);
                    return false;
                }
                blockStack.pop_back();
                --indent_;
                Line("}");
                if (want == 2) {
                    Line(Fmt("aL = qf_saved_aL%u;", loopIds.back()));
                    loopIds.pop_back();
                }
                if (want != 0) {
                    --indent_;
                    Line("}");
                }
                break;
            }
            case OP_REP: {
                if (ins.src.empty() || ins.src[0].type != REG_CONSTINT) {
                    error = Fmt("shader token %zu: rep needs an integer register", ins.word);
                    return false;
                }
                // counter makes qf_nK and qf_kK unique, so nested and successive reps do not
                // clash.
                unsigned k = counter++;
                Line("{");
                ++indent_;
                // Direct3D runs at most 255 iterations
                Line(Fmt("int qf_n%u = clamp(%s.x, 0, 255);", k, IntReg(ins.src[0].num).c_str()));
                Line(Fmt("for (int qf_k%u = 0; qf_k%u < qf_n%u; ++qf_k%u) {", k, k, k, k));
                ++indent_;
                blockStack.push_back(1);
                break;
            }
            case OP_LOOP: {
                if (ins.src.size() < 2 || ins.src[1].type != REG_CONSTINT) {
                    error = Fmt("shader token %zu: loop needs aL and an integer register", ins.word);
                    return false;
                }
                usesAL_ = true;
                unsigned k = counter++;
                std::string iv = IntReg(ins.src[1].num);
                Line("{");
                ++indent_;
                // aL is saved so code after the loop, including an enclosing loop, sees its
                // earlier value. It starts at i.y and steps by i.z for i.x iterations clamped to
                // 0..255; i = (3, 0, 2, 0) runs with aL 0, 2, 4 and restores aL afterwards.
                Line(Fmt("int qf_saved_aL%u = aL;", k));
                Line(Fmt("ivec4 qf_i%u = %s;", k, iv.c_str()));
                Line(Fmt("aL = qf_i%u.y;", k));
                Line(Fmt("for (int qf_k%u = 0; qf_k%u < clamp(qf_i%u.x, 0, 255); ++qf_k%u, aL += qf_i%u.z) {", k, k,
                         k, k, k));
                ++indent_;
                blockStack.push_back(2);
                loopIds.push_back(k);
                break;
            }
            case OP_BREAK:
                // A plain GLSL break leaves the innermost rep or loop.
                Line("break;");
                break;
            case OP_BREAKC: {
                QF_SRC(s0, 0); QF_SRC(s1, 1);
                const char* op = CmpOp(ins.control & 7);
                if (!op) { error = Fmt("shader token %zu: invalid comparison", ins.word); return false; }
                Line("if ((" + s0 + ").x " + op + " (" + s1 + ").x) break;");
                break;
            }
            case OP_BREAKP: {
                if (ins.src.empty()) return false;
                std::string c = Cond(ins.src[0], error, ins.word);
                if (c.empty()) return false;
                Line("if (" + c + ") break;");
                break;
            }
            case OP_CALL:
            case OP_CALLNZ: {
                if (ins.src.empty() || ins.src[0].type != REG_LABEL) {
                    error = Fmt("shader token %zu: call needs a label", ins.word);
                    return false;
                }
                // Labels are resolved after the pass, so a call may come before its label.
                calledLabels_.insert(ins.src[0].num);
                std::string call = Fmt("qf_sub%u();", ins.src[0].num);
                if (ins.op == OP_CALLNZ) {
                    if (ins.src.size() < 2) return false;
                    std::string c = Cond(ins.src[1], error, ins.word);
                    if (c.empty()) return false;
                    call = "if (" + c + ") " + call;
                }
                Line(call);
                break;
            }
            case OP_RET:
                // In the body this returns from qf_body and in a subroutine from qf_subN; either
                // way the entry point still writes the outputs afterwards.
                Line("return;");
                break;
            case OP_LABEL: {
                // Every instruction after a label goes into that subroutine's text; cur_ never
                // switches back to body_.
                if (!blockStack.empty()) {
                    error = Fmt("shader token %zu: label inside a block", ins.word);
                    return false;
                }
                if (ins.src.empty() || ins.src[0].type != REG_LABEL) {
                    error = Fmt("shader token %zu: label needs a label register", ins.word);
                    return false;
                }
                uint32_t l = ins.src[0].num;
                if (subs_.count(l)) {
                    error = Fmt("shader token %zu: label l%u defined twice", ins.word, l);
                    return false;
                }
                subs_[l] = std::string();
                cur_ = &subs_[l];
                break;
            }
            default:
                error = Fmt("shader token %zu: instruction %u is not supported", ins.word, ins.op);
                return false;
            }
            // Any helper that stored an error while still returning text stops generation here.
            if (!error.empty())
                return false;
            // close the co-issue group after its second instruction
            if (ins.coissue && coOpen) {
                --indent_;
                Line("}");
                coOpen = false;
                alias_.clear();
                pendingAlias_.clear();
            }
        }
        if (!blockStack.empty()) {
            error = "unterminated flow-control block";
            return false;
        }
        // Every called label must have been defined somewhere in the stream.
        for (uint32_t l : calledLabels_) {
            if (!subs_.count(l)) {
                error = Fmt("call of undefined label l%u", l);
                return false;
            }
        }
        Assemble();
        return true;
#undef QF_SRC
#undef QF_SCALAR
    }

    // Three forms by model. ps_1_0..1_3 "tex tN" samples stage N at coordinate set N. ps_1_4
    // "texld rN" samples stage N at its source. Later models take the sampler from source 1 and
    // honour the project and bias flags.
    bool TexLoad(const Ins& ins, std::string& error)
    {
        std::string v;
        if (pixel_ && model_ <= 0x103) {  // tex tN: stage N at texture coordinate N
            unsigned n = ins.dst.num;
            usedTex_.insert(n);
            std::string smp = Sampler(n, TEX_2D, false);
            const char* c = CoordSwz(SamplerType(n, false));
            // The stage's projected flag divides the coordinate: the device
            // defines QF_TEXPROJ<N> after the #version line when it is set.
            usesTexProj_ = true;
            v = Fmt("texture(%s, QF_TEXPROJ%u(qf_v_tex%u).%s)", smp.c_str(), n, n, c);
        } else if (pixel_ && model_ == 0x104) {  // texld rN, tM/rM: stage N
            if (ins.src.empty())
                return false;
            std::string s0 = Src(ins.src[0], error, ins.word);
            if (s0.empty())
                return false;
            unsigned n = ins.dst.num;
            std::string smp = Sampler(n, TEX_2D, false);
            const char* c = CoordSwz(SamplerType(n, false));
            v = "texture(" + smp + ", (" + s0 + ")." + c + ")";
        } else {
            if (ins.src.size() < 2 || ins.src[1].type != REG_SAMPLER) {
                error = Fmt("shader token %zu: sampler expected", ins.word);
                return false;
            }
            std::string s0 = Src(ins.src[0], error, ins.word);
            if (s0.empty())
                return false;
            unsigned n = ins.src[1].num;
            std::string smp = Sampler(n, TEX_2D, !pixel_);
            const char* c = CoordSwz(SamplerType(n, !pixel_));
            // project divides the coordinate by its w; bias passes w as texture()'s bias argument.
            if (ins.control & (kTexldProject >> kControlShift))
                v = "texture(" + smp + ", (" + s0 + ")." + c + " / (" + s0 + ").w)";
            else if (ins.control & (kTexldBias >> kControlShift))
                v = "texture(" + smp + ", (" + s0 + ")." + c + ", (" + s0 + ").w)";
            else
                v = "texture(" + smp + ", (" + s0 + ")." + c + ")";
        }
        return Write(ins, v, error, false);
    }

    // The texture-addressing instructions of ps_1_1 .. ps_1_3.
    bool TexOps1x(const Ins& ins, std::string& padU, std::string& padV, std::string& error)
    {
        // Each of these reads coordinate set dst (0..3) and src0 as a vector; dot is that
        // coordinate's xyz dotted with src0.xyz, one row of the matrix.
        if (ins.src.empty())
            return false;
        unsigned n = ins.dst.num;
        if (n >= 4) {
            error = Fmt("shader token %zu: texture register out of range", ins.word);
            return false;
        }
        usedTex_.insert(n);
        std::string s0 = Src(ins.src[0], error, ins.word);
        if (s0.empty())
            return false;
        std::string row = Fmt("qf_v_tex%u.xyz", n);
        std::string dot = "dot(" + row + ", (" + s0 + ").xyz)";
        std::string v;
        switch (ins.op) {
        case OP_TEXBEM:
        case OP_TEXBEML: {
            usesBump_ = true;
            std::string m = Fmt("qf_ps_bumpenv[%u]", n);
            std::string smp = Sampler(n, TEX_2D, false);
            v = Fmt("texture(%s, qf_v_tex%u.xy + vec2(", smp.c_str(), n) + m + ".x * (" + s0 + ").x + " + m +
                ".z * (" + s0 + ").y, " + m + ".y * (" + s0 + ").x + " + m + ".w * (" + s0 + ").y))";
            if (ins.op == OP_TEXBEML)
                v = "(" + v + " * vec4(vec3(clamp((" + s0 + Fmt(").z * qf_ps_bumplum[%u].x + qf_ps_bumplum[%u].y, 0.0, 1.0)), 1.0))", n, n);
            break;
        }
        case OP_TEXREG2AR:
            v = "texture(" + Sampler(n, TEX_2D, false) + ", (" + s0 + ").wx)";
            break;
        case OP_TEXREG2GB:
            v = "texture(" + Sampler(n, TEX_2D, false) + ", (" + s0 + ").yz)";
            break;
        case OP_TEXREG2RGB: {
            std::string smp = Sampler(n, TEX_2D, false);
            v = "texture(" + smp + ", (" + s0 + ")." + CoordSwz(SamplerType(n, false)) + ")";
            break;
        }
        case OP_TEXM3x2PAD:
        case OP_TEXM3x3PAD:
            // The first pad goes to padU and the second to padV; each keeps its dot in a local
            // float qf_padN for the finishing instruction.
            if (padU.empty())
                padU = Fmt("qf_pad%u", n);
            else
                padV = Fmt("qf_pad%u", n);
            Line(Fmt("float qf_pad%u = ", n) + dot + ";");
            return true;
        case OP_TEXM3x2TEX:
        case OP_TEXM3x2DEPTH:
            // texm3x2tex samples at (pad, own dot); texm3x2depth writes pad / own dot into depth,
            // clamped to 0..1 and 1.0 when the divisor is 0.
            if (padU.empty()) {
                error = Fmt("shader token %zu: texm3x2 without its pad", ins.word);
                return false;
            }
            if (ins.op == OP_TEXM3x2TEX) {
                v = "texture(" + Sampler(n, TEX_2D, false) + ", vec2(" + padU + ", " + dot + "))";
            } else {
                writesDepth_ = true;
                Line("{ float qf_w = " + dot + "; oDepth = vec4(qf_w == 0.0 ? 1.0 : clamp(" + padU +
                     " / qf_w, 0.0, 1.0)); }");
                v = "vec4(" + padU + ", " + dot + ", 0.0, 0.0)";
            }
            padU.clear();
            break;
        case OP_TEXM3x3TEX:
        case OP_TEXM3x3:
        case OP_TEXM3x3SPEC:
        case OP_TEXM3x3VSPEC: {
            // Needs both pads and dst >= 2, because the vspec form reads coordinate sets n-2 and
            // n-1.
            if (padU.empty() || padV.empty() || n < 2) {
                error = Fmt("shader token %zu: texm3x3 without its pads", ins.word);
                return false;
            }
            std::string nrm = "vec3(" + padU + ", " + padV + ", " + dot + ")";
            if (ins.op == OP_TEXM3x3) {
                v = "vec4(" + nrm + ", 1.0)";
            } else if (ins.op == OP_TEXM3x3TEX) {
                v = "texture(" + Sampler(n, TEX_CUBE, false) + ", " + nrm + ")";
            } else {
                std::string eye;
                if (ins.op == OP_TEXM3x3SPEC) {
                    if (ins.src.size() < 2)
                        return false;
                    std::string s1 = Src(ins.src[1], error, ins.word);
                    if (s1.empty())
                        return false;
                    eye = "(" + s1 + ").xyz";
                } else {
                    usedTex_.insert(n - 2);
                    usedTex_.insert(n - 1);
                    // The eye vector is gathered from the w components of the three coordinate
                    // sets.
                    eye = Fmt("vec3(qf_v_tex%u.w, qf_v_tex%u.w, qf_v_tex%u.w)", n - 2, n - 1, n);
                }
                Line("{");
                ++indent_;
                Line("vec3 qf_n = " + nrm + "; vec3 qf_e = " + eye + ";");
                // Reflects the eye vector about the normal: r = 2n(n.e)/(n.n) - e, with the
                // divisor kept above zero.
                Line("vec3 qf_r = 2.0 * qf_n * dot(qf_n, qf_e) / max(dot(qf_n, qf_n), 1e-30) - qf_e;");
                std::string smp = Sampler(n, TEX_CUBE, false);
                --indent_;
                v = "texture(" + smp + ", qf_r)";
                // the write below must see qf_r: emit it inside the braces
                ++indent_;
                if (!Write(ins, v, error, false))
                    return false;
                --indent_;
                Line("}");
                padU.clear();
                padV.clear();
                return true;
            }
            padU.clear();
            padV.clear();
            break;
        }
        case OP_TEXDP3TEX:
            v = "texture(" + Sampler(n, TEX_2D, false) + ", vec2(" + dot + ", 0.0))";
            break;
        case OP_TEXDP3:
            v = "vec4(" + dot + ")";
            break;
        default:
            return false;
        }
        return Write(ins, v, error, false);
    }

    // ---------------------------------------------------------------- final text
    // Varying slot of a declared usage (vs_3_0 outputs, ps_3_0 inputs).
    std::string VaryingOf(const Decl& d, const std::vector<Decl>& all)
    {
        // Colour 0..1, texture coordinate 0..7 and fog 0 keep fixed varyings. Every other usage
        // takes the texture slots that no declared texture coordinate uses, in declaration order;
        // vertex position 0 and point size are skipped. Both stages map the same way only when
        // they declare the same extra usages in the same order.
        if (d.usage == shaderlink::kColor && d.index < 2)
            return Fmt("qf_v_color%u", d.index);
        if (d.usage == shaderlink::kTexCoord && d.index < 8)
            return Fmt("qf_v_tex%u", d.index);
        if (d.usage == shaderlink::kFog && d.index == 0)
            return "qf_v_fog";
        // other usages take the free texture slots in declaration order
        std::set<unsigned> taken;
        for (const Decl& o : all) {
            if (o.usage == shaderlink::kTexCoord && o.index < 8)
                taken.insert(o.index);
        }
        // With texcoord0 and normal0 declared, slot 0 is taken, so normal0 becomes qf_v_tex1; past
        // slot 7 the result is empty.
        unsigned slot = 0;
        for (const Decl& o : all) {
            if ((o.usage == shaderlink::kColor && o.index < 2) || (o.usage == shaderlink::kTexCoord && o.index < 8) ||
                (o.usage == shaderlink::kFog && o.index == 0) || (!pixel_ && o.usage == shaderlink::kPosition && o.index == 0) ||
                (!pixel_ && o.usage == shaderlink::kPSize))
                continue;
            while (slot < 8 && taken.count(slot))
                ++slot;
            if (&o == &d || (o.reg == d.reg && o.usage == d.usage && o.index == d.index))
                return slot < 8 ? Fmt("qf_v_tex%u", slot) : std::string();
            ++slot;
        }
        return std::string();
    }

    // Emits the final text in dependency order: version, vertex prologue, helpers, uniforms, def
    // constants, relative-access helpers, samplers, register globals, I/O globals, subroutine
    // prototypes, qf_body, subroutine bodies, then the entry point that runs pre, qf_body and
    // post.
    void Assemble()
    {
        std::string g;
        g += "#version 330 core\n";
        // Only vertex programs get the shared prologue. The helpers that follow return infinity or
        // minus infinity for a zero input, work on absolute values, clamp the lit exponent, and
        // return a huge scale from normalize for a zero vector.
        if (!pixel_)
            g += shaderlink::VertexPrologue();
        // helpers with Direct3D's special cases
        g += "const float qf_inf = uintBitsToFloat(0x7F800000u);\n"
             "float qf_rcp(float x) { return x == 0.0 ? qf_inf : 1.0 / x; }\n"
             "float qf_rsq(float x) { x = abs(x); return x == 0.0 ? qf_inf : inversesqrt(x); }\n"
             "float qf_log(float x) { x = abs(x); return x == 0.0 ? -qf_inf : log2(x); }\n"
             "float qf_pow(float x, float y) { x = abs(x); return x == 0.0 ? (y == 0.0 ? 1.0 : (y > 0.0 ? 0.0 : qf_inf)) : exp2(y * log2(x)); }\n"
             "vec4 qf_nrm(vec4 v) { float d = dot(v.xyz, v.xyz); return v * (d == 0.0 ? 3.402823466e38 : inversesqrt(d)); }\n"
             "vec4 qf_lit(vec4 s) {\n"
             "    vec4 d = vec4(1.0, 0.0, 0.0, 1.0);\n"
             "    float p = clamp(s.w, -127.9961, 127.9961);\n"
             "    if (s.x > 0.0) { d.y = s.x; if (s.y > 0.0) d.z = exp2(p * log2(s.y)); }\n"
             "    return d;\n"
             "}\n"
             "vec4 qf_expp1(float w) { float f = floor(w); return vec4(exp2(f), w - f, exp2(w), 1.0); }\n"
             "vec4 qf_logp1(float w) {\n"
             "    float v = abs(w);\n"
             "    if (v == 0.0) return vec4(-qf_inf, 1.0, -qf_inf, 1.0);\n"
             "    float e = floor(log2(v));\n"
             "    return vec4(e, v / exp2(e), log2(v), 1.0);\n"
             "}\n"
             "vec4 qf_dz(vec4 v) { return vec4(v.xy / v.z, v.zw); }\n"
             "vec4 qf_dw(vec4 v) { return vec4(v.xy / v.w, v.zw); }\n";

        std::string cp = CPrefix();
        // With relative constant access any index may be read, so the whole range is declared;
        // otherwise only up to the highest index read.
        unsigned floatCount = constRelative_ ? (pixel_ ? 224u : 256u) : maxConst_;
        if (floatCount)
            g += Fmt("uniform vec4 %sc[%u];\n", cp.c_str(), floatCount);
        if (maxInt_)
            g += Fmt("uniform ivec4 %si[%u];\n", cp.c_str(), maxInt_);
        if (maxBool_)
            g += Fmt("uniform bool %sb[%u];\n", cp.c_str(), maxBool_);
        if (usesBump_)
            g += "uniform vec4 qf_ps_bumpenv[8];\nuniform vec4 qf_ps_bumplum[8];\n";
        // Identity defaults for stages 0..3 under #ifndef, so a define inserted after the #version
        // line wins.
        if (usesTexProj_)
            for (unsigned i = 0; i < 4; ++i)
                g += Fmt("#ifndef QF_TEXPROJ%u\n#define QF_TEXPROJ%u(c) (c)\n#endif\n", i, i);
        // The interface tells the caller the array sizes it has to upload.
        iface_.floatConstants = floatCount;
        iface_.intConstants = maxInt_;
        iface_.boolConstants = maxBool_;
        for (const auto& d : defF_)
            g += Fmt("const vec4 qf_def_c%u = vec4(%s, %s, %s, %s);\n", d.first, FloatLit(d.second.v[0]).c_str(),
                     FloatLit(d.second.v[1]).c_str(), FloatLit(d.second.v[2]).c_str(), FloatLit(d.second.v[3]).c_str());
        // Def constants win over uniforms, and indices outside the declared range read zero; the
        // clamp keeps the array index itself in range.
        if (constRelative_) {
            g += "vec4 qf_c_rel(int i) {\n";
            for (const auto& d : defF_)
                g += Fmt("    if (i == %u) return qf_def_c%u;\n", d.first, d.first);
            g += Fmt("    return (i >= 0 && i < %u) ? %sc[clamp(i, 0, %u)] : vec4(0.0);\n}\n", floatCount, cp.c_str(),
                     floatCount - 1);
        }
        // samplers
        auto samplerDecl = [&](const std::map<uint32_t, SamplerTex>& used, bool vertexStage) {
            for (const auto& s : used) {
                const char* type = s.second == TEX_CUBE ? "samplerCube" : s.second == TEX_VOLUME ? "sampler3D" : "sampler2D";
                g += Fmt("uniform %s %s%u;\n", type, vertexStage ? "qf_vs_s" : "qf_s", s.first);
                iface_.samplers.push_back({static_cast<uint8_t>(s.first),
                                           s.second == TEX_CUBE ? shaderlink::SamplerType::kCube
                                           : s.second == TEX_VOLUME ? shaderlink::SamplerType::kVolume
                                                                    : shaderlink::SamplerType::k2D,
                                           vertexStage});
            }
        };
        samplerDecl(usedSamplers_, false);
        samplerDecl(usedVsSamplers_, true);

        // registers
        if (Ps1())
            maxTemp_ = std::max(maxTemp_, 1u);  // r0 is the colour of pixel 1.x programs
        for (unsigned r = 0; r < maxTemp_; ++r)
            g += Fmt("vec4 r%u = vec4(0.0);\n", r);
        if (!pixel_)
            g += "ivec4 a0 = ivec4(0);\n";
        // aL is declared in every program, whether or not a loop uses it.
        g += "int aL = 0;\n";
        if (usesP0_)
            g += "bvec4 p0 = bvec4(false);\n";
        std::string pre, post;  // main: inputs to registers, registers to outputs
        if (!pixel_)
            AssembleVertexIo(g, pre, post);
        else
            AssemblePixelIo(g, pre, post);

        // subroutines
        for (const auto& s : subs_)
            g += Fmt("void qf_sub%u();\n", s.first);
        g += "void qf_body()\n{\n" + body_ + "}\n";
        for (const auto& s : subs_)
            g += Fmt("void qf_sub%u()\n{\n", s.first) + s.second + "}\n";
        // The pixel entry point is named qf_ps_main rather than main.
        g += pixel_ ? "void qf_ps_main()\n{\n" : "void main()\n{\n";
        g += pre;
        g += "    qf_body();\n";
        g += post;
        g += "}\n";
        glsl_ = std::move(g);
    }

    // Vertex inputs are declared as attributes by usage, and registers are filled from them in
    // pre. Before vs_3_0, outputs are the fixed oPos/oD/oT/fog/point-size registers; in vs_3_0
    // they are o registers routed by their declarations.
    void AssembleVertexIo(std::string& g, std::string& pre, std::string& post)
    {
        // inputs by declaration
        std::set<std::pair<unsigned, unsigned>> declaredAttr;
        for (const Decl& d : inDecls_) {
            std::string name = shaderlink::InputName(d.usage, d.index);
            // Several declarations with the same usage and index share one attribute.
            if (declaredAttr.insert({d.usage, d.index}).second) {
                g += "in vec4 " + name + ";\n";
                iface_.inputs.push_back({d.usage, d.index});
            }
        }
        std::set<unsigned> inputRegs;
        for (unsigned v : usedInputs_)
            inputRegs.insert(v);
        if (usesInputRel_) {
            for (const Decl& d : inDecls_)
                inputRegs.insert(d.reg);
        }
        // Registers default to (0, 0, 0, 1); when several declarations name the same register,
        // each assigns in turn and the last one wins.
        for (unsigned v : inputRegs) {
            g += Fmt("vec4 v%u = vec4(0.0, 0.0, 0.0, 1.0);\n", v);
            for (const Decl& d : inDecls_) {
                if (d.reg == v)
                    pre += Fmt("    v%u = %s;\n", v, shaderlink::InputName(d.usage, d.index).c_str());
            }
        }
        // These always exist, since post reads o_pos for gl_Position whether or not the program
        // writes it.
        g += "vec4 o_pos = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 o_fog = vec4(0.0);\nvec4 o_pts = vec4(1.0);\n";
        if (model_ < 0x300) {
            for (unsigned c : writtenColor_) {
                g += Fmt("vec4 oD%u = vec4(0.0);\nout vec4 qf_v_color%u;\n", c, c);
                // Colours are clamped to 0..1 when passed on.
                post += Fmt("    qf_v_color%u = clamp(oD%u, 0.0, 1.0);\n", c, c);
            }
            for (unsigned t : writtenTexOut_) {
                g += Fmt("vec4 oT%u = vec4(0.0, 0.0, 0.0, 1.0);\n", t);
                // oT registers beyond 7 exist as variables but are not passed to the pixel stage.
                if (t < 8) {
                    g += Fmt("out vec4 qf_v_tex%u;\n", t);
                    post += Fmt("    qf_v_tex%u = oT%u;\n", t, t);
                }
            }
            if (writesFog_) {
                g += "out float qf_v_fog;\n";
                post += "    qf_v_fog = o_fog.x;\n";
            }
            if (writesPts_) {
                post += "    gl_PointSize = o_pts.x;\n";
                iface_.writesPointSize = true;
            }
            post += "    gl_Position = qf_fixup(o_pos);\n";
            return;
        }
        // vs_3_0: o registers by declaration
        std::set<unsigned> regs(writtenOut_.begin(), writtenOut_.end());
        for (const Decl& d : outDecls_)
            regs.insert(d.reg);
        for (unsigned r : regs)
            g += Fmt("vec4 o%u = vec4(0.0, 0.0, 0.0, 1.0);\n", r);
        std::set<std::string> declared;
        bool wrotePos = false;
        for (const Decl& d : outDecls_) {
            // first is the lowest of x, y, z set in the declaration mask, or 3 (w) when none is;
            // scalar outputs read it, so a mask of 0x2 reads y.
            int first = 0;
            while (first < 3 && !(d.mask & (1u << first)))
                ++first;
            if (d.usage == shaderlink::kPosition && d.index == 0) {
                post += Fmt("    gl_Position = qf_fixup(o%u);\n", d.reg);
                wrotePos = true;
                continue;
            }
            if (d.usage == shaderlink::kPSize) {
                post += Fmt("    gl_PointSize = o%u.%c;\n", d.reg, kComp[first]);
                iface_.writesPointSize = true;
                continue;
            }
            std::string var = VaryingOf(d, outDecls_);
            if (var.empty())
                continue;  // no slot left: Direct3D would fail to link such a pair as well
            if (var == "qf_v_fog") {
                if (declared.insert(var).second)
                    g += "out float qf_v_fog;\n";
                post += Fmt("    qf_v_fog = o%u.%c;\n", d.reg, kComp[first]);
            } else {
                if (declared.insert(var).second)
                    g += "out vec4 " + var + ";\n";
                post += Fmt("    %s = o%u;\n", var.c_str(), d.reg);
            }
        }
        // Without a declared position output, the fixed o_pos register still feeds gl_Position.
        if (!wrotePos)
            post += "    gl_Position = qf_fixup(o_pos);\n";
    }

    // Declares pixel inputs and outputs: colours and texture coordinates before ps_3_0,
    // declaration-driven varyings in ps_3_0, vPos/vFace, colour outputs and depth. declare() emits
    // each varying only once however many registers read it.
    void AssemblePixelIo(std::string& g, std::string& pre, std::string& post)
    {
        std::set<std::string> declared;
        auto declare = [&](const std::string& decl, const std::string& var) {
            if (declared.insert(var).second)
                g += decl;
        };
        if (model_ < 0x300) {
            for (unsigned v : usedInputs_) {
                // Before ps_3_0, only v0 and v1 exist, and they are the two colours.
                if (v < 2) {
                    declare(Fmt("in vec4 qf_v_color%u;\n", v), Fmt("qf_v_color%u", v));
                    g += Fmt("vec4 v%u;\n", v);
                    pre += Fmt("    v%u = qf_v_color%u;\n", v, v);
                }
            }
            for (unsigned t : usedTex_) {
                if (t < 8)
                    declare(Fmt("in vec4 qf_v_tex%u;\n", t), Fmt("qf_v_tex%u", t));
            }
            // ps_1_0..1_3 keep writable tN copies, loaded from their coordinates only when the
            // coordinate set is used.
            if (sm1_ && model_ < 0x104) {
                for (unsigned t = 0; t < maxTReg_; ++t) {
                    g += Fmt("vec4 t%u = vec4(0.0);\n", t);
                    if (usedTex_.count(t))
                        pre += Fmt("    t%u = qf_v_tex%u;\n", t, t);
                }
            }
        } else {
            std::set<unsigned> regs(usedInputs_.begin(), usedInputs_.end());
            for (const Decl& d : inDecls_)
                regs.insert(d.reg);
            for (unsigned v : regs)
                g += Fmt("vec4 v%u = vec4(0.0);\n", v);
            for (const Decl& d : inDecls_) {
                std::string var = VaryingOf(d, inDecls_);
                if (var.empty())
                    continue;
                // An empty declaration mask counts as all four components.
                std::string m = MaskString(d.mask ? d.mask : 0xF);
                if (var == "qf_v_fog") {
                    declare("in float qf_v_fog;\n", var);
                    pre += Fmt("    v%u.%s = vec4(qf_v_fog).%s;\n", d.reg, m.c_str(), m.c_str());
                } else {
                    declare(std::string(d.centroid ? "centroid " : "") + "in vec4 " + var + ";\n", var);
                    pre += Fmt("    v%u.%s = %s.%s;\n", d.reg, m.c_str(), var.c_str(), m.c_str());
                }
            }
            // Selects among the registers used or declared, returning zero for any other index.
            if (usesInputRel_) {
                g += "vec4 qf_in_rel(int i) {\n";
                for (unsigned v : regs)
                    g += Fmt("    if (i == %u) return v%u;\n", v, v);
                g += "    return vec4(0.0);\n}\n";
            }
        }
        if (usesVPos_ || usesVFace_) {
            g += "vec4 qf_vpos = vec4(0.0);\nvec4 qf_vface = vec4(0.0);\n";
            // Direct3D 9 puts pixel centres on integer coordinates
            pre += "    qf_vpos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
            pre += "    qf_vface = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        }
        // outputs
        if (sm1_) {
            g += "layout(location = 0) out vec4 qf_out_color0;\n";
            post += "    qf_out_color0 = r0;\n";
        } else {
            std::set<unsigned> colors(writtenColor_.begin(), writtenColor_.end());
            colors.insert(0);
            for (unsigned c : colors) {
                g += Fmt("vec4 oC%u = vec4(0.0);\nlayout(location = %u) out vec4 qf_out_color%u;\n", c, c, c);
                post += Fmt("    qf_out_color%u = oC%u;\n", c, c);
            }
        }
        if (writesDepth_) {
            g += "vec4 oDepth = vec4(0.0);\n";
            // Depth starts as the fragment's own depth, so a program that skips the write keeps
            // it; the output is clamped to 0..1.
            pre += "    oDepth = vec4(gl_FragCoord.z);\n";
            post += "    gl_FragDepth = clamp(oDepth.x, 0.0, 1.0);\n";
            iface_.writesDepth = true;
        }
        // temps may have grown (ps_1_x output): declared in Assemble before this call
    }

    // Four raw 32-bit words of a def or defi, read as float or integer bits where they are
    // printed.
    struct array4 {
        uint32_t v[4];
    };

    // The token stream is not owned and must outlive the Translator.
    const uint32_t* t_;
    size_t n_;
    uint32_t version_ = 0;
    bool pixel_ = false;
    bool sm1_ = false;
    unsigned model_ = 0;
    std::vector<Ins> code_;
    bool haveGlslBlock_ = false;
    std::vector<uint32_t> glslPayload_;

    std::map<uint32_t, array4> defF_;
    std::map<uint32_t, array4> defI_;
    std::map<uint32_t, bool> defB_;
    // samplerTypes_ holds dcl'd types; usedSamplers_ and usedVsSamplers_ hold the samplers
    // actually sampled, with the type fixed at first use.
    std::map<uint32_t, uint8_t> samplerTypes_;
    std::vector<Decl> inDecls_, outDecls_;
    std::map<uint32_t, SamplerTex> usedSamplers_, usedVsSamplers_;
    std::set<unsigned> usedInputs_, usedTex_, writtenColor_, writtenTexOut_, writtenOut_, calledLabels_;
    // Highest index used plus one for each register kind, so each is also the count that Assemble
    // declares.
    unsigned maxTemp_ = 0, maxConst_ = 0, maxInt_ = 0, maxBool_ = 0, maxTReg_ = 0;
    bool constRelative_ = false, usesInputRel_ = false, usesP0_ = false, usesAL_ = false, usesBump_ = false;
    bool usesTexProj_ = false;  // ps_1_x tex reads go through QF_TEXPROJ<N>
    bool usesVPos_ = false, usesVFace_ = false;
    bool writesPos_ = false, writesFog_ = false, writesPts_ = false, writesDepth_ = false;
    std::map<std::string, std::string> alias_, pendingAlias_;  // co-issue snapshots

    std::string body_;
    std::map<uint32_t, std::string> subs_;
    // Points at body_ or at a subs_ entry; std::map nodes stay put when later labels insert
    // entries, so the pointer remains valid.
    std::string* cur_ = nullptr;
    // Starts at one level, the inside of qf_body or qf_subN.
    int indent_ = 1;
    std::string glsl_;
    // Describes the translated stage (constant counts, samplers, inputs, point size and depth
    // writes) for the caller.
    shaderlink::StageInterface iface_;
};

// Translations by token content: the device creates the same shaders again
// after a reset.
class TranslationCache {
public:
    // The lookup runs under the lock and returns a shared pointer, which keeps the entry alive
    // even if Store clears the map meanwhile.
    std::shared_ptr<const TranslatedStage> Find(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    // An existing entry with the same key is replaced.
    void Store(const std::string& key, std::shared_ptr<const TranslatedStage> stage)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (map_.size() >= kMaxEntries)
            map_.clear();  // a bound, not an eviction policy: the set of shaders is small
        map_[key] = std::move(stage);
    }

private:
    static constexpr size_t kMaxEntries = 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const TranslatedStage>> map_;
};

// Function-local static, constructed once on first call (C++11 makes that initialization
// thread-safe) and shared by every translation.
TranslationCache& Cache()
{
    static TranslationCache cache;
    return cache;
}

}  // namespace

// The cache key is the raw bytes of all tokenCount words, so identical streams share one
// translation, and a hit copies the cached stage into out. Failures are not cached, and a failing
// step that left no message gets a generic one. The stage is copied into the cache before being
// moved to out.
bool TranslateBytecode(const uint32_t* tokens, size_t tokenCount, TranslatedStage& out, std::string& error)
{
    error.clear();
    if (!tokens || tokenCount == 0) {
        error = "no shader tokens";
        return false;
    }
    std::string key(reinterpret_cast<const char*>(tokens), tokenCount * 4);
    if (auto hit = Cache().Find(key)) {
        out = *hit;
        return true;
    }
    Translator tr(tokens, tokenCount);
    TranslatedStage st;
    if (!tr.Run(st, error)) {
        if (error.empty())
            error = "malformed shader";
        return false;
    }
    auto stored = std::make_shared<const TranslatedStage>(st);
    Cache().Store(key, stored);
    out = std::move(st);
    return true;
}

}  // namespace shader
}  // namespace qf
