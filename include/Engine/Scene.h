// One loaded world: its named objects under a root, materials, lights, the
// current camera, the texture cache the materials' maps share, the render
// queue and the managers that work on the objects each frame. Scene files
// are parsed into the store and built into objects by LoadScene.
#pragma once

#include <d3d9.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/EffectUpdateObserver.h"
#include "Engine/Map.h"
#include "Engine/Mesh.h"
#include "Engine/RenderQueue.h"
#include "Engine/TuningControl.h"

namespace ScenePack {
class Scene;
class Light;
}

namespace Utils {
class CPatternMatcher;
}

class Camera;
class GeomObject;
class Light;
class LightManager;
class Material;
class Object;
class OccluderManager;
class COctreeManager;

// Orders names without regard to case (ASCII), as Windows file names.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

bool MatchesRange(const Utils::CPatternMatcher& matcher, const std::string& name);
bool IsGeometricObject(Object* object);

class Scene : public EffectUpdateObserver, public IMeshScene, public IMapTextureCache {
public:
    class CLoadingProgressHandler {
    public:
        virtual void OnProgress(unsigned current, unsigned total) = 0;

    protected:
        ~CLoadingProgressHandler() = default;
    };

    typedef std::multimap<std::string, Object*> ObjectTable;

    // The object table and one whole-name pattern (case-sensitive).
    class CRegexObjectRange {
    public:
        CRegexObjectRange(ObjectTable* table, const std::string& pattern);
        ~CRegexObjectRange();
        ObjectTable* table;
        std::shared_ptr<Utils::CPatternMatcher> matcher;
    };

    template <class T>
    class CRegexObjectIterator {
    public:
        explicit CRegexObjectIterator(const CRegexObjectRange& range)
            : m_Table(range.table), m_Matcher(range.matcher), m_Position(range.table->begin()) {
            Seek();
        }
        CRegexObjectIterator& operator++() {
            if (m_Position != m_Table->end()) ++m_Position;
            Seek();
            return *this;
        }
        T* operator*() const { return static_cast<T*>(m_Position->second); }
        bool AtEnd() const { return m_Position == m_Table->end(); }
        bool operator==(const ObjectTable::iterator& end) const { return m_Position == end; }
        bool operator!=(const ObjectTable::iterator& end) const { return m_Position != end; }

    private:
        void Seek();
        ObjectTable* m_Table;
        std::shared_ptr<Utils::CPatternMatcher> m_Matcher;
        ObjectTable::iterator m_Position;
    };

    explicit Scene(IDirect3DDevice9* device);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Container.
    // False when the name is taken: the object is then unlinked from its
    // parent and stays the caller's to delete.
    bool AddObject(Object* object);
    void RemoveObject(Object* object);
    GeomObject* GetGeomObject(const std::string& name);
    Camera* GetCamera(const std::string& name);
    Object* GetObject(const std::string& name);
    Material* GetMaterial(const std::string& name);
    // Enters a material under its name (replacing and deleting an earlier
    // one of that name) and returns it.
    Material* AddMaterial(Material* material);
    CRegexObjectRange GetObjectsByRegex(const std::string& pattern);
    void ForEachObjectByRegex(const std::string& pattern, const std::function<void(Object*, void*)>& function,
                              void* user);
    bool IsInNameList(const std::string& name);
    // A copy of a light under a new name (cloning of subtrees); null for
    // other objects.
    Object* CopyLight(Object* light, const std::string& newName);

    // Texture cache.
    IDirect3DBaseTexture9* FindCachedTexture(const std::string& name, DWORD type) override;
    void AddCachedTexture(const std::string& name, DWORD type, IDirect3DBaseTexture9* texture) override;
    bool ChargeTextureBytes(const std::string& name, uint64_t bytes) override;

    // Loading.
    unsigned ParseSceneFile(const std::string& fileName);
    void LoadScene(const std::string& fileName, CLoadingProgressHandler* progress);

