// The document, effect, technique and pass levels of the effect file loader,
// with shader constants, shader elements and their match conditions.
#include "Engine/EffectFileLoader.h"

#include "Engine/FormatString.h"
#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

// Element names are compared without regard to case, so <pass> and <Pass> are read alike.
bool IsNamed(const TiXmlElement* element, const char* name)
{
    return strcasecmp(element->Value(), name) == 0;
}

const char* OrNull(const char* text)
{
    return text ? text : "(null)";
}

// "%i" into a 32-bit signed value; false when nothing converts or the number
// does not fit.
bool ScanInt32(const char* text, int32_t& value)
{
    // %lli accepts a sign and a 0x or 0 prefix, so "0x10" reads as 16 and "010" as 8; "3000000000"
    // converts but is out of range, so it gives false and leaves value untouched.
    long long wide = 0;
    if (!text || std::sscanf(text, "%lli", &wide) != 1)
        return false;
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

// The leading decimal number as atoi reads it, without atoi's overflow.
int64_t LeadingInteger(const char* text)
{
    // Clamps to the 32-bit range even though the result type is 64-bit: "99999999999" gives
    // 2147483647, and text with no leading digits gives 0.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        value = std::numeric_limits<int32_t>::min();
    return value;
}

// Effect files nest a handful of levels; the XML parser recurses once per
// level, so text nested deeper than this never reaches it.
const int kMaxXmlDepth = 256;
// LoadFile does not read files larger than 16 MiB (16777216 bytes).
const size_t kMaxEffectFileBytes = 16u << 20;

// The deepest element nesting of the text, stopping once past limit. Counts
// conservatively: comments, CDATA, declarations and quoted attribute values
// are skipped, every other "<name" opens a level and "</" or "/>" closes one.
int XmlNestingDepth(const std::string& text, int limit)
{
    // The loop stops as soon as deepest passes limit, so the result exceeds limit exactly when the
    // text nests too deep, and the rest of the text is not scanned.
    int depth = 0, deepest = 0;
    const size_t size = text.size();
    for (size_t i = 0; i < size && deepest <= limit; ++i) {
        if (text[i] != '<')
            continue;
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            // An unclosed comment or CDATA section ends the scan; otherwise i lands on the final
            // '>' and the loop's ++i moves past it.
            i = end == std::string::npos ? size : end + 2;
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", i + 9);
            i = end == std::string::npos ? size : end + 2;
        } else if (i + 1 < size && (text[i + 1] == '?' || text[i + 1] == '!')) {
            const size_t end = text.find('>', i + 2);
            i = end == std::string::npos ? size : end;
        } else if (i + 1 < size && text[i + 1] == '/') {
            // Closing tags that would take depth below zero are ignored, so stray closes never
            // make depth negative.
            if (depth > 0)
                --depth;
        } else {
            // Example: "<a><b/></a>" gives depth 1 at <a and 2 at <b, drops back to 1 at the
            // self-closing "/>", and reaches 0 at </a; the result is 2.
            ++depth;
            deepest = depth > deepest ? depth : deepest;
            // Skip to the end of the tag, past quoted values (a quote opens
            // one only after "="; anywhere else the parser stops at it). A
            // "<" before the end starts the next tag.
            char quote = 0;
            char last = 0;
            size_t j = i + 1;
            for (; j < size; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                    continue;
                }
                // In <a x="1>2">, the '>' inside the quotes does not end the tag, while in <a
                // it's> the lone quote follows no '=' and opens nothing.
                if ((c == '"' || c == '\'') && last == '=')
                    quote = c;
                else if (c == '>' || c == '<')
                    break;
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    last = c;
            }
            // A tag ending in "/>" closes the level it opened.
            if (j < size && text[j] == '>' && text[j - 1] == '/' && depth > 0)
                --depth;
            // When a '<' cut the tag short, i is set one before it so that the loop's ++i reads it
            // as the next tag.
            i = (j < size && text[j] == '<') ? j - 1 : j;
        }
    }
    return deepest;
}

