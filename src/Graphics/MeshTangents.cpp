// The tangent stream of bump-mapped meshes, made once on first need by the
// project's own tangent-space generator.
#include <cmath>
#include <cstring>

#include "Engine/Material.h"
#include "Engine/Mesh.h"

namespace {

// Splits mesh vertices so that each one carries a single tangent frame, then rebuilds the mesh's
// vertex, index and tangent buffers to match. Mesh::ComputeTangents copies positions, normals and
// texture coordinates out of the interleaved vertex bytes into MenderVertex records. MendTangents
// groups the faces around each vertex by the direction of their texture-space tangents and appends
// a copy of the vertex for every group after the first. The map it returns (output index to source
// vertex) drives the copying of vertex bytes and blend records, and m_TangentsBuilt limits the
// work to the first call.
struct Vec {
    float x = 0, y = 0, z = 0;
};

Vec Sub(const float* a, const float* b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec Scale(const Vec& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

Vec Add(const Vec& a, const Vec& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

// Lengths at or below 1e-20 give the zero vector instead of a division by zero, so a degenerate
// tangent stays zero and the IsZero checks below treat it as having no direction.
Vec Normalize(const Vec& a) {
    float len = std::sqrt(Dot(a, a));
    return len > 1e-20f ? Scale(a, 1 / len) : Vec{};
}

bool IsZero(const Vec& a) {
    return a.x == 0 && a.y == 0 && a.z == 0;
}

// One group of faces around a vertex that share a tangent frame.
struct Cluster {
    // Area-weighted sums of face tangents and binormals; only their directions are compared while
    // grouping, and they are projected onto the normal's plane and normalized at the end.
    Vec tangent, binormal;
    // Output vertex this group writes to: the source vertex itself for the first group, an
    // appended copy for each later group.
    uint32_t vertex;
};

}  // namespace

// map starts as the identity over the existing vertices and gains one entry per copy, so map[i] is
// always the source vertex of output vertex i. indices is rewritten in place to the new numbering,
// and vertices grows by the copies, which start as copies of their source.
void MendTangents(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& map) {
    size_t original = vertices.size();
    map.resize(original);
    for (size_t i = 0; i < original; ++i) map[i] = static_cast<uint32_t>(i);
    std::vector<std::vector<Cluster>> clusters(original);
    std::vector<MenderVertex> added;

    // Only whole triangles are walked; one or two trailing indices are left as they are.
    for (size_t f = 0; f + 2 < indices.size(); f += 3) {
        uint32_t corner[3] = {indices[f], indices[f + 1], indices[f + 2]};
        // A triangle that names a vertex past the original range is skipped and keeps its indices.
        if (corner[0] >= original || corner[1] >= original || corner[2] >= original) continue;
        const MenderVertex& a = vertices[corner[0]];
        const MenderVertex& b = vertices[corner[1]];
        const MenderVertex& c = vertices[corner[2]];
        Vec e1 = Sub(b.position, a.position), e2 = Sub(c.position, a.position);
        float s1 = b.s - a.s, t1 = b.t - a.t, s2 = c.s - a.s, t2 = c.t - a.t;
        // Determinant of the UV edge matrix; collinear or repeated UVs make it near zero, so
        // tangent and binormal stay zero and the face joins a group without adding to its frame.
        float det = s1 * t2 - s2 * t1;
        Vec tangent, binormal;
        if (std::fabs(det) > 1e-20f) {
            float r = 1 / det;
            // Example: UV edges (1,0) and (0,1) give det 1, so the tangent is e1 and the binormal
            // is e2, the position edges along which s and t grow.
            tangent = Scale(Add(Scale(e1, t2), Scale(e2, -t1)), r);
            binormal = Scale(Add(Scale(e2, s1), Scale(e1, -s2)), r);
        }
        // Faces weigh by their area.
        Vec cross{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        // Half the cross product's length, which is the triangle's area.
        float area = 0.5f * std::sqrt(Dot(cross, cross));
        Vec tDir = Normalize(tangent), bDir = Normalize(binormal);
        for (int k = 0; k < 3; ++k) {
            uint32_t v = corner[k];
            Cluster* target = nullptr;
            // The face joins the first group whose summed tangent and binormal both have a
            // positive dot product with its own. A zero direction on either side agrees with
            // anything, and a face that points against every group starts a new one.
            for (Cluster& cluster : clusters[v]) {
                Vec ct = Normalize(cluster.tangent), cb = Normalize(cluster.binormal);
                bool tangentAgrees = IsZero(ct) || IsZero(tDir) || Dot(ct, tDir) > 0;
                bool binormalAgrees = IsZero(cb) || IsZero(bDir) || Dot(cb, bDir) > 0;
                if (tangentAgrees && binormalAgrees) {
                    target = &cluster;
                    break;
                }
            }
            if (!target) {
                uint32_t index = v;
                // The first group reuses the vertex's own index. Each further group appends a copy
                // numbered after all the originals and records its source in map.
                if (!clusters[v].empty()) {
                    index = static_cast<uint32_t>(original + added.size());
                    added.push_back(vertices[v]);
                    map.push_back(v);
                }
                clusters[v].push_back({Vec{}, Vec{}, index});
                // The pointer is taken after push_back, since the push may move the list's
                // elements.
                target = &clusters[v].back();
            }
            // The unnormalized tangent is added, so both the face area and the tangent's own
            // length weigh in the sum.
            target->tangent = Add(target->tangent, Scale(tangent, area));
            target->binormal = Add(target->binormal, Scale(binormal, area));
            // Only this triangle's slots are rewritten, so later triangles still read original
            // vertex numbers.
            indices[f + k] = target->vertex;
        }
    }
    // Copies are appended only after the loop, so every cluster.vertex from original upward now
    // exists in vertices.
    vertices.insert(vertices.end(), added.begin(), added.end());
    // Copies were made from their source vertex, so each group projects against the same normal as
    // the source.
    for (size_t v = 0; v < original; ++v) {
        for (const Cluster& cluster : clusters[v]) {
            MenderVertex& out = vertices[cluster.vertex];
            Vec n{out.normal[0], out.normal[1], out.normal[2]};
            n = Normalize(n);
            // Orthogonal to the normal, as the shaders expect a frame.
            Vec t = Normalize(Add(cluster.tangent, Scale(n, -Dot(n, cluster.tangent))));
            Vec b = Normalize(Add(cluster.binormal, Scale(n, -Dot(n, cluster.binormal))));
            out.tangent[0] = t.x;
            out.tangent[1] = t.y;
            out.tangent[2] = t.z;
            out.binormal[0] = b.x;
            out.binormal[1] = b.y;
            out.binormal[2] = b.z;
        }
    }
}

// After it returns, m_Vertices, m_Indices, m_VertexCount and m_FaceCount all describe the split
// mesh, and a separate tangent stream holds one 32-byte element per vertex.
void Mesh::ComputeTangents() {
    if (m_TangentsBuilt) return;
    // MendTangents rewrites a 32-bit copy of the 16-bit index list.
    m_MenderIndices.assign(m_Indices->begin(), m_Indices->end());
    // Byte offset of the s,t pair: 24 follows the 12-byte position and 12-byte normal. A bump map
    // with a non-zero coordinate index reads the pair 8 bytes further on.
    int texOffset = 24;
    if (m_Material && m_Material->IsMapPresent(SlotBump) &&
        m_Material->GetMapSet().GetBumpMap().GetTexCoordIndex() != 0)
        texOffset = 32;
    std::vector<MenderVertex> records(m_VertexCount);
    for (UINT i = 0; i < m_VertexCount; ++i) {
        const BYTE* v = m_Vertices->data() + size_t(i) * m_Stride;
        MenderVertex& r = records[i];
        // Zeroing leaves the fields that are not read here, and a normal absent from short
        // vertices, at 0.
        std::memset(&r, 0, sizeof(r));
        std::memcpy(r.position, v, 12);
        if (m_Stride >= 24) std::memcpy(r.normal, v + 12, 12);
        float len = std::sqrt(r.normal[0] * r.normal[0] + r.normal[1] * r.normal[1] + r.normal[2] * r.normal[2]);
        // A missing, zero or NaN normal (the negated comparison also fails for NaN) becomes +Z, so
        // the later projection has a unit normal to work with.
        if (!(len > 1.1920929e-7f)) {
            r.normal[0] = r.normal[1] = 0;
            r.normal[2] = 1;
        }
        // The fixed texture positions of the scene's layouts, never past the
        // vertex.
        if (m_Stride >= static_cast<UINT>(texOffset + 8)) {
            std::memcpy(&r.s, v + texOffset, 4);
            std::memcpy(&r.t, v + texOffset + 4, 4);
        }
    }
    // RebuildVertexBuffer reads m_Vertices in its old numbering through the map, so the CPU vertex
    // copy is expanded only after it.
    MendTangents(records, m_MenderIndices, m_MenderMap);
    RebuildVertexBuffer(records, m_MenderMap);
    RebuildIndexBuffer(m_MenderIndices);
    m_VertexCount = static_cast<UINT>(records.size());
    m_FaceCount = static_cast<UINT>(m_MenderIndices.size() / 3);
    // The CPU vertex bytes are expanded through the same map, so they match the numbering the GPU
    // buffer and the indices now use.
    std::vector<BYTE> expanded(size_t(m_VertexCount) * m_Stride);
    for (UINT i = 0; i < m_VertexCount; ++i)
        std::memcpy(expanded.data() + size_t(i) * m_Stride, m_Vertices->data() + size_t(m_MenderMap[i]) * m_Stride,
                    m_Stride);
    m_Vertices = std::make_shared<std::vector<BYTE>>(std::move(expanded));
    CreateTangentBuffer(records);
    m_TangentsBuilt = true;
}

// Each new slot i is filled from the source vertex map[i] in m_Vertices; a null data pointer skips
// the copy. For skinned meshes the blend records are expanded the same way, the bone info buffer
// is rebuilt and m_BonesResolved is cleared.
void Mesh::RebuildVertexBuffer(const std::vector<MenderVertex>& vertices, const std::vector<uint32_t>& map) {
    std::string tag = Tag();
    CManagedVertexBufferPtr range = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(vertices.size() * m_Stride), m_VertexFormat, DefaultVertexUsage() | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, false, tag.c_str());
    BYTE* out = static_cast<BYTE*>(range->GetData(true));
    for (size_t i = 0; out && i < vertices.size(); ++i)
        std::memcpy(out + i * m_Stride, m_Vertices->data() + size_t(map[i]) * m_Stride, m_Stride);
    if (IsSkinned()) {
        std::vector<BlendRecord> blend(vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) blend[i] = m_Blend[map[i]];
        m_Blend = std::move(blend);
        CreateBoneInfoBuffer();
        m_BonesResolved = false;
    }
    m_VertexRange = range;
}

// An empty list leaves the old buffer and m_Indices unchanged. Otherwise the indices go into a new
// 16-bit GPU buffer of 2 bytes each.
void Mesh::RebuildIndexBuffer(const std::vector<uint32_t>& indices) {
    if (indices.empty()) return;
    std::string tag = Tag();
    CManagedIndexBufferPtr range = CIndexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        tag.c_str());
    WORD* out = static_cast<WORD*>(range->GetData(true));
    for (size_t i = 0; out && i < indices.size(); ++i) out[i] = static_cast<WORD>(indices[i] & 0xFFFF);
    m_IndexRange = range;
    // The CPU list follows the new numbering too, so that ray tests and
    // copies see the same triangles as the GPU.
    m_Indices = std::make_shared<std::vector<WORD>>(range->GetSize() / 2);
    // m_Indices is sized from the buffer's reported size and stays zero-filled when no data
    // pointer was returned.
    if (out) std::memcpy(m_Indices->data(), out, range->GetSize());
}

// Each vertex gets 32 bytes: the tangent with w = 1, then the binormal with the record's extra
// field as w.
void Mesh::CreateTangentBuffer(const std::vector<MenderVertex>& vertices) {
    std::string tag = Tag();
    m_TangentRange = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(vertices.size() * 32), 0xa0200, DefaultVertexUsage() | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, false, tag.c_str());
    BYTE* out = static_cast<BYTE*>(m_TangentRange->GetData(true));
    for (size_t i = 0; out && i < vertices.size(); ++i) {
        float element[8] = {vertices[i].tangent[0],  vertices[i].tangent[1],  vertices[i].tangent[2],  1.0f,
                            vertices[i].binormal[0], vertices[i].binormal[1], vertices[i].binormal[2], vertices[i].extra};
        std::memcpy(out + i * 32, element, 32);
    }
}
