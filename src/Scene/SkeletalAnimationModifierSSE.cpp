// The skeletal animation modifier: source vertices in world space taken once
// from the meshes, bone matrices every frame, and the kernel that writes the
// skinned vertices into the meshes' system-memory copies.
#include "Engine/SkeletalAnimationModifierSSE.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool g_SkinningEnabled = true;

// The layout two-set meshes are skinned into.
const DWORD kSkeletalFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
// 12 floats per vertex (3 position, 3 normal, 3×2 texture coordinates) times 4 bytes, which
// matches the size of kSkeletalFormat.
const UINT kSkeletalStride = 48;

}  // namespace

// All slots exist from construction. boneCount stays below the highest filled slot plus one.
SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* owner)
    : bones(kSkinBoneSlots), scene(owner)
{
}

void SkeletalAnimationModifierSSE::SetGlobalEnable(bool enable)
{
    // The switch is shared by every modifier; Apply returns at once while it is off.
    g_SkinningEnabled = enable;
}

bool SkeletalAnimationModifierSSE::GetGlobalEnable()
{
    return g_SkinningEnabled;
}

void SkeletalAnimationModifierSSE::SetBone(Object* bone, int index)
{
    if (!bone || index < 0 || index >= static_cast<int>(kSkinBoneSlots))
        return;
    if (bones[index].object)
        LogPrint("Error: bone %s with index %i is already present!\n", bone->GetName().c_str(), index);
    // The bone's current world matrix is taken as its bind pose. Its inverse later maps bind-space
    // vertices into bone space.
    D3DXMatrixInverse(&bones[index].inverseBind, nullptr, &bone->worldMatrix);
    bones[index].object = bone;
    // Example: setting slot 5 makes boneCount at least 6, even if slots 0–4 are empty.
    boneCount = std::max(boneCount, static_cast<unsigned>(index) + 1);
}

void SkeletalAnimationModifierSSE::ClearBone(int index)
{
    if (index >= 0 && index < static_cast<int>(kSkinBoneSlots))
        bones[index] = BoneSlot();
}

