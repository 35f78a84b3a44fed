/*
 * Builds one grass area in stages and keeps the result for drawing. Generate copies the
 * parameters. Prepare then validates them, finds the walk surface and records the sample mesh's
 * counts. PlaceGrass scatters instances, filters them by the height map, groups them into
 * sub-areas and writes every instance's vertices and indices as bytes, and CreateBuffers uploads
 * those bytes. The CPU-side copies and the height map are released whatever the outcome, so only
 * the buffer ranges, sub-area boxes and counts outlive Generate. UpdateDistances and
 * CornersInFrustum serve per-frame ordering and culling.
 */
#include "GrassArea.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Storage.h"
#include "GrassController.h"
#include "WalkSurface.h"

namespace {

const float kRandScale = 3.0518509e-05f;  // 1/32767

// Mirrors a height-map coordinate into 0..1 as the map's addressing would.
float MirrorUnit(float value) {
    // Reflection at both ends: -0.2 gives 0.2, and 1.3 gives 0.7.
    value = std::fabs(value);
    return value > 1.0f ? 2.0f - value : value;
}

}  // namespace

// Reads the whole file, lets D3DX decode it into a one-level system-memory A8R8G8B8 texture, and
// copies one byte per pixel into heightMap. It returns false when the file cannot be opened,
// nothing is read, no device exists, decoding fails, or the level has another format or cannot be
// locked. mapWidth, mapHeight and heightMap are set only on success.
bool GrassGenerationParams::LoadHeightMap() {
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(heightMapName.c_str());
    if (!file) {
        LogPrint("Error while generating grass. Failed to open file for height map \"%s\"\n", heightMapName.c_str());
        return false;
    }
    // A negative reported size gives an empty buffer, and then no read is attempted.
    std::vector<BYTE> bytes(static_cast<size_t>(std::max(file->Size(), 0)));
    const int read = bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<int>(bytes.size()));
    // The file is closed before any early return, so it is released on every path.
    storage->Close(file);
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    IDirect3DTexture9* texture = nullptr;
    // The decoder gets only the bytes actually read, which may be fewer than Size() reported.
    if (!device || read <= 0 ||
        FAILED(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(read), D3DX_DEFAULT,
                                                   D3DX_DEFAULT, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0,
                                                   nullptr, nullptr, &texture)))
        return false;
    // The map is only ever read for its red channel: keep that, not the texture.
    bool ok = false;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->GetLevelDesc(0, &desc)) && desc.Format == D3DFMT_A8R8G8B8 &&
        SUCCEEDED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
        mapWidth = static_cast<int>(desc.Width);
        mapHeight = static_cast<int>(desc.Height);
        heightMap.resize(static_cast<size_t>(mapWidth) * static_cast<size_t>(mapHeight));
        for (int y = 0; y < mapHeight; ++y) {
            // Rows are stepped by Pitch, not by 4 * width, because a locked row may be padded. In
            // memory an A8R8G8B8 pixel runs blue, green, red, alpha, so offset 2 is red. Pixel (3,
            // 1) of a 256-wide map lands at heightMap[259].
            const BYTE* row = static_cast<const BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
            for (int x = 0; x < mapWidth; ++x) heightMap[static_cast<size_t>(y) * mapWidth + x] = row[x * 4 + 2];
        }
        texture->UnlockRect(0);
        ok = true;
    }
    texture->Release();
    return ok;
}

