/*
 * Builds an effect Program from effect source text. The text is preprocessed with the macros and
 * scanned into globals, techniques and functions. A Builder then turns each non-static global into
 * a parameter with its annotations and initial value, reads its sampler_state blocks, and turns
 * each pass assignment into a state value. Shaders are compiled with hlsl::Compile from the
 * preprocessed text once the effect-only syntax is blanked. Globals that functions write go
 * through static copies, and compile arguments are bound through generated entry points. Any
 * failure appends "(line,col): error X3000" messages and leaves the Program empty.
 */
#include "effect/FxProgram.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "effect/FxStateTable.h"
#include "hlsl/HlslScan.h"

namespace qf {
namespace fx {

namespace {

using hlsl::GlobalDecl;
using hlsl::Token;
using hlsl::TokenRange;

// Only a one-character punctuation token equal to c matches, which is why operators such as "++"
// are recognised elsewhere as adjacent single tokens.
bool IsPunct(const Token& t, char c) { return t.kind == Token::kPunct && t.text.size() == 1 && t.text[0] == c; }

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Formats the "(line,col)" message prefix for token i. An index past the end is clamped to the
// last token, e.g. i = 10 with 4 tokens reports token 3; with no tokens the prefix is (1,1).
std::string At(const std::vector<Token>& t, size_t i)
{
    if (t.empty())
        return "(1,1)";
    const Token& k = t[i < t.size() ? i : t.size() - 1];
    return "(" + std::to_string(k.line) + "," + std::to_string(k.col) + ")";
}

// Type word of a declaration to class, type and shape. False for types that
// are not effect parameters (structs).
bool ParseType(const std::string& word, bool rowMajor, Param& p)
{
    std::string w = Lower(word);
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } kObjects[] = {
        {"texture", D3DXPT_TEXTURE},         {"texture1d", D3DXPT_TEXTURE1D}, {"texture2d", D3DXPT_TEXTURE2D},
        {"texture3d", D3DXPT_TEXTURE3D},     {"texturecube", D3DXPT_TEXTURECUBE}, {"sampler", D3DXPT_SAMPLER},
        {"sampler1d", D3DXPT_SAMPLER1D},     {"sampler2d", D3DXPT_SAMPLER2D}, {"sampler3d", D3DXPT_SAMPLER3D},
        {"samplercube", D3DXPT_SAMPLERCUBE}, {"string", D3DXPT_STRING},
    };
    // Object types must match the whole lowercased word, and they always get one row and one
    // column.
    for (const auto& o : kObjects) {
        if (w == o.name) {
            p.cls = D3DXPC_OBJECT;
            p.type = o.type;
            p.rows = p.cols = 1;
            return true;
        }
    }
    // vector and matrix are shorthands, rewritten before the base lookup.
    if (w == "vector")
        w = "float4";
    else if (w == "matrix")
        w = "float4x4";
    size_t digits = 0;
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } kBases[] = {{"float", D3DXPT_FLOAT}, {"half", D3DXPT_FLOAT}, {"double", D3DXPT_FLOAT},
                  {"int", D3DXPT_INT},     {"uint", D3DXPT_INT},  {"dword", D3DXPT_INT}, {"bool", D3DXPT_BOOL}};
    bool found = false;
    for (const auto& b : kBases) {
        size_t n = std::strlen(b.name);
        // A base matches only as a whole prefix followed by nothing or a digit, so "float3"
        // matches float with "3" left over while "floaty" matches nothing. half and double map to
        // D3DXPT_FLOAT; uint and dword map to D3DXPT_INT.
        if (w.compare(0, n, b.name) == 0 && (w.size() == n || std::isdigit(static_cast<unsigned char>(w[n])))) {
            p.type = b.type;
            digits = n;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    // The leftover digits choose the shape: "" is a scalar, "3" a 1x3 vector, and "4x3" a matrix
    // of 4 rows and 3 columns whose class follows rowMajor. Any other suffix, such as "5" or "2x",
    // rejects the type.
    std::string dims = w.substr(digits);
    if (dims.empty()) {
        p.cls = D3DXPC_SCALAR;
        p.rows = p.cols = 1;
    } else if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
        p.cls = D3DXPC_VECTOR;
        p.rows = 1;
        p.cols = static_cast<unsigned>(dims[0] - '0');
    } else if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' &&
               dims[2] <= '4') {
        p.cls = rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS;
        p.rows = static_cast<unsigned>(dims[0] - '0');
        p.cols = static_cast<unsigned>(dims[2] - '0');
    } else {
        return false;
    }
    return true;
}

// Numbers (and true/false) of an initializer, in order, as the slots of the
// parameter they initialise (integers exact).
std::vector<float> ReadNumbers(const std::vector<Token>& t, TokenRange r, const Param& p) {
    std::vector<float> v;
    // A run of '-' tokens toggles the sign for the next number, so "- -2" reads as 2. Any other
    // token, comma or brace included, clears it.
    bool negative = false;
    for (size_t i = r.begin; i < r.end && i < t.size(); ++i) {
        if (IsPunct(t[i], '-')) {
            negative = !negative;
            continue;
        }
        if (t[i].kind == Token::kNumber) {
            const double d = std::strtod(t[i].text.c_str(), nullptr);
            // Integer slots go through a 64-bit integer cut to 32 bits, so "-5" negates in
            // unsigned arithmetic and ends as the int32 -5. Values outside about ±9.2e18 become 0.
            if (p.IsInteger()) {
                // Hex colours above 0x7fffffff wrap to the integer's bits.
                const long long n = d >= -9.2e18 && d <= 9.2e18 ? static_cast<long long>(d) : 0;
                const uint32_t u = static_cast<uint32_t>(negative ? 0 - static_cast<unsigned long long>(n)
                                                                  : static_cast<unsigned long long>(n));
                v.push_back(p.SlotFromInt(static_cast<int32_t>(u)));
            } else {
                v.push_back(static_cast<float>(negative ? -d : d));
            }
        } else if (t[i].kind == Token::kIdent && (t[i].text == "true" || t[i].text == "false")) {
            v.push_back(p.SlotFromInt(t[i].text == "true" ? 1 : 0));
        }
        negative = false;
    }
    return v;
}

// Holds references to the scan, the preprocessed text (which it edits in place), the Program being
// filled and the message log. Run appends to out_ and to the builder's own lists, so one instance
// serves one build.
class Builder {
public:
    Builder(hlsl::ScanResult& scan, std::string& text, Program& out, std::string& messages, bool rowMajor,
            std::vector<hlsl::Macro> macros)
        : scan_(scan), t_(scan.tokens), text_(text), out_(out), messages_(messages), rowMajor_(rowMajor),
          macros_(std::move(macros))
    {
    }

