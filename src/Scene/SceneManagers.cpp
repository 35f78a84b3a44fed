// The scene's work with lights, occluders and the static-object octree.
#include <algorithm>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeometryTests.h"
#include "Engine/Light.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/OccluderManager.h"
#include "Engine/OctreeManager.h"
#include "Engine/Scene.h"
#include "SceneLights.h"
#include "ScenePack/Scene.pb.h"

namespace {

// Refreshes the camera's view matrix before handing it out, so projection maps never read a stale
// view. The pointer is to the camera's own member and stays usable only while that camera lives.
const D3DXMATRIX* ViewOf(Camera* camera) {
    camera->UpdateViewMatrix();
    return &camera->view;
}

}  // namespace

void Scene::CreateManagers() {
    // Installed before any manager exists, so the maps have a view source from the first update
    // on.
    ProjectionMap::SetViewMatrixFunction(&ViewOf);
    lightManager = new LightManager();
    occluderManager = new OccluderManager();
    // occluderSet is a second pointer to the same manager. It has to be changed together with
    // occluderManager wherever the manager is replaced or deleted.
    occluderSet = occluderManager;
    octree = new COctreeManager(this);
}

namespace {

// The render-state cache keeps the manager that updated it last; it must
// not keep pointing at one that is gone.
void ForgetLightManager(LightManager* manager) {
    // PeekInstance may give null and that case is checked, so a scene torn down without a
    // render-state cache only deletes its managers.
    CRenderStateManager* states = CRenderStateManager::PeekInstance();
    if (states && states->GetLightManager() == manager) states->SetLightManager(nullptr);
}

}  // namespace

void Scene::DestroyManagers() {
    // Cleared before the delete, so the cache never holds the freed manager even for a moment.
    ForgetLightManager(lightManager);
    delete lightManager;
    lightManager = nullptr;
    delete occluderManager;
    occluderManager = nullptr;
    occluderSet = nullptr;
    delete octree;
    octree = nullptr;
}

// Objects that are not lights are ignored. Nothing checks for duplicates, so registering one light
// twice adds it twice to both lists.
void Scene::RegisterLight(Object* object) {
    Light* light = ToLight(object);
    if (!light) return;
    light->Enable();
    lightManager->AddLight(light);
    lights.push_back(light);
}

void Scene::RegisterOccluder(GeomObject* object) {
    occluderManager->AddOccluder(object);
}

void Scene::UnregisterFromManagers(Object* object) {
    // Type 0 is treated as a GeomObject here, as the casts show. Such an object is taken out of
    // the octree and out of the occluder set.
    if (object->GetType() == 0) {
        GeomObject* geom = static_cast<GeomObject*>(object);
        octree->RemoveStaticObject(geom);
        bool occluder = false;
        // Scans every record without stopping early. The flag only says whether the object is an
        // occluder at all.
        for (const OccluderRecord& record : occluderManager->GetOccluders()) occluder = occluder || record.object == geom;
        if (occluder) {
            // The occluder set offers no removal: it is rebuilt from the
            // others, and every mesh is pointed at the new one.
            OccluderManager* fresh = new OccluderManager();
            // The surviving occluders are added in their old order.
            for (const OccluderRecord& record : occluderManager->GetOccluders())
                if (record.object != geom) fresh->AddOccluder(record.object);
            delete occluderManager;
            occluderManager = fresh;
            occluderSet = fresh;
            for (auto& entry : objects)
                if (entry.second->GetType() == 0)
                    for (Mesh* mesh : static_cast<GeomObject*>(entry.second)->meshes) mesh->SetOccluderSet(fresh);
        }
        for (Mesh* mesh : geom->meshes) mesh->SetOccluderSet(nullptr);
    }
    // For a geometry object ToLight returns null, so the light steps below are skipped.
    Light* light = ToLight(object);
    if (!light) return;
    // Its tuning handlers would write into the light after it is gone.
    auto bound = m_LightHandlers.find(light);
    if (bound != m_LightHandlers.end()) {
        // When the tuning tree is gone, the handler ids are dropped without any removal calls.
        if (TuningControl* tuning = GetTuningControl())
            for (TuningControl::HandlerId id : bound->second) tuning->RemoveChangeHandler(id);
        m_LightHandlers.erase(bound);
    }
    // Removes every occurrence of the light, including duplicates left by registering it twice.
    lights.erase(std::remove(lights.begin(), lights.end(), light), lights.end());
    // The manager keeps its list private: rebuild it without the light.
    LightManager* fresh = new LightManager();
    for (Light* kept : lightManager->GetLights())
        if (kept != light) fresh->AddLight(kept);
    // The old manager is forgotten by the render-state cache before it is deleted. The new manager
    // is not put in the cache here.
    ForgetLightManager(lightManager);
    delete lightManager;
    lightManager = fresh;
    // Geometry objects may list this light as excluded. The pointer is purged so it cannot dangle,
    // and hasExcludedLights is recomputed, so an emptied list clears the flag.
    for (auto& entry : objects) {
        if (entry.second->GetType() != 0) continue;
        GeomObject* geom = static_cast<GeomObject*>(entry.second);
        auto& excluded = geom->excludedLights;
        excluded.erase(std::remove(excluded.begin(), excluded.end(), light), excluded.end());
        geom->hasExcludedLights = !excluded.empty();
    }
}