// Parses the text unless it nests too deep for the parser (logged).
bool ParseBounded(TiXmlDocument& document, const std::string& text)
{
    // True only means the depth check passed; errors from Parse itself are not checked here.
    if (XmlNestingDepth(text, kMaxXmlDepth) > kMaxXmlDepth) {
        LogPrint("Error: effect text nests elements deeper than %d levels; not read\n", kMaxXmlDepth);
        return false;
    }
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return true;
}

} // namespace

bool ParseVariableReference(const char* value, std::string& name)
{
    // Matches a case-insensitive "Variable:" prefix and takes the rest as the name:
    // "variable:Time" gives "Time", and "Variable:" alone gives an empty name and true.
    if (!value || std::strlen(value) < 9 || strncasecmp(value, "Variable:", 9) != 0)
        return false;
    name = value + 9;
    return true;
}

bool ParseVector(const char* value, EffectVariable& variable)
{
    float v[4];
    // All four components are required; whitespace in the format matches any amount, so
    // "(1,2,3,4)" also parses, while a three-component vector fails.
    if (!value || std::sscanf(value, "(%f, %f, %f, %f)", &v[0], &v[1], &v[2], &v[3]) != 4)
        return false;
    variable.SetVector(D3DXVECTOR4(v[0], v[1], v[2], v[3]));
    return true;
}

std::string EffectFileLoader::ReadElementText(const TiXmlElement* element)
{
    if (!element)
        return std::string();
    // Only the first child counts, and only if it is text; an element whose first child is an
    // element or a comment gives empty text.
    const TiXmlNode* first = element->FirstChild();
    if (first && first->ToText())
        return first->Value();
    return std::string();
}

bool EffectFileLoader::Load(const char* text, size_t length, Effect* effect)
{
    // m_Effect is set before parsing and stays set for the Read methods below.
    m_Effect = effect;
    const std::string copy = text && length ? std::string(text, length) : std::string();
    TiXmlDocument document;
    // On a depth failure the earlier messages are cleared, so GetMessages shows none for this
    // load; on success, ReadDocument clears them instead.
    if (!ParseBounded(document, copy)) {
        m_Messages.clear();
        return false;
    }
    return ReadDocument(&document);
}

bool EffectFileLoader::LoadFile(const char* path, Effect* effect)
{
    std::string text;
    // When ReadFileBounded fails, false is returned without touching the effect or the messages.
    if (!ReadFileBounded(path, kMaxEffectFileBytes, text))
        return false;
    return Load(text.c_str(), text.size(), effect);
}

bool EffectFileLoader::LoadName(const char* text, size_t length, Effect* effect)
{
    // Unlike Load, m_Effect is not set here; the name goes straight to effect.
    const std::string copy = text && length ? std::string(text, length) : std::string();
    TiXmlDocument document;
    if (!ParseBounded(document, copy))
        return false;
    const TiXmlElement* root = document.RootElement();
    if (!root)
        return false;
    // The root's own text becomes the name: "<Name>Water</Name>" gives "Water".
    effect->SetName(ReadElementText(root));
    return true;
}

bool EffectFileLoader::LoadConditions(const char* text, size_t length, Effect* effect)
{
    // Needed because ReadConditionTextures adds its conditions to m_Effect.
    m_Effect = effect;
    const std::string copy = text && length ? std::string(text, length) : std::string();
    TiXmlDocument document;
    if (!ParseBounded(document, copy))
        return false;
    const TiXmlElement* root = document.RootElement();
    if (!root)
        return false;
    ReadConditionTextures(root);
    return true;
}

void EffectFileLoader::ReadConditionTextures(const TiXmlElement* condition)
{
    // Only Texture children with non-empty text become conditions; a missing Type attribute is
    // stored as an empty type.
    for (const TiXmlElement* child = condition->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (!IsNamed(child, "Texture"))
            continue;
        const std::string text = ReadElementText(child);
        if (!text.empty())
            m_Effect->AddCondition(text, child->Attribute("Type"));
    }
}

