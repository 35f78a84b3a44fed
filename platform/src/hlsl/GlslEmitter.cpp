/*
 * Turns the SPIR-V of an HLSL shader into GLSL 330 source that reads its constants and samplers
 * the way shader model 2 and 3 registers lay them out. SPIRV-Cross first emits GLSL after uniform
 * blocks, samplers and stage inputs and outputs have been renamed to fixed placeholders; later
 * text passes rely on those names. Used block members are then given float registers and rewritten
 * into accessor calls on one vec4 array, samplers get numbered register names, and interface
 * declarations become plain globals fed from fixed attribute and varying names. The compiled main
 * is renamed qf_hlsl_main and wrapped by a generated entry point that copies inputs before the
 * call and outputs after it. Constants, sampler bindings, vertex inputs, register count and depth
 * or point-size writes are recorded in the CompileResult.
 */
#include "hlsl/GlslEmitter.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <spirv_glsl.hpp>

namespace qf {
namespace hlsl {

namespace {

using shaderlink::SamplerType;
using shaderlink::Usage;

// Register file sizes. A constant placed past the float limit is an error, vertex shaders may use
// only the first four sampler registers, and at most eight texture-coordinate varyings exist.
constexpr unsigned kVertexFloatRegisters = 256;
constexpr unsigned kPixelFloatRegisters = 224;
constexpr unsigned kSamplerRegisters = 16;
constexpr unsigned kVertexSamplerRegisters = 4;
constexpr unsigned kTexSlots = 8;

// The cast to unsigned char keeps isalnum defined for bytes above 127.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces whole-identifier occurrences of `from` with `to`.
std::string ReplaceIdent(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        // A hit that touches an identifier character on either side is part of a longer name and
        // is copied unchanged, so replacing "qf_hs_1" leaves "qf_hs_12" alone.
        size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        bool before = hit > 0 && IsIdentChar(text[hit - 1]);
        bool after = hit + from.size() < text.size() && IsIdentChar(text[hit + from.size()]);
        out.append(text, pos, hit - pos);
        out += (before || after) ? from : to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Counts only whole-identifier hits: counting "qf_G1" in "qf_G1.x + qf_G10" gives 1, since the "."
// ends the first match and "0" extends the second.
size_t CountIdent(const std::string& text, const std::string& ident)
{
    size_t n = 0;
    for (size_t pos = text.find(ident); pos != std::string::npos; pos = text.find(ident, pos + 1)) {
        bool before = pos > 0 && IsIdentChar(text[pos - 1]);
        bool after = pos + ident.size() < text.size() && IsIdentChar(text[pos + ident.size()]);
        if (!before && !after)
            ++n;
    }
    return n;
}

// Swizzle that narrows a vec4 to n components, e.g. 3 gives ".xyz"; 0 and 4 or more give "" and
// keep the whole value.
const char* Swizzle(unsigned n)
{
    static const char* const kSwizzles[] = {"", ".x", ".xy", ".xyz", ""};
    return kSwizzles[n > 4 ? 4 : n];
}

// GLSL name of an n-component type of the given base: ('i', 3) is "ivec3", ('u', 1) is "uint", any
// other base is float.
std::string VecType(char base, unsigned n)
{
    const char* prefix = base == 'i' ? "i" : base == 'u' ? "u" : "";
    if (n == 1)
        return base == 'i' ? "int" : base == 'u' ? "uint" : "float";
    return std::string(prefix) + "vec" + std::to_string(n);
}

// GLSL spells matrices as mat<columns>x<rows> and shortens square ones, so (3, 3) is "mat3" and
// (4, 3) is "mat4x3".
std::string MatType(unsigned columns, unsigned rows)
{
    if (columns == rows)
        return "mat" + std::to_string(columns);
    return "mat" + std::to_string(columns) + "x" + std::to_string(rows);
}

// One member of a uniform block as SPIRV-Cross reports it. access is the text the compiled GLSL
// uses for it and accessor the function that replaces that text; perElement is the number of vec4
// registers one array element occupies; supported is cleared for types that cannot be laid out in
// registers, and used is set when the compiled text reads the member.
struct Member {
    unsigned block = 0;
    std::string name;
    std::string access;  // "qf_G<k>.<name>"
    std::string accessor;
    ConstantInfo info;
    char base = 'f';        // 'f', 'i', 'u'
    bool declaredBool = false;
    bool supported = true;
    std::string glslType;   // element type in GLSL
    unsigned perElement = 1;
    bool used = false;
};

// GLSL expression of one element of `m` whose first register is `b`.
std::string ElementExpr(const Member& m, const std::string& regs, const std::string& b)
{
    // Text of register k past the base: with b "b" and k 2 this is "qf_vs_c[b + 2]"; k 0 adds no
    // offset.
    auto reg = [&](unsigned k) { return regs + "[" + b + (k ? " + " + std::to_string(k) : std::string()) + "]"; };
    const ConstantInfo& c = m.info;
    // Scalars and vectors sit in one register and are read through a swizzle; integers are
    // converted by constructor, and bools compare each component against 0.0, so a scalar bool at
    // c5 reads "uint(qf_ps_c[5].x != 0.0)".
    if (c.rows == 1) {
        std::string v = reg(0) + Swizzle(c.cols);
        if (m.base == 'f')
            return v;
        if (m.base == 'u' && m.declaredBool) {
            if (c.cols == 1)
                return "uint(" + v + " != 0.0)";
            return VecType('u', c.cols) + "(notEqual(" + v + ", " + VecType('f', c.cols) + "(0.0)))";
        }
        return VecType(m.base, c.cols) + "(" + v + ")";
    }
    std::string args;
    // With info.rows 4 and info.cols 3, the row-major form reads four registers through ".xyz" as
    // the four columns of a mat4x3, while the other form reads three registers through ".xyzw",
    // builds a mat3x4 and transposes it, so both yield the member's glslType.
    if (c.rowMajor) {
        for (unsigned r = 0; r < c.rows; ++r)
            args += (r ? ", " : "") + reg(r) + Swizzle(c.cols);
        return MatType(c.rows, c.cols) + "(" + args + ")";
    }
    for (unsigned k = 0; k < c.cols; ++k)
        args += (k ? ", " : "") + reg(k) + Swizzle(c.rows);
    return "transpose(" + MatType(c.cols, c.rows) + "(" + args + "))";
}

// Rewrites every "qf_G<k>.<member>" of text into accessor calls.
bool RewriteAccess(const std::string& text, const std::vector<Member>& members, std::string& out,
                   std::string& error, int depth = 0)
{
    if (depth > 32) {
        error = "constant index nesting too deep";
        return false;
    }
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t hit = text.find("qf_G", pos);
        // A "qf_G" that ends another identifier is copied through together with those four
        // characters and scanning resumes after them.
        if (hit == std::string::npos || (hit > 0 && IsIdentChar(text[hit - 1]))) {
            size_t stop = hit == std::string::npos ? text.size() : hit + 4;
            out.append(text, pos, stop - pos);
            pos = stop;
            continue;
        }
        const Member* found = nullptr;
        // The boundary check stops "qf_G0.a" from matching the start of "qf_G0.ab"; the first
        // member that matches is used.
        for (const Member& m : members) {
            if (text.compare(hit, m.access.size(), m.access) == 0 &&
                (hit + m.access.size() >= text.size() || !IsIdentChar(text[hit + m.access.size()]))) {
                found = &m;
                break;
            }
        }
        out.append(text, pos, hit - pos);
        // Not a known member access, such as the block instance itself: emit the prefix unchanged
        // and keep scanning after it.
        if (!found) {
            out += "qf_G";
            pos = hit + 4;
            continue;
        }
        size_t after = hit + found->access.size();
        if (found->info.elements == 0) {
            out += found->accessor + "()";
            pos = after;
            continue;
        }
        // Counts bracket depth so that "qf_G0.a[qf_G0.b[1]]" closes at the outer bracket, not at
        // the first "]".
        if (after < text.size() && text[after] == '[') {
            int level = 0;
            size_t close = after;
            for (; close < text.size(); ++close) {
                if (text[close] == '[')
                    ++level;
                else if (text[close] == ']' && --level == 0)
                    break;
            }
            if (close >= text.size()) {
                error = "unbalanced index of constant " + found->name;
                return false;
            }
            std::string inner;
            if (!RewriteAccess(text.substr(after + 1, close - after - 1), members, inner, error, depth + 1))
                return false;
            // The accessor takes an int, so the rewritten index is converted whatever its type.
            out += found->accessor + "(int(" + inner + "))";
            pos = close + 1;
            continue;
        }
        // The whole array: rebuild it element by element.
        out += found->glslType + "[" + std::to_string(found->info.elements) + "](";
        for (unsigned e = 0; e < found->info.elements; ++e)
            out += (e ? ", " : "") + found->accessor + "(" + std::to_string(e) + ")";
        out += ")";
        pos = after;
    }
    return true;
}

// One stage input or output, or one element of an interface array. placeholder is the GLSL
// expression that names it in the compiled text, and base and size give its element type and
// component count.
struct IoVar {
    spirv_cross::ID id = 0;
    std::string placeholder;
    std::string semantic;
    unsigned location = 0;
    char base = 'f';
    unsigned size = 4;
};

// Narrows a vec4 attribute or varying to the value's own type, e.g. size 2 with base 'i' gives
// "ivec2(src.xy)".
std::string FromVec4(const IoVar& v, const std::string& src)
{
    std::string s = src + Swizzle(v.size);
    if (v.base == 'f')
        return s;
    return VecType(v.base, v.size) + "(" + s + ")";
}

// Widens a value to vec4 with 0 for missing components and 1 in w: a vec2 becomes "vec4(x, 0.0,
// 1.0)", that is (x.x, x.y, 0, 1); non-float values are converted to float first.
std::string ToVec4(const IoVar& v)
{
    std::string x = v.base == 'f' ? v.placeholder : VecType('f', v.size) + "(" + v.placeholder + ")";
    switch (v.size) {
    case 1: return "vec4(" + x + ", 0.0, 0.0, 1.0)";
    case 2: return "vec4(" + x + ", 0.0, 1.0)";
    case 3: return "vec4(" + x + ", 1.0)";
    default: return x;
    }
}

// Booleans are counted as unsigned; every type other than Int, UInt and Boolean counts as float.
char BaseOf(const spirv_cross::SPIRType& t)
{
    if (t.basetype == spirv_cross::SPIRType::Int)
        return 'i';
    if (t.basetype == spirv_cross::SPIRType::UInt || t.basetype == spirv_cross::SPIRType::Boolean)
        return 'u';
    return 'f';
}

// Static globals are skipped; the first non-static global with the name is returned.
const GlobalDecl* FindGlobal(const ScanResult& scan, const std::string& name)
{
    for (const GlobalDecl& g : scan.globals)
        if (g.name == name && !g.isStatic)
            return &g;
    return nullptr;
}

// The semantic n indices on from the one given: ("TEXCOORD1", 2) is
// "TEXCOORD3", ("COLOR", 1) is "COLOR1" - the semantic of an array element.
std::string SemanticPlus(const std::string& semantic, unsigned n) {
    // At most two trailing digits count as the start index, which also keeps stoul in range.
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    const unsigned first = digits < semantic.size() && semantic.size() - digits <= 2
                               ? static_cast<unsigned>(std::stoul(semantic.substr(digits)))
                               : 0;
    return semantic.substr(0, digits) + std::to_string(first + n);
}

// Varying slot of an interface semantic: "qf_v_color0", "qf_v_tex3", "qf_v_fog" or "" (other).
std::string FixedVarying(const std::string& semantic)
{
    Usage usage;
    unsigned index;
    if (!ParseSemantic(semantic, usage, index))
        return std::string();
    if (usage == shaderlink::kColor && index < 2)
        return "qf_v_color" + std::to_string(index);
    if (usage == shaderlink::kTexCoord && index < kTexSlots)
        return "qf_v_tex" + std::to_string(index);
    if (usage == shaderlink::kFog && index == 0)
        return "qf_v_fog";
    return std::string();
}

// Varying names of the stage's interface, in declaration order; the others
// take the next free texture slots, as the device's linker expects.
bool AssignVaryings(const std::vector<IoVar>& vars, std::vector<std::string>& names, std::string& error)
{
    names.assign(vars.size(), std::string());
    std::set<std::string> taken;
    // The first pass reserves every fixed slot before any free slot is handed out, so an unnamed
    // semantic cannot take a slot a later TEXCOORD needs.
    for (size_t i = 0; i < vars.size(); ++i) {
        names[i] = FixedVarying(vars[i].semantic);
        // ParseSemantic ignores case, so "COLOR0" and "color0" collide here.
        if (!names[i].empty() && !taken.insert(names[i]).second) {
            error = "semantic " + vars[i].semantic + " used twice";
            return false;
        }
    }
    unsigned next = 0;
    // Free slots go out in vars order: TEXCOORD0, NORMAL, TEXCOORD2 give qf_v_tex0, qf_v_tex1,
    // qf_v_tex2; the same semantics in the same order therefore get the same names in both stages.
    // next never moves back, because taken only grows.
    for (size_t i = 0; i < vars.size(); ++i) {
        if (!names[i].empty())
            continue;
        while (next < kTexSlots && taken.count("qf_v_tex" + std::to_string(next)))
            ++next;
        if (next >= kTexSlots) {
            error = "too many interpolated values (semantic " + vars[i].semantic + ")";
            return false;
        }
        names[i] = "qf_v_tex" + std::to_string(next);
        taken.insert(names[i]);
    }
    return true;
}

std::string StripIoDeclarations(const std::string& text)
{
    // Group 5 captures "type qf_hin_3;" or "type qf_hout_0[2];", so the layout, interpolation
    // qualifiers and in or out are dropped and the value becomes a plain global that the generated
    // entry point assigns.
    static const std::regex decl(
        "^[ \\t]*(layout\\([^)]*\\)[ \\t]*)?((flat|noperspective|centroid|smooth)[ \\t]+)*(in|out)[ \\t]+"
        "([A-Za-z0-9_]+[ \\t]+qf_h(in|out)_[0-9]+(\\[[0-9]+\\])?;)[ \\t]*$");
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        std::smatch m;
        // The substring test avoids running the regex on lines that cannot match.
        if (line.find("qf_h") != std::string::npos && std::regex_match(line, m, decl))
            out += m[5].str();
        else
            out += line;
        // Newlines are put back between lines only, so the text keeps whether it ended with one.
        if (end < text.size())
            out += '\n';
        pos = end + 1;
    }
    return out;
}

// Removes "... uniform qf_GB<k> ... } qf_G<k>;".
void RemoveBlock(std::string& text, unsigned k)
{
    // Erases from the start of the line holding the block's "uniform qf_GB<k>" through "}
    // qf_G<k>;" and its newline; if either marker is absent the text is left unchanged.
    std::string head = "uniform qf_GB" + std::to_string(k);
    size_t at = text.find(head);
    if (at == std::string::npos)
        return;
    size_t lineStart = text.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::string tail = "} qf_G" + std::to_string(k) + ";";
    size_t end = text.find(tail, at);
    if (end == std::string::npos)
        return;
    end += tail.size();
    if (end < text.size() && text[end] == '\n')
        ++end;
    text.erase(lineStart, end - lineStart);
}

}  // namespace

// "(line,col): " of the first declaration with the given semantic, for
// messages about it; empty when the text does not show it.
static std::string At(const ScanResult& scan, const std::string& semantic) {
    // Returns the position of the first identifier that follows a ":" token and equals the
    // semantic, ignoring case.
    const std::vector<Token>& t = scan.tokens;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i].kind == Token::kIdent && t[i - 1].kind == Token::kPunct && t[i - 1].text == ":" &&
            strcasecmp(t[i].text.c_str(), semantic.c_str()) == 0)
            return "(" + std::to_string(t[i].line) + "," + std::to_string(t[i].col) + "): ";
    return std::string();
}

