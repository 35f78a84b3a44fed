/*
 * Owns the scene's objects in a name-keyed table, along with its materials, default materials and
 * a reference-counted texture cache, and hangs the hierarchy under a root created at construction.
 * AddObject registers an object: a parentless one goes under the root, geometry with meshes joins
 * the render queue and occluder set, and type-1 objects go to light registration. RemoveObject
 * undoes this and hands the object back to the caller. Each frame, Update sets the camera, updates
 * the hierarchy from the root, applies the camera, updates the managers and draws the queue.
 */
#include "Engine/Scene.h"

#include <strings.h>

#include <algorithm>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/PatternMatch.h"
#include "ScenePack/Scene.pb.h"

// Names differing only in case, such as "Mesh" and "mesh", compare equal under this ordering.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool MatchesRange(const Utils::CPatternMatcher& matcher, const std::string& name) {
    return matcher.Matches(name);
}

bool IsGeometricObject(Object* object) {
    // Type 0 is the kind this scene casts to GeomObject; a null pointer counts as not geometric.
    return object && object->GetType() == 0;
}

Scene::CRegexObjectRange::CRegexObjectRange(ObjectTable* objectTable, const std::string& pattern)
    : table(objectTable), matcher(std::make_shared<Utils::CPatternMatcher>(pattern)) {}

Scene::CRegexObjectRange::~CRegexObjectRange() = default;

Scene::Scene(IDirect3DDevice9* sceneDevice) : device(sceneDevice) {
    root = new GeomObject("SceneRoot");
    CreateManagers();
}

Scene::~Scene() {
    // Objects and materials are deleted here and cached textures release their reference. The root
    // goes after the managers, and the global current camera is cleared only if it is this
    // scene's.
    ReleaseTuning();
    for (auto& entry : objects) delete entry.second;
    objects.clear();
    for (auto& entry : materials) delete entry.second;
    materials.clear();
    m_DefaultMaterials.clear();
    for (auto& entry : textureCache)
        if (entry.second) entry.second->Release();
    textureCache.clear();
    DestroyManagers();
    delete root;
    root = nullptr;
    nameList.clear();
    parsedScenes.clear();
    renderQueue.Clear();
    lights.clear();
    if (Camera::GetCurrent() == currentCamera) Camera::ClearCurrent();
}

bool Scene::AddObject(Object* object) {
    if (!object) return false;
    // A name already in the table is refused, so AddObject never stores two objects under one
    // name.
    if (objects.find(object->name) != objects.end()) {
        LogPrint("ERROR: object \"%s\" already exists in the scene!\n", object->name.c_str());
        // The scene does not own a refused object; it must not stay linked
        // in the scene's hierarchy either.
        if (object->parent) {
            object->parent->RemoveChild(object);
            object->parent = nullptr;
        }
        return false;
    }
    objects.emplace(object->name, object);
    // "bb_tree" becomes a billboard and keeps its cylindrical setting; "bb2_tree" becomes a
    // non-cylindrical billboard.
    if (object->name.compare(0, 3, "bb_") == 0) object->billboard = true;
    if (object->name.compare(0, 4, "bb2_") == 0) {
        object->billboard = true;
        object->billboardCylindrical = false;
    }
    if (!object->parent) root->AddChild(object);
    // Only geometry with at least one mesh is drawn. A name containing "Occluder", such as
    // "WallOccluder", is registered as an occluder, hidden, and skipped by occlusion tests.
    if (object->GetType() == 0) {
        GeomObject* geom = static_cast<GeomObject*>(object);
        if (!geom->meshes.empty()) {
            renderQueue.Add(geom);
            for (Mesh* mesh : geom->meshes) mesh->SetOccluderSet(occluderSet);
            if (geom->name.find("Occluder") != std::string::npos) {
                RegisterOccluder(geom);
                geom->occlusionTest = false;
                geom->visible = false;
            }
        }
    } else if (object->GetType() == 1) {
        RegisterLight(object);
    }
    return true;
}

void Scene::RemoveObject(Object* object) {
    if (!object) return;
    bool erased = false;
    // The name lookup is tried first; the full scan below runs only if it found nothing.
    auto range = objects.equal_range(object->name);
    for (auto it = range.first; it != range.second && !erased; ++it)
        if (it->second == object) {
            objects.erase(it);
            erased = true;
        }
    // An object renamed after it was added is found by a full search.
    for (auto it = objects.begin(); it != objects.end() && !erased; ++it)
        if (it->second == object) {
            objects.erase(it);
            erased = true;
        }
    if (object->GetType() == 0) renderQueue.Remove(static_cast<GeomObject*>(object));
    // Nothing of the scene keeps pointing at a removed object.
    if (object->parent) {
        object->parent->RemoveChild(object);
        object->parent = nullptr;
    }
    // Its children stay the scene's (it deletes them) and move under the
    // root, where the frame's walk still reaches them: the removed object is
    // the caller's now and may be deleted at once.
    const std::vector<Object*> orphans = object->children;
    // A copy of the child list is walked, since re-linking children may change the original list
    // while it is being iterated.
    for (Object* child : orphans) root->AddChild(child);
    UnregisterFromManagers(object);
    // A removed camera must not stay current, or Update would keep applying it.
    if (currentCamera == object) currentCamera = nullptr;
}

