// A surface of the scene: the fixed-function colours, a two-sided flag, an
// alpha-test reference, up to eleven texture maps and the effect that draws
// it. The map set picks the effect file whose condition lists exactly the
// material's present maps, expands it when it is a meta effect, and binds the
// maps, the per-frame values and the lights to the technique's variables.
#pragma once

#include "Engine/Effect.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/EffectVariable.h"
#include "Engine/Map.h"
#include "Engine/Technique.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"

#include <d3d9.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CRenderStateManager;
class Material;

// What a scene file's material record holds.
struct MaterialDesc {
    std::string name;
    D3DCOLORVALUE diffuse = {0, 0, 0, 0}, ambient = {0, 0, 0, 0}, specular = {0, 0, 0, 0}, emissive = {0, 0, 0, 0};
    float power = 0;
    bool twoSided = false;
    bool hasTwoSided = false;
    int32_t alphaRef = 0;
    std::vector<std::pair<std::string, TextureMapDesc>> textureMaps;  // (typeName, map)
    bool hasMetadata = false;
    std::string metadata;
};

template <class Colour>
D3DCOLORVALUE MakeColorValue(const Colour& c)
{
    return D3DCOLORVALUE{c.r(), c.g(), c.b(), c.a()};
}

// The generated scene-file record (or anything with the same accessors).
template <class Record>
MaterialDesc MakeMaterialDesc(const Record& record)
{
    MaterialDesc desc;
    desc.name = record.name();
    if (record.has_diffuse())
        desc.diffuse = MakeColorValue(record.diffuse());
    if (record.has_ambient())
        desc.ambient = MakeColorValue(record.ambient());
    if (record.has_specular())
        desc.specular = MakeColorValue(record.specular());
    if (record.has_emissive())
        desc.emissive = MakeColorValue(record.emissive());
    desc.power = record.power();
    desc.hasTwoSided = record.has_twosided();
    desc.twoSided = record.twosided();
    desc.alphaRef = record.has_alpharef() ? record.alpharef() : 0;
    for (int i = 0; i < record.texturemap_size(); ++i)
        desc.textureMaps.emplace_back(record.texturemap(i).typename_(), MakeTextureMapDesc(record.texturemap(i)));
    desc.hasMetadata = record.has_metadata();
    if (desc.hasMetadata)
        desc.metadata = record.metadata();
    return desc;
}

enum MapKind {
    MapKindDiffuse = 0,
    MapKindDiffuse2 = 1,
    MapKindDiffuse3 = 2,
    MapKindBump = 3,
    MapKindEnvironment = 4,
    MapKindAlpha = 5,
    MapKindLight = 6,
    MapKindDiffuseAlpha = 7,
    MapKindEnvAlpha = 8,
    MapKindProjection = 9,
    MapKindSpecular = 10,
    MapKindUnknown = 11,
};
MapKind GetMapKind(const std::string& typeName);
bool IsMapKindEnabled(MapKind kind);
void DisableMapKind(MapKind kind);
void EnableAllMapKinds();

// Slot indices of the map set.
enum MapSlotIndex {
    SlotDiffuse = 0,
    SlotDiffuse2 = 1,
    SlotDiffuse3 = 2,
    SlotBump = 3,
    SlotEnvironment = 4,
    SlotAlpha = 5,
    SlotLight = 6,
    SlotDiffuseAlpha = 7,
    SlotEnvironmentAlpha = 8,
    SlotProjection = 9,
    SlotSpecular = 10,
    SlotCount = 11,
};

struct MapSlot {
    std::string name;
    Map* map = nullptr;
    bool present = false;
};

// The six variables of one map name.
class MapBinding {
public:
    void Bind(Technique& technique, const std::string& name);
    void Apply(Map* map, bool force);
    DWORD GetFlags() const { return flags; }

private:
    DWORD flags = 0;
    EffectVariable* texture = nullptr;
    EffectVariable* texCoordIndex = nullptr;
    EffectVariable* transformMatrix = nullptr;
    EffectVariable* transformFlags = nullptr;
    EffectVariable* addressU = nullptr;
    EffectVariable* addressV = nullptr;
};

