/*
 * Builds a drawable mesh from a scene-pack record. The constructor checks the vertex format, the
 * counts, the byte sizes, the indices and the bone slots, and on the first failure keeps an empty
 * mesh so the object's mesh numbering stays intact. Valid data goes into CPU vertex and index
 * arrays held by shared_ptr, and skinned vertices have their blend data split into m_Blend.
 * CreateBuffers then fills the GPU buffers, optionally reordering faces and vertices and writing
 * the new order back to the CPU arrays. Plain copies share those arrays, while CloneFrom and
 * ReplaceVertexBuffer give a mesh its own vertex array.
 */
#include "Engine/Mesh.h"

#include <d3dx9mesh.h>
#include <dxerr.h>

#include <algorithm>
#include <iterator>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/GeometryTests.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "ScenePack/Scene.pb.h"

namespace {

// The largest finite float: the min and max queries start from it, so the first vertex always
// replaces it.
const float kFloatMax = 3.4028235e38f;

// An empty name for a mesh without a parent, so log lines and tags can always take the name.
const char* ParentName(IMeshParent* parent) {
    return parent ? parent->GetMeshParentName().c_str() : "";
}

// Reads the three floats at the start of a vertex; memcpy avoids any dependence on the byte
// buffer's alignment.
D3DXVECTOR3 ReadPosition(const BYTE* vertex) {
    D3DXVECTOR3 p;
    std::memcpy(&p, vertex, sizeof(p));
    return p;
}

}  // namespace

