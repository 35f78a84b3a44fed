// The scene's work with lights, occluders and the static-object octree.
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Scene.h"
#include "SceneLights.h"
#include "ScenePack/Scene.pb.h"

namespace {

const D3DXMATRIX* ViewOf(Camera* camera) {
    camera->UpdateViewMatrix();
    return &camera->view;
}

}  // namespace

void Scene::CreateManagers() {
    ProjectionMap::SetViewMatrixFunction(&ViewOf);
}

void Scene::DestroyManagers() {}

void Scene::RegisterLight(Object*) {}

void Scene::RegisterOccluder(GeomObject*) {}

void Scene::UnregisterFromManagers(Object*) {}

void Scene::UpdateManagers() {
    ProjectionMap::SetCamera(currentCamera ? currentCamera : nullptr);
}

Object* Scene::BuildLight(const ScenePack::Light& record) {
    // Until lights exist the record becomes a plain node, so the hierarchy
    // below it stays intact.
    return new Object(record.object());
}

bool Scene::LightExcludes(Object*, const std::string&) {
    return false;
}

Light* Scene::ToLight(Object*) {
    return nullptr;
}

Object* Scene::CopyLight(Object*, const std::string&) {
    return nullptr;
}

void Scene::BindOneLightTuning(Light*, const std::string&, TuningControl*) {}

namespace SceneLights {

void SwitchOffForObject(Light*, std::set<Light*>&) {}

void SwitchOffOutOfRange(GeomObject*, std::set<Light*>&) {}

void SwitchBackOn(Light*) {}

}  // namespace SceneLights