    bool Run()
    {
        // Shader-variable globals are only recorded here. Static globals, and globals whose type
        // ParseType rejects, never become parameters, and their text is left as it is.
        for (const GlobalDecl& g : scan_.globals) {
            const std::string type = Lower(g.type);
            if (type == "vertexshader" || type == "pixelshader") {
                if (!ReadShaderObject(g, type == "pixelshader"))
                    return false;
                continue;
            }
            if (g.isStatic)
                continue;
            Param p;
            // An explicit row_major on the global wins. Otherwise the build-wide setting applies
            // unless the global says column_major.
            if (!ParseType(g.type, g.rowMajor || (rowMajor_ && !g.columnMajor), p))
                continue;
            p.name = g.name;
            p.semantic = g.semantic;
            p.elements = g.arraySize;
            if (!g.annotations.Empty() && !ReadAnnotations(g.annotations, p.annotations))
                return false;
            // paramsToBlank_ stays index-aligned with out_.params: entry k is the declaration of
            // parameter k, and the initialiser, blanking and global-copy steps all rely on this.
            paramsToBlank_.push_back(&g);
            out_.params.push_back(p);
        }
        // Initialisers after all parameters exist: sampler_state blocks name textures.
        for (size_t k = 0; k < out_.params.size(); ++k) {
            if (!ReadInitializer(*paramsToBlank_[k], out_.params[k]))
                return false;
        }
        // Blanking must come before any technique is read, because ReadShader compiles text_, and
        // text_ must no longer hold technique blocks, annotations or initialisers by then.
        BlankEffectSyntax();
        for (const hlsl::TechniqueDecl& td : scan_.techniques) {
            Technique tech;
            tech.name = td.name;
            if (!td.annotations.Empty() && !ReadAnnotations(td.annotations, tech.annotations))
                return false;
            for (const hlsl::PassDecl& pd : td.passes) {
                Pass pass;
                pass.name = pd.name;
                if (!pd.annotations.Empty() && !ReadAnnotations(pd.annotations, pass.annotations))
                    return false;
                for (const hlsl::StateAssignment& sa : pd.states) {
                    StateValue sv;
                    if (!ReadPassState(sa, sv))
                        return false;
                    pass.states.push_back(sv);
                }
                tech.passes.push_back(pass);
            }
            out_.techniques.push_back(tech);
        }
        // A source with parameters but no technique fails as a whole.
        if (out_.techniques.empty()) {
            messages_ += "(1,1): error X3000: the effect has no technique\n";
            return false;
        }
        return true;
    }

private:
    hlsl::ScanResult& scan_;
    std::vector<Token>& t_;
    // The preprocessed text, blanked in place; messages from the shader compiler refer to its
    // lines.
    std::string& text_;
    Program& out_;
    std::string& messages_;
    bool rowMajor_;
    std::vector<hlsl::Macro> macros_;
    std::vector<const GlobalDecl*> paramsToBlank_;
    // Maps a compile key "profile function(args)" to an index in out_.stages, so repeated compile
    // expressions share one compiled Stage.
    std::map<std::string, int> stageIndex_;
    // Globals of type VertexShader or PixelShader: one compiled shader or
    // an array of them, compiled when a pass first names them.
    struct ShaderObject {
        const GlobalDecl* decl = nullptr;
        bool pixel = false;
        // One token range per shader expression of the variable; stages gets one entry per range
        // once compiled.
        std::vector<TokenRange> elements;
        std::vector<int> stages;
        bool compiled = false;
    };
    std::map<std::string, ShaderObject> shaderObjects_;
    std::string wrappers_;
    // Numbers the generated entry points so that each name is unique within a build.
    int wrapperCount_ = 0;

    // Always returns false, so callers can write return Error(...).
    bool Error(size_t at, const std::string& what)
    {
        messages_ += At(t_, at) + ": error X3000: " + what + "\n";
        return false;
    }

