// The drawable geometry of one mesh of a geometric object: vertices in a
// flexible vertex format, a 16-bit triangle list, its material, and for
// skinned meshes the per-vertex blend records and bone references. The CPU
// keeps its copy of the data; the GPU copies live in ranges of the buffer
// pools. SoftwareMesh is the position-and-normal copy of one mesh frame that
// morph animation blends.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/CBufferManager.h"
#include "Engine/RefCounter.h"

namespace ScenePack {
class Mesh;
}

class Material;
class EffectVariable;

// What a mesh needs of the geometric object that owns it (the scene model
// implements it; the render core does not depend on the scene model).
class IMeshParent {
public:
    virtual const std::string& GetMeshParentName() = 0;
    virtual const D3DXMATRIX& GetMeshParentWorld() = 0;
    // Whether the owner's meshes may be hidden by occluders.
    virtual bool IsMeshOcclusionTestOn() = 0;
    // The owner's pose from the first key frames of it and its ancestors.
    virtual D3DXMATRIX GetMeshBindPose() = 0;

protected:
    ~IMeshParent() = default;
};

// A scene object that drives a bone palette entry.
class IMeshBone {
public:
    virtual const D3DXMATRIX& GetBoneWorld() = 0;
    virtual D3DXMATRIX GetBoneBindPose() = 0;

protected:
    ~IMeshBone() = default;
};

// What a mesh needs of the scene it was built for.
class IMeshScene {
public:
    virtual Material* GetMeshMaterial(const std::string& name) = 0;
    // The scene's default material made for a name no material bears; the
    // scene owns it.
    virtual Material* MakeDefaultMeshMaterial(const std::string& name) = 0;
    virtual IMeshBone* FindMeshBone(const std::string& name) = 0;

protected:
    ~IMeshScene() = default;
};

// The scene's occluders as the occlusion test reads them: five planes each,
// a point on the non-positive side of all five lies behind the occluder.
class IOccluderSet {
public:
    virtual size_t GetOccluderPlaneSetCount() = 0;
    virtual const D3DXPLANE* GetOccluderPlanes(size_t index) = 0;

protected:
    virtual ~IOccluderSet() = default;
};

struct BlendRecord {
    float weights[3];
    uint8_t bones[4];
};

struct BoneReference {
    std::string name;
    uint8_t slot;
};

// Tangent generator vertex (position, normal, texture s/t, tangent, binormal,
// one extra value), as the tangent stream is built from it.
struct MenderVertex {
    float position[3];
    float normal[3];
    float s, t;
    float tangent[3];
    float binormal[3];
    float extra;
};

// The tangent-space generator: splits vertices whose faces disagree on the
// tangent or binormal direction by more than 90 degrees, smooths the rest
// weighted by face area. vertices grows by the split copies, indices are
// rewritten to them and map gives, for each output vertex, the input vertex
// it was copied from.
void MendTangents(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& map);

// The six frustum planes of the camera applied last, which mesh culling
// reads (all zero before the first camera).
const D3DXPLANE* GetCurrentFrustumPlanes();
void SetCurrentFrustumPlanes(const D3DXPLANE planes[6]);

// Planes that mesh culling tests on top of the camera's frustum while a pass
// needs only part of the view: what shows through a water surface, or what
// lies behind the falling water. A mesh is drawn when some corner of its box
// is on the positive side of every plane. Count 0 lifts them.
constexpr int kMaxExtraCullPlanes = 6;
void SetExtraCullPlanes(const D3DXPLANE* planes, int count);
// Copies the extra planes in force to out; returns how many there are.
int GetExtraCullPlanes(D3DXPLANE out[kMaxExtraCullPlanes]);

// The four planes that bound, in world space, what viewProjection puts inside
// the rectangle [left, right] x [bottom, top] of normalised device
// coordinates (in front of the camera).
void CullPlanesForViewRect(const D3DXMATRIX& viewProjection, float left, float bottom, float right, float top,
                           D3DXPLANE out[4]);

// Sets extra cull planes for the life of the scope, then puts back the ones
// that were in force before.
class ScopedExtraCullPlanes {
public:
    ScopedExtraCullPlanes(const D3DXPLANE* planes, int count) : m_Count(GetExtraCullPlanes(m_Saved)) {
        SetExtraCullPlanes(planes, count);
    }
    ~ScopedExtraCullPlanes() { SetExtraCullPlanes(m_Saved, m_Count); }
    ScopedExtraCullPlanes(const ScopedExtraCullPlanes&) = delete;
    ScopedExtraCullPlanes& operator=(const ScopedExtraCullPlanes&) = delete;

private:
    D3DXPLANE m_Saved[kMaxExtraCullPlanes];
    int m_Count;
};