bool EffectFileLoader::ReadDocument(const TiXmlNode* document)
{
    // Messages cover a single load, so any earlier ones are dropped here.
    m_Messages.clear();
    bool found = false;
    // Every top-level Effect element is read into the same effect; returns false when there is
    // none, leaving the effect untouched.
    for (const TiXmlElement* element = document->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        if (IsNamed(element, "Effect")) {
            ReadEffect(element);
            found = true;
        }
    }
    return found;
}

void EffectFileLoader::ReadEffect(const TiXmlElement* element)
{
    // Children are read in document order, and other elements are ignored.
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (IsNamed(child, "Name"))
            m_Effect->SetName(ReadElementText(child));
        else if (IsNamed(child, "Condition"))
            ReadConditionTextures(child);
        else if (IsNamed(child, "Technique"))
            ReadTechnique(child);
    }
}

void EffectFileLoader::ReadTechnique(const TiXmlElement* element)
{
    // m_Technique and m_PassIndex are loader fields reused by every technique, so they are reset
    // here before its passes are read.
    m_Technique.Clear();
    m_Technique.SetName(m_Effect->GetName());
    m_PassIndex = 0;
    // A Disabled child returns early, so the technique, together with any passes already read, is
    // never added.
    try {
        for (const TiXmlElement* child = element->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            if (IsNamed(child, "Name"))
                m_Technique.SetTechniqueName(ReadElementText(child));
            else if (IsNamed(child, "Pass"))
                ReadPass(child);
            else if (IsNamed(child, "Disabled"))
                return;
        }
        // The effect stores its own copy, so m_Technique can be cleared for the next technique.
        m_Effect->AddTechnique(m_Technique);
    } catch (const ErrorShaderLoading&) {
        // The message is in the list; the technique is dropped.
    }
}

void EffectFileLoader::ReadPass(const TiXmlElement* element)
{
    // The constant lists and both register counters restart with every pass, so an implicit
    // register in one pass never follows constants of another pass.
    m_Pass.Clear();
    m_VertexConstants.clear();
    m_PixelConstants.clear();
    m_Samplers.clear();
    m_NextVertexRegister = 0;
    m_NextPixelRegister = 0;
    // Stage numbers come from the order of the Stage elements within the pass, starting at 0.
    uint32_t stage = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (IsNamed(child, "Stage"))
            ReadStage(child, stage++);
        else if (IsNamed(child, "RenderState"))
            ReadRenderState(child);
        else if (IsNamed(child, "Transform"))
            ReadTransform(child);
        else if (IsNamed(child, "VertexShaderConstant"))
            ReadShaderConstant(child, true);
        else if (IsNamed(child, "PixelShaderConstant"))
            ReadShaderConstant(child, false);
        else if (IsNamed(child, "VertexShader"))
            ReadShader(child, true);
        else if (IsNamed(child, "PixelShader"))
            ReadShader(child, false);
        else if (IsNamed(child, "Disabled"))
            return;
    }
    // A Disabled child returns before this line, so the pass is dropped and m_PassIndex does not
    // advance; the next pass takes its index.
    m_Technique.AddPass(m_Pass);
    ++m_PassIndex;
}