void SkeletalAnimationModifierSSE::Initialise(GeomObject* object)
{
    // Every earlier bone is dropped. Bones are re-resolved from the first mesh at the end of this
    // method.
    bones.assign(kSkinBoneSlots, BoneSlot());
    boneCount = 0;
    initialised = true;
    records.clear();
    records.resize(object->meshes.size());
    for (size_t i = 0; i < object->meshes.size(); ++i) {
        Mesh* mesh = object->meshes[i];
        SkinRecord& record = records[i];
        if (!mesh)
            continue;
        // Stored even for meshes that are then skipped, so Apply's vertex-count check still covers
        // them.
        record.vertexCount = mesh->GetFullVertexCount();
        // Tangents are prepared here, before the tangent range is read further down.
        if (!mesh->HasTangents() && mesh->GetMaterial()) {
            mesh->GetMaterial()->UpdateEffect();
            if (mesh->GetMaterial()->UsesTangents())
                mesh->PrepareTangents();
        }
        if (mesh->GetBoneCount() == 0) {
            LogPrint("Error: mesh %u of object %s doesn't contain bones!\n", static_cast<unsigned>(i),
                     object->GetName().c_str());
            continue;
        }
        const std::vector<BlendRecord>& blend = mesh->GetBlendRecords();
        if (blend.empty()) {
            LogPrint("Error: mesh %u of object %s doesn't contain bone weights!\n", static_cast<unsigned>(i),
                     object->GetName().c_str());
            continue;
        }
        FvfLayout check(mesh->GetVertexFormat());
        // The skinned vertex is written as position, normal, then texture
        // sets: a format laid out otherwise would be overwritten wrongly.
        if (!check.hasPosition || !check.hasNormal || check.hasDiffuse || check.hasSpecular ||
            check.texCoordCount == 0) {
            LogPrint("Error: mesh %u of object %s has a vertex format (0x%x) that can't be skinned!\n",
                     static_cast<unsigned>(i), object->GetName().c_str(),
                     static_cast<unsigned>(mesh->GetVertexFormat()));
            continue;
        }
        const D3DXMATRIX& W = object->worldMatrix;
        D3DXMATRIX inverse, N;
        // The normal matrix is the transpose of the inverse world matrix. A singular world matrix
        // falls back to identity.
        if (!D3DXMatrixInverse(&inverse, nullptr, &W))
            D3DXMatrixIdentity(&inverse);
        D3DXMatrixTranspose(&N, &inverse);
        FvfLayout layout(mesh->GetVertexFormat());
        const std::vector<BYTE>& data = mesh->GetVertexData();
        // Every count from the file is bounded by the data that is there.
        const size_t stride = layout.vertexSize ? layout.vertexSize : 1;
        // Example: 1000 vertices, 980 blend records and 32000 bytes at stride 32 give 980
        // vertices.
        const size_t count = std::min<size_t>({record.vertexCount, blend.size(), data.size() / stride});
        layout.SetData(const_cast<BYTE*>(data.data()));
        // Meshes with two or more texture sets use wide records that also carry sets 1 and 2.
        const bool wide = layout.texCoordCount >= 2;
        if (wide)
            record.wide.resize(count);
        else
            record.narrow.resize(count);
        // A mesh with exactly two sets is skinned into a buffer of its own
        // with room for three (position, normal, three sets: 48 bytes).
        CManagedVertexBufferPtr skeletal;
        BYTE* skeletalData = nullptr;
        if (layout.texCoordCount == 2) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "mesh%02u_skeletal", static_cast<unsigned>(i));
            const std::string tag = object->GetName() + suffix;
            // Sized by the mesh's full vertex count, and zero-filled below, so vertices beyond
            // count stay zero.
            skeletal = CVertexBufferManager::GetInstance()->CreateBuffer(
                record.vertexCount * kSkeletalStride, kSkeletalFormat, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                D3DPOOL_DEFAULT, false, tag.c_str());
            skeletalData = skeletal ? static_cast<BYTE*>(skeletal->GetData(true)) : nullptr;
            // When no data pointer is obtained, skeletalData stays null and the mesh keeps its own
            // buffer.
            if (skeletalData)
                std::memset(skeletalData, 0, skeletal->GetSize());
        }
        CManagedVertexBufferPtr tangentRange = mesh->GetTangentRange();
        const D3DXVECTOR4* sourceTangents = nullptr;
        // Two four-float tangent vectors, 32 bytes, per vertex must be present before any are
        // copied.
        if (tangentRange && tangentRange->GetSize() >= count * 32) {
            sourceTangents = static_cast<const D3DXVECTOR4*>(tangentRange->GetData(false));
            record.tangents.resize(2 * count);
        }
        for (size_t v = 0; v < count; ++v) {
            SkinVertexNarrow& out = wide ? static_cast<SkinVertexNarrow&>(record.wide[v]) : record.narrow[v];
            D3DXVECTOR3 position(0, 0, 0), normal(0, 0, 0);
            if (layout.hasPosition)
                std::memcpy(&position, layout.GetVertex(v), 12);
            if (layout.hasNormal)
                std::memcpy(&normal, layout.GetNormal(v), 12);
            D3DXVECTOR3 p, n;
            // Source vertices are stored in world space, which is why Apply later sets the
            // object's world matrix to identity.
            D3DXVec3TransformCoord(&p, &position, &W);
            D3DXVec3TransformNormal(&n, &normal, &N);
            // A position w of 1 lets the kernels add each bone's translation. A normal w of 0
            // keeps translation out of the normal.
            out.position[0] = p.x, out.position[1] = p.y, out.position[2] = p.z, out.position[3] = 1;
            out.normal[0] = n.x, out.normal[1] = n.y, out.normal[2] = n.z, out.normal[3] = 0;
            SetSkinWeights(out, blend[v].weights, blend[v].bones);
            out.uv0[0] = out.uv0[1] = 0;
            if (layout.texCoordCount >= 1)
                std::memcpy(out.uv0, layout.GetTexCoord(v, 0), 8);
            if (wide) {
                SkinVertexWide& w = record.wide[v];
                std::memset(w.uv1, 0, sizeof w.uv1);
                std::memset(w.uv2, 0, sizeof w.uv2);
                std::memcpy(w.uv1, layout.GetTexCoord(v, 1), 8);
                if (layout.texCoordCount >= 3)
                    std::memcpy(w.uv2, layout.GetTexCoord(v, 2), 8);
            }
            if (skeletalData) {
                float written[12] = {p.x, p.y, p.z, n.x, n.y, n.z};
                std::memcpy(written + 6, out.uv0, 8);
                // Only reached for exactly two sets, so the record is wide here. uv2 is still the
                // zero set by the memset above.
                std::memcpy(written + 8, record.wide[v].uv1, 8);
                std::memcpy(written + 10, record.wide[v].uv2, 8);
                std::memcpy(skeletalData + v * kSkeletalStride, written, sizeof written);
            }
            if (sourceTangents)
                for (int t = 0; t < 2; ++t) {
                    const D3DXVECTOR4& s = sourceTangents[2 * v + t];
                    D3DXVECTOR3 d(s.x, s.y, s.z), r;
                    D3DXVec3TransformNormal(&r, &d, &N);
                    // The tangent's w is kept as it is; only the direction is transformed.
                    record.tangents[2 * v + t] = D3DXVECTOR4(r.x, r.y, r.z, s.w);
                }
        }
        // Replaced after it is filled, so the mesh switches to a buffer that already holds the
        // world-space vertices.
        if (skeletalData)
            mesh->ReplaceVertexBuffer(skeletal, kSkeletalFormat);
        // A mesh with no usable vertex stays unskinned, and Skin passes over it.
        record.skinned = count > 0;
    }

    // The bones, from the first mesh's list.
    Mesh* first = object->meshes.empty() ? nullptr : object->meshes[0];
    if (!first)
        return;
    // All meshes share the bones listed by the first mesh.
    for (size_t b = 0; b < first->GetBoneCount(); ++b) {
        const BoneReference& reference = first->GetBone(b);
        Object* bone = scene ? scene->GetObject(reference.name) : nullptr;
        if (!bone) {
            LogPrint("Error: can't find bone object %s\n", reference.name.c_str());
            continue;
        }
        // Geometry used as a bone is hidden.
        if (bone->IsGeometry())
            static_cast<GeomObject*>(bone)->SetVisible(false, false);
        const int index = reference.slot;
        if (index >= static_cast<int>(kSkinBoneSlots))
            continue;
        // The first mesh's reference wins when a slot is filled twice; later duplicates are logged
        // and skipped.
        if (bones[index].object) {
            LogPrint("Error: bone %s with index %i is already present!\n", reference.name.c_str(), index);
            continue;
        }
        boneCount = std::max(boneCount, static_cast<unsigned>(index) + 1);
        D3DXMatrixInverse(&bones[index].inverseBind, nullptr, &bone->worldMatrix);
        bones[index].object = bone;
    }
}