// Checks the fields in a fixed order and logs only the first failure. The map is loaded only after
// the earlier checks pass, and only while heightMap is empty, so a map the caller already loaded
// is not read again. A NaN grassPerCell fails because the test is written as "not greater than
// zero".
bool GrassGenerationParams::Validate() {
    const char* error = nullptr;
    if (!sample)
        error = "Error while generating grass. Grass instance is NULL.\n";
    else if (!surface)
        error = "Error while generating grass. Grass surface is NULL.\n";
    else if (heightCells <= 0)
        error = "Error while generating grass. Surface height cells must be > 0. \n";
    else if (widthCells <= 0)
        error = "Error while generating grass. Surface width cells must be > 0. \n";
    else if (!(grassPerCell > 0.0f))
        error = "Error while generating grass. Grasses per cell must be > 0. \n";
    else if (heightMap.empty() && !LoadHeightMap())
        error = "Error while generating grass. Failed to load height map. \n";
    else if (widthSubAreas <= 0)
        error = "Error while generating grass. Width sub areas must be greater than 0. \n";
    else if (heightSubAreas <= 0)
        error = "Error while generating grass. Height sub areas must be greater than 0. \n";
    else if (minHeight < 0 || minHeight > 255)
        error = "Error while generating grass. Grass min height must be in range [0..255].\n";
    if (error) LogPrint("%s", error);
    return error == nullptr;
}

GrassArea::GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps)
    : m_Controller(controller), m_Caps(caps), m_Scene(scene) {
    for (auto& v : waveConstants) v = D3DXVECTOR4(0, 0, 0, 0);
}

GrassArea::~GrassArea() = default;

// Runs Prepare, PlaceGrass and CreateBuffers in order and stops at the first failure. Swapping
// with an empty vector frees the storage itself, whereas clear keeps the capacity. m_Ready records
// the result, and the controller draws only ready areas.
bool GrassArea::Generate(const GrassGenerationParams& params) {
    m_Params = params;
    bool ok = Prepare();
    if (ok) {
        ok = PlaceGrass();
        if (ok) CreateBuffers();
    }
    m_SampleVertices.clear();
    m_AreaVertices.clear();
    m_SampleIndices.clear();
    m_AreaIndices.clear();
    for (auto& sub : m_SubAreas) std::vector<GrassInstance>().swap(sub->instances);
    std::vector<uint8_t>().swap(m_Params.heightMap);
    m_Ready = ok;
    return ok;
}

// Fills eight box corners, the bottom four at z0 and the top four at z1 + sz, over x0..x1 by
// y0..y1 grown by m on every side. m is half the larger horizontal side of the sample's box and sz
// is its height. For example, a 2 by 1 by 3 sample turns a 10 by 10 rectangle into 12 by 12 and
// raises the top by 3.
void GrassArea::ComputeCorners(std::vector<D3DXVECTOR3>& corners, float x0, float y0, float x1, float y1, float z0,
                               float z1) const {
    D3DXVECTOR3 lo, hi;
    m_Params.sample->GetBoundingBoxMin(&lo, false);
    m_Params.sample->GetBoundingBoxMax(&hi, false);
    const float m = std::max(hi.x - lo.x, hi.y - lo.y) / 2.0f, sz = hi.z - lo.z;
    corners = {{x0 - m, y0 - m, z0}, {x1 + m, y0 - m, z0}, {x1 + m, y1 + m, z0}, {x0 - m, y1 + m, z0},
               {x0 - m, y0 - m, z1 + sz}, {x1 + m, y0 - m, z1 + sz}, {x1 + m, y1 + m, z1 + sz},
               {x0 - m, y1 + m, z1 + sz}};
}

