// Vertex declarations and shaders of the effect file loader: declarations
// from Stream and Register elements, shader code assembled or compiled as
// HLSL with the pass's constants and samplers declared in front, and the
// compiler's messages with the offending source line and a caret.
#include "Engine/EffectFileLoader.h"
#include "LoaderNames.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/FormatString.h"

#include <d3dx9shader.h>
#include <dxerr.h>
#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

namespace {

// Direct3D 9 allows this many elements in one declaration (end marker
// included) and this many streams.
const size_t kMaxDeclarationElements = 64;
// Checked against m_StreamNumber in ReadDeclarationRegister, so only streams 0 to 15 receive
// elements; Stream elements past the sixteenth still advance the counter, but each of their
// registers is refused.
const unsigned kMaxStreams = 16;

// One vertex data type: its Direct3D declaration type and its size in bytes, which
// ReadDeclarationRegister adds to the stream offset after each element it keeps.
struct DataType {
    DWORD type;
    WORD size;
};

// Built under call_once on first use, whichever thread calls first, and only read afterwards; keys
// are upper case because lookups pass the name through Upper.
const std::map<std::string, DataType>& DataTypeTable()
{
    static std::map<std::string, DataType> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table["FLOAT1"] = {D3DDECLTYPE_FLOAT1, 4};
        table["FLOAT2"] = {D3DDECLTYPE_FLOAT2, 8};
        table["FLOAT3"] = {D3DDECLTYPE_FLOAT3, 12};
        table["FLOAT4"] = {D3DDECLTYPE_FLOAT4, 16};
        table["COLOR"] = {D3DDECLTYPE_D3DCOLOR, 4};
        table["UBYTE4"] = {D3DDECLTYPE_UBYTE4, 4};
        table["SHORT2"] = {D3DDECLTYPE_SHORT2, 4};
        table["SHORT4"] = {D3DDECLTYPE_SHORT4, 8};
    });
    return table;
}

// Semantic names to declaration usages, built once like DataTypeTable; POSITION maps to zero,
// which is also what ParseVertexUsage returns for an unknown name.
const std::map<std::string, DWORD>& UsageTable()
{
    static std::map<std::string, DWORD> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table["POSITION"] = D3DDECLUSAGE_POSITION;
        table["BLENDWEIGHT"] = D3DDECLUSAGE_BLENDWEIGHT;
        table["BLENDINDICES"] = D3DDECLUSAGE_BLENDINDICES;
        table["NORMAL"] = D3DDECLUSAGE_NORMAL;
        table["TEXCOORD"] = D3DDECLUSAGE_TEXCOORD;
        table["TANGENT"] = D3DDECLUSAGE_TANGENT;
        table["BINORMAL"] = D3DDECLUSAGE_BINORMAL;
        table["COLOR"] = D3DDECLUSAGE_COLOR;
    });
    return table;
}

using EffectLoaderNames::JoinKeys;
using EffectLoaderNames::Upper;

// Splits at every single separator character, so "a\r\nb" with "\r\n" gives "a", "", "b", and
// empty text gives one empty piece; empty pieces carry no position and FormatShaderMessages drops
// them.
std::vector<std::string> SplitLines(const std::string& text, const char* separators)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(separators, start);
        lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return lines;
}

// The last "(digits,digits):" of the line, as the pattern
// ".*\((\d+),(\d+)\):.*" matched whole would take it.
bool FindLineColumn(const std::string& line, unsigned long& lineNumber, unsigned long& column)
{
    bool found = false;
    for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
        size_t i = open + 1;
        const size_t firstDigits = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == firstDigits || i >= line.size() || line[i] != ',')
            continue;
        const size_t secondDigits = ++i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == secondDigits || i + 1 >= line.size() || line[i] != ')' || line[i + 1] != ':')
            continue;
        // strtoul stops at the first non-digit, so each call reads just its own digit run; a run
        // too long for unsigned long gives ULONG_MAX, which FormatShaderMessages treats as outside
        // the source.
        lineNumber = std::strtoul(line.c_str() + firstDigits, nullptr, 10);
        column = std::strtoul(line.c_str() + secondDigits, nullptr, 10);
        found = true;
    }
    return found;
}

// Maps a constant's declared type name, compared upper-cased, to an HLSL type and an array length
// for the header. MATRIXARRAY4X3 with elementCount 12 gives length 4 and so "float4x3 name[4]";
// unrecognised names become a single float4.
const char* HeaderType(const std::string& typeName, uint32_t elementCount, uint32_t& length)
{
    const std::string upper = Upper(typeName.c_str());
    length = 1;
    if (upper == "MATRIX")
        return "float4x4";
    if (upper == "MATRIXARRAY") {
        length = elementCount;
        return "float4x4";
    }
    if (upper == "MATRIXARRAY4X3") {
        length = elementCount / 3;
        return "float4x3";
    }
    if (upper == "FLOAT4ARRAY") {
        length = elementCount;
        return "float4";
    }
    return "float4";
}

} // namespace