    // Linear, case-sensitive search by name; the first match wins, and the result is -1 when
    // nothing matches.
    int FindParam(const std::string& name) const
    {
        for (size_t i = 0; i < out_.params.size(); ++i)
            if (out_.params[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Blanks the tokens of a range, keeping line breaks so that compiler
    // messages keep pointing at the right lines.
    void Blank(TokenRange r)
    {
        // Empty ranges and ranges past the tokens are ignored. Otherwise every character from the
        // first token's start to the last token's end is blanked, including the spaces and
        // comments between them.
        if (r.Empty() || r.end > t_.size())
            return;
        size_t from = t_[r.begin].offset;
        size_t to = t_[r.end - 1].offset + t_[r.end - 1].length;
        for (size_t c = from; c < to && c < text_.size(); ++c)
            if (text_[c] != '\n')
                text_[c] = ' ';
    }

    // Removes what the shader compiler cannot parse: whole technique blocks, whole shader-variable
    // declarations, and whole texture and string declarations. Other parameters lose their
    // annotations, their initialiser (for samplers, the sampler_state block) and, when regKind is
    // 0, their semantic. Their declarations stay, so shader code can still name them.
    void BlankEffectSyntax()
    {
        for (const hlsl::TechniqueDecl& td : scan_.techniques)
            Blank(td.range);
        for (const auto& named : shaderObjects_)
            Blank(named.second.decl->statement);
        for (size_t k = 0; k < out_.params.size(); ++k) {
            const GlobalDecl& g = *paramsToBlank_[k];
            const Param& p = out_.params[k];
            if (p.IsTexture() || p.type == D3DXPT_STRING) {
                Blank(g.statement);
                continue;
            }
            Blank(g.annotations);
            Blank(g.initializer);
            if (g.regKind == 0)
                Blank(g.semanticRange);
        }
    }

    // The first and last tokens of the range are taken as the enclosing brackets and skipped.
    // Entries have the form "type name = value;", and stray semicolons are passed over. Annotation
    // types are always parsed with rowMajor false.
    bool ReadAnnotations(TokenRange r, std::vector<Param>& out)
    {
        size_t i = r.begin + 1;
        size_t end = r.end - 1;
        while (i < end) {
            if (IsPunct(t_[i], ';')) {
                ++i;
                continue;
            }
            Param a;
            if (t_[i].kind != Token::kIdent || !ParseType(t_[i].text, false, a))
                return Error(i, "annotation type expected");
            // The check i + 2 >= end also rejects a type and name with no '=' or value after them.
            if (i + 2 >= end || t_[i + 1].kind != Token::kIdent || !IsPunct(t_[i + 2], '='))
                return Error(i, "annotation 'type name = value;' expected");
            a.name = t_[i + 1].text;
            size_t v = i + 3;
            size_t stop = v;
            while (stop < end && !IsPunct(t_[stop], ';'))
                ++stop;
            if (stop >= end)
                return Error(v, "missing ';' in annotation");
            if (a.type == D3DXPT_STRING) {
                if (stop != v + 1 || t_[v].kind != Token::kString)
                    return Error(v, "string annotation needs a string value");
                a.text = t_[v].text;
            } else {
                a.value = ReadNumbers(t_, {v, stop}, a);
                // Numeric annotations are padded with SlotFromInt(0), or cut, to exactly
                // a.Floats() slots.
                a.value.resize(a.Floats(), a.SlotFromInt(0));
            }
            out.push_back(a);
            i = stop + 1;
        }
        return true;
    }

    bool ReadInitializer(const GlobalDecl& g, Param& p)
    {
        // Object parameters carry no numeric value. A string takes the string token right after
        // the initialiser's first token, a sampler reads its sampler_state block, and a texture
        // needs nothing.
        if (p.IsTexture() || p.type == D3DXPT_STRING || p.IsSampler()) {
            if (p.type == D3DXPT_STRING && !g.initializer.Empty()) {
                size_t i = g.initializer.begin + 1;
                if (i < g.initializer.end && t_[i].kind == Token::kString)
                    p.text = t_[i].text;
            }
            if (p.IsSampler() && !g.initializer.Empty())
                return ReadSamplerState(g.initializer, p);
            return true;
        }
        // Numeric parameters start with a.Floats() zero slots, so a parameter without an
        // initialiser still has a full value.
        p.value.assign(p.Floats(), p.SlotFromInt(0));
        if (!g.initializer.Empty()) {
            std::vector<float> v = ReadNumbers(t_, {g.initializer.begin + 1, g.initializer.end}, p);
            for (size_t k = 0; k < v.size() && k < p.value.size(); ++k)
                p.value[k] = v[k];
            // A single value fills every slot of a vector or matrix, so "float4 c = 0.5;" sets all
            // its slots to 0.5. Arrays of scalars are not filled this way: only the first slot
            // gets the value.
            if (v.size() == 1 && p.value.size() > 1 && p.cls != D3DXPC_SCALAR)
                for (float& f : p.value)
                    f = v[0];
        }
        return true;
    }

    // Expects the initialiser, after its first token, to be "sampler_state { Name = value; ... }"
    // with '}' as its last token. A Texture entry stores the index of a texture parameter, which
    // works because every parameter exists before initialisers are read. Every other name must be
    // in kSamplerStates, and its value is read like a pass state.
    bool ReadSamplerState(TokenRange init, Param& p)
    {
        size_t i = init.begin + 1;
        if (i >= init.end || t_[i].kind != Token::kIdent || Lower(t_[i].text) != "sampler_state")
            return Error(i, "sampler '" + p.name + "' needs a sampler_state block");
        ++i;
        if (i >= init.end || !IsPunct(t_[i], '{') || !IsPunct(t_[init.end - 1], '}'))
            return Error(i, "'{' expected after sampler_state");
        ++i;
        size_t close = init.end - 1;
        while (i < close) {
            if (IsPunct(t_[i], ';')) {
                ++i;
                continue;
            }
            if (t_[i].kind != Token::kIdent || i + 1 >= close || !IsPunct(t_[i + 1], '='))
                return Error(i, "sampler state 'Name = value;' expected");
            std::string name = t_[i].text;
            size_t v = i + 2;
            size_t stop = v;
            while (stop < close && !IsPunct(t_[stop], ';'))
                ++stop;
            // The check stop == v rejects an entry with no value, such as "Name = ;".
            if (stop >= close || stop == v)
                return Error(v, "missing value or ';' for sampler state '" + name + "'");
            if (Canonical(name) == "TEXTURE") {
                int param = ResolveParam({v, stop});
                if (param < 0 || !out_.params[param].IsTexture())
                    return Error(v, "sampler state Texture must name a texture parameter");
                p.samplerTexture = param;
            } else {
                const StateName* sn = FindState(kSamplerStates, kSamplerStateCount, name);
                if (!sn)
                    return Error(i, "unknown sampler state '" + name + "'");
                StateValue sv;
                sv.kind = StateValue::kSampler;
                sv.state = sn->state;
                sv.isFloat = sn->isFloat;
                if (!ReadValue({v, stop}, sn->group, sv))
                    return false;
                p.samplerStates.push_back(sv);
            }
            i = stop + 1;
        }
        return true;
    }

    // "<name>", "(name)" or "name" naming a parameter; -1 otherwise.
    int ResolveParam(TokenRange r) const
    {
        size_t b = r.begin, e = r.end;
        // Strips matched outer pairs of <> or () one layer at a time, so "<(tex)>" also resolves.
        // What remains must be exactly one identifier.
        while (e > b + 1 && ((IsPunct(t_[b], '<') && IsPunct(t_[e - 1], '>')) ||
                             (IsPunct(t_[b], '(') && IsPunct(t_[e - 1], ')')))) {
            ++b;
            --e;
        }
        if (e != b + 1 || t_[b].kind != Token::kIdent)
            return -1;
        return FindParam(t_[b].text);
    }

    // Tries, in order: a parameter name (stored as sv.param), a number literal, a named value of
    // the state's group, and a '|' chain of named values. The first form that fits is used.
    bool ReadValue(TokenRange r, const char* group, StateValue& sv)
    {
        int param = ResolveParam(r);
        if (param >= 0) {
            const Param& p = out_.params[param];
            // Objects and arrays are refused as state sources.
            if (p.cls == D3DXPC_OBJECT || p.elements)
                return Error(r.begin, "state value '" + p.name + "' is not a scalar parameter");
            sv.param = param;
            return true;
        }
        size_t b = r.begin, e = r.end;
        while (e > b + 1 && IsPunct(t_[b], '(') && IsPunct(t_[e - 1], ')')) {
            ++b;
            --e;
        }
        bool negative = false;
        // A sign counts only as a single '-' directly before one number token.
        if (e == b + 2 && IsPunct(t_[b], '-')) {
            negative = true;
            ++b;
        }
        if (e == b + 1 && t_[b].kind == Token::kNumber) {
            const std::string& s = t_[b].text;
            // Text counts as a float when it has '.', 'e', 'E', 'f' or 'F' and is not hex, so
            // "0x1F" stays an integer even though it contains 'F'.
            bool isFloatText = s.find_first_of(".eEfF") != std::string::npos &&
                               !(s.size() > 1 && (s[1] == 'x' || s[1] == 'X'));
            // Float states store the float's bit pattern in the DWORD, e.g. 1.0 is stored as
            // 0x3F800000. Integer states given "2.7" store 2, and "-1" wraps to 0xFFFFFFFF.
            if (sv.isFloat) {
                float f = std::strtof(s.c_str(), nullptr);
                if (negative)
                    f = -f;
                std::memcpy(&sv.value, &f, sizeof(f));
            } else if (isFloatText) {
                float f = std::strtof(s.c_str(), nullptr);
                sv.value = static_cast<DWORD>(static_cast<long>(negative ? -f : f));
            } else {
                unsigned long long u = std::strtoull(s.c_str(), nullptr, 0);
                sv.value = static_cast<DWORD>(negative ? 0 - u : u);
            }
            return true;
        }
        if (e == b + 1 && t_[b].kind == Token::kIdent && FindValue(group, t_[b].text, sv.value)) {
            // A named value for a float state is converted to a float first, then stored as float
            // bits.
            if (sv.isFloat) {
                float f = static_cast<float>(sv.value);
                std::memcpy(&sv.value, &f, sizeof(f));
            }
            return true;
        }
        // Flag sets such as ColorWriteEnable = RED | GREEN.
        DWORD combined = 0;
        bool ok = e > b;
        for (size_t i = b; i < e && ok; ++i) {
            if ((i - b) % 2 == 1) {
                ok = IsPunct(t_[i], '|');
            } else {
                DWORD part = 0;
                ok = t_[i].kind == Token::kIdent && FindValue(group, t_[i].text, part);
                combined |= part;
            }
        }
        // Names must sit at even offsets and '|' at odd ones, and an odd token count means the
        // chain ends on a name. So "RED | GREEN" (3 tokens) ORs both values, while "RED |" (2
        // tokens) fails.
        if (ok && (e - b) % 2 == 1) {
            sv.value = combined;
            return true;
        }
        return Error(r.begin, "invalid state value '" + hlsl::JoinTokens(t_, r) + "'");
    }

    bool ReadPassState(const hlsl::StateAssignment& sa, StateValue& sv)
    {
        // Special states are matched on Canonical(sa.name) before the state tables are searched.
        std::string key = Canonical(sa.name);
        // A negative index means none was written and becomes 0; indices above 255 fail.
        DWORD index = sa.index < 0 ? 0 : static_cast<DWORD>(sa.index);
        if (sa.index > 255)
            return Error(sa.value.begin, "state index out of range");
        sv.index = index;
        if (key == "VERTEXSHADER" || key == "PIXELSHADER") {
            sv.kind = key == "VERTEXSHADER" ? StateValue::kVertexShader : StateValue::kPixelShader;
            return ReadShader(sa.value, sv.kind == StateValue::kPixelShader, sv);
        }
        if (key == "TEXTURE") {
            sv.kind = StateValue::kTexture;
            const size_t b = sa.value.begin;
            // NULL or 0 as the only value token unbinds the texture. Anything else must resolve to
            // a texture parameter.
            if (sa.value.end == b + 1 && (Lower(t_[b].text) == "null" || t_[b].text == "0")) {
                sv.param = -1;  // unbinds the stage's texture
                return true;
            }
            sv.param = ResolveParam(sa.value);
            if (sv.param < 0 || !out_.params[sv.param].IsTexture())
                return Error(sa.value.begin, "Texture must name a texture parameter or NULL");
            return true;
        }
        if (key == "WORLDTRANSFORM" || key == "VIEWTRANSFORM" || key == "PROJECTIONTRANSFORM" ||
            key == "TEXTURETRANSFORM") {
            sv.kind = StateValue::kTransform;
            // WorldTransform[n] selects indexed world matrix n. A texture transform exists only
            // for indices 0 to 7.
            if (key == "WORLDTRANSFORM")
                sv.state = D3DTS_WORLDMATRIX(index);
            else if (key == "VIEWTRANSFORM")
                sv.state = D3DTS_VIEW;
            else if (key == "PROJECTIONTRANSFORM")
                sv.state = D3DTS_PROJECTION;
            else if (index < 8)
                sv.state = D3DTS_TEXTURE0 + index;
            else
                return Error(sa.value.begin, "state index out of range");
            sv.param = ResolveParam(sa.value);
            // The source must be a float parameter that is neither an object nor an array.
            if (sv.param < 0 || out_.params[sv.param].cls == D3DXPC_OBJECT ||
                out_.params[sv.param].elements || out_.params[sv.param].type != D3DXPT_FLOAT)
                return Error(sa.value.begin, "a transform takes a float matrix parameter");
            return true;
        }
        if (key == "LIGHTENABLE") {
            sv.kind = StateValue::kLightEnable;
            return ReadValue(sa.value, "", sv);
        }
        if (key == "SAMPLER") {
            sv.kind = StateValue::kSamplerObject;
            sv.param = ResolveParam(sa.value);
            if (sv.param < 0 || !out_.params[sv.param].IsSampler())
                return Error(sa.value.begin, "Sampler must name a sampler parameter");
            return true;
        }
        // The lookup order settles names found in more than one table. Written without an index, a
        // render state wins; written with [n], sampler states come first, then texture-stage
        // states, then render states. So a name in both the render and sampler tables means the
        // render state when bare and the sampler state with an index.
        const StateName* sn = nullptr;
        if (sa.index < 0 && (sn = FindState(kRenderStates, kRenderStateCount, sa.name)) != nullptr) {
            sv.kind = StateValue::kRender;
        } else if ((sn = FindState(kSamplerStates, kSamplerStateCount, sa.name)) != nullptr) {
            sv.kind = StateValue::kSampler;
        } else if ((sn = FindState(kStageStates, kStageStateCount, sa.name)) != nullptr) {
            sv.kind = StateValue::kStage;
        } else if ((sn = FindState(kRenderStates, kRenderStateCount, sa.name)) != nullptr) {
            sv.kind = StateValue::kRender;
        }
        if (!sn)
            return Error(sa.value.begin > 0 ? sa.value.begin - 1 : 0, "unknown state '" + sa.name + "'");
        sv.state = sn->state;
        sv.isFloat = sn->isFloat;
        return ReadValue(sa.value, sn->group, sv);
    }

    // "compile profile function(args)" or NULL.
    bool ReadShader(TokenRange r, bool pixel, StateValue& sv)
    {
        size_t i = r.begin;
        // NULL or 0 alone clears the shader (sv.shader is -1). A value that does not start with
        // "compile" is read as a shader-variable reference.
        if (r.end == i + 1 && (Lower(t_[i].text) == "null" || t_[i].text == "0")) {
            sv.shader = -1;
            return true;
        }
        if (!(t_[i].kind == Token::kIdent && t_[i].text == "compile"))
            return ReadShaderChoice(r, pixel, sv);
        // The value needs "compile", a profile, a function name, '(' and a final ')', e.g.
        // "compile vs_2_0 VS(1.0)".
        if (t_[i].kind != Token::kIdent || t_[i].text != "compile" || i + 3 >= r.end ||
            t_[i + 1].kind != Token::kIdent || t_[i + 2].kind != Token::kIdent || !IsPunct(t_[i + 3], '(') ||
            !IsPunct(t_[r.end - 1], ')'))
            return Error(i, "expected 'compile <profile> <function>(...)' or NULL");
        std::string profile = t_[i + 1].text;
        bool stagePixel = false;
        uint32_t version = 0;
        // The profile's stage must match the state being set, so a pixel profile on a VertexShader
        // state fails.
        if (!hlsl::ParseProfile(profile, stagePixel, version) || stagePixel != pixel)
            return Error(i + 1, "invalid profile '" + profile + "' for this shader");
        std::string function = t_[i + 2].text;
        TokenRange args{i + 4, r.end - 1};
        // The key joins the profile, function and argument tokens, so identical compile
        // expressions in different passes reuse one Stage without compiling again.
        std::string key = profile + " " + function + "(" + hlsl::JoinTokens(t_, args) + ")";
        auto known = stageIndex_.find(key);
        if (known != stageIndex_.end()) {
            sv.shader = known->second;
            return true;
        }
        std::string entry = function;
        std::string prelude;
        // Each compile starts from a fresh copy of the blanked text, in which written globals are
        // redirected and prelude holds the statements that copy them in.
        std::string source = SourceWithWritableGlobals(prelude);
        // A wrapper entry point is needed when arguments must be bound or the prelude must run
        // first; otherwise the function itself is the entry point.
        if (!args.Empty() || !prelude.empty()) {
            std::string wrapper;
            if (!MakeWrapper(function, args, i + 2, prelude, entry, wrapper))
                return false;
            source += "\n" + wrapper;
        }
        hlsl::CompileRequest req;
        req.source = source;
        req.profile = profile;
        req.entry = entry;
        req.packRowMajor = rowMajor_;
        std::shared_ptr<const hlsl::CompileResult> compiled = hlsl::Compile(req);
        // Compiler messages are passed on unchanged, and the build stops at the first shader that
        // fails.
        if (!compiled->ok) {
            messages_ += compiled->messages;
            return false;
        }
        Stage stage;
        stage.pixel = pixel;
        stage.compiled = compiled;
        out_.stages.push_back(stage);
        sv.shader = static_cast<int>(out_.stages.size() - 1);
        stageIndex_[key] = sv.shader;
        return true;
    }

    // "VertexShader name[n] = { compile ..., ... };" or "= compile ...;".
    bool ReadShaderObject(const GlobalDecl& g, bool pixel)
    {
        ShaderObject object;
        object.decl = &g;
        object.pixel = pixel;
        TokenRange init = g.initializer;
        // A shader variable without an initialiser is an error, not an empty list.
        if (init.Empty() || init.end > t_.size())
            return Error(g.typeToken, "shader variable '" + g.name + "' needs compiled shaders");
        // The initialiser's first token is skipped. A braced list splits at top-level commas into
        // one element per shader; otherwise everything after that first token is one element.
        TokenRange inner{init.begin + 1, init.end};
        if (!inner.Empty() && IsPunct(t_[inner.begin], '{')) {
            if (!IsPunct(t_[inner.end - 1], '}'))
                return Error(inner.begin, "'}' expected after the shaders of '" + g.name + "'");
            object.elements = SplitCommas(t_, {inner.begin + 1, inner.end - 1});
        } else if (!inner.Empty()) {
            object.elements.push_back(inner);
        }
        // An empty element, as in "{ a, , b }", fails. A trailing comma adds no element.
        for (const TokenRange& e : object.elements)
            if (e.Empty())
                return Error(inner.begin, "empty shader in '" + g.name + "'");
        if (object.elements.empty())
            return Error(g.typeToken, "shader variable '" + g.name + "' needs compiled shaders");
        // A later global with the same name replaces the earlier record.
        shaderObjects_[g.name] = object;
        return true;
    }

    // "(name)", "name[n]" or "(name[param])": a shader of a shader variable.
    bool ReadShaderChoice(TokenRange r, bool pixel, StateValue& sv)
    {
        size_t b = r.begin, e = r.end;
        while (e > b + 1 && IsPunct(t_[b], '(') && IsPunct(t_[e - 1], ')')) {
            ++b;
            --e;
        }
        auto found = t_[b].kind == Token::kIdent ? shaderObjects_.find(t_[b].text) : shaderObjects_.end();
        if (found == shaderObjects_.end())
            return Error(r.begin, "expected 'compile <profile> <function>(...)', NULL or a shader variable");
        ShaderObject& object = found->second;
        if (object.pixel != pixel)
            return Error(b, "'" + object.decl->name + "' holds shaders of the other kind");
        // The first use compiles every element in order through ReadShader, so the elements also
        // share the stage cache. Each element must be a compile expression, not NULL or another
        // variable.
        if (!object.compiled) {
            for (const TokenRange& element : object.elements) {
                StateValue compiled;
                size_t at = element.begin;
                if (t_[at].kind != Token::kIdent || t_[at].text != "compile")
                    return Error(at, "'" + object.decl->name + "' holds something other than compiled shaders");
                if (!ReadShader(element, pixel, compiled))
                    return false;
                object.stages.push_back(compiled.shader);
            }
            object.compiled = true;
        }
        // A bare name selects the first shader.
        if (e == b + 1) {
            sv.shader = object.stages[0];
            return true;
        }
        if (e != b + 4 || !IsPunct(t_[b + 1], '[') || !IsPunct(t_[b + 3], ']'))
            return Error(b, "shader variable: 'name[index]' expected");
        const Token& index = t_[b + 2];
        if (index.kind == Token::kNumber) {
            // A literal index is clamped into range, so name[7] on three shaders selects the last
            // one. strtol with base 0 also accepts hex.
            const long n = std::strtol(index.text.c_str(), nullptr, 0);
            const long last = static_cast<long>(object.stages.size()) - 1;
            sv.shader = object.stages[static_cast<size_t>(n < 0 ? 0 : n > last ? last : n)];
            return true;
        }
        // A scalar parameter as the index defers the choice: the state value keeps every stage
        // index together with the parameter.
        const int param = index.kind == Token::kIdent ? FindParam(index.text) : -1;
        if (param < 0 || out_.params[param].cls != D3DXPC_SCALAR || out_.params[param].elements)
            return Error(b + 2, "a shader index must be a number or a scalar parameter");
        sv.shaders = object.stages;
        sv.param = param;
        return true;
    }

    // Index of the token closing the bracket that opens at `open`, or the
    // end of the tokens.
    size_t Closing(size_t open) const
    {
        // Depth counts only the bracket kind found at open, so other kinds of bracket inside are
        // ignored. Without a match the result is t_.size().
        const char o = t_[open].text[0], c = o == '{' ? '}' : o == '[' ? ']' : ')';
        int depth = 0;
        for (size_t k = open; k < t_.size(); ++k) {
            if (IsPunct(t_[k], o))
                ++depth;
            else if (IsPunct(t_[k], c) && --depth == 0)
                return k;
        }
        return t_.size();
    }

    // True when token a ends exactly where the next one starts. This is how "++" or "+=" is told
    // apart from "+ +" or "+ =".
    bool Adjacent(size_t a) const { return a + 1 < t_.size() && t_[a].offset + t_[a].length == t_[a + 1].offset; }

    // Whether the tokens at k (a global's name in a function body) change it:
    // "x = ", "x.y += ", "x[i]++", "++x" and the like.
    bool IsWrite(size_t k, size_t end) const
    {
        // A pre-increment or pre-decrement is two adjacent '+' or '-' tokens right before the
        // name.
        for (char c : {'+', '-'})
            if (k >= 2 && IsPunct(t_[k - 1], c) && IsPunct(t_[k - 2], c) && Adjacent(k - 2))
                return true;
        // Skips member accesses and subscripts to reach the operator after the whole lvalue; in
        // "x.y[i] += 1", j lands on '+'.
        size_t j = k + 1;
        while (j < end) {
            if (IsPunct(t_[j], '.') && j + 1 < end && t_[j + 1].kind == Token::kIdent)
                j += 2;
            else if (IsPunct(t_[j], '['))
                j = Closing(j) + 1;
            else
                break;
        }
        if (j >= end || t_[j].kind != Token::kPunct)
            return false;
        const char c = t_[j].text[0];
        const bool next = j + 1 < end && Adjacent(j);
        // '=' is a write unless another '=' follows, so "x == y" is only a read.
        if (c == '=')
            return !(next && IsPunct(t_[j + 1], '='));
        if ((c == '+' || c == '-') && next && IsPunct(t_[j + 1], c))
            return true;
        // Compound assignments need the operator directly followed by '=', as in "x *= 2" or "x |=
        // m".
        return std::strchr("+-*/%&|^", c) && next && IsPunct(t_[j + 1], '=');
    }

    // The text to compile: a global that a function writes to is read in
    // the functions through a static copy, which `prelude` (statements for
    // the entry point) fills from the parameter.
    std::string SourceWithWritableGlobals(std::string& prelude)
    {
        struct Edit {
            size_t offset, length;
            std::string text;
        };
        // The parameters that function bodies name, and which of them they
        // write to. A function may read a global that another one writes:
        // every use in every function goes through the copy.
        std::vector<std::pair<size_t, int>> uses;
        std::vector<bool> written(out_.params.size(), false);
        // Only function bodies are searched. A name after '.' is a member, not a global, and
        // object parameters are never redirected.
        for (const hlsl::FunctionDecl& f : scan_.functions) {
            const size_t open = f.signature.end;
            if (open >= t_.size() || !IsPunct(t_[open], '{'))
                continue;
            const size_t close = Closing(open);
            for (size_t k = open + 1; k < close; ++k) {
                if (t_[k].kind != Token::kIdent || IsPunct(t_[k - 1], '.'))
                    continue;
                const int p = FindParam(t_[k].text);
                if (p < 0 || out_.params[p].cls == D3DXPC_OBJECT)
                    continue;
                uses.push_back({k, p});
                if (IsWrite(k, close))
                    written[p] = true;
            }
        }
        std::vector<Edit> edits;
        // Every use of a written parameter, reads included, is renamed to qf_w_name. A declaration
        // "static type qf_w_name[n];" is inserted right after the parameter's statement, and
        // prelude gets "qf_w_name = name; ".
        for (const auto& use : uses)
            if (written[use.second])
                edits.push_back({t_[use.first].offset, t_[use.first].length, "qf_w_" + t_[use.first].text});
        for (size_t p = 0; p < written.size(); ++p) {
            if (!written[p])
                continue;
            const GlobalDecl& g = *paramsToBlank_[p];
            const Token& last = t_[g.statement.end - 1];
            std::string declaration = " static " + g.type + " qf_w_" + g.name;
            if (g.arraySize)
                declaration += "[" + std::to_string(g.arraySize) + "]";
            edits.push_back({last.offset + last.length, 0, declaration + ";"});
            prelude += "qf_w_" + g.name + " = " + g.name + "; ";
        }
        // Edits are applied from the highest offset down, so the offsets still to be used stay
        // valid while text is replaced. text_ itself is not changed.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
        std::string source = text_;
        for (const Edit& e : edits)
            if (e.offset + e.length <= source.size())
                source.replace(e.offset, e.length, e.text);
        return source;
    }

    // Splits only at commas outside all brackets. An empty range gives no parts, a trailing comma
    // adds none, and ",," gives an empty part.
    static std::vector<TokenRange> SplitCommas(const std::vector<Token>& t, TokenRange r)
    {
        std::vector<TokenRange> parts;
        int depth = 0;
        size_t start = r.begin;
        for (size_t i = r.begin; i < r.end; ++i) {
            if (IsPunct(t[i], '(') || IsPunct(t[i], '[') || IsPunct(t[i], '{'))
                ++depth;
            else if (IsPunct(t[i], ')') || IsPunct(t[i], ']') || IsPunct(t[i], '}'))
                --depth;
            else if (depth == 0 && IsPunct(t[i], ',')) {
                parts.push_back({start, i});
                start = i + 1;
            }
        }
        if (start < r.end)
            parts.push_back({start, r.end});
        return parts;
    }

    // An entry point that binds the function's uniform parameters to the
    // compile arguments and passes the varying ones through.
    bool MakeWrapper(const std::string& function, TokenRange args, size_t at, const std::string& prelude,
                     std::string& entry, std::string& wrapper)
    {
        // If several functions share the name, the last one in the scan is used.
        const hlsl::FunctionDecl* f = nullptr;
        for (const hlsl::FunctionDecl& fd : scan_.functions)
            if (fd.name == function)
                f = &fd;
        if (!f)
            return Error(at, "'" + function + "': function not found");
        // The return type is taken as the signature tokens before the function name, which sits
        // two tokens before the parameter list. The semantic is whatever follows the list's
        // closing ')'.
        size_t nameTok = f->params.begin >= 2 ? f->params.begin - 2 : f->signature.begin;
        std::string ret = hlsl::JoinTokens(t_, {f->signature.begin, nameTok});
        std::string semantic = hlsl::JoinTokens(t_, {f->params.end + 1, f->signature.end});
        std::vector<TokenRange> argParts = SplitCommas(t_, args);
        std::vector<TokenRange> params = SplitCommas(t_, f->params);
        std::string decl, call;
        size_t nextArg = 0;
        // A parameter's name is the last identifier before any ':' or '=', so "in float4 pos :
        // POSITION" gives pos. Uniform parameters take the next compile argument, in parentheses;
        // the others become wrapper parameters passed on by name.
        for (const TokenRange& p : params) {
            bool uniform = false;
            std::string name;
            for (size_t k = p.begin; k < p.end; ++k) {
                if (t_[k].kind == Token::kIdent && t_[k].text == "uniform")
                    uniform = true;
                if (IsPunct(t_[k], ':') || IsPunct(t_[k], '='))
                    break;
                if (t_[k].kind == Token::kIdent)
                    name = t_[k].text;
            }
            if (!call.empty())
                call += ", ";
            if (uniform) {
                if (nextArg >= argParts.size())
                    return Error(at, "too few arguments for '" + function + "'");
                call += "(" + hlsl::JoinTokens(t_, argParts[nextArg++]) + ")";
            } else {
                if (!decl.empty())
                    decl += ", ";
                decl += hlsl::JoinTokens(t_, p);
                call += name;
            }
        }
        // Compile arguments must match the uniform parameters one for one.
        if (nextArg != argParts.size())
            return Error(at, "too many arguments for '" + function + "'");
        entry = "qf_fx_entry" + std::to_string(wrapperCount_++);
        // A return type ending in "void" gets no return statement. E.g. "float4 PS(float2 uv :
        // TEXCOORD0, uniform float k) : COLOR" compiled with (2) gets an entry qf_fx_entry0 that
        // takes only uv and runs the prelude, then returns PS(uv, (2)), under the same semantic.
        bool isVoid = ret.size() >= 4 && ret.compare(ret.size() - 4, 4, "void") == 0;
        wrapper = ret + " " + entry + "(" + decl + ") " + semantic + " { " + prelude + (isVoid ? "" : "return ") +
                  function + "(" + call + "); }\n";
        return true;
    }
};

}  // namespace

bool BuildProgram(const std::string& source, const std::vector<hlsl::Macro>& macros, bool packRowMajor,
                  Program& out, std::string& messages)
{
    // out is reset first, so a failed preprocess or scan also leaves it empty.
    out = Program();
    std::string text;
    if (!hlsl::Preprocess(source, macros, text, messages))
        return false;
    hlsl::ScanResult scan;
    std::string error;
    if (!hlsl::Scan(text, scan, error)) {
        // Scan errors arrive as "position: text" and are rewritten into the compiler's "position:
        // error X3000: syntax error: text" form.
        size_t colon = error.find(':');
        messages += error.substr(0, colon + 1) + " error X3000: syntax error:" + error.substr(colon + 1) + "\n";
        return false;
    }
    Builder builder(scan, text, out, messages, packRowMajor, macros);
    if (!builder.Run()) {
        // On failure out is reset again, so no partial parameters, techniques or stages remain.
        out = Program();
        return false;
    }
    return true;
}

}  // namespace fx
}  // namespace qf