// Validates the parameters, then takes the walk surface from them or from the controller's cache.
// It records the vertex, face and index counts that PlaceGrass and WriteInstance size their
// buffers by. Missing textures only log warnings. A sample without exactly one mesh, or without
// vertices or faces, fails.
bool GrassArea::Prepare() {
    if (!m_Params.Validate()) {
        LogPrint("Error while generating grass. Bad parameters passed.\n");
        return false;
    }
    m_WalkSurface = m_Params.walkSurface;
    const bool fromController = !m_WalkSurface;
    if (!m_WalkSurface && m_Controller)
        m_WalkSurface = m_Controller->GetSurface(m_Params.surface, m_Params.widthCells, m_Params.heightCells);
    if (!m_WalkSurface) {
        LogPrint("Error while generating grass. Unable to generate surface.\n");
        return false;
    }
    const RegularNet& net = m_WalkSurface->GetNet();
    // The area box spans the whole net and its height range, and it is built only for a
    // controller-supplied surface; a caller-supplied walk surface leaves m_Corners as it was.
    if (fromController) {
        const float z0 = m_WalkSurface->GetMinHeight(), z1 = m_WalkSurface->GetMaxHeight();
        ComputeCorners(m_Corners, net.GetOriginX(), net.GetOriginY(), net.GetMaxX(), net.GetMaxY(), z0, z1);
    }
    GeomObject* sample = m_Params.sample;
    if (sample->GetNumMeshes() != 1 || !sample->GetMesh(0)) {
        LogPrint("Error while generating grass. Grass sample(\"%s\") has wrong number of meshes. One mesh "
                 "required.\n",
                 sample->GetName().c_str());
        return false;
    }
    Mesh* mesh = sample->GetMesh(0);
    // A sample without vertices or faces gives nothing to copy (and no
    // budget to divide by).
    if (mesh->GetFullVertexCount() == 0 || mesh->GetFaceCount() == 0) {
        LogPrint("Error while generating grass. Grass sample(\"%s\") has no vertices.\n", sample->GetName().c_str());
        return false;
    }
    m_SampleMaterial = mesh->GetMaterial();
    if (!m_SampleMaterial || !m_SampleMaterial->GetMapSet().IsPresent(SlotDiffuse))
        LogPrint("Warning. Diffuse and alpha textures must be in one map in grass instance material.\n");
    GeomObject* surface = m_Params.surface;
    if (surface->GetNumMeshes() == 0 || !surface->GetMesh(0)) return false;
    m_SurfaceMaterial = surface->GetMesh(0)->GetMaterial();
    const bool hasLightMap = m_SurfaceMaterial && m_SurfaceMaterial->GetMapSet().IsPresent(SlotLight);
    if (!hasLightMap) LogPrint("Warning. Grass surface must have a lightmap.\n");
    m_SampleVertexCount = static_cast<int>(mesh->GetFullVertexCount());
    m_SampleFvf = mesh->GetVertexFormat();
    m_SamplePrimitiveCount = static_cast<int>(mesh->GetFaceCount());
    m_SampleIndexCount = 3 * m_SamplePrimitiveCount;
    m_IndexFormat = D3DFMT_INDEX16;
    m_AreaIndexSize = 2;
    if (!hasLightMap) LogPrint("Warning. No lightmap on grass surface. \"%s\"\n", surface->GetName().c_str());
    if (surface->GetNumMeshes() > 1)
        LogPrint("Warning. Grass surface must contain one mesh. \"%s\"\n", surface->GetName().c_str());
    return true;
}

