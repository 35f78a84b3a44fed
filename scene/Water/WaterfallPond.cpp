/*
 * Drives one water surface through a D3DX effect. Look values and textures are kept in arrays
 * indexed by Parameter and are pushed to the effect wherever a handle exists for their semantic.
 * Any switch that changes the macro set marks m_bRecreate, and the next Render then makes the
 * depth targets, rebinds the tuning handlers, recompiles and reapplies every stored value. Each
 * Render draws the reflection-depth and depth passes under temporary view-projection matrices,
 * refreshes the per-frame values and draws the surface once per effect pass. A lost device only
 * releases the effect and sets the flag, so the same path rebuilds it.
 */
#include "WaterfallPond.h"

#include <dxerr.h>

#include <algorithm>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "WaterStorage.h"

namespace {

// Indexed by Parameter, so the entries must stay in the enum's order: a lookup by semantic returns
// the handle of whatever string sits at that index.
const char* const kSemantics[CWaterfallPond::ParameterCount] = {
    "TextureDiffuse", "TextureBump", "TextureBump1", "TextureBump2", "TextureSpecular", "TextureEnvironment",
    "TextureReflection", "TextureRefraction", "TextureDepth", "TextureReflectionDepth", "MatrixWorld",
    "MatrixWorldView", "MatrixWorldViewProjection", "BumpTexCoordDispl1", "BumpTexCoordDispl2",
    "BumpTexCoordDispl3", "BumpTexCoordTile", "BumpCorrection", "RefractExpansionVertex", "RefractDisplVertex",
    "RefractIntensityPixel", "RefractDepth", "RefractFogColor", "RefractShadeColor", "RefractAttenuation",
    "ReflectIntensityVertex", "ReflectIntensityPixel", "ReflectShadeColor", "ProjectionScale", "ProjectionShift",
    "FresnelPow", "BumpAttenuationMin", "BumpAttenuationMax", "EyePosition", "FogDensity", "FogDensity2",
    "FogColor", "LightPosition", "LightColor", "SpecularPower", "SpecularLevel", "SpecularIntensityPixel",
    "ReflectionContrast", "ReflectionBrightness", "PlanarVsCubemapFactor"};

// The stored values that go to the effect as four floats; the others as one.
bool IsVectorValue(CWaterfallPond::Parameter p)
{
    // Only these values go to the effect with SetVector. Every other stored value sends just its x
    // component through SetFloat.
    switch (p) {
    case CWaterfallPond::BumpCorrection:
    case CWaterfallPond::RefractFogColor:
    case CWaterfallPond::RefractShadeColor:
    case CWaterfallPond::ReflectShadeColor:
    case CWaterfallPond::ProjectionScale:
    case CWaterfallPond::ProjectionShift:
    case CWaterfallPond::FogColor:
        return true;
    default:
        return false;
    }
}

// The stored values, in the order they go to the effect after a compilation.
const CWaterfallPond::Parameter kUploadOrder[] = {
    CWaterfallPond::BumpTexCoordTile,      CWaterfallPond::BumpCorrection,
    CWaterfallPond::RefractExpansionVertex, CWaterfallPond::RefractDisplVertex,
    CWaterfallPond::RefractIntensityPixel, CWaterfallPond::RefractDepth,
    CWaterfallPond::RefractFogColor,       CWaterfallPond::RefractShadeColor,
    CWaterfallPond::RefractAttenuation,    CWaterfallPond::ReflectIntensityVertex,
    CWaterfallPond::ReflectIntensityPixel, CWaterfallPond::ReflectShadeColor,
    CWaterfallPond::ProjectionScale,       CWaterfallPond::ProjectionShift,
    CWaterfallPond::FresnelPow,            CWaterfallPond::BumpAttenuationMin,
    CWaterfallPond::BumpAttenuationMax,    CWaterfallPond::FogDensity,
    CWaterfallPond::FogDensity2,           CWaterfallPond::FogColor,
    CWaterfallPond::SpecularPower,         CWaterfallPond::SpecularLevel,
    CWaterfallPond::SpecularIntensityPixel, CWaterfallPond::ReflectionBrightness,
    CWaterfallPond::ReflectionContrast,    CWaterfallPond::PlanarVsCubemapFactor};

}  // namespace

const char* CWaterfallPond::GetSemantic(Parameter p)
{
    // A value outside the enum gives an empty string rather than reading past the table.
    return p >= 0 && p < ParameterCount ? kSemantics[p] : "";
}