// The steps run in a fixed order: validation, index decoding, bone checks, storing and splitting,
// GPU buffers, material, bounds. Once valid is false every later check is skipped, so only the
// first problem is logged, and even an invalid mesh still gets a material and bounds.
Mesh::Mesh(const ScenePack::Mesh& record, IMeshScene* scene, IMeshParent* parent, unsigned meshIndex, bool optimise)
    : m_Vertices(std::make_shared<std::vector<BYTE>>()),
      m_Indices(std::make_shared<std::vector<WORD>>()),
      m_Parent(parent),
      m_MeshIndex(meshIndex),
      m_Scene(scene) {
    D3DXMatrixIdentity(&m_CachedWorld);
    // NaN planes compare unequal to every real frustum, so the first test
    // computes.
    for (D3DXPLANE& p : m_CachedPlanes) p = D3DXPLANE(NAN, NAN, NAN, NAN);

    m_VertexFormat = static_cast<DWORD>(record.vertexformat());
    if (m_VertexFormat & D3DFVF_DIFFUSE) LogPrint("Object %s[%u] have vertex color.\n", ParentName(parent), meshIndex);
    // This is zero for a format D3DX cannot size, and the check below treats zero as unsupported.
    m_Stride = D3DXGetFVFVertexSize(m_VertexFormat);

    // The record is checked before anything is read from it: a mesh the
    // format cannot describe is built empty, so the object keeps its mesh
    // numbering but draws nothing for it.
    bool valid = true;
    DWORD position = m_VertexFormat & D3DFVF_POSITION_MASK;
    // These bits mark a skinned layout; the same mask is cleared again when the blend data is
    // split off below.
    bool skinned = (m_VertexFormat & 0x100C) != 0;
    // Plain positions, or the skinned layout of three weights and four bone
    // bytes; other blend layouts are not part of the scene format.
    bool knownLayout = skinned ? (position == D3DFVF_XYZB4 && (m_VertexFormat & D3DFVF_LASTBETA_UBYTE4))
                               : position == D3DFVF_XYZ;
    if (!knownLayout || m_Stride == 0) {
        LogPrint("ERROR: Object %s[%u] has an unsupported vertex format 0x%X\n", ParentName(parent), meshIndex,
                 m_VertexFormat);
        valid = false;
    }
    // Counts above 65535 are refused because indices are 16-bit; negative counts are refused by
    // the byte-size check just below.
    int64_t count = record.numvertices();
    if (valid && count > 65535) {
        LogPrint("ERROR: Object %s contain more than 65535 vertices\n", ParentName(parent));
        valid = false;
    }
    // The byte array may hold more than needed but not less: 100 vertices of 32 bytes need at
    // least 3200 bytes.
    if (valid && (count < 0 || static_cast<uint64_t>(record.vertices().size()) < uint64_t(count) * m_Stride)) {
        LogPrint("ERROR: Object %s[%u] has %u vertex bytes for %lld vertices of %u bytes\n", ParentName(parent),
                 meshIndex, static_cast<unsigned>(record.vertices().size()), static_cast<long long>(count), m_Stride);
        valid = false;
    }
    int64_t indexCount = record.numindices();
    // Each index takes two bytes, so 30 indices need at least 60 bytes.
    if (valid && (indexCount < 0 || static_cast<uint64_t>(record.indices().size()) < uint64_t(indexCount) * 2)) {
        LogPrint("ERROR: Object %s[%u] has %u index bytes for %lld indices\n", ParentName(parent), meshIndex,
                 static_cast<unsigned>(record.indices().size()), static_cast<long long>(indexCount));
        valid = false;
    }
    std::vector<WORD> indices;
    if (valid) {
        // A trailing partial triangle is dropped: 10 indices keep 9, giving 3 faces.
        indices.resize(static_cast<size_t>(indexCount / 3 * 3));
        const auto* bytes = reinterpret_cast<const BYTE*>(record.indices().data());
        for (size_t i = 0; i < indices.size(); ++i) {
            // Indices are stored little-endian in the byte string; building each one byte by byte
            // avoids an unaligned WORD read.
            indices[i] = static_cast<WORD>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            // An index equal to the vertex count already points one past the last vertex.
            if (indices[i] >= count) {
                LogPrint("ERROR: Object %s[%u] has an index %u past its %lld vertices\n", ParentName(parent),
                         meshIndex, indices[i], static_cast<long long>(count));
                valid = false;
                break;
            }
        }
    }
    std::vector<BoneReference> bones;
    if (valid && skinned) {
        int paletteSize = record.bone_size();
        for (int i = 0; i < paletteSize && valid; ++i) {
            int slot = record.bone(i).index();
            // Slots are stored as uint8_t, so a slot must fit 0..255 as well as the palette.
            if (slot < 0 || slot >= paletteSize || slot > 255) {
                LogPrint("ERROR: Object %s[%u]: bone %s has slot %d outside its palette of %d\n", ParentName(parent),
                         meshIndex, record.bone(i).name().c_str(), slot, paletteSize);
                valid = false;
            }
            bones.push_back({record.bone(i).name(), static_cast<uint8_t>(slot)});
        }
        // Every weighted bone index of a vertex must name a palette slot.
        const auto* v = reinterpret_cast<const BYTE*>(record.vertices().data());
        for (int64_t i = 0; i < count && valid; ++i) {
            // The blend data follows the 12-byte position: three float weights, then four bone
            // bytes.
            const BYTE* blend = v + i * m_Stride + 12;
            float weights[3];
            std::memcpy(weights, blend, 12);
            // The fourth weight is the remainder to 1. With weights 0.5, 0.3 and 0.2 it is 0, so
            // the fourth bone byte is not checked.
            float rest = 1 - weights[0] - weights[1] - weights[2];
            float all[4] = {weights[0], weights[1], weights[2], rest};
            for (int j = 0; j < 4; ++j) {
                BYTE b = blend[12 + j];
                // Bone byte 255 marks an unused entry, and a bone with zero weight is ignored even
                // when its slot lies past the palette.
                if (b != 255 && b >= paletteSize && all[j] != 0) {
                    LogPrint("ERROR: Object %s[%u]: vertex %lld uses bone slot %u past its palette of %d\n",
                             ParentName(parent), meshIndex, static_cast<long long>(i), b, paletteSize);
                    valid = false;
                    break;
                }
            }
        }
    }

    if (valid) {
        m_VertexCount = static_cast<UINT>(count);
        // Only the bytes for count vertices are kept; any extra bytes in the record are dropped.
        m_Vertices->assign(record.vertices().begin(), record.vertices().begin() + size_t(count) * m_Stride);
        m_FaceCount = static_cast<UINT>(indices.size() / 3);
        *m_Indices = std::move(indices);
        if (skinned) {
            // The split format drops the blend bits and keeps a plain position. A 48-byte skinned
            // vertex (28 bytes of position and blend data, then 20 of normal and texture
            // coordinate) becomes 32 bytes: 12 of position and the same 20.
            DWORD format = (m_VertexFormat & ~DWORD(0x100C)) | D3DFVF_XYZ;
            UINT stride = D3DXGetFVFVertexSize(format);
            std::vector<BYTE> split(size_t(m_VertexCount) * stride);
            m_Blend.resize(m_VertexCount);
            for (UINT i = 0; i < m_VertexCount; ++i) {
                const BYTE* src = m_Vertices->data() + size_t(i) * m_Stride;
                BYTE* dst = split.data() + size_t(i) * stride;
                std::memcpy(dst, src, 12);
                // m_Blend stays index-aligned with the vertex array, so vertices cannot be
                // reordered without reordering it too.
                std::memcpy(&m_Blend[i], src + 12, 16);
                std::memcpy(dst + 12, src + 28, m_Stride - 28);
            }
            *m_Vertices = std::move(split);
            m_VertexFormat = format;
            m_Stride = stride;
            m_Bones = std::move(bones);
        }
    } else {
        // Keep a drawable-free mesh of a plain format.
        m_VertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL;
        // 24 bytes is the size of that format: a 12-byte position and a 12-byte normal.
        m_Stride = 24;
    }

    // Skinned meshes are never optimised. CreateBuffers would permute the vertex array but not
    // m_Blend, which would break their pairing.
    if (m_VertexCount > 0) CreateBuffers(!skinned && optimise);

    Material* material = scene ? scene->GetMeshMaterial(record.materialname()) : nullptr;
    // The shift extracts the number of texture coordinate sets from the format.
    if (material && material->GetMapSet().IsPresent(SlotLight) &&
        ((m_VertexFormat & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) == 1)
        // A light map authored for a second set that this mesh lacks would read
        // coordinates that are not there: it shares set 0 with the diffuse map.
        material->GetMapSet().GetMap(SlotLight)->SetTexCoordIndex(0);
    // A missing material is made by the scene under the record's name; without a scene the mesh
    // has no material.
    if (!material && scene) material = scene->MakeDefaultMeshMaterial(record.materialname());
    if (material) SetMaterial(material);
    // This runs after any split or reordering and reads the final CPU array. With no vertices the
    // box comes out inverted: min at the largest float, max at its negative.
    ComputeBounds();
}

// The RefCounter base is copied from the other mesh, then every field is assigned. Because the
// vertex and index arrays are held by shared_ptr, the copy shares them.
Mesh::Mesh(const Mesh& other) : RefCounter(other) {
    *this = other;
}

// This is a field-by-field copy, so any new Mesh field has to be listed here too or copies will
// not carry it.
Mesh& Mesh::operator=(const Mesh& other) {
    if (this == &other) return *this;
    m_Vertices = other.m_Vertices;
    m_VertexCount = other.m_VertexCount;
    m_Indices = other.m_Indices;
    m_FaceCount = other.m_FaceCount;
    m_Material = other.m_Material;
    m_VertexFormat = other.m_VertexFormat;
    m_Blend = other.m_Blend;
    m_Transparent = other.m_Transparent;
    m_VertexRange = other.m_VertexRange;
    m_Stride = other.m_Stride;
    m_IndexRange = other.m_IndexRange;
    m_CullMode = other.m_CullMode;
    m_BoxMin = other.m_BoxMin;
    m_BoxMax = other.m_BoxMax;
    std::copy(other.m_Corners, other.m_Corners + 8, m_Corners);
    std::copy(std::begin(other.m_CachedPlanes), std::end(other.m_CachedPlanes), m_CachedPlanes);
    m_CachedExtraCount = other.m_CachedExtraCount;
    m_FrustumResult = other.m_FrustumResult;
    m_CachedWorld = other.m_CachedWorld;
    m_VisibilityTests = other.m_VisibilityTests;
    m_SetVertexFormat = other.m_SetVertexFormat;
    m_ApplyMaterial = other.m_ApplyMaterial;
    m_Bones = other.m_Bones;
    m_Parent = other.m_Parent;
    m_MeshIndex = other.m_MeshIndex;
    m_TangentsBuilt = other.m_TangentsBuilt;
    m_TangentRange = other.m_TangentRange;
    m_Occluders = other.m_Occluders;
    m_Occluded = other.m_Occluded;
    m_MenderMap = other.m_MenderMap;
    m_MenderIndices = other.m_MenderIndices;
    m_UsageOverrideSet = other.m_UsageOverrideSet;
    m_UsageOverride = other.m_UsageOverride;
    m_Scene = other.m_Scene;
    m_BoneInfoRange = other.m_BoneInfoRange;
    m_BoneOffsets = other.m_BoneOffsets;
    m_BoneObjects = other.m_BoneObjects;
    m_SkinRows = other.m_SkinRows;
    m_HardwareSkinning = other.m_HardwareSkinning;
    m_BoneVariableMaterial = other.m_BoneVariableMaterial;
    m_BoneVariable = other.m_BoneVariable;
    m_BonesResolved = other.m_BonesResolved;
    m_MissingBones = other.m_MissingBones;
    m_RenderInformation = other.m_RenderInformation;
    return *this;
}

Mesh::~Mesh() = default;

// An explicit SetVertexBufferUsage wins. Otherwise skinned meshes get dynamic buffers and other
// meshes get no usage flags.
DWORD Mesh::DefaultVertexUsage() const {
    if (m_UsageOverrideSet) return m_UsageOverride;
    return IsSkinned() ? D3DUSAGE_DYNAMIC : 0;
}

// The buffer tag joins the parent name and a two-digit mesh index: parent Door with mesh 3 gives
// Door_mesh03.
std::string Mesh::Tag() const {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_mesh%02u", m_MeshIndex);
    return std::string(ParentName(m_Parent)) + suffix;
}

// Fills the GPU buffers from the CPU arrays. With optimise set, faces are reordered first and the
// vertex reorder then works on that result. A failed step falls back to the order already in the
// CPU arrays, so the CPU and GPU copies end up matching.
void Mesh::CreateBuffers(bool optimise) {
    std::string tag = Tag();
    std::vector<WORD>& indices = *m_Indices;
    if (!indices.empty()) {
        m_IndexRange = CIndexBufferManager::GetInstance()->CreateBuffer(
            static_cast<UINT>(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
            tag.c_str());
    }
    // GetData(true) is used for writing; a null result skips both the index upload and the
    // optimisation.
    WORD* indexData = m_IndexRange ? static_cast<WORD*>(m_IndexRange->GetData(true)) : nullptr;
    bool facesOptimised = false;
    if (optimise && indexData && m_FaceCount > 0) {
        std::vector<DWORD> faceMap(m_FaceCount);
        HRESULT hr = D3DXOptimizeFaces(indices.data(), m_FaceCount, m_VertexCount, FALSE, faceMap.data());
        if (FAILED(hr)) {
            LogPrint("FAILED to optimize mesh (parent object %s) index buffer: %s\n", ParentName(m_Parent),
                     DXGetErrorString(hr));
        } else {
            for (UINT f = 0; f < m_FaceCount; ++f) {
                // faceMap[f] names the old face placed at position f; an out-of-range entry keeps
                // face f where it is.
                DWORD src = faceMap[f] < m_FaceCount ? faceMap[f] : f;
                std::memcpy(indexData + 3 * f, indices.data() + 3 * src, 6);
            }
            // The reordered faces go back into the CPU array, so vertex optimisation and later
            // readers see the same order as the buffer.
            std::memcpy(indices.data(), indexData, indices.size() * 2);
            facesOptimised = true;
        }
    }
    // This is the plain upload, used when not optimising or when face optimisation failed.
    if (!facesOptimised && indexData) std::memcpy(indexData, indices.data(), indices.size() * 2);

    DWORD usage = DefaultVertexUsage();
    m_VertexRange = CVertexBufferManager::GetInstance()->CreateBuffer(
        m_VertexCount * m_Stride, m_VertexFormat, usage | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, tag.c_str());
    BYTE* vertexData = static_cast<BYTE*>(m_VertexRange->GetData(true));
    // Without a vertex pointer the vertex buffer is left unfilled.
    if (!vertexData) return;
    if (facesOptimised) {
        std::vector<DWORD> remap(m_VertexCount);
        // This works on the face order written back above.
        HRESULT hr = D3DXOptimizeVertices(indices.data(), m_FaceCount, m_VertexCount, FALSE, remap.data());
        if (FAILED(hr)) {
            LogPrint("FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", ParentName(m_Parent),
                     DXGetErrorString(hr));
        } else {
            // remap[new] = old; indices need old -> new.
            std::vector<DWORD> inverse(m_VertexCount, 0);
            bool ok = true;
            for (UINT i = 0; i < m_VertexCount; ++i) {
                // An out-of-range entry abandons the vertex reorder. The plain copy below still
                // fits the face-reordered indices, because they use the old vertex order.
                if (remap[i] >= m_VertexCount) {
                    ok = false;
                    break;
                }
                // Example: remap {2,0,1} puts old vertex 2 first, giving inverse[2]=0,
                // inverse[0]=1 and inverse[1]=2, so an index of 2 becomes 0.
                inverse[remap[i]] = i;
            }
            if (ok) {
                for (UINT i = 0; i < m_VertexCount; ++i)
                    std::memcpy(vertexData + size_t(i) * m_Stride, m_Vertices->data() + size_t(remap[i]) * m_Stride,
                                m_Stride);
                for (WORD& index : indices) index = static_cast<WORD>(inverse[index]);
                std::memcpy(indexData, indices.data(), indices.size() * 2);
                // The CPU array takes the new order too, which keeps bounds, picking and
                // CopyVertices consistent with the buffer.
                std::memcpy(m_Vertices->data(), vertexData, m_Vertices->size());
                return;
            }
        }
    }
    std::memcpy(vertexData, m_Vertices->data(), m_Vertices->size());
}

void Mesh::ComputeBounds() {
    // With the identity matrix, min and max are the raw object-space extremes of the positions.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 n = GetTransformedMin(identity);
    D3DXVECTOR3 x = GetTransformedMax(identity);
    m_BoxMin = n;
    m_BoxMax = x;
    // Corner 0 is the min and corner 1 the max; the other six are the remaining combinations, used
    // by the frustum and occlusion tests.
    m_Corners[0] = D3DXVECTOR3(n.x, n.y, n.z);
    m_Corners[1] = D3DXVECTOR3(x.x, x.y, x.z);
    m_Corners[2] = D3DXVECTOR3(n.x, n.y, x.z);
    m_Corners[3] = D3DXVECTOR3(n.x, x.y, x.z);
    m_Corners[4] = D3DXVECTOR3(x.x, n.y, x.z);
    m_Corners[5] = D3DXVECTOR3(x.x, n.y, n.z);
    m_Corners[6] = D3DXVECTOR3(x.x, x.y, n.z);
    m_Corners[7] = D3DXVECTOR3(n.x, x.y, n.z);
}

// The clone gets its own vertex array and vertex buffer, so its vertices can change without
// touching the source. The index array and the material stay shared, and the occlusion state
// starts cleared.
Mesh* Mesh::CloneFrom() {
    Mesh* clone = new Mesh(*this);
    clone->m_Vertices = std::make_shared<std::vector<BYTE>>(*m_Vertices);
    clone->m_Occluders = nullptr;
    clone->m_Occluded = false;
    if (m_VertexRange) {
        char suffix[40];
        std::snprintf(suffix, sizeof(suffix), "_mesh%02u_clone", m_MeshIndex);
        std::string tag = std::string(ParentName(m_Parent)) + suffix;
        clone->m_VertexRange = CVertexBufferManager::GetInstance()->CreateBuffer(
            m_VertexRange->GetSize(), m_VertexFormat, DefaultVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
            false, tag.c_str());
        void* dst = clone->m_VertexRange->GetData(true);
        // This copies the source buffer's current contents, which may differ from the CPU array if
        // the buffer was written directly.
        const void* src = m_VertexRange->GetData(false);
        if (dst && src) std::memcpy(dst, src, m_VertexRange->GetSize());
    }
    return clone;
}

void Mesh::SetMaterial(Material* material) {
    m_Material = material;
    // Transparency follows the material's alpha map; passing null keeps the previous flag.
    if (material) m_Transparent = material->HasAlphaMap();
}

void Mesh::AppendNameSuffix(const std::string& suffix) {
    // Bone names gain the suffix so they match renamed bone objects, and bones are resolved again
    // on the next bone upload.
    for (BoneReference& bone : m_Bones) bone.name += suffix;
    m_BonesResolved = false;
}

// Turning skinning off only stops the bone stream from being bound, and the bone info buffer is
// kept. Turning it on builds that buffer once, forces a new bone lookup and clears
// m_VisibilityTests.
void Mesh::SetEnableHardwareSkinning(bool enable) {
    m_HardwareSkinning = enable;
    if (!enable) return;
    if (IsSkinned() && !m_BoneInfoRange) CreateBoneInfoBuffer();
    m_BonesResolved = false;
    m_VisibilityTests = false;
}

// Writes one 16-byte record per vertex, matching the size of an XYZ plus DIFFUSE vertex: three
// float weights, then four bone bytes. Entries marked 255 get weight 0 and slot 0, so every entry
// indexes a valid slot. The fourth weight is not stored because it is the remainder.
void Mesh::CreateBoneInfoBuffer() {
    if (m_Blend.empty()) return;
    m_BoneInfoRange = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(m_Blend.size() * 16), D3DFVF_XYZ | D3DFVF_DIFFUSE, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
    BYTE* out = static_cast<BYTE*>(m_BoneInfoRange->GetData(true));
    if (!out) return;
    for (size_t i = 0; i < m_Blend.size(); ++i) {
        const BlendRecord& b = m_Blend[i];
        float w[3];
        for (int j = 0; j < 3; ++j) w[j] = b.bones[j] == 255 ? 0.0f : b.weights[j];
        std::memcpy(out + i * 16, w, 12);
        for (int j = 0; j < 4; ++j) out[i * 16 + 12 + j] = b.bones[j] == 255 ? 0 : b.bones[j];
    }
}

// Adopts an externally filled buffer and format; a null range or an unsized format leaves the mesh
// unchanged. The vertex count is kept, and the new CPU array is zero-padded when the buffer holds
// fewer bytes.
void Mesh::ReplaceVertexBuffer(const CManagedVertexBufferPtr& range, DWORD format) {
    UINT stride = D3DXGetFVFVertexSize(format);
    if (!range || stride == 0) return;
    m_VertexRange = range;
    m_VertexFormat = format;
    m_Stride = stride;
    // A fresh array: plain copies of this mesh share the old one and keep
    // their own format.
    auto vertices = std::make_shared<std::vector<BYTE>>(size_t(m_VertexCount) * stride, BYTE(0));
    const BYTE* src = static_cast<const BYTE*>(range->GetData(false));
    if (src) std::memcpy(vertices->data(), src, std::min<size_t>(vertices->size(), range->GetSize()));
    m_Vertices = std::move(vertices);
}

void Mesh::SetVertexBufferUsage(DWORD usage) {
    std::string tag = Tag();
    auto remake = [&](CManagedVertexBufferPtr& range) {
        // A buffer that already has this usage is kept as it is.
        if (!range || range->GetUsage() == usage) return;
        CManagedVertexBufferPtr fresh = CVertexBufferManager::GetInstance()->CreateBuffer(
            range->GetSize(), range->GetFormat(), usage, range->GetPool(), range->IsExclusive(), tag.c_str());
        void* dst = fresh->GetData(true);
        const void* src = range->GetData(false);
        if (dst && src) std::memcpy(dst, src, range->GetSize());
        range = fresh;
    };
    remake(m_VertexRange);
    remake(m_TangentRange);
    // The usage is remembered, so buffers made later, such as CloneFrom's, use it too.
    m_UsageOverride = usage;
    m_UsageOverrideSet = true;
}

// ------------------------------------------------------------------ queries

D3DXVECTOR3 Mesh::GetTransformedMin(const D3DXMATRIX& matrix) const {
    // Transforms every position and keeps per-axis minima, so the result is a bound rather than
    // one of the vertices.
    D3DXVECTOR3 result(kFloatMax, kFloatMax, kFloatMax);
    for (UINT i = 0; i < m_VertexCount; ++i) {
        D3DXVECTOR3 p = ReadPosition(m_Vertices->data() + size_t(i) * m_Stride), t;
        D3DXVec3TransformCoord(&t, &p, &matrix);
        D3DXVec3Minimize(&result, &result, &t);
    }
    return result;
}

D3DXVECTOR3 Mesh::GetTransformedMax(const D3DXMATRIX& matrix) const {
    D3DXVECTOR3 result(-kFloatMax, -kFloatMax, -kFloatMax);
    for (UINT i = 0; i < m_VertexCount; ++i) {
        D3DXVECTOR3 p = ReadPosition(m_Vertices->data() + size_t(i) * m_Stride), t;
        D3DXVec3TransformCoord(&t, &p, &matrix);
        D3DXVec3Maximize(&result, &result, &t);
    }
    return result;
}

// Intersects a ray with triangle abc using barycentric coordinates. A det near zero means the ray
// is parallel to the plane. u and v place the hit inside the triangle, and t scales direction to
// give the hit point.
bool IntersectRayTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
    // The float machine epsilon, used as the near-zero bound on det.
    const float eps = 1.1920928955078125e-7f;
    D3DXVECTOR3 e1 = b - a, e2 = c - a, p, q;
    D3DXVec3Cross(&p, &direction, &e2);
    float det = D3DXVec3Dot(&e1, &p);
    if (det > -eps && det < eps) return false;
    D3DXVECTOR3 t0 = origin - a;
    float u = D3DXVec3Dot(&t0, &p) / det;
    if (u < 0 || u > 1) return false;
    D3DXVec3Cross(&q, &t0, &e1);
    float v = D3DXVec3Dot(&direction, &q) / det;
    if (v < 0 || u + v > 1) return false;
    float t = D3DXVec3Dot(&e2, &q) / det;
    *hit = origin + direction * t;
    return true;
}

// Tests the world-transformed triangles read back from the GPU buffers, so vertices are seen as
// drawn. hit and faceIndex receive the hit nearest to origin and are left untouched when nothing
// is hit.
bool Mesh::IntersectRay(D3DXVECTOR3* hit, int* faceIndex, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                        const D3DXMATRIX& world) {
    if (!m_VertexRange || !m_IndexRange) return false;
    const BYTE* vertices = static_cast<const BYTE*>(m_VertexRange->GetData(false));
    const WORD* indices = static_cast<const WORD*>(m_IndexRange->GetData(false));
    if (!vertices || !indices) return false;
    // The loop is bounded by both the CPU index count and the index buffer's size.
    size_t count = std::min<size_t>(m_Indices->size(), m_IndexRange->GetSize() / 2);
    UINT vertexCount = m_VertexRange->GetSize() / m_Stride;
    bool found = false;
    float best = 0;
    for (size_t k = 0; k + 2 < count; k += 3) {
        D3DXVECTOR3 corner[3];
        bool inside = true;
        for (int j = 0; j < 3; ++j) {
            WORD index = indices[k + j];
            // A triangle with an index past the buffer's vertices is skipped rather than read.
            if (index >= vertexCount) {
                inside = false;
                break;
            }
            D3DXVECTOR3 p = ReadPosition(vertices + size_t(index) * m_Stride);
            D3DXVec3TransformCoord(&corner[j], &p, &world);
        }
        if (!inside) continue;
        D3DXVECTOR3 point;
        if (!IntersectRayTriangle(&point, corner[0], corner[1], corner[2], origin, direction)) continue;
        D3DXVECTOR3 d = point - origin;
        float distance = D3DXVec3Length(&d);
        if (!found || distance < best) {
            found = true;
            best = distance;
            *hit = point;
            *faceIndex = static_cast<int>(k / 3);
        }
    }
    return found;
}

// Writes the vertices in another FVF. A zero or identical format copies raw bytes. Otherwise the
// output is zeroed, and position, normal, diffuse and up to three 2-float texture sets are copied
// wherever both formats have them.
void Mesh::CopyVertices(void* destination, size_t length, DWORD fvf) const {
    if (fvf == 0 || fvf == m_VertexFormat) {
        std::memcpy(destination, m_Vertices->data(), std::min(length, m_Vertices->size()));
        return;
    }
    std::memset(destination, 0, length);
    UINT outStride = D3DXGetFVFVertexSize(fvf);
    // A format D3DX cannot size leaves the output all zero. Example: length 1000 with a 32-byte
    // output stride takes 31 vertices.
    if (outStride == 0) return;
    FvfOffsets in, out;
    GetFvfOffsets(&in, m_VertexFormat);
    GetFvfOffsets(&out, fvf);
    BYTE* dst = static_cast<BYTE*>(destination);
    // Never more vertices than the caller's buffer holds.
    size_t count = std::min<size_t>(m_VertexCount, length / outStride);
    for (size_t i = 0; i < count; ++i) {
        const BYTE* s = m_Vertices->data() + i * m_Stride;
        BYTE* d = dst + i * outStride;
        // The position is taken as the first 12 bytes in both formats.
        std::memcpy(d, s, 12);
        if (in.HasNormal && out.HasNormal) std::memcpy(d + out.NormalOffset, s + in.NormalOffset, 12);
        if (in.HasDiffuse && out.HasDiffuse) std::memcpy(d + out.DiffuseOffset, s + in.DiffuseOffset, 4);
        for (int set = 0; set < 3; ++set)
            if (in.TexCoordCount > set && out.TexCoordCount > set)
                std::memcpy(d + out.TexCoordOffset + 8 * set, s + in.TexCoordOffset + 8 * set, 8);
    }
}

// Reorders triangles in place by the mean distance of their vertices from point, after
// transforming them by matrix. farFirst gives back-to-front order.
void SortTrianglesByDistance(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst,
                             const BYTE* firstPosition, UINT vertexCount, UINT stride, WORD* triangles,
                             UINT triangleCount) {
    std::vector<float> distance(vertexCount);
    // Distances are computed once per vertex rather than once per triangle corner.
    for (UINT v = 0; v < vertexCount; ++v) {
        D3DXVECTOR3 p = ReadPosition(firstPosition + size_t(v) * stride), t;
        D3DXVec3TransformCoord(&t, &p, &matrix);
        D3DXVECTOR3 d = t - point;
        distance[v] = D3DXVec3Length(&d);
    }
    struct Tri {
        WORD i[3];
        float key;
    };
    std::vector<Tri> list(triangleCount);
    for (UINT k = 0; k < triangleCount; ++k) {
        float sum = 0;
        for (int j = 0; j < 3; ++j) {
            list[k].i[j] = triangles[3 * k + j];
            // An out-of-range index contributes 0. Example: distances 3, 6 and 9 give a key of 6.
            sum += list[k].i[j] < vertexCount ? distance[list[k].i[j]] : 0;
        }
        list[k].key = sum * 0.33333334f;
    }
    // std::sort is not stable, so triangles with equal keys may change places.
    std::sort(list.begin(), list.end(),
              [farFirst](const Tri& a, const Tri& b) { return farFirst ? a.key > b.key : a.key < b.key; });
    for (UINT k = 0; k < triangleCount; ++k)
        for (int j = 0; j < 3; ++j) triangles[3 * k + j] = list[k].i[j];
}

// Keeps the first 24 bytes of each record vertex. The format only supplies the stride, which must
// be at least 24.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record) {
    UINT stride = D3DXGetFVFVertexSize(static_cast<DWORD>(record.vertexformat()));
    int64_t count = record.numvertices();
    // Only vertices whose 24 bytes the record really holds are taken.
    if (stride < 24 || count <= 0) return;
    int64_t present = static_cast<int64_t>(record.vertices().size() / stride);
    // A trailing partial vertex counts when it still holds 24 bytes. With a 32-byte stride, 120
    // bytes give 3 full vertices plus one, while 100 bytes give 3.
    if (record.vertices().size() % stride >= 24) ++present;
    // The count is capped by the declared count, by the vertices present and by 65535.
    count = std::min<int64_t>(std::min<int64_t>(count, present), 65535);
    m_Vertices.resize(static_cast<size_t>(count));
    const char* data = record.vertices().data();
    for (int64_t i = 0; i < count; ++i) std::memcpy(&m_Vertices[size_t(i)], data + i * stride, 24);
}