void SkeletalAnimationModifierSSE::Apply(Object* target)
{
    if (!g_SkinningEnabled || !target || !target->IsGeometry())
        return;
    GeomObject* object = static_cast<GeomObject*>(target);
    // Reinitialises when never initialised, when the mesh count changed, or when any present
    // mesh's vertex count differs from its record.
    bool reinitialise = !initialised || records.size() != object->meshes.size();
    for (size_t i = 0; i < records.size() && !reinitialise; ++i)
        reinitialise = object->meshes[i] && object->meshes[i]->GetFullVertexCount() != records[i].vertexCount;
    if (reinitialise)
        Initialise(object);
    if (boneCount == 0 || !active)
        return;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Set on every call, even when skinning is skipped below, because the skinned vertices are
    // already in world space.
    object->worldMatrix = identity;
    if (object->isStatic)
        object->ClearStatic();
    // Nothing moved when the animation time did not advance.
    if (timer.GetTime() < 1.0 / 8388608.0)
        return;
    // Reset only when skinning runs, so short intervals add up until they pass the threshold.
    timer.SetTime(0);
    Skin(object);
}

void SkeletalAnimationModifierSSE::Skin(GeomObject* object)
{
    // Each palette matrix is inverseBind times the bone's current world matrix, taking bind-space
    // world vertices to their current place. Empty slots keep their previous matrix.
    for (unsigned i = 0; i < boneCount; ++i)
        if (bones[i].object)
            D3DXMatrixMultiply(&palette[i], &bones[i].inverseBind, &bones[i].object->worldMatrix);
    for (size_t m = 0; m < records.size() && m < object->meshes.size(); ++m) {
        SkinRecord& record = records[m];
        Mesh* mesh = object->meshes[m];
        if (!record.skinned || !mesh)
            continue;
        CManagedVertexBufferPtr range = mesh->GetVertexRange();
        if (!range)
            continue;
        const UINT stride = mesh->GetStride();
        const size_t count = record.wide.empty() ? record.narrow.size() : record.wide.size();
        // The kernels write 32 bytes per vertex, so a shorter stride or a range too small for
        // count vertices skips the mesh.
        if (stride < 32 || range->GetSize() < count * stride)
            continue;
        SkinJob job;
        job.narrow = record.narrow.empty() ? nullptr : record.narrow.data();
        job.wide = record.wide.empty() ? nullptr : record.wide.data();
        job.count = count;
        job.palette = palette.Get();
        job.destination = static_cast<BYTE*>(range->GetData(true));
        job.stride = stride;
        CManagedVertexBufferPtr tangentRange = mesh->GetTangentRange();
        // Tangents are written only when they were copied at initialisation and the destination
        // holds 32 bytes per vertex.
        if (!record.tangents.empty() && tangentRange && tangentRange->GetSize() >= count * 32) {
            job.tangents = record.tangents.data();
            job.tangentDestination = static_cast<D3DXVECTOR4*>(tangentRange->GetData(true));
        }
        SkinVertices(skinPath, job);
    }
}