bool ParseSemantic(const std::string& semantic, Usage& usage, unsigned& index)
{
    // Upper-cased, then trailing digits split off as the index: "texcoord12" gives TEXCOORD and
    // 12, "SV_Target1" gives the colour usage with index 1.
    std::string s;
    for (char c : semantic)
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    // An empty or all-digit semantic has no name and is rejected.
    if (s.empty() || digits == 0)
        return false;
    std::string name = s.substr(0, digits);
    index = 0;
    if (digits < s.size()) {
        // More than two index digits is rejected, so the index stays below 100 and stoul cannot
        // throw.
        if (s.size() - digits > 2)
            return false;
        index = static_cast<unsigned>(std::stoul(s.substr(digits)));
    }
    static const struct {
        const char* name;
        Usage usage;
    } kNames[] = {
        {"POSITION", shaderlink::kPosition}, {"SV_POSITION", shaderlink::kPosition},
        {"BLENDWEIGHT", shaderlink::kBlendWeight}, {"BLENDINDICES", shaderlink::kBlendIndices},
        {"NORMAL", shaderlink::kNormal}, {"PSIZE", shaderlink::kPSize}, {"TEXCOORD", shaderlink::kTexCoord},
        {"TANGENT", shaderlink::kTangent}, {"BINORMAL", shaderlink::kBinormal},
        {"TESSFACTOR", shaderlink::kTessFactor}, {"POSITIONT", shaderlink::kPositionT},
        {"COLOR", shaderlink::kColor}, {"SV_TARGET", shaderlink::kColor}, {"FOG", shaderlink::kFog},
        {"DEPTH", shaderlink::kDepth}, {"SV_DEPTH", shaderlink::kDepth}, {"SAMPLE", shaderlink::kSample},
    };
    // Names are compared whole, so "POSITIONT" is not read as POSITION followed by something else;
    // an unlisted name returns false.
    for (const auto& n : kNames) {
        if (name == n.name) {
            usage = n.usage;
            return true;
        }
    }
    return false;
}

