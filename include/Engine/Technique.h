// A technique of an effect: its passes and the table of named variables the
// passes read. Applying a pass sends its states, textures, transforms, the
// shader pair chosen by the current variable values and the shader constants
// to the device, states through the render-state cache.
#pragma once

#include "Engine/EffectVariable.h"
#include "Engine/TuningControl.h"

#include <d3d9.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// A COM pointer that holds one reference of its own.
template <class T>
class EffectComRef {
public:
    EffectComRef() = default;
    // Takes a new reference on p.
    explicit EffectComRef(T* p) : m_P(p)
    {
        if (m_P)
            m_P->AddRef();
    }
    EffectComRef(const EffectComRef& other) : EffectComRef(other.m_P) {}
    EffectComRef& operator=(const EffectComRef& other)
    {
        if (other.m_P)
            other.m_P->AddRef();
        if (m_P)
            m_P->Release();
        m_P = other.m_P;
        return *this;
    }
    ~EffectComRef()
    {
        if (m_P)
            m_P->Release();
    }
    T* Get() const { return m_P; }

private:
    T* m_P = nullptr;
};

// What a shader constant entry sends (the loader's type numbers).
enum EffectConstantKind {
    ECK_Float4 = 0,
    ECK_Matrix = 1,
    ECK_MatrixArray = 2,
    ECK_MatrixArray4x3 = 3,
    ECK_Float4Array = 4,
};

class EffectPass {
public:
    struct StageStateEntry {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE type;
        EffectVariablePtr variable;
    };
    struct SamplerStateEntry {
        DWORD sampler;
        D3DSAMPLERSTATETYPE type;
        EffectVariablePtr variable;
    };
    struct RenderStateEntry {
        D3DRENDERSTATETYPE state;
        EffectVariablePtr variable;
    };
    struct TextureEntry {
        DWORD stage;
        EffectVariablePtr variable;
    };
    struct TransformEntry {
        D3DTRANSFORMSTATETYPE type;
        EffectVariablePtr variable;
    };
    struct PixelShaderEntry {
        DWORD matchValue;
        EffectVariablePtr matchVariable;
        EffectComRef<IDirect3DPixelShader9> shader;
    };
    struct VertexShaderEntry {
        DWORD matchValue;
        EffectVariablePtr matchVariable;
        EffectComRef<IDirect3DVertexShader9> shader;
        EffectComRef<IDirect3DVertexDeclaration9> declaration;
    };
    struct ConstantEntry {
        DWORD firstRegister;
        EffectConstantKind kind;
        EffectVariablePtr variable;
        DWORD arraySize;
    };

    enum VertexInput { InputPosition = 1, InputNormal = 2, InputTexCoord = 4, InputTangent = 8, InputBinormal = 16 };

    // The device tables the entries index: stages and samplers 0..7 and the
    // constant registers of the 3.0 shader models.
    static const DWORD kStageCount = 8;
    static const DWORD kVertexConstantRegisters = 256;
    static const DWORD kPixelConstantRegisters = 224;

    EffectPass() = default;

    void Clear();

    // Without a variable the literal goes into a private variable of its own.
    void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value, EffectVariablePtr variable);
    void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddTexture(DWORD stage, EffectVariablePtr variable);
    void AddTransform(D3DTRANSFORMSTATETYPE type, EffectVariablePtr variable);
    void AddPixelShaderConstant(DWORD firstRegister, EffectConstantKind kind, EffectVariablePtr variable,
                                DWORD arraySize);
    void AddVertexShaderConstant(DWORD firstRegister, EffectConstantKind kind, EffectVariablePtr variable,
                                 DWORD arraySize);
    // The literal form: a private copy of the variable holding the literal.
    void AddPixelShaderConstant(DWORD firstRegister, EffectConstantKind kind, const EffectVariable& literal);
    void AddVertexShaderConstant(DWORD firstRegister, EffectConstantKind kind, const EffectVariable& literal);
    void AddPixelShader(IDirect3DPixelShader9* shader, DWORD matchValue, EffectVariablePtr matchVariable);
    void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, DWORD matchValue,
                         EffectVariablePtr matchVariable);
    void SetVertexInputs(const std::vector<std::string>& inputs);
    bool UsesTangents() const { return m_Inputs[3]; }
    // The five input flags as a mask of VertexInput bits.
    DWORD GetVertexInputMask() const;

    void Apply();
    // Re-points the entries to the same-named variables of the table.
    template <class Table>
    void BindVariables(const Table& variables);

    const std::vector<StageStateEntry>& GetTextureStageStates() const { return m_StageStates; }
    const std::vector<SamplerStateEntry>& GetSamplerStates() const { return m_SamplerStates; }
    const std::vector<RenderStateEntry>& GetRenderStates() const { return m_RenderStates; }
    const std::vector<TextureEntry>& GetTextures() const { return m_Textures; }
    const std::vector<TransformEntry>& GetTransforms() const { return m_Transforms; }
    const std::vector<PixelShaderEntry>& GetPixelShaders() const { return m_PixelShaders; }
    const std::vector<VertexShaderEntry>& GetVertexShaders() const { return m_VertexShaders; }
    const std::vector<ConstantEntry>& GetPixelShaderConstants() const { return m_PixelConstants; }
    const std::vector<ConstantEntry>& GetVertexShaderConstants() const { return m_VertexConstants; }