CWaterfallPond::CWaterfallPond()
{
    m_Timer.SetSpeed(1.0f);
    for (D3DXVECTOR4& v : m_Values)
        v = D3DXVECTOR4(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        m_BumpOffset[i] = D3DXVECTOR2(0, 0);
        m_BumpSpeed[i] = D3DXVECTOR2(0, 0);
    }
    m_Values[BumpCorrection] = D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0);
    m_Values[BumpAttenuationMax].x = 1000000.0f;
    // Matches what SetProjectionScale gives for the default raw scale {1, 1, 1, 1}: x and y are
    // halved to 0.5.
    m_Values[ProjectionScale] = D3DXVECTOR4(0.5f, 0.5f, 1, 1);
    D3DXMatrixIdentity(&m_World);
    D3DXMatrixIdentity(&m_WorldView);
    D3DXMatrixIdentity(&m_ViewProjection);
    // Holds until SetWaterPosition or SetClipPlaneShift recomputes it through UpdateClipPlane.
    m_ClipPlane = D3DXPLANE(0, 0, -1, 0);
    EffectManager::GetInstance(GetMainStorage());
}

CWaterfallPond::~CWaterfallPond()
{
    // The handlers go first: none may run into a half-destroyed pond.
    m_TuningHandlers.clear();
    if (m_pEffect)
        m_pEffect->Release();
    m_pEffect = nullptr;
}

void CWaterfallPond::Hold(TuningControl::HandlerId id)
{
    // Without a tuning control the id is dropped. Otherwise a scoped handler owns it until the
    // vector is cleared or replaced.
    if (m_pTuning)
        m_TuningHandlers.emplace_back(*m_pTuning, id);
}

// ---- setters ----

void CWaterfallPond::EnableSpecularLightSource()
{
    m_bSpecularLightSource = true;
    // The next Render compiles again with USE_SPECULAR_LIGHTSOURCE. UpdateFrameParameters may
    // switch it off again.
    m_bRecreate = true;
}

void CWaterfallPond::SetTextureParameter(Parameter p, IDirect3DBaseTexture9* texture)
{
    // Only parameters below TextureDepth have a slot in m_Textures. The depth textures come from
    // the render targets instead.
    if (p < TextureDepth)
        m_Textures[p] = texture;
    if (m_pEffect && m_Handles[p])
        m_pEffect->SetTexture(m_Handles[p], texture);
}

void CWaterfallPond::SetDiffuseTexture(IDirect3DBaseTexture9* texture) { SetTextureParameter(TextureDiffuse, texture); }

void CWaterfallPond::SetBumpTexture(IDirect3DBaseTexture9* texture, int index)
{
    // An index outside 0 to 2 is ignored. Index 1 selects TextureBump1.
    if (index >= 0 && index < 3)
        SetTextureParameter(static_cast<Parameter>(TextureBump + index), texture);
}

void CWaterfallPond::SetSpecularTexture(IDirect3DBaseTexture9* texture)
{
    // Only the first call triggers a recompile. Later calls just swap the texture.
    if (!m_bPlanarSpecular) {
        // A new macro: the effect is compiled again with it.
        m_bPlanarSpecular = true;
        m_bRecreate = true;
    }
    SetTextureParameter(TextureSpecular, texture);
}

void CWaterfallPond::SetEnvironmentTexture(IDirect3DBaseTexture9* texture)
{
    SetTextureParameter(TextureEnvironment, texture);
}

void CWaterfallPond::SetReflectionTexture(IDirect3DBaseTexture9* texture)
{
    SetTextureParameter(TextureReflection, texture);
}

void CWaterfallPond::SetRefractionTexture(IDirect3DBaseTexture9* texture)
{
    SetTextureParameter(TextureRefraction, texture);
}

void CWaterfallPond::UploadValue(Parameter p)
{
    // Without an effect or a matching semantic, the value stays stored only and reaches the effect
    // in ApplyEffectParameters after the next successful compilation.
    if (!m_pEffect || !m_Handles[p])
        return;
    if (IsVectorValue(p))
        m_pEffect->SetVector(m_Handles[p], &m_Values[p]);
    else
        m_pEffect->SetFloat(m_Handles[p], m_Values[p].x);
}

void CWaterfallPond::SetFloatValue(Parameter p, float value)
{
    // A float lives in x with the other components zeroed, which is what UploadValue sends through
    // SetFloat.
    m_Values[p] = D3DXVECTOR4(value, 0, 0, 0);
    UploadValue(p);
}

void CWaterfallPond::SetVectorValue(Parameter p, const D3DXVECTOR4& value)
{
    m_Values[p] = value;
    UploadValue(p);
}

