/*
 * An effect pass records the device state it needs (render, texture stage and sampler states,
 * textures, transforms, shader variants and shader constants), each read through an
 * EffectVariable. Values can therefore change between draws without the pass being rebuilt. Add
 * methods given no variable wrap the value in a local one. Apply reads every variable at call time
 * and pushes states through the CRenderStateManager cache or to the device. It then disables the
 * stage after the highest one used, sets transforms, and for each shader kind picks the first
 * matching variant and writes its constants before setting it.
 */
#include "Engine/CRenderStateManager.h"
#include "Engine/Technique.h"

#include <cstring>

namespace {

// Wraps a fixed value in a variable so Apply reads every entry the same way.
EffectVariablePtr MakeDwordVariable(const char* name, DWORD value)
{
    auto variable = std::make_shared<EffectVariable>(name, std::string());
    variable->SetDword(value);
    return variable;
}

// The number of registers a constant entry writes now and where they come
// from; 0 when it writes nothing.
UINT ConstantSource(const EffectPass::ConstantEntry& entry, const float** data)
{
    EffectVariable& v = *entry.variable;
    switch (entry.kind) {
    // A float4 takes one register, a matrix four and a matrix array four per matrix, so 2 matrices
    // take 8.
    case ECK_Float4:
        *data = &v.GetVectorPtr()->x;
        return 1;
    case ECK_Matrix:
        *data = &v.GetMatrixPtr()->_11;
        return 4;
    case ECK_MatrixArray:
        if (!v.GetMatrixArray())
            return 0;
        *data = &v.GetMatrixArray()->_11;
        return v.GetMatrixCount() * 4;
    case ECK_MatrixArray4x3:
    // Both kinds count one register per vector held.
    case ECK_Float4Array:
        if (!v.GetVectorArray())
            return 0;
        *data = &v.GetVectorArray()->x;
        return v.GetVectorCount();
    }
    return 0;
}

// Registers are clamped to the table. Example: 256 registers, first register 250 and a 2-matrix
// array give 8, clamped to 6.
template <class SetFn>
void WriteConstants(const std::vector<EffectPass::ConstantEntry>& entries, DWORD registerCount, SetFn set)
{
    for (const EffectPass::ConstantEntry& entry : entries) {
        if (!entry.variable || entry.firstRegister >= registerCount)
            continue;
        const float* data = nullptr;
        UINT count = ConstantSource(entry, &data);
        // The loader keeps constants inside the table; this guards entries
        // added by code and arrays written beyond what the file declared.
        if (count > registerCount - entry.firstRegister)
            count = registerCount - entry.firstRegister;
        if (count > 0)
            set(entry.firstRegister, data, count);
    }
}

// Returns the first entry with no match variable or whose variable's value equals matchValue, so
// an unconditional entry hides every entry added after it; null if none match.
template <class Entry>
const Entry* ChooseShader(const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries)
        if (!entry.matchVariable || entry.matchVariable->GetDword() == entry.matchValue)
            return &entry;
    return nullptr;
}

} // namespace

void EffectPass::Clear()
{
    m_StageStates.clear();
    m_SamplerStates.clear();
    m_RenderStates.clear();
    m_Textures.clear();
    m_Transforms.clear();
    m_PixelShaders.clear();
    m_VertexShaders.clear();
    m_PixelConstants.clear();
    m_VertexConstants.clear();
    for (bool& input : m_Inputs)
        input = false;
}

void EffectPass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value,
                                      EffectVariablePtr variable)
{
    // When a variable is given, value is ignored.
    if (!variable)
        variable = MakeDwordVariable("LocalTextureStageState", value);
    m_StageStates.push_back({stage, type, variable});
}

void EffectPass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
        variable = MakeDwordVariable("LocalSamplerState", value);
    m_SamplerStates.push_back({sampler, type, variable});
}

void EffectPass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
        variable = MakeDwordVariable("LocalRenderState", value);
    m_RenderStates.push_back({state, variable});
}

void EffectPass::AddTexture(DWORD stage, EffectVariablePtr variable)
{
    if (!variable) {
        variable = std::make_shared<EffectVariable>("LocalTexture", std::string());
        // The local texture starts null, so the stage is unbound until the variable is set.
        variable->SetTexture(nullptr);
    }
    m_Textures.push_back({stage, variable});
}

void EffectPass::AddTransform(D3DTRANSFORMSTATETYPE type, EffectVariablePtr variable)
{
    if (!variable)
        variable = std::make_shared<EffectVariable>("LocalTransformationVariable", std::string());
    m_Transforms.push_back({type, variable});
}

void EffectPass::AddPixelShaderConstant(DWORD firstRegister, EffectConstantKind kind, EffectVariablePtr variable,
                                        DWORD arraySize)
{
    m_PixelConstants.push_back({firstRegister, kind, variable, arraySize});
}

void EffectPass::AddVertexShaderConstant(DWORD firstRegister, EffectConstantKind kind, EffectVariablePtr variable,
                                         DWORD arraySize)
{
    m_VertexConstants.push_back({firstRegister, kind, variable, arraySize});
}

void EffectPass::AddPixelShaderConstant(DWORD firstRegister, EffectConstantKind kind, const EffectVariable& literal)
{
    // The literal is assigned into a new local variable, and the entry gets array size 0.
    auto variable = std::make_shared<EffectVariable>("LocalPixelShaderConstant", std::string());
    *variable = literal;
    m_PixelConstants.push_back({firstRegister, kind, variable, 0});
}