void Scene::UpdateManagers() {
    // Without a current camera the maps keep the one they had.
    if (currentCamera) {
        ProjectionMap::SetCamera(currentCamera);
        EnvironmentMap::SetCamera(currentCamera);
    }
    // The octree is updated only when it holds records and is enabled.
    if (octree->GetRecordCount() > 0 && octree->IsEnabled()) octree->Update();
    occluderManager->Update(currentCamera);
    lightManager->Update();
}

Object* Scene::BuildLight(const ScenePack::Light& record) {
    return new Light(record);
}

// Returns null for a null object as well as for any type other than 1.
Light* Scene::ToLight(Object* object) {
    return object && object->GetType() == 1 ? static_cast<Light*>(object) : nullptr;
}

Object* Scene::CopyLight(Object* object, const std::string& newName) {
    Light* light = ToLight(object);
    if (!light) return nullptr;
    // The copy is renamed and disabled. It is not added to any manager; RegisterLight enables it
    // again when it is registered.
    Light* copy = new Light(*light);
    copy->name = newName;
    copy->Disable();
    return copy;
}

void Scene::BindOneLightTuning(Light* light, const std::string& prefix, TuningControl* tuning) {
    // Example: prefix "Scene." and a light named "Key Light.2" give "Scene.Key_Light_2.", because
    // MakeTuningName turns spaces and dots into underscores.
    std::string base = prefix + MakeTuningName(light->name) + ".";
    // operator[] creates the list on first use. Binding the same light twice appends a second set
    // of ids, and all of them are removed together later.
    std::vector<TuningControl::HandlerId>& handlers = m_LightHandlers[light];
    const D3DLIGHT9& d = light->GetLight();
    // Seeds the parameters with the light's current attenuation, range and enable values as
    // defaults, before any handler is attached.
    tuning->GetValueRefWithDefault(base + "AttenuationConst", d.Attenuation0);
    tuning->GetValueRefWithDefault(base + "AttenuationLinear", d.Attenuation1);
    tuning->GetValueRefWithDefault(base + "AttenuationQuadratic", d.Attenuation2);
    tuning->GetValueRefWithDefault(base + "Range", light->GetShaderRange());
    tuning->GetValueRefWithDefault(base + "Enable", 1.0f);
    // One handler watches all three attenuation names and passes their values to SetAttenuation
    // together.
    handlers.push_back(tuning->AddChangeHandler3(
        base + "AttenuationConst", base + "AttenuationLinear", base + "AttenuationQuadratic",
        [light](float c, float l, float q) { light->SetAttenuation(c, l, q); }));
    handlers.push_back(
        tuning->AddChangeHandler(base + "Range", [light](float value) { light->SetShaderRange(value); }));
    // No default is seeded for ShaderAttenuationSmooth, unlike the other names.
    handlers.push_back(tuning->AddChangeHandler(
        base + "ShaderAttenuationSmooth", [light](float value) { light->SetShaderAttenuationSmooth(value); }));
    handlers.push_back(tuning->AddChangeHandler(base + "Enable", [light](float value) {
        // Threshold 0.5: the seeded 1.0 enables the light and 0.0 disables it.
        if (value > 0.5f)
            light->Enable();
        else
            light->Disable();
    }));
    tuning->GetValueRefWithDefault(base + "Color.r", d.Diffuse.r);
    tuning->GetValueRefWithDefault(base + "Color.g", d.Diffuse.g);
    tuning->GetValueRefWithDefault(base + "Color.b", d.Diffuse.b);
    handlers.push_back(
        tuning->AddChangeHandler3(base + "Color.r", base + "Color.g", base + "Color.b", [light](float r, float g, float b) {
            light->SetDiffuse(r, g, b);
            light->SetSpecular(r, g, b);
        }));
}

namespace SceneLights {

void SwitchOffForObject(Light* light, std::set<Light*>& switchedOff) {
    // The light is still recorded in switchedOff when its slot is outside 0–7 or its device light
    // is already off. Only the device light is touched; the light's own enabled flag stays set.
    if (!light || !light->IsEnabled()) return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    int slot = light->GetDeviceSlot();
    if (slot >= 0 && slot < 8 && states->IsLightEnabled(static_cast<DWORD>(slot))) light->SwitchDeviceLight(false);
    switchedOff.insert(light);
}

void SwitchOffOutOfRange(GeomObject* object, std::set<Light*>& switchedOff) {
    // Uses the manager the render-state cache holds, not the scene's own pointer, and does nothing
    // when the cache has none.
    LightManager* manager = CRenderStateManager::GetInstance()->GetLightManager();
    if (!manager) return;
    for (Light* light : manager->GetLights()) {
        if (!light->IsEnabled()) continue;
        const float* p = light->GetPosition();
        D3DXVECTOR3 position(p[0], p[1], p[2]);
        // The light's range sphere is tested against the object's local box placed by its world
        // matrix. Lights that touch the box stay on.
        if (SphereIntersectsBox(object->localBoundsMin, object->localBoundsMax, object->worldMatrix, position,
                                light->GetLight().Range))
            continue;
        SwitchOffForObject(light, switchedOff);
    }
}

// Does not consult the switchedOff set. It only turns the device slot back on for an enabled light
// whose slot 0–7 is currently off.
void SwitchBackOn(Light* light) {
    if (!light || !light->IsEnabled()) return;
    int slot = light->GetDeviceSlot();
    if (slot < 0 || slot > 7) return;
    if (!CRenderStateManager::GetInstance()->IsLightEnabled(static_cast<DWORD>(slot))) light->SwitchDeviceLight(true);
}

}  // namespace SceneLights