void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w)
{
    m_ProjectionScale[0] = x;
    m_ProjectionScale[1] = y;
    m_ProjectionScale[2] = z;
    m_ProjectionScale[3] = w;
    // The raw scale feeds the depth-pass scaling matrix in Render, while the effect gets x and y
    // halved: (2, 1) becomes (1, 0.5, 1, 1).
    SetVectorValue(ProjectionScale, D3DXVECTOR4(x * 0.5f, y * 0.5f, 1, 1));
}

void CWaterfallPond::SetProjectionShift(float x, float y)
{
    m_ProjectionShift[0] = x;
    m_ProjectionShift[1] = y;
    m_ProjectionShift[2] = 0;
    m_ProjectionShift[3] = 0;
    // The effect gets y negated, as does the translation Render builds for the depth pass: (0.1,
    // 0.2) becomes (0.1, -0.2, 0, 0).
    SetVectorValue(ProjectionShift, D3DXVECTOR4(x, -y, 0, 0));
}

void CWaterfallPond::SetWaterPosition(float x, float y, float z)
{
    m_WaterPosition[0] = x;
    m_WaterPosition[1] = y;
    m_WaterPosition[2] = z;
    UpdateClipPlane();
}

void CWaterfallPond::SetClipPlaneShift(float shift)
{
    m_ClipPlaneShift = shift;
    UpdateClipPlane();
}

void CWaterfallPond::SetDepthTargetSize(int width, int height)
{
    // Negative sizes are stored as 0.
    m_DepthTargetSize[0] = std::max(0, width);
    m_DepthTargetSize[1] = std::max(0, height);
}

void CWaterfallPond::SetUseRefraction(bool on)
{
    m_bRefraction = on;
    // Turning refraction off also stops the depth pass, and turning it back on leaves m_bDepthPass
    // false. The macro change takes effect at the next compilation.
    if (!on)
        m_bDepthPass = false;
}

void CWaterfallPond::RemoveDepthObject(GeomObject* object)
{
    // Removes only the first match, since AddDepthObject accepts the same object more than once.
    auto it = std::find(m_DepthObjects.begin(), m_DepthObjects.end(), object);
    if (it != m_DepthObjects.end())
        m_DepthObjects.erase(it);
}

// ---- effect ----

std::vector<std::string> CWaterfallPond::GetMacroNames() const
{
    std::vector<std::string> names;
    if (m_bPlanarSpecular)
        names.push_back("USE_SPECULAR_PLANAR_TEXTURE");
    if (m_bSpecularLightSource)
        names.push_back("USE_SPECULAR_LIGHTSOURCE");
    if (m_bRefraction)
        names.push_back("USE_REFRACTION_TEXTURE");
    if (m_bReflectionDepth)
        names.push_back("USE_REFLECTION_DEPTH_TEXTURE");
    return names;
}

HRESULT CWaterfallPond::CreateEffect()
{
    if (!m_States)
        m_States = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = m_States->GetDevice();
    const std::vector<std::string> names = GetMacroNames();
    std::vector<D3DXMACRO> macros;
    // The macros point into the strings of names, which must outlive D3DXCreateEffect. The null
    // pair below ends the array.
    for (const std::string& name : names)
        macros.push_back({name.c_str(), ""});
    macros.push_back({nullptr, nullptr});

    // The old effect and its handles go before compiling, so a failure leaves no handle into a
    // released effect.
    if (m_pEffect) {
        m_pEffect->Release();
        m_pEffect = nullptr;
    }
    for (D3DXHANDLE& h : m_Handles)
        h = nullptr;
    // A missing or unreadable file leaves the pond without an effect: it
    // draws nothing, and says so once.
    std::vector<char> text;
    HRESULT hr = ReadWaterStorageFile(m_EffectFileName.c_str(), &text) ? S_OK : E_FAIL;
    ID3DXBuffer* errors = nullptr;
    if (SUCCEEDED(hr))
        hr = D3DXCreateEffect(device, text.data(), static_cast<UINT>(text.size()), macros.data(), nullptr, 0,
                              nullptr, &m_pEffect, &errors);
    // On success the error text and the log-once flag reset, and every stored texture and value is
    // applied to the new effect.
    if (SUCCEEDED(hr) && m_pEffect) {
        m_EffectErrors.clear();
        m_bCompileFailureLogged = false;
        if (errors)
            errors->Release();
        ApplyEffectParameters();
        return hr;
    }
    // D3DX reported success but gave no effect, which is treated as a failure.
    if (SUCCEEDED(hr))
        hr = E_FAIL;
    m_pEffect = nullptr;
    if (errors) {
        const char* p = static_cast<const char*>(errors->GetBufferPointer());
        // The length is bounded by the buffer size, in case the text has no terminator inside it.
        m_EffectErrors.assign(p ? p : "", p ? strnlen(p, errors->GetBufferSize()) : 0);
        errors->Release();
    } else {
        // An empty text here means the read failed, since ReadWaterStorageFile clears the bytes on
        // failure.
        m_EffectErrors = text.empty() ? "file not found" : "";
    }
    if (!m_bCompileFailureLogged) {
        m_bCompileFailureLogged = true;
        LogPrint("FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(), DXGetErrorString(hr),
                 m_EffectErrors.c_str());
    }
    return hr;
}

