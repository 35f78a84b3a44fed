// How a mesh reaches the screen: the frustum and occluder tests, the passes
// of its material with the tangent and bone streams, and the debug view.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Engine/CDebugInfo.h"
#include "Engine/CDeviceStateDump.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/EffectVariable.h"
#include "Engine/FormatString.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"

namespace {

// The camera's six frustum planes, then the extra ones: one compare of the
// array covers both.
D3DXPLANE g_CullPlanes[6 + kMaxExtraCullPlanes];
// How many of the extra planes after the six camera planes are in use.
int g_ExtraCullCount = 0;

// The length of the normal and tangent lines drawn by RenderDebug.
float g_DebugVectorsLength = 0.01f;
// Shared by every mesh's occlusion test (main thread only).
D3DXVECTOR3 g_OccluderCorners[8];

}  // namespace

// Returns the six camera planes followed by the extras; only 6 plus the extra count are
// meaningful.
const D3DXPLANE* GetCurrentFrustumPlanes() {
    return g_CullPlanes;
}

// Replaces only the six camera planes; the extra planes stay as they were set.
void SetCurrentFrustumPlanes(const D3DXPLANE planes[6]) {
    std::memcpy(g_CullPlanes, planes, 6 * sizeof(D3DXPLANE));
}

// Unused slots are zeroed so that IsInFrustum's whole-array memcmp sees identical bytes for the
// same plane set. A null array or a negative count clears the extras, and counts above
// kMaxExtraCullPlanes are cut.
void SetExtraCullPlanes(const D3DXPLANE* planes, int count) {
    count = planes ? std::clamp(count, 0, kMaxExtraCullPlanes) : 0;
    std::fill(g_CullPlanes + 6, g_CullPlanes + 6 + kMaxExtraCullPlanes, D3DXPLANE(0, 0, 0, 0));
    if (count > 0) std::copy(planes, planes + count, g_CullPlanes + 6);
    g_ExtraCullCount = count;
}

int GetExtraCullPlanes(D3DXPLANE out[kMaxExtraCullPlanes]) {
    // out must have room for kMaxExtraCullPlanes planes.
    std::copy(g_CullPlanes + 6, g_CullPlanes + 6 + g_ExtraCullCount, out);
    return g_ExtraCullCount;
}

// Builds four planes bounding a rectangle in normalised device coordinates, each positive inside.
// Example: left -1 gives c0 + c3, the plane x + w >= 0.
void CullPlanesForViewRect(const D3DXMATRIX& viewProjection, float left, float bottom, float right, float top,
                           D3DXPLANE out[4]) {
    // x/w >= left is x - left*w >= 0 while w > 0, and so on for each side.
    D3DXVECTOR4 c[4];
    // c[i] is column i, so a point's clip coordinate i is its dot product with c[i].
    for (int i = 0; i < 4; ++i)
        c[i] = D3DXVECTOR4(viewProjection.m[0][i], viewProjection.m[1][i], viewProjection.m[2][i],
                           viewProjection.m[3][i]);
    const D3DXVECTOR4 sides[4] = {c[0] - left * c[3], right * c[3] - c[0], c[1] - bottom * c[3],
                                  top * c[3] - c[1]};
    for (int i = 0; i < 4; ++i) out[i] = D3DXPLANE(sides[i].x, sides[i].y, sides[i].z, sides[i].w);
}

void Mesh::SetDebugVectorsLength(float length) {
    g_DebugVectorsLength = length;
}

// Transforms the box corners by the parent's world and rejects the box when all eight lie on or
// behind any single plane. The result is reused while the planes, the extra-plane count and the
// device world matrix stay unchanged. With recompute false, the last result is returned directly.
bool Mesh::IsInFrustum(bool recompute) {
    if (!recompute) return m_FrustumResult;
    const D3DXPLANE* planes = g_CullPlanes;
    const int count = 6 + g_ExtraCullCount;
    const D3DXMATRIX* world = static_cast<const D3DXMATRIX*>(CRenderStateManager::GetInstance()->GetTransform(D3DTS_WORLD));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    if (!world) world = &identity;
    if (m_CachedExtraCount == g_ExtraCullCount && std::memcmp(planes, m_CachedPlanes, sizeof(m_CachedPlanes)) == 0 &&
        std::memcmp(world, &m_CachedWorld, sizeof(D3DXMATRIX)) == 0)
        return m_FrustumResult;
    std::memcpy(m_CachedPlanes, planes, sizeof(m_CachedPlanes));
    m_CachedExtraCount = g_ExtraCullCount;
    m_CachedWorld = *world;
    const D3DXMATRIX& parentWorld = m_Parent ? m_Parent->GetMeshParentWorld() : identity;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_Corners[i], &parentWorld);
    m_FrustumResult = true;
    for (int p = 0; p < count && m_FrustumResult; ++p) {
        bool anyInside = false;
        // A corner lying exactly on a plane counts as outside.
        for (int i = 0; i < 8 && !anyInside; ++i) anyInside = D3DXPlaneDotCoord(&planes[p], &corners[i]) > 0;
        if (!anyInside) m_FrustumResult = false;
    }
    return m_FrustumResult;
}