// On a miss returns zero and fills expected with the known names; FLOAT1 is also zero, so callers
// must judge success by expected being empty, not by the result.
DWORD EffectFileLoader::ParseVertexDataType(const char* name, std::string& expected)
{
    auto it = DataTypeTable().find(Upper(name));
    if (it != DataTypeTable().end())
        return it->second.type;
    expected = JoinKeys(DataTypeTable());
    return 0;
}

// Same contract as ParseVertexDataType over the semantic table: an empty expected is the only sign
// of success.
DWORD EffectFileLoader::ParseVertexUsage(const char* name, std::string& expected)
{
    auto it = UsageTable().find(Upper(name));
    if (it != UsageTable().end())
        return it->second;
    expected = JoinKeys(UsageTable());
    return 0;
}

std::string FormatShaderMessages(const std::string& source, const std::string& messages)
{
    const std::vector<std::string> compilerLines = SplitLines(messages, "\r\n");
    const std::vector<std::string> sourceLines = SplitLines(source, "\n");
    std::string out;
    for (const std::string& line : compilerLines) {
        unsigned long lineNumber = 0, column = 0;
        if (!FindLineColumn(line, lineNumber, column))
            continue;
        out += line;
        out += "\n";
        // A line number outside the source shows the compiler line alone.
        if (lineNumber == 0 || lineNumber > sourceLines.size())
            continue;
        // lineNumber is 1-based; the range check above guarantees that index lineNumber - 1
        // exists.
        std::string text = sourceLines[lineNumber - 1];
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        out += text;
        out += "\n";
        // C blanks, also past the end of the line (a compiler may point
        // there); only a column no text line reaches is cut, so that a
        // broken message cannot ask for gigabytes of blanks.
        const unsigned long kMaxColumn = 65536;
        out += std::string(column < kMaxColumn ? column : kMaxColumn, ' ');
        out += "^\n";
    }
    return out;
}

// Starts a fresh declaration: stream number, elements, usage names and per-usage counters are
// reset, so usage indices restart at zero for each Declaration. Children other than Stream are
// ignored. The end marker {0xFF, 0, D3DDECLTYPE_UNUSED} is appended last, so a Declaration with no
// Stream still leaves an empty, terminated declaration and sets m_DeclarationRead for
// CompileVertexShader.
void EffectFileLoader::ReadDeclaration(const TiXmlElement* element)
{
    m_StreamNumber = 0;
    m_Elements.clear();
    m_UsageNames.clear();
    m_UsageCounts.clear();
    m_DeclarationRead = true;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (strcasecmp(child->Value(), "Stream") == 0)
            ReadStream(child);
    D3DVERTEXELEMENT9 end = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
    m_Elements.push_back(end);
}

// Each Stream restarts the byte offset at zero and afterwards moves to the next stream number,
// even when it held no Register.
void EffectFileLoader::ReadStream(const TiXmlElement* element)
{
    m_StreamOffset = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (strcasecmp(child->Value(), "Register") == 0)
            ReadDeclarationRegister(child);
    ++m_StreamNumber;
}

