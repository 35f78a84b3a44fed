// Meshes built from records: the skinned split, bounds, the ray test, vertex
// copies in other formats, triangle sorting, the tangent generator and the
// frustum test.
#include <gtest/gtest.h>

#include <cstring>

#include "Engine/Mesh.h"
#include "SceneWriter.h"
#include "ScenePack/Scene.pb.h"

using namespace SceneWriter;

namespace {

ScenePack::Mesh Record(const MeshData& data) {
    ScenePack::MeshFrame frame;
    AddMesh(frame, data);
    return frame.mesh(0);
}

MeshData Quad(int format) {
    MeshData mesh;
    mesh.vertexFormat = format;
    const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        Vertex v;
        v.position[0] = p[i][0];
        v.position[1] = p[i][1];
        v.uv[0][0] = p[i][0];
        v.uv[0][1] = p[i][1];
        v.uv[1][0] = 0.5f;
        v.weights[0] = 0.25f;
        v.bones[0] = 1;
        v.bones[1] = 0;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

float FloatAt(const std::vector<BYTE>& bytes, size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

}  // namespace

TEST(Mesh, SkinnedRecordsLoseTheirBlendBytes) {
    MeshData data = Quad(kSkinnedTex1);
    data.bones = {{"Root", 0}, {"Arm", 1}};
    Mesh mesh(Record(data), nullptr, nullptr, 0, true);
    EXPECT_EQ(mesh.GetVertexFormat(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    EXPECT_EQ(mesh.GetStride(), 32u);
    ASSERT_EQ(mesh.GetBlendRecords().size(), 4u);
    EXPECT_FLOAT_EQ(mesh.GetBlendRecords()[2].weights[0], 0.25f);
    EXPECT_EQ(mesh.GetBlendRecords()[2].bones[0], 1);
    // Position, then the normal right after it.
    EXPECT_FLOAT_EQ(FloatAt(mesh.GetVertexData(), 32 * 2 + 0), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(mesh.GetVertexData(), 32 * 2 + 20), 1.0f);  // normal z
    EXPECT_EQ(mesh.GetVertexUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(mesh.GetBoneCount(), 2u);
    // Skinned meshes keep the file's order (never optimised).
    EXPECT_EQ(mesh.GetIndex(4), 2);
}

TEST(Mesh, BoundsRayAndCopies) {
    Mesh mesh(Record(Quad(kPositionNormalTex2)), nullptr, nullptr, 0, false);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 n = mesh.GetTransformedMin(identity), x = mesh.GetTransformedMax(identity);
    EXPECT_EQ(n, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(x, D3DXVECTOR3(1, 1, 0));

    // A ray along -z through (0.25, 0.75): face 1; from behind the plane the
    // line still hits (a line test).
    D3DXVECTOR3 hit(9, 9, 9);
    int face = -1;
    EXPECT_TRUE(mesh.IntersectRay(&hit, &face, D3DXVECTOR3(0.25f, 0.75f, 5), D3DXVECTOR3(0, 0, -1), identity));
    EXPECT_EQ(face, 1);
    EXPECT_NEAR(hit.z, 0, 1e-6);
    EXPECT_TRUE(mesh.IntersectRay(&hit, &face, D3DXVECTOR3(0.25f, 0.75f, -5), D3DXVECTOR3(0, 0, -1), identity));
    // Parallel to the plane: no hit, outputs untouched.
    hit = D3DXVECTOR3(9, 9, 9);
    EXPECT_FALSE(mesh.IntersectRay(&hit, &face, D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(1, 0, 0), identity));
    EXPECT_EQ(hit, D3DXVECTOR3(9, 9, 9));

    // Into XYZ | TEX1: 20-byte vertices with positions and set 0.
    std::vector<BYTE> out(4 * 20, 0xCC);
    mesh.CopyVertices(out.data(), out.size(), D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_FLOAT_EQ(FloatAt(out, 20 * 1 + 0), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(out, 20 * 2 + 12), 1.0f);  // u of vertex 2
    // Into XYZ | DIFFUSE: zero colours.
    std::vector<BYTE> coloured(4 * 16, 0xCC);
    mesh.CopyVertices(coloured.data(), coloured.size(), D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(coloured[16 + 12], 0);
    // A caller's buffer too short for all vertices is never overrun.
    std::vector<BYTE> shortBuffer(30, 0);
    mesh.CopyVertices(shortBuffer.data(), shortBuffer.size(), D3DFVF_XYZ | D3DFVF_TEX1);
}

TEST(Mesh, SortsTrianglesByDistance) {
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 0, 11, 0, 0, 10, 1, 0};
    WORD triangles[] = {0, 1, 2, 3, 4, 5};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    SortTrianglesByDistance(D3DXVECTOR3(0, 0, 0), identity, true, reinterpret_cast<const BYTE*>(positions), 6, 12,
                            triangles, 2);
    EXPECT_EQ(triangles[0], 3);
    SortTrianglesByDistance(D3DXVECTOR3(0, 0, 0), identity, false, reinterpret_cast<const BYTE*>(positions), 6, 12,
                            triangles, 2);
    EXPECT_EQ(triangles[0], 0);
}

TEST(Mesh, TangentGeneratorSplitsOnlyWhereFramesDisagree) {
    // Two faces of one quad share a frame: no split, tangent +x, binormal +y.
    std::vector<MenderVertex> vertices(4);
    const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        std::memset(&vertices[i], 0, sizeof(MenderVertex));
        vertices[i].position[0] = p[i][0];
        vertices[i].position[1] = p[i][1];
        vertices[i].normal[2] = 1;
        vertices[i].s = p[i][0];
        vertices[i].t = p[i][1];
    }
    std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3}, map;
    MendTangents(vertices, indices, map);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_NEAR(vertices[0].tangent[0], 1, 1e-5);
    EXPECT_NEAR(vertices[0].binormal[1], 1, 1e-5);

    // A mirrored second face (s runs the other way) splits the shared corners.
    vertices[3].s = 2;  // face 0,2,3 now has its tangent along -x
    indices = {0, 1, 2, 0, 2, 3};
    MendTangents(vertices, indices, map);
    EXPECT_EQ(vertices.size(), 6u);
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map[4], map[indices[3]]);
    EXPECT_NE(indices[3], 0u);  // the second face uses the copies
}

TEST(Mesh, TangentStreamRebuildsTheMesh) {
    Mesh mesh(Record(Quad(kPositionNormalTex1)), nullptr, nullptr, 0, false);
    mesh.PrepareTangents();
    EXPECT_TRUE(mesh.HasTangents());
    ASSERT_NE(mesh.GetTangentRange(), nullptr);
    EXPECT_EQ(mesh.GetTangentRange()->GetSize(), mesh.GetFullVertexCount() * 32);
    EXPECT_EQ(mesh.GetFaceCount(), 2u);
    CManagedVertexBufferPtr before = mesh.GetTangentRange();
    mesh.PrepareTangents();  // a second call does nothing
    EXPECT_EQ(mesh.GetTangentRange(), before);
}

TEST(Mesh, FrustumTestNeedsACornerStrictlyInside) {
    Mesh mesh(Record(Quad(kPositionNormal)), nullptr, nullptr, 0, false);
    D3DXPLANE planes[6];
    for (D3DXPLANE& p : planes) p = D3DXPLANE(0, 0, 0, 1);  // everything inside
    planes[0] = D3DXPLANE(1, 0, 0, -0.5f);                  // x > 0.5: straddled
    SetCurrentFrustumPlanes(planes);
    EXPECT_TRUE(mesh.IsInFrustum(true));
    planes[0] = D3DXPLANE(1, 0, 0, -1);  // x > 1: corners only on the plane
    SetCurrentFrustumPlanes(planes);
    EXPECT_FALSE(mesh.IsInFrustum(true));
    EXPECT_FALSE(mesh.IsInFrustum(false));
}

// Extra planes narrow the camera's frustum for one pass; the cached result
// of a mesh knows them, and a scope puts back what was in force before it.
TEST(Mesh, ExtraCullPlanesNarrowTheFrustumForAScope) {
    Mesh mesh(Record(Quad(kPositionNormal)), nullptr, nullptr, 0, false);
    D3DXPLANE planes[6];
    for (D3DXPLANE& p : planes) p = D3DXPLANE(0, 0, 0, 1);
    SetCurrentFrustumPlanes(planes);
    ASSERT_TRUE(mesh.IsInFrustum(true));
    const D3DXPLANE beyondX(1, 0, 0, -5);  // keeps x > 5 only
    const D3DXPLANE belowZ(0, 0, -1, 1);   // keeps z < 1: the quad lies at z = 0
    {
        const ScopedExtraCullPlanes outer(&belowZ, 1);
        EXPECT_TRUE(mesh.IsInFrustum(true));
        {
            const ScopedExtraCullPlanes inner(&beyondX, 1);
            EXPECT_FALSE(mesh.IsInFrustum(true)) << "the same frustum, another extra plane";
        }
        EXPECT_TRUE(mesh.IsInFrustum(true)) << "the outer scope's plane is back";
        D3DXPLANE kept[kMaxExtraCullPlanes];
        ASSERT_EQ(1, GetExtraCullPlanes(kept));
        EXPECT_EQ(0, std::memcmp(&kept[0], &belowZ, sizeof belowZ));
    }
    D3DXPLANE none[kMaxExtraCullPlanes];
    EXPECT_EQ(0, GetExtraCullPlanes(none));
    SetExtraCullPlanes(&beyondX, 1);
    EXPECT_FALSE(mesh.IsInFrustum(true));
    Mesh copy(mesh);
    EXPECT_FALSE(copy.IsInFrustum(true)) << "a copy keeps the cache and its key";
    SetExtraCullPlanes(nullptr, 0);
    EXPECT_TRUE(copy.IsInFrustum(true));
}

// The planes of a screen rectangle keep exactly what the view projection puts
// inside it, wherever the point lies in front of the camera.
TEST(Mesh, ViewRectPlanesKeepWhatProjectsInsideTheRectangle) {
    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(3, -40, 30), at(0, 0, 5), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.5f, 1.0f, 1000.0f);
    vp = view * projection;
    const float rects[][4] = {{-1, -1, 1, 1}, {-0.2f, -0.7f, 0.4f, 0.1f}, {0.5f, 0.5f, 0.9f, 0.95f}};
    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    int inside = 0, outside = 0;
    for (const auto& r : rects) {
        D3DXPLANE planes[4];
        CullPlanesForViewRect(vp, r[0], r[1], r[2], r[3], planes);
        for (int i = 0; i < 400; ++i) {
            const D3DXVECTOR3 p(next() * 160 - 80, next() * 160 - 40, next() * 80 - 40);
            D3DXVECTOR4 clip;
            D3DXVec3Transform(&clip, &p, &vp);
            if (clip.w <= 0.01f) continue;  // behind the camera: the frustum's near plane decides
            const float x = clip.x / clip.w, y = clip.y / clip.w;
            const bool expected = x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
            bool kept = true;
            for (const D3DXPLANE& plane : planes) kept = kept && D3DXPlaneDotCoord(&plane, &p) >= 0;
            EXPECT_EQ(expected, kept) << "point " << p.x << "," << p.y << "," << p.z << " ndc " << x << "," << y;
            ++(expected ? inside : outside);
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 50);
}
