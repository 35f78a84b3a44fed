// The renderer of one water surface: a D3DX effect compiled from the main
// storage under the macros of its switches, fed with the reflection and
// refraction textures its owner renders, the depth of what lies under the
// water (rendered here with the "WaterDepth" effect), scrolling bump maps, the
// environment cube and the first light of the scene. Every look value is
// stored here and reaches the effect through the tuning handlers.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/CDeviceObject.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/Effect.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "WaterCulling.h"
#include "WaterSurfaceObject.h"

class Camera;
class CRenderStateManager;
class GeomObject;
class Light;

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
public:
    // The effect parameters, looked up by semantic after each compilation.
    enum Parameter {
        TextureDiffuse,
        TextureBump,
        TextureBump1,
        TextureBump2,
        TextureSpecular,
        TextureEnvironment,
        TextureReflection,
        TextureRefraction,
        TextureDepth,
        TextureReflectionDepth,
        MatrixWorld,
        MatrixWorldView,
        MatrixWorldViewProjection,
        BumpTexCoordDispl1,
        BumpTexCoordDispl2,
        BumpTexCoordDispl3,
        BumpTexCoordTile,
        BumpCorrection,
        RefractExpansionVertex,
        RefractDisplVertex,
        RefractIntensityPixel,
        RefractDepth,
        RefractFogColor,
        RefractShadeColor,
        RefractAttenuation,
        ReflectIntensityVertex,
        ReflectIntensityPixel,
        ReflectShadeColor,
        ProjectionScale,
        ProjectionShift,
        FresnelPow,
        BumpAttenuationMin,
        BumpAttenuationMax,
        EyePosition,
        FogDensity,
        FogDensity2,
        FogColor,
        LightPosition,
        LightColor,
        SpecularPower,
        SpecularLevel,
        SpecularIntensityPixel,
        ReflectionContrast,
        ReflectionBrightness,
        PlanarVsCubemapFactor,
        ParameterCount
    };
    static const char* GetSemantic(Parameter p);

    CWaterfallPond();
    ~CWaterfallPond() override;
    CWaterfallPond(const CWaterfallPond&) = delete;
    CWaterfallPond& operator=(const CWaterfallPond&) = delete;

    // Setup.
    void SetEffectFileName(const std::string& name) { m_EffectFileName = name; }
    const std::string& GetEffectFileName() const { return m_EffectFileName; }
    void SetCamera(Camera* camera) { m_pCamera = camera; }
    // Where the water is on the screen this frame; the depth passes draw
    // only what can show there.
    void SetViewRect(const WaterViewRect& rect) { m_ViewRect = rect; }
    void SetLightSystem(std::vector<Light*>* lights) { m_pLights = lights; }
    void EnableSpecularLightSource();
    void SetDiffuseTexture(IDirect3DBaseTexture9* texture);
    void SetBumpTexture(IDirect3DBaseTexture9* texture, int index);
    void SetSpecularTexture(IDirect3DBaseTexture9* texture);
    void SetEnvironmentTexture(IDirect3DBaseTexture9* texture);
    void SetReflectionTexture(IDirect3DBaseTexture9* texture);
    void SetRefractionTexture(IDirect3DBaseTexture9* texture);
    void SetProjectionScale(float x, float y, float z, float w);
    void SetProjectionShift(float x, float y);
    void SetWaterPosition(float x, float y, float z);
    void SetClipPlaneShift(float shift);
    void SetDepthTargetSize(int width, int height);
    void SetUseRefraction(bool on);
    void SetUseReflectionDepth(bool on) { m_bReflectionDepth = on; }
    void SetLowQuality(int value) { m_LowQuality = value; }
    void SetSimpleDiffuse(bool on) { m_bSimpleDiffuse = on; }
    void AddDepthObject(GeomObject* object) { m_DepthObjects.push_back(object); }
    void RemoveDepthObject(GeomObject* object);
    void AddReflectionDepthObject(GeomObject* object) { m_ReflectionDepthObjects.push_back(object); }

    // Tuning (every handler runs once at once).
    void BindParameters(const std::string& prefix, TuningControl* tuning);

    // Depth passes.
    HRESULT CreateDepthTarget();
    HRESULT CreateReflectionDepthTarget();
    IDirect3DTexture9* GetDepthTexture();
    IDirect3DTexture9* GetReflectionDepthTexture();
    void UpdateClipPlane();
    void LoadDepthEffect();
    void BindDepthVariables();
    void UpdateDepthVariables();
    void RenderDepth();
    void RenderReflectionDepth();

    // Drawing.
    HRESULT CreateEffect();
    void ApplyEffectParameters();
    void UpdateFrameParameters();
    void Render();

    void InvalidateDeviceObjects() override;
    void OnEffectUpdate(std::weak_ptr<Effect> effect) override;

    WaterSurfaceObject& GetSurface() { return m_Surface; }
    ID3DXEffect* GetEffect() const { return m_pEffect; }
    D3DXHANDLE GetHandle(Parameter p) const { return m_Handles[p]; }
    const std::string& GetEffectErrors() const { return m_EffectErrors; }
    // The macros of the next compilation, in their order.
    std::vector<std::string> GetMacroNames() const;
    bool GetSpecularLightSource() const { return m_bSpecularLightSource; }
    bool GetPlanarSpecular() const { return m_bPlanarSpecular; }
    bool GetUseRefraction() const { return m_bRefraction; }
    bool GetUseReflectionDepth() const { return m_bReflectionDepth; }
    bool GetDepthPass() const { return m_bDepthPass; }
    bool NeedsRecreate() const { return m_bRecreate; }
    const float* GetProjectionScale() const { return m_ProjectionScale; }
    const float* GetProjectionShift() const { return m_ProjectionShift; }
    const D3DXPLANE& GetClipPlane() const { return m_ClipPlane; }
    float GetDepthFactor() const { return m_DepthFactor; }
    const D3DXVECTOR2& GetBumpOffset(int layer) const { return m_BumpOffset[layer]; }
    const D3DXVECTOR2& GetBumpSpeed(int layer) const { return m_BumpSpeed[layer]; }
    const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
    size_t GetTuningHandlerCount() const { return m_TuningHandlers.size(); }
    // The stored value of a float or vector parameter (for the handlers and
    // tests); colours as (r, g, b, 1).
    const D3DXVECTOR4& GetValue(Parameter p) const { return m_Values[p]; }