// Parses one Register into a vertex element at the current stream and offset. A missing Semantics,
// or a Number that does not scan as an integer or scans as -1, stops here with a message before
// any state is touched; %i accepts decimal, 0x hex and leading-zero octal.
void EffectFileLoader::ReadDeclarationRegister(const TiXmlElement* element)
{
    const char* number = element->Attribute("Number");
    const char* type = element->Attribute("Type");
    const char* semantics = element->Attribute("Semantics");
    if (!semantics) {
        AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
        return;
    }
    int value = -1;
    if (!number || std::sscanf(number, "%i", &value) != 1 || value == -1) {
        AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                number ? number : "(null)"));
        return;
    }
    std::string typeExpected, usageExpected;
    const DWORD dataType = ParseVertexDataType(type, typeExpected);
    const DWORD usage = ParseVertexUsage(semantics, usageExpected);
    // Usage index counts registers of the same usage across all streams of this declaration,
    // because the counters are reset only in ReadDeclaration: two TEXCOORD registers get indices 0
    // and 1.
    const unsigned usageIndex = m_UsageCounts[usage]++;
    if (!typeExpected.empty())
        AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                                type ? type : "(null)", typeExpected.c_str()));
    if (!usageExpected.empty())
        AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                                semantics, usageExpected.c_str()));
    if (typeExpected.empty() && usageExpected.empty()) {
        // Direct3D 9 takes at most 64 elements (end marker included), 16
        // streams and usage indices below 16: anything beyond is refused here
        // rather than handed to the device.
        if (m_Elements.size() + 1 >= kMaxDeclarationElements || m_StreamNumber >= kMaxStreams || usageIndex > 15) {
            AddMessage(FormatString("Error in Declaration->Stream->Register: element %s of stream %u does not fit "
                                    "a vertex declaration; it is left out\n",
                                    semantics, static_cast<unsigned>(m_StreamNumber)));
        } else {
            // This find cannot fail, since typeExpected is empty only when the type name was found
            // in the same table.
            const WORD size = DataTypeTable().find(Upper(type))->second.size;
            D3DVERTEXELEMENT9 e = {m_StreamNumber, m_StreamOffset, static_cast<BYTE>(dataType), 0,
                                   static_cast<BYTE>(usage), static_cast<BYTE>(usageIndex)};
            m_Elements.push_back(e);
            // Offsets accumulate within a stream: FLOAT3 then FLOAT2 land at 0 and 12, and the
            // next element would start at 20.
            m_StreamOffset = static_cast<uint16_t>(m_StreamOffset + size);
        }
    }
    // Usage names are kept in register order for every register that passed the Number check,
    // including ones left out above; CompileVertexShader hands this list to the pass as its vertex
    // inputs.
    m_UsageNames.push_back(semantics);
}

// Prepends one HLSL declaration per vertex constant bound to register c<registerIndex>, such as
// "float4x4 World : register(c0);" or, for an array, "float4 Lights[8] : register(c4);". Every
// header line shifts the user's source down, which is why errors are formatted against the
// combined text.
std::string EffectFileLoader::BuildVertexShaderHeader(const std::string& source) const
{
    std::string header;
    for (const ConstantDeclaration& c : m_VertexConstants) {
        uint32_t length = 1;
        const char* type = HeaderType(c.typeName, c.elementCount, length);
        if (length > 1)
            header += FormatString("%s %s[%u] : register(c%u);\n", type, c.variableName.c_str(), length,
                                   static_cast<unsigned>(c.registerIndex));
        else
            header += FormatString("%s %s : register(c%u);\n", type, c.variableName.c_str(),
                                   static_cast<unsigned>(c.registerIndex));
    }
    return header + source;
}

// Declares each sampler recorded by ReadStageTexture at register s<stage>, then a blank line, then
// the pixel constants as in BuildVertexShaderHeader; only samplers already read when this runs
// appear.
std::string EffectFileLoader::BuildPixelShaderHeader(const std::string& source) const
{
    std::string header;
    for (const SamplerDeclaration& s : m_Samplers)
        header += FormatString("sampler %s : register(s%u);\n", s.variableName.c_str(), s.stage);
    header += "\n";
    for (const ConstantDeclaration& c : m_PixelConstants) {
        uint32_t length = 1;
        const char* type = HeaderType(c.typeName, c.elementCount, length);
        if (length > 1)
            header += FormatString("%s %s[%u] : register(c%u);\n", type, c.variableName.c_str(), length,
                                   static_cast<unsigned>(c.registerIndex));
        else
            header += FormatString("%s %s : register(c%u);\n", type, c.variableName.c_str(),
                                   static_cast<unsigned>(c.registerIndex));
    }
    return header + source;
}

