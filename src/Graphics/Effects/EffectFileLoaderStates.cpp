// The state elements of a pass: render states, texture stages with their
// texture-stage and sampler states and textures, and transforms, read by
// name tables and value vocabularies built once per run.
#include "Engine/EffectFileLoader.h"
#include "LoaderNames.h"

#include "Engine/FormatString.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

namespace {

// Upper-case name to numeric value, for one vocabulary of state values or for the transform names.
typedef std::map<std::string, DWORD> NameTable;

// One name and value of a vocabulary, copied into a NameTable by MakeTable.
struct NameValue {
    const char* name;
    DWORD value;
};

// Selects which vocabulary ParseValue applies to a state's value text; every StateInfo carries
// one.
enum ValueKind {
    KindBool,
    KindInteger,
    KindFloat,
    KindZBuffer,
    KindFillMode,
    KindShadeMode,
    KindBlend,
    KindCull,
    KindCompare,
    KindFogMode,
    KindStencilOp,
    KindMaterialSource,
    KindVertexBlend,
    KindPatchEdge,
    KindDebugToken,
    KindBlendOp,
    KindTextureOp,
    KindArgument,
    KindTexCoordIndex,
    KindTransformFlags,
    KindAddress,
    KindFilter,
};

// One state a pass may set: its name as written in the file (compared upper-cased), the number the
// pass receives for it and the kind of value it takes.
struct StateInfo {
    const char* name;
    DWORD value;
    ValueKind kind;
};

// ReadRenderState casts these numbers to D3DRENDERSTATETYPE, and render states absent here cannot
// be named in a file. ParseRenderStateValue finds an entry again by its number, so numbers must
// stay distinct within the table.
const StateInfo kRenderStates[] = {
    {"ZENABLE", 7, KindZBuffer},
    {"FILLMODE", 8, KindFillMode},
    {"SHADEMODE", 9, KindShadeMode},
    {"ZWRITEENABLE", 14, KindBool},
    {"ALPHATESTENABLE", 15, KindBool},
    {"LASTPIXEL", 16, KindBool},
    {"SRCBLEND", 19, KindBlend},
    {"DESTBLEND", 20, KindBlend},
    {"CULLMODE", 22, KindCull},
    {"ZFUNC", 23, KindCompare},
    {"ALPHAREF", 24, KindInteger},
    {"ALPHAFUNC", 25, KindCompare},
    {"DITHERENABLE", 26, KindBool},
    {"ALPHABLENDENABLE", 27, KindBool},
    {"FOGENABLE", 28, KindBool},
    {"SPECULARENABLE", 29, KindBool},
    {"FOGCOLOR", 34, KindInteger},
    {"FOGTABLEMODE", 35, KindFogMode},
    {"FOGSTART", 36, KindFloat},
    {"FOGEND", 37, KindFloat},
    {"FOGDENSITY", 38, KindFloat},
    {"RANGEFOGENABLE", 48, KindBool},
    {"STENCILENABLE", 52, KindBool},
    {"STENCILFAIL", 53, KindStencilOp},
    {"STENCILZFAIL", 54, KindStencilOp},
    {"STENCILPASS", 55, KindStencilOp},
    {"STENCILFUNC", 56, KindCompare},
    {"STENCILREF", 57, KindInteger},
    {"STENCILMASK", 58, KindInteger},
    {"STENCILWRITEMASK", 59, KindInteger},
    {"TEXTUREFACTOR", 60, KindInteger},
    {"WRAP0", 128, KindInteger},
    {"WRAP1", 129, KindInteger},
    {"WRAP2", 130, KindInteger},
    {"WRAP3", 131, KindInteger},
    {"WRAP4", 132, KindInteger},
    {"WRAP5", 133, KindInteger},
    {"WRAP6", 134, KindInteger},
    {"WRAP7", 135, KindInteger},
    {"CLIPPING", 136, KindBool},
    {"LIGHTING", 137, KindBool},
    {"AMBIENT", 139, KindInteger},
    {"FOGVERTEXMODE", 140, KindFogMode},
    {"COLORVERTEX", 141, KindBool},
    {"LOCALVIEWER", 142, KindBool},
    {"NORMALIZENORMALS", 143, KindBool},
    {"DIFFUSEMATERIALSOURCE", 145, KindMaterialSource},
    {"SPECULARMATERIALSOURCE", 146, KindMaterialSource},
    {"AMBIENTMATERIALSOURCE", 147, KindMaterialSource},
    {"EMISSIVEMATERIALSOURCE", 148, KindMaterialSource},
    {"VERTEXBLEND", 151, KindVertexBlend},
    {"CLIPPLANEENABLE", 152, KindInteger},
    {"POINTSIZE", 154, KindFloat},
    {"POINTSIZEMIN", 155, KindFloat},
    {"POINTSPRITEENABLE", 156, KindBool},
    {"POINTSCALEENABLE", 157, KindBool},
    {"POINTSCALEA", 158, KindFloat},
    {"POINTSCALEB", 159, KindFloat},
    {"POINTSCALEC", 160, KindFloat},
    {"MULTISAMPLEANTIALIAS", 161, KindBool},
    {"MULTISAMPLEMASK", 162, KindInteger},
    {"PATCHEDGESTYLE", 163, KindPatchEdge},
    {"DEBUGMONITORTOKEN", 165, KindDebugToken},
    {"POINTSIZEMAX", 166, KindFloat},
    {"INDEXEDVERTEXBLENDENABLE", 167, KindBool},
    {"COLORWRITEENABLE", 168, KindInteger},
    {"TWEENFACTOR", 170, KindFloat},
    {"BLENDOP", 171, KindBlendOp},
    {"DEPTHBIAS", 195, KindFloat},
};

// Texture-stage states for TextureStageState elements, looked up the same way;
// ReadTextureStageState casts the numbers to D3DTEXTURESTAGESTATETYPE.
const StateInfo kTextureStageStates[] = {
    {"COLOROP", 1, KindTextureOp},
    {"COLORARG1", 2, KindArgument},
    {"COLORARG2", 3, KindArgument},
    {"ALPHAOP", 4, KindTextureOp},
    {"ALPHAARG1", 5, KindArgument},
    {"ALPHAARG2", 6, KindArgument},
    {"BUMPENVMAT00", 7, KindFloat},
    {"BUMPENVMAT01", 8, KindFloat},
    {"BUMPENVMAT10", 9, KindFloat},
    {"BUMPENVMAT11", 10, KindFloat},
    {"TEXCOORDINDEX", 11, KindTexCoordIndex},
    {"BUMPENVLSCALE", 22, KindFloat},
    {"BUMPENVLOFFSET", 23, KindFloat},
    {"TEXTURETRANSFORMFLAGS", 24, KindTransformFlags},
    {"COLORARG0", 26, KindArgument},
    {"ALPHAARG0", 27, KindArgument},
    {"RESULTARG", 28, KindArgument},
};

// Sampler states for SamplerState elements; ReadSamplerState casts the numbers to
// D3DSAMPLERSTATETYPE.
const StateInfo kSamplerStates[] = {
    {"ADDRESSU", 1, KindAddress},      {"ADDRESSV", 2, KindAddress},    {"ADDRESSW", 3, KindAddress},
    {"BORDERCOLOR", 4, KindInteger},   {"MAGFILTER", 5, KindFilter},    {"MINFILTER", 6, KindFilter},
    {"MIPFILTER", 7, KindFilter},      {"MIPMAPLODBIAS", 8, KindFloat}, {"MAXMIPLEVEL", 9, KindInteger},
    {"MAXANISOTROPY", 10, KindInteger},
};

// The only transform names ReadTransform accepts.
const NameValue kTransforms[] = {
    {"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17}, {"TEXTURE2", 18},
    {"TEXTURE3", 19}, {"TEXTURE4", 20},  {"TEXTURE5", 21}, {"TEXTURE6", 22}, {"TEXTURE7", 23},
};

const NameValue kZBuffer[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const NameValue kFillMode[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const NameValue kShadeMode[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
const NameValue kBlend[] = {{"ZERO", 1},          {"ONE", 2},           {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},
                            {"SRCALPHA", 5},      {"INVSRCALPHA", 6},   {"DESTALPHA", 7},    {"INVDESTALPHA", 8},
                            {"DESTCOLOR", 9},     {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                            {"BOTHINVSRCALPHA", 13}};
const NameValue kCull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const NameValue kCompare[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                              {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const NameValue kFogMode[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const NameValue kStencilOp[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const NameValue kMaterialSource[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
const NameValue kVertexBlend[] = {{"DISABLE", 0},  {"1WEIGHTS", 1},   {"2WEIGHTS", 2},
                                  {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
const NameValue kPatchEdge[] = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
const NameValue kDebugToken[] = {{"ENABLE", 0}, {"DISABLE", 1}};
const NameValue kBlendOp[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const NameValue kTextureOp[] = {{"DISABLE", 1},
                                {"SELECTARG1", 2},
                                {"SELECTARG2", 3},
                                {"MODULATE", 4},
                                {"MODULATE2X", 5},
                                {"MODULATE4X", 6},
                                {"ADD", 7},
                                {"ADDSIGNED", 8},
                                {"ADDSIGNED2X", 9},
                                {"SUBTRACT", 10},
                                {"ADDSMOOTH", 11},
                                {"BLENDDIFFUSEALPHA", 12},
                                {"BLENDTEXTUREALPHA", 13},
                                {"BLENDFACTORALPHA", 14},
                                {"BLENDTEXTUREALPHAPM", 15},
                                {"BLENDCURRENTALPHA", 16},
                                {"PREMODULATE", 17},
                                {"MODULATEALPHAADDCOLOR", 18},
                                {"MODULATECOLORADDALPHA", 19},
                                {"MODULATEINVALPHAADDCOLOR", 20},
                                {"MODULATEINVCOLORADDALPHA", 21},
                                {"BUMPENVMAP", 22},
                                {"BUMPENVMAPLUMINANCE", 23},
                                {"DOTPRODUCT3", 24},
                                {"MULTIPLYADD", 25},
                                {"LERP", 26}};
const NameValue kArgument[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2},   {"TFACTOR", 3},
                               {"SPECULAR", 4}, {"TEMP", 5},   {"SELECTMASK", 15}};
// Names for TEXCOORDINDEX, tried only when the value is not an integer; a name and an index cannot
// be combined in one value.
const NameValue kTexCoordNames[] = {{"CAMERASPACENORMAL", 0x00010000},
                                    {"CAMERASPACEPOSITION", 0x00020000},
                                    {"CAMERASPACEREFLECTIONVECTOR", 0x00030000}};
// Combined flags are separate literal keys: "COUNT2|PROJECTED" matches only as a whole string,
// with no splitting on "|", so blanks around the bar or the reverse order are refused.
const NameValue kTransformFlags[] = {{"DISABLE", 0},          {"COUNT1", 1},           {"COUNT2", 2},
                                     {"COUNT3", 3},           {"COUNT4", 4},           {"PROJECTED", 256},
                                     {"COUNT1|PROJECTED", 257}, {"COUNT2|PROJECTED", 258}, {"COUNT3|PROJECTED", 259},
                                     {"COUNT4|PROJECTED", 260}};
const NameValue kAddress[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const NameValue kFilter[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};

// A table made once, on first use, whatever thread asks first.
template <size_t N>
const NameTable& MakeTable(const NameValue (&entries)[N], NameTable& table, std::once_flag& once)
{
    // Entries go in in array order, so a repeated name would keep the later value; with the
    // caller's static table and once_flag, every later call returns the map already built.
    std::call_once(once, [&] {
        for (const NameValue& e : entries)
            table[e.name] = e.value;
    });
    return table;
}

// Defines a function returning its own static table, built from the given array on first call;
// each generated function has a separate table and once_flag, and the macro is undefined after
// use.
#define QF_TABLE(fn, entries)                                                                                          \
    const NameTable& fn()                                                                                              \
    {                                                                                                                  \
        static NameTable table;                                                                                        \
        static std::once_flag once;                                                                                    \
        return MakeTable(entries, table, once);                                                                        \
    }

QF_TABLE(TransformTable, kTransforms)
QF_TABLE(ZBufferTable, kZBuffer)
QF_TABLE(FillModeTable, kFillMode)
QF_TABLE(ShadeModeTable, kShadeMode)
QF_TABLE(BlendTable, kBlend)
QF_TABLE(CullTable, kCull)
QF_TABLE(CompareTable, kCompare)
QF_TABLE(FogModeTable, kFogMode)
QF_TABLE(StencilOpTable, kStencilOp)
QF_TABLE(MaterialSourceTable, kMaterialSource)
QF_TABLE(VertexBlendTable, kVertexBlend)
QF_TABLE(PatchEdgeTable, kPatchEdge)
QF_TABLE(DebugTokenTable, kDebugToken)
QF_TABLE(BlendOpTable, kBlendOp)
QF_TABLE(TextureOpTable, kTextureOp)
QF_TABLE(ArgumentTable, kArgument)
QF_TABLE(TexCoordNameTable, kTexCoordNames)
QF_TABLE(TransformFlagsTable, kTransformFlags)
QF_TABLE(AddressTable, kAddress)
QF_TABLE(FilterTable, kFilter)
#undef QF_TABLE

template <size_t N>
const std::map<std::string, const StateInfo*>& StateTable(const StateInfo (&entries)[N],
                                                          std::map<std::string, const StateInfo*>& table,
                                                          std::once_flag& once)
{
    // Stores pointers into the static arrays, which live for the whole program, so the stored
    // pointers stay valid.
    std::call_once(once, [&] {
        for (const StateInfo& e : entries)
            table[e.name] = &e;
    });
    return table;
}

// Render-state names to their entries, built on first call; the two functions below do the same
// for texture-stage and sampler states.
const std::map<std::string, const StateInfo*>& RenderStateTable()
{
    static std::map<std::string, const StateInfo*> table;
    static std::once_flag once;
    return StateTable(kRenderStates, table, once);
}

const std::map<std::string, const StateInfo*>& TextureStageStateTable()
{
    static std::map<std::string, const StateInfo*> table;
    static std::once_flag once;
    return StateTable(kTextureStageStates, table, once);
}

const std::map<std::string, const StateInfo*>& SamplerStateTable()
{
    static std::map<std::string, const StateInfo*> table;
    static std::once_flag once;
    return StateTable(kSamplerStates, table, once);
}

using EffectLoaderNames::JoinKeys;
using EffectLoaderNames::Upper;

// Case-insensitive lookup that returns zero and fills expected with the known names on a miss.
// Zero is also a real value in several tables, such as FALSE, fog NONE or filter NONE, so callers
// test expected, not the result.
DWORD Lookup(const NameTable& table, const char* text, std::string& expected)
{
    auto it = table.find(Upper(text));
    if (it != table.end())
        return it->second;
    expected = JoinKeys(table);
    return 0;
}

// Same contract as Lookup for state entries, returning null on a miss.
const StateInfo* LookupState(const std::map<std::string, const StateInfo*>& table, const char* text,
                             std::string& expected)
{
    auto it = table.find(Upper(text));
    if (it != table.end())
        return it->second;
    expected = JoinKeys(table);
    return nullptr;
}

// Reverse search by state number, a linear scan over the map in name order; a number absent from
// the table gives null, which the Parse*Value callers turn into zero with expected left empty.
const StateInfo* StateByNumber(const std::map<std::string, const StateInfo*>& table, DWORD state)
{
    for (const auto& entry : table)
        if (entry.second->value == state)
            return entry.second;
    return nullptr;
}

bool ReadInteger(const char* text, DWORD& value)
{
    // %i of glibc keeps the low 32 bits of what it reads only up to the
    // signed range; read wide and keep the low bits as the format promises.
    long long wide = 0;
    // %lli takes decimal, 0x hex and leading-zero octal, so "010" reads as 8, and it stops at the
    // first non-digit, so "12px" reads as 12; "-1" and "0xFFFFFFFF" both end as 0xFFFFFFFF.
    if (text && std::sscanf(text, "%lli", &wide) == 1) {
        value = static_cast<DWORD>(static_cast<unsigned long long>(wide));
        return true;
    }
    return false;
}

// Converts value text according to kind; null text is read as empty, which every kind refuses. On
// failure the result is zero and expected names the accepted forms; on success expected is left
// untouched, so callers pass it in empty.
DWORD ParseValue(ValueKind kind, const char* text, std::string& expected)
{
    const char* value = text ? text : "";
    switch (kind) {
    case KindBool: {
        // Only the words TRUE and FALSE in any case are accepted; "1" and "0" are refused.
        const std::string upper = Upper(value);
        if (upper == "FALSE")
            return 0;
        if (upper == "TRUE")
            return 1;
        expected = "TRUE or FALSE";
        return 0;
    }
    case KindInteger: {
        DWORD result = 0;
        if (ReadInteger(value, result))
            return result;
        expected = "dec or hex number";
        return 0;
    }
    case KindFloat: {
        float f = 0.0f;
        // The float's bit pattern is returned as the DWORD, the form Direct3D takes for float
        // states: "1.0" gives 0x3F800000.
        if (std::sscanf(value, "%f", &f) == 1) {
            DWORD bits;
            std::memcpy(&bits, &f, sizeof bits);
            return bits;
        }
        expected = "float number";
        return 0;
    }
    case KindZBuffer: {
        // Listed in value order, not name order.
        auto it = ZBufferTable().find(Upper(value));
        if (it != ZBufferTable().end())
            return it->second;
        expected = "FALSE, TRUE, USEW";
        return 0;
    }
    case KindFillMode:
        return Lookup(FillModeTable(), value, expected);
    case KindShadeMode:
        return Lookup(ShadeModeTable(), value, expected);
    case KindBlend:
        return Lookup(BlendTable(), value, expected);
    case KindCull:
        return Lookup(CullTable(), value, expected);
    case KindCompare:
        return Lookup(CompareTable(), value, expected);
    case KindFogMode:
        return Lookup(FogModeTable(), value, expected);
    case KindStencilOp:
        return Lookup(StencilOpTable(), value, expected);
    case KindMaterialSource:
        return Lookup(MaterialSourceTable(), value, expected);
    case KindVertexBlend:
        return Lookup(VertexBlendTable(), value, expected);
    case KindPatchEdge:
        return Lookup(PatchEdgeTable(), value, expected);
    case KindDebugToken:
        return Lookup(DebugTokenTable(), value, expected);
    case KindBlendOp:
        return Lookup(BlendOpTable(), value, expected);
    case KindTextureOp:
        return Lookup(TextureOpTable(), value, expected);
    case KindArgument:
        return Lookup(ArgumentTable(), value, expected);
    case KindTexCoordIndex: {
        DWORD result = 0;
        // Integers are tried first, so "0" is index 0; only non-numeric text falls back to the
        // names, and the message then mentions both forms.
        if (ReadInteger(value, result))
            return result;
        result = Lookup(TexCoordNameTable(), value, expected);
        // Lookup sets expected only on a miss, so the prefix is added only then.
        if (!expected.empty())
            expected = "Dec or Hex number or " + expected;
        return result;
    }
    case KindTransformFlags:
        return Lookup(TransformFlagsTable(), value, expected);
    case KindAddress:
        return Lookup(AddressTable(), value, expected);
    case KindFilter:
        return Lookup(FilterTable(), value, expected);
    }
    // Reached only for a kind outside the enumeration.
    return 0;
}

// Missing attributes read as "", so the lookups and the %s messages below never get a null
// pointer.
const char* Attr(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? value : "";
}

} // namespace

// Zero with expected set means an unknown name; zero alone is not an error.
DWORD EffectFileLoader::FindRenderStateName(const char* name, std::string& expected)
{
    const StateInfo* info = LookupState(RenderStateTable(), name, expected);
    return info ? info->value : 0;
}

// The state is matched by number, so a number outside the table yields zero and no message.
DWORD EffectFileLoader::ParseRenderStateValue(const char* value, DWORD state, std::string& expected)
{
    const StateInfo* info = StateByNumber(RenderStateTable(), state);
    return info ? ParseValue(info->kind, value, expected) : 0;
}

DWORD EffectFileLoader::FindTextureStageStateName(const char* name, std::string& expected)
{
    const StateInfo* info = LookupState(TextureStageStateTable(), name, expected);
    return info ? info->value : 0;
}

DWORD EffectFileLoader::ParseTextureStageStateValue(DWORD state, const char* value, std::string& expected)
{
    const StateInfo* info = StateByNumber(TextureStageStateTable(), state);
    return info ? ParseValue(info->kind, value, expected) : 0;
}

DWORD EffectFileLoader::FindSamplerStateName(const char* name, std::string& expected)
{
    const StateInfo* info = LookupState(SamplerStateTable(), name, expected);
    return info ? info->value : 0;
}

DWORD EffectFileLoader::ParseSamplerStateValue(DWORD state, const char* value, std::string& expected)
{
    const StateInfo* info = StateByNumber(SamplerStateTable(), state);
    return info ? ParseValue(info->kind, value, expected) : 0;
}

// Transform names carry no value kind, so the plain table lookup is enough.
DWORD EffectFileLoader::FindTransformName(const char* name, std::string& expected)
{
    return Lookup(TransformTable(), name, expected);
}

// Returns an empty pointer when the value is not a variable reference; otherwise the variable is
// declared for the current pass index, with empty extra fields, before being fetched by name.
EffectVariablePtr EffectFileLoader::ReferencedVariable(const char* value)
{
    std::string name;
    if (!ParseVariableReference(value, name))
        return EffectVariablePtr();
    m_Technique.DeclareVariable(name, m_PassIndex, "", "", "", "");
    return m_Technique.GetVariable(name);
}

// The state name is checked first and an unknown one stops with a message; a variable reference
// then wins over constant parsing and is stored with a constant of zero; otherwise the text is
// parsed by the state's kind. Errors add a message and skip the element; nothing here throws.
void EffectFileLoader::ReadRenderState(const TiXmlElement* element)
{
    const char* state = Attr(element, "State");
    const char* value = Attr(element, "Value");
    std::string expected;
    const DWORD number = FindRenderStateName(state, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state, expected.c_str()));
        return;
    }
    if (EffectVariablePtr variable = ReferencedVariable(value)) {
        m_Pass.AddRenderState(static_cast<D3DRENDERSTATETYPE>(number), 0, variable);
        return;
    }
    const DWORD constant = ParseRenderStateValue(value, number, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value, expected.c_str()));
        return;
    }
    m_Pass.AddRenderState(static_cast<D3DRENDERSTATETYPE>(number), constant, EffectVariablePtr());
}

// Stage numbers at or above EffectPass::kStageCount are refused whole. Children are read in order:
// a Disabled child ends the stage, so elements after it are ignored while those before it are
// kept, and unknown children are skipped.
void EffectFileLoader::ReadStage(const TiXmlElement* element, uint32_t stage)
{
    // The render-state cache and the device hold eight stages and samplers.
    if (stage >= EffectPass::kStageCount) {
        AddMessage(FormatString("Error: Stage %u is beyond the %u texture stages; it is left out.", stage,
                                static_cast<unsigned>(EffectPass::kStageCount)));
        return;
    }
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* name = child->Value();
        if (strcasecmp(name, "TextureStageState") == 0)
            ReadTextureStageState(child, stage);
        else if (strcasecmp(name, "Texture") == 0)
            ReadStageTexture(child, stage);
        else if (strcasecmp(name, "Disabled") == 0)
            return;
        else if (strcasecmp(name, "SamplerState") == 0)
            ReadSamplerState(child, stage);
    }
}

// Same order as ReadRenderState, applied to one stage's texture-stage states.
void EffectFileLoader::ReadTextureStageState(const TiXmlElement* element, uint32_t stage)
{
    const char* state = Attr(element, "State");
    const char* value = Attr(element, "Value");
    std::string expected;
    const DWORD number = FindTextureStageStateName(state, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state, expected.c_str()));
        return;
    }
    const auto type = static_cast<D3DTEXTURESTAGESTATETYPE>(number);
    if (EffectVariablePtr variable = ReferencedVariable(value)) {
        m_Pass.AddTextureStageState(stage, type, 0, variable);
        return;
    }
    const DWORD constant = ParseTextureStageStateValue(number, value, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value, expected.c_str()));
        return;
    }
    m_Pass.AddTextureStageState(stage, type, constant, EffectVariablePtr());
}

// Same order again, for the stage's sampler states.
void EffectFileLoader::ReadSamplerState(const TiXmlElement* element, uint32_t stage)
{
    const char* state = Attr(element, "State");
    const char* value = Attr(element, "Value");
    std::string expected;
    const DWORD number = FindSamplerStateName(state, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state, expected.c_str()));
        return;
    }
    const auto type = static_cast<D3DSAMPLERSTATETYPE>(number);
    if (EffectVariablePtr variable = ReferencedVariable(value)) {
        m_Pass.AddSamplerState(stage, type, 0, variable);
        return;
    }
    const DWORD constant = ParseSamplerStateValue(number, value, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value, expected.c_str()));
        return;
    }
    m_Pass.AddSamplerState(stage, type, constant, EffectVariablePtr());
}

