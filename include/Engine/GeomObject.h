// The drawable node of the scene graph: an object that owns meshes, may blend
// its vertices between mesh frames, and carries the render-state overrides
// and flags its drawing applies. One render-queue part per mesh.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/Mesh.h"
#include "Engine/Object.h"
#include "Engine/ObjectInspector.h"
#include "Engine/RenderQueue.h"

namespace ScenePack {
class GeomObject;
}

class Camera;
class CRenderStateManager;
class GeomObject;
class Light;
class Scene;
struct COctreeNode;

// One mesh frame: its time and the position-and-normal copy of each mesh.
struct MeshFrameData {
    float time = 0;
    std::vector<std::shared_ptr<SoftwareMesh>> meshes;
};

class GeomObjectPart : public RenderQueueObjectPart {
public:
    GeomObjectPart(GeomObject* owner, unsigned index, bool isTransparent);
    void Render() override;
    void PrepareSortKey() override;

    GeomObject* object;
    unsigned meshIndex;
    bool prepared = false;
    bool transparent;
};

class alignas(16) GeomObject : public Object,
                               public CObjectInformation,
                               public RenderQueueObject,
                               public IMeshParent,
                               public IMeshBone {
public:
    explicit GeomObject(const std::string& name);
    GeomObject(const ScenePack::GeomObject& record, Scene* scene);
    // A clone under a new name; deepMeshes gives each mesh its own vertices.
    GeomObject(const GeomObject& source, const std::string& newName, bool deepMeshes);
    GeomObject& operator=(const GeomObject&) = delete;
    ~GeomObject() override;

    // Object
    int GetType() override { return 0; }
    bool IsGeometry() override { return true; }
    bool IsTransparent() override;
    void UpdateAnimation() override;
    bool IsVisible() override { return visible; }
    const float* GetPosition() override { return &worldMatrix._41; }
    void ClearStatic() override;

    // CObjectInformation
    const std::string& GetInfoName() override { return name; }
    unsigned GetInfoVertexCount() override;
    unsigned GetInfoFaceCount() override;
    const float* GetInfoPosition() override { return GetPosition(); }
    bool PickTest(unsigned x, unsigned y, float* distance) override;
    bool GetInfoVisible() override { return visible; }

    // RenderQueueObject
    int GetPartCount() override { return static_cast<int>(meshes.size()); }
    RenderQueueObjectPart* GetPart(int index) override;

    // IMeshParent / IMeshBone
    const std::string& GetMeshParentName() override { return name; }
    const D3DXMATRIX& GetMeshParentWorld() override { return worldMatrix; }
    bool IsMeshOcclusionTestOn() override { return occlusionTest; }
    D3DXMATRIX GetMeshBindPose() override;
    const D3DXMATRIX& GetBoneWorld() override { return worldMatrix; }
    D3DXMATRIX GetBoneBindPose() override { return GetMeshBindPose(); }

    // Meshes and animation.
    Mesh* GetMesh(size_t index) { return index < meshes.size() ? meshes[index] : nullptr; }
    size_t GetNumMeshes() const { return meshes.size(); }
    void StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loopCount,
                            bool rewindAtEnd);
    void SetEnableHardwareSkinning(bool enable);

    // Flags and overrides.
    void SetVisible(bool value, bool recursive);
    void EnableAmbient(bool enable, bool recursive);
    void SetAmbient(D3DCOLOR color);
    void SetSrcBlend(DWORD blend);
    void SetFogColor(D3DCOLOR color);
    void SetAlphaBlendEnable(bool enable);
    void SetFogEnable(bool enable);
    void SetFogDensity(float density);
    void SetDestBlendOne();
    void DisableAlphaTest();
    void SetDepthBias();
    void AddExcludedLight(Light* light);
    void DisableOcclusionTest() { occlusionTest = false; }
    void SetDebugFlags(DWORD bits) { debugFlags |= bits; }
    void ClearDebugFlags(DWORD bits) { debugFlags &= ~bits; }

    // Drawing.
    void RenderMesh(IDirect3DDevice9* device, unsigned meshIndex);
    bool PrepareRender();
    void ApplyRenderStates(CRenderStateManager* states);
    void SelectLights(std::set<Light*>& switchedOff);
    static GeomObject* GetCurrent();

    // Queries.
    D3DXVECTOR3* GetBoundingBoxMin(D3DXVECTOR3* out, bool includeChildren);
    D3DXVECTOR3* GetBoundingBoxMax(D3DXVECTOR3* out, bool includeChildren);
    D3DXVECTOR3* GetLocalBoundingBoxMin(D3DXVECTOR3* out);
    D3DXVECTOR3* GetLocalBoundingBoxMax(D3DXVECTOR3* out);
    bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
    void GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY);

    // Cloning.
    GeomObject* Clone(const std::string& suffix, Scene* scene, GeomObject* parent, bool deepMeshes, bool attach,
                      bool recursive);

    // The most meshes one object of a file may have: one per material of the
    // object, so a few dozen in real content. Each mesh costs kilobytes even
    // when empty, so a small file of a great many must not be taken whole.
    static constexpr size_t kMaxMeshesPerObject = 1024;
    // The meshes all objects of one scene file may have together, the copies
    // their mesh frames keep included.
    static constexpr size_t kMaxMeshesPerFile = 1u << 14;

    // While one lives, the meshes made from records on this thread draw on
    // it; meshes that no longer fit are left out (each object with one log
    // line). A load opens one for all the objects of its file.
    class MeshBudget {
    public:
        explicit MeshBudget(size_t meshes);
        ~MeshBudget();
        MeshBudget(const MeshBudget&) = delete;
        MeshBudget& operator=(const MeshBudget&) = delete;
        size_t Remaining() const { return m_Remaining; }

    private:
        friend class GeomObject;
        size_t m_Remaining;
        MeshBudget* m_Outer;
    };

    std::vector<Mesh*> meshes;
    std::vector<Light*> excludedLights;
    bool hasExcludedLights = false;
    KeyFrameClock meshClock;
    std::vector<float> meshKeyTimes;
    std::vector<MeshFrameData> meshFrames;
    bool visible = true;
    D3DCOLOR ambientColor = 0;
    bool ambientOverride = false;
    DWORD zWriteEnable = 1;
    float depthBias = 0;
    bool depthBiasOverride = false;
    bool srcBlendOverride = false;
    DWORD srcBlend = 0;
    bool destBlendOverride = false;
    DWORD destBlend = 0;
    bool fogColorOverride = false;
    D3DCOLOR fogColor = 0;
    bool alphaTestOverride = false;
    DWORD alphaTestEnable = 0;
    bool alphaBlendOverride = false;
    bool alphaBlendEnable = false;
    bool fogEnableOverride = false;
    bool fogEnable = true;
    DWORD debugFlags = 0;
    bool occlusionTest = true;
    COctreeNode* octreeNode = nullptr;
    bool octreeCulled = false;
    D3DXVECTOR3 localBoundsMin;
    D3DXVECTOR3 localBoundsMax;
    std::vector<std::shared_ptr<GeomObjectPart>> parts;
    bool fogDensityOverride = false;
    float fogDensity = 0;

    // Called by ClearStatic when octreeNode is set, so that the octree
    // forgets the object; the octree installs it.
    static void (*s_RemoveFromOctree)(GeomObject* object);

private:
    static Object* CloneSubtree(Object* node, const std::string& suffix, Scene* scene, Object* newParent,
                                bool deepMeshes, bool attach);
    void ComputeLocalBounds();
    void DrawDebug(unsigned meshIndex);
};