// Hides the mesh when its box, moved by the device world matrix, lies on or behind all five planes
// of any one occluder set. The mesh stays visible when the parent has occlusion tests off or no
// occluders are set.
void Mesh::IsOccluded(IDirect3DDevice9*) {
    m_Occluded = false;
    if (!m_Occluders || (m_Parent && !m_Parent->IsMeshOcclusionTestOn())) return;
    size_t count = m_Occluders->GetOccluderPlaneSetCount();
    if (count == 0) return;
    const D3DXMATRIX* world = static_cast<const D3DXMATRIX*>(CRenderStateManager::GetInstance()->GetTransform(D3DTS_WORLD));
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&g_OccluderCorners[i], &m_Corners[i], world);
    for (size_t o = 0; o < count; ++o) {
        const D3DXPLANE* planes = m_Occluders->GetOccluderPlanes(o);
        if (!planes) continue;
        bool behind = true;
        for (int p = 0; p < 5 && behind; ++p)
            for (int i = 0; i < 8; ++i)
                if (D3DXPlaneDotCoord(&planes[p], &g_OccluderCorners[i]) > 0) {
                    behind = false;
                    break;
                }
        if (behind) {
            m_Occluded = true;
            return;
        }
    }
}

// Draws every pass of the material, or a single pass without one. Each pass pushes and pops
// states, binds stream 0 to vertices, stream 1 to 32-byte tangents when the material uses them,
// and the next free stream to bone info under hardware skinning. Streams left unused are cleared
// so that buffers from an earlier draw are not read.
void Mesh::Render(IDirect3DDevice9* device) {
    if (!device || m_FaceCount == 0 || !m_VertexRange || !m_IndexRange) return;
    int passCount = 1;
    bool useMaterial = m_Material && m_ApplyMaterial;
    if (useMaterial) {
        if (m_Material->IsDirty()) m_Material->UpdateEffect();
        passCount = m_Material->GetPassCount();
    }
    // A material that reports no passes draws nothing.
    if (passCount <= 0) return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    // The tangent stream follows the effect the material has now. Only a
    // mesh that applies its material refreshes that effect (above): the
    // refresh tries the effect's passes on the device, which would put the
    // material's shaders in place of those of the caller drawing the mesh
    // with its own effect (the water's depth pass).
    bool tangents = m_Material && m_Material->GetMapSet().IsReady() && m_Material->UsesTangents();
    for (int pass = 0; pass < passCount; ++pass) {
        states->PushStates();
        int nextStream = 1;
        if (tangents) {
            if (!m_TangentsBuilt) PrepareTangents();
            if (m_TangentRange) {
                device->SetStreamSource(1, m_TangentRange->GetBuffer(), m_TangentRange->GetOffset(), 32);
                nextStream = 2;
            }
        } else {
            device->SetStreamSource(1, nullptr, 0, 0);
        }
        if (m_HardwareSkinning && m_BoneInfoRange)
            nextStream = SetBoneStreams(device, nextStream);
        else
            device->SetStreamSource(nextStream, nullptr, 0, 0);
        // The fixed-function path: the mesh's own FVF with no vertex shader.
        if (m_SetVertexFormat) {
            device->SetFVF(m_VertexFormat);
            device->SetVertexShader(nullptr);
        }
        if (useMaterial) m_Material->Apply(device, pass);
        // A cull mode of 0 keeps whatever the states or the material set.
        if (m_CullMode != 0) states->SetRenderState(D3DRS_CULLMODE, m_CullMode);
        device->SetIndices(m_IndexRange->GetBuffer());
        device->SetStreamSource(0, m_VertexRange->GetBuffer(), m_VertexRange->GetOffset(), m_Stride);
        std::string dumpFolder;
        // The dump is taken after every state for this pass is set, just before the draw.
        if (m_RenderInformation) {
            const char* owner = m_Parent ? m_Parent->GetMeshParentName().c_str() : "";
            LogPrint("Out render information %u mesh of %s object\n", m_MeshIndex, owner);
            // The states as this pass draws with them.
            CDeviceStateDump dump(FormatString("%s_Mesh%02u_Pass%02u", owner, m_MeshIndex, pass).c_str());
            dump.Save();
            dumpFolder = dump.GetFolder();
        }
        // The base vertex is 0 because the vertex range's offset is applied as the stream offset.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_VertexCount, m_IndexRange->GetStartIndex(),
                                     m_FaceCount);
        if (!dumpFolder.empty()) SaveMeshFile(dumpFolder + "/Mesh.txt");
        states->PopStates();
    }
    // The render-information dump is one-shot: it covers every pass of this call and then turns
    // off.
    m_RenderInformation = false;
}