void EffectFileLoader::ReadShaderConstant(const TiXmlElement* element, bool vertex)
{
    const char* kind = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
    const char* registerText = element->Attribute("Register");
    const char* type = element->Attribute("Type");
    const char* value = element->Attribute("Value");
    const char* params = element->Attribute("Params");
    const char* paramXyzw[4] = {element->Attribute("ParamX"), element->Attribute("ParamY"),
                                element->Attribute("ParamZ"), element->Attribute("ParamW")};
    const char* arraySize = element->Attribute("ArraySize");

    // The index found here is used directly as the EffectConstantKind and compared with the ECK_
    // values, so this order must match that enumeration.
    static const char* const kTypes[5] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
    int constantType = -1;
    for (int i = 0; i < 5 && type; ++i)
        if (strcasecmp(type, kTypes[i]) == 0) {
            constantType = i;
            break;
        }
    if (constantType < 0) {
        AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, OrNull(type),
                                "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\""));
        return;
    }

    // Without a Register attribute, the constant takes the next free register of its kind; with
    // one, the counter restarts there, and unreadable text leaves firstRegister at -1.
    int32_t& counter = vertex ? m_NextVertexRegister : m_NextPixelRegister;
    int32_t firstRegister = counter;
    if (registerText) {
        firstRegister = -1;
        ScanInt32(registerText, firstRegister);
        counter = firstRegister;
    }
    // Each Float4 or Float4Array element takes one register, each Matrix or MatrixArray element
    // four, and each MatrixArray4x3 element three. Example: with counter 0, Type Matrix and
    // ArraySize 2, elementCount is 2 and used is 8, so the next constant starts at 8;
    // MatrixArray4x3 with ArraySize 2 makes elementCount 6 and used 6.
    int64_t elementCount = arraySize ? LeadingInteger(arraySize) : 1;
    int64_t perElement = 1;
    if (constantType == ECK_Matrix || constantType == ECK_MatrixArray)
        perElement = 4;
    else if (constantType == ECK_MatrixArray4x3)
        elementCount *= 3;
    const int64_t used = elementCount * perElement;
    const int64_t next = static_cast<int64_t>(firstRegister) + used;
    // The counter advances, clamped to the 32-bit range, even when the checks below reject the
    // constant.
    counter = static_cast<int32_t>(next > std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
                                   : next < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                                                : next);

    if (firstRegister == -1) {
        AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind, OrNull(registerText)));
        return;
    }
    // The device holds a fixed number of constant registers: a constant
    // beyond them would be written past its table.
    const DWORD limit = vertex ? EffectPass::kVertexConstantRegisters : EffectPass::kPixelConstantRegisters;
    // Rejects negative registers and a negative ArraySize. A constant must also end within limit:
    // Register 6 with Type Matrix needs registers 6 to 9, so next is 10 and must not exceed limit.
    if (firstRegister < 0 || elementCount < 0 || next > static_cast<int64_t>(limit)) {
        AddMessage(FormatString("Error in %s->Register: registers %d to %lld do not fit the %u constant registers\n",
                                kind, firstRegister, static_cast<long long>(next) - 1, static_cast<unsigned>(limit)));
        return;
    }

    std::string name;
    // A Variable: reference binds the constant to a technique variable shared by name; otherwise
    // the value must be a vector literal, stored as a fixed value.
    if (ParseVariableReference(value, name)) {
        std::string tuning[4];
        // Params sets all four tuning strings, and ParamX to ParamW override single ones:
        // Params="a" with ParamY="b" gives a, b, a, a.
        for (int i = 0; i < 4; ++i) {
            if (params)
                tuning[i] = params;
            if (paramXyzw[i])
                tuning[i] = paramXyzw[i];
        }
        m_Technique.DeclareVariable(name, m_PassIndex, tuning[0], tuning[1], tuning[2], tuning[3]);
        EffectVariablePtr variable = m_Technique.GetVariable(name);
        // The capacity is set for every kind; the array kinds also start with an empty array.
        variable->SetArrayCapacity(static_cast<unsigned>(elementCount));
        if (constantType == ECK_MatrixArray)
            variable->SetMatrixArray(nullptr, 0);
        else if (constantType == ECK_MatrixArray4x3 || constantType == ECK_Float4Array)
            variable->SetFloat4Array(nullptr, 0);
        const auto constantKind = static_cast<EffectConstantKind>(constantType);
        if (vertex)
            m_Pass.AddVertexShaderConstant(firstRegister, constantKind, variable, static_cast<DWORD>(elementCount));
        else
            m_Pass.AddPixelShaderConstant(firstRegister, constantKind, variable, static_cast<DWORD>(elementCount));
        // The declaration is also recorded in this pass's vertex or pixel constant list.
        ConstantDeclaration declaration{firstRegister, type, name, static_cast<uint32_t>(elementCount)};
        (vertex ? m_VertexConstants : m_PixelConstants).push_back(declaration);
        return;
    }
    // A literal is accepted only as four floats; anything else falls through to the error below.
    EffectVariable literal{std::string(), std::string()};
    if (ParseVector(value, literal)) {
        const auto constantKind = static_cast<EffectConstantKind>(constantType);
        if (vertex)
            m_Pass.AddVertexShaderConstant(firstRegister, constantKind, literal);
        else
            m_Pass.AddPixelShaderConstant(firstRegister, constantKind, literal);
        return;
    }
    AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, OrNull(value)));
}