enum FrameVariableId {
    FV_WorldViewProjectionMatrix,
    FV_ViewProjectionMatrix,
    FV_WorldViewMatrix,
    FV_WorldMatrix,
    FV_ViewMatrix,
    FV_ProjectionMatrix,
    FV_InverseWorldMatrix,
    FV_InverseTransposeWorldMatrix,
    FV_InverseTransposeWorldViewMatrix,
    FV_InverseTransposeViewMatrix,
    FV_EyePosition,
    FV_TextureFactor,
    FV_NormalizationCubeMap,
    FV_MaterialDiffuse,
    FV_EnvironmentType,
    FV_SpecularType,
    FV_FogColor,
    FV_FogDensity,
    FV_FogLinearParameters,
    FV_Ambient,
    FV_AmbientColor,
    FV_Time,
    FV_DepthBias,
    FV_ClipPlane,
    FV_LightPosition,
    FV_LightRangeValues,
    FV_LightMaterialAmbient,
    FV_LightMaterialDiffuse,
    FV_LightMaterialSpecular,
    FV_LightRange,
    FV_LightDirection,
    FV_ShaderLightParameters,
    FV_Count,
};

// The light values the shaders read, computed without dividing by zero.
// (a0, a1, a2, 0.04 / a1); w is 0 for a light without linear attenuation.
D3DXVECTOR4 MakeLightRangeValues(const D3DLIGHT9& light);
// (-1 / range, -1 / smooth, range / smooth + 1, 1 / (range / smooth + 1));
// without smoothing (0) the last three are (0, 1, 1), and a range of 0 gives
// an x of 0.
D3DXVECTOR4 MakeShaderLightParameters(float range, float smooth);
// (1 / (end - start), end, 0, 0); x is 0 when start equals end.
D3DXVECTOR4 MakeFogLinearParameters(float fogStart, float fogEnd);

// The camera position and the light values the per-frame variables read;
// the scene supplies them (the light manager of the frame and the camera
// that last applied itself).
struct MaterialLightInfo {
    D3DLIGHT9 light;
    D3DXVECTOR4 worldPosition;  // translation row of the light's world matrix
    float shaderRange = 0;
    float shaderSmooth = 0;
};
class IMaterialFrameSource {
public:
    // The enabled lights of the frame in device-slot order; false when there
    // is no light manager.
    virtual bool GetActiveLights(std::vector<MaterialLightInfo>& lights) = 0;
    virtual bool GetEyePosition(D3DXVECTOR3* position) = 0;
    virtual ~IMaterialFrameSource() = default;
};
void SetMaterialFrameSource(IMaterialFrameSource* source);
IMaterialFrameSource* GetMaterialFrameSource();

// The depth bias of every OmniPass pass after the first.
void SetMultipassDepthBias(float value);
float GetMultipassDepthBias();

// The normalization cube map shared by every material; released at exit.
IDirect3DCubeTexture9* GetNormalizationCubeMap();
void ReleaseNormalizationCubeMap();

class MaterialMapSet : public Effect {
public:
    explicit MaterialMapSet(Material* owner);
    MaterialMapSet(const MaterialMapSet&) = delete;
    MaterialMapSet& operator=(const MaterialMapSet& other);

    void BuildSlotList();
    void Load(const MaterialDesc& record, const TextureImageTable& images, IMapTextureCache* cache);
    void ChooseEffect();
    void SelectTechnique();
    bool SetTechnique(const std::string& techniqueName);
    int GetPassCount();
    void ApplyPass(int pass);
    void ApplyOmniPass(int pass);
    void ApplyAmbientPass(CRenderStateManager* renderStates, int pass);
    void BindMapVariables();
    void ApplyMapVariables(int lightSlot);
    void BindFrameVariables(Technique& technique, std::vector<std::pair<EffectVariablePtr, FrameVariableId>>& bindings);
    void UpdateFrameVariables(int lightSlot);
    void BindLightVariables();
    void SetLightVariables(int lightSlot);
    void BindAmbientVariables();
    void ChooseAmbientEffect();
    int GetLightSlotOfPass(int pass) const;
    int GetTechniquePassIndex(int pass) const;
    void RefreshTexCoordIndices();
    // Texture-coordinate variables of the meta effects ("<slot>TexCoordIndex").
    bool BindTexCoordVariable(const std::string& name, std::map<std::string, const int32_t*>& sources);