private:
    void SetTextureParameter(Parameter p, IDirect3DBaseTexture9* texture);
    void SetFloatValue(Parameter p, float value);
    void SetVectorValue(Parameter p, const D3DXVECTOR4& value);
    void UploadValue(Parameter p);
    void Hold(TuningControl::HandlerId id);
    // One key drives one float value; three keys drive a colour (r, g, b, 1).
    void BindFloat(TuningControl* tuning, const std::string& key, Parameter p);
    void BindColor(TuningControl* tuning, const std::string& r, const std::string& g, const std::string& b,
                   Parameter p);
    void BindBumpParameters(TuningControl* tuning, const std::string& prefix);
    void BindWaterFogParameters(TuningControl* tuning);
    void BindRefractionParameters(TuningControl* tuning, const std::string& prefix);
    void BindReflectionParameters(TuningControl* tuning, const std::string& prefix);
    void BindProjectionScaleParameters(TuningControl* tuning, const std::string& prefix);
    void BindDiffuseParameters(TuningControl* tuning, const std::string& prefix);
    void BindSpecularParameters(TuningControl* tuning, const std::string& prefix);
    // event: the name of the debug event around the pass; null for none.
    void RenderDepthObjects(CRenderToTexture& target, const std::vector<GeomObject*>& objects, bool clipBelow,
                            const wchar_t* event);

    CLocalTimer m_Timer;
    CRenderStateManager* m_States = nullptr;
    WaterSurfaceObject m_Surface;
    Camera* m_pCamera = nullptr;
    WaterViewRect m_ViewRect;
    ID3DXEffect* m_pEffect = nullptr;
    std::string m_EffectFileName = "water.fx";
    std::string m_EffectErrors;
    D3DXHANDLE m_Handles[ParameterCount] = {};
    bool m_bRecreate = true;
    // A failed compilation is logged once until the next success.
    bool m_bCompileFailureLogged = false;

    bool m_bPlanarSpecular = false;
    bool m_bSpecularLightSource = false;
    bool m_bRefraction = true;
    bool m_bReflectionDepth = false;
    bool m_bDepthPass = true;
    bool m_bSimpleDiffuse = false;
    int m_LowQuality = 0;

    IDirect3DBaseTexture9* m_Textures[TextureDepth] = {};
    D3DXVECTOR2 m_BumpOffset[3];
    D3DXVECTOR2 m_BumpSpeed[3];
    D3DXVECTOR4 m_Values[ParameterCount];
    float m_ProjectionScale[4] = {1, 1, 1, 1};
    float m_ProjectionShift[4] = {0, 0, 0, 0};
    float m_DiffuseTiling[2] = {1, 1};
    float m_DiffuseSpeed[2] = {0, 0};
    float m_DiffuseAlpha = 0.7f;

    D3DXMATRIX m_World;
    D3DXMATRIX m_WorldView;
    D3DXMATRIX m_ViewProjection;

    float m_WaterPosition[3] = {0, 0, 0};
    float m_ClipPlaneShift = 0;
    D3DXPLANE m_ClipPlane;
    bool m_bClipBelow = true;

    CRenderToTexture m_DepthTarget;
    CRenderToTexture m_ReflectionDepthTarget;
    bool m_bDepthTargetMade = false;
    bool m_bReflectionDepthTargetMade = false;
    int m_DepthTargetSize[2] = {0, 0};
    std::vector<GeomObject*> m_DepthObjects;
    std::vector<GeomObject*> m_ReflectionDepthObjects;
    Effect m_DepthEffect;
    bool m_bDepthEffectLoaded = false;
    Technique* m_pDepthTechnique = nullptr;
    EffectVariablePtr m_WorldMatrixVariable;
    EffectVariablePtr m_DiffuseVariable;
    // The four values the pond computes for the depth effect, resolved once
    // per load of the effect (a reload replaces them, never adds to them).
    EffectVariablePtr m_ViewProjectionVariable;
    EffectVariablePtr m_EyePositionVariable;
    EffectVariablePtr m_DepthFactorVariable;
    EffectVariablePtr m_ClipPlaneVariable;
    float m_DepthFactor = 0.01f;

    std::vector<Light*>* m_pLights = nullptr;
    std::string m_Prefix;
    TuningControl* m_pTuning = nullptr;
    // Every handler of the pond: removed when the pond goes, and replaced,
    // not doubled, when the pond binds again at a re-creation.
    std::vector<TuningControl::CScopedHandler> m_TuningHandlers;
    bool m_bLightErrorLogged = false;
};
