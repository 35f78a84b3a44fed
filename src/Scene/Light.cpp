// Scene lights and the per-frame hand-out of the device light slots.
#include "Engine/Light.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/Map.h"
#include "Engine/Material.h"

#include "ScenePack/Scene.pb.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies the channels one to one.
D3DCOLORVALUE Colour(const ScenePack::Color& c)
{
    return D3DCOLORVALUE{c.r(), c.g(), c.b(), c.a()};
}

// What the materials read of the scene every pass: the lights of the light
// manager that last set the device lights, and the current camera.
class SceneFrameSource : public IMaterialFrameSource {
public:
    // Reads the manager that LightManager::Update last registered with the render-state cache.
    // False means there is no cache or no manager. Otherwise one entry per active light is
    // appended to out, which is not cleared first.
    bool GetActiveLights(std::vector<MaterialLightInfo>& out) override
    {
        CRenderStateManager* cache = CRenderStateManager::PeekInstance();
        LightManager* manager = cache ? cache->GetLightManager() : nullptr;
        if (!manager)
            return false;
        for (Light* light : manager->GetActiveLights()) {
            MaterialLightInfo info;
            info.light = light->GetLight();
            const D3DXMATRIX& world = light->worldMatrix;
            // The fourth row holds the translation; _44 is passed on as w.
            info.worldPosition = D3DXVECTOR4(world._41, world._42, world._43, world._44);
            info.shaderRange = light->GetShaderRange();
            info.shaderSmooth = light->GetShaderAttenuationSmooth();
            out.push_back(info);
        }
        return true;
    }
    // With no current camera, position is left untouched.
    bool GetEyePosition(D3DXVECTOR3* position) override
    {
        Camera* camera = Camera::GetCurrent();
        if (!camera)
            return false;
        const float* p = camera->GetPosition();
        *position = D3DXVECTOR3(p[0], p[1], p[2]);
        return true;
    }
};

// The view matrix is refreshed on every call before the pointer to the camera's own member is
// handed out.
const D3DXMATRIX* CameraViewMatrix(Camera* camera)
{
    if (!camera)
        return nullptr;
    camera->UpdateViewMatrix();
    return &camera->view;
}

}  // namespace

// Zeroing leaves every colour, the range and the attenuation terms at 0 until they are set.
Light::Light(const std::string& lightName) : Object(lightName), renderStates(CRenderStateManager::GetInstance())
{
    std::memset(&light, 0, sizeof light);
    light.Type = D3DLIGHT_POINT;
}

Light::Light(const ScenePack::Light& record)
    : Object(record.object()), renderStates(CRenderStateManager::GetInstance())
{
    std::memset(&light, 0, sizeof light);
    light.Diffuse = Colour(record.diffuse());
    light.Specular = Colour(record.specular());
    light.Ambient = Colour(record.ambient());
    switch (record.type()) {
    case ScenePack::Light::SPOT:
        light.Type = D3DLIGHT_SPOT;
        break;
    case ScenePack::Light::DIRECTIONAL:
        light.Type = D3DLIGHT_DIRECTIONAL;
        break;
    default:
        light.Type = D3DLIGHT_POINT;
        break;
    }
    // Directional lights keep range and attenuation at zero. The range goes to both the device
    // description and shaderRange, but tuning later changes only shaderRange.
    if (light.Type != D3DLIGHT_DIRECTIONAL) {
        light.Range = record.range();
        shaderRange = record.range();
        light.Attenuation0 = record.attenconst();
        light.Attenuation1 = record.attenlinear();
        light.Attenuation2 = record.attenquad();
        if (light.Type == D3DLIGHT_SPOT) {
            light.Falloff = record.falloff();
            light.Theta = record.theta();
            light.Phi = record.phi();
        }
    }
    // A set is used, so repeated names in the record collapse into one.
    for (int i = 0; i < record.excludedobject_size(); ++i)
        excludedObjects.insert(record.excludedobject(i));
}

// A disabled light keeps its last world matrix, position and direction. Direction is the negated
// third row, so the light shines along its local -z axis.
void Light::UpdateWorldTransform(const D3DXMATRIX& parentWorld)
{
    if (!enabled)
        return;
    Object::UpdateWorldTransform(parentWorld);
    light.Position = D3DVECTOR{worldMatrix._41, worldMatrix._42, worldMatrix._43};
    light.Direction = D3DVECTOR{-worldMatrix._31, -worldMatrix._32, -worldMatrix._33};
}

// Only slots 0 to 7, the range LightManager::Update assigns, reach the device; any other slot does
// nothing.
void Light::SwitchDeviceLight(bool on)
{
    if (enabled && deviceSlot >= 0 && deviceSlot < 8)
        renderStates->LightEnable(static_cast<DWORD>(deviceSlot), on ? TRUE : FALSE);
}