bool IntersectRayTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);

// Sorts uint16 triangles by the mean distance of their corners to a point.
void SortTrianglesByDistance(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst,
                             const BYTE* firstPosition, UINT vertexCount, UINT stride, WORD* triangles,
                             UINT triangleCount);

class Mesh : public RefCounter {
public:
    Mesh(const ScenePack::Mesh& record, IMeshScene* scene, IMeshParent* parent, unsigned meshIndex,
         bool optimise);
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    ~Mesh() override;

    Mesh* CloneFrom();
    void SetMaterial(Material* material);
    Material* GetMaterial() const { return m_Material; }
    void AppendNameSuffix(const std::string& suffix);
    void SetEnableHardwareSkinning(bool enable);
    void CreateBoneInfoBuffer();
    void SetVertexBufferUsage(DWORD usage);
    void UpdateGeometry(DWORD usage) { SetVertexBufferUsage(usage); }
    // Puts another vertex range, in another vertex format, in place of the
    // mesh's own (CPU skinning gives two-set meshes a three-set layout); the
    // CPU copy of the vertices becomes the range's content.
    void ReplaceVertexBuffer(const CManagedVertexBufferPtr& range, DWORD format);

    // Drawing.
    bool IsInFrustum(bool recompute);
    void IsOccluded(IDirect3DDevice9* device);
    void Render(IDirect3DDevice9* device);
    int SetBoneStreams(IDirect3DDevice9* device, int stream);
    void ResolveBones();
    void RenderDebug();
    static void SetDebugVectorsLength(float length);
    // A debugging aid: the next draw of the mesh writes, for each pass, the
    // device state and the drawn vertices into a folder named after the
    // object, mesh and pass inside the log folder. One draw, then the
    // switch goes off again (a dump every frame would fill the disk).
    void SetRenderInformation(bool on) { m_RenderInformation = on; }
    bool GetRenderInformation() const { return m_RenderInformation; }

    // Tangent space.
    void PrepareTangents() { ComputeTangents(); }
    void ComputeTangents();
    bool HasTangents() const { return m_TangentsBuilt; }

    // Queries.
    D3DXVECTOR3 GetTransformedMin(const D3DXMATRIX& matrix) const;
    D3DXVECTOR3 GetTransformedMax(const D3DXMATRIX& matrix) const;
    bool IntersectRay(D3DXVECTOR3* hit, int* faceIndex, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                      const D3DXMATRIX& world);
    void CopyVertices(void* destination, size_t length, DWORD fvf) const;