// Turns a Code element into shader tokens. A Type of "hlsl" in any case is compiled with the
// constant header in front, using Entry and Profile or else "main" and vs_2_0 or ps_2_0; any other
// or missing Type is assembled as written. Failure yields an empty vector after a formatted
// message.
std::vector<DWORD> EffectFileLoader::BuildShaderCode(const TiXmlElement* code, bool vertex)
{
    const std::string source = ReadElementText(code);
    const char* type = code->Attribute("Type");
    const bool hlsl = type && strcasecmp(type, "hlsl") == 0;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    std::string compiled;
    HRESULT hr;
    if (!hlsl) {
        compiled = source;
        hr = D3DXAssembleShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr, 0, &shader,
                                &errors);
    } else {
        compiled = vertex ? BuildVertexShaderHeader(source) : BuildPixelShaderHeader(source);
        const char* entry = code->Attribute("Entry");
        const char* profile = code->Attribute("Profile");
        hr = D3DXCompileShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr,
                               entry ? entry : "main", profile ? profile : (vertex ? "vs_2_0" : "ps_2_0"), 0,
                               &shader, &errors, nullptr);
    }
    std::vector<DWORD> tokens;
    if (SUCCEEDED(hr) && shader && shader->GetBufferSize() >= sizeof(DWORD)) {
        // The buffer size is cut down to whole DWORDs; a buffer under four bytes counts as
        // failure.
        tokens.resize(shader->GetBufferSize() / sizeof(DWORD));
        std::memcpy(tokens.data(), shader->GetBufferPointer(), tokens.size() * sizeof(DWORD));
    } else {
        std::string text;
        if (errors && errors->GetBufferPointer())
            text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        // The error buffer may end in nul bytes; they are dropped so the last message line splits
        // cleanly.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        // compiled, not source, is passed so that reported HLSL line numbers point into the text
        // with its header.
        const std::string formatted = FormatShaderMessages(compiled, text);
        AddMessage(FormatString(vertex ? "Error in vertex shader: %s\n" : "Error in pixel shader: \n%s\n",
                                formatted.c_str()));
    }
    // Both buffers are released on every path, success or failure.
    if (shader)
        shader->Release();
    if (errors)
        errors->Release();
    return tokens;
}

// Empty Code text is skipped without a message. Compile errors only add a message and return,
// while a failure creating the declaration or the shader on the device throws
// ErrorVertexShaderLoading. The elements from the most recent ReadDeclaration are the ones used.
void EffectFileLoader::CompileVertexShader(const TiXmlElement* code)
{
    if (ReadElementText(code).empty())
        return;
    // Without a declaration the shader could not be fed: it is left out.
    if (!m_DeclarationRead) {
        AddMessage("Error in vertex shader: no Declaration has been read for it\n");
        return;
    }
    const std::vector<DWORD> tokens = BuildShaderCode(code, true);
    if (tokens.empty())
        return;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    const std::string effectName = m_Effect->GetName();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A missing device is reported as D3DERR_INVALIDCALL instead of being dereferenced; the same
    // code stands in when a call succeeds but returns no object.
    HRESULT hr = device ? device->CreateVertexDeclaration(m_Elements.data(), &declaration) : D3DERR_INVALIDCALL;
    if (FAILED(hr) || !declaration) {
        AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", effectName.c_str(),
                                DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
        throw ErrorVertexShaderLoading();
    }
    IDirect3DVertexShader9* shader = nullptr;
    hr = device->CreateVertexShader(tokens.data(), &shader);
    if (FAILED(hr) || !shader) {
        // The declaration was already created, so it is released before throwing.
        declaration->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", effectName.c_str(),
                                DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
        throw ErrorVertexShaderLoading();
    }
    DWORD matchValue = 0;
    // BindMatchVariable fills matchValue, which goes to the pass together with the shader and the
    // variable.
    EffectVariablePtr variable = BindMatchVariable(matchValue);
    m_Pass.AddVertexShader(shader, declaration, matchValue, variable);
    m_Pass.SetVertexInputs(m_UsageNames);
    // Named shaders are recorded only when m_ShaderName is set; a later shader with the same name
    // replaces the map entry.
    if (!m_ShaderName.empty()) {
        NamedVertexShader named;
        named.declaration = EffectComRef<IDirect3DVertexDeclaration9>(declaration);
        named.usageNames = m_UsageNames;
        named.shader = EffectComRef<IDirect3DVertexShader9>(shader);
        m_NamedVertexShaders[m_ShaderName] = named;
    }
    // Drops the references that the Create calls in this function returned.
    shader->Release();
    declaration->Release();
}

// Same path as CompileVertexShader but with no declaration: empty text is skipped, compile errors
// only add a message, and a device failure throws ErrorPixelShaderLoading.
void EffectFileLoader::CompilePixelShader(const TiXmlElement* code)
{
    if (ReadElementText(code).empty())
        return;
    const std::vector<DWORD> tokens = BuildShaderCode(code, false);
    if (tokens.empty())
        return;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    IDirect3DPixelShader9* shader = nullptr;
    HRESULT hr = device ? device->CreatePixelShader(tokens.data(), &shader) : D3DERR_INVALIDCALL;
    if (FAILED(hr) || !shader) {
        AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", m_Effect->GetName().c_str(),
                                DXGetErrorString(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
        throw ErrorPixelShaderLoading();
    }
    DWORD matchValue = 0;
    EffectVariablePtr variable = BindMatchVariable(matchValue);
    m_Pass.AddPixelShader(shader, matchValue, variable);
    if (!m_ShaderName.empty())
        m_NamedPixelShaders[m_ShaderName] = EffectComRef<IDirect3DPixelShader9>(shader);
    shader->Release();
}
