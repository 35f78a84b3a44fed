// Reads the text of one effect description file into an Effect: name,
// condition list, techniques with their passes, variables and shaders. It
// writes nothing to the log: every rejected element leaves a message in its
// list, which the caller logs after the load.
#pragma once

#include "Engine/Effect.h"

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

// Raised when the device refuses a declaration or a shader; the loader drops
// the technique being read.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

// "Variable:" (any case) followed by the name, kept as written.
bool ParseVariableReference(const char* value, std::string& name);
// "(%f, %f, %f, %f)" into an undefined or vector variable.
bool ParseVector(const char* value, EffectVariable& variable);
// The compiler's "(line,col):" lines, each followed by its source line and a
// caret under the column.
std::string FormatShaderMessages(const std::string& source, const std::string& messages);

class EffectFileLoader {
public:
    EffectFileLoader() = default;
    EffectFileLoader(const EffectFileLoader&) = delete;
    EffectFileLoader& operator=(const EffectFileLoader&) = delete;

    bool Load(const char* text, size_t length, Effect* effect);
    bool LoadFile(const char* path, Effect* effect);
    // A text holding one element: its text becomes the effect's name, or its
    // Texture children are added to the conditions.
    bool LoadName(const char* text, size_t length, Effect* effect);
    bool LoadConditions(const char* text, size_t length, Effect* effect);
    void GetMessages(std::vector<std::string>& messages) const { messages = m_Messages; }
    const std::vector<std::string>& GetMessages() const { return m_Messages; }
    void AddMessage(const std::string& text) { m_Messages.push_back(text); }

    // Name and value tables of the state elements; 0 and a filled expected
    // text on failure.
    static DWORD FindRenderStateName(const char* name, std::string& expected);
    static DWORD ParseRenderStateValue(const char* value, DWORD state, std::string& expected);
    static DWORD FindTextureStageStateName(const char* name, std::string& expected);
    static DWORD ParseTextureStageStateValue(DWORD state, const char* value, std::string& expected);
    static DWORD FindSamplerStateName(const char* name, std::string& expected);
    static DWORD ParseSamplerStateValue(DWORD state, const char* value, std::string& expected);
    static DWORD FindTransformName(const char* name, std::string& expected);
    static DWORD ParseVertexDataType(const char* name, std::string& expected);
    static DWORD ParseVertexUsage(const char* name, std::string& expected);

    static std::string ReadElementText(const TiXmlElement* element);
    void ReadConditionTextures(const TiXmlElement* condition);

    std::string BuildVertexShaderHeader(const std::string& source) const;
    std::string BuildPixelShaderHeader(const std::string& source) const;

private:
    struct ConstantDeclaration {
        int32_t registerIndex;
        std::string typeName;
        std::string variableName;
        uint32_t elementCount;
    };
    struct SamplerDeclaration {
        uint32_t stage = 0;
        std::string variableName;
    };
    struct NamedVertexShader {
        EffectComRef<IDirect3DVertexDeclaration9> declaration;
        std::vector<std::string> usageNames;
        EffectComRef<IDirect3DVertexShader9> shader;
    };

    bool ReadDocument(const TiXmlNode* document);
    void ReadEffect(const TiXmlElement* element);
    void ReadTechnique(const TiXmlElement* element);
    void ReadPass(const TiXmlElement* element);
    void ReadShaderConstant(const TiXmlElement* element, bool vertex);
    void ReadShader(const TiXmlElement* element, bool vertex);
    void ReadMatch(const TiXmlElement* element);
    EffectVariablePtr BindMatchVariable(DWORD& matchValue);

    void ReadRenderState(const TiXmlElement* element);
    void ReadStage(const TiXmlElement* element, uint32_t stage);
    void ReadTextureStageState(const TiXmlElement* element, uint32_t stage);
    void ReadSamplerState(const TiXmlElement* element, uint32_t stage);
    void ReadStageTexture(const TiXmlElement* element, uint32_t stage);
    void ReadTransform(const TiXmlElement* element);

    void ReadDeclaration(const TiXmlElement* element);
    void ReadStream(const TiXmlElement* element);
    void ReadDeclarationRegister(const TiXmlElement* element);
    void CompileVertexShader(const TiXmlElement* code);
    void CompilePixelShader(const TiXmlElement* code);
    // Assembles or compiles; the token stream, or empty after a message.
    std::vector<DWORD> BuildShaderCode(const TiXmlElement* code, bool vertex);

    // The state-element procedure: a variable declared for this pass, or null
    // when the value is a literal.
    EffectVariablePtr ReferencedVariable(const char* value);

    std::vector<std::string> m_Messages;
    Effect* m_Effect = nullptr;
    Technique m_Technique;
    EffectPass m_Pass;
    unsigned m_PassIndex = 0;

    uint16_t m_StreamNumber = 0;
    std::vector<D3DVERTEXELEMENT9> m_Elements;
    std::vector<std::string> m_UsageNames;
    std::map<DWORD, unsigned> m_UsageCounts;
    uint16_t m_StreamOffset = 0;
    bool m_DeclarationRead = false;

    std::string m_ShaderName;
    int32_t m_NextVertexRegister = 0;
    int32_t m_NextPixelRegister = 0;
    std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
    std::map<std::string, EffectComRef<IDirect3DPixelShader9>> m_NamedPixelShaders;

    std::string m_MatchVariable;
    DWORD m_MatchValue = 0;
    int32_t m_MatchDefault = -1;

    std::vector<ConstantDeclaration> m_VertexConstants;
    std::vector<ConstantDeclaration> m_PixelConstants;
    std::vector<SamplerDeclaration> m_Samplers;
};