    // Accessors.
    DWORD GetVertexFormat() const { return m_VertexFormat; }
    UINT GetStride() const { return m_Stride; }
    WORD GetVertexCount() const { return static_cast<WORD>(m_VertexCount); }
    UINT GetFullVertexCount() const { return m_VertexCount; }
    UINT GetFaceCount() const { return m_FaceCount; }
    UINT GetIndexCount() const { return m_FaceCount * 3; }
    WORD GetIndex(UINT i) const { return i < m_Indices->size() ? (*m_Indices)[i] : 0; }
    const std::vector<BYTE>& GetVertexData() const { return *m_Vertices; }
    const std::vector<WORD>& GetIndexData() const { return *m_Indices; }
    size_t GetBoneCount() const { return m_Bones.size(); }
    const BoneReference& GetBone(size_t i) const { return m_Bones[i]; }
    const std::vector<BlendRecord>& GetBlendRecords() const { return m_Blend; }
    bool IsSkinned() const { return !m_Blend.empty(); }
    const D3DXVECTOR3* GetBoxCorners() const { return m_Corners; }
    const D3DXVECTOR3& GetBoxMin() const { return m_BoxMin; }
    const D3DXVECTOR3& GetBoxMax() const { return m_BoxMax; }
    IMeshParent* GetParent() const { return m_Parent; }
    void SetParent(IMeshParent* parent, unsigned index) {
        m_Parent = parent;
        m_MeshIndex = index;
    }
    unsigned GetMeshIndex() const { return m_MeshIndex; }
    DWORD GetCullMode() const { return m_CullMode; }
    void SetCullMode(DWORD mode) { m_CullMode = mode; }
    bool GetVisibilityTests() const { return m_VisibilityTests; }
    void SetVisibilityTests(bool on) { m_VisibilityTests = on; }
    bool IsTransparent() const { return m_Transparent; }
    void SetTransparent(bool value) { m_Transparent = value; }
    bool GetHardwareSkinning() const { return m_HardwareSkinning; }
    bool GetFrustumResult() const { return m_FrustumResult; }
    bool GetOccluded() const { return m_Occluded; }
    void SetOccluderSet(IOccluderSet* set) { m_Occluders = set; }
    IOccluderSet* GetOccluderSet() const { return m_Occluders; }
    void SetApplyMaterial(bool on) { m_ApplyMaterial = on; }
    void SetSetVertexFormat(bool on) { m_SetVertexFormat = on; }
    DWORD GetVertexUsage() const { return m_VertexRange ? m_VertexRange->GetUsage() : 0; }
    CManagedVertexBufferPtr GetVertexRange() const { return m_VertexRange; }
    CManagedIndexBufferPtr GetIndexRange() const { return m_IndexRange; }
    CManagedVertexBufferPtr GetTangentRange() const { return m_TangentRange; }
    CManagedVertexBufferPtr GetBoneInfoRange() const { return m_BoneInfoRange; }
    IDirect3DVertexBuffer9* GetVertexBuffer() { return m_VertexRange ? m_VertexRange->GetBuffer() : nullptr; }
    const std::vector<D3DXVECTOR4>& GetSkinRows() const { return m_SkinRows; }
    bool AreBonesResolved() const { return m_BonesResolved; }
    // Bone slots whose name no scene object bears (left out of skinning).
    size_t GetMissingBoneCount() const { return m_MissingBones; }

private:
    void CreateBuffers(bool optimise);
    DWORD DefaultVertexUsage() const;
    std::string Tag() const;
    void ComputeBounds();
    void RebuildVertexBuffer(const std::vector<MenderVertex>& vertices, const std::vector<uint32_t>& map);
    void RebuildIndexBuffer(const std::vector<uint32_t>& indices);
    void CreateTangentBuffer(const std::vector<MenderVertex>& vertices);
    void SaveMeshFile(const std::string& fileName);

    std::shared_ptr<std::vector<BYTE>> m_Vertices;
    UINT m_VertexCount = 0;
    std::shared_ptr<std::vector<WORD>> m_Indices;
    UINT m_FaceCount = 0;
    Material* m_Material = nullptr;
    DWORD m_VertexFormat = 0;
    std::vector<BlendRecord> m_Blend;
    bool m_Transparent = false;
    CManagedVertexBufferPtr m_VertexRange;
    UINT m_Stride = 0;
    CManagedIndexBufferPtr m_IndexRange;
    DWORD m_CullMode = 0;
    D3DXVECTOR3 m_BoxMin, m_BoxMax;
    D3DXVECTOR3 m_Corners[8];
    D3DXPLANE m_CachedPlanes[6 + kMaxExtraCullPlanes];
    int m_CachedExtraCount = 0;
    bool m_FrustumResult = true;
    D3DXMATRIX m_CachedWorld;
    bool m_VisibilityTests = true;
    bool m_SetVertexFormat = true;
    bool m_ApplyMaterial = true;
    std::vector<BoneReference> m_Bones;
    IMeshParent* m_Parent = nullptr;
    unsigned m_MeshIndex = 0;
    bool m_TangentsBuilt = false;
    CManagedVertexBufferPtr m_TangentRange;
    IOccluderSet* m_Occluders = nullptr;
    bool m_Occluded = false;
    std::vector<uint32_t> m_MenderMap;
    std::vector<uint32_t> m_MenderIndices;
    bool m_UsageOverrideSet = false;
    DWORD m_UsageOverride = 0;
    IMeshScene* m_Scene = nullptr;
    CManagedVertexBufferPtr m_BoneInfoRange;
    std::vector<D3DXMATRIX> m_BoneOffsets;
    std::vector<IMeshBone*> m_BoneObjects;
    std::vector<D3DXVECTOR4> m_SkinRows;
    bool m_HardwareSkinning = false;
    Material* m_BoneVariableMaterial = nullptr;
    std::weak_ptr<EffectVariable> m_BoneVariable;
    bool m_BonesResolved = false;
    size_t m_MissingBones = 0;
    bool m_RenderInformation = false;
};

class SoftwareMesh : public RefCounter {
public:
    struct Vertex {
        D3DXVECTOR3 position;
        D3DXVECTOR3 normal;
    };
    explicit SoftwareMesh(const ScenePack::Mesh& record);
    size_t GetCount() const { return m_Vertices.size(); }
    const Vertex* GetVertices() const { return m_Vertices.data(); }

private:
    std::vector<Vertex> m_Vertices;
};