// The mesh as drawn: its format and counts, then every vertex of the vertex
// range (animated or skinned positions included) as floats, then the faces.
void Mesh::SaveMeshFile(const std::string& fileName) {
    // Each 4-byte word of a vertex is printed as a float whatever its element type, so a diffuse
    // colour prints as a meaningless float.
    FILE* file = QfFopen(fileName.c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "VertexFormat: 0x%08x\r\nStride: %u\r\nVertices: %u\r\nFaces: %u\r\n",
                 static_cast<unsigned>(m_VertexFormat), m_Stride, m_VertexCount, m_FaceCount);
    const BYTE* vertices = m_VertexRange ? static_cast<const BYTE*>(m_VertexRange->GetData(false)) : nullptr;
    const UINT drawn = vertices ? std::min<UINT>(m_VertexCount, m_VertexRange->GetSize() / std::max(m_Stride, 1u)) : 0;
    for (UINT i = 0; i < drawn; ++i) {
        std::fprintf(file, "v %u:", i);
        for (UINT offset = 0; offset + 4 <= m_Stride; offset += 4) {
            float value;
            std::memcpy(&value, vertices + size_t(i) * m_Stride + offset, 4);
            std::fprintf(file, " %f", static_cast<double>(value));
        }
        std::fprintf(file, "\r\n");
    }
    const std::vector<WORD>& indices = *m_Indices;
    // Faces come from the CPU index array, which matches the buffer after CreateBuffers.
    for (size_t f = 0; f + 2 < indices.size() && f / 3 < m_FaceCount; f += 3)
        std::fprintf(file, "f %u %u %u\r\n", indices[f], indices[f + 1], indices[f + 2]);
    std::fclose(file);
}

// Maps each slot to its scene bone and an offset of parentBindPose times inverse(boneBindPose),
// which SetBoneStreams multiplies by the bone's current world. A missing bone leaves a null object
// and an identity offset. Without a parent, the parent pose is identity.
void Mesh::ResolveBones() {
    size_t slots = m_Bones.size();
    m_BoneObjects.assign(slots, nullptr);
    m_BoneOffsets.resize(slots);
    D3DXMATRIX parentPose;
    D3DXMatrixIdentity(&parentPose);
    if (m_Parent) parentPose = m_Parent->GetMeshBindPose();
    m_MissingBones = 0;
    for (const BoneReference& bone : m_Bones) {
        // Slots were checked against the palette when the mesh was built.
        if (bone.slot >= slots) continue;
        IMeshBone* object = m_Scene ? m_Scene->FindMeshBone(bone.name) : nullptr;
        if (!object) {
            // A missing bone leaves its vertices with the object itself.
            LogPrint("ERROR: Object %s[%u]: no bone object named %s\n",
                     m_Parent ? m_Parent->GetMeshParentName().c_str() : "", m_MeshIndex, bone.name.c_str());
            ++m_MissingBones;
            D3DXMatrixIdentity(&m_BoneOffsets[bone.slot]);
            continue;
        }
        m_BoneObjects[bone.slot] = object;
        D3DXMATRIX bonePose = object->GetBoneBindPose(), inverse;
        D3DXMatrixInverse(&inverse, nullptr, &bonePose);
        D3DXMatrixMultiply(&m_BoneOffsets[bone.slot], &parentPose, &inverse);
    }
    m_BonesResolved = true;
}