    // Tuning.
    void BindTuning(TuningControl* tuning, const std::string& prefix);
    void BindLightTuning(const std::string& prefix, TuningControl* tuning);
    void BindMaterialTuning(const std::string& prefix, TuningControl* tuning);
    void OnEffectUpdate(std::weak_ptr<Effect> effect) override;
    // The tuning tree the scene is bound to; null when none is, or when the
    // tree has gone away (the scene may outlive it).
    TuningControl* GetTuningControl() const;
    static std::string MakeTuningName(const std::string& name);

    // Frame.
    void Update();

    // IMeshScene
    Material* GetMeshMaterial(const std::string& name) override { return GetMaterial(name); }
    Material* MakeDefaultMeshMaterial(const std::string& name) override;
    IMeshBone* FindMeshBone(const std::string& name) override;

    std::string name;
    ObjectTable objects;
    GeomObject* root = nullptr;
    std::map<std::string, Material*> materials;
    std::vector<Light*> lights;
    Camera* currentCamera = nullptr;
    std::map<std::pair<std::string, DWORD>, IDirect3DBaseTexture9*> textureCache;
    IDirect3DDevice9* device = nullptr;
    LightManager* lightManager = nullptr;
    D3DCOLOR ambientColor = 0;
    OccluderManager* occluderManager = nullptr;
    COctreeManager* octree = nullptr;
    RenderQueue renderQueue;
    // Keyed without regard to case: scene files are opened by Windows names,
    // and "units.SSS" parsed ahead must serve a load of "Units.sss".
    std::map<std::string, std::unique_ptr<ScenePack::Scene>, NoCaseLess> parsedScenes;
    unsigned elementTotal = 0;
    std::string firstFileName;
    // The bytes the maps of this scene's files may create together (an
    // estimate made before each texture is made), and what they took so
    // far. A file of a few kilobytes must not fill the memory with
    // textures; a map over the budget stays empty, with a log line.
    static constexpr uint64_t kDefaultTextureBudget = uint64_t(1) << 30;
    uint64_t textureBudgetBytes = kDefaultTextureBudget;
    uint64_t textureBytesCharged = 0;
    std::vector<std::string> nameList;
    // The occluder set the meshes' occlusion test reads.
    IOccluderSet* occluderSet = nullptr;

private:
    // The parts that work with the lights, occluders and octree.
    // The parent of each of a load's objects (null: the root), with every
    // loop of parents broken and every chain cut at Object::kMaxDepth.
    void ResolveParents(const ObjectTable& loaded, std::vector<Object*>* order, std::vector<Object*>* parents);
    void CreateManagers();
    void DestroyManagers();
    void RegisterLight(Object* light);
    void RegisterOccluder(GeomObject* object);
    void UnregisterFromManagers(Object* object);
    void UpdateManagers();
    Object* BuildLight(const ScenePack::Light& record);
    // The light of an object of type 1, else null.
    Light* ToLight(Object* object);
    void BindOneLightTuning(Light* light, const std::string& base, TuningControl* tuning);
    void ReleaseTuning();

    // The bound tree and its life: the scene does not own the tree and
    // never calls it after it is gone.
    TuningControl* m_Tuning = nullptr;
    std::weak_ptr<int> m_TuningAlive;
    std::map<Light*, std::vector<TuningControl::HandlerId>> m_LightHandlers;
    std::vector<TuningControl::HandlerId> m_MaterialHandlers;
    std::vector<std::unique_ptr<Material>> m_DefaultMaterials;
    std::string m_TuningPrefix = "Scene.";
};

template <class T>
void Scene::CRegexObjectIterator<T>::Seek() {
    for (; m_Position != m_Table->end(); ++m_Position) {
        if (!MatchesRange(*m_Matcher, m_Position->first)) continue;
        if (std::is_same<T, GeomObject>::value && !IsGeometricObject(m_Position->second)) continue;
        break;
    }
}