// Copies the sample into the kVertexFvf layout, picks an instance budget and splits the net into a
// grid of sub-areas. It then scatters random points, keeping those with ground height and a bright
// enough map value. Instances are written sub-area by sub-area, so each sub-area owns one
// contiguous run of vertices and indices. It returns false when nothing was placed.
bool GrassArea::PlaceGrass() {
    Mesh* mesh = m_Params.sample->GetMesh(0);
    const int V = m_SampleVertexCount, P = m_SamplePrimitiveCount;
    m_SampleVertices.assign(static_cast<size_t>(V) * kVertexSize, 0);
    mesh->CopyVertices(m_SampleVertices.data(), m_SampleVertices.size(), kVertexFvf);
    const std::vector<WORD>& indices = mesh->GetIndexData();
    // The index copy is cut to three per face, then zero-padded if the mesh supplied fewer.
    m_SampleIndices.assign(indices.begin(), indices.begin() + std::min<size_t>(indices.size(), m_SampleIndexCount));
    m_SampleIndices.resize(static_cast<size_t>(m_SampleIndexCount), 0);
    m_AreaVertices.clear();
    m_AreaIndices.clear();

    // The budget is bounded before it becomes an int: any float of the key
    // (past the int range, or not a number) gives a count the cap holds.
    const float wanted = static_cast<float>(m_Params.widthCells) * m_Params.grassPerCell *
                         static_cast<float>(m_Params.heightCells);
    // Example: 10 by 10 cells at 3 per cell want 300 instances, while an 8-vertex sample allows
    // 1048576 / 8 = 131072, so 300 stands. A NaN fails both tests and leaves the target at 0.
    const int cap = kMaxAreaVertices / V;
    int target = 0;
    if (wanted >= static_cast<float>(cap)) {
        target = cap;
        LogPrint("Warning. Grass on surface \"%s\" is held to %i of the %g instances asked for.\n",
                 m_Params.surface->GetName().c_str(), cap, static_cast<double>(wanted));
    } else if (wanted > 0.0f) {
        target = static_cast<int>(wanted);
    }
    const DWORD maxVertexIndex = m_Caps ? m_Caps->MaxVertexIndex : 65535;
    const DWORD maxPrimitives = m_Caps ? m_Caps->MaxPrimitiveCount : 65535;
    // With 16-bit indices at most 65535 / V instances fit, which is 8191 for V = 8. When the
    // device's index limit is within 16 bits, the budget shrinks to that. Otherwise the area
    // switches to 32-bit indices and is held to the device's own limit.
    const int limit16 = static_cast<int>(std::min<DWORD>(maxVertexIndex, 65535) / static_cast<DWORD>(V));
    if (target > limit16) {
        if (maxVertexIndex <= 65535) {
            target = limit16;
        } else {
            m_IndexFormat = D3DFMT_INDEX32;
            m_AreaIndexSize = 4;
            target = std::min<long long>(target, maxVertexIndex / static_cast<DWORD>(V));
        }
    }
    // The primitive limit also bounds the budget: with 4 faces per instance and a limit of 65535,
    // at most 16383 instances fit.
    if (static_cast<long long>(maxPrimitives) < static_cast<long long>(target) * P)
        target = static_cast<int>(maxPrimitives / static_cast<DWORD>(P));

    const RegularNet& net = m_WalkSurface->GetNet();
    const float X0 = net.GetOriginX(), Y0 = net.GetOriginY(), W = net.GetExtentX(), H = net.GetExtentY();
    const int Cw = m_Params.widthSubAreas, Ch = m_Params.heightSubAreas;
    // Sub-areas are created column by column, with c as the outer loop. For example, 3 by 3 over a
    // 90-unit square gives 30-unit cells.
    const float w = W / Cw, h = H / Ch;
    m_SubAreas.clear();
    for (int c = 0; c < Cw; ++c)
        for (int r = 0; r < Ch; ++r) {
            auto sub = std::make_unique<GrassSubArea>();
            sub->minX = X0 + c * w;
            sub->maxX = X0 + (c + 1) * w;
            sub->minY = Y0 + r * h;
            sub->maxY = Y0 + (r + 1) * h;
            m_SubAreas.push_back(std::move(sub));
        }

    const bool locked = !m_Params.heightMap.empty() && m_Params.mapWidth > 0 && m_Params.mapHeight > 0;
    // Puts minHeight on the same scale as b, which is a map byte divided by 255.
    const float threshold = static_cast<float>(m_Params.minHeight) * 0.003921569f;
    int placed = 0;
    // Each wanted instance gets at most ten random tries, so a sparse map can end below target.
    for (long long attempt = 0; attempt < 10LL * target && placed < target; ++attempt) {
        // For rand() values up to 32767, rand() times kRandScale spans 0..1, which covers the
        // whole net extent.
        const float x = static_cast<float>(rand()) * kRandScale * W + X0;
        const float y = static_cast<float>(rand()) * kRandScale * H + Y0;
        D3DXVECTOR3 ground;
        if (!m_WalkSurface->IsInitialized() || !m_WalkSurface->GetHeight(x, y, ground)) continue;
        // Map rows run from the top down while y grows upward, hence 1 minus the fraction.
        const float u = MirrorUnit((ground.x - X0) / W), v = MirrorUnit(1.0f - (ground.y - Y0) / H);
        float b = 1.0f;
        if (locked) {
            // At u = 1 the product would be one past the last column; the min keeps it on the
            // edge, so 256 * 1.0 becomes 255.
            const int column = std::min(m_Params.mapWidth - 1, static_cast<int>(m_Params.mapWidth * u));
            const int row = std::min(m_Params.mapHeight - 1, static_cast<int>(m_Params.mapHeight * v));
            b = m_Params.heightMap[static_cast<size_t>(row) * m_Params.mapWidth + column] / 255.0f;
            // A black pixel rejects the point even when minHeight is 0; without a map, b stays 1.
            if (b == 0.0f) continue;
        }
        if (b < threshold) continue;
        GrassSubArea* home = nullptr;
        // A point on a shared edge goes to the first sub-area in creation order.
        for (auto& sub : m_SubAreas)
            if (sub->minX <= ground.x && ground.x <= sub->maxX && sub->minY <= ground.y && ground.y <= sub->maxY) {
                home = sub.get();
                break;
            }
        if (!home) continue;
        // The scale shrinks from b by a random share of at most maxScaleDelta. With b = 0.8,
        // maxScaleDelta = 0.2 and totalScale = 1, it falls between 0.64 and 0.8.
        const float scale =
            (b - static_cast<float>(rand()) * m_Params.maxScaleDelta * kRandScale * b) * m_Params.totalScale;
        home->instances.push_back({ground.x, ground.y, ground.z, scale});
        ++home->instanceCount;
        home->minZ = std::min(home->minZ, ground.z);
        home->maxZ = std::max(home->maxZ, ground.z);
        ++placed;
    }
    // Sized by the instances actually placed, not by target.
    m_AreaVertices.assign(static_cast<size_t>(placed) * V * kVertexSize, 0);
    m_AreaIndices.assign(static_cast<size_t>(placed) * m_SampleIndexCount * m_AreaIndexSize, 0);

    // Empty sub-areas are dropped before the boxes are built, so each box uses real minZ and maxZ
    // values.
    m_SubAreas.erase(std::remove_if(m_SubAreas.begin(), m_SubAreas.end(),
                                    [](const std::unique_ptr<GrassSubArea>& s) { return s->instanceCount == 0; }),
                     m_SubAreas.end());
    for (auto& sub : m_SubAreas) ComputeCorners(sub->corners, sub->minX, sub->minY, sub->maxX, sub->maxY, sub->minZ,
                                                sub->maxZ);
    int index = 0;
    for (auto& sub : m_SubAreas)
        for (const GrassInstance& instance : sub->instances) WriteInstance(index++, instance);
    if (placed == 0) {
        LogPrint("Error while generating grass. No grass were added to surface \"%s\". \n",
                 m_Params.surface->GetName().c_str());
        return false;
    }
    m_AreaVertexCount = placed * V;
    m_AreaPrimitiveCount = placed * P;
    return true;
}