// The texture must be a variable reference; a literal is only warned about. Besides binding the
// texture, a sampler declaration is recorded, which BuildPixelShaderHeader turns into "sampler
// name : register(s<stage>)"; a Texture read after the pixel shader is compiled does not reach
// that header.
void EffectFileLoader::ReadStageTexture(const TiXmlElement* element, uint32_t stage)
{
    const char* value = Attr(element, "Value");
    std::string name;
    if (!ParseVariableReference(value, name)) {
        AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value));
        return;
    }
    m_Technique.DeclareVariable(name, m_PassIndex, "", "", "", "");
    m_Pass.AddTexture(stage, m_Technique.GetVariable(name));
    SamplerDeclaration sampler;
    sampler.stage = stage;
    sampler.variableName = name;
    m_Samplers.push_back(sampler);
}

// Transforms take variable references only; after the name is checked, a constant value is refused
// with a message.
void EffectFileLoader::ReadTransform(const TiXmlElement* element)
{
    const char* state = Attr(element, "State");
    const char* value = Attr(element, "Value");
    std::string expected;
    const DWORD number = FindTransformName(state, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find %s; Expected: %s\n", state, expected.c_str()));
        return;
    }
    if (EffectVariablePtr variable = ReferencedVariable(value)) {
        m_Pass.AddTransform(static_cast<D3DTRANSFORMSTATETYPE>(number), variable);
        return;
    }
    AddMessage("Transformation value must be variable\n");
}