bool Light::IsExcluded(const std::string& objectName) const
{
    return excludedObjects.count(objectName) != 0;
}

void Light::SetAttenuation(float constant, float linear, float quadratic)
{
    light.Attenuation0 = constant;
    light.Attenuation1 = linear;
    light.Attenuation2 = quadratic;
}

// Keys join prefix, light name and field: prefix "Lights." and light "Lamp" give
// "Lights.Lamp.Range". Each key gets its default before its handler is added, and the handlers
// capture this.
std::vector<TuningControl::HandlerId> Light::RegisterTuningHandlers(TuningControl& tuning, const std::string& prefix)
{
    const std::string base = prefix + GetName() + ".";
    std::vector<TuningControl::HandlerId> ids;
    // Defaults are the light's own values when the tuning text lacks a key.
    tuning.GetValueWithDefault(base + "AttenuationConst", light.Attenuation0);
    tuning.GetValueWithDefault(base + "AttenuationLinear", light.Attenuation1);
    tuning.GetValueWithDefault(base + "AttenuationQuadratic", light.Attenuation2);
    tuning.GetValueWithDefault(base + "Range", shaderRange);
    // These two defaults are fixed values rather than values read from the light.
    tuning.GetValueWithDefault(base + "Enable", 1.0f);
    tuning.GetValueWithDefault(base + "ShaderAttenuationSmooth", 0.0f);
    tuning.GetValueWithDefault(base + "Color.r", light.Diffuse.r);
    tuning.GetValueWithDefault(base + "Color.g", light.Diffuse.g);
    tuning.GetValueWithDefault(base + "Color.b", light.Diffuse.b);
    ids.push_back(tuning.AddChangeHandler3(base + "AttenuationConst", base + "AttenuationLinear",
                                           base + "AttenuationQuadratic",
                                           [this](float c, float l, float q) { SetAttenuation(c, l, q); }));
    ids.push_back(tuning.AddChangeHandler(base + "Range", [this](float v) { shaderRange = v; }));
    // A value of 1.0 enables the light; 0.5 or below disables it.
    ids.push_back(tuning.AddChangeHandler(base + "Enable", [this](float v) { enabled = v > 0.5f; }));
    ids.push_back(
        tuning.AddChangeHandler(base + "ShaderAttenuationSmooth", [this](float v) { shaderAttenuationSmooth = v; }));
    // The colour sets diffuse and specular together; ambient stays as loaded.
    ids.push_back(tuning.AddChangeHandler3(base + "Color.r", base + "Color.g", base + "Color.b",
                                           [this](float r, float g, float b) {
                                               SetDiffuse(r, g, b);
                                               SetSpecular(r, g, b);
                                           }));
    return ids;
}

LightManager::LightManager() : renderStates(CRenderStateManager::GetInstance())
{
    // Every scene has a light manager: the first one connects the materials
    // and the maps to the scene's lights and cameras.
    static SceneFrameSource source;
    // One static source serves every manager. Each hook is set only when none exists, so the first
    // manager's hooks stay installed.
    if (!GetMaterialFrameSource())
        SetMaterialFrameSource(&source);
    if (!ProjectionMap::GetViewMatrixFunction())
        ProjectionMap::SetViewMatrixFunction(CameraViewMatrix);
}

void LightManager::Update()
{
    // Registering first makes SceneFrameSource read this manager. All eight slots are then
    // switched off, so no slot stays lit from a previous frame or from another manager.
    renderStates->SetLightManager(this);
    for (DWORD slot = 0; slot < 8; ++slot)
        if (renderStates->IsLightEnabled(slot))
            renderStates->LightEnable(slot, FALSE);
    activeLights.clear();
    // Slots follow list order among enabled lights: with A on, B off and C on, A gets slot 0 and C
    // gets slot 1. From the ninth enabled light on, lights get kNoDeviceSlot and stay out of
    // activeLights. Disabled lights keep whatever slot they had.
    for (Light* light : lights) {
        if (!light->IsEnabled())
            continue;
        const int n = static_cast<int>(activeLights.size());
        if (n >= 8) {
            light->SetDeviceSlot(Light::kNoDeviceSlot);
            continue;
        }
        light->SetDeviceSlot(n);
        // The position is written into the light's own description, which then goes to slot n.
        D3DLIGHT9& description = light->GetLight();
        const float* position = light->GetPosition();
        description.Position = D3DVECTOR{position[0], position[1], position[2]};
        renderStates->SetLight(static_cast<DWORD>(n), &description);
        renderStates->LightEnable(static_cast<DWORD>(n), TRUE);
        activeLights.push_back(light);
    }
}