// Writes instance number index into its slots as a copy of the sample's vertices, scaled, turned
// about z by a random angle and shifted to the ground point relative to the surface object's
// position. Each vertex's third texture coordinate carries the scale. Indices are the sample's
// indices plus index * V, stored 2 or 4 bytes wide.
void GrassArea::WriteInstance(int index, const GrassInstance& instance) {
    const float* origin = m_Params.surface->GetPosition();
    const D3DXVECTOR3 offset(instance.x - origin[0], instance.y - origin[1], instance.z - origin[2]);
    const float angle = static_cast<float>(rand()) * 0.00019175345f - 3.14159265f;
    D3DXMATRIX scaling, rotation, m;
    D3DXMatrixScaling(&scaling, instance.scale, instance.scale, instance.scale);
    D3DXMatrixRotationYawPitchRoll(&rotation, 0.0f, 0.0f, angle);
    // Scaling comes before rotation, and both act about the sample's origin before the offset is
    // added.
    D3DXMatrixMultiply(&m, &scaling, &rotation);
    const size_t V = static_cast<size_t>(m_SampleVertexCount);
    BYTE* out = m_AreaVertices.data() + static_cast<size_t>(index) * V * kVertexSize;
    std::memcpy(out, m_SampleVertices.data(), V * kVertexSize);
    for (size_t i = 0; i < V; ++i) {
        float* vertex = reinterpret_cast<float*>(out + i * kVertexSize);
        vertex[5] = instance.scale;
        D3DXVECTOR3 p(vertex[0], vertex[1], vertex[2]), q;
        D3DXVec3TransformCoord(&q, &p, &m);
        vertex[0] = q.x + offset.x;
        vertex[1] = q.y + offset.y;
        vertex[2] = q.z + offset.z;
    }
    const size_t count = static_cast<size_t>(m_SampleIndexCount);
    // Example: instance 3 of an 8-vertex sample has base 24, so sample index 5 becomes 29.
    const uint32_t base = static_cast<uint32_t>(index) * static_cast<uint32_t>(V);
    BYTE* indexOut = m_AreaIndices.data() + static_cast<size_t>(index) * count * m_AreaIndexSize;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = m_SampleIndices[i] + base;
        if (m_AreaIndexSize == 4) {
            std::memcpy(indexOut + i * 4, &value, 4);
        } else {
            // The budget rule in PlaceGrass keeps 16-bit values within 65535.
            const uint16_t narrow = static_cast<uint16_t>(value);
            std::memcpy(indexOut + i * 2, &narrow, 2);
        }
    }
}

