// The scene's lights: each a node of the scene graph holding a ready
// Direct3D light description that follows the node, and the light manager
// that hands out the eight device light slots once per frame.
#pragma once

#include "Engine/Object.h"
#include "Engine/TuningControl.h"

#include <d3d9.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace ScenePack {
class Light;
}

class CRenderStateManager;

class alignas(16) Light : public Object {
public:
    // The device slot of an enabled light that got none in the last update
    // (the ninth and later): beyond the eight, so that switching it never
    // touches the slot of another light.
    static constexpr int kNoDeviceSlot = 8;

    explicit Light(const ScenePack::Light& record);
    explicit Light(const std::string& name);
    ~Light() override = default;

    int GetType() override { return 1; }
    void UpdateWorldTransform(const D3DXMATRIX& parentWorld) override;

    void Enable() { enabled = true; }
    void Disable() { enabled = false; }
    bool IsEnabled() const { return enabled; }
    void SwitchDeviceLight(bool on);
    bool IsExcluded(const std::string& objectName) const;
    void AddExcludedObject(const std::string& objectName) { excludedObjects.insert(objectName); }
    const std::unordered_set<std::string>& GetExcludedObjects() const { return excludedObjects; }

    void SetDiffuse(const D3DCOLORVALUE& colour) { light.Diffuse = colour; }
    void SetDiffuse(float r, float g, float b) { light.Diffuse = {r, g, b, 1.0f}; }
    void SetSpecular(const D3DCOLORVALUE& colour) { light.Specular = colour; }
    void SetSpecular(float r, float g, float b) { light.Specular = {r, g, b, 1.0f}; }
    void SetAttenuation(float constant, float linear, float quadratic);
    void SetRange(float range) { light.Range = range; }
    D3DXVECTOR3 GetDirection() const { return D3DXVECTOR3(light.Direction.x, light.Direction.y, light.Direction.z); }
    void SetShaderAttenuationSmooth(float value) { shaderAttenuationSmooth = value; }
    float GetShaderAttenuationSmooth() const { return shaderAttenuationSmooth; }
    void SetShaderRange(float value) { shaderRange = value; }
    float GetShaderRange() const { return shaderRange; }

    const D3DLIGHT9& GetLight() const { return light; }
    D3DLIGHT9& GetLight() { return light; }
    int GetDeviceSlot() const { return deviceSlot; }
    void SetDeviceSlot(int slot) { deviceSlot = slot; }

    // Binds the light's tuning values under prefix + name + "." + key; the
    // handlers run once at once. The ids must be removed before the light
    // goes away.
    std::vector<TuningControl::HandlerId> RegisterTuningHandlers(TuningControl& tuning, const std::string& prefix);

private:
    D3DLIGHT9 light;
    bool enabled = false;
    int deviceSlot = 0;
    // A set: the scene's objects are looked up in it one by one.
    std::unordered_set<std::string> excludedObjects;
    CRenderStateManager* renderStates;
    float shaderAttenuationSmooth = 0;
    float shaderRange = 0;
};

class LightManager {
public:
    LightManager();

    void AddLight(Light* light) { lights.push_back(light); }
    // Once per frame, after the node transforms are current.
    void Update();

    const std::vector<Light*>& GetLights() const { return lights; }
    const std::vector<Light*>& GetActiveLights() const { return activeLights; }

private:
    std::vector<Light*> lights;
    std::vector<Light*> activeLights;
    CRenderStateManager* renderStates;
};