// spirv is taken by value and moved into the compiler. Each error path sets error and returns
// false.
bool EmitGlsl(std::vector<uint32_t> spirv, const ScanResult& scan, CompileResult& result, std::string& error)
{
    const bool pixel = result.pixel;
    const std::string regs = pixel ? "qf_ps_c" : "qf_vs_c";
    const unsigned regLimit = pixel ? kPixelFloatRegisters : kVertexFloatRegisters;
    std::vector<Member> members;
    struct SamplerVar {
        std::string name;
        std::string placeholder;
        SamplerType type;
    };
    std::vector<SamplerVar> samplers;
    std::vector<IoVar> inputs, outputs;
    std::string text;
    size_t blockCount = 0;
    try {
        spirv_cross::CompilerGLSL comp(std::move(spirv));
        spirv_cross::CompilerGLSL::Options options = comp.get_common_options();
        // Desktop GLSL 330 without Vulkan semantics or the 420pack extension, so SPIRV-Cross emits
        // plain uniform blocks and in or out variables that the passes below recognise.
        options.version = 330;
        options.es = false;
        options.enable_420pack_extension = false;
        options.vulkan_semantics = false;
        options.separate_shader_objects = false;
        comp.set_common_options(options);
        spirv_cross::ShaderResources res = comp.get_shader_resources();
        // Only combined image samplers and uniform blocks have a register form; separate textures,
        // samplers and storage resources are rejected.
        if (!res.separate_images.empty() || !res.separate_samplers.empty() || !res.storage_buffers.empty() ||
            !res.storage_images.empty()) {
            error = "texture objects and buffers are not available in shader model 2 and 3";
            return false;
        }
        blockCount = res.uniform_buffers.size();
        // Each block is renamed to qf_G<k> with type qf_GB<k>, the names RemoveBlock and
        // RewriteAccess search for; binding and set decorations are dropped so no binding layout
        // is printed for them.
        for (size_t k = 0; k < res.uniform_buffers.size(); ++k) {
            const spirv_cross::Resource& ub = res.uniform_buffers[k];
            comp.set_name(ub.id, "qf_G" + std::to_string(k));
            comp.set_name(ub.base_type_id, "qf_GB" + std::to_string(k));
            comp.unset_decoration(ub.id, spv::DecorationBinding);
            comp.unset_decoration(ub.id, spv::DecorationDescriptorSet);
            const spirv_cross::SPIRType& bt = comp.get_type(ub.base_type_id);
            for (uint32_t m = 0; m < bt.member_types.size(); ++m) {
                Member mem;
                mem.block = static_cast<unsigned>(k);
                mem.name = comp.get_member_name(ub.base_type_id, m);
                const spirv_cross::SPIRType& mt = comp.get_type(bt.member_types[m]);
                mem.info.name = mem.name;
                mem.base = BaseOf(mt);
                // Integers and bools share the int kind; a member is treated as bool only when its
                // base is 'u' and the HLSL global's type text starts with "bool".
                mem.info.base = mem.base == 'f' ? BaseType::kFloat : BaseType::kInt;
                const GlobalDecl* g = FindGlobal(scan, mem.name);
                if (mem.base == 'u' && g && g->type.compare(0, 4, "bool") == 0) {
                    mem.declaredBool = true;
                    mem.info.base = BaseType::kBool;
                }
                // Structs, arrays of arrays, vectors over four and non-float matrices are marked
                // here and only reported if the member is used.
                if (mt.basetype == spirv_cross::SPIRType::Struct || mt.array.size() > 1 || mt.vecsize > 4 ||
                    mt.columns > 4 || (mt.columns > 1 && mem.base != 'f'))
                    mem.supported = false;
                mem.info.elements = mt.array.empty() ? 0u : mt.array[0];
                // Arrays whose size is not a literal, or is zero, cannot be laid out in registers.
                if (!mt.array.empty() && (!mt.array_size_literal[0] || mt.array[0] == 0))
                    mem.supported = false;
                if (mt.columns > 1) {
                    // A SPIR-V type with more than one column is a matrix; info.rows takes its
                    // column count and info.cols its vector size.
                    mem.info.rows = mt.columns;
                    mem.info.cols = mt.vecsize;
                    // glslang swaps the sense of the majorness decoration
                    // along with rows and columns.
                    mem.info.rowMajor = !comp.has_member_decoration(ub.base_type_id, m, spv::DecorationRowMajor);
                    mem.glslType = MatType(mem.info.rows, mem.info.cols);
                    // With info.rows 4 and info.cols 3, one element takes 4 registers when
                    // rowMajor is set and 3 otherwise, matching the registers ElementExpr reads.
                    mem.perElement = mem.info.rowMajor ? mem.info.rows : mem.info.cols;
                } else {
                    mem.info.rows = 1;
                    mem.info.cols = mt.vecsize;
                    mem.glslType = VecType(mem.base, mt.vecsize);
                }
                // access is the form RewriteAccess looks for in the compiled text; accessor names
                // the function that replaces it.
                mem.access = "qf_G" + std::to_string(k) + "." + mem.name;
                mem.accessor = "qf_c" + std::to_string(k) + "_" + mem.name;
                members.push_back(mem);
            }
        }
        // Each sampler is renamed qf_hs_<k> so its uses can be counted and renamed after
        // compilation; cube images map to kCube, 3D images to kVolume, all others to k2D.
        for (size_t k = 0; k < res.sampled_images.size(); ++k) {
            const spirv_cross::Resource& si = res.sampled_images[k];
            SamplerVar s;
            s.name = comp.get_name(si.id);
            s.placeholder = "qf_hs_" + std::to_string(k);
            const spirv_cross::SPIRType& t = comp.get_type(si.type_id);
            if (!t.array.empty()) {
                error = "sampler arrays are not supported (" + s.name + ")";
                return false;
            }
            s.type = t.image.dim == spv::DimCube ? SamplerType::kCube
                   : t.image.dim == spv::Dim3D   ? SamplerType::kVolume
                                                 : SamplerType::k2D;
            comp.set_name(si.id, s.placeholder);
            comp.unset_decoration(si.id, spv::DecorationBinding);
            comp.unset_decoration(si.id, spv::DecorationDescriptorSet);
            samplers.push_back(s);
        }
        // Gathers one stage's inputs or outputs into vars, renamed to prefix<k> and sorted by
        // location.
        auto collect = [&](const spirv_cross::SmallVector<spirv_cross::Resource>& list, const char* prefix,
                           std::vector<IoVar>& vars) -> bool {
            for (size_t k = 0; k < list.size(); ++k) {
                IoVar v;
                v.id = list[k].id;
                // The HLSL semantic comes from the GOOGLE semantic decoration, the location from
                // the Location decoration.
                v.semantic = comp.get_decoration_string(v.id, spv::DecorationHlslSemanticGOOGLE);
                v.location = comp.get_decoration(v.id, spv::DecorationLocation);
                const spirv_cross::SPIRType& t = comp.get_type(list[k].type_id);
                // Arrays of scalars or vectors (float2 J[3] : TEXCOORD1) take
                // one semantic index per element, from the one declared.
                const bool array =
                    t.array.size() == 1 && t.array_size_literal[0] && t.array[0] >= 1 && t.array[0] <= 16;
                // Matrices, structs, other arrays and vectors over four are rejected; the message
                // carries the source position when At finds the semantic.
                if (t.columns > 1 || (!t.array.empty() && !array) ||
                    t.basetype == spirv_cross::SPIRType::Struct || t.vecsize > 4) {
                    error = At(scan, v.semantic) + "interface value " + v.semantic +
                            " must be a scalar or a vector";
                    return false;
                }
                v.base = BaseOf(t);
                v.size = t.vecsize;
                const std::string decl = std::string(prefix) + std::to_string(k);
                comp.set_name(v.id, decl);
                comp.unset_decoration(v.id, spv::DecorationLocation);
                if (!array) {
                    v.placeholder = decl;
                    vars.push_back(v);
                    continue;
                }
                // float2 J[3] : TEXCOORD1 at location 4 gives J[0] TEXCOORD1 at 4, J[1] TEXCOORD2
                // at 5 and J[2] TEXCOORD3 at 6.
                for (unsigned e = 0; e < t.array[0]; ++e) {
                    IoVar ev = v;
                    ev.placeholder = decl + "[" + std::to_string(e) + "]";
                    ev.semantic = SemanticPlus(v.semantic, e);
                    ev.location = v.location + e;
                    vars.push_back(ev);
                }
            }
            // Stable, so values with equal locations keep their resource order.
            std::stable_sort(vars.begin(), vars.end(),
                             [](const IoVar& a, const IoVar& b) { return a.location < b.location; });
            // The compiler may split an array into one value per element,
            // each with the array's semantic and its own location: element
            // n takes the semantic index n places on.
            std::map<std::string, unsigned> firstLocation;
            // Semantics are compared ignoring case; the lowest location holding one is its base.
            // Two values "TEXCOORD1" at locations 2 and 3 become TEXCOORD1 and TEXCOORD2, while a
            // value at the same location as the base is left as it is.
            for (IoVar& v : vars) {
                std::string upper;
                for (char c : v.semantic)
                    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                auto seen = firstLocation.emplace(upper, v.location);
                if (seen.second || v.location <= seen.first->second) continue;
                v.semantic = SemanticPlus(v.semantic, v.location - seen.first->second);
            }
            return true;
        };
        if (!collect(res.stage_inputs, "qf_hin_", inputs) || !collect(res.stage_outputs, "qf_hout_", outputs))
            return false;
        // SPIRV-Cross reports failures by exception, caught below together with any other
        // std::exception from this block.
        text = comp.compile();
    } catch (const std::exception& e) {
        error = std::string("GLSL generation failed: ") + e.what();
        return false;
    }

    // ---- constants ----
    std::vector<bool> taken(regLimit, false);
    // A member counts as used only if its block instance appears as a whole identifier and its
    // access text occurs somewhere.
    for (Member& m : members)
        m.used = CountIdent(text, "qf_G" + std::to_string(m.block)) > 0 && text.find(m.access) != std::string::npos;
    // A non-array member counts as one element: a float4[3] needs 3 registers, a matrix with
    // perElement 4 and no array needs 4; the result is never 0.
    auto regsOf = [](const Member& m) { return m.perElement * std::max(1u, m.info.elements); };
    std::vector<Member*> pending;
    for (Member& m : members) {
        if (!m.used)
            continue;
        if (!m.supported) {
            error = "constant '" + m.name + "' has a type shader model 2 and 3 cannot hold";
            return false;
        }
        m.info.regCount = regsOf(m);
        const GlobalDecl* g = FindGlobal(scan, m.name);
        // An explicit register c<n> from the HLSL declaration is kept as written, e.g. c250 with 8
        // registers on a vertex shader ends at 258, past 256, and is rejected.
        if (g && g->regKind == 'c' && g->regIndex >= 0) {
            unsigned first = static_cast<unsigned>(g->regIndex);
            if (first + m.info.regCount > regLimit) {
                error = "constant '" + m.name + "' does not fit at register c" + std::to_string(first);
                return false;
            }
            m.info.reg = first;
            for (unsigned r = first; r < first + m.info.regCount; ++r)
                taken[r] = true;
        } else {
            pending.push_back(&m);
        }
    }
    // First fit in member order: with c0 to c3 taken and 2 registers needed, run reaches 2 at r 5,
    // giving first 4.
    for (Member* m : pending) {
        unsigned run = 0;
        unsigned first = regLimit;
        for (unsigned r = 0; r < regLimit; ++r) {
            run = taken[r] ? 0 : run + 1;
            if (run == m->info.regCount) {
                first = r + 1 - run;
                break;
            }
        }
        // first stays at regLimit when no free run of the needed length exists.
        if (first >= regLimit) {
            error = "too many constants: '" + m->name + "' does not fit in the constant registers";
            return false;
        }
        m->info.reg = first;
        for (unsigned r = first; r < first + m->info.regCount; ++r)
            taken[r] = true;
    }
    // highest ends as one past the last register used and sizes the register array.
    unsigned highest = 0;
    std::string accessors;
    for (const Member& m : members) {
        if (!m.used)
            continue;
        highest = std::max(highest, m.info.reg + m.info.regCount);
        if (m.info.elements == 0) {
            accessors += m.glslType + " " + m.accessor + "() { return " +
                         ElementExpr(m, regs, std::to_string(m.info.reg)) + "; }\n";
        } else {
            // The index is clamped so that reads stay inside the member: at register 10 with 3
            // elements of 4 registers, b is 10 + clamp(i, 0, 2) * 4.
            accessors += m.glslType + " " + m.accessor + "(int i) { int b = " + std::to_string(m.info.reg) +
                         " + clamp(i, 0, " + std::to_string(m.info.elements - 1) + ") * " +
                         std::to_string(m.perElement) + "; return " + ElementExpr(m, regs, "b") + "; }\n";
        }
        result.constants.push_back(m.info);
    }
    std::string declarations;
    // With no used constants no register array is declared and floatConstants is 0.
    if (highest > 0)
        declarations = "uniform vec4 " + regs + "[" + std::to_string(highest) + "];\n" + accessors;
    result.iface.floatConstants = highest;

    // Every member access is about to become an accessor reading the register array, so the block
    // declarations are removed.
    for (unsigned k = 0; k < blockCount; ++k)
        RemoveBlock(text, k);
    std::string rewritten;
    if (!RewriteAccess(text, members, rewritten, error))
        return false;
    text.swap(rewritten);

    // ---- samplers ----
    std::vector<bool> samplerTaken(kSamplerRegisters, false);
    const unsigned samplerLimit = pixel ? kSamplerRegisters : kVertexSamplerRegisters;
    std::vector<int> samplerReg(samplers.size(), -1);
    // A placeholder seen fewer than twice appears only in its declaration, so the sampler is never
    // sampled and gets no register.
    for (size_t k = 0; k < samplers.size(); ++k) {
        if (CountIdent(text, samplers[k].placeholder) < 2)
            continue;
        const GlobalDecl* g = FindGlobal(scan, samplers[k].name);
        // An explicit s<n> register is kept; it must lie below the stage's limit of 16 or 4.
        if (g && g->regKind == 's' && g->regIndex >= 0) {
            if (static_cast<unsigned>(g->regIndex) >= samplerLimit) {
                error = "sampler '" + samplers[k].name + "' bound to a register out of range";
                return false;
            }
            samplerReg[k] = g->regIndex;
            samplerTaken[g->regIndex] = true;
        }
    }
    // Remaining used samplers take the lowest free register in declaration order.
    for (size_t k = 0; k < samplers.size(); ++k) {
        if (samplerReg[k] >= 0 || CountIdent(text, samplers[k].placeholder) < 2)
            continue;
        unsigned r = 0;
        while (r < samplerLimit && samplerTaken[r])
            ++r;
        if (r >= samplerLimit) {
            error = "too many samplers";
            return false;
        }
        samplerReg[k] = static_cast<int>(r);
        samplerTaken[r] = true;
    }
    for (size_t k = 0; k < samplers.size(); ++k) {
        if (samplerReg[k] < 0) {
            // Declared but never sampled: drop the declaration.
            std::regex line("\\n[^\\n]*uniform [A-Za-z0-9]+ " + samplers[k].placeholder + ";");
            text = std::regex_replace(text, line, "");
            continue;
        }
        // Pixel samplers become qf_s<n> and vertex samplers qf_vs_s<n>; each is recorded as a
        // binding and as a one-register constant in the sampler set.
        std::string name = (pixel ? "qf_s" : "qf_vs_s") + std::to_string(samplerReg[k]);
        text = ReplaceIdent(text, samplers[k].placeholder, name);
        shaderlink::SamplerBinding b;
        b.reg = static_cast<uint8_t>(samplerReg[k]);
        b.type = samplers[k].type;
        b.vertexStage = !pixel;
        result.iface.samplers.push_back(b);
        ConstantInfo c;
        c.name = samplers[k].name;
        c.set = RegisterSet::kSampler;
        c.reg = static_cast<unsigned>(samplerReg[k]);
        c.regCount = 1;
        c.samplerType = samplers[k].type;
        result.constants.push_back(c);
    }
    // Ordered by register set, then by register; stable, so ties keep their order.
    std::stable_sort(result.constants.begin(), result.constants.end(), [](const ConstantInfo& a, const ConstantInfo& b) {
        return a.set != b.set ? a.set < b.set : a.reg < b.reg;
    });

    // ---- interface ----
    text = StripIoDeclarations(text);
    std::string ioDecl, before, after;
    if (!pixel) {
        std::set<std::pair<int, unsigned>> seen;
        for (const IoVar& v : inputs) {
            Usage usage;
            unsigned index;
            // Vertex inputs must parse to a usage with index 0 to 15.
            if (!ParseSemantic(v.semantic, usage, index) || index > 15) {
                error = "vertex input semantic '" + v.semantic + "' is not a vertex usage";
                return false;
            }
            // shaderlink::InputName's form, spelt here so that this library
            // does not depend on the device's.
            std::string name = "qf_in_" + std::to_string(static_cast<unsigned>(usage)) + "_" + std::to_string(index);
            // Inputs sharing a semantic share one attribute, declared and recorded once; each
            // value is still assigned from it.
            if (seen.insert({usage, index}).second) {
                ioDecl += "in vec4 " + name + ";\n";
                result.iface.inputs.push_back({usage, static_cast<uint8_t>(index)});
            }
            before += "    " + v.placeholder + " = " + FromVec4(v, name) + ";\n";
        }
        // Position and point size are the rasteriser's, not varyings.
        std::vector<IoVar> varyings;
        bool position = false;
        for (const IoVar& v : outputs) {
            Usage usage;
            unsigned index;
            bool known = ParseSemantic(v.semantic, usage, index);
            // Only a float POSITION0 feeds gl_Position; a second one is an error, and a non-float
            // one is treated as a varying.
            if (known && usage == shaderlink::kPosition && index == 0 && v.base == 'f') {
                if (position) {
                    error = "two outputs with semantic POSITION";
                    return false;
                }
                position = true;
                after += "    gl_Position = " + ToVec4(v) + ";\n";
            } else if (known && usage == shaderlink::kPSize && index == 0) {
                // Point size takes the first component of the value.
                after += "    gl_PointSize = float(" + v.placeholder + (v.size > 1 ? ".x" : "") + ");\n";
            } else {
                varyings.push_back(v);
            }
        }
        outputs.swap(varyings);
        std::vector<std::string> names;
        if (!AssignVaryings(outputs, names, error))
            return false;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const IoVar& v = outputs[i];
            // Fog is a single float varying written from the first component.
            if (names[i] == "qf_v_fog") {
                ioDecl += "out float qf_v_fog;\n";
                after += "    qf_v_fog = float(" + v.placeholder + (v.size > 1 ? ".x" : "") + ");\n";
                continue;
            }
            ioDecl += "out vec4 " + names[i] + ";\n";
            std::string value = ToVec4(v);
            // Colour varyings are clamped to [0, 1] before interpolation.
            if (names[i].compare(0, 10, "qf_v_color") == 0)
                value = "clamp(" + value + ", 0.0, 1.0)";
            after += "    " + names[i] + " = " + value + ";\n";
        }
    } else {
        // Screen position and facing come from the rasteriser.
        std::vector<IoVar> varyings;
        for (const IoVar& v : inputs) {
            std::string sem;
            for (char c : v.semantic)
                sem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A pixel centre at (10.5, 20.5) is reported as (10, 20).
            if (sem == "VPOS" || sem == "SV_POSITION") {
                // Direct3D 9 reports the pixel's top-left corner.
                before += "    " + v.placeholder + " = " + VecType(v.base, v.size) + "(vec4(gl_FragCoord.xy - 0.5, gl_FragCoord.zw)" + Swizzle(v.size) + ");\n";
            } else if (sem == "VFACE") {
                // VFACE is 1 for front faces and -1 for back faces, converted to the value's type.
                before += "    " + v.placeholder + " = " + VecType(v.base, v.size) + "(gl_FrontFacing ? 1.0 : -1.0);\n";
            } else {
                varyings.push_back(v);
            }
        }
        inputs.swap(varyings);
        std::vector<std::string> names;
        if (!AssignVaryings(inputs, names, error))
            return false;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const IoVar& v = inputs[i];
            if (names[i] == "qf_v_fog") {
                ioDecl += "in float qf_v_fog;\n";
                // The scalar fog varying is converted to the value's type by constructor.
                before += "    " + v.placeholder + " = " + VecType(v.base, v.size) + "(qf_v_fog);\n";
                continue;
            }
            ioDecl += "in vec4 " + names[i] + ";\n";
            before += "    " + v.placeholder + " = " + FromVec4(v, names[i]) + ";\n";
        }
        std::set<unsigned> targets;
        for (const IoVar& v : outputs) {
            Usage usage;
            unsigned index;
            // DEPTH0 writes the first component of the value to gl_FragDepth.
            if (ParseSemantic(v.semantic, usage, index) && usage == shaderlink::kDepth && index == 0) {
                after += "    gl_FragDepth = float(" + v.placeholder + (v.size > 1 ? ".x" : "") + ");\n";
                continue;
            }
            // Every other output must be COLOR0 to COLOR3 or SV_Target0 to SV_Target3, each used
            // once; SV_Target2 becomes qf_out_color2 at location 2.
            if (!ParseSemantic(v.semantic, usage, index) || usage != shaderlink::kColor || index > 3 ||
                !targets.insert(index).second) {
                error = "pixel output semantic '" + v.semantic + "' is not a colour target";
                return false;
            }
            std::string name = "qf_out_color" + std::to_string(index);
            ioDecl += "layout(location = " + std::to_string(index) + ") out vec4 " + name + ";\n";
            after += "    " + name + " = " + ToVec4(v) + ";\n";
        }
    }

    // ---- assembly of the text ----
    size_t mainAt = text.find("void main()");
    if (mainAt == std::string::npos) {
        error = "GLSL generation produced no main()";
        return false;
    }
    text.replace(mainAt, 11, "void qf_hlsl_main()");
    std::string header = "#version 330 core\n";
    if (!pixel)
        header += shaderlink::VertexPrologue();
    // The first line of SPIRV-Cross output is its #version line, replaced by header.
    size_t bodyStart = text.find('\n');
    bodyStart = bodyStart == std::string::npos ? text.size() : bodyStart + 1;
    std::string body = text.substr(bodyStart);
    body = std::regex_replace(body, std::regex("#extension GL_ARB_enhanced_layouts : require\\n"), "");
    size_t headerSkip = 0;
    // Leading preprocessor and blank lines stay ahead of the inserted declarations, since GLSL
    // requires extension directives before any declaration.
    while (headerSkip < body.size() && (body[headerSkip] == '#' || body[headerSkip] == '\n')) {
        size_t nl = body.find('\n', headerSkip);
        headerSkip = nl == std::string::npos ? body.size() : nl + 1;
    }
    // Order: version and prologue, remaining directives, register array and accessors, interface
    // declarations, then the compiled code.
    std::string glsl = header + body.substr(0, headerSkip) + "\n" + declarations + ioDecl + body.substr(headerSkip);
    if (!pixel) {
        // The generated vertex main copies inputs, runs the shader, writes outputs and finally
        // passes gl_Position through qf_fixup.
        glsl += "\nvoid main()\n{\n" + before + "    qf_hlsl_main();\n" + after +
                "    gl_Position = qf_fixup(gl_Position);\n}\n";
    } else {
        // The pixel wrapper is named qf_ps_main rather than main.
        glsl += "\nvoid qf_ps_main()\n{\n" + before + "    qf_hlsl_main();\n" + after + "}\n";
    }
    // Both flags are read from the final text, so writes in the shader's own code count as well as
    // the wrapper's.
    result.iface.writesDepth = pixel && CountIdent(glsl, "gl_FragDepth") > 0;
    result.iface.writesPointSize = !pixel && CountIdent(glsl, "gl_PointSize") > 0;
    result.glsl = std::move(glsl);
    return true;
}

}  // namespace hlsl
}  // namespace qf