// Creates byte-sized vertex and index ranges and copies into them. A range or mapping that yields
// nothing is skipped, and Generate still reports success.
void GrassArea::CreateBuffers() {
    m_VertexRange = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(m_AreaVertices.size()), kVertexFvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "GrassArea");
    if (m_VertexRange)
        if (void* data = m_VertexRange->GetData(true)) std::memcpy(data, m_AreaVertices.data(), m_AreaVertices.size());
    m_IndexRange = CIndexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(m_AreaIndices.size()), m_IndexFormat, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        "GrassArea");
    if (m_IndexRange)
        if (void* data = m_IndexRange->GetData(true)) std::memcpy(data, m_AreaIndices.data(), m_AreaIndices.size());
}

// The area distance is measured from the surface object's position, or from the origin when there
// is no surface. Each sub-area gets the distance to its nearest box corner.
void GrassArea::UpdateDistances(const D3DXVECTOR3& camera) {
    m_CameraPosition = camera;
    const float* p = m_Params.surface ? m_Params.surface->GetPosition() : nullptr;
    m_AreaPosition = p ? D3DXVECTOR3(p[0], p[1], p[2]) : D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 d = m_AreaPosition - camera;
    m_AreaDistance = D3DXVec3Length(&d);
    for (auto& sub : m_SubAreas) {
        float best = 3.402823466e+38f;
        for (const D3DXVECTOR3& corner : sub->corners) {
            D3DXVECTOR3 e = corner - camera;
            best = std::min(best, D3DXVec3Length(&e));
        }
        sub->cameraDistance = best;
    }
}

// A box is rejected only when every corner lies on the non-positive side of a single plane, so the
// test can pass boxes just outside the frustum. No corners means not visible, and no planes means
// visible.
bool GrassArea::CornersInFrustum(const std::vector<D3DXVECTOR3>& corners, const D3DXPLANE* planes) {
    if (corners.empty()) return false;
    if (!planes) return true;
    for (int p = 0; p < 6; ++p) {
        bool inside = false;
        for (const D3DXVECTOR3& c : corners)
            if (planes[p].a * c.x + planes[p].b * c.y + planes[p].c * c.z + planes[p].d > 0.0f) {
                inside = true;
                break;
            }
        if (!inside) return false;
    }
    return true;
}