void EffectPass::AddVertexShaderConstant(DWORD firstRegister, EffectConstantKind kind, const EffectVariable& literal)
{
    auto variable = std::make_shared<EffectVariable>("LocalVertexShaderConstant", std::string());
    *variable = literal;
    m_VertexConstants.push_back({firstRegister, kind, variable, 0});
}

void EffectPass::AddPixelShader(IDirect3DPixelShader9* shader, DWORD matchValue, EffectVariablePtr matchVariable)
{
    m_PixelShaders.push_back({matchValue, matchVariable, EffectComRef<IDirect3DPixelShader9>(shader)});
}

void EffectPass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                                 DWORD matchValue, EffectVariablePtr matchVariable)
{
    m_VertexShaders.push_back({matchValue, matchVariable, EffectComRef<IDirect3DVertexShader9>(shader),
                               EffectComRef<IDirect3DVertexDeclaration9>(declaration)});
}

void EffectPass::SetVertexInputs(const std::vector<std::string>& inputs)
{
    static const char* const kNames[5] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
    // Flags are only added, never cleared, until Clear runs.
    for (const std::string& input : inputs) {
        int index = 0; // a name that is none of the five counts as Position
        for (int i = 0; i < 5; ++i)
            if (input == kNames[i])
                index = i;
        m_Inputs[index] = true;
    }
}

// One bit per input in kNames order: Normal and TexCoord give bits 1 and 2, mask 6.
DWORD EffectPass::GetVertexInputMask() const
{
    DWORD mask = 0;
    for (int i = 0; i < 5; ++i)
        if (m_Inputs[i])
            mask |= 1u << i;
    return mask;
}

void EffectPass::Apply()
{
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = cache->GetDevice();

    // Render states outside the cache's table are skipped.
    for (const RenderStateEntry& e : m_RenderStates)
        if (static_cast<int>(e.state) >= 0 && e.state < CRenderStateManager::kRenderStateCount)
            cache->SetRenderState(e.state, e.variable->GetDword());

    // The cache indexes its tables without checks: entries outside them
    // (which the loader never makes) are passed over.
    int highest = -1;
    for (const StageStateEntry& e : m_StageStates) {
        if (e.stage >= kStageCount || static_cast<DWORD>(e.type) >= CRenderStateManager::kStageTypeCount)
            continue;
        cache->SetTextureStageState(e.stage, e.type, e.variable->GetDword());
        if (static_cast<int>(e.stage) > highest)
            highest = static_cast<int>(e.stage);
    }
    for (const SamplerStateEntry& e : m_SamplerStates) {
        if (e.sampler >= kStageCount || static_cast<DWORD>(e.type) >= CRenderStateManager::kSamplerTypeCount)
            continue;
        cache->SetSamplerState(e.sampler, e.type, e.variable->GetDword());
        if (static_cast<int>(e.sampler) > highest)
            highest = static_cast<int>(e.sampler);
    }
    for (const TextureEntry& e : m_Textures) {
        if (e.stage >= kStageCount)
            continue;
        if (device)
            device->SetTexture(e.stage, e.variable->GetTexture());
        if (static_cast<int>(e.stage) > highest)
            highest = static_cast<int>(e.stage);
    }
    // The stage after the highest one used gets color and alpha disabled and no texture. With no
    // entries at all this is stage 0; with stages 0 and 1 used it is stage 2. At 7 or above
    // nothing is disabled.
    if (highest < 7) {
        const DWORD next = static_cast<DWORD>(highest + 1);
        cache->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        cache->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        if (device)
            device->SetTexture(next, nullptr);
    }

    for (const TransformEntry& e : m_Transforms)
        cache->SetTransform(e.type, e.variable->GetMatrixPtr());

    // Pixel constants are written only when a variant is chosen and a device exists. With no
    // variant, the pixel shader is unset.
    if (const PixelShaderEntry* chosen = ChooseShader(m_PixelShaders)) {
        if (device) {
            WriteConstants(m_PixelConstants, kPixelConstantRegisters, [device](DWORD r, const float* d, UINT n) {
                device->SetPixelShaderConstantF(r, d, n);
            });
            device->SetPixelShader(chosen->shader.Get());
        }
    } else if (device) {
        device->SetPixelShader(nullptr);
    }

    if (const VertexShaderEntry* chosen = ChooseShader(m_VertexShaders)) {
        if (device)
            WriteConstants(m_VertexConstants, kVertexConstantRegisters, [device](DWORD r, const float* d, UINT n) {
                device->SetVertexShaderConstantF(r, d, n);
            });
        // With a vertex shader, every stage is reset to the texture coordinate set of its own
        // index, with no texture transform.
        for (DWORD stage = 0; stage < kStageCount; ++stage) {
            cache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
            cache->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
        if (device) {
            device->SetVertexShader(chosen->shader.Get());
            device->SetVertexDeclaration(chosen->declaration.Get());
        }
        cache->ApplyClipSpaceClipPlane();
    } else {
        // Without a vertex shader, the world-space clip plane is applied instead of the clip-space
        // one.
        cache->ApplyWorldSpaceClipPlane();
    }
}