// Looks up BoneMatrices again only when the material changed or the weak handle expired. It then
// uploads three rows per slot and binds the 16-byte bone info stream. It returns the next free
// stream, or stream unchanged when the effect has no such variable.
int Mesh::SetBoneStreams(IDirect3DDevice9* device, int stream) {
    if (!m_BonesResolved) ResolveBones();
    std::shared_ptr<EffectVariable> variable = m_BoneVariable.lock();
    if (m_Material != m_BoneVariableMaterial || !variable) {
        m_BoneVariableMaterial = m_Material;
        m_BoneVariable.reset();
        variable.reset();
        if (m_Material) {
            if (m_Material->IsDirty()) m_Material->UpdateEffect();
            Technique* technique = m_Material->GetTechnique();
            if (technique) {
                variable = technique->GetVariable("BoneMatrices");
                m_BoneVariable = variable;
            }
        }
    }
    if (!variable) return stream;
    size_t slots = m_Bones.size();
    m_SkinRows.resize(3 * slots);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (size_t i = 0; i < slots; ++i) {
        D3DXMATRIX m;
        if (m_BoneObjects[i])
            D3DXMatrixMultiply(&m, &m_BoneOffsets[i], &m_BoneObjects[i]->GetBoneWorld());
        else
            m = m_Parent ? m_Parent->GetMeshParentWorld() : identity;
        // Each row is a column of the row-vector matrix, so the shader dots a position with it; 20
        // slots upload 60 float4 values.
        m_SkinRows[3 * i + 0] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
        m_SkinRows[3 * i + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
        m_SkinRows[3 * i + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
    }
    variable->SetFloat4Array(m_SkinRows.data(), static_cast<unsigned>(m_SkinRows.size()));
    device->SetStreamSource(stream, m_BoneInfoRange->GetBuffer(), m_BoneInfoRange->GetOffset(), 16);
    return stream + 1;
}

// Draws the mesh as a flat white wireframe through the fixed-function pipeline, then queues
// per-vertex lines g_DebugVectorsLength long. Normals are red, tangents green, and the vector at
// offset 16 of each tangent record blue.
void Mesh::RenderDebug() {
    if (!m_VertexRange || !m_IndexRange) return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    if (!device) return;
    states->PushStates();
    device->SetIndices(m_IndexRange->GetBuffer());
    device->SetStreamSource(0, m_VertexRange->GetBuffer(), 0, m_Stride);
    device->SetFVF(m_VertexFormat);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    states->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    states->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // A white texture factor, selected as both colour and alpha on stage 0.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Here the vertex offset becomes a base vertex with a zero stream offset.
    if (m_FaceCount > 0)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, m_VertexRange->GetOffset() / m_Stride, 0, m_VertexCount,
                                     m_IndexRange->GetStartIndex(), m_FaceCount);

    D3DXMATRIX world, inverse, normalMatrix;
    D3DXMatrixIdentity(&world);
    if (m_Parent) world = m_Parent->GetMeshParentWorld();
    D3DXMatrixInverse(&inverse, nullptr, &world);
    // Normals use the inverse transpose of the world matrix so they stay perpendicular under
    // non-uniform scaling.
    D3DXMatrixTranspose(&normalMatrix, &inverse);
    const BYTE* vertices = static_cast<const BYTE*>(m_VertexRange->GetData(false));
    const BYTE* tangents = m_TangentRange ? static_cast<const BYTE*>(m_TangentRange->GetData(false)) : nullptr;
    UINT count = std::min<UINT>(m_VertexCount, m_VertexRange->GetSize() / m_Stride);
    // Tangent records are 32 bytes each; a buffer too small for every vertex turns the tangent
    // lines off.
    if (tangents && m_TangentRange->GetSize() / 32 < count) tangents = nullptr;
    CDebugInfo* debug = GetDebugInfo();
    for (UINT i = 0; vertices && i < count; ++i) {
        const BYTE* v = vertices + size_t(i) * m_Stride;
        D3DXVECTOR3 position, p, n, dir;
        std::memcpy(&position, v, 12);
        D3DXVec3TransformCoord(&p, &position, &world);
        if (m_VertexFormat & D3DFVF_NORMAL) {
            std::memcpy(&n, v + 12, 12);
            D3DXVec3TransformNormal(&dir, &n, &normalMatrix);
            debug->AddLine(p, p + dir * g_DebugVectorsLength, D3DXCOLOR(1, 0, 0, 1));
        }
        if (tangents) {
            D3DXVECTOR3 t, b;
            std::memcpy(&t, tangents + size_t(i) * 32, 12);
            std::memcpy(&b, tangents + size_t(i) * 32 + 16, 12);
            D3DXVec3TransformNormal(&dir, &t, &normalMatrix);
            debug->AddLine(p, p + dir * g_DebugVectorsLength, D3DXCOLOR(0, 1, 0, 1));
            D3DXVec3TransformNormal(&dir, &b, &normalMatrix);
            debug->AddLine(p, p + dir * g_DebugVectorsLength, D3DXCOLOR(0, 0, 1, 1));
        }
    }
    states->PopStates();
}