void EffectFileLoader::ReadShader(const TiXmlElement* element, bool vertex)
{
    // The match state is reset for each shader element, so a Match applies only to the shader it
    // sits in.
    m_MatchVariable.clear();
    m_MatchValue = 0;
    m_MatchDefault = -1;
    const char* shaderName = element->Attribute("Name");
    m_ShaderName = shaderName ? shaderName : "";
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        // Declaration children are read for vertex shaders only; children other than Code and
        // Match are ignored.
        if (vertex && IsNamed(child, "Declaration"))
            ReadDeclaration(child);
        else if (IsNamed(child, "Code")) {
            if (vertex)
                CompileVertexShader(child);
            else
                CompilePixelShader(child);
        } else if (IsNamed(child, "Match"))
            ReadMatch(child);
    }
    // Without a Link attribute, nothing more is added here; a Link is looked up by name in the
    // loader's vertex or pixel shader map, and an unknown name only adds a message.
    const char* link = element->Attribute("Link");
    if (!link)
        return;
    if (vertex) {
        auto it = m_NamedVertexShaders.find(link);
        if (it == m_NamedVertexShaders.end()) {
            AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
            return;
        }
        DWORD matchValue = 0;
        EffectVariablePtr variable = BindMatchVariable(matchValue);
        // The linked shader is added with this pass's Match variable and value; a vertex link also
        // brings its declaration and input usage names.
        m_Pass.AddVertexShader(it->second.shader.Get(), it->second.declaration.Get(), matchValue, variable);
        m_Pass.SetVertexInputs(it->second.usageNames);
    } else {
        auto it = m_NamedPixelShaders.find(link);
        if (it == m_NamedPixelShaders.end()) {
            AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
            return;
        }
        DWORD matchValue = 0;
        EffectVariablePtr variable = BindMatchVariable(matchValue);
        m_Pass.AddPixelShader(it->second.Get(), matchValue, variable);
    }
}

void EffectFileLoader::ReadMatch(const TiXmlElement* element)
{
    std::string name;
    // Value must be a Variable: reference and Equal an unsigned integer; Default is optional.
    if (!ParseVariableReference(element->Attribute("Value"), name)) {
        AddMessage("Expected variable in 'Value' attribute\n");
        return;
    }
    // The name is kept before Equal is checked, so a bad Equal still leaves the variable set, with
    // match value 0.
    m_MatchVariable = name;
    const char* equal = element->Attribute("Equal");
    unsigned value = 0;
    if (!equal || std::sscanf(equal, "%u", &value) != 1) {
        AddMessage("Expected integer in 'Equal' attribute\n");
        return;
    }
    m_MatchValue = value;
    int32_t defaultValue = -1;
    const char* defaultText = element->Attribute("Default");
    // A missing or unreadable Default gives -1; BindMatchVariable sets no default for -1 or any
    // other negative value.
    if (!defaultText || !ScanInt32(defaultText, defaultValue))
        defaultValue = -1;
    m_MatchDefault = defaultValue;
}

EffectVariablePtr EffectFileLoader::BindMatchVariable(DWORD& matchValue)
{
    // No Match was read for this shader, so there is no variable and the match value is 0.
    if (m_MatchVariable.empty()) {
        matchValue = 0;
        return EffectVariablePtr();
    }
    // Declares the variable for this pass with empty tuning strings and sets the default only when
    // one of 0 or more was given; for example, Default="2" makes the variable 2 until it is set
    // otherwise.
    m_Technique.DeclareVariable(m_MatchVariable, m_PassIndex, "", "", "", "");
    EffectVariablePtr variable = m_Technique.GetVariable(m_MatchVariable);
    if (m_MatchDefault >= 0)
        variable->SetDword(static_cast<DWORD>(m_MatchDefault));
    matchValue = m_MatchValue;
    return variable;
}