void CWaterfallPond::ApplyEffectParameters()
{
    if (!m_pEffect)
        return;
    for (int i = 0; i < ParameterCount; ++i) {
        const Parameter p = static_cast<Parameter>(i);
        // Without planar specular the TextureSpecular handle stays null, so neither this loop nor
        // SetTextureParameter binds it.
        if (p == TextureSpecular && !m_bPlanarSpecular)
            continue;
        m_Handles[i] = m_pEffect->GetParameterBySemantic(nullptr, kSemantics[i]);
    }
    const Parameter textures[] = {TextureDiffuse,     TextureBump,       TextureBump1, TextureBump2,
                                  TextureEnvironment, TextureSpecular,   TextureReflection,
                                  TextureRefraction};
    for (Parameter p : textures) {
        if (p == TextureSpecular && !m_bPlanarSpecular)
            continue;
        if (m_Handles[p])
            m_pEffect->SetTexture(m_Handles[p], m_Textures[p]);
    }
    if (m_Handles[TextureDepth])
        m_pEffect->SetTexture(m_Handles[TextureDepth], GetDepthTexture());
    // Covers every float and vector value. Matrices, bump offsets, eye and light values are set
    // each frame in UpdateFrameParameters.
    for (Parameter p : kUploadOrder)
        UploadValue(p);
    if (m_bReflectionDepth && m_Handles[TextureReflectionDepth])
        m_pEffect->SetTexture(m_Handles[TextureReflectionDepth], GetReflectionDepthTexture());
}

void CWaterfallPond::UpdateFrameParameters()
{
    if (!m_pEffect)
        return;
    if (m_Handles[MatrixWorld])
        m_pEffect->SetMatrix(m_Handles[MatrixWorld], &m_World);
    if (m_Handles[MatrixWorldView])
        m_pEffect->SetMatrix(m_Handles[MatrixWorldView], &m_WorldView);
    if (m_Handles[MatrixWorldViewProjection])
        m_pEffect->SetMatrix(m_Handles[MatrixWorldViewProjection], &m_ViewProjection);
    if (m_Handles[TextureDepth])
        m_pEffect->SetTexture(m_Handles[TextureDepth], GetDepthTexture());
    // Each offset grows by speed times frame time: a speed of (0.02, 0) over a 0.5 s frame moves x
    // by 0.01. A layer without a handle does not advance.
    const float dt = static_cast<float>(m_Timer.GetFrameTime());
    for (int i = 0; i < 3; ++i) {
        const D3DXHANDLE h = m_Handles[BumpTexCoordDispl1 + i];
        if (!h)
            continue;
        m_BumpOffset[i] += m_BumpSpeed[i] * dt;
        const D3DXVECTOR4 v(m_BumpOffset[i].x, m_BumpOffset[i].y, 0, 0);
        m_pEffect->SetVector(h, &v);
    }
    if (m_Handles[EyePosition] && m_pCamera) {
        const float* p = m_pCamera->GetPosition();
        const D3DXVECTOR4 eye(p[0], p[1], p[2], 0);
        m_pEffect->SetVector(m_Handles[EyePosition], &eye);
    }
    // If the effect reads neither light semantic, or no first light exists, the macro is dropped
    // and the effect recompiled. The missing-light message is logged at most once per pond.
    if (m_bSpecularLightSource) {
        const bool wanted = m_Handles[LightPosition] || m_Handles[LightColor];
        if (!wanted) {
            m_bSpecularLightSource = false;
            m_bRecreate = true;
        } else if (m_pLights && !m_pLights->empty() && m_pLights->front()) {
            const D3DLIGHT9& light = m_pLights->front()->GetLight();
            // The position gets w = 1, and the colour is the light's specular colour.
            const D3DXVECTOR4 position(light.Position.x, light.Position.y, light.Position.z, 1);
            const D3DXVECTOR4 colour(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a);
            if (m_Handles[LightPosition])
                m_pEffect->SetVector(m_Handles[LightPosition], &position);
            if (m_Handles[LightColor])
                m_pEffect->SetVector(m_Handles[LightColor], &colour);
        } else {
            m_bSpecularLightSource = false;
            m_bRecreate = true;
            if (!m_bLightErrorLogged) {
                m_bLightErrorLogged = true;
                if (m_pLights)
                    LogPrint("Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) "
                             "hasn't light sources.\n");
                else
                    LogPrint("Error: WaterfallPond need to set light system.\n");
            }
        }
    }
    if (m_bReflectionDepth && m_Handles[TextureReflectionDepth])
        m_pEffect->SetTexture(m_Handles[TextureReflectionDepth], GetReflectionDepthTexture());
}