    const std::string& GetPattern() const { return pattern; }
    void SetPattern(const std::string& value) { pattern = value; }
    const std::string& GetAmbientPattern() const { return ambientPattern; }
    void SetAmbientPattern(const std::string& value) { ambientPattern = value; }
    Technique* GetChosenTechnique() const { return technique; }
    Technique& GetAmbientTechnique() { return ambientTechnique; }
    Effect* GetAmbientEffect() const { return ambientEffect; }
    CLocalTimer& GetTimer() { return timer; }
    bool IsOmniPass() const { return omniPass; }
    void SetOmniPass() { omniPass = true; }
    bool IsPresent(int slot) const { return slot >= 0 && slot < SlotCount && slots[slot].present; }
    void SetPresent(int slot, bool present)
    {
        if (slot >= 0 && slot < SlotCount)
            slots[slot].present = present;
    }
    bool HasAlphaMap() const { return IsPresent(SlotAlpha) || IsPresent(SlotDiffuseAlpha); }
    Map* GetMap(int slot) const { return slot >= 0 && slot < SlotCount ? slots[slot].map : nullptr; }
    const MapSlot& GetSlot(int slot) const { return slots[slot]; }
    std::pair<DWORD, int> GetPresentMapMask() const;
    bool IsFound() const { return found; }
    bool IsNewEffect() const { return newEffect; }
    void ClearNewEffect() { newEffect = false; }
    bool IsReady() const { return ready; }
    void ClearReady() { ready = false; }
    bool IsTexCoordChanged() const { return texCoordChanged; }
    void ClearTexCoordChanged() { texCoordChanged = false; }
    IDirect3DDevice9* GetDevice() const { return device; }
    void SetDevice(IDirect3DDevice9* value) { device = value; }
    void SetOwner(Material* value) { owner = value; }
    Material* GetOwner() const { return owner; }

    DiffuseMap& GetDiffuseMap() { return diffuseMap; }
    DiffuseAlphaMap& GetDiffuseAlphaMap() { return diffuseAlphaMap; }
    LightMap& GetLightMap() { return lightMap; }
    EnvironmentMap& GetEnvironmentMap() { return environmentMap; }
    AlphaMap& GetAlphaMap() { return alphaMap; }
    ProjectionMap& GetProjectionMap() { return projectionMap; }
    DiffuseMap& GetBumpMap() { return bumpMap; }
    EnvironmentMap& GetSpecularMap() { return specularMap; }

private:
    friend class Material;
    void WriteLightArrays(const std::vector<MaterialLightInfo>& lights, int lightSlot,
                          const std::pair<EffectVariablePtr, FrameVariableId>& binding);

    bool found = false;
    bool newEffect = false;
    std::string pattern = "Basic.*";
    Technique* technique = nullptr;
    IDirect3DDevice9* device = nullptr;
    CRenderStateManager* renderStates = nullptr;
    Material* owner = nullptr;
    CLocalTimer timer;
    std::vector<MapSlot> slots;
    DiffuseMap diffuseMap, diffuse2Map, diffuse3Map;
    AlphaMap alphaMap;
    LightMap lightMap;
    EnvironmentMap environmentMap;
    DiffuseAlphaMap diffuseAlphaMap;
    AlphaMap environmentAlphaMap;
    ProjectionMap projectionMap;
    DiffuseMap bumpMap;
    EnvironmentMap specularMap;
    std::vector<MapBinding> mapBindings;
    std::vector<std::pair<EffectVariablePtr, FrameVariableId>> frameBindings;
    std::map<std::string, FrameVariableId> frameVariableIds;
    bool omniPass = false;
    Effect* ambientEffect = nullptr;
    // The ambient effect expanded for this material's own coordinate sets.
    std::shared_ptr<Effect> ambientCopy;
    Technique ambientTechnique;
    EffectVariablePtr lightVariables[8];
    MapBinding ambientDiffuse, ambientLight;
    EffectVariablePtr ambientTextureFactor;
    MapBinding ambientEnvironment, ambientBump, ambientEnvironmentAlpha;
    std::string ambientPattern = "Basic.*";
    std::vector<D3DXVECTOR4> scratch[8];
    int passCount = 0;
    bool ready = false;
    bool texCoordChanged = false;
    std::map<int, int32_t> texCoordIndices;
    std::string techniqueName;
    // Log lines that would repeat every frame are written once per cause.
    bool noLightLogged = false;
};