Object* Scene::GetObject(const std::string& objectName) {
    auto it = objects.find(objectName);
    return it == objects.end() ? nullptr : it->second;
}

GeomObject* Scene::GetGeomObject(const std::string& objectName) {
    Object* object = GetObject(objectName);
    return object && object->GetType() == 0 ? static_cast<GeomObject*>(object) : nullptr;
}

Camera* Scene::GetCamera(const std::string& objectName) {
    Object* object = GetObject(objectName);
    return object && object->GetType() == 2 ? static_cast<Camera*>(object) : nullptr;
}

Material* Scene::GetMaterial(const std::string& materialName) {
    auto it = materials.find(materialName);
    return it == materials.end() ? nullptr : it->second;
}

Material* Scene::AddMaterial(Material* material) {
    // An unknown name creates a null slot here, so the first material of a name is simply stored.
    Material*& slot = materials[material->GetName()];
    // A replaced material may still be drawn by meshes built before it was
    // replaced; it lives on with the scene's default materials.
    if (slot && slot != material) m_DefaultMaterials.emplace_back(slot);
    slot = material;
    return material;
}

Material* Scene::MakeDefaultMeshMaterial(const std::string& materialName) {
    // The scene owns the default materials, so they go with it.
    Material* material = new Material(Material(), materialName);
    m_DefaultMaterials.emplace_back(material);
    return material;
}

IMeshBone* Scene::FindMeshBone(const std::string& boneName) {
    GeomObject* object = GetGeomObject(boneName);
    // Converts to the bone interface; the result is null if the name is missing or the object is
    // not geometry.
    return object;
}

Scene::CRegexObjectRange Scene::GetObjectsByRegex(const std::string& pattern) {
    // The range keeps a pointer to the scene's object table, so it must not outlive the scene.
    return CRegexObjectRange(&objects, pattern);
}

void Scene::ForEachObjectByRegex(const std::string& pattern, const std::function<void(Object*, void*)>& function,
                                 void* user) {
    Utils::CPatternMatcher matcher(pattern);
    for (auto& entry : objects)
        if (matcher.Matches(entry.first)) function(entry.second, user);
}

bool Scene::IsInNameList(const std::string& objectName) {
    for (const std::string& pattern : nameList)
        if (Utils::MatchesWholeName(pattern, objectName)) return true;
    return false;
}

IDirect3DBaseTexture9* Scene::FindCachedTexture(const std::string& textureName, DWORD type) {
    auto it = textureCache.find({textureName, type});
    return it == textureCache.end() ? nullptr : it->second;
}

bool Scene::ChargeTextureBytes(const std::string& textureName, uint64_t bytes) {
    // The remaining budget is clamped at zero even when the charge already exceeds it. With a
    // budget of 100 and 80 already charged, a 30-byte texture is refused and the charge stays at
    // 80.
    if (bytes > textureBudgetBytes - std::min(textureBudgetBytes, textureBytesCharged)) {
        LogPrint("ERROR: texture %s would take %llu bytes over the scene's texture budget of %llu bytes; it is not "
                 "loaded\n",
                 textureName.c_str(), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(textureBudgetBytes));
        return false;
    }
    textureBytesCharged += bytes;
    return true;
}

void Scene::AddCachedTexture(const std::string& textureName, DWORD type, IDirect3DBaseTexture9* texture) {
    // The AddRef comes before the old entry is released. Storing the same texture again therefore
    // goes +1 then -1, and the cache keeps exactly one reference. A null texture releases the old
    // entry and clears the slot.
    if (texture) texture->AddRef();
    IDirect3DBaseTexture9*& slot = textureCache[{textureName, type}];
    // The cache holds one reference per entry; a replaced texture gives it
    // back.
    if (slot && slot != texture) slot->Release();
    else if (slot == texture && texture) texture->Release();
    slot = texture;
}

void Scene::Update() {
    // The camera is set before the hierarchy update so objects can see it, and applied after it so
    // the device gets this frame's state. Drawing comes last.
    if (currentCamera) Object::SetCamera(currentCamera);
    root->Update();
    if (currentCamera) currentCamera->Apply(device);
    UpdateManagers();
    renderQueue.Render();
}