private:
    template <class Table>
    static void Rebind(EffectVariablePtr& variable, const Table& variables);

    std::vector<StageStateEntry> m_StageStates;
    std::vector<SamplerStateEntry> m_SamplerStates;
    std::vector<RenderStateEntry> m_RenderStates;
    std::vector<TextureEntry> m_Textures;
    std::vector<TransformEntry> m_Transforms;
    std::vector<PixelShaderEntry> m_PixelShaders;
    std::vector<VertexShaderEntry> m_VertexShaders;
    std::vector<ConstantEntry> m_PixelConstants;
    std::vector<ConstantEntry> m_VertexConstants;
    // Position, Normal, TexCoord, Tangent, Binormal.
    bool m_Inputs[5] = {false, false, false, false, false};
};

class Technique {
public:
    struct VariableRecord {
        EffectVariablePtr variable;
        // Tuning parameter names of the X, Y, Z and W components.
        std::string tuningNames[4];
    };
    typedef std::unordered_map<std::string, VariableRecord> VariableTable;
    typedef std::function<void(Technique&)> Callback;

    Technique() = default;
    Technique(const Technique& other);
    Technique& operator=(const Technique& other);

    void Clear();
    void SetName(const std::string& effectName);
    const std::string& GetName() const { return effectName; }
    void SetTechniqueName(const std::string& name) { techniqueName = name; }
    std::string GetTechniqueName() const { return techniqueName; }
    void AddPass(const EffectPass& pass) { passes.push_back(pass); }
    int GetPassCount() const { return static_cast<int>(passes.size()); }
    EffectPass& GetPass(int index) { return passes[index]; }
    const EffectPass& GetPass(int index) const { return passes[index]; }
    void ApplyPass(int index);
    bool UsesTangents() const;
    void SetCallback(const Callback& callback) { prePassCallback = callback; }
    const Callback& GetCallback() const { return prePassCallback; }

    // Finds or creates the variable; never fails.
    EffectVariablePtr& GetVariable(const std::string& name);
    // The variable when the table has it, else null; creates nothing.
    EffectVariablePtr FindVariable(const std::string& name) const;
    void DeclareVariable(const std::string& name, unsigned passIndex, const std::string& tuningX,
                         const std::string& tuningY, const std::string& tuningZ, const std::string& tuningW);
    bool IsVariableUsed(const std::string& name) const;
    bool IsVariableUsedInPass(const std::string& name, unsigned passIndex) const;
    const VariableTable& GetVariables() const { return variables; }

    // Named writes; a name the technique lacks is logged and changes nothing.
    void SetDword(const std::string& name, DWORD value);
    void SetVector(const std::string& name, const D3DXVECTOR4& value);
    void SetMatrix(const std::string& name, const D3DXMATRIX& value);
    void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
    void SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count);
    void SetFloat4Array(const std::string& name, const D3DXVECTOR4* vectors, unsigned count);

    void PrintVariables() const;

    // One handler per non-empty tuning name, each writing one vector
    // component of its variable in this technique. The technique must stay
    // where it is while they are registered: remove them (by the returned ids)
    // before it goes away or moves.
    std::vector<TuningControl::HandlerId> RegisterTuningHandlers(TuningControl& tuning, const std::string& prefix);
    // The material form: the same handlers, each writing into the technique
    // the material has chosen when it runs (the material outlives them).
    std::vector<TuningControl::HandlerId> RegisterTuningHandlers(class Material* material, TuningControl& tuning,
                                                                 const std::string& prefix);
    // The handler body: component i of the named variable := value, when a
    // pass of this technique refers to the name.
    void ApplyTuningValue(const std::string& name, int component, float value);

private:
    EffectVariable* FindForWrite(const std::string& name);

    std::vector<EffectPass> passes;
    VariableTable variables;
    std::unordered_map<std::string, std::set<unsigned>> variablePasses;
    std::string techniqueName;
    std::string effectName;
    Callback prePassCallback;
};

template <class Table>
void EffectPass::Rebind(EffectVariablePtr& variable, const Table& variables)
{
    if (!variable)
        return;
    auto it = variables.find(variable->GetNameRef());
    if (it != variables.end() && it->second.variable)
        variable = it->second.variable;
}

template <class Table>
void EffectPass::BindVariables(const Table& variables)
{
    for (auto& e : m_StageStates)
        Rebind(e.variable, variables);
    for (auto& e : m_SamplerStates)
        Rebind(e.variable, variables);
    for (auto& e : m_RenderStates)
        Rebind(e.variable, variables);
    for (auto& e : m_Textures)
        Rebind(e.variable, variables);
    for (auto& e : m_Transforms)
        Rebind(e.variable, variables);
    for (auto& e : m_PixelConstants)
        Rebind(e.variable, variables);
    for (auto& e : m_VertexConstants)
        Rebind(e.variable, variables);
    for (auto& e : m_PixelShaders)
        Rebind(e.matchVariable, variables);
    for (auto& e : m_VertexShaders)
        Rebind(e.matchVariable, variables);
}
