// The scene's spatial index of its static geometric objects (objects that
// never move and are not bones), culled against the view frustum every frame
// so that whole regions outside the view are skipped at once.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;
class COctreeManager;

struct COctreeRecord {
    GeomObject* object = nullptr;
    D3DXVECTOR3 maximum, minimum;
};

struct COctreeNode {
    std::vector<COctreeNode*> children;
    std::vector<COctreeRecord*> records;
    D3DXVECTOR3 corners[8];
    D3DXVECTOR3 maximum, minimum;
    uint8_t visible = 1;
    uint8_t inside = 0;
    COctreeManager* manager = nullptr;

    ~COctreeNode();
    size_t GetChildCount() const { return children.size(); }
    COctreeNode* GetChild(size_t i) const { return i < children.size() ? children[i] : nullptr; }
    size_t GetRecordCount() const { return records.size(); }
    COctreeRecord* GetRecord(size_t i) const { return i < records.size() ? records[i] : nullptr; }
    size_t GetCornerCount() const { return 8; }
    const D3DXVECTOR3* GetCorner(size_t i) const { return i < 8 ? &corners[i] : nullptr; }
    void ComputeCorners();
    // Sets visible and inside from the six planes (a point is in front of a
    // plane when a x + b y + c z + d > 0).
    void TestFrustum(const D3DXPLANE* planes);
};

class COctreeManager {
public:
    enum { KindOctree = 1, KindQuadtree = 2 };

    explicit COctreeManager(Scene* scene);
    ~COctreeManager();
    COctreeManager(const COctreeManager&) = delete;
    COctreeManager& operator=(const COctreeManager&) = delete;

    void Build(int kind, int depth);
    void Rebuild(int kind, int depth);
    void CollectStaticObjects();
    void AddExcludedObject(GeomObject* object) { excludedObjects.push_back(object); }
    void AddExcludedStaticObject(const std::string& name);
    void RemoveStaticObject(GeomObject* object);
    void RemoveStaticObject(Object* object);
    // Per-frame culling against the current camera's frustum.
    void Update();
    // The same with given planes.
    void Cull(const D3DXPLANE* planes);
    void SetEnabled(bool enable);
    bool IsEnabled() const { return enabled != 0; }
    unsigned CountCulled() const;
    void ResetCulledFlags();
    void SetMeshSwitch(bool on);
    void Clear();
    void DrawDebug();
    void DumpStaticObjects() const;

    // Records appended directly (the collection does this for a scene).
    void AddStaticObject(GeomObject* object);
    COctreeNode* GetRoot() const { return root; }
    size_t GetRecordCount() const { return staticObjects.size(); }

private:
    void RefreshBoxes();
    void BuildNode(COctreeNode* node, const std::vector<COctreeRecord*>& records, int kind, COctreeNode* parent,
                   int depth);
    void CullNode(COctreeNode* node, const D3DXPLANE* planes);

    Scene* scene;
    std::vector<COctreeRecord*> staticObjects;
    std::vector<GeomObject*> excludedObjects;
    COctreeNode* root;
    uint8_t enabled = 1;
};