struct MaterialVariableValue {
    EffectVariablePtr handle;
    bool used = false;
    int32_t value = 0;
};

class Material : public EffectUpdateObserver {
public:
    Material();
    Material(const MaterialDesc& record, const TextureImageTable& textureImages, IMapTextureCache* scene);
    template <class Record>
    Material(const Record& record, const TextureImageTable& textureImages, IMapTextureCache* scene)
        : Material(MakeMaterialDesc(record), textureImages, scene)
    {
    }
    Material(const Material& other, const std::string& name);
    Material& operator=(const Material& other);
    ~Material() override;

    void OnEffectUpdate(std::weak_ptr<Effect> effect) override;

    HRESULT Apply(IDirect3DDevice9* device, int pass);
    bool UpdateEffect();
    void RebuildMetaEffect();
    void ResolveVariables();
    int GetPassCount();
    Technique* GetTechnique();
    Technique* GetAmbientEffect();
    bool UsesTangents() const;
    bool IsOmniPass() const { return mapSet.IsOmniPass(); }
    bool SetTechnique(const std::string& techniqueName) { return mapSet.SetTechnique(techniqueName); }
    void SetEffectNameTemplate(const std::string& text);
    std::string GetEffectNameTemplate() const { return mapSet.GetPattern(); }
    void SetAmbientEffectNameTemplate(const std::string& text);
    void SetAlphaRef(int value) { alphaRef = value; }
    int GetAlphaRef() const { return alphaRef; }
    void SetDiffuseMixType(int value);
    bool IsMapPresent(int slot) const { return mapSet.IsPresent(slot); }
    void SetMapPresent(int slot, bool present);
    bool HasAlphaMap() const { return mapSet.HasAlphaMap(); }
    void SetMapFrameRate(unsigned rate, int slot);
    std::pair<DWORD, int> GetPresentMapMask() const { return mapSet.GetPresentMapMask(); }
    // Registers the tuning handlers of the chosen technique's variables; the
    // returned ids must be removed before the material goes away.
    std::vector<TuningControl::HandlerId> RegisterTuningHandlers(TuningControl& tuning, const std::string& prefix);
    CLocalTimer& GetTimer() { return mapSet.GetTimer(); }
    std::string GetName() const { return name; }
    void PrintMaps() const;

    D3DMATERIAL9& GetColours() { return colours; }
    const D3DMATERIAL9& GetColours() const { return colours; }
    bool IsTwoSided() const { return twoSided != 0; }
    void SetTwoSided(bool value) { twoSided = value ? 1 : 0; }
    bool IsDirty() const { return dirty; }
    MaterialMapSet& GetMapSet() { return mapSet; }
    const MaterialMapSet& GetMapSet() const { return mapSet; }
    const nlohmann::json& GetProperties() const { return properties; }
    std::map<std::string, MaterialVariableValue>& GetVariableValues() { return variableValues; }

private:
    void SetUsedValue(const std::string& name, int32_t value);

    D3DMATERIAL9 colours;
    std::string name;
    int32_t twoSided = 1;
    MaterialMapSet mapSet;
    int32_t alphaRef = 0;
    std::map<std::string, MaterialVariableValue> variableValues;
    std::map<std::string, const int32_t*> metaSources;
    bool dirty = true;
    nlohmann::json properties;
};

Material* CreateDefaultMaterial();