void CWaterfallPond::Render()
{
    if (!m_States)
        m_States = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = m_States->GetDevice();
    if (m_bRecreate) {
        if (!m_bDepthTargetMade)
            CreateDepthTarget();
        // A failed reflection-depth target turns the feature off for good, which also drops its
        // macro from this compilation.
        if (m_bReflectionDepth && !m_bReflectionDepthTargetMade && FAILED(CreateReflectionDepthTarget()))
            m_bReflectionDepth = false;
        if (m_bDepthTargetMade || m_bReflectionDepthTargetMade)
            LoadDepthEffect();
        // Rebinding replaces the old handlers, whose immediate run stores the tuned values before
        // CreateEffect applies them.
        if (!m_Prefix.empty() && m_pTuning)
            BindParameters(m_Prefix, m_pTuning);
        // Cleared before compiling, so a failed compilation is not retried every frame.
        m_bRecreate = false;
        CreateEffect();
    }
    // Without a camera there is no view to draw the water in.
    if (!m_pCamera || !device)
        return;
    m_States->SetTransform(D3DTS_WORLD, &m_World);
    D3DXMATRIX scale, shift;
    D3DXMatrixScaling(&scale, m_ProjectionScale[0], m_ProjectionScale[1], m_ProjectionScale[2]);
    D3DXMatrixTranslation(&shift, m_ProjectionShift[0], -m_ProjectionShift[1], m_ProjectionShift[2]);

    // The reflected camera feeds the reflection-depth pass with view, projection and scale, then
    // the camera is restored before the normal pass.
    if (m_bReflectionDepth) {
        m_pCamera->reflected = true;
        m_pCamera->Apply(device);
        m_ViewProjection = m_pCamera->view * m_pCamera->projection * scale;
        RenderReflectionDepth();
        m_pCamera->reflected = false;
        m_pCamera->Apply(device);
    }
    m_WorldView = m_World * m_pCamera->view;
    m_ViewProjection = m_pCamera->view * m_pCamera->projection;
    m_pCamera->Apply(device);
    // Used only by RenderDepth; it is set back to plain view times projection before the effect
    // takes its matrices.
    m_ViewProjection = m_pCamera->view * m_pCamera->projection * shift * scale;
    RenderDepth();
    m_ViewProjection = m_pCamera->view * m_pCamera->projection;

    UpdateFrameParameters();
    if (!m_pEffect)
        return;
    UINT passes = 0;
    if (FAILED(m_pEffect->Begin(&passes, 0)))
        return;
    for (UINT pass = 0; pass < passes; ++pass) {
        // The surface's vertex format is set and the vertex shader cleared before each pass
        // begins, so the pass starts from known stream state.
        device->SetFVF(m_Surface.GetFVF());
        device->SetVertexShader(nullptr);
        m_pEffect->BeginPass(pass);
        m_Surface.Draw();
        m_pEffect->EndPass();
    }
    m_pEffect->End();
}

void CWaterfallPond::InvalidateDeviceObjects()
{
    if (m_pEffect)
        m_pEffect->Release();
    // Textures and stored values survive the loss, so the next Render recompiles and reapplies
    // them all.
    m_pEffect = nullptr;
    for (D3DXHANDLE& h : m_Handles)
        h = nullptr;
    m_bRecreate = true;
}

void CWaterfallPond::OnEffectUpdate(std::weak_ptr<Effect> effect)
{
    std::shared_ptr<Effect> reloaded = effect.lock();
    // Only a reload of the effect named "WaterDepth" reloads the depth effect. An expired pointer
    // is ignored.
    if (reloaded && reloaded->GetName() == "WaterDepth")
        LoadDepthEffect();
}
